/*
 * Checks blends that look a pixel up in a 256-entry table and move it towards the result by a mask
 * weight, along with the helpers that build such tables and measure a highlight level. For each
 * blend the test repeats the mask addressing and fixed-point steps on a copy of the plane, then
 * compares whole planes, so writes outside the rectangle show up as well. The variants differ in
 * how a mask cell is found: rounded, truncated or bilinear. Some calls rewrite their table or
 * allocate their output, so the tests keep originals and free results.
 */
#include "gt/lutblend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "fx_test_util.h"

namespace {

using fxtest::FillRandom;
using fxtest::MakeImage;
using fxtest::OwnedImage;

// Adds a constant and saturates at both ends: Lut(30) maps 250 to 255.
std::vector<uint8_t> Lut(int add) {
  std::vector<uint8_t> l(256);
  for (int i = 0; i < 256; ++i) l[i] = static_cast<uint8_t>(std::clamp(i + add, 0, 255));
  return l;
}

// The shift rounds down, so the two directions are not symmetric. From p = 100 towards 101 with m
// = 255 nothing changes, because 255 >> 8 is 0, while towards 99 even m = 1 gives 99, because -1
// >> 8 is -1.
uint8_t Blend(int p, int m, int t) { return static_cast<uint8_t>(p + ((m * (t - p)) >> 8)); }

// The shifts turn luma coordinates of the rectangle and mask into coordinates of the chosen plane.
struct PlaneCase {
  GtFormat format;
  int32_t plane;
  int32_t colShift, rowShift;
};
const PlaneCase kPlaneCases[] = {
    {GT_FORMAT_YUV444_PLANAR, 0, 0, 0}, {GT_FORMAT_YUV444_PLANAR, 2, 0, 0},
    {GT_FORMAT_YUV422_PLANAR, 0, 0, 0}, {GT_FORMAT_YUV422_PLANAR, 1, 1, 0},
    {GT_FORMAT_I420, 0, 0, 0},          {GT_FORMAT_I420, 1, 1, 1},
    {GT_FORMAT_I420, 2, 1, 1},          {GT_FORMAT_NV12, 0, 0, 0},
};

// Expects every plane of o equal to before, except the samples listed in
// `changed` of plane `plane`, which must equal `want`.
void ExpectOnly(const OwnedImage& o, const OwnedImage& before, int plane,
                const std::vector<uint8_t>& want) {
  // The size check comes first so that the byte loop cannot run past the end of a shorter plane.
  for (int p = 0; p < 3; ++p) {
    const std::vector<uint8_t>& w = p == plane ? want : before.planes[p];
    ASSERT_EQ(o.planes[p].size(), w.size());
    for (size_t i = 0; i < w.size(); ++i)
      ASSERT_EQ(o.planes[p][i], w[i]) << "plane " << p << " byte " << i << " stride "
                                      << o.img.planes[p].stride;
  }
}

// Converts Q16 to the nearest integer with halves rounded up: 32767 gives 0, 32768 gives 1 and
// 98304, which is 1.5, gives 2.
int64_t RoundQ16(int64_t t) { return ((t >> 15) + 1) >> 1; }

TEST(ApplyLutStretchedMask, BlendsTheEvenedBlockOnly) {
  std::mt19937 rng(3);
  for (const PlaneCase& c : kPlaneCases) {
    OwnedImage o;
    MakeImage(o, c.format, 30, 22, 5, rng);
    const OwnedImage before = o;
    // The blend works on even coordinates: origin 3 moves down to 2, and the 21 x 15 size shrinks
    // to 20 x 14.
    const GtRect r{3, 3, 21, 15};
    const int mw = 7, mh = 5;
    std::vector<uint8_t> mask(mw * mh), lut(256);
    FillRandom(mask, rng);
    FillRandom(lut, rng);
    ASSERT_EQ(ApplyLutStretchedMask(c.plane, &o.img, &r, lut.data(), mask.data(), mw, mh), ZB_OK);
    std::vector<uint8_t> want = before.planes[c.plane];
    const int S = o.img.planes[c.plane].stride;
    // The steps come from the rectangle as passed, not the evened one, and the axes differ.
    // Columns use 7 / 21, so sx is 21845; rows map the last of 15 rows close to the last mask row,
    // so sy is 262145 / 14 = 18724.
    const int64_t sx = (mw * 65536) / 21, sy = (mh * 65536 - 65535) / 14;
    for (int i = 0; i < (14 >> c.rowShift); ++i)
      for (int j = 0; j < (20 >> c.colShift); ++j) {
        // On a halved plane the position is rounded first and doubled afterwards. Chroma row 5
        // lands at 1.43, which rounds to 1 and doubles to mask row 2, while luma row 10 rounds
        // 2.86 to mask row 3.
        const int64_t mr = std::min<int64_t>(RoundQ16(i * sy) << c.rowShift, mh - 1);
        const int64_t mc = std::min<int64_t>(RoundQ16(j * sx) << c.colShift, mw - 1);
        uint8_t& p = want[((2 >> c.rowShift) + i) * S + (2 >> c.colShift) + j];
        p = Blend(p, mask[mr * mw + mc], lut[p]);
      }
    ExpectOnly(o, before, c.plane, want);
  }
}

TEST(ApplyLutStretchedMask, MaskExtremes) {
  std::mt19937 rng(4);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_I420, 16, 16, 0, rng);
  // Capping at 250 keeps both tables from saturating, so the expected change is the same for each
  // pixel.
  for (auto& v : o.planes[0]) v = std::min<uint8_t>(v, 250);
  const OwnedImage before = o;
  const GtRect r{0, 0, 16, 16};
  std::vector<uint8_t> zeros(9, 0), full(9, 255);
  // Full mask weight is 255 / 256, so a step of 1 vanishes (255 >> 8 = 0) and a step of 2 arrives
  // as 1 (510 >> 8 = 1).
  auto plus1 = Lut(1), plus2 = Lut(2);
  ASSERT_EQ(ApplyLutStretchedMask(0, &o.img, &r, plus2.data(), zeros.data(), 3, 3), ZB_OK);
  EXPECT_EQ(o.planes[0], before.planes[0]);
  ASSERT_EQ(ApplyLutStretchedMask(0, &o.img, &r, plus1.data(), full.data(), 3, 3), ZB_OK);
  EXPECT_EQ(o.planes[0], before.planes[0]);
  ASSERT_EQ(ApplyLutStretchedMask(0, &o.img, &r, plus2.data(), full.data(), 3, 3), ZB_OK);
  for (size_t i = 0; i < o.planes[0].size(); ++i) ASSERT_EQ(o.planes[0][i], before.planes[0][i] + 1);
}

