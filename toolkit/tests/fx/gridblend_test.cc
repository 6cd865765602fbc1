/*
 * Checks two blends that pull an image plane towards values interpolated from a coarse grid, by
 * weights interpolated from a second grid. Simple grids are checked with closed formulas; random
 * ones go through RefWalk, which repeats the cell walk, including its running row sum, on a copy
 * of the plane. Each test keeps the image as it was before the in-place call, so untouched pixels
 * and planes are compared too. The last test covers refused geometry and cells that reach past the
 * plane.
 */
#include "gt/gridblend.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "fx_test_util.h"
#include "gt/fixmath.h"

namespace {

using fxtest::FillRandom;
using fxtest::MakeImage;
using fxtest::OwnedImage;

// A w x h grid stored row by row, with len as its row step. The blends take the addresses of len
// and data, so both are members. A copied Grid would keep data pointing into the source's bytes.
struct Grid {
  int32_t len;
  std::vector<uint8_t> bytes;
  // Declared after bytes because the constructor initialises members in declaration order and
  // takes this pointer from the filled vector.
  uint8_t* data;
  Grid(int32_t w, int32_t h, int v) : len(w), bytes(static_cast<size_t>(w) * h, static_cast<uint8_t>(v)), data(bytes.data()) {}
  uint8_t& at(int r, int c) { return bytes[r * len + c]; }
};

// With this table the blended value is the interpolated grid value itself.
std::vector<uint8_t> Identity() {
  std::vector<uint8_t> t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}

TEST(BlendPlaneByGrid, UniformWeightAndValue) {
  std::mt19937 rng(1);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_YUV444_PLANAR, 40, 30, 3, rng);
  const OwnedImage before = o;
  Grid value(10, 10, 90), weight(10, 10, 255);
  const int32_t px = 4, py = 2;
  // A region of height 3 gives 2 rows of cells, since each row of cells also reads the grid row
  // below it. Columns need no such spare: the last one extends flat.
  const GtRect frame{0, 0, 40, 30}, region{0, 0, 4, 3};  // 4 columns, 2 rows of cells
  const auto table = Identity();
  ASSERT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                             &frame, &region, table.data(), 8),
            ZB_OK);
  const int S = o.img.planes[0].stride;
  // x runs to the stride, so the bytes after each row's pixels must also stay unchanged.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < S; ++x) {
      const int p = before.planes[0][y * S + x];
      // The start is pixel (4, 2), and the cells cover 32 x 16 pixels. Weight 255 is out of 256,
      // so a trace of the old pixel remains: p = 0 gives 22950 >> 8 = 89, not 90.
      const bool in = x >= 4 && x < 4 + 32 && y >= 2 && y < 2 + 16;
      ASSERT_EQ(o.planes[0][y * S + x], in ? (90 * 255 + p) >> 8 : p) << x << "," << y;
    }
  EXPECT_EQ(o.planes[1], before.planes[1]);
  // A weight grid of zeros changes nothing.
  Grid zero(10, 10, 0);
  const OwnedImage again = o;
  ASSERT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &zero.len, &zero.data, &px, &py,
                             &frame, &region, table.data(), 8),
            ZB_OK);
  EXPECT_EQ(o.planes[0], again.planes[0]);
}

