// The brightest spot of a rectangle (contract in gt/brightspot.h).
#include "gt/brightspot.h"

#include <string.h>

#include "gt/image.h"
#include "gt/rect.h"
#include "gt/regions.h"

namespace {

// Byte step and offset of the luma of pixel x in a plane-0 row.
void LumaLayout(GtFormat format, int32_t* step, int32_t* offset) {
  *step = 1;
  *offset = 0;
  // Both of these orders put luma on the even bytes; UYVY puts it on the odd ones. Other formats
  // are read as one luma byte per pixel.
  if (format == GT_FORMAT_YUYV || format == GT_FORMAT_YVYU) {
    *step = 2;
  } else if (format == GT_FORMAT_UYVY) {
    *step = 2;
    *offset = 1;
  }
}

}  // namespace

// Marks the pixels at the rectangle's highest luma, groups them into regions and returns the
// middle of the region with the largest bounding box, in image coordinates. out is written only on
// success.
int32_t SelectLabelRegions(Heap* heap, const GtImage* image, const GtRect* rect, GtPoint* out) {
  if (heap == nullptr || image == nullptr || rect == nullptr || out == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  const GtPlane& plane = image->planes[0];
  if (plane.data == nullptr || plane.stride <= 0) return ZB_INVALID_ARGUMENT;
  if (RectInImage(rect, image->width, image->height) == 0) return ZB_INVALID_ARGUMENT;
  int32_t step, offset;
  LumaLayout(image->format, &step, &offset);
  // The last column's luma byte must lie inside the row: four UYVY pixels from x = 0 reach byte 7,
  // so the stride must be at least 8.
  if (static_cast<int64_t>(step) * (int64_t{rect->x} + rect->width - 1) + offset >= plane.stride) {
    return ZB_INVALID_ARGUMENT;
  }
  auto luma = [&](int32_t x, int32_t y) {
    return plane.data[static_cast<size_t>(rect->y + y) * static_cast<size_t>(plane.stride) +
                      static_cast<size_t>(step) * static_cast<size_t>(rect->x + x) +
                      static_cast<size_t>(offset)];
  };

  uint32_t* histogram = static_cast<uint32_t*>(HeapAlloc(heap, 256 * sizeof(uint32_t)));
  if (histogram == nullptr) return ZB_NO_MEMORY;
  memset(histogram, 0, 256 * sizeof(uint32_t));
  for (int32_t y = 0; y < rect->height; ++y) {
    for (int32_t x = 0; x < rect->width; ++x) ++histogram[luma(x, y)];
  }
  int32_t top = 255;
  while (top > 0 && histogram[top] == 0) --top;
  // The histogram serves only to find the maximum, so it goes back before the mask is allocated
  // and the early returns below hold nothing.
  HeapFree(heap, histogram);
  if (top < 241) return ZB_FAILED;

  GtImage mask;
  int32_t result = CreateGrayImage(heap, &mask, rect->width, rect->height);
  if (result != ZB_OK) return result;
  for (int32_t y = 0; y < rect->height; ++y) {
    uint8_t* row = mask.planes[0].data + static_cast<size_t>(y) * static_cast<size_t>(rect->width);
    // top is the maximum, so only pixels equal to it are marked.
    for (int32_t x = 0; x < rect->width; ++x) row[x] = luma(x, y) >= top ? 255 : 0;
  }

  RegionLink regions;
  RegionListInit(&regions);
  Heap* holder = heap;
  result = FindRegions(&holder, &mask, &regions, nullptr, 255);
  if (result == ZB_OK) {
    uint64_t largest = 0;
    for (RegionLink* l = regions.next; l != &regions; l = l->next) {
      const MaskRegion* r = RegionOfLink(l);
      if (r->valid == 0) continue;
      // This is the area of the bounding box with inclusive corners, not the number of marked
      // pixels.
      const uint64_t area = static_cast<uint64_t>(int64_t{r->x1} - r->x0 + 1) *
                            static_cast<uint64_t>(int64_t{r->y1} - r->y0 + 1);
      if (area > largest) largest = area;
    }
    const uint64_t rectArea =
        static_cast<uint64_t>(rect->width) * static_cast<uint64_t>(rect->height);
    // The box must be small against the rectangle. In 100 x 100, a 32 x 32 box gives 10000 / 1024
    // = 9 and is refused, while 31 x 32 gives 10 and passes. Testing for 0 first avoids dividing
    // by it.
    if (largest == 0 || rectArea / largest <= 9) {
      result = ZB_FAILED;
    } else {
      for (RegionLink* l = regions.next; l != &regions; l = l->next) {
        const MaskRegion* r = RegionOfLink(l);
        if (r->valid == 0) continue;
        const uint64_t area = static_cast<uint64_t>(int64_t{r->x1} - r->x0 + 1) *
                              static_cast<uint64_t>(int64_t{r->y1} - r->y0 + 1);
        // Among equal areas the first in list order wins.
        if (area != largest) continue;
        // Mask coordinates start at the rectangle's corner, hence the added origin; x0 = 4 and x1
        // = 9 give 7 before it.
        out->x = r->x0 + (r->x1 - r->x0 + 2) / 2 + rect->x;
        out->y = r->y0 + (r->y1 - r->y0 + 2) / 2 + rect->y;
        break;
      }
    }
  }
  // Reached after a failed search too, so the list and the mask are released on both paths.
  FreeRegionList(heap, &regions);
  HeapFree(heap, mask.planes[0].data);
  return result;
}
