// Skin toning and foundation: the generated tone curves against their pinned
// rows and invariants, the tables of each type, the application through the
// 1/8 mask against a plain reference in every layout, the statuses, the mode
// rules, a type x mode table on a synthetic face, the whole-image case, and
// sizes and areas that would read past the mask.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"
#include "gt/image.h"
#include "skin_test_support.h"
#include "skin_toning.h"
#include "test_heap.h"
#include "toning_tables.h"

namespace {

using fxkit::HandBuiltBeautifier;
using fxkit::Image;
using fxskin::ToningTables;
using skintest::Painted;

// ---------------------------------------------------------------------------
// The tone curves.

const int32_t kTellingInputs[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                    144, 160, 176, 192, 208, 224, 240, 255};
// Telling rows of A0..A8, B0..B2 in the order of kTellingInputs.
const uint8_t kTelling[12][17] = {
    {0, 25, 58, 85, 111, 133, 152, 168, 181, 194, 206, 216, 226, 235, 243, 249, 255},
    {0, 20, 40, 59, 77, 94, 108, 120, 128, 136, 148, 162, 179, 197, 216, 236, 255},
    {0, 19, 39, 58, 75, 92, 107, 119, 128, 137, 149, 164, 181, 198, 217, 237, 255},
    {0, 15, 30, 46, 61, 77, 92, 108, 123, 139, 155, 171, 187, 204, 221, 238, 255},
    {0, 15, 30, 43, 56, 70, 85, 103, 128, 153, 171, 186, 200, 213, 226, 241, 255},
    {0, 15, 30, 42, 54, 68, 83, 100, 128, 156, 173, 188, 202, 214, 226, 241, 255},
    {0, 21, 39, 57, 73, 90, 106, 122, 137, 152, 168, 183, 198, 212, 227, 241, 255},
    {0, 6, 14, 22, 31, 41, 54, 72, 111, 104, 118, 137, 159, 182, 206, 230, 254},
    {0, 26, 50, 74, 97, 119, 138, 152, 156, 184, 202, 215, 225, 234, 242, 250, 255},
    {0, 8, 16, 25, 34, 43, 53, 64, 76, 88, 102, 118, 137, 160, 188, 221, 255},
    {0, 14, 29, 45, 60, 76, 92, 109, 128, 147, 164, 180, 196, 211, 227, 242, 255},
    {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255},
};

const uint8_t* Curve(int32_t k) { return k < 9 ? kToningCurvesA[k] : kToningCurvesB[k - 9]; }
const char* const kCurveNames[12] = {"A0", "A1", "A2", "A3", "A4", "A5",
                                     "A6", "A7", "A8", "B0", "B1", "B2"};

TEST(ToningCurves, TellingRowsAndPinnedShapes) {
  for (int32_t k = 0; k < 12; ++k) {
    for (int32_t t = 0; t < 17; ++t) {
      EXPECT_EQ(Curve(k)[kTellingInputs[t]], kTelling[k][t])
          << kCurveNames[k] << " at " << kTellingInputs[t];
    }
  }
  // A7: the kink around 128 and its floor.
  const uint8_t* a7 = kToningCurvesA[7];
  const int32_t kink[][2] = {{126, 104}, {127, 110}, {128, 111}, {129, 112}, {130, 108},
                             {131, 105}, {132, 104}, {133, 103}};
  for (const auto& p : kink) EXPECT_EQ(a7[p[0]], p[1]) << "A7 at " << p[0];
  for (int32_t i = 134; i <= 140; ++i) EXPECT_EQ(a7[i], 102) << "A7 at " << i;
  // A8: the plateau, 156 at 128 and the steep rise after 132.
  const uint8_t* a8 = kToningCurvesA[8];
  for (int32_t i = 116; i <= 123; ++i) EXPECT_EQ(a8[i], 154) << "A8 at " << i;
  EXPECT_EQ(a8[128], 156);
  EXPECT_EQ(a8[133], 163);
  EXPECT_EQ(a8[136], 170);
  EXPECT_GE(a8[133] - a8[132], 5);
  for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(kToningCurvesB[2][i], i);
}

// Every curve but A7 rises; each keeps its side of the identity; consecutive
// entries differ by little (no step a contour band would show).
TEST(ToningCurves, Invariants) {
  enum Side { kAbove, kBelow, kToward, kAway, kEqual };
  const Side sides[12] = {kAbove, kToward, kToward, kBelow, kAway, kAway,
                          kAbove, kBelow,  kAbove,  kBelow, kAway, kEqual};
  for (int32_t k = 0; k < 12; ++k) {
    const uint8_t* c = Curve(k);
    EXPECT_EQ(c[0], 0) << kCurveNames[k];
    for (int32_t i = 0; i < 256; ++i) {
      if (k != 7 && i > 0) {
        EXPECT_GE(c[i], c[i - 1]) << kCurveNames[k] << " at " << i;
      }
      if (i > 0 && k != 7 && k != 8) {
        EXPECT_LE(c[i] - c[i - 1], 4) << kCurveNames[k] << " at " << i;
      }
      bool ok = false;
      switch (sides[k]) {
        case kAbove: ok = c[i] >= i; break;
        case kBelow: ok = c[i] <= i; break;
        case kToward: ok = i <= 128 ? c[i] >= i : c[i] <= i; break;
        case kAway: ok = i <= 128 ? c[i] <= i : c[i] >= i; break;
        case kEqual: ok = c[i] == i; break;
      }
      EXPECT_TRUE(ok) << kCurveNames[k] << " leaves its side at " << i << ": " << int{c[i]};
    }
  }
}

// Weights above 4096 extrapolate beyond a curve (type 2 chroma above level
// 213, type 4 chroma on pale skin): the values stay within 0..255 for every
// level, so the byte tables never clamp.
TEST(ToningCurves, ExtrapolationStaysInRange) {
  for (int64_t level = 1; level <= 255; ++level) {
    const int64_t P = level * 16;
    std::vector<std::pair<int32_t, int64_t>> uses = {{1, (P * 4915) >> 12}, {2, (P * 4915) >> 12}};
    for (int64_t sat = 0; sat <= 600; sat += 50) {
      const int64_t s = sat > 200 ? sat : 200;
      const int64_t k = (-5 * s) / 2 + 1700;
      uses.push_back({5, (((k * 4096) / 1000) * P) >> 12});
      uses.push_back({5, (((((9 * k) / 10) * 4096) / 1000) * P) >> 12});
    }
    for (const auto& [row, w] : uses) {
      for (int32_t i = 0; i < 256; ++i) {
        const int64_t v = fxskin::ToneBlendValue(kToningCurvesA[row], w, i);
        EXPECT_TRUE(v >= 0 && v <= 255) << "A" << row << " weight " << w << " at " << i << ": " << v;
      }
    }
  }
}

TEST(ToningCurves, LevelScales) {
  const uint8_t a[26] = {6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 9, 8, 8, 8, 8, 7, 7, 7, 6, 6};
  const uint8_t b[26] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(kToningLevelScaleA[i], a[i]) << i;
    EXPECT_EQ(kToningLevelScaleB[i], b[i]) << i;
  }
}

