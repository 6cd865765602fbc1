// Box filters on the beautifier object (contracts in zbkit/boxfilter.h).
#include "zbkit/boxfilter.h"

#include <cstring>

#include "gt/image.h"
#include "zb/beautifier.h"

// Blurs gray planes in place and cuts blurred luma patches out of the bound image. Each filter
// pass goes through BoxFilterPlane, which lends the beautifier's heap to the toolkit filter.
// BlurredLumaRect copies the rectangle's luma into a new gray image and runs its passes on that
// copy, so the bound image is only read.
int32_t BoxFilterPlane(ZbBeautifier* beautifier, GtImage* image, const GtRect* rect,
                       uint32_t ksize) {
  // Tested before the beautifier, so a window of 0 or 1 returns success even with a null
  // beautifier.
  if (ksize < 2) return ZB_OK;
  if (!beautifier) return ZB_INVALID_ARGUMENT;
  return BoxFilterPlaneWithHeap(beautifier->heap, image, rect, ksize);
}

int32_t BoxFilterRepeat(ZbBeautifier* beautifier, GtImage* image, uint32_t ksize,
                        uint32_t passes) {
  for (uint32_t i = 0; i < passes; ++i) {
    const int32_t r = BoxFilterPlane(beautifier, image, nullptr, ksize);
    if (r != ZB_OK) return r;
  }
  return ZB_OK;
}

int32_t BoxFilterOnce(ZbBeautifier* beautifier, GtImage* image, const GtRect* rect,
                      uint32_t ksize) {
  return BoxFilterPlane(beautifier, image, rect, ksize);
}

namespace {

// Luma byte of column x in a row of the bound image: byte step * x + offset.
bool LumaLayout(GtFormat format, int32_t* step, int32_t* offset) {
  switch (format) {
    case GT_FORMAT_YUV444:
      *step = 3;
      *offset = 0;
      return true;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_YVYU:
      *step = 2;
      *offset = 0;
      return true;
    case GT_FORMAT_UYVY:
      *step = 2;
      *offset = 1;
      return true;
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      *step = 1;
      *offset = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t BlurredLumaRect(ZbBeautifier* beautifier, const GtRect* rect, uint32_t ksize,
                        GtImage* out) {
  // Cleared ahead of the argument test, so an early return leaves no stale planes in the
  // descriptor.
  if (out) std::memset(out, 0, sizeof(*out));
  if (!beautifier || !rect || !out) return ZB_INVALID_ARGUMENT;
  const GtImage& bound = beautifier->boundImage;
  // 64-bit values keep the subtraction and the edge sums below from overflowing. With the origin
  // at x = 100, a rectangle at x = 110 starts at column 10, for UYVY byte 10 * 2 + 1 = 21.
  const int64_t sx = int64_t{rect->x} - beautifier->boundOriginX;
  const int64_t sy = int64_t{rect->y} - beautifier->boundOriginY;
  int32_t result = CreateGrayImage(beautifier->heap, out, rect->width, rect->height);
  if (result != ZB_OK) {
    std::memset(out, 0, sizeof(*out));
    return result;
  }
  int32_t step = 0, offset = 0;
  if (!bound.planes[0].data || sx < 0 || sy < 0 || sx + rect->width > bound.width ||
      sy + rect->height > bound.height) {
    result = ZB_INVALID_ARGUMENT;
  } else if (!LumaLayout(bound.format, &step, &offset)) {
    result = ZB_UNSUPPORTED;
  } else {
    const int64_t w = rect->width;
    for (int64_t r = 0; r < rect->height; ++r) {
      const uint8_t* s = bound.planes[0].data + (sy + r) * bound.planes[0].stride + sx * step + offset;
      uint8_t* d = out->planes[0].data + r * w;
      if (step == 1) {
        std::memcpy(d, s, static_cast<size_t>(w));
      } else {
        for (int64_t x = 0; x < w; ++x) d[x] = s[x * step];
      }
    }
    for (int pass = 0; pass < 4 && result == ZB_OK; ++pass) {
      result = BoxFilterPlane(beautifier, out, nullptr, ksize);
    }
  }
  // Refused rectangles and formats also end here, because the image is allocated before those
  // tests.
  if (result != ZB_OK) GtImageFree(beautifier->heap, out);
  return result;
}
