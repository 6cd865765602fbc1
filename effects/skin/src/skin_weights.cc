// Skin colour weights: the colour model of one face (or the default model)
// and the weight mask it gives, one weight per mask pixel sampled from an
// image nearest-neighbour.
#include <stdlib.h>

#include "fx/skin.h"
#include "gt/colourstats.h"
#include "gt/eigen.h"
#include "gt/fixmath.h"
#include "skin_internal.h"

using fxskin::PlaneRowMut;
using fxskin::YuvReader;

// SkinColourMask looks this up with a closeness scaled to 0..255. The smallest entry is 1, not 0,
// but the quarter weight of Gate still turns entries below 4 into 0.
const uint8_t kSkinMaskWeight[256] = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   2,   2,
    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,
    3,   3,   3,   4,   4,   4,   4,   4,   4,   5,   5,   5,   5,   5,   6,   6,
    6,   6,   6,   7,   7,   7,   7,   8,   8,   8,   9,   9,   9,   10,  10,  10,
    11,  11,  11,  12,  12,  13,  13,  13,  14,  14,  15,  15,  16,  16,  17,  17,
    18,  18,  19,  19,  20,  20,  21,  22,  22,  23,  24,  24,  25,  25,  26,  27,
    28,  28,  29,  30,  31,  31,  32,  33,  34,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  43,  44,  45,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,
    57,  59,  60,  61,  62,  64,  65,  66,  67,  69,  70,  71,  73,  74,  76,  77,
    78,  80,  81,  83,  84,  86,  87,  89,  91,  92,  94,  96,  97,  99,  101, 102,
    104, 106, 108, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127, 129, 131, 133,
    135, 137, 139, 141, 143, 146, 148, 150, 152, 155, 157, 159, 161, 164, 166, 169,
    171, 174, 176, 179, 181, 184, 186, 189, 192, 194, 197, 200, 202, 205, 208, 211,
    213, 216, 219, 222, 225, 228, 231, 231, 234, 237, 239, 242, 244, 245, 247, 249,
    250, 251, 252, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

namespace {

// The formats the weights are read from.
bool WeightFormat(GtFormat f) {
  switch (f) {
    case GT_FORMAT_NV12: case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_I420: case GT_FORMAT_YUV444_PLANAR:
      return true;
    default:
      return false;
  }
}

bool PackedFormat(GtFormat f) { return f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY; }

// The colour distance along eigen-axes 0 and 1 from the means' projections.
struct Distance {
  // An axis is a column of the 3 x 3 matrix: axis 0 is entries 0, 3, 6 and axis 1 is entries 1, 4,
  // 7. 64-bit fields keep the products and sums below in 64 bits.
  int64_t a0, a3, a6, a1, a4, a7;
  int64_t p0, p1;  // projections of the means
  Distance(const int32_t axes[9], const int32_t means[3])
      : a0(axes[0]), a3(axes[3]), a6(axes[6]), a1(axes[1]), a4(axes[4]), a7(axes[7]) {
    // Projecting the means once leaves one projection and one subtraction per axis for each pixel.
    p0 = a0 * means[0] + a3 * means[1] + a6 * means[2];
    p1 = a1 * means[0] + a4 * means[1] + a7 * means[2];
  }
  // A sum of absolute values, not a Euclidean length. A colour that differs from the means only
  // along axis 2 has distance 0. The scale of the axes doesn't matter, since SkinColourMask
  // divides by the largest distance.
  int64_t Of(int64_t Y, int64_t U, int64_t V) const {
    return llabs(a1 * Y + a4 * U + a7 * V - p1) + llabs(a0 * Y + a3 * U + a6 * V - p0);
  }
};

// Full weight, half weight or a quarter by where the chroma lies among the
// usual skin hues; the saturated set for strongly coloured skin.
uint8_t Gate(uint8_t base, int32_t U, int32_t V, bool saturated) {
  // Each test bounds the chroma by three lines, cross-multiplied to avoid division. Neutral chroma
  // (128, 128) gets a quarter here but half in the set below, where c = -10 fails the first test
  // (-380 > -295) and passes the second (-345 < -330).
  if (saturated) {
    const int32_t a = U - 133;
    if (38 * a > 64 * (128 - V) && 22 * (166 - V) > 73 * a && 42 * (V - 166) < 35 * (U - 69)) {
      return base;
    }
    if (74 * (128 - V) < 43 * a && 27 * (171 - V) > 83 * a && 47 * (V - 171) < 40 * (U - 59)) {
      return static_cast<uint8_t>(base >> 1);
    }
    return static_cast<uint8_t>(base >> 2);
  }
  const int32_t c = U - 138;
  if (38 * c > 59 * (123 - V) && 22 * (161 - V) > 73 * c && 37 * (V - 161) < 35 * (U - 79)) {
    return base;
  }
  if (69 * (123 - V) < 33 * c && 17 * (156 - V) > 83 * c && 52 * (V - 156) < 50 * (U - 69)) {
    return static_cast<uint8_t>(base >> 1);
  }
  return static_cast<uint8_t>(base >> 2);
}

// A darker model gets a lower floor, so that dark skin isn't faded as shadow: mean 79 gives 40, 80
// gives 60 and 120 gives 80.
int32_t LumaFloor(int32_t meanY) { return meanY <= 79 ? 40 : meanY <= 119 ? 60 : 80; }

}  // namespace