// ---------------------------------------------------------------------------
// The tables of a call.

ToningTables TablesOf(uint32_t type, uint32_t level, int64_t saturation = 808, uint8_t cb = 128,
                      uint8_t cr = 128, int64_t meanY = 150) {
  ZbBeautifier b;
  memset(&b, 0, sizeof(b));
  b.toningType = type;
  b.toningLevel = level;
  b.foundationCb = cb;
  b.foundationCr = cr;
  ToningTables t;
  fxskin::BuildToningTables(&b, meanY * 4096, saturation * 4096, &t);
  return t;
}

bool IsIdentity(const uint8_t* lut) {
  for (int32_t i = 0; i < 256; ++i) {
    if (lut[i] != i) return false;
  }
  return true;
}

TEST(ToningTables, Types) {
  // Type 5: the luma stays; a neutral foundation, or level 0, is the identity.
  for (uint32_t level : {0u, 1u, 200u, 255u}) {
    const ToningTables t = TablesOf(5, level);
    EXPECT_TRUE(IsIdentity(t.y) && IsIdentity(t.cb) && IsIdentity(t.cr)) << level;
  }
  {
    const ToningTables t = TablesOf(5, 0, 808, 40, 220);
    EXPECT_TRUE(IsIdentity(t.y) && IsIdentity(t.cb) && IsIdentity(t.cr));
  }
  // A strong foundation (d = 3200): the pull toward it held between A7 and
  // A8. At level 255 (weight 2717) toward Cb 168: 0 -> 0 (the upper envelope
  // holds), 128 -> 154, 255 -> 254 (the lower one holds); toward Cr 88: 128
  // -> 111 (held by A7).
  {
    const ToningTables t = TablesOf(5, 255, 808, 168, 88);
    EXPECT_TRUE(IsIdentity(t.y));
    EXPECT_EQ(t.cb[0], 0);
    EXPECT_EQ(t.cb[128], 154);
    EXPECT_EQ(t.cb[255], 254);
    EXPECT_EQ(t.cr[128], 111);
    for (int32_t i = 0; i < 256; ++i) {
      EXPECT_GE(t.cb[i], kToningCurvesA[7][i]) << i;
      EXPECT_LE(t.cb[i], kToningCurvesA[8][i]) << i;
      EXPECT_GE(t.cr[i], kToningCurvesA[7][i]) << i;
      EXPECT_LE(t.cr[i], kToningCurvesA[8][i]) << i;
    }
  }
  // Type 1's Cr weight is a hundredth of the level weight (40 at 255): every
  // entry within 1 of the identity, while Cb moves by up to (A1 - i) / 2.
  {
    const ToningTables t = TablesOf(1, 255);
    int32_t crMax = 0, cbMax = 0;
    for (int32_t i = 0; i < 256; ++i) {
      crMax = std::max(crMax, std::abs(t.cr[i] - i));
      cbMax = std::max(cbMax, std::abs(t.cb[i] - i));
    }
    EXPECT_LE(crMax, 1);
    EXPECT_GE(cbMax, 5);
    EXPECT_GT(t.y[64], 64);  // the lift
  }
  // Type 2 above level 213: past the curve (A1 at 32 is 40; the weight
  // 4895 gives 41).
  EXPECT_EQ(TablesOf(2, 255).cb[32], 41);
  EXPECT_EQ(TablesOf(2, 213).cb[32], (((213 * 16 * 4915) >> 12) * 40 + (4096 - ((213 * 16 * 4915) >> 12)) * 32) / 4096);
  // Type 4: a saturation above 600 leaves Cb alone and pushes Cr away from
  // 128; on pale skin both move, Cb by A5 below 400.
  {
    const ToningTables t = TablesOf(4, 200, 601);
    EXPECT_TRUE(IsIdentity(t.cb));
    EXPECT_GT(t.cr[150], 150);
    EXPECT_LT(t.y[150], 150);
    const ToningTables pale = TablesOf(4, 200, 300);
    EXPECT_FALSE(IsIdentity(pale.cb));
    EXPECT_GT(pale.cr[150], t.cr[150]);  // A5 at weight 3891 P against B1
  }
  // Type 3: mid-tones a little lower, chroma pushed away from 128.
  {
    const ToningTables t = TablesOf(3, 255);
    EXPECT_LT(t.y[128], 128);
    EXPECT_LT(t.cb[110], 110);
    EXPECT_GT(t.cr[150], 150);
  }
}

