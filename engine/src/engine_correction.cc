// Grades and preprocessing through the engine: the face records become the
// beautifier's face inputs and one beautifier operation runs on the image.
#include <string.h>

#include "bex/engine.h"

namespace {

constexpr int32_t kMinImageSide = 64;
constexpr uint32_t kPreprocessConfigSize = 12;

bool ImageTooSmall(const GtImage* image) {
  return image->width < kMinImageSide || image->height < kMinImageSide;
}

// The inputs of count records (null, and no allocation, for a count of 0 or
// less: the beautifier then refuses the call itself). *failed is set when
// the inputs could not be allocated.
ZbFaceInput* InputsFor(BexEngine* engine, const GtImage* image, const BexFaceRecord* records,
                       int32_t count, bool* failed) {
  *failed = false;
  if (count <= 0) return nullptr;
  ZbFaceInput* inputs = BuildZbFaceInputs(engine, image, records, count);
  *failed = inputs == nullptr;
  return inputs;
}

}  // namespace

int32_t BexEngineGetGrades(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                           int32_t count, int32_t* exposureGrade, int32_t* wbGrade) {
  if (engine == nullptr || image == nullptr || records == nullptr || exposureGrade == nullptr ||
      wbGrade == nullptr || ImageTooSmall(image)) {
    return ZB_INVALID_ARGUMENT;
  }
  bool failed = false;
  ZbFaceInput* inputs = InputsFor(engine, image, records, count, &failed);
  if (failed) return ZB_NO_MEMORY;
  // The beautifier binds the image and gives it back as it came; the
  // descriptor it may rewrite for the call is the engine's own copy.
  GtImage bound = *image;
  uint8_t exposure = 0, whiteBalance = 0;
  ZbBeautifier* b = engine->beautifier;
  const int32_t result = b->methods->GetGrades(b, &bound, inputs, count, &exposure, &whiteBalance);
  if (inputs != nullptr) HeapFree(engine->heap, inputs);
  if (result == ZB_OK) {
    *exposureGrade = exposure;
    *wbGrade = whiteBalance;
  }
  return result;
}

int32_t BexEnginePreprocess(BexEngine* engine, GtImage* image, BexFaceRecord* records,
                            int32_t count, const BexPreprocessRecord* settings) {
  if (engine == nullptr || image == nullptr || records == nullptr || settings == nullptr ||
      ImageTooSmall(image)) {
    return ZB_INVALID_ARGUMENT;
  }
  ZbPreprocessConfig config;
  config.size = kPreprocessConfigSize;
  config.exposureStrength = settings->exposureStrength;
  config.whiteBalanceStrength = settings->whiteBalanceStrength;
  bool failed = false;
  ZbFaceInput* inputs = InputsFor(engine, image, records, count, &failed);
  if (failed) return ZB_NO_MEMORY;
  ZbBeautifier* b = engine->beautifier;
  const int32_t result = b->methods->Preprocess(b, image, inputs, count, &config);
  if (inputs != nullptr) HeapFree(engine->heap, inputs);
  return result;
}