// Makes two passes: the first finds the largest distance, the second turns each sampled distance
// into a weight relative to it. The caller must have created b->maskImage and cleared it, because
// skipped pixels aren't written.
int32_t SkinColourMask(ZbBeautifier* b, const GtImage* image, const int32_t means[3],
                       const int32_t axes[9], int64_t saturation) {
  if (image == nullptr || !WeightFormat(image->format)) return ZB_UNSUPPORTED;
  YuvReader rd;
  if (image->width <= 0 || image->height <= 0 || !rd.Init(image)) return ZB_INVALID_ARGUMENT;
  GtImage* mask = &b->maskImage;
  if (mask->planes[0].data == nullptr || mask->width <= 0 || mask->height <= 0) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t W = image->width, H = image->height;
  const Distance dist(axes, means);

  // The largest distance over every pixel, each with its own luma.
  int64_t D = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      int32_t Y, U, V;
      rd.Read(x, y, &Y, &U, &V);
      const int64_t d = dist.Of(Y, U, V);
      if (d > D) D = d;
    }
  }
  // Every pixel projects exactly onto the means, so there is no scale to divide by.
  if (D == 0) return ZB_NOT_APPLICABLE;

  const int64_t F = LumaFloor(means[0]);
  // With saturation stored x 4096, this holds from a squared chroma distance of 2000: 2 * 2000 + 1
  // = 4001, while 1999 gives 3999.
  const bool saturated = saturation / 2048 + 1 >= 4000;
  const int32_t mW = mask->width, mH = mask->height;
  // Q16 steps rounded down, so the sampled column and row stay inside the image. For W = 640 and
  // mW = 80, mask column 3 reads image column 24.
  const uint64_t stepX = (static_cast<uint64_t>(W) << 16) / static_cast<uint64_t>(mW);
  const uint64_t stepY = (static_cast<uint64_t>(H) << 16) / static_cast<uint64_t>(mH);
  const bool packed = PackedFormat(image->format);
  for (int32_t my = 0; my < mH; ++my) {
    const int32_t sy = static_cast<int32_t>((static_cast<uint64_t>(my) * stepY) >> 16);
    uint8_t* out = PlaneRowMut(mask->planes[0], my);
    for (int32_t mx = 0; mx < mW; ++mx) {
      int32_t sx = static_cast<int32_t>((static_cast<uint64_t>(mx) * stepX) >> 16);
      int32_t Y, U, V;
      rd.Read(sx, sy, &Y, &U, &V);
      // Packed pairs are weighed by the pair's first luma.
      if (packed) Y = rd.Luma(sx & ~1, sy);
      const int64_t d = dist.Of(Y, U, V);
      // The farthest colour keeps the mask's cleared value; the table would give it at least 1
      // before the gate.
      if (d >= D) continue;
      int64_t w = 4096 - (d * 4096) / D;
      // Below the floor the weight falls with the cube of Y / F: Y = 30 with F = 60 gives t =
      // 2048, t3 = 512, an eighth of the weight.
      if (Y < F) {
        const int64_t t = (static_cast<int64_t>(Y) * 4096) / F;
        const int64_t t2 = (t * t) >> 12;
        const int64_t t3 = (t * t2) >> 12;
        w = (w * t3) >> 12;
      }
      // Rounds to the nearest index. As w is at most 4096, the index ends at 255; d = D / 4 gives
      // w = 3072 and index 191.
      const int64_t index = (w * 255 + 2048) / 4096;
      out[mx] = Gate(kSkinMaskWeight[index], U, V, saturated);
    }
  }
  return ZB_OK;
}

