// Eyes enhancement (effect 1): inside a feathered window over each eye box
// the luma is sharpened against a blurred copy and its mid-tones lifted, and
// the colour saturation raised, in proportion to the level.
#include <string.h>

#include "fx/eye_tone.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/lutblend.h"
#include "zbkit/boxfilter.h"

namespace {

// Mid-tone lift of the luma curve: d(v) rises by one at each listed start.
constexpr uint8_t kLumaLiftStarts[] = {4,   10,  17,  24,  31,  38,  45,  52,  61,  69,
                                       79,  91,  107, 149, 165, 177, 187, 196, 204, 211,
                                       219, 226, 232, 239, 246, 252};

// The luma lift peaks at 13 (128 becomes 141) and is back to 0 from 252 on, so the sum never
// passes 255. Where d falls by one, v has risen by one, so the curve never descends. Chroma is
// stretched away from the neutral 128: 200 becomes 214 in cb and 218 in cr, and the extremes are
// clamped.
constexpr EyeEnhanceCurves MakeCurves() {
  EyeEnhanceCurves c{};
  for (int32_t v = 0; v < 256; ++v) {
    // 13 steps up to 107..148, then one down per later start.
    int32_t starts = 0;
    for (uint8_t s : kLumaLiftStarts) starts += v >= s ? 1 : 0;
    const int32_t d = starts <= 13 ? starts : 26 - starts;
    c.luma[v] = static_cast<uint8_t>(v + d);
    int32_t cb = 128 + (v - 128) * 6 / 5;
    int32_t cr = 128 + (v - 128) * 5 / 4;
    c.cb[v] = static_cast<uint8_t>(cb < 0 ? 0 : (cb > 255 ? 255 : cb));
    c.cr[v] = static_cast<uint8_t>(cr < 0 ? 0 : (cr > 255 ? 255 : cr));
  }
  return c;
}

// v / 1024 rounded half away from zero.
int64_t R10(int64_t v) { return RoundShift64(v, 10); }

int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

struct EyeGeometry {
  GtRect region;  // bound-image pixels, width and height even
  int64_t s;      // the box's longer side in bound pixels
  int64_t g;      // the margin
  int64_t rx, ry; // the region's corner before evening (same as region.x, y)
};

// Maps the detection-pixel box to processed pixels with Q10 factors and adds a margin of a quarter
// of the longer side, at least 4. From 320 to 640 pixels, sx is 2048: x = 100, w = 40 become 200
// and 80; if that is the longer side, g is 20, rx 180 and rw 120.
bool Geometry(const ZbBeautifier* b, const GtRect* eye, EyeGeometry* out) {
  const int64_t x = eye->x, y = eye->y, w = eye->width, h = eye->height;
  const int64_t dw = b->detectionWidth, dh = b->detectionHeight;
  // A box reaching outside the detection image is refused, not clipped; the tests on dw and dh
  // also guard the divisions below.
  if (x < 0 || y < 0 || w < 1 || h < 1 || dw < 1 || dh < 1 || x + w > dw || y + h > dh) return false;
  const int64_t PW = b->processedWidth, PH = b->processedHeight;
  const int64_t sx = static_cast<int64_t>(static_cast<uint64_t>(PW) * 1024 / static_cast<uint64_t>(dw));
  const int64_t sy = static_cast<int64_t>(static_cast<uint64_t>(PH) * 1024 / static_cast<uint64_t>(dh));
  const int64_t ew = R10(w * sx), eh = R10(h * sy);
  const int64_t s = Max64(ew, eh);
  const int64_t g = Max64(R10(s * 256), 4);
  const int64_t rx = Max64(R10(x * sx) - g, 0), ry = Max64(R10(y * sy) - g, 0);
  const int64_t rw = Min64(ew + 2 * g, PW - rx), rh = Min64(eh + 2 * g, PH - ry);
  out->region = {static_cast<int32_t>(rx), static_cast<int32_t>(ry),
                 static_cast<int32_t>(rw & ~int64_t{1}), static_cast<int32_t>(rh & ~int64_t{1})};
  out->s = s;
  out->g = g;
  out->rx = rx;
  out->ry = ry;
  return true;
}

// First index and length of the window along one direction of the mask.
struct Span {
  int64_t first, length, box;
};
// Works in mask pixels: bm is the margin, box the eye's share of size, and the result starts half
// a margin inside the box. For start 180, size 60, p = 2, q = 512, bm = 10: scaled is 90, lo 100,
// off 10, box 40, first 15 and length 60 - 15 - 15 = 30.
Span WindowSpan(int64_t start, int64_t size, int64_t processed, int64_t p, int64_t q, int64_t bm) {
  const int64_t scaled = R10(q * start);
  const int64_t lo = Max64(bm + scaled, 0);
  const int64_t off = lo - scaled;
  const int64_t box = Min64(size - 2 * bm, processed / p - lo);
  Span s;
  s.first = (3 * off) / 2;
  s.length = size - (3 * off) / 2 - ((size - off - box) * 3) / 2;
  s.box = box;
  return s;
}

void FreeIfHeld(Heap* heap, GtImage* image) {
  if (image->planes[0].data != nullptr) GtImageFree(heap, image);
}

}  // namespace

