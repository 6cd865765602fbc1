/*
 * Checks three groups of image routines: square-window mask dilation, row paths traced across a
 * gray image, and the search for a dark mouth opening between two lip curves. Dilation is compared
 * with a brute-force reference on random masks, while the paths and the opening use small
 * synthetic pictures whose answers can be worked out by hand. Output buffers start with marker
 * values such as 77, 42 or -7, so a skipped or unwanted write shows up. A TestHeap supplies the
 * memory, counts blocks still live and can make an allocation fail.
 */
#include "gt/masks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fx_test_util.h"

namespace {

using fxtest::GrayView;

// Brute force over the (2r + 1)-square window, clipped at the image edge. A source value that is
// neither fg nor bg counts as background, so the result holds just those two values.
std::vector<uint8_t> RefDilate(const std::vector<uint8_t>& src, int W, int H, int r, uint8_t fg, uint8_t bg) {
  std::vector<uint8_t> out(W * H, bg);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx >= 0 && sy >= 0 && sx < W && sy < H && src[sy * W + sx] == fg) out[y * W + x] = fg;
        }
  return out;
}

TEST(DilateMask, MatchesTheSquareWindowInPlaceOrNot) {
  std::mt19937 rng(1);
  TestHeap th;
  for (int trial = 0; trial < 60; ++trial) {
    const int W = 1 + static_cast<int>(rng() % 23), H = 1 + static_cast<int>(rng() % 19);
    // Radius 0 to 5 on images as small as 1x1 also covers windows larger than the whole image.
    const int r = static_cast<int>(rng() % 6);
    std::vector<uint8_t> src(W * H);
    const int density = static_cast<int>(rng() % 20);
    // Pixels that miss the density draw get 0, 1 or 2, so a test for nonzero instead of equality
    // with 255 would fail.
    for (auto& v : src) v = (static_cast<int>(rng() % 100) < density) ? 255 : static_cast<uint8_t>(rng() % 3);
    const auto want = RefDilate(src, W, H, r, 255, 0);
    std::vector<uint8_t> out(W * H, 77);
    ASSERT_EQ(DilateMaskRadius(th.heap(), src.data(), W, H, out.data(), r, 255, 0), ZB_OK);
    ASSERT_EQ(out, want) << W << "x" << H << " r " << r;
    // The in-place run comes last because it overwrites src; want was computed from the original
    // pixels.
    ASSERT_EQ(DilateMaskRadius(th.heap(), src.data(), W, H, src.data(), r, 255, 0), ZB_OK);
    ASSERT_EQ(src, want);
  }
  // A corner pixel grows into an (r + 1)-square; no fg gives all bg.
  std::vector<uint8_t> m(8 * 6, 0);
  m[8 * 6 - 1] = 1;
  // The set pixel is (7, 5). With r = 1 it reaches columns 6 to 7 and rows 4 to 5, and the zeros
  // elsewhere must become the bg value 9.
  ASSERT_EQ(DilateMask3x3(th.heap(), m.data(), 8, 6, m.data(), 1, 9), ZB_OK);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(m[y * 8 + x], (x >= 6 && y >= 4) ? 1 : 9);
  std::vector<uint8_t> none(12, 5), out(12, 0);
  ASSERT_EQ(DilateMaskRadius(th.heap(), none.data(), 4, 3, out.data(), 2, 255, 1), ZB_OK);
  EXPECT_EQ(out, std::vector<uint8_t>(12, 1));
  EXPECT_EQ(th.liveBlocks(), 0);
  th.FailAt(1);
  out.assign(12, 42);
  // The 42s must survive, so a failed allocation has to be noticed before the first write to the
  // output.
  EXPECT_EQ(DilateMask3x3(th.heap(), none.data(), 4, 3, out.data(), 255, 0), ZB_NO_MEMORY);
  EXPECT_EQ(out, std::vector<uint8_t>(12, 42));
  EXPECT_EQ(DilateMaskRadius(th.heap(), none.data(), 4, 3, out.data(), -1, 255, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(DilateMaskRadius(th.heap(), none.data(), 0, 3, out.data(), 1, 255, 0), ZB_INVALID_ARGUMENT);
}

TEST(RowPaths, FlatPlaneClimbsOrDescends) {
  std::vector<uint8_t> buf(12 * 8, 50);
  GtImage img = GrayView(buf, 10, 8, 12);
  std::vector<int32_t> out(10, -7);
  TraceDarkPath(&img, 5, 4, 7, out.data());
  // With all pixels equal, ties go to the upper row: from row 4 at column 5 the path climbs one
  // row per column on both sides and stops at row 0. Columns 8 and 9 lie past the end column 7 and
  // repeat its row, 2.
  EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 3, 2, 2, 2}));
  TraceBrightPathUpper(&img, 5, 4, 7, out.data());
  EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 3, 2, 2, 2}));
  TraceBrightPath(&img, 5, 4, 7, out.data());
  // Here ties go to the lower row, and the path stops at 7, the last row.
  EXPECT_EQ(out, (std::vector<int32_t>{7, 7, 7, 6, 5, 4, 5, 6, 6, 6}));
  TraceDarkPath(&img, 5, 4, 5, out.data());
  EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 4, 4, 4, 4}));
  // Arguments out of range write nothing or are limited.
  out.assign(10, -7);
  TraceDarkPath(&img, 10, 4, 12, out.data());
  EXPECT_EQ(out, std::vector<int32_t>(10, -7));
  // Start row 100 is limited to the last row, 7, and end column 50 to the image width; start
  // column 10 above was refused outright.
  TraceBrightPath(&img, 9, 100, 50, out.data());
  EXPECT_EQ(out[9], 7);
}