// ---------------------------------------------------------------------------
// Application through the mask, against a plain reference.

struct TestMask {
  std::vector<uint8_t> bytes;  // exactly mw * mh, so a read past it faults under ASan
  GtImage img{};
  TestMask(int32_t mw, int32_t mh, uint32_t seed) : bytes(static_cast<size_t>(mw) * mh) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(0, 255);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 5 == 3) ? 0 : static_cast<uint8_t>(v(rng));
    // A few blocks of zero nodes, so that whole cells are skipped.
    for (int32_t y = 0; y < mh / 3; ++y) {
      for (int32_t x = 0; x < mw / 3; ++x) bytes[static_cast<size_t>(y) * mw + x] = 0;
    }
    img.format = GT_FORMAT_GRAY;
    img.width = mw;
    img.height = mh;
    img.planes[0].stride = mw;
    img.planes[0].data = bytes.data();
  }
  uint8_t At(int64_t x, int64_t y) const { return bytes[static_cast<size_t>(y * img.width + x)]; }
};

ToningTables RandomTables(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, 255);
  ToningTables t;
  for (int32_t i = 0; i < 256; ++i) {
    t.y[i] = static_cast<uint8_t>(v(rng));
    t.cb[i] = static_cast<uint8_t>(v(rng));
    t.cr[i] = static_cast<uint8_t>(v(rng));
  }
  return t;
}

Image RandomImage(GtFormat f, int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, 255);
  Image im = Image::Make(f, w, h);
  for (auto& p : im.planes) {
    for (auto& b : p) b = static_cast<uint8_t>(v(rng));
  }
  return im;
}

// The weight of luma pixel (x, y) of a cell area a, or -1 outside its cells:
// bilinear from the cell's nodes, the last cell of a row flat across, the
// last row of cells the nodes of the row above, nodes clamped to the mask.
int32_t ReferenceWeight(const TestMask& m, const GtRect& a, int64_t x, int64_t y) {
  const int64_t N = a.width >> 3, R = a.height >> 3;
  const int64_t dx = x - a.x, dy = y - a.y;
  if (dx < 0 || dy < 0 || (dx >> 3) >= N || (dy >> 3) >= R) return -1;
  const int64_t i = dx >> 3, j = dy >> 3, u = dx & 7, v = dy & 7;
  const int64_t mw = m.img.width, mh = m.img.height;
  int64_t c = (a.x >> 3) + i, r = (a.y >> 3) + j;
  if (R >= 2 && j == R - 1) r -= 1;
  int64_t c1 = (N >= 2 && i == N - 1) ? c : c + 1;
  int64_t r1 = r + 1;
  c = std::min(c, mw - 1);
  c1 = std::min(c1, mw - 1);
  r = std::min(r, mh - 1);
  r1 = std::min(r1, mh - 1);
  const int64_t A = m.At(c, r), E = m.At(c1, r), B = m.At(c, r1), F = m.At(c1, r1);
  return static_cast<int32_t>((64 * A + 8 * u * (E - A) + 8 * v * (B - A) + u * v * (F - B - E + A)) >> 6);
}

