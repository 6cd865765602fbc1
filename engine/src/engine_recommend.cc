// Recommended settings through the engine: faces that were never analysed
// are classified first (age and gender on a gray working copy), then the
// beautifier proposes one configuration per face, which becomes the Java
// settings record.
#include <string.h>

#include "agc/classifier.h"
#include "bex/engine.h"
#include "bex/settings.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "gt/pixel.h"

namespace {

constexpr int32_t kMinImageSide = 64;
constexpr uint32_t kClassifierCopySide = 640;
constexpr uint32_t kAgcInputSize = 40;
constexpr int32_t kEngineLandmarkSlots = kBexLandmarkPoints + 1;  // the class pair follows

bool HasUsablePlane(const GtImage* image) {
  for (const GtPlane& p : image->planes) {
    if (p.stride != 0 && p.data != nullptr) return true;
  }
  return false;
}

// v x s / 1024 to the nearest integer, halves away from zero.
int32_t ScaleQ10(int32_t v, int64_t s) {
  const int64_t p = static_cast<int64_t>(v) * s;
  const int64_t t = p < 0 ? -1 : 0;
  return static_cast<int32_t>((((p + t) >> 9) + 1) >> 1);
}

// A zeroed buffer of n points from the heap, or null.
GtPoint* NewPoints(Heap* heap, int32_t n) {
  GtPoint* p = static_cast<GtPoint*>(HeapAlloc(heap, static_cast<uint32_t>(n * sizeof(GtPoint))));
  if (p != nullptr) memset(p, 0, static_cast<size_t>(n) * sizeof(GtPoint));
  return p;
}

// Age and gender of one face, stored as the class pair at index 0 of its
// engine landmark buffer. Any failure leaves the face without a class pair
// and is not reported.
void ClassifyOne(BexEngine* engine, const GtImage* image, BexFaceRecord* r) {
  if (r->engineLandmarks == nullptr) return;
  if (image->format == 0 || image->width <= 0 || image->height <= 0 || !HasUsablePlane(image)) {
    return;
  }
  Heap* heap = engine->heap;
  GtImage copy, gray;
  memset(&copy, 0, sizeof(copy));
  memset(&gray, 0, sizeof(gray));
  AgcInstance* classifier = nullptr;
  if (WorkingCopyLongSide(heap, image, kClassifierCopySide, &copy) == ZB_OK &&
      CreateGrayImage(heap, &gray, copy.width, copy.height) == ZB_OK) {
    memset(gray.planes[0].data, 0, static_cast<size_t>(gray.width) * gray.height);
    ExtractChannel(&copy, 0, nullptr, &gray);
    const int64_t copySide = copy.width > copy.height ? copy.width : copy.height;
    const int64_t side = image->width > image->height ? image->width : image->height;
    const int64_t s = copySide * 1024 / side;
    AgcFaceInput input = {static_cast<int32_t>(kAgcInputSize),
                          ScaleQ10(r->face.x, s),
                          ScaleQ10(r->face.y, s),
                          ScaleQ10(r->face.width, s),
                          ScaleQ10(r->face.height, s),
                          ScaleQ10(r->leftEye.x, s),
                          ScaleQ10(r->leftEye.y, s),
                          ScaleQ10(r->rightEye.x, s),
                          ScaleQ10(r->rightEye.y, s),
                          r->id};
    const AgcModule* module = AgcGetModule();
    const AgcConfig config = {12, 100, 1};
    int32_t age = AGC_AGE_UNDECIDED, gender = AGC_GENDER_UNDECIDED, confidence = 0;
    if (AgcCreate(module, heap, &classifier) == ZB_OK &&
        AgcConfigure(classifier, &config) == ZB_OK &&
        AgcProcess(classifier, 3, &input, 1, &gray) == ZB_OK &&
        AgcGetAge(classifier, 0, &age, &confidence) == ZB_OK &&
        AgcGetGender(classifier, 0, &gender, &confidence) == ZB_OK) {
      r->engineLandmarks[r->engineLandmarkCount] = {age, gender};
    }
  }
  if (classifier != nullptr) classifier->ops->Destroy(classifier);
  GtImageFree(heap, &gray);
  GtImageFree(heap, &copy);
}

}  // namespace

int32_t BexEngineGetRecommendedConfigurations(BexEngine* engine, const GtImage* image,
                                              BexFaceRecord* records, int32_t count,
                                              BexConfigRecord* out) {
  if (engine == nullptr || image == nullptr || records == nullptr || out == nullptr || count < 0 ||
      image->width < kMinImageSide || image->height < kMinImageSide) {
    return ZB_INVALID_ARGUMENT;
  }
  if (count == 0) return ZB_OK;
  Heap* heap = engine->heap;
  for (int32_t i = 0; i < count; ++i) CopyEditableLandmarks(&records[i]);

  const uint64_t inputBytes = static_cast<uint64_t>(count) * sizeof(ZbFaceInput);
  const uint64_t configBytes = static_cast<uint64_t>(count) * sizeof(ZbConfig);
  if (inputBytes > UINT32_MAX || configBytes > UINT32_MAX) return ZB_INVALID_ARGUMENT;
  ZbConfig* configs = static_cast<ZbConfig*>(HeapAlloc(heap, static_cast<uint32_t>(configBytes)));
  if (configs == nullptr) return ZB_NO_MEMORY;

  for (int32_t i = 0; i < count; ++i) {
    BexFaceRecord* r = &records[i];
    if (r->engineLandmarkCount != 0) continue;  // analysed: its class pair stands
    if (r->engineLandmarks == nullptr) r->engineLandmarks = NewPoints(heap, kEngineLandmarkSlots);
    if (r->landmarks == nullptr) r->landmarks = NewPoints(heap, kBexLandmarkPoints);
    r->engineLandmarkCount = 0;
    ClassifyOne(engine, image, r);
  }
  ZbFaceInput* inputs = BuildZbFaceInputs(engine, image, records, count);
  if (inputs == nullptr) {
    HeapFree(heap, configs);
    return ZB_NO_MEMORY;
  }
  // The beautifier only reads the image; its descriptor is the engine's copy.
  GtImage view = *image;
  ZbBeautifier* b = engine->beautifier;
  const int32_t result = b->methods->GetRecommendedConfigurations(b, &view, inputs, count, configs);
  if (result == ZB_OK) {
    for (int32_t i = 0; i < count; ++i) BexConfigFromZbConfig(&configs[i], &out[i]);
  }
  HeapFree(heap, inputs);
  HeapFree(heap, configs);
  return result;
}