TEST(BlendPlaneByGrid, WeightRisesAcrossACellValueKeepsItsCourse) {
  std::mt19937 rng(2);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_NV12, 16, 8, 0, rng);
  const OwnedImage before = o;
  Grid value(3, 3, 0), weight(3, 3, 0);
  // Only grid column 1 has weight, so in the first cell the weight climbs by 16 per pixel from 0
  // at its left edge. Column j = 0 is therefore left alone.
  weight.at(0, 1) = weight.at(1, 1) = 128;
  value.at(0, 0) = 10;
  value.at(0, 1) = 200;
  value.at(1, 0) = 50;
  value.at(1, 1) = 30;
  const int32_t px = 0, py = 0;
  const GtRect frame{0, 0, 16, 8}, region{0, 0, 2, 2};  // 2 x 1 cells of 8
  const auto table = Identity();
  ASSERT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                             &frame, &region, table.data(), 8),
            ZB_OK);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const int p = before.planes[0][i * 16 + j];
      const int w = (128 * j * 8) >> 6;
      // Bilinear value scaled by 64. At i = j = 4 the sum is 640 + 1280 + 2720 = 4640, giving 72,
      // the truncated average of the four corners. The weight there is 64, so p = 200 becomes (72
      // * 64 + 200 * 192) >> 8 = 168.
      const int v = (64 * 10 + i * 8 * (50 - 10) + j * (8 * (200 - 10) + i * ((30 - 50) - (200 - 10)))) >> 6;
      ASSERT_EQ(o.planes[0][i * 16 + j], j == 0 ? p : (v * w + p * (256 - w)) >> 8) << i << "," << j;
    }
  // The last column of cells extends flat: weight 128, value column 1.
  for (int i = 0; i < 8; ++i)
    for (int j = 8; j < 16; ++j) {
      const int p = before.planes[0][i * 16 + j];
      const int v = (64 * 200 + i * 8 * (30 - 200)) >> 6;
      ASSERT_EQ(o.planes[0][i * 16 + j], (v * 128 + p * 128) >> 8);
    }
  EXPECT_EQ(o.planes[1], before.planes[1]);
}

// The walk written out from the recurrence, for the chroma planes.
void RefWalk(std::vector<uint8_t>& plane, int S, int pw, int ph, int fx, int fy, Grid& value, Grid& weight,
             int r0, int c0, int wr0, int wc0, int cols, int rows, int cell, int sx, int sy, int f,
             const std::function<int(int, int, int)>& blend) {
  // Interpolated sums carry a factor of cell * cell, and this shift removes it; it is exact only
  // when cell is a power of two.
  const int L2 = 2 * FloorLog2(static_cast<uint32_t>(cell));
  for (int cr = 0; cr < rows; ++cr)
    for (int cc = 0; cc < cols; ++cc) {
      const bool last = cc == cols - 1;
      // Weights advance sx columns and sy rows per cell while values advance by one, so on a
      // halved chroma plane each cell spans two weight steps but one value step.
      const int w00 = weight.at(wr0 + cr * sy, wc0 + cc * sx);
      const int w01 = last ? w00 : weight.at(wr0 + cr * sy, wc0 + cc * sx + sx);
      const int w10 = weight.at(wr0 + cr * sy + sy, wc0 + cc * sx);
      const int w11 = last ? w10 : weight.at(wr0 + cr * sy + sy, wc0 + cc * sx + sx);
      // Four zero corners give weight 0 throughout the cell, so skipping it changes no pixel.
      if (!(w00 | w01 | w10 | w11)) continue;
      const int k00 = value.at(r0 + cr, c0 + cc), k01 = last ? k00 : value.at(r0 + cr, c0 + cc + 1);
      const int k10 = value.at(r0 + cr + 1, c0 + cc), k11 = last ? k10 : value.at(r0 + cr + 1, c0 + cc + 1);
      // Running weight sum at the left edge of the current pixel row. It is carried from row to
      // row, whereas the value below is computed afresh for each pixel.
      int64_t Srow = int64_t{cell} * cell * w00;
      for (int i = 0; i < cell; ++i) {
        const int64_t d = cell * (w01 - w00) + i * ((w11 - w10) - (w01 - w00));
        for (int j = 0; j < cell; ++j) {
          const int x = fx + cc * cell + j, y = fy + cr * cell + i;
          const int64_t w = (Srow + j * d) >> L2;
          const int64_t v = (int64_t{cell} * cell * k00 + i * cell * (k10 - k00) +
                             j * (cell * (k01 - k00) + i * ((k11 - k10) - (k01 - k00)))) >> L2;
          // Pixels off the plane are skipped one by one without disturbing the sums, which depend
          // on i and j alone. With f below cell the running sum can drop below zero, and such
          // weights leave the pixel alone.
          if (x < 0 || y < 0 || x >= pw || y >= ph || w <= 0) continue;
          plane[y * S + x] = static_cast<uint8_t>(blend(plane[y * S + x], static_cast<int>(v), static_cast<int>(w)));
        }
        // With f equal to cell this is the exact bilinear step. With f = 2 and cell = 4, half of
        // the horizontal step leaks in: for w00 = 0, w01 = 128, w10 = 64 and w11 = 192 the second
        // row starts at 1152 >> 4 = 72 instead of 16.
        Srow += f * (w10 - w00) + (cell - f) * d;
      }
    }
}

}  // namespace