uint8_t Toned(uint8_t s, const uint8_t* lut, int32_t m) {
  return static_cast<uint8_t>(s + (((lut[s] - s) * m) >> 8));
}

// The cell area of a layout: packed rows start at the even pixel at or
// before x; the others are moved to whole 8 x 8 blocks.
GtRect CellArea(GtFormat f, const GtRect& a, int32_t W, int32_t H) {
  if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) return GtRect{a.x & ~1, a.y, a.width, a.height};
  const int32_t x0 = a.x & ~7, y0 = a.y & ~7;
  const int32_t right = std::min((a.x + a.width + 1) & ~7, W & ~7);
  const int32_t bottom = std::min((a.y + a.height + 1) & ~7, H & ~7);
  return GtRect{x0, y0, right - x0, bottom - y0};
}

void ReferenceApply(Image* im, const TestMask& m, const GtRect& area, const ToningTables& t) {
  const GtFormat f = im->img.format;
  const int32_t W = im->width(), H = im->height();
  const GtRect a = CellArea(f, area, W, H);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const int32_t w = ReferenceWeight(m, a, x, y);
      if (w < 0) continue;
      switch (f) {
        case GT_FORMAT_YUYV:
        case GT_FORMAT_UYVY: {
          uint8_t* row = im->Row(0, y);
          const int32_t yAt = f == GT_FORMAT_UYVY ? 1 : 0;
          row[2 * x + yAt] = Toned(row[2 * x + yAt], t.y, w);
          if ((x & 1) == 0) {
            const int32_t cbAt = f == GT_FORMAT_UYVY ? 0 : 1;
            row[2 * x + cbAt] = Toned(row[2 * x + cbAt], t.cb, w);
            row[2 * x + cbAt + 2] = Toned(row[2 * x + cbAt + 2], t.cr, w);
          }
          break;
        }
        case GT_FORMAT_NV12:
          im->Row(0, y)[x] = Toned(im->Row(0, y)[x], t.y, w);
          if ((x & 1) == 0 && (y & 1) == 0) {
            uint8_t* c = im->Row(1, y / 2) + x;
            c[0] = Toned(c[0], t.cb, w);
            c[1] = Toned(c[1], t.cr, w);
          }
          break;
        default: {
          im->Row(0, y)[x] = Toned(im->Row(0, y)[x], t.y, w);
          const bool sub = f != GT_FORMAT_YUV444_PLANAR;
          const bool subRows = f == GT_FORMAT_I420;
          if (sub && (x & 1) != 0) break;
          if (subRows && (y & 1) != 0) break;
          const int32_t cx = sub ? x / 2 : x, cy = subRows ? y / 2 : y;
          im->Row(1, cy)[cx] = Toned(im->Row(1, cy)[cx], t.cb, w);
          im->Row(2, cy)[cx] = Toned(im->Row(2, cy)[cx], t.cr, w);
          break;
        }
      }
    }
  }
}

const GtFormat kToningLayouts[] = {GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_NV12,
                                   GT_FORMAT_I420, GT_FORMAT_YUV422_PLANAR,
                                   GT_FORMAT_YUV444_PLANAR};

TEST(ApplyToningTables, MatchesTheReference) {
  struct Case {
    int32_t W, H;
    GtRect area;
    const char* what;
  };
  const Case cases[] = {
      {200, 120, {0, 0, 200, 120}, "the whole image"},
      {200, 120, {13, 21, 117, 66}, "odd corners (packed rows start one pixel early)"},
      {100, 64, {0, 0, 100, 64}, "a width of 100: planar layouts stop at 96"},
      {90, 70, {8, 8, 75, 55}, "partial last blocks"},
      {96, 64, {88, 0, 8, 64}, "one cell across at the mask's right edge"},
      {96, 64, {0, 56, 96, 8}, "one row of cells at the mask's bottom edge"},
      {96, 64, {88, 56, 8, 8}, "a single cell in the mask's corner"},
      {128, 8, {0, 0, 128, 8}, "a mask one row high"},
      {8, 64, {0, 0, 8, 64}, "a mask one column wide"},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (GtFormat f : kToningLayouts) {
      const TestMask mask(c.W / 8, c.H / 8, seed);
      const ToningTables t = RandomTables(seed + 1);
      Image im = RandomImage(f, c.W, c.H, seed + 2);
      Image want = im;
      ++seed;
      ReferenceApply(&want, mask, c.area, t);
      EXPECT_EQ(fxskin::ApplyToningTables(&im.img, &mask.img, c.area, t), ZB_OK)
          << c.what << ", " << fxkit::FormatName(f);
      EXPECT_TRUE(fxkit::SameBytes(im, want)) << c.what << ", " << fxkit::FormatName(f);
    }
  }
}

