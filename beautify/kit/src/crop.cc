// Crops against the beautifier's bound image (contracts in zbkit/crop.h).
#include "zbkit/crop.h"

#include "gt/fixmath.h"
#include "gt/image.h"
#include "zb/beautifier.h"

namespace {

int32_t Clamp32(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

// Fits rect to the bound image and cuts both images to match: a is taken to cover rect pixel for
// pixel, b the same area at its own scale.
int32_t CropImagePairToRect(ZbBeautifier* beautifier, GtRect* rect, GtImage* a, GtImage* b) {
  if (!beautifier || !rect || !a || !b) return ZB_INVALID_ARGUMENT;
  const int64_t W = beautifier->boundImage.width;
  const int64_t H = beautifier->boundImage.height;
  const int64_t x = rect->x, y = rect->y;
  // A rect already inside returns before the image sizes are examined, so the images and rect stay
  // as they are.
  if (x >= 0 && y >= 0 && rect->width > 0 && rect->height > 0 && x + rect->width <= W &&
      y + rect->height <= H) {
    return ZB_OK;
  }
  if (W < 1 || H < 1 || a->width < 1 || a->height < 1 || b->width < 1 || b->height < 1) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = beautifier->heap;
  const int64_t cx = Clamp32(x, 0, W - 1);
  const int64_t cy = Clamp32(y, 0, H - 1);
  const int64_t cw = Clamp32(rect->width, 0, W - cx);
  const int64_t ch = Clamp32(rect->height, 0, H - cy);
  // ra is in a's own coordinates. With W 640, x 600 and width 100, cw is 40 and ra keeps columns 0
  // to 39.
  GtRect ra;
  ra.x = Clamp32(cx - x, 0, a->width - 1);
  ra.y = Clamp32(cy - y, 0, a->height - 1);
  ra.width = Clamp32(cw, 0, a->width - ra.x);
  ra.height = Clamp32(ch, 0, a->height - ra.y);
  // Q10 size ratios of b to a: widths 50 and 100 give 512, so 40 columns of a become 20 of b.
  const int64_t qx = (int64_t{b->width} << 10) / a->width;
  const int64_t qy = (int64_t{b->height} << 10) / a->height;
  GtRect rb;
  rb.x = Clamp32(RoundShift64(ra.x * qx, 10), 0, b->width - 1);
  rb.y = Clamp32(RoundShift64(ra.y * qy, 10), 0, b->height - 1);
  rb.width = Clamp32(RoundShift64(ra.width * qx, 10), 0, b->width - rb.x);
  rb.height = Clamp32(RoundShift64(ra.height * qy, 10), 0, b->height - rb.y);

  // Both crops are made before either input is freed, so a failure in the second leaves a, b and
  // rect unchanged.
  GtImage a2 = {};
  GtImage b2 = {};
  int32_t result = CropImage(heap, &ra, a, &a2);
  if (result == ZB_OK) result = CropImage(heap, &rb, b, &b2);
  if (result != ZB_OK) {
    if (a2.planes[0].data) GtImageFree(heap, &a2);
    if (b2.planes[0].data) GtImageFree(heap, &b2);
    return result;
  }
  GtImageFree(heap, a);
  *a = a2;
  GtImageFree(heap, b);
  *b = b2;
  rect->x = static_cast<int32_t>(x + ra.x);
  rect->y = static_cast<int32_t>(y + ra.y);
  rect->width = ra.width;
  rect->height = ra.height;
  return ZB_OK;
}
