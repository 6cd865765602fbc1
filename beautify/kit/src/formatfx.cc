// Per-format effect callbacks and template-record release (contracts in
// zbkit/formatfx.h).
#include "zbkit/formatfx.h"

#include <algorithm>
#include <cstring>

namespace {

// Where the luma of column x sits in a row: byte x * step + offset.
struct LumaAt {
  int32_t step;
  int32_t offset;
};

// Two bytes per pixel with the luma first, except in UYVY, where it is the second byte.
LumaAt PackedLuma(GtFormat format) { return {2, format == GT_FORMAT_UYVY ? 1 : 0}; }
constexpr LumaAt kPlanarLuma{1, 0};

// Centres the overlay in rect and brightens the luma below it, weighted by mask and strength.
// Overlay rows are read ow bytes apart and its stride is not consulted, so its rows must be
// tightly packed.
int32_t HighlightBlend(GtImage* image, const GtImage* overlay, const GtImage* mask,
                       const GtRect& rect, int32_t strength, LumaAt at) {
  if (!image || !image->planes[0].data || !overlay || !overlay->planes[0].data || !mask ||
      !mask->planes[0].data || overlay->width < 0 || overlay->height < 0 ||
      mask->width < overlay->width || mask->height < overlay->height) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t ow = overlay->width, oh = overlay->height;
  // The mask is read with the overlay's row step, like the overlay itself.
  const int64_t ox = int64_t{rect.x} + ((int64_t{rect.width} - ow + 1) >> 1);
  const int64_t oy = int64_t{rect.y} + ((int64_t{rect.height} - oh + 1) >> 1);
  // Overlay columns and rows that land inside the image. With no overlap the ranges are empty and
  // the loops do not run.
  const int64_t c0 = std::max<int64_t>(0, -ox), c1 = std::min<int64_t>(ow, image->width - ox);
  const int64_t r0 = std::max<int64_t>(0, -oy), r1 = std::min<int64_t>(oh, image->height - oy);
  const uint32_t s32 = static_cast<uint32_t>(strength);
  const GtPlane& pl = image->planes[0];
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t* o = overlay->planes[0].data + r * ow;
    const uint8_t* m = mask->planes[0].data + r * ow;
    uint8_t* row = pl.data + (oy + r) * pl.stride + at.offset;
    for (int64_t c = c0; c < c1; ++c) {
      uint8_t& luma = row[(ox + c) * at.step];
      const int32_t b = luma, ov = o[c];
      const int32_t s = b + ov;
      // The target t runs from lo to min(s, 255) with the square of the overlay value. For b 100
      // and ov 200, s is 300, lo is 45 and t is 45 + 128 = 173.
      const int32_t lo = std::max(s - 255, 0);
      const int32_t t = lo + (((std::min(s, 255) - lo) * ov * ov) >> 16);
      if (b < t) {
        // With t - b 73, mask 255 and strength 256 the gain is 72. The product is unsigned 32-bit,
        // so at full mask and difference a strength above 66051 would wrap.
        const uint32_t add = (s32 * (static_cast<uint32_t>(m[c]) * static_cast<uint32_t>(t - b))) >> 16;
        luma = static_cast<uint8_t>(std::min<uint32_t>(static_cast<uint32_t>(b) + add, 255));
      }
    }
  }
  return ZB_OK;
}

// Sums the luma over the part of rect inside the image; a null rect counts as 0. The 32-bit total
// wraps on very large areas.
uint32_t LumaSum(const GtImage* image, const GtRect* rect, LumaAt at) {
  if (!rect) return 0;
  const int64_t x0 = std::max<int64_t>(rect->x, 0);
  const int64_t y0 = std::max<int64_t>(rect->y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{rect->x} + rect->width, image->width);
  const int64_t y1 = std::min<int64_t>(int64_t{rect->y} + rect->height, image->height);
  uint32_t sum = 0;
  const GtPlane& pl = image->planes[0];
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = pl.data + y * pl.stride + at.offset;
    for (int64_t x = x0; x < x1; ++x) sum += row[x * at.step];
  }
  return sum;
}

// Returns 2 when a has the larger sum and 1 otherwise, ties included. Sums are compared, not
// means, so a larger rectangle weighs more.
int32_t LumaCompare(const GtImage* image, const GtRect* a, const GtRect* b, LumaAt at) {
  if (!image || !image->planes[0].data) return 1;
  return LumaSum(image, b, at) < LumaSum(image, a, at) ? 2 : 1;
}

// The format decides how many planes are freed, so it must still be the one the planes were
// allocated for; the clearing has to come last.
void ReleaseImage(Heap* heap, GtImage* image) {
  const int32_t planes = GtFormatPlaneCount(image->format);
  for (int32_t p = 0; p < planes; ++p) {
    if (image->planes[p].data) {
      HeapFree(heap, image->planes[p].data);
      image->planes[p].data = nullptr;
    }
  }
  std::memset(image, 0, sizeof(*image));
}

}  // namespace

int32_t HighlightBlendPacked(ZbBeautifier*, GtImage* image, const GtImage* overlay,
                             const GtImage* mask, GtRect rect, int32_t strengthQ16) {
  // The format is read before the shared function can test the pointer, so null is caught here.
  if (!image) return ZB_INVALID_ARGUMENT;
  return HighlightBlend(image, overlay, mask, rect, strengthQ16, PackedLuma(image->format));
}

int32_t HighlightBlendPlanar(ZbBeautifier*, GtImage* image, const GtImage* overlay,
                             const GtImage* mask, GtRect rect, int32_t strengthQ16) {
  return HighlightBlend(image, overlay, mask, rect, strengthQ16, kPlanarLuma);
}

int32_t RectLumaComparePacked(ZbBeautifier*, const GtImage* image, const GtRect* a,
                              const GtRect* b) {
  if (!image) return 1;
  return LumaCompare(image, a, b, PackedLuma(image->format));
}

int32_t RectLumaComparePlanar(ZbBeautifier*, const GtImage* image, const GtRect* a,
                              const GtRect* b) {
  return LumaCompare(image, a, b, kPlanarLuma);
}

int32_t NoProgress(void*, int32_t, int32_t) { return 0; }

// The heap must be the one the record's blocks came from. Each pointer is cleared once freed, so a
// second call frees nothing; missing arguments count as success.
int32_t ReleaseTemplateRecordUnchecked(Heap** heapHolder, TemplateRecord* record) {
  if (!heapHolder || !*heapHolder || !record) return ZB_OK;
  Heap* heap = *heapHolder;
  ReleaseImage(heap, &record->workImage);
  ReleaseImage(heap, &record->templateImage);
  if (record->points) {
    HeapFree(heap, record->points);
    record->points = nullptr;
  }
  if (record->outlineIndices) {
    HeapFree(heap, record->outlineIndices);
    record->outlineIndices = nullptr;
  }
  if (record->triangles) {
    HeapFree(heap, record->triangles);
    record->triangles = nullptr;
  }
  return ZB_OK;
}
