// Face processing: the Java settings become a full beautifier configuration
// and the beautifier's Process runs on the handle's processed image.
#include <string.h>

#include "bex/engine.h"
#include "bex/settings.h"

namespace {

constexpr int32_t kMaxProcessFaces = 100;
constexpr int32_t kMinImageSide = 64;

uint8_t Low(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

void CopyPoints(const GtPoint* from, GtPoint* to, int32_t first, int32_t last) {
  for (int32_t k = first; k <= last; ++k) to[k] = from[k];
}

}  // namespace

void ZbConfigFromBexConfig(const BexConfigRecord* s, ZbConfig* c) {
  memset(c, 0, sizeof(*c));
  c->size = sizeof(ZbConfig);
  c->flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c->smoothingQuality = 3;

  c->smoothing.size = sizeof(c->smoothing);
  c->smoothing.level = Low(s->skinSmoothingLevel);
  c->smoothing.mode = static_cast<uint32_t>(s->skinSmoothingMode);
  c->smoothing.type = static_cast<uint32_t>(s->skinSmoothingType);
  c->eyesEnhancement.size = sizeof(c->eyesEnhancement);
  c->eyesEnhancement.level = Low(s->eyesEnhancementLevel);
  c->teethWhitening.size = sizeof(c->teethWhitening);
  c->teethWhitening.level = Low(s->teethWhiteningLevel);
  c->toning.size = sizeof(c->toning);
  c->toning.level = Low(s->skinToningLevel);
  c->toning.mode = static_cast<uint32_t>(s->skinToningMode);
  c->toning.type = static_cast<uint32_t>(s->skinToningType);
  c->toning.r = s->foundationColor[0];
  c->toning.g = s->foundationColor[1];
  c->toning.b = s->foundationColor[2];
  c->eyesEnlargement.size = sizeof(c->eyesEnlargement);
  c->eyesEnlargement.level = Low(s->eyesEnlargementLevel);
  c->deflash.size = sizeof(c->deflash);
  c->deflash.level = Low(s->deflashLevel);
  c->faceSlimming.size = sizeof(c->faceSlimming);
  c->faceSlimming.level = Low(s->faceSlimmingLevel);
  c->catchlight.size = sizeof(c->catchlight);
  c->catchlight.level = Low(s->catchlightLevel);
  c->catchlight.type = static_cast<uint32_t>(s->catchlightType);
  c->blush.size = sizeof(c->blush);
  c->blush.level = Low(s->blushLevel);
  c->blush.r = s->blushColor[0];
  c->blush.g = s->blushColor[1];
  c->blush.b = s->blushColor[2];
  c->mascara.size = sizeof(c->mascara);
  c->mascara.level = Low(s->mascaraLevel);
  c->mascara.topType = Low(s->mascaraTopType);
  c->mascara.bottomType = Low(s->mascaraBottomType);
  c->eyeshadow.size = sizeof(c->eyeshadow);
  c->eyeshadow.level = Low(s->eyeshadowLevel);
  c->eyeshadow.type = Low(s->eyeshadowType);
  memcpy(c->eyeshadow.colours, s->eyeShadowColors, sizeof(c->eyeshadow.colours));
  c->lipstick.size = sizeof(c->lipstick);
  c->lipstick.level = Low(s->lipstickLevel);
  c->lipstick.r = s->lipstickColor[0];
  c->lipstick.g = s->lipstickColor[1];
  c->lipstick.b = s->lipstickColor[2];
  c->eyeliner.size = sizeof(c->eyeliner);
  c->eyeliner.level = Low(s->eyelinerLevel);
  c->eyeliner.type = Low(s->eyelinerType);
  c->lipliner.size = sizeof(c->lipliner);
  c->lipliner.level = Low(s->liplinerLevel);
  c->lipliner.r = s->liplinerColor[0];
  c->lipliner.g = s->liplinerColor[1];
  c->lipliner.b = s->liplinerColor[2];
  c->lipSharpening.size = sizeof(c->lipSharpening);
  c->lipSharpening.level = Low(s->lipsharpeningLevel);
  c->lipSharpening.type = Low(s->lipsharpeningType);
  c->eyeCircles.size = sizeof(c->eyeCircles);
  c->eyeCircles.level = Low(s->eyeCirclesLevel);
  c->blemish.size = sizeof(c->blemish);
  c->blemish.level = Low(s->blemishLevel);
}

void BexConfigFromZbConfig(const ZbConfig* c, BexConfigRecord* s) {
  memset(s, 0, sizeof(*s));
  s->skinSmoothingLevel = c->smoothing.level;
  s->skinSmoothingMode = static_cast<int32_t>(c->smoothing.mode);
  s->skinSmoothingType = static_cast<int32_t>(c->smoothing.type);
  s->eyesEnhancementLevel = c->eyesEnhancement.level;
  s->teethWhiteningLevel = c->teethWhitening.level;
  s->skinToningLevel = c->toning.level;
  s->skinToningMode = static_cast<int32_t>(c->toning.mode);
  s->skinToningType = static_cast<int32_t>(c->toning.type);
  s->foundationColor[0] = c->toning.r;
  s->foundationColor[1] = c->toning.g;
  s->foundationColor[2] = c->toning.b;
  s->eyesEnlargementLevel = c->eyesEnlargement.level;
  s->deflashLevel = c->deflash.level;
  s->faceSlimmingLevel = c->faceSlimming.level;
  s->catchlightLevel = c->catchlight.level;
  s->catchlightType = static_cast<int32_t>(c->catchlight.type);
  s->blushLevel = c->blush.level;
  s->blushColor[0] = c->blush.r;
  s->blushColor[1] = c->blush.g;
  s->blushColor[2] = c->blush.b;
  s->mascaraLevel = c->mascara.level;
  s->mascaraTopType = c->mascara.topType;
  s->mascaraBottomType = c->mascara.bottomType;
  s->eyeshadowLevel = c->eyeshadow.level;
  s->eyeshadowType = c->eyeshadow.type;
  memcpy(s->eyeShadowColors, c->eyeshadow.colours, sizeof(s->eyeShadowColors));
  s->lipstickLevel = c->lipstick.level;
  s->lipstickColor[0] = c->lipstick.r;
  s->lipstickColor[1] = c->lipstick.g;
  s->lipstickColor[2] = c->lipstick.b;
  s->eyelinerLevel = c->eyeliner.level;
  s->eyelinerType = c->eyeliner.type;
  s->liplinerLevel = c->lipliner.level;
  s->liplinerColor[0] = c->lipliner.r;
  s->liplinerColor[1] = c->lipliner.g;
  s->liplinerColor[2] = c->lipliner.b;
  s->lipsharpeningLevel = c->lipSharpening.level;
  s->lipsharpeningType = c->lipSharpening.type;
  s->eyeCirclesLevel = c->eyeCircles.level;
  s->blemishLevel = c->blemish.level;
}

void CopyEditableLandmarks(BexFaceRecord* r) {
  if (r->landmarks == nullptr || r->engineLandmarks == nullptr) return;
  CopyPoints(r->landmarks, r->engineLandmarks, 12, 23);
  CopyPoints(r->landmarks, r->engineLandmarks, 32, 43);
  CopyPoints(r->landmarks, r->engineLandmarks, 62, 67);
}

int32_t BexEngineProcessFace(BexEngine* engine, GtImage* image, BexFaceRecord* records,
                             int32_t count, const BexConfigRecord* settings) {
  if (engine == nullptr || image == nullptr || settings == nullptr) return ZB_INVALID_ARGUMENT;
  if (static_cast<uint32_t>(count) > static_cast<uint32_t>(kMaxProcessFaces)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (records == nullptr && count != 0) return ZB_INVALID_ARGUMENT;
  if (image->width < kMinImageSide || image->height < kMinImageSide) return ZB_INVALID_ARGUMENT;

  for (int32_t i = 0; i < count; ++i) CopyEditableLandmarks(&records[i]);
  ZbFaceInput* inputs = nullptr;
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
  if (inputs != nullptr) HeapFree(engine->heap, inputs);
  return result;
}