TEST(RowPaths, FollowsTheDarkAndBrightRows) {
  const int W = 9, H = 12;
  std::vector<uint8_t> buf(W * H, 100);
  GtImage img = GrayView(buf, W, H);
  // Neighbouring entries differ by at most one row, which a path moving one row per column can
  // follow. Since 11 is odd, a dark row and its mirror 11 - dark never coincide.
  const int dark[W] = {1, 2, 3, 3, 3, 4, 5, 5, 6};
  for (int x = 0; x < W; ++x) {
    buf[dark[x] * W + x] = 10;
    buf[(11 - dark[x]) * W + x] = 250;
  }
  std::vector<int32_t> out(W);
  TraceDarkPath(&img, 4, 3, 8, out.data());
  for (int x = 0; x < W; ++x) EXPECT_EQ(out[x], dark[x]) << x;
  TraceBrightPath(&img, 4, 8, 8, out.data());
  for (int x = 0; x < W; ++x) EXPECT_EQ(out[x], 11 - dark[x]) << x;
}

// Synthetic patch with a dark band, luma 40 on 200, in rows top to bottom. curves holds raw
// pointers into this object's own vectors, so a copied Mouth would still point at the original's
// data.
struct Mouth {
  int w = 40, h = 30;
  std::vector<uint8_t> luma, chroma, mask;
  std::vector<int32_t> upper, lower, middle, up, lo;
  LipCurves curves{};
  int32_t scale = 20, size[2];
  Mouth(int w_, int h_, int top, int bottom) : w(w_), h(h_) {
    size[0] = w;
    size[1] = h;
    luma.assign(w * h, 200);
    for (int y = top; y <= bottom; ++y)
      for (int x = 0; x < w; ++x) luma[y * w + x] = 40;
    chroma.assign(w * h, 128);
    mask.assign(w * h, 77);
    upper.assign(10, 2 * std::max(top - 7, 0));  // curve units: half the patch rows
    lower.assign(10, 2 * std::min(bottom + 7, h - 1));
    // Twice the mean band row: for 12 and 18 this is 30, which the 1 / 2 scale maps to row 15.
    middle.assign(10, top + bottom);
    up.assign(w, -1);
    lo.assign(w, -1);
    curves = {upper.data(), lower.data(), middle.data(), 10, 60, 10, 40};  // s / den = 1 / 2
  }
};