TEST(LutBlends, RefuseBadGeometryAndFormats) {
  std::mt19937 rng(5);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_YUV422_PLANAR, 20, 12, 2, rng);
  const OwnedImage before = o;
  std::vector<uint8_t> mask(16, 200), lut = Lut(30), grid(16, 100);
  const uint8_t* guide = mask.data();
  // The rectangles start before the plane, run past its 20 x 12 pixels or are empty; the last
  // makes x + width overflow 32 bits.
  const GtRect bad[] = {{-1, 0, 4, 4}, {0, -2, 4, 4}, {17, 0, 4, 4}, {0, 9, 4, 4},
                        {0, 0, 0, 4},  {0, 0, 4, -1}, {INT32_MAX, 0, 4, 4}};
  for (const GtRect& r : bad) {
    EXPECT_EQ(ApplyLutStretchedMask(0, &o.img, &r, lut.data(), mask.data(), 4, 4), ZB_INVALID_ARGUMENT);
    EXPECT_EQ(ApplyLutMaskGrid(0, &o.img, &r, lut.data(), grid.data(), 2, 2), ZB_INVALID_ARGUMENT);
    EXPECT_EQ(ApplyLutMaskedPlane(0, &o.img, &guide, &r, lut.data(), mask.data(), 4, 4, 200),
              ZB_INVALID_ARGUMENT);
    GtImage g{};
    EXPECT_EQ(ApplyLutMaskedChroma(&o.img, &g, &r, lut.data(), lut.data(), lut.data(), mask.data(), 4, 4, 0),
              ZB_INVALID_ARGUMENT);
  }
  const GtRect ok{2, 2, 8, 8};
  EXPECT_EQ(ApplyLutStretchedMask(3, &o.img, &ok, lut.data(), mask.data(), 4, 4), ZB_UNSUPPORTED);
  EXPECT_EQ(ApplyLutStretchedMask(0, &o.img, &ok, nullptr, mask.data(), 4, 4), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ApplyLutStretchedMask(0, &o.img, &ok, lut.data(), mask.data(), 0, 4), ZB_INVALID_ARGUMENT);
  // Width 1 leaves no column after rounding down to an even width.
  const GtRect thin{2, 2, 1, 8};
  EXPECT_EQ(ApplyLutStretchedMask(0, &o.img, &thin, lut.data(), mask.data(), 4, 4), ZB_INVALID_ARGUMENT);
  // A grid cell that is no power of two, or more grid rows than the
  // rectangle holds.
  const GtRect r3{0, 0, 12, 12}, shortRect{0, 0, 8, 6};
  EXPECT_EQ(ApplyLutMaskGrid(0, &o.img, &r3, lut.data(), grid.data(), 4, 4), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ApplyLutMaskGrid(0, &o.img, &shortRect, lut.data(), grid.data(), 2, 2), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ApplyLutMaskGrid(0, &o.img, &ok, lut.data(), grid.data(), 1, 8), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(lut, Lut(30));  // refused before the table is touched
  for (int p = 0; p < 3; ++p) EXPECT_EQ(o.planes[p], before.planes[p]);

  OwnedImage rgb;
  MakeImage(rgb, GT_FORMAT_GRAY, 20, 12, 0, rng);
  EXPECT_EQ(ApplyLutMaskedPlane(0, &rgb.img, &guide, &ok, lut.data(), mask.data(), 4, 4, 0), ZB_UNSUPPORTED);
  OwnedImage nv;
  MakeImage(nv, GT_FORMAT_NV12, 20, 12, 0, rng);
  EXPECT_EQ(ApplyLutMaskedPlane(1, &nv.img, &guide, &ok, lut.data(), mask.data(), 4, 4, 0), ZB_UNSUPPORTED);
  // The grid blend rewrites the table once the checks pass, also before -6.
  EXPECT_EQ(ApplyLutMaskGrid(1, &nv.img, &ok, lut.data(), grid.data(), 2, 2), ZB_UNSUPPORTED);
  // The table now holds the offset from each index instead of the target: entry 0 is 30, and entry
  // 250 is 255 - 250 = 5 because Lut saturated.
  EXPECT_EQ(lut[0], 30);
  EXPECT_EQ(lut[250], 5);
}