namespace {

// sx and sy divide the region into cells and set the weight step; cs and rs are the shifts from
// luma to plane coordinates.
struct ChromaCase {
  GtFormat format;
  int plane, sx, sy, cs, rs;
};

TEST(GridBlends, AllPlanesAgainstTheWrittenOutWalk) {
  std::mt19937 rng(3);
  const ChromaCase cases[] = {{GT_FORMAT_YUV444_PLANAR, 1, 1, 1, 0, 0},
                              {GT_FORMAT_YUV422_PLANAR, 0, 1, 1, 0, 0},
                              {GT_FORMAT_YUV422_PLANAR, 2, 2, 1, 1, 0},
                              {GT_FORMAT_I420, 1, 2, 2, 1, 1},
                              {GT_FORMAT_I420, 0, 1, 1, 0, 0}};
  for (const ChromaCase& c : cases) {
    for (int darken = 0; darken < 2; ++darken) {
      OwnedImage o;
      MakeImage(o, c.format, 46, 38, 2, rng);
      const OwnedImage before = o;
      Grid value(14, 14, 0), weight(16, 16, 0);
      FillRandom(value.bytes, rng);
      FillRandom(weight.bytes, rng);
      for (int k = 0; k < 16; ++k) weight.at(k, 3) = 0;  // some all-zero cells
      // The darkening call takes no cell size; the walk models it with cells of 4 pixels.
      const int cell = darken ? 4 : 4;
      const int32_t px = 6, py = 4;  // start; the last cells reach past the plane
      const GtRect frame{2, 2, 30, 30}, region{4, 4, 12, 10};
      std::vector<uint8_t> table(256);
      FillRandom(table, rng);
      int32_t res;
      if (darken) {
        res = BlendPlaneByGridDarken(c.plane, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px,
                                     &py, &frame, &region, 140);
      } else {
        res = BlendPlaneByGrid(c.plane, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                               &frame, &region, table.data(), cell);
      }
      ASSERT_EQ(res, ZB_OK);
      OwnedImage want = before;
      const int S = o.img.planes[c.plane].stride;
      // The 12 x 10 region gives 12 x 9 cells on a full-size plane and 6 x 4 on I420 chroma.
      const int cols = region.width / c.sx, rows = std::max(region.height / c.sy - 1, 1);
      // The value grid starts at the region's offset within the frame. The weight grid starts at 0
      // for the plain blend but at the region's own position for the darkening one, as the
      // arguments of RefWalk show.
      const int r0 = (region.y - frame.y) / c.sy, c0 = (region.x - frame.x) / c.sx;
      std::function<int(int, int, int)> blend;
      if (!darken) {
        blend = [&](int p, int v, int w) { return (table[v] * w + p * (256 - w)) >> 8; };
      } else if (c.plane == 0) {
        blend = [](int p, int v, int w) {
          // Luma moves only where the grid value is darker than the pixel, and the smaller of old
          // and blended value is kept.
          if (v >= p) return p;
          const int b = (v * w + (255 - w) * p) >> 8;
          return p > (b & 255) ? b : p;
        };
      } else {
        // Chroma first moves the grid value halfway to the call's last argument, 140 here, and has
        // no test for darker.
        blend = [](int p, int v, int w) { return (((v + 140) >> 1) * w + p * (255 - w)) >> 8; };
      }
      RefWalk(want.planes[c.plane], S, 46 >> c.cs, 38 >> c.rs, px >> c.cs, py >> c.rs, value, weight, r0, c0,
              darken ? region.y : 0, darken ? region.x : 0, cols, rows, cell, c.sx, c.sy, c.cs ? cell / 2 : cell,
              blend);
      for (int p = 0; p < 3; ++p) ASSERT_EQ(o.planes[p], want.planes[p]) << c.format << " plane " << p;
      if (darken && c.plane == 0) {
        for (size_t i = 0; i < o.planes[0].size(); ++i) ASSERT_LE(o.planes[0][i], before.planes[0][i]);
      }
    }
  }
}

TEST(BlendPlaneByGridDarken, ValueZeroDarkensByTheWeight) {
  std::mt19937 rng(4);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_I420, 16, 16, 0, rng);
  const OwnedImage before = o;
  for (int wv : {255, 128}) {
    OwnedImage t = before;
    Grid value(8, 8, 0), weight(8, 8, static_cast<uint8_t>(wv));
    const int32_t px = 0, py = 0;
    // The cells cover the whole 16 x 16 plane, so every pixel is expected to change by the
    // formula: with weight 128, p = 200 becomes 127 * 200 >> 8 = 99.
    const GtRect frame{0, 0, 16, 16}, region{0, 0, 4, 5};  // 4 x 4 cells of 4
    ASSERT_EQ(BlendPlaneByGridDarken(0, &t.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                                     &frame, &region, 128),
              ZB_OK);
    for (size_t i = 0; i < t.planes[0].size(); ++i) {
      const int p = before.planes[0][i];
      ASSERT_EQ(t.planes[0][i], p > 0 ? ((255 - wv) * p) >> 8 : 0) << i;
    }
  }
}

