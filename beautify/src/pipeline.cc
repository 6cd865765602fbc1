// The effect pipeline: face intake, the face-analysis cache of the call,
// landmark checks, then the seventeen effect slots in their fixed order, each
// run only when its level is set and each leaving its status in the report.
#include <string.h>

#include "analysis.h"
#include "fx/blush.h"
#include "fx/deflash.h"
#include "fx/eye_lens.h"
#include "fx/eye_makeup.h"
#include "fx/eye_tone.h"
#include "fx/face.h"
#include "fx/mesh_warp.h"
#include "fx/skin.h"
#include "fx/teeth.h"
#include "zbkit/facerecords.h"

namespace {

bool HasFaceRecords(const ZbBeautifier* b) { return b->faceWork != nullptr && b->faceWorkCount > 0; }

// The routines of the skin and face effect libraries are called whatever the
// face records and make their own tests; the pipeline's own effects first
// look for face records.

// Eye circles walks the caller's own face array, as Process received it.
int32_t EyeCirclesSlot(ZbBeautifier* b) {
  return HasFaceRecords(b) ? ApplyEyeCircles(b, b->callerFaces, b->callerFaceCount)
                           : ZB_NOT_APPLICABLE;
}
int32_t EyesEnhancementSlot(ZbBeautifier* b) {
  return HasFaceRecords(b) ? ApplyEyesEnhancement(b) : ZB_NOT_APPLICABLE;
}

// Factors that bring detection coordinates to the bound image.
int32_t DetectionToBound(int32_t processed, int32_t detection) {
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(processed)) << 10) /
                              static_cast<uint32_t>(detection));
}

// A cache for this call only, when no analysis left one. An allocation
// failure leaves the call without a cache.
void BuildFaceAnalysisCache(ZbBeautifier* b) {
  Heap* heap = b->heap;
  const int32_t n = b->callerFaceCount;
  if (n <= 0) return;
  const uint64_t cacheBytes = static_cast<uint64_t>(n) * sizeof(FaceAnalysis);
  const uint64_t scratchBytes = static_cast<uint64_t>(n) * sizeof(ZbFaceInput);
  if (cacheBytes > UINT32_MAX || scratchBytes > UINT32_MAX) return;
  FaceAnalysis* cache = static_cast<FaceAnalysis*>(HeapAlloc(heap, static_cast<uint32_t>(cacheBytes)));
  ZbFaceInput* scratch =
      static_cast<ZbFaceInput*>(HeapAlloc(heap, static_cast<uint32_t>(scratchBytes)));
  if (cache == nullptr || scratch == nullptr) {
    HeapFree(heap, cache);
    HeapFree(heap, scratch);
    return;
  }
  memset(scratch, 0, static_cast<size_t>(scratchBytes));
  const int32_t sx = DetectionToBound(b->processedWidth, b->detectionWidth);
  const int32_t sy = DetectionToBound(b->processedHeight, b->detectionHeight);
  int32_t written = 0;
  for (int32_t i = 0; i < b->faceWorkCount && written < n; ++i) {
    if (b->faceWork[i].isFace != 1) continue;
    ScaleFaceRecord(&b->faceWork[i].input, &scratch[written], sx, sy);
    ++written;
  }
  memset(cache, 0, static_cast<size_t>(cacheBytes));
  b->faceAnalysis = cache;
  b->faceAnalysisCount = n;
  AnalyzeFaceFeatures(b, &b->boundImage, scratch, written, 0);
  b->faceAnalysisOwned = 1;
  HeapFree(heap, scratch);
}

}  // namespace

const ZbEffectSlot kZbEffectPipeline[ZB_EFFECT_COUNT] = {
    {ZB_EFFECT_CATCHLIGHT, ApplyCatchlight},
    {ZB_EFFECT_EYESHADOW, ApplyEyeshadow},
    {ZB_EFFECT_LIPSTICK, ApplyLipstick},
    {ZB_EFFECT_LIPLINER, ApplyLipliner},
    {ZB_EFFECT_LIPSHARPENING, ApplyLipSharpening},
    {ZB_EFFECT_EYELINER, ApplyEyeliner},
    {ZB_EFFECT_MASCARA, ApplyMascara},
    {ZB_EFFECT_EYE_CIRCLES, EyeCirclesSlot},
    {ZB_EFFECT_EYES_ENLARGEMENT, ApplyEyesEnlargement},
    {ZB_EFFECT_TEETH_WHITENING, ApplyTeethWhitening},
    {ZB_EFFECT_DEFLASH, ApplyDeflash},
    {ZB_EFFECT_EYES_ENHANCEMENT, EyesEnhancementSlot},
    {ZB_EFFECT_BLEMISH, ApplyBlemishRemoval},
    {ZB_EFFECT_SKIN_SMOOTHING, ApplySkinSmoothing},
    {ZB_EFFECT_SKIN_TONING, ApplySkinToning},
    {ZB_EFFECT_BLUSH, ApplyBlush},
    {ZB_EFFECT_FACE_SLIMMING, ApplyFaceSlimming},
};

int32_t ApplyEffects(ZbBeautifier* b, ZbFaceInput* faces, int32_t count) {
  int32_t result = AdmitFaces(b, faces, count);
  if (result != ZB_OK) goto done;

  if (b->faceAnalysis == nullptr) BuildFaceAnalysisCache(b);
  CheckLandmarkQuality(b);
  CompleteLandmarks(b, b->faceWork, b->faceWorkCount,
                    DetectionToBound(b->processedWidth, b->detectionWidth),
                    DetectionToBound(b->processedHeight, b->detectionHeight));
  b->effectsRunning = 1;
  b->callerFaces = faces;

  for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) {
    const ZbEffectSlot& slot = b->effectSlots[k];
    if (slot.effect < 0 || slot.effect >= ZB_EFFECT_COUNT) continue;
    if (ZbEffectLevel(b, slot.effect) == 0) continue;
    b->currentReport->statuses[slot.effect] = slot.apply(b);
  }

  b->callerFaces = nullptr;

done:
  if (b->faceAnalysisOwned == 1) {
    FreeFaceAnalysisCache(b->heap, &b->faceAnalysis, b->faceAnalysisCount);
    b->faceAnalysisCount = 0;
    b->faceAnalysisOwned = 0;
  }
  return result;
}