TEST(ApplyLutMaskGrid, BilinearWeightsOverCells) {
  std::mt19937 rng(6);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_YUV444_PLANAR, 40, 36, 3, rng);
  const OwnedImage before = o;
  const GtRect r{4, 2, 32, 32};
  const int gw = 4, gh = 4, cell = 8;
  std::vector<uint8_t> grid(gw * gh);
  FillRandom(grid, rng);
  std::vector<uint8_t> lut(256);
  // Offsets stay between -127 and 127, so each difference fits the signed byte in which the call
  // stores it.
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(std::clamp(i + static_cast<int>(rng() % 255) - 127, 0, 255));
  // Needed because the call overwrites lut with differences; the expected pixels below use the
  // original targets.
  const auto original = lut;
  ASSERT_EQ(ApplyLutMaskGrid(0, &o.img, &r, lut.data(), grid.data(), gw, gh), ZB_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<int8_t>(lut[i]), original[i] - i);
  std::vector<uint8_t> want = before.planes[0];
  const int S = o.img.planes[0].stride;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Rows of cells 2 and 3 both interpolate between grid rows 2 and 3
      // (the last row repeats the one above); the right column is flat.
      const int gy = std::min(y / cell, gh - 2), gx = x / cell;
      const double fy = (y % cell) / double(cell), fx = (x % cell) / double(cell);
      const int gx1 = std::min(gx + 1, gw - 1);
      const double top = grid[gy * gw + gx] * (1 - fx) + grid[gy * gw + gx1] * fx;
      const double bot = grid[(gy + 1) * gw + gx] * (1 - fx) + grid[(gy + 1) * gw + gx1] * fx;
      // The interpolated weights are multiples of 1/64, so adding 1e-9 cannot lift one to the next
      // integer.
      const int w = static_cast<int>(std::floor(top * (1 - fy) + bot * fy + 1e-9));
      uint8_t& p = want[(r.y + y) * S + r.x + x];
      p = static_cast<uint8_t>(p + ((w * (original[p] - p)) >> 8));
    }
  ExpectOnly(o, before, 0, want);
}

