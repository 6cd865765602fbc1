// Landmark-buffer curve resampling (contracts in zbkit/spline.h).
#include "zbkit/spline.h"

#include "zb/beautifier.h"

namespace {

// Resamples the curve through four landmarks and writes count points back into the same buffer
// from dst on.
int32_t ResampleLandmarkCurve(ZbBeautifier* beautifier, GtPoint* landmarks, int32_t i0,
                              int32_t i1, int32_t i2, int32_t i3, int32_t dst, int32_t count) {
  if (!beautifier || !landmarks) return ZB_INVALID_ARGUMENT;
  const int32_t idx[4] = {i0, i1, i2, i3};
  GtPoint anchors[4];
  // The anchors are copied out first, so the output range may overlap them without disturbing the
  // curve.
  for (int32_t k = 0; k < 4; ++k) {
    if (idx[k] < 0 || idx[k] >= kZbLandmarkBufferPoints) return ZB_INVALID_ARGUMENT;
    anchors[k] = landmarks[idx[k]];
  }
  // Subtracting count from the buffer size avoids the overflow that dst + count could have. With
  // count 6, the last valid dst is kZbLandmarkBufferPoints - 6.
  if (dst < 0 || dst > kZbLandmarkBufferPoints - count) return ZB_INVALID_ARGUMENT;
  return ResampleCurve(&beautifier->heap, anchors, landmarks + dst, count);
}

}  // namespace

int32_t ResampleCurve6(ZbBeautifier* beautifier, GtPoint* landmarks, int32_t i0, int32_t i1,
                       int32_t i2, int32_t i3, int32_t dst) {
  return ResampleLandmarkCurve(beautifier, landmarks, i0, i1, i2, i3, dst, 6);
}
int32_t ResampleCurve3(ZbBeautifier* beautifier, GtPoint* landmarks, int32_t i0, int32_t i1,
                       int32_t i2, int32_t i3, int32_t dst) {
  return ResampleLandmarkCurve(beautifier, landmarks, i0, i1, i2, i3, dst, 3);
}