TEST(GridBlends, RefuseBadGeometry) {
  std::mt19937 rng(5);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_YUV444_PLANAR, 20, 20, 0, rng);
  const OwnedImage before = o;
  Grid value(6, 6, 100), weight(6, 6, 200);
  const auto table = Identity();
  const int32_t px = 0, py = 0;
  const GtRect region{0, 0, 5, 5};
  const GtRect badFrames[] = {{-1, 0, 4, 4}, {0, 0, 21, 4}, {0, 0, 0, 4}, {18, 18, 4, 4}};
  for (const GtRect& f : badFrames)
    EXPECT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py, &f,
                               &region, table.data(), 4),
              ZB_INVALID_ARGUMENT);
  const GtRect frame{0, 0, 20, 20};
  // A cell size must be a positive power of two.
  for (int cell : {0, 3, -4})
    EXPECT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py, &frame,
                               &region, table.data(), cell),
              ZB_INVALID_ARGUMENT);
  // Columns beyond the grids' row length, and a value origin left of the grid.
  const GtRect wide{0, 0, 7, 3}, left{0, 0, 3, 3}, leftFrame{2, 0, 10, 10};
  EXPECT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py, &frame,
                             &wide, table.data(), 4),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                             &leftFrame, &left, table.data(), 4),
            ZB_INVALID_ARGUMENT);
  // The region fits the frame, but the weight grid is indexed from region.x, so column 6 would lie
  // beyond its six columns.
  const GtRect darkRegion{3, 0, 4, 3};  // weight columns 3..6 of 6
  EXPECT_EQ(BlendPlaneByGridDarken(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                                   &frame, &darkRegion, 0),
            ZB_INVALID_ARGUMENT);
  const GtRect bigFrame{0, 0, 21, 5};
  EXPECT_EQ(BlendPlaneByGridDarken(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                                   &bigFrame, &region, 0),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BlendPlaneByGrid(3, &o.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py, &frame,
                             &region, table.data(), 4),
            ZB_UNSUPPORTED);
  OwnedImage nv;
  MakeImage(nv, GT_FORMAT_NV12, 20, 20, 0, rng);
  EXPECT_EQ(BlendPlaneByGridDarken(1, &nv.img, &value.len, &value.data, &weight.len, &weight.data, &px, &py,
                                   &frame, &region, 0),
            ZB_UNSUPPORTED);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(o.planes[p], before.planes[p]);
  // Cells past the plane's right and bottom edges are cut at the plane.
  const int32_t nearX = 16, nearY = 17;
  ASSERT_EQ(BlendPlaneByGrid(0, &o.img, &value.len, &value.data, &weight.len, &weight.data, &nearX, &nearY,
                             &frame, &region, table.data(), 4),
            ZB_OK);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const int p = before.planes[0][y * 20 + x];
      EXPECT_EQ(o.planes[0][y * 20 + x], (x >= 16 && y >= 17) ? (100 * 200 + p * 56) >> 8 : p);
    }
}

}  // namespace