TEST(ApplyToningTables, Statuses) {
  const ToningTables t = RandomTables(3);
  const TestMask mask(25, 15, 4);
  const GtRect whole = {0, 0, 200, 120};
  // Layouts without a rule: -6, nothing changed.
  for (GtFormat f : {GT_FORMAT_YUV444, GT_FORMAT_YVYU, GT_FORMAT_GRAY, GT_FORMAT_RGB24}) {
    Image im = RandomImage(f, 200, 120, 5);
    const Image before = im;
    EXPECT_EQ(fxskin::ApplyToningTables(&im.img, &mask.img, whole, t), ZB_UNSUPPORTED)
        << fxkit::FormatName(f);
    EXPECT_TRUE(fxkit::SameBytes(im, before));
  }
  for (GtFormat f : kToningLayouts) {
    Image im = RandomImage(f, 200, 120, 6);
    const Image before = im;
    const char* name = fxkit::FormatName(f);
    // An area outside the image (the block layouts cut an area reaching past
    // the right or bottom edge at the last whole block; packed rows refuse
    // it), one empty after alignment, a mask without data: -4, nothing
    // changed.
    EXPECT_EQ(fxskin::ApplyToningTables(&im.img, &mask.img, GtRect{-8, 0, 50, 50}, t),
              ZB_INVALID_ARGUMENT) << name;
    if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
      EXPECT_EQ(fxskin::ApplyToningTables(&im.img, &mask.img, GtRect{100, 0, 101, 120}, t),
                ZB_INVALID_ARGUMENT) << name;
    } else {
      EXPECT_EQ(fxskin::ApplyToningTables(&im.img, &mask.img, GtRect{9, 9, 4, 4}, t),
                ZB_INVALID_ARGUMENT) << name;
    }
    GtImage noData = mask.img;
    noData.planes[0].data = nullptr;
    EXPECT_EQ(fxskin::ApplyToningTables(&im.img, &noData, whole, t), ZB_INVALID_ARGUMENT) << name;
    EXPECT_TRUE(fxkit::SameBytes(im, before)) << name;
    // A plane to change without data beside one with: -1.
    GtImage broken = im.img;
    broken.planes[0].data = nullptr;
    if (GtFormatPlaneCount(f) > 1) {
      EXPECT_EQ(fxskin::ApplyToningTables(&broken, &mask.img, whole, t), ZB_FAILED) << name;
      broken = im.img;
      broken.planes[GtFormatPlaneCount(f) - 1].data = nullptr;
      EXPECT_EQ(fxskin::ApplyToningTables(&broken, &mask.img, whole, t), ZB_FAILED) << name;
    }
  }
  // NV12 with a mask step other than 8: -4 once the luma is toned.
  Image nv = RandomImage(GT_FORMAT_NV12, 63, 64, 7);
  const Image before = nv;
  const TestMask seven(7, 8, 8);
  EXPECT_EQ(fxskin::ApplyToningTables(&nv.img, &seven.img, GtRect{0, 0, 63, 64}, t),
            ZB_INVALID_ARGUMENT);
  EXPECT_NE(nv.planes[0], before.planes[0]);
  EXPECT_EQ(nv.planes[1], before.planes[1]);
}

// ---------------------------------------------------------------------------
// The effect.

// A skin-coloured face with a little texture on a bluish background, and a
// skin-coloured patch far from it (a hand, say).
const GtRect kFarPatch = {20, 200, 40, 40};

Image ToningScene(int32_t W, int32_t H, const GtRect& face) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> n(-4, 4);
  return Painted(W, H, [&](int32_t x, int32_t y, int32_t* c) {
    const bool inFace = x >= face.x && y >= face.y && x < face.x + face.width && y < face.y + face.height;
    const bool inPatch = x >= kFarPatch.x && y >= kFarPatch.y && x < kFarPatch.x + kFarPatch.width &&
                         y < kFarPatch.y + kFarPatch.height;
    if (inFace || inPatch) {
      c[0] = 160 + n(rng);
      c[1] = 110 + n(rng) / 2;
      c[2] = 150 + n(rng) / 2;
    } else {
      c[0] = 90 + n(rng);
      c[1] = 160;
      c[2] = 100;
    }
  });
}

