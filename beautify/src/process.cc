// The Process operation: report, face-id checks, binding, the announced
// amount of work, the effect pipeline and the folding of the effect statuses;
// one exit path ends the callback, frees the call's data and gives an NV21
// image back its own chroma order.
#include "beautifier_internal.h"

namespace {

// Ids are assigned in array order when every caller id is 0; otherwise no two
// faces may share an id.
int32_t CheckFaceIds(ZbBeautifier* b, const ZbFaceInput* faces, int32_t count) {
  b->autoIds = 0;
  bool allZero = true;
  for (int32_t i = 0; i < count; ++i) {
    if (faces[i].id != 0) allZero = false;
  }
  if (allZero) {
    b->autoIds = 1;
    return ZB_OK;
  }
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      if (faces[i].id == faces[j].id) return ZB_INVALID_ARGUMENT;
    }
  }
  return ZB_OK;
}

int32_t FoldStatuses(const EffectReport* report) {
  if (GetEffectStatusMask(report, ZB_NO_MEMORY) != 0) return ZB_NO_MEMORY;
  if (GetEffectStatusMask(report, ZB_CANCELLED) != 0) return ZB_CANCELLED;
  if (GetEffectStatusMask(report, ZB_NOT_APPLICABLE) != 0) return ZB_PARTIAL;
  return ZB_OK;
}

int32_t AnnouncedWork(int32_t detectionHeight, int32_t count) {
  const int64_t total =
      static_cast<int64_t>(detectionHeight) * (count > 1 ? count : 1) + 100;
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

}  // namespace

int32_t ZbBeautifierProcess(ZbBeautifier* b, uint32_t mode, const GtImage* reference,
                            GtImage* image, ZbFaceInput* faces, int32_t count,
                            EffectReport** reportOut, ZbProgressCallback callback,
                            void* context) {
  if (b == nullptr) {
    if (reportOut != nullptr) *reportOut = nullptr;
    return ZB_INVALID_ARGUMENT;
  }
  int32_t result = ZB_OK;
  bool bound = false;
  b->calledMethods |= kZbCalledProcess;
  b->boundImageSwapped = 0;
  b->referenceImageSwapped = 0;

  b->currentReport = CreateEffectReport(b->heap);
  if (b->currentReport == nullptr) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  if (count < 0 || (faces == nullptr && count > 0)) {
    result = ZB_INVALID_ARGUMENT;
    goto done;
  }
  if (count > 0) {
    result = CheckFaceIds(b, faces, count);
    if (result != ZB_OK) goto done;
  }
  result = BindImage(b, mode, reference, image, callback, context);
  if (result != ZB_OK) goto done;
  bound = true;

  if (b->progressCallback(b->progressContext, 0, AnnouncedWork(b->detectionHeight, count)) != 0) {
    result = ZB_CANCELLED;
    goto done;
  }
  if (count == 0 && (b->configFlags & ZB_CONFIG_WHOLE_IMAGE) == 0) {
    if (b->enabledEffects & (1u << ZB_EFFECT_SKIN_SMOOTHING)) {
      b->currentReport->statuses[ZB_EFFECT_SKIN_SMOOTHING] = ZB_NOT_APPLICABLE;
    }
    if (b->enabledEffects & (1u << ZB_EFFECT_SKIN_TONING)) {
      b->currentReport->statuses[ZB_EFFECT_SKIN_TONING] = ZB_NOT_APPLICABLE;
    }
    result = ZB_PARTIAL;
    goto done;
  }
  b->columnBuffer = static_cast<int32_t*>(
      HeapAlloc(b->heap, static_cast<uint32_t>(b->boundWidth) * static_cast<uint32_t>(4)));
  if (b->columnBuffer == nullptr) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  result = ApplyEffects(b, faces, count);
  if (result != ZB_OK) goto done;
  result = FoldStatuses(b->currentReport);

done:
  if (bound && b->progressCallback(b->progressContext, 2, 0) != 0) result = ZB_CANCELLED;
  if (b->columnBuffer != nullptr) HeapFree(b->heap, b->columnBuffer);
  b->columnBuffer = nullptr;
  if (reportOut != nullptr) {
    *reportOut = b->currentReport;
  } else {
    ReleaseEffectReport(b->currentReport);
  }
  b->currentReport = nullptr;
  ZbBeautifierReleaseCallData(b);
  // A working copy that an effect made without taking ownership (possible
  // only with a non-zero mode) is freed as well: nothing outside the call
  // can hold it, and it must not outlive the call.
  ZbFreeImagePlanes(b->heap, &b->workingImage);
  if (b->boundImageSwapped) SwapChromaPairs(image);
  if (b->referenceImageSwapped) SwapChromaPairs(reference);
  return result;
}
