// Face processing: the Java settings become a full beautifier configuration
// and the beautifier's Process runs on the handle's processed image.
#include <string.h>

#include "bex/engine.h"
#include "bex/settings.h"

namespace {

// Runs the beautifier over an image for up to 100 faces and converts settings in both directions.
// A processing call first updates the engine's landmarks from the editable ones, then builds
// temporary face inputs, installs the converted configuration and processes the image. The
// configuration lives in the engine's beautifier, so it is state shared by successive calls on one
// engine.
constexpr int32_t kMaxProcessFaces = 100;
constexpr int32_t kMinImageSide = 64;

// Both ends are included: 12 to 23 copies twelve points.
void CopyPoints(const GtPoint* from, GtPoint* to, int32_t first, int32_t last) {
  for (int32_t k = first; k <= last; ++k) to[k] = from[k];
}

}  // namespace

void ZbConfigFromBexConfig(const BexConfigRecord* s, ZbConfig* c) {
  memset(c, 0, sizeof(*c));
  c->size = sizeof(ZbConfig);
  c->flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c->smoothingQuality = 3;
  // Every effect present with its own size word; a level of 0 keeps it off.
  c->smoothing.size = sizeof(c->smoothing);
  c->toning.size = sizeof(c->toning);
  c->teethWhitening.size = sizeof(c->teethWhitening);
  c->eyesEnhancement.size = sizeof(c->eyesEnhancement);
  c->eyesEnlargement.size = sizeof(c->eyesEnlargement);
  c->deflash.size = sizeof(c->deflash);
  c->faceSlimming.size = sizeof(c->faceSlimming);
  c->catchlight.size = sizeof(c->catchlight);
  c->blush.size = sizeof(c->blush);
  c->mascara.size = sizeof(c->mascara);
  c->eyeshadow.size = sizeof(c->eyeshadow);
  c->lipstick.size = sizeof(c->lipstick);
  c->eyeliner.size = sizeof(c->eyeliner);
  c->lipliner.size = sizeof(c->lipliner);
  c->lipSharpening.size = sizeof(c->lipSharpening);
  c->eyeCircles.size = sizeof(c->eyeCircles);
  c->blemish.size = sizeof(c->blemish);
// BEX_SETTINGS expands this once per listed setting, and the kind tag selects the ToConfig
// overload. The reverse converter walks the same list, so a new entry needs a ToConfig and a
// FromConfig for its kind.
#define BEX_SETTING_TO_CONFIG(name, member, target, kind) \
  bex_setting::ToConfig(bex_setting::kind{}, c->target, s->member);
  BEX_SETTINGS(BEX_SETTING_TO_CONFIG)
#undef BEX_SETTING_TO_CONFIG
}

void BexConfigFromZbConfig(const ZbConfig* c, BexConfigRecord* s) {
  memset(s, 0, sizeof(*s));
#define BEX_SETTING_FROM_CONFIG(name, member, target, kind) \
  bex_setting::FromConfig(bex_setting::kind{}, c->target, s->member);
  BEX_SETTINGS(BEX_SETTING_FROM_CONFIG)
#undef BEX_SETTING_FROM_CONFIG
}

// Only these three index ranges, 30 points in all, flow back from the editable buffer; the other
// engine points keep their values. Indices are the same in both buffers, and a record lacking
// either buffer is left alone.
void CopyEditableLandmarks(BexFaceRecord* r) {
  if (r->landmarks == nullptr || r->engineLandmarks == nullptr) return;
  CopyPoints(r->landmarks, r->engineLandmarks, 12, 23);
  CopyPoints(r->landmarks, r->engineLandmarks, 32, 43);
  CopyPoints(r->landmarks, r->engineLandmarks, 62, 67);
}

int32_t BexEngineProcessFace(BexEngine* engine, GtImage* image, BexFaceRecord* records,
                             int32_t count, const BexConfigRecord* settings) {
  if (engine == nullptr || image == nullptr || settings == nullptr) return ZB_INVALID_ARGUMENT;
  // The unsigned comparison also refuses negative counts: -1 becomes 4294967295, while 0 and 100
  // pass.
  if (static_cast<uint32_t>(count) > static_cast<uint32_t>(kMaxProcessFaces)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (records == nullptr && count != 0) return ZB_INVALID_ARGUMENT;
  if (image->width < kMinImageSide || image->height < kMinImageSide) return ZB_INVALID_ARGUMENT;

  for (int32_t i = 0; i < count; ++i) CopyEditableLandmarks(&records[i]);
  ZbFaceInput* inputs = nullptr;
  // BuildZbFaceInputs returns null for a count of 0 as well, so calling it then would be mistaken
  // for a failed allocation.
  if (count > 0) {
    inputs = BuildZbFaceInputs(engine, image, records, count);
    if (inputs == nullptr) return ZB_NO_MEMORY;
  }
  ZbConfig config;
  ZbConfigFromBexConfig(settings, &config);
  ZbBeautifier* b = engine->beautifier;
  // A refused record leaves the beautifier's previous configuration in force;
  // processing runs with whatever it holds.
  b->methods->SetConfiguration(b, &config);
  const int32_t result =
      b->methods->Process(b, 0, nullptr, image, inputs, count, nullptr, nullptr, nullptr);
  // The inputs are freed whatever Process returned; the landmark buffers they point to still
  // belong to the records.
  if (inputs != nullptr) HeapFree(engine->heap, inputs);
  return result;
}