TEST(ApplyLutMaskGrid, ChromaPlanesStayInsideTheirRectangle) {
  std::mt19937 rng(7);
  for (GtFormat f : {GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420}) {
    OwnedImage o;
    MakeImage(o, f, 37, 35, 1, rng);
    const OwnedImage before = o;
    const GtRect r{5, 3, 32, 32};
    // Both vectors are created anew for each format, since the call turns lut into differences
    // that a second call must not receive as targets.
    std::vector<uint8_t> grid(16, 255), lut = Lut(40);
    ASSERT_EQ(ApplyLutMaskGrid(1, &o.img, &r, lut.data(), grid.data(), 4, 4), ZB_OK);
    const int S = o.img.planes[1].stride;
    const int rs = f == GT_FORMAT_I420 ? 1 : 0;
    for (size_t i = 0; i < o.planes[1].size(); ++i) {
      const int x = static_cast<int>(i % S), y = static_cast<int>(i / S);
      // The origin (5, 3) is halved with truncation, so columns start at 2 and I420 rows at 1.
      // Only the column is halved for 4:2:2, where the rows still start at 3 and run for 32.
      const bool inside = x >= 2 && x < 2 + 16 && y >= (r.y >> rs) && y < (r.y >> rs) + (32 >> rs);
      const int p = before.planes[1][i];
      ASSERT_EQ(o.planes[1][i], inside ? p + ((255 * (std::min(p + 40, 255) - p)) >> 8) : p) << x << "," << y;
    }
    EXPECT_EQ(o.planes[0], before.planes[0]);
    EXPECT_EQ(o.planes[2], before.planes[2]);
  }
}

int UnsharpIndexRef(int p, int g, int s) {
  // p + (255 - s) / (2s - 255) * (p - g) through the Q16 reciprocal.
  const int R = 65536 / (2 * s - 255);
  const int64_t t = int64_t{s * (p + g) - 255 * g} * R;
  const int64_t c = t < 0 ? 1 : 0;
  // Rounds to nearest and limits the result to a valid table index; a negative t ends at 0.
  return static_cast<int>(std::clamp<int64_t>((((t + c) >> 15) + 1) >> 1, 0, 255));
}

TEST(ApplyLutMaskedPlane, StrengthIndexesAgainstTheGuide) {
  std::mt19937 rng(8);
  for (const PlaneCase& c : kPlaneCases) {
    // The strengths include both ends and the neighbours 127 and 128, between which the divisor
    // changes sign.
    for (int s : {0, 1, 100, 127, 128, 200, 254, 255}) {
      OwnedImage o;
      MakeImage(o, c.format, 26, 20, 4, rng);
      const OwnedImage before = o;
      const GtRect r{3, 1, 19, 17};
      const int mw = 9, mh = 6;
      std::vector<uint8_t> mask(mw * mh), lut(256), guide(19 * 17);
      FillRandom(mask, rng);
      FillRandom(lut, rng);
      FillRandom(guide, rng);
      const uint8_t* gp = guide.data();
      ASSERT_EQ(ApplyLutMaskedPlane(c.plane, &o.img, &gp, &r, lut.data(), mask.data(), mw, mh, s), ZB_OK);
      std::vector<uint8_t> want = before.planes[c.plane];
      const int S = o.img.planes[c.plane].stride;
      // Q10 steps from the full 19 x 17 size, truncated: 485 across and 361 down. The largest
      // positions visited, 17 and 15, give mask column 8 and row 5, the last of each.
      const int64_t sx = (mw << 10) / 19, sy = (mh << 10) / 17;
      // The guide is read in the order pixels are visited, without a row step, so on a halved
      // plane its samples are packed at the smaller width.
      int k = 0;
      for (int i = 0; i < (16 >> c.rowShift); ++i)
        for (int j = 0; j < (18 >> c.colShift); ++j) {
          // Here the position is doubled before scaling and then truncated, so a chroma sample
          // takes the mask cell of the even luma pixel it belongs to.
          const int m = mask[(((i << c.rowShift) * sy) >> 10) * mw + (((j << c.colShift) * sx) >> 10)];
          uint8_t& p = want[((0 >> c.rowShift) + i) * S + (2 >> c.colShift) + j];
          // Strength 0 indexes by the pixel itself and consumes no guide samples.
          const int index = s == 0 ? p : UnsharpIndexRef(p, guide[k++], s);
          // At 128 the divisor is 1 and the reciprocal is exact, so the index has a closed form; k
          // - 1 is the sample just consumed.
          if (s == 128) {
            ASSERT_EQ(index, std::clamp(128 * p - 127 * guide[k - 1], 0, 255));
          }
          // At 255 the guide cancels out, since 255 * (p + g) - 255 * g is 255 * p.
          if (s == 255) {
            ASSERT_EQ(index, p);
          }
          p = Blend(p, m, lut[index]);
        }
      ExpectOnly(o, before, c.plane, want);
    }
  }
}