// Measures the face's colours in the working copy, derives the axes from their covariance and
// fills the mask with them. b->workingWidth and b->workingHeight must already be the working
// copy's real size. If the statistics fail, the outputs are left unwritten.
int32_t EstimateSkinColourModel(ZbBeautifier* b, const ZbFaceInput* face, int64_t* meanLuma,
                                int64_t* saturation) {
  const GtImage* work = &b->workingImage;
  if (!WeightFormat(work->format)) return ZB_UNSUPPORTED;
  if (face == nullptr) {
    *meanLuma = kDefaultSkinMeanLuma;
    *saturation = kDefaultSkinSaturation;
    return SkinColourMask(b, work, kDefaultSkinMeans, kDefaultSkinAxes, kDefaultSkinSaturation);
  }
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return ZB_INVALID_ARGUMENT;

  // The face in the working copy, inset by a sixth of its width on each side
  // and a tenth of its height at the top and bottom.
  const int64_t sx = fxskin::RatioQ10(b->workingWidth, b->detectionWidth);
  // The two directions have their own ratios, as rounding can make them differ.
  const int64_t sy = fxskin::RatioQ10(b->workingHeight, b->detectionHeight);
  const GtRect& f = face->face;
  const int64_t X = RoundShift64(f.x * sx, 10), Y = RoundShift64(f.y * sy, 10);
  const int64_t Wd = RoundShift64(f.width * sx, 10), Ht = RoundShift64(f.height * sy, 10);
  int64_t x = X + Wd / 6, y = Y + Ht / 10;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // Both insets come off the full size: a face 120 wide and 150 high leaves 80 x 120.
  int64_t w = Wd - 2 * (Wd / 6), h = Ht - 2 * (Ht / 10);
  if (w > b->workingWidth - x) w = b->workingWidth - x;
  if (h > b->workingHeight - y) h = b->workingHeight - y;
  // Clamps before narrowing to 32 bits, then clears the low bit so that the rectangle starts and
  // ends on whole chroma pairs: 37 becomes 36.
  const auto even = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v) & ~1;
  };
  const GtRect rect = {even(x), even(y), even(w), even(h)};

  int32_t means[3] = {0, 0, 0};
  int32_t covariance[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int32_t r = PackedFormat(work->format)
                        ? FilteredColourStatsPacked(work, &rect, means, covariance)
                        : FilteredColourStatsPlanar(work, &rect, means, covariance);
  if (r != ZB_OK) return r;
  // Chroma is neutral at 128, so means of 108 and 168 give 400 + 1600 = 2000, just enough for the
  // saturated gate.
  const int64_t du = means[1] - 128, dv = means[2] - 128;
  *meanLuma = static_cast<int64_t>(means[0]) * 4096;
  *saturation = (dv * dv + du * du) * 4096;
  int64_t values[3];
  int32_t axes[9];
  SolveSymmetric3x3Q13(covariance, values, axes);
  return SkinColourMask(b, work, means, axes, *saturation);
}