const EyeEnhanceCurves kEyeEnhanceCurves = MakeCurves();

// region may be null when only the answer is wanted; on failure it is zeroed.
bool EyeEnhanceRegion(const ZbBeautifier* b, const GtRect* eye, GtRect* region) {
  EyeGeometry g;
  if (b == nullptr || eye == nullptr || !Geometry(b, eye, &g)) {
    if (region) *region = {0, 0, 0, 0};
    return false;
  }
  if (region) *region = g.region;
  return true;
}

int32_t EyeEnhanceMaskScale(const ZbBeautifier* b) {
  const int64_t longP = Max64(b->processedWidth, b->processedHeight);
  const int64_t longD = Max64(b->detectionWidth, b->detectionHeight);
  if (longD < 1) return 1;
  // The ratio of the longer sides rounded to an integer: 1280 over 320 gives 1024 >> 7 = 8, then 9
  // >> 1 = 4. A ratio below one half gives 0, which is raised to 1 so that callers can divide by
  // it.
  const int64_t n = (((256 * longP / longD) >> 7) + 1) >> 1;
  return n == 0 ? 1 : static_cast<int32_t>(NearestPowerOfTwo(static_cast<int32_t>(Min64(n, INT32_MAX))));
}

// Combines three inputs for the final blend: a feathered weight mask at about 1/p of the region's
// size, a blurred luma copy at region size, and lookup tables scaled by the level.
int32_t EnhanceEyeRegion(ZbBeautifier* b, const GtRect* eye) {
  if (b == nullptr || eye == nullptr) return ZB_INVALID_ARGUMENT;
  EyeGeometry geo;
  if (!Geometry(b, eye, &geo)) return ZB_NOT_APPLICABLE;
  Heap* heap = b->heap;
  const GtRect& region = geo.region;
  const int64_t PW = b->processedWidth, PH = b->processedHeight;

  const int64_t p = EyeEnhanceMaskScale(b);
  const int64_t q = 1024 / p;

  const int64_t mw = R10(q * region.width) & ~int64_t{1};
  const int64_t mh = R10(q * region.height) & ~int64_t{1};
  GtImage M;
  memset(&M, 0, sizeof(M));
  int32_t r = CreateGrayImage(heap, &M, static_cast<int32_t>(mw), static_cast<int32_t>(mh));
  if (r != ZB_OK) return r;
  // Only the window is filled below, so the rest has to start at zero weight.
  memset(M.planes[0].data, 0, static_cast<size_t>(mw) * static_cast<size_t>(mh));

  // The window: the eye box inside the mask, each side moved inward by half
  // the margin between box and mask edge.
  const int64_t bm = geo.g / p;
  const Span rows = WindowSpan(geo.ry, mh, PH, p, q, bm);
  const Span cols = WindowSpan(geo.rx, mw, PW, p, q, bm);
  // Small boxes can leave no window: a one-pixel side with margin 4 and p = 1 gives size 8, first
  // 6 and length 8 - 6 - 6 = -4.
  if (rows.length <= 0 || cols.length <= 0) {
    GtImageFree(heap, &M);
    return ZB_NOT_APPLICABLE;
  }
  const int64_t r0 = Max64(rows.first, 0), r1 = Min64(rows.first + rows.length, mh);
  const int64_t c0 = Max64(cols.first, 0), c1 = Min64(cols.first + cols.length, mw);
  for (int64_t j = r0; j < r1; ++j) {
    if (c1 > c0) memset(M.planes[0].data + j * mw + c0, 255, static_cast<size_t>(c1 - c0));
  }

  // Feathering.
  const int64_t k = (Max64(cols.box, rows.box) / 4) | 1;
  // Repeated box filtering turns the hard step from 0 to 255 into a smooth ramp. A longer box side
  // of 40 gives k = 40 / 4 | 1 = 11.
  for (int32_t pass = 0; pass < 4 && r == ZB_OK; ++pass) {
    r = BoxFilterPlane(b, &M, nullptr, static_cast<uint32_t>(k < 0 ? 0 : k));
  }
  if (r != ZB_OK) {
    GtImageFree(heap, &M);
    return r;
  }

  GtImage B;
  // The blur grows with the eye, so s = 80 gives 80 / 12 | 1 = 7. B is not initialised before this
  // call, so the failure path leaves it alone.
  r = BlurredLumaRect(b, &region, static_cast<uint32_t>(Max64(geo.s / 12, 4) | 1), &B);
  if (r != ZB_OK) {
    GtImageFree(heap, &M);
    return r;
  }

  uint8_t* TY = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  uint8_t* TCb = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  uint8_t* TCr = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  if (TY == nullptr || TCb == nullptr || TCr == nullptr) {
    r = ZB_NO_MEMORY;
  } else {
    // Each table mixes its curve with the identity in Q12. Level 0 changes nothing, and 255 gives
    // the curve 4080 of 4096 parts. At 128, entry 128 of TY lies halfway to 141 and truncates to
    // 134. Both weights stay non-negative only for levels up to 256.
    const int64_t L = static_cast<int32_t>(b->eyesEnhancementLevel);
    const int64_t a = 16 * L;
    for (int64_t i = 0; i < 256; ++i) {
      TY[i] = static_cast<uint8_t>((a * kEyeEnhanceCurves.luma[i] + (4096 - a) * i) >> 12);
      TCb[i] = static_cast<uint8_t>((a * kEyeEnhanceCurves.cb[i] + (4096 - a) * i) >> 12);
      TCr[i] = static_cast<uint8_t>((a * kEyeEnhanceCurves.cr[i] + (4096 - a) * i) >> 12);
    }
    const int64_t c = (int64_t{region.width} * 80) / Max64(b->boundImage.width, b->boundImage.height);
    // t falls with the level and rises with the region's share of the image: width 120 in 640
    // gives c = 15, so t is 234 at level 0 and 164 at 255.
    const int64_t t = c + 219 - static_cast<int64_t>((70 * static_cast<uint64_t>(L)) / 255);
    r = ApplyLutMaskedChroma(&b->boundImage, &B, &region, TY, TCb, TCr, M.planes[0].data,
                             static_cast<int32_t>(mw), static_cast<int32_t>(mh),
                             static_cast<int32_t>(t));
  }
  // Success and failed allocation both end here, so each table is tested before it is freed.
  if (TY) HeapFree(heap, TY);
  if (TCb) HeapFree(heap, TCb);
  if (TCr) HeapFree(heap, TCr);
  FreeIfHeld(heap, &B);
  GtImageFree(heap, &M);
  return r;
}

int32_t ApplyEyesEnhancement(ZbBeautifier* b) {
  if (b == nullptr) return ZB_INVALID_ARGUMENT;
  if (b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  int32_t s = ZB_NOT_APPLICABLE;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    const GtRect& L = w.input.leftEye;
    const GtRect& R = w.input.rightEye;
    // One empty eye box skips the whole face, so its other eye is not enhanced alone.
    if (w.isFace == 0 || L.width == 0 || L.height == 0 || R.width == 0 || R.height == 0) continue;
    int32_t r = EnhanceEyeRegion(b, &L);
    // An eye that does not apply is passed over; another failure ends the run, with earlier eyes
    // already enhanced.
    if (r != ZB_OK && r != ZB_NOT_APPLICABLE) return r;
    r = EnhanceEyeRegion(b, &R);
    if (r != ZB_OK && r != ZB_NOT_APPLICABLE) return r;
    s = r;
  }
  return s;
}