TEST(ApplyLutMaskedChroma, PlanarSemiPlanarAndPacked) {
  std::mt19937 rng(9);
  const GtFormat formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                              GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY};
  for (GtFormat f : formats) {
    for (int s : {0, 180}) {
      OwnedImage o;
      MakeImage(o, f, 24, 18, 2, rng);
      const OwnedImage before = o;
      const GtRect r{5, 3, 15, 11};
      const int mw = 5, mh = 4;
      std::vector<uint8_t> mask(mw * mh), ly(256), lu(256), lv(256), gbuf(15 * 11);
      FillRandom(mask, rng);
      FillRandom(ly, rng);
      FillRandom(lu, rng);
      FillRandom(lv, rng);
      FillRandom(gbuf, rng);
      GtImage guide{GT_FORMAT_GRAY, 15, 11, {{15, gbuf.data()}}};
      ASSERT_EQ(ApplyLutMaskedChroma(&o.img, &guide, &r, ly.data(), lu.data(), lv.data(), mask.data(), mw, mh, s),
                ZB_OK);
      const int64_t sx = (mw << 10) / 15, sy = (mh << 10) / 11;
      OwnedImage want = before;
      if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
        // Byte offset of the first luma sample in a four-byte group. Chroma takes the other
        // parity, with U before V in both packed orders.
        const int yo = f == GT_FORMAT_YUYV ? 0 : 1, uo = 1 - yo;
        const int S = o.img.planes[0].stride;
        int k = 0;
        for (int row = 0; row < 11; ++row)
          for (int j = 0; j < 7; ++j) {
            // Columns are evened but rows are not: x = 5 moves to 4 and 15 columns become 7 pairs,
            // while all 11 rows from row 3 on are processed.
            uint8_t* p = &want.planes[0][(3 + row) * S + 2 * 4 + 4 * j];
            const int m0 = mask[((row * sy) >> 10) * mw + ((2 * j * sx) >> 10)];
            const int m1 = mask[((row * sy) >> 10) * mw + (((2 * j + 1) * sx) >> 10)];
            // Both luma samples consume a guide sample, even at strength 0. There the formula
            // reduces to the guide value itself, unlike the planar path, which then indexes by the
            // pixel.
            p[yo] = Blend(p[yo], m0, ly[UnsharpIndexRef(p[yo], gbuf[k++], s)]);
            p[yo + 2] = Blend(p[yo + 2], m1, ly[UnsharpIndexRef(p[yo + 2], gbuf[k++], s)]);
            // Both chroma samples use the mask weight of the left pixel and index their tables
            // directly, without the guide.
            p[uo] = Blend(p[uo], m0, lu[p[uo]]);
            p[uo + 2] = Blend(p[uo + 2], m0, lv[p[uo + 2]]);
          }
      } else {
        const uint8_t* gp = gbuf.data();
        OwnedImage t = before;
        // Planar luma must equal a direct call of the single-plane blend, which has its own
        // pixel-level test above.
        ASSERT_EQ(ApplyLutMaskedPlane(0, &t.img, &gp, &r, ly.data(), mask.data(), mw, mh, s), ZB_OK);
        want.planes[0] = t.planes[0];
        if (f == GT_FORMAT_NV12) {
          const int S = o.img.planes[1].stride;
          // The interleaved plane starts at row 3 >> 1 = 1 and byte 4, the evened luma column, and
          // holds 5 rows of 7 pairs. One weight serves both bytes of a pair.
          for (int row = 0; row < 5; ++row)
            for (int j = 0; j < 7; ++j) {
              uint8_t* p = &want.planes[1][(1 + row) * S + 4 + 2 * j];
              const int m = mask[((2 * row * sy) >> 10) * mw + ((2 * j * sx) >> 10)];
              p[0] = Blend(p[0], m, lu[p[0]]);
              p[1] = Blend(p[1], m, lv[p[1]]);
            }
        } else {
          // A null guide is accepted at strength 0, where the planar path does not read it.
          ASSERT_EQ(ApplyLutMaskedPlane(1, &t.img, nullptr, &r, lu.data(), mask.data(), mw, mh, 0), ZB_OK);
          ASSERT_EQ(ApplyLutMaskedPlane(2, &t.img, nullptr, &r, lv.data(), mask.data(), mw, mh, 0), ZB_OK);
          want.planes[1] = t.planes[1];
          want.planes[2] = t.planes[2];
        }
      }
      for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < want.planes[p].size(); ++i)
          ASSERT_EQ(o.planes[p][i], want.planes[p][i]) << std::hex << f << std::dec << " s " << s << " plane " << p << " byte " << i;
    }
  }
  // A guide smaller than what the packed path reads is refused.
  OwnedImage o;
  MakeImage(o, GT_FORMAT_YUYV, 24, 18, 0, rng);
  std::vector<uint8_t> small(10), mask(4, 9), lut = Lut(0);
  GtImage guide{GT_FORMAT_GRAY, 5, 2, {{5, small.data()}}};
  const GtRect r{0, 0, 8, 8};
  EXPECT_EQ(ApplyLutMaskedChroma(&o.img, &guide, &r, lut.data(), lut.data(), lut.data(), mask.data(), 2, 2, 0),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ApplyLutMaskedChroma(&o.img, nullptr, &r, lut.data(), lut.data(), lut.data(), mask.data(), 2, 2, 0),
            ZB_INVALID_ARGUMENT);
  OwnedImage rgb;
  MakeImage(rgb, GT_FORMAT_RGB24, 24, 18, 0, rng);
  // The format is judged before the guide: the same null guide gives ZB_INVALID_ARGUMENT on a
  // supported format.
  EXPECT_EQ(ApplyLutMaskedChroma(&rgb.img, nullptr, &r, lut.data(), lut.data(), lut.data(), mask.data(), 2, 2, 0),
            ZB_UNSUPPORTED);
}

