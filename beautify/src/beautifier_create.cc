// The beautifier object: creation with its operation table, destruction, and
// the release of what one call made.
#include <string.h>

#include "analysis.h"
#include "gt/image.h"
#include "preprocess_internal.h"
#include "recommend_internal.h"

namespace {

// The operations of every beautifier, in table order. Each object gets its
// own copy of this table from its heap (the object owns its table and frees
// it with itself).
const ZbBeautifierMethods kZbBeautifierMethods = {
    .Destroy = ZbBeautifierDestroy,
    .Process = ZbBeautifierProcess,
    .AnalyzeFaces = ZbBeautifierAnalyzeFaces,
    .SetConfiguration = ZbBeautifierSetConfiguration,
    .GetFaceEffects = ZbBeautifierGetFaceEffects,
    .GetRecommendedConfigurations = ZbBeautifierGetRecommendedConfigurations,
    .Preprocess = ZbBeautifierPreprocess,
    .GetGrades = ZbBeautifierGetGrades,
};

}  // namespace

void ZbFreeImagePlanes(Heap* heap, GtImage* image) {
  int32_t planes = GtFormatPlaneCount(image->format);
  // A cleared descriptor, or a format that reports no planes, still has plane 0 looked at, so a
  // block held there is not missed.
  if (planes < 1) planes = 1;
  for (int32_t p = 0; p < planes; ++p) {
    if (image->planes[p].data != nullptr) HeapFree(heap, image->planes[p].data);
  }
  // Clearing the pointers lets the same descriptor come through here again, as happens when
  // Destroy follows an earlier release: the second pass finds only null planes.
  memset(image, 0, sizeof(*image));
}

extern "C" BEX_EXPORT int32_t ZbBeautifierCreate(Heap* heap, const ZbConfig* config,
                                                 ZbBeautifier** out) {
  // Checked apart from the other arguments because *out is nulled next; every later failure then
  // leaves the caller with null.
  if (out == nullptr) return ZB_INVALID_ARGUMENT;
  *out = nullptr;
  if (config == nullptr || heap == nullptr) return ZB_INVALID_ARGUMENT;

  ZbBeautifier* b = static_cast<ZbBeautifier*>(HeapAlloc(heap, sizeof(ZbBeautifier)));
  if (b == nullptr) return ZB_NO_MEMORY;
  // Destroy depends on this zeroing: an object that never processed an image has null planes, a
  // null faceWork and zero counts, so the release steps skip them.
  memset(b, 0, sizeof(*b));
  b->calledMethods = kZbCalledConfiguration;
  // Runs while b->heap is still null, so the unpacking cannot allocate through the object. On
  // failure the object block is all there is to free.
  if (ZbUnpackConfig(b, config) != ZB_OK) {
    HeapFree(heap, b);
    return ZB_INVALID_ARGUMENT;
  }
  b->heap = heap;
  b->skinModel.skinThreshold = 15;
  b->effectSlots = kZbEffectPipeline;

  ZbBeautifierMethods* methods =
      static_cast<ZbBeautifierMethods*>(HeapAlloc(heap, sizeof(ZbBeautifierMethods)));
  if (methods == nullptr) {
    HeapFree(heap, b);
    return ZB_NO_MEMORY;
  }
  *methods = kZbBeautifierMethods;
  b->methods = methods;
  *out = b;
  return ZB_OK;
}

extern "C" BEX_EXPORT int32_t ZbHeapCreate(void*, void*, void*) { return ZB_UNSUPPORTED; }

void ZbBeautifierDestroy(ZbBeautifier* b) {
  if (b == nullptr) return;
  // Kept in a local because b is freed before the heap's final release.
  Heap* heap = b->heap;
  ZbBeautifierReleaseCallData(b);
  // The analysis cache is not call data: ZbBeautifierReleaseCallData leaves it alone, so it needs
  // its own free here.
  FreeFaceAnalysisCache(heap, &b->faceAnalysis, b->faceAnalysisCount);
  b->faceAnalysisCount = 0;
  HeapFree(heap, const_cast<ZbBeautifierMethods*>(b->methods));
  HeapFree(heap, b);
  // Must stay last, since every free above goes through this heap.
  HeapRelease(heap);
}

void ZbBeautifierReleaseCallData(ZbBeautifier* b) {
  Heap* heap = b->heap;
  ZbFreeImagePlanes(heap, &b->maskImage);
  ZbFreeImagePlanes(heap, &b->workImage);
  if (b->faceWork != nullptr) {
    // The images and landmark buffers hang off the records, so they go before the array that holds
    // their pointers.
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      FaceWork* w = &b->faceWork[i];
      ZbFreeImagePlanes(heap, &w->faceImageA);
      ZbFreeImagePlanes(heap, &w->faceImageB);
      if (w->input.landmarks != nullptr) HeapFree(heap, w->input.landmarks);
      w->input.landmarks = nullptr;
      w->input.landmarkCount = 0;
    }
    HeapFree(heap, b->faceWork);
  }
  b->faceWork = nullptr;
  b->faceWorkCount = 0;
  // BindImage fills this with a plain copy of the reference's descriptor, so the planes are the
  // caller's: forget them, never free them.
  memset(&b->detectionImage, 0, sizeof(b->detectionImage));
  // BindImage sets the flag to 1 for mode 0 and to 0 for any other mode; with 0 the planes are
  // left untouched.
  if (b->ownsWorkingImage) ZbFreeImagePlanes(heap, &b->workingImage);
}

void FreeFaceAnalysisCache(Heap* heap, FaceAnalysis** cache, int32_t count) {
  if (cache == nullptr || *cache == nullptr) return;
  // count must match the array's record count: too small leaks paths, too large reads past the
  // end.
  for (int32_t i = 0; i < count; ++i) {
    FaceAnalysis* a = &(*cache)[i];
    if (a->mouthCentrePath != nullptr) HeapFree(heap, a->mouthCentrePath);
    if (a->mouthUpperPath != nullptr) HeapFree(heap, a->mouthUpperPath);
    if (a->mouthLowerPath != nullptr) HeapFree(heap, a->mouthLowerPath);
    a->mouthCentrePath = nullptr;
    a->mouthUpperPath = nullptr;
    a->mouthLowerPath = nullptr;
  }
  HeapFree(heap, *cache);
  *cache = nullptr;
}
