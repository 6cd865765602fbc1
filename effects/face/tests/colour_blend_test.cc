// The masked colour blend against a plain per-pixel reference on random
// images, masks and rectangles in every layout it takes, and its pinned
// cases.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "fx/colour_blend.h"
#include "fxkit/image.h"

namespace {

using fxkit::Image;

// ---------------------------------------------------------------------------
// The reference: one pixel at a time, straight from the rules.

// Addresses of Y at (x, y) and of the Cb / Cr sample that pixel's chroma
// lives in.
uint8_t* LumaAt(Image& im, int32_t x, int32_t y) {
  switch (im.img.format) {
    case GT_FORMAT_YUYV: return im.Row(0, y) + 2 * x;
    case GT_FORMAT_UYVY: return im.Row(0, y) + 2 * x + 1;
    default: return im.Row(0, y) + x;
  }
}
uint8_t* ChromaAt(Image& im, int32_t x, int32_t y, int c) {
  switch (im.img.format) {
    case GT_FORMAT_YUYV: return im.Row(0, y) + 4 * (x / 2) + (c == 0 ? 1 : 3);
    case GT_FORMAT_UYVY: return im.Row(0, y) + 4 * (x / 2) + (c == 0 ? 0 : 2);
    case GT_FORMAT_YUV444_PLANAR: return im.Row(1 + c, y) + x;
    case GT_FORMAT_YUV422_PLANAR: return im.Row(1 + c, y) + x / 2;
    case GT_FORMAT_NV12: return im.Row(1, y / 2) + 2 * (x / 2) + c;
    case GT_FORMAT_I420: return im.Row(1 + c, y / 2) + x / 2;
  }
  return nullptr;
}

int32_t Step(int32_t W, uint32_t mw, int32_t* k) {
  const uint32_t q = static_cast<uint32_t>(W) / mw;
  int32_t s = 1;
  *k = 0;
  if (q >= 2) {
    while (static_cast<uint32_t>(s) < q) {
      s *= 2;
      ++*k;
    }
  }
  return s;
}

// The reference blend of the rectangle r as the routine would receive it
// (already aligned for the planar layouts, evened for the packed ones).
void Reference(Image& im, GtRect r, const uint8_t* lY, const uint8_t* lU, const uint8_t* lV,
               const std::vector<uint8_t>& mask, uint32_t mw) {
  const GtFormat f = im.img.format;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  if (packed) {
    r.x &= ~1;
    r.width &= ~1;
  }
  int32_t k = 0;
  const int32_t s = Step(im.width(), mw, &k);
  const bool cells = s > 1 || f == GT_FORMAT_YUV444_PLANAR;
  const int32_t N = r.width >> k, R = r.height >> k;
  const int32_t maskRows = im.height() >> k;
  const int32_t w = cells ? N * s : r.width, h = cells ? R * s : r.height;
  auto M = [&](int32_t row, int32_t col) { return static_cast<int64_t>(mask[row * mw + col]); };
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t i = 0; i < w; ++i) {
      const int32_t x = r.x + i, y = r.y + j;
      int32_t m;
      if (!cells) {
        m = mask[y * mw + x];
      } else {
        const int32_t ci = i / s, cj = j / s, u = i % s, v = j % s;
        int32_t row = (r.y >> k) + cj;
        if (R >= 2 && cj == R - 1) row = (r.y >> k) + R - 2;
        const int32_t row1 = row + 1 < maskRows ? row + 1 : row;
        const int32_t col = (r.x >> k) + ci;
        int32_t col1 = col + 1 < static_cast<int32_t>(mw) ? col + 1 : col;
        if (N >= 2 && ci == N - 1) col1 = col;
        const int64_t a = M(row, col), b = M(row1, col), e = M(row, col1), ff = M(row1, col1);
        m = static_cast<int32_t>((static_cast<int64_t>(s) * s * a + u * s * (e - a) + v * s * (b - a) +
                                  static_cast<int64_t>(u) * v * (ff - b - e + a)) >> (2 * k));
      }
      uint8_t* pY = LumaAt(im, x, y);
      const int32_t Y = *pY;
      const int32_t wgt = ((Y + 50 > 255 ? 255 : Y + 50) * m) >> 8;
      *pY = static_cast<uint8_t>(Y + (((lY[Y] - Y) * wgt) >> 8));
      const bool chroma = f == GT_FORMAT_YUV444_PLANAR ||
                          ((x & 1) == 0 && (f == GT_FORMAT_YUV422_PLANAR || packed ||
                                            (j & 1) == 0));
      if (chroma) {
        uint8_t* pU = ChromaAt(im, x, y, 0);
        uint8_t* pV = ChromaAt(im, x, y, 1);
        *pU = static_cast<uint8_t>(*pU + (((lU[*pU] - *pU) * wgt) >> 8));
        *pV = static_cast<uint8_t>(*pV + (((lV[*pV] - *pV) * wgt) >> 8));
      }
    }
  }
}