TEST(FindMouthOpening, MarksTheDarkOpeningBetweenTheEdges) {
  TestHeap th;
  Heap* heap = th.heap();
  Mouth m(40, 30, 12, 18);
  ASSERT_EQ(FindMouthOpening(&heap, &m.scale, m.size, m.chroma.data(), m.luma.data(), &m.curves, m.mask.data(),
                             m.up.data(), m.lo.data()),
            ZB_OK);
  const int xs = 20 * 10 / 40, xe = 20 * 60 / 40;  // 5 .. 30
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      ASSERT_EQ(m.mask[y * m.w + x], (x >= xs && x <= xe && y >= 12 && y <= 18) ? 1 : 0) << x << "," << y;
  for (int x = 0; x < m.w; ++x) {
    // The edges may lie on or outside the band; the exact extent is checked through the mask.
    EXPECT_LE(m.up[x], 12);
    EXPECT_GE(m.lo[x], 18);
    // Columns outside xs to xe repeat the edge of the nearest searched column.
    EXPECT_EQ(m.up[x], m.up[std::clamp(x, xs, xe)]);
  }
  EXPECT_EQ(th.liveBlocks(), 0);
  // Chroma below the limit is cut: the limit is 60 unless the chroma along
  // the middle curve (row 15) sums below 80 per column, then 50.
  for (int row : {13, 15}) {
    Mouth c(40, 30, 12, 18);
    // A 55 in row 13 leaves the middle row at 128, so the limit stays 60 and the pixel is cut. In
    // row 15 it pulls the middle average down to 55, the limit drops to 50 and the pixel stays.
    for (int x = 0; x < c.w; ++x) c.chroma[row * c.w + x] = 55;
    ASSERT_EQ(FindMouthOpening(&heap, &c.scale, c.size, c.chroma.data(), c.luma.data(), &c.curves,
                               c.mask.data(), nullptr, nullptr),
              ZB_OK);
    EXPECT_EQ(c.mask[13 * c.w + 10], row == 13 ? 0 : 1);
    EXPECT_EQ(c.mask[15 * c.w + 10], 1);
  }
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(FindMouthOpening, NothingSearchedAndSmallPatches) {
  TestHeap th;
  Heap* heap = th.heap();
  Mouth m(40, 30, 12, 18);
  // Start after end leaves no column to search. The mask is still cleared, but the edge arrays
  // keep their -1.
  m.curves.xStart = 50;
  m.curves.xEnd = 20;
  ASSERT_EQ(FindMouthOpening(&heap, &m.scale, m.size, m.chroma.data(), m.luma.data(), &m.curves, m.mask.data(),
                             m.up.data(), m.lo.data()),
            ZB_NOT_APPLICABLE);
  EXPECT_EQ(m.mask, std::vector<uint8_t>(40 * 30, 0));
  EXPECT_EQ(m.up, std::vector<int32_t>(40, -1));
  // Eight rows: k = 0, the response is 0 and both edges fall on the middle row.
  Mouth s(30, 8, 3, 4);
  // Assigning the same ten elements reuses the storage, so the pointers in s.curves stay valid.
  s.upper.assign(10, 0);
  s.lower.assign(10, 14);
  s.middle.assign(10, 6);  // row 3
  ASSERT_EQ(FindMouthOpening(&heap, &s.scale, s.size, s.chroma.data(), s.luma.data(), &s.curves, s.mask.data(),
                             s.up.data(), s.lo.data()),
            ZB_OK);
  // xEnd 60 maps to column 30, one past this 30-pixel patch, so the search ends at column 29.
  for (int x = 5; x <= 29; ++x) {
    EXPECT_EQ(s.up[x], 3);
    EXPECT_EQ(s.lo[x], 3);
  }
  for (int y = 0; y < 8; ++y) EXPECT_EQ(s.mask[y * 30 + 10], y == 3 ? 1 : 0);
  // The mask is required, unlike the two edge outputs, which were null in a successful call above.
  EXPECT_EQ(FindMouthOpening(&heap, &s.scale, s.size, s.chroma.data(), s.luma.data(), &s.curves, nullptr,
                             nullptr, nullptr),
            ZB_INVALID_ARGUMENT);
  // den divides the scale, so zero has to be refused.
  s.curves.den = 0;
  EXPECT_EQ(FindMouthOpening(&heap, &s.scale, s.size, s.chroma.data(), s.luma.data(), &s.curves, s.mask.data(),
                             nullptr, nullptr),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(FindMouthOpening, AllocationFailuresGiveEverythingBack) {
  Mouth m(40, 30, 12, 18);
  ForEachAllocationFailure(
      [&](TestHeap& th) {
        Heap* heap = th.heap();
        // m is shared by the runs, so the marker is restored before each call; a failed call must
        // then leave zeros, not 77s or a partial mask.
        m.mask.assign(m.mask.size(), 77);
        const int32_t r = FindMouthOpening(&heap, &m.scale, m.size, m.chroma.data(), m.luma.data(), &m.curves,
                                           m.mask.data(), m.up.data(), m.lo.data());
        if (r != ZB_OK) {
          EXPECT_EQ(m.mask, std::vector<uint8_t>(m.mask.size(), 0));
        }
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
}

}  // namespace
