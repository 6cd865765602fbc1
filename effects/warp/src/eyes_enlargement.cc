// Eyes enlargement, effect 4 (contract in fx/eye_lens.h).
#include <limits.h>

#include "fx/eye_lens.h"
#include "gt/rect.h"
#include "zbkit/faceregions.h"

namespace {

const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

// (v * fw) / A in 64 bits, truncated toward zero; false when the result
// leaves the 32-bit range (the eye then lies far outside any image).
bool MapCoordinate(int32_t v, int32_t fw, int32_t A, int32_t* out) {
  const int64_t m = static_cast<int64_t>(v) * fw / A;
  if (m < INT32_MIN || m > INT32_MAX) return false;
  *out = static_cast<int32_t>(m);
  return true;
}

// The eye record in bound-image coordinates: the position relative to the
// face rectangle at the analysis size scaled by the face's width ratio (both
// axes), the radius likewise. False when the mapped eye cannot lie inside a
// bound image (a side of 32,768 or more, where the radius's 32-bit product
// with the factor table would wrap).
bool MapEye(const EyeRecord& in, const GtRect& face, int32_t A, EyeRecord* out) {
  *out = in;
  int32_t dx, dy;
  if (!MapCoordinate(in.irisX, face.width, A, &dx) || !MapCoordinate(in.irisY, face.width, A, &dy)) {
    return false;
  }
  const int64_t x = static_cast<int64_t>(face.x) + dx, y = static_cast<int64_t>(face.y) + dy;
  const uint64_t radius =
      static_cast<uint64_t>(static_cast<uint32_t>(in.irisRadius)) * static_cast<uint32_t>(face.width) /
      static_cast<uint32_t>(A);
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX || radius >= 32768) {
    return false;
  }
  out->irisX = static_cast<int32_t>(x);
  out->irisY = static_cast<int32_t>(y);
  out->irisRadius = static_cast<int32_t>(radius);
  return true;
}

int32_t Q10Ratio(int32_t processed, int32_t detection) {
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(processed)) << 10) /
                              static_cast<uint32_t>(detection));
}

typedef int32_t (*EyeApplier)(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level);

}  // namespace

int32_t ApplyEyesEnlargement(ZbBeautifier* b) {
  if (b == nullptr) return ZB_INVALID_ARGUMENT;
  const uint32_t level = b->eyesEnlargementLevel;
  if (level == 0 || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  if (level > 255) return ZB_INVALID_ARGUMENT;
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return ZB_NOT_APPLICABLE;
  GtImage* image = &b->boundImage;
  const int32_t W = image->width, H = image->height;
  const int32_t rx = Q10Ratio(b->processedWidth, b->detectionWidth);
  const int32_t ry = Q10Ratio(b->processedHeight, b->detectionHeight);
  int32_t status = ZB_NOT_APPLICABLE;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    const FaceAnalysis* a = FindAnalysis(b, w.input.id);
    GtRect face, left, right;
    ScaleRectQ10(&w.input.face, &face, rx, ry);
    ScaleRectQ10(&w.input.leftEye, &left, rx, ry);
    ScaleRectQ10(&w.input.rightEye, &right, rx, ry);
    if (!ValidateRects(&face, &left, &right, W, H)) return ZB_INVALID_ARGUMENT;
    if (a == nullptr || a->eyesValid != 1 || w.isFace == 0 || left.width == 0 ||
        left.height == 0 || right.width == 0 || right.height == 0 || a->leftEye.found == 0 ||
        a->rightEye.found == 0 || a->eyesFaceWidth < 1) {
      continue;  // this face's result is 97
    }
    EyeRecord eyes[2];
    if (!MapEye(a->leftEye, face, a->eyesFaceWidth, &eyes[0]) ||
        !MapEye(a->rightEye, face, a->eyesFaceWidth, &eyes[1])) {
      return ZB_FAILED;
    }
    const int32_t L = static_cast<int32_t>(level);
    if (EyeWarpFitsImage(&eyes[0], &W, &H, L) != 0 || EyeWarpFitsImage(&eyes[1], &W, &H, L) != 0) {
      return ZB_FAILED;
    }
    EyeApplier apply;
    switch (image->format) {
      case GT_FORMAT_YUV444_PLANAR:
      case GT_FORMAT_YUV422_PLANAR:
      case GT_FORMAT_I420: apply = EnlargeEyePlanar; break;
      case GT_FORMAT_NV12: apply = EnlargeEyeNv12; break;
      case GT_FORMAT_YUYV:
      case GT_FORMAT_UYVY:
      case GT_FORMAT_YVYU: apply = WarpEyeRegionPacked; break;
      default: return ZB_UNSUPPORTED;
    }
    int32_t result = apply(b->heap, image, &eyes[0], L);
    if (result == ZB_OK) result = apply(b->heap, image, &eyes[1], L);
    if (result != ZB_OK && result != ZB_NOT_APPLICABLE) return result;
    status = status == ZB_OK ? ZB_OK : result;
  }
  return status;
}