GtRect Aligned(const GtRect& r, int32_t W, int32_t H) {
  const int32_t x0 = r.x & ~7, y0 = r.y & ~7;
  int32_t right = (r.x + r.width + 1) & ~7, bottom = (r.y + r.height + 1) & ~7;
  right = right < (W & ~7) ? right : (W & ~7);
  bottom = bottom < (H & ~7) ? bottom : (H & ~7);
  return GtRect{x0, y0, right - x0, bottom - y0};
}

Image RandomImage(std::mt19937& rng, GtFormat f, int32_t w, int32_t h) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, w, h);
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) im.Row(p, y)[x] = static_cast<uint8_t>(rng());
    }
  }
  return fxkit::ConvertTo(im, f);
}

TEST(BlendColourMasked, MatchesTheReference) {
  std::mt19937 rng(11);
  const GtFormat formats[] = {GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_YUV444_PLANAR,
                              GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12, GT_FORMAT_I420};
  uint8_t lY[256], lU[256], lV[256];
  BuildColourTable(3000, 90, lY);
  BuildColourTable(2500, 200, lU);
  BuildColourTable(4096, 30, lV);
  int32_t runs = 0;
  for (GtFormat f : formats) {
    for (int32_t step : {1, 2, 4, 8}) {
      for (int32_t trial = 0; trial < 12; ++trial) {
        const int32_t W = 40 + 2 * static_cast<int32_t>(rng() % 30);
        const int32_t H = 36 + 2 * static_cast<int32_t>(rng() % 30);
        Image im = RandomImage(rng, f, W, H);
        const uint32_t mw = static_cast<uint32_t>(W / step);
        std::vector<uint8_t> mask(static_cast<size_t>(mw) * (H / step));
        for (uint8_t& v : mask) v = static_cast<uint8_t>(rng());
        GtRect r;
        r.x = static_cast<int32_t>(rng() % (W / 2));
        r.y = static_cast<int32_t>(rng() % (H / 2));
        r.width = 1 + static_cast<int32_t>(rng() % (W - r.x));
        r.height = 1 + static_cast<int32_t>(rng() % (H - r.y));
        const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
        const GtRect routed = packed ? r : Aligned(r, W, H);
        if (routed.width < 1 || routed.height < 1) continue;
        if (packed && (r.width & ~1) < 2) continue;
        Image want = im;
        Reference(want, routed, lY, lU, lV, mask, mw);
        GtRect arg = r;
        ASSERT_EQ(BlendColourMasked(&im.img, &arg, lY, lU, lV, mask.data(), mw), ZB_OK)
            << fxkit::FormatName(f) << " step " << step;
        EXPECT_TRUE(fxkit::SameBytes(im, want))
            << fxkit::FormatName(f) << " step " << step << " rect " << r.x << "," << r.y << ","
            << r.width << "," << r.height;
        // Packed: the caller's rectangle comes back even; planar: as it was.
        if (packed) {
          EXPECT_EQ(arg.x, r.x & ~1);
          EXPECT_EQ(arg.width, r.width & ~1);
        } else {
          EXPECT_EQ(memcmp(&arg, &r, sizeof(r)), 0);
        }
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, 200);
}

// The weight: full mask on a pixel of luma 205 or more gives 254, on luma 0
// gives 49; a 0 mask or identity tables change nothing.
TEST(BlendColourMasked, Weights) {
  uint8_t zero[256], ident[256];
  for (int i = 0; i < 256; ++i) {
    zero[i] = 0;
    ident[i] = static_cast<uint8_t>(i);
  }
  struct Case {
    uint8_t Y, m;
    int32_t want;  // Y after, table 0
  };
  // v' = v + ((-v * w) >> 8): w 254 on 205 -> 205 - 204 = 1 (floored), w 49 on
  // 0 stays 0 and on the chroma value 200 gives 200 - 39 = 161.
  const Case cases[] = {{205, 255, 205 + ((-205 * 254) >> 8)},
                        {255, 255, 255 + ((-255 * 254) >> 8)},
                        {100, 255, 100 + ((-100 * ((150 * 255) >> 8)) >> 8)},
                        {100, 0, 100}};
  for (const Case& c : cases) {
    Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
    for (int32_t y = 0; y < 8; ++y) {
      memset(im.Row(0, y), c.Y, 8);
      memset(im.Row(1, y), 200, 8);
      memset(im.Row(2, y), 200, 8);
    }
    std::vector<uint8_t> mask(64, c.m);
    GtRect r{0, 0, 8, 8};
    ASSERT_EQ(BlendColourMasked(&im.img, &r, zero, ident, zero, mask.data(), 8), ZB_OK);
    EXPECT_EQ(im.Row(0, 3)[3], c.want) << int(c.Y) << " " << int(c.m);
    EXPECT_EQ(im.Row(1, 3)[3], 200);  // identity table
  }
  Image dark = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
  for (int32_t y = 0; y < 8; ++y) memset(dark.Row(2, y), 200, 8);
  std::vector<uint8_t> full(64, 255);
  GtRect r{0, 0, 8, 8};
  ASSERT_EQ(BlendColourMasked(&dark.img, &r, zero, zero, zero, full.data(), 8), ZB_OK);
  EXPECT_EQ(dark.Row(2, 2)[2], 200 + ((-200 * 49) >> 8));  // weight 49 at luma 0
}

// The planar rectangle's alignment to 8, and the refusals.
TEST(BlendColourMasked, AlignmentAndRefusals) {
  uint8_t lut[256];
  BuildColourTable(4096, 0, lut);
  std::vector<uint8_t> mask(32 * 32, 255);
  struct Case {
    GtRect r;
    int32_t status;
    int32_t changedWidth;  // columns changed from x 0 on the first row
  };
  const Case cases[] = {{{3, 0, 3, 16}, ZB_INVALID_ARGUMENT, 0},
                        {{0, 0, 6, 8}, ZB_INVALID_ARGUMENT, 0},
                        {{0, 0, 7, 8}, ZB_OK, 8},
                        {{0, 0, 31, 8}, ZB_OK, 24},  // right edge stops at the image's 24
                        {{-1, 0, 8, 8}, ZB_INVALID_ARGUMENT, 0},
                        {{0, 32, 8, 8}, ZB_INVALID_ARGUMENT, 0}};
  for (const Case& c : cases) {
    Image im = Image::Make(GT_FORMAT_NV12, 30, 30);
    for (int32_t y = 0; y < 30; ++y) memset(im.Row(0, y), 200, 30);
    const Image before = im;
    GtRect r = c.r;
    EXPECT_EQ(BlendColourMasked(&im.img, &r, lut, lut, lut, mask.data(), 30), c.status)
        << c.r.x << "," << c.r.width;
    int32_t changed = 0;
    for (int32_t x = 0; x < 30; ++x) changed += im.Row(0, 0)[x] != 200;
    EXPECT_EQ(changed, c.changedWidth) << c.r.x << "," << c.r.width;
    if (c.status != ZB_OK) {
      EXPECT_TRUE(fxkit::SameBytes(im, before));
    }
  }
  Image nv21 = Image::Make(GT_FORMAT_NV21, 16, 16);
  Image yvyu = Image::Make(GT_FORMAT_YVYU, 16, 16);
  GtRect r{0, 0, 16, 16};
  EXPECT_EQ(BlendColourMasked(&nv21.img, &r, lut, lut, lut, mask.data(), 16), ZB_UNSUPPORTED);
  EXPECT_EQ(BlendColourMasked(&yvyu.img, &r, lut, lut, lut, mask.data(), 16), ZB_UNSUPPORTED);
  Image ok = Image::Make(GT_FORMAT_NV12, 16, 16);
  EXPECT_EQ(BlendColourMasked(&ok.img, &r, lut, nullptr, lut, mask.data(), 16), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BlendColourMasked(&ok.img, &r, lut, lut, lut, nullptr, 16), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BlendColourMasked(&ok.img, &r, lut, lut, lut, mask.data(), 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BlendColourMasked(&ok.img, &r, lut, lut, lut, mask.data(), 12), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BlendColourMasked(nullptr, &r, lut, lut, lut, mask.data(), 16), ZB_INVALID_ARGUMENT);
}

// NV12, height 16 at mask step 1: chroma rows y0 / 2 .. y0 / 2 + 7 change once
// each, from the luma rows y0, y0 + 2, ..., y0 + 14 (their weights).
TEST(BlendColourMasked, Nv12ChromaRows) {
  Image im = Image::Make(GT_FORMAT_NV12, 32, 40);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 32; ++x) im.Row(0, y)[x] = static_cast<uint8_t>(y & 1 ? 0 : 205);
  }
  for (int32_t y = 0; y < 20; ++y) memset(im.Row(1, y), 128, 32);
  uint8_t zero[256], ident[256];
  for (int i = 0; i < 256; ++i) {
    zero[i] = 0;
    ident[i] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> mask(32 * 40, 255);
  GtRect r{8, 8, 16, 16};
  ASSERT_EQ(BlendColourMasked(&im.img, &r, ident, zero, zero, mask.data(), 32), ZB_OK);
  // Weight 254 from the even (bright) rows: 128 + ((-128 x 254) >> 8) = 1.
  for (int32_t cy = 0; cy < 20; ++cy) {
    const bool inside = cy >= 4 && cy <= 11;
    EXPECT_EQ(im.Row(1, cy)[16], inside ? 128 + ((-128 * 254) >> 8) : 128) << cy;
    EXPECT_EQ(im.Row(1, cy)[6], 128) << cy;  // left of the rectangle
  }
}

// Planar 4:4:4 with a mask of its own size: every row but the last takes its
// own mask row, the last row the one above it; the last column its own.
TEST(BlendColourMasked, Planar444LastRowTakesTheRowAbove) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
  for (int32_t y = 0; y < 8; ++y) memset(im.Row(0, y), 255, 8);
  uint8_t zero[256];
  memset(zero, 0, sizeof(zero));
  std::vector<uint8_t> mask(64);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) mask[y * 8 + x] = static_cast<uint8_t>(16 * y + 2 * x);
  GtRect r{0, 0, 8, 8};
  ASSERT_EQ(BlendColourMasked(&im.img, &r, zero, zero, zero, mask.data(), 8), ZB_OK);
  auto after = [](int32_t m) { return 255 + ((-255 * ((255 * m) >> 8)) >> 8); };
  EXPECT_EQ(im.Row(0, 3)[5], after(16 * 3 + 10));
  EXPECT_EQ(im.Row(0, 7)[5], after(16 * 6 + 10));  // the last row: mask row 6
  EXPECT_EQ(im.Row(0, 2)[7], after(16 * 2 + 14));  // the last column: its own
}

TEST(BuildColourTable, Values) {
  uint8_t lut[256];
  // Lipstick level 255: alpha 3730, luma alpha 1865; Y 200 at i = 100 gives 145.
  BuildColourTable(1865, 200, lut);
  EXPECT_EQ(lut[100], 145);
  BuildColourTable(0, 17, lut);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], i);
  BuildColourTable(4096, 17, lut);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], 17);
  // Never past 255, always between i and the target.
  for (int32_t a : {14, 1000, 3730}) {
    for (int32_t T : {0, 128, 255}) {
      BuildColourTable(a, static_cast<uint8_t>(T), lut);
      for (int i = 0; i < 256; ++i) {
        EXPECT_GE(lut[i], i < T ? i : T);
        EXPECT_LE(lut[i], i < T ? T : i);
      }
    }
  }
}

}  // namespace