struct ChannelChange {
  double y, cb, cr;
};

ChannelChange MeanChange(const Image& before, const Image& after, const GtRect& r) {
  const Image a = fxkit::As444(before), b = fxkit::As444(after);
  double s[3] = {0, 0, 0};
  int64_t n = 0;
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    for (int32_t x = r.x; x < r.x + r.width; ++x) {
      for (int p = 0; p < 3; ++p) s[p] += b.Row(p, y)[x] - a.Row(p, y)[x];
      ++n;
    }
  }
  return {s[0] / n, s[1] / n, s[2] / n};
}

void ConfigureToning(ZbBeautifier* b, uint32_t type, uint32_t mode, uint32_t level,
                     uint8_t cb = 128, uint8_t cr = 128) {
  b->toningType = type;
  b->toningMode = mode;
  b->toningLevel = level;
  b->foundationCb = cb;
  b->foundationCr = cr;
}

// Each type moves the face's channels its own way; mode 1 leaves the far
// skin patch alone, mode 2 tones it too.
TEST(SkinToning, TypeByModeTable) {
  enum Dir { kDown = -1, kKeep = 0, kUp = 1 };
  struct Case {
    uint32_t type;
    Dir y, cb, cr;
  };
  // The face's skin is Y 160, Cb 110, Cr 150 (saturation 808).
  const Case cases[] = {
      {1, kUp, kUp, kKeep},    // strong lift; Cb toward 128; Cr a hundredth of the weight
      {2, kUp, kUp, kDown},    // mild lift; chroma toward 128
      {3, kDown, kDown, kUp},  // mid-tones lower; chroma away from 128
      {4, kDown, kKeep, kUp},  // darkening; saturated skin keeps its Cb, Cr pushed away
      {5, kKeep, kUp, kDown},  // toward the foundation Cb 168, Cr 88
  };
  const GtRect face = {100, 40, 100, 120};  // small against 320: mode as configured
  for (const Case& c : cases) {
    for (uint32_t mode : {1u, 2u}) {
      for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
        Image im = fxkit::ConvertTo(ToningScene(320, 256, face), f);
        const Image before = im;
        HandBuiltBeautifier rec(&DefaultHeap, &im.img, {skintest::Face(face)});
        ConfigureToning(rec.get(), c.type, mode, 200, 168, 88);
        const int32_t status = ApplySkinToning(rec.get());
        const uint32_t modeAfter = rec->toningMode;
        rec.Release();
        const std::string where = "type " + std::to_string(c.type) + " mode " +
                                  std::to_string(mode) + " " + fxkit::FormatName(f);
        ASSERT_EQ(status, ZB_OK) << where;
        // Type 5 tones around the faces whatever the mode.
        EXPECT_EQ(modeAfter, c.type == 5 ? 1u : mode) << where;
        const GtRect centre = {face.x + 30, face.y + 40, 40, 40};
        const ChannelChange in = MeanChange(before, im, centre);
        const double got[3] = {in.y, in.cb, in.cr};
        const Dir want[3] = {c.y, c.cb, c.cr};
        for (int p = 0; p < 3; ++p) {
          // A table entry one below the identity moves every toned sample by
          // one (the shift floors), so keeping means within a level.
          if (want[p] == kKeep) {
            EXPECT_LE(std::abs(got[p]), 1.0) << where << " channel " << p << ": " << got[p];
          } else {
            EXPECT_GT(got[p] * static_cast<int>(want[p]), 1.0) << where << " channel " << p << ": " << got[p];
          }
        }
        if (c.type == 5) {
          EXPECT_EQ(fxkit::As444(before).planes[0], fxkit::As444(im).planes[0]) << where;
        }
        const ChannelChange far = MeanChange(before, im, kFarPatch);
        const double farMax = std::max({std::abs(far.y), std::abs(far.cb), std::abs(far.cr)});
        if (modeAfter == 1) {
          EXPECT_EQ(farMax, 0.0) << where;
        } else {
          EXPECT_GT(farMax, 2.0) << where;
        }
      }
    }
  }
}