TEST(RectHighlightLevel, BrightestFourPercent) {
  TestHeap th;
  Heap* heap = th.heap();
  std::mt19937 rng(10);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_GRAY, 30, 20, 0, rng);
  const GtRect r{5, 0, 20, 20};  // 400 samples
  auto fill = [&](int v) {
    for (int y = 0; y < 20; ++y)
      for (int x = 5; x < 25; ++x) o.planes[0][y * 30 + x] = static_cast<uint8_t>(v);
  };
  uint32_t level = 77;
  fill(10);
  // Since i / 20 is 0 throughout, this brightens the 20 pixels of column 5. That is more than the
  // 16 pixels that make up 4 % of 400.
  for (int i = 0; i < 20; ++i) o.planes[0][(i % 20) * 30 + 5 + i / 20] = 255;  // 5 %
  ASSERT_EQ(RectHighlightLevel(&heap, &o.img, &r, &level), ZB_OK);
  // The reported level is one below the grey value that holds the brightest share, and it stops at
  // 0 for an all-black rectangle.
  EXPECT_EQ(level, 254u);
  fill(10);
  ASSERT_EQ(RectHighlightLevel(&heap, &o.img, &r, &level), ZB_OK);
  EXPECT_EQ(level, 9u);
  fill(0);
  ASSERT_EQ(RectHighlightLevel(&heap, &o.img, &r, &level), ZB_OK);
  EXPECT_EQ(level, 0u);
  // Packed luma at every second byte.
  OwnedImage p;
  MakeImage(p, GT_FORMAT_UYVY, 10, 10, 0, rng);
  // Luma is 50 and chroma 255, so counting any chroma byte would push the level far above 49.
  for (size_t i = 0; i < p.planes[0].size(); ++i) p.planes[0][i] = (i % 2) ? 50 : 255;
  const GtRect pr{0, 0, 10, 10};
  ASSERT_EQ(RectHighlightLevel(&heap, &p.img, &pr, &level), ZB_OK);
  EXPECT_EQ(level, 49u);
  // A marker value, to show that a refused call leaves the output alone; the rectangle below ends
  // at column 31 of 30.
  level = 77;
  const GtRect out{25, 0, 6, 4};
  EXPECT_EQ(RectHighlightLevel(&heap, &o.img, &out, &level), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(level, 77u);
  OwnedImage rgb;
  MakeImage(rgb, GT_FORMAT_RGB24, 10, 10, 0, rng);
  EXPECT_EQ(RectHighlightLevel(&heap, &rgb.img, &pr, &level), ZB_UNSUPPORTED);
  th.FailAt(1);
  EXPECT_EQ(RectHighlightLevel(&heap, &o.img, &r, &level), ZB_NO_MEMORY);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(ToneTables, ContrastRampAndLevels) {
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(kRampLevels[i], static_cast<int>(std::floor(255 * std::pow(i / 255.0, 0.8) + 0.5))) << i;

  uint8_t lut[256];
  // The expected tables move each entry towards the third argument by the first argument over
  // 4096. Here that is half the distance: 0 goes to 50, and 255 goes to 177 after truncation.
  ASSERT_EQ(BuildContrastLut(2048, lut, 100), ZB_OK);
  EXPECT_EQ(lut[0], 50);
  EXPECT_EQ(lut[255], 177);
  ASSERT_EQ(BuildContrastLut(0, lut, 100), ZB_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], i);
  ASSERT_EQ(BuildContrastLut(4096, lut, 100), ZB_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], 100);
  // A centre of 256 yields the identity whatever the strength.
  ASSERT_EQ(BuildContrastLut(123456, lut, 256), ZB_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], i);
  // Twice the distance overshoots to the mirrored value: entry 0 would be 400, stored as 144.
  ASSERT_EQ(BuildContrastLut(8192, lut, 200), ZB_OK);  // 2 * 200 - i, low byte
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], static_cast<uint8_t>(400 - i));
  ASSERT_EQ(BuildContrastLut(INT64_MAX, lut, 255), ZB_OK);  // wraps, no fault

  TestHeap th;
  uint8_t identity[256];
  std::iota(identity, identity + 256, 0);
  uint8_t* out = nullptr;
  // With the upper limit below the lower one there is no slope, just a step at 90. The call
  // allocates out, and the test must free it before reusing the pointer.
  ASSERT_EQ(BuildRampTables(th.heap(), identity, 100, 90, 0, &out), ZB_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], i < 90 ? 0 : 255) << i;
  HeapFree(th.heap(), out);
  // (k + 1) * 255 / (b - a) rounded half up, from one step above 0 at a.
  auto ramp = [](int v, int a, int b) {
    if (v < a) return 0;
    if (v >= b) return 255;
    // For limits 10 and 20 each step is 25.5, so v = 10 gives 26 and v = 19 already reaches 255.
    return std::min(255, static_cast<int>(std::floor((v - a + 1) * 255.0 / (b - a) + 0.5)));
  };
  ASSERT_EQ(BuildRampTables(th.heap(), identity, 10, 20, 0, &out), ZB_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], ramp(i, 10, 20)) << i;
  HeapFree(th.heap(), out);
  uint8_t reversed[256];
  for (int i = 0; i < 256; ++i) reversed[i] = static_cast<uint8_t>(255 - i);
  // With the flag set, the input and both limits pass through kRampLevels before the ramp: limits
  // 10 and 20 become 19 and 33. The reversed input shows that the table passed in is applied
  // first.
  ASSERT_EQ(BuildRampTables(th.heap(), reversed, 10, 20, 1, &out), ZB_OK);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(out[i], ramp(kRampLevels[255 - i], kRampLevels[10], kRampLevels[20])) << i;
  HeapFree(th.heap(), out);
  EXPECT_EQ(th.liveBlocks(), 0);
  // Failing either the first or the second allocation must leave out null and no block live, so a
  // block obtained before the failure has to be released.
  for (int k = 1; k <= 2; ++k) {
    th.FailAt(k);
    out = nullptr;
    EXPECT_EQ(BuildRampTables(th.heap(), identity, 10, 20, 0, &out), ZB_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(th.liveBlocks(), 0);
  }
}

}  // namespace
