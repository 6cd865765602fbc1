// Helpers shared by the image routines of this folder; not part of any
// public contract.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gt/image.h"
#include "gt/types.h"

namespace gtimg {

inline uint8_t* Row(const GtPlane& p, int64_t y) { return p.data + y * p.stride; }

// Rows of plane p of an image of the given format and height (the further
// planes of a 4:2:0 format have half the rows, rounded down).
inline int64_t PlaneRows(GtFormat format, int32_t plane, int32_t height) {
  if (plane > 0 && GtFormatFamilyOf(format) == GT_FAMILY_YUV420) return height >> 1;
  return height;
}

// One axis of a nearest-neighbour run: sample i takes source index
// (start + i * step) >> 16, clamped to limit - 1 (limit > 0).
struct Axis {
  uint64_t start;
  uint64_t step;
  int64_t limit;
};
inline constexpr int64_t kNoLimit = INT64_C(1) << 46;

// Index of sample i, clamped.
inline int64_t AxisIndex(const Axis& a, int64_t i) {
  const int64_t v = static_cast<int64_t>((a.start + static_cast<uint64_t>(i) * a.step) >> 16);
  return std::min(v, a.limit - 1);
}

// How many of the first n samples of the axis fall below its limit (the
// positions never decrease, so these are a leading run).
inline int64_t LeadingInside(const Axis& a, int64_t n) {
  if (a.limit >= kNoLimit) return n;
  const uint64_t end = static_cast<uint64_t>(a.limit) << 16;
  if (a.start >= end) return 0;
  if (a.step == 0) return n;
  const uint64_t k = (end - a.start - 1) / a.step + 1;
  return k >= static_cast<uint64_t>(n) ? n : static_cast<int64_t>(k);
}

// Fills dh rows of dw bytes of dst from one 8-bit plane.
void SamplePlane(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                 int64_t dw, int64_t dh, const Axis& ax, const Axis& ay);

// Bytes of one row of plane p that a routine reading the whole width needs
// (the further planes as GtImageAlloc lays them out).
inline int64_t NeededRowBytes(GtFormat f, int32_t plane, int32_t width) {
  if (plane == 0) return int64_t{width} * GtBytesPerPixel(f);
  const uint32_t family = GtFormatFamilyOf(f);
  const bool threePlanes = GtFormatPlaneCount(f) == 3;
  if (threePlanes && (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420)) {
    return width / 2;
  }
  return width;
}

// Positive size, and every plane in use has data and a stride that holds a
// row.
inline bool PlanesUsable(const GtImage& img) {
  if (img.width < 1 || img.height < 1) return false;
  const int32_t planes = GtFormatPlaneCount(img.format);
  for (int32_t p = 0; p < planes; ++p) {
    if (!img.planes[p].data) return false;
    if (img.planes[p].stride < NeededRowBytes(img.format, p, img.width)) return false;
  }
  return true;
}

// Last usable index of a subsampled chroma plane: count samples, at least
// index 0.
inline int64_t LastIndex(int64_t count) { return count > 1 ? count - 1 : 0; }

}  // namespace gtimg