// A largest face side above 10/26 of the detection image's longer side
// switches to mode 2 (also for type 5, which otherwise sets mode 1); a
// smaller one keeps the mode. The rewritten mode stays in the record.
TEST(SkinToning, ModeRules) {
  struct Case {
    int32_t faceSide;
    uint32_t type, mode, want;
  };
  // 320 x 256 image: detection = image, longer side 320; 10 * 320 / side
  // < 26 from side 124 on (3200 / 124 = 25).
  const Case cases[] = {
      {123, 1, 1, 1}, {123, 1, 2, 2}, {124, 1, 1, 2}, {123, 5, 2, 1}, {124, 5, 1, 2},
  };
  for (const Case& c : cases) {
    const GtRect face = {60, 40, c.faceSide, c.faceSide};
    Image im = fxkit::ConvertTo(ToningScene(320, 256, face), GT_FORMAT_NV21);
    HandBuiltBeautifier rec(&DefaultHeap, &im.img, {skintest::Face(face)});
    ConfigureToning(rec.get(), c.type, c.mode, 100, 140, 120);
    EXPECT_EQ(ApplySkinToning(rec.get()), ZB_OK);
    EXPECT_EQ(rec->toningMode, c.want) << c.faceSide << " type " << c.type << " mode " << c.mode;
  }
}

// No face: 97 without the whole-image flag (image unchanged); with it both
// modes tone the skin of the whole image with the default colour model.
TEST(SkinToning, WithoutFaces) {
  Image scene = ToningScene(320, 256, {120, 60, 80, 100});
  for (uint32_t flags : {0u, ZB_CONFIG_WHOLE_IMAGE}) {
    for (uint32_t mode : {1u, 2u}) {
      Image im = fxkit::ConvertTo(scene, GT_FORMAT_I420);
      const Image before = im;
      TestHeap heap;
      HandBuiltBeautifier rec(heap.heap(), &im.img, {}, flags);
      ConfigureToning(rec.get(), 1, mode, 200);
      const int32_t status = ApplySkinToning(rec.get());
      EXPECT_EQ(rec->workingImage.planes[0].data, nullptr);
      EXPECT_EQ(rec->maskImage.planes[0].data, nullptr);
      EXPECT_EQ(heap.liveBlocks(), 0);
      rec.Release();
      if (flags == 0) {
        EXPECT_EQ(status, ZB_NOT_APPLICABLE);
        EXPECT_TRUE(fxkit::SameBytes(im, before));
        continue;
      }
      EXPECT_EQ(status, ZB_OK) << mode;
      EXPECT_GT(MeanChange(before, im, {130, 70, 60, 80}).y, 2.0) << mode;
      EXPECT_GT(MeanChange(before, im, kFarPatch).y, 2.0) << mode;
      EXPECT_LT(std::abs(MeanChange(before, im, {250, 20, 50, 50}).y), 1.0) << mode;  // background
    }
  }
}

// A neutral foundation at any level, and any foundation at level 0, leave
// every byte as it was.
TEST(SkinToning, NeutralFoundationIsByteIdentical) {
  const GtRect face = {100, 40, 100, 120};
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_I420}) {
    for (const auto& [level, cb, cr] :
         {std::tuple<uint32_t, uint8_t, uint8_t>{200, 128, 128}, {255, 128, 128}, {0, 60, 200}}) {
      Image im = fxkit::ConvertTo(ToningScene(320, 256, face), f);
      const Image before = im;
      HandBuiltBeautifier rec(&DefaultHeap, &im.img, {skintest::Face(face)});
      ConfigureToning(rec.get(), 5, 1, level, cb, cr);
      EXPECT_EQ(ApplySkinToning(rec.get()), ZB_OK);
      rec.Release();
      EXPECT_TRUE(fxkit::SameBytes(im, before)) << fxkit::FormatName(f) << " level " << level;
    }
  }
}

// Descriptors that still hold planes when the effect starts are given back
// before they are overwritten; the effect leaves both slots empty; an image
// not wider than the working size rewrites the working size.
TEST(SkinToning, HeldImagesAndWorkingSize) {
  const GtRect face = {60, 40, 80, 90};
  Image im = fxkit::ConvertTo(ToningScene(256, 200, face), GT_FORMAT_NV12);
  TestHeap heap;
  HandBuiltBeautifier rec(heap.heap(), &im.img, {skintest::Face(face)});
  ASSERT_EQ(GtImageAlloc(heap.heap(), &rec->workingImage, 16, 16, GT_FORMAT_NV12), ZB_OK);
  rec->ownsWorkingImage = 1;
  ASSERT_EQ(CreateGrayImage(heap.heap(), &rec->maskImage, 4, 4), ZB_OK);
  rec->workingWidth = 300;
  rec->workingHeight = 240;
  ConfigureToning(rec.get(), 2, 1, 120);
  EXPECT_EQ(ApplySkinToning(rec.get()), ZB_OK);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(rec->workingWidth, 256);
  EXPECT_EQ(rec->workingHeight, 200);
  EXPECT_EQ(rec->ownsWorkingImage, 1u);
}

// A side of 32,768 or more keeps a mask that covers it: taken as a 16-bit
// value before the division by 8, the width 32,776 would give a negative
// mask width and no toning.
TEST(SkinToning, SidesPastSixteenBits) {
  const int32_t W = 32776, H = 64;
  Image im = Image::Make(GT_FORMAT_YUYV, W, H);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> n(-3, 3);
  // Skin, with a band of blue at the top so that skin is near the model's
  // mean against the largest colour distance.
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = im.Row(0, y);
    const bool blue = y < 8;
    for (int32_t x = 0; x < W; x += 2) {
      row[2 * x] = static_cast<uint8_t>((blue ? 90 : 160) + n(rng));
      row[2 * x + 1] = static_cast<uint8_t>((blue ? 170 : 112) + n(rng));
      row[2 * x + 2] = static_cast<uint8_t>((blue ? 90 : 160) + n(rng));
      row[2 * x + 3] = static_cast<uint8_t>((blue ? 90 : 148) + n(rng));
    }
  }
  const Image before = im;
  // A record as the binding would leave it (the binding itself refuses such
  // sides; the effect must not rely on that).
  ZbBeautifier b;
  memset(&b, 0, sizeof(b));
  TestHeap heap;
  b.heap = heap.heap();
  b.boundImage = im.img;
  b.boundWidth = b.processedWidth = W;
  b.boundHeight = b.processedHeight = H;
  b.detectionWidth = 1024;
  b.detectionHeight = 2;
  b.workingWidth = 320;
  b.workingHeight = 2;
  b.configFlags = ZB_CONFIG_WHOLE_IMAGE;
  ConfigureToning(&b, 1, 2, 200);
  EXPECT_EQ(ApplySkinToning(&b), ZB_OK);
  EXPECT_EQ(heap.liveBlocks(), 0);
  // The last whole block of columns (32,768..32,775) is toned.
  int64_t changed = 0;
  for (int32_t y = 8; y < H; ++y) {
    for (int32_t x = W - 8; x < W; ++x) changed += im.Row(0, y)[2 * x] != before.Row(0, y)[2 * x];
  }
  EXPECT_GT(changed, 8 * (H - 8) / 2);
}

// Areas of a single row or column of cells at the mask's edge (images 8 to
// 15 pixels a side): the cell walk's lower or right nodes are clamped to
// the mask instead of read past it.
TEST(SkinToning, SingleCellRowsAndColumns) {
  for (const auto& [W, H] : {std::pair<int32_t, int32_t>{128, 8}, {8, 128}, {128, 15}, {120, 14}}) {
    for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_I420}) {
      Image im = fxkit::ConvertTo(ToningScene(W, H, {0, 0, W, H}), f);
      const Image before = im;
      HandBuiltBeautifier rec(&DefaultHeap, &im.img, {}, ZB_CONFIG_WHOLE_IMAGE);
      ASSERT_EQ(rec.status(), ZB_OK);
      ConfigureToning(rec.get(), 1, 1, 255);
      const int32_t status = ApplySkinToning(rec.get());
      rec.Release();
      EXPECT_EQ(status, ZB_OK) << W << "x" << H << " " << fxkit::FormatName(f);
      EXPECT_FALSE(fxkit::SameBytes(im, before)) << W << "x" << H << " " << fxkit::FormatName(f);
    }
  }
  // Below 8 pixels a side the mask is empty.
  Image small = fxkit::ConvertTo(ToningScene(64, 6, {0, 0, 64, 6}), GT_FORMAT_YUYV);
  HandBuiltBeautifier rec(&DefaultHeap, &small.img, {}, ZB_CONFIG_WHOLE_IMAGE);
  ConfigureToning(rec.get(), 1, 1, 255);
  EXPECT_EQ(ApplySkinToning(rec.get()), ZB_INVALID_ARGUMENT);
}

// Layouts without a toning rule (the binding refuses them too): the colour
// model's refusal, or the working copy's for a layout it cannot allocate.
TEST(SkinToning, RefusedFormats) {
  for (GtFormat f : {GT_FORMAT_YUV444, GT_FORMAT_YVYU}) {
    Image im = fxkit::ConvertTo(ToningScene(160, 128, {40, 30, 60, 70}), f);
    const Image before = im;
    TestHeap heap;
    HandBuiltBeautifier rec(heap.heap(), &im.img, {skintest::Face({40, 30, 60, 70})});
    ConfigureToning(rec.get(), 1, 1, 200);
    const int32_t status = ApplySkinToning(rec.get());
    EXPECT_EQ(status, f == GT_FORMAT_YVYU ? ZB_INVALID_ARGUMENT : ZB_UNSUPPORTED)
        << fxkit::FormatName(f);
    EXPECT_EQ(heap.liveBlocks(), 0);
    rec.Release();
    EXPECT_TRUE(fxkit::SameBytes(im, before));
  }
}

}  // namespace
