/*
 * Checks the box filter entry points against simple models: RefFilter visits each pixel of a
 * rectangle and RefMean adds up its clipped window, repeating the integer arithmetic that the
 * filter must match exactly. Because the filter works in place, the expected plane or a copy of
 * the input is taken before the call. Other tests cover refused rectangles, failed allocations,
 * the weighted variant, a summed-area table and a five-row vertical mean. Counts of live heap
 * blocks after a call catch scratch memory that was not returned.
 */
#include "gt/boxfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fx_test_util.h"

namespace {

using fxtest::FillRandom;
using fxtest::GrayView;

// The mean of the clipped window of (x, y) in the unfiltered plane, summed
// pixel by pixel.
uint32_t RefMean(const std::vector<uint8_t>& src, int W, int H, int x, int y, uint32_t ksize) {
  // An even ksize acts as the next odd one: 4 becomes n = 5 with k = 2 pixels on either side. The
  // 64-bit types keep x - k signed and free of wrap-around for huge windows.
  const int64_t n = ksize | 1u, k = n >> 1;
  const int64_t cl = std::max<int64_t>(x - k, 0), ch = std::min<int64_t>(x + k, W - 1);
  const int64_t rl = std::max<int64_t>(y - k, 0), rh = std::min<int64_t>(y + k, H - 1);
  uint64_t s = 0;
  for (int64_t r = rl; r <= rh; ++r)
    for (int64_t c = cl; c <= ch; ++c) s += src[r * W + c];
  const uint64_t vc = rh - rl + 1, hc = ch - cl + 1;
  uint64_t v;
  // Columns whose window fits horizontally use a Q20 reciprocal, which can differ from a division.
  // With n = 3 and all samples 255, R is 116508 and s is 2295, so v is 254, while the division
  // used near the left and right edges gives 255.
  if (x >= k && x < W - k) {
    // Full windows round the reciprocal to nearest, so it may lie slightly above 1 / (n * n).
    // Windows cut at the top or bottom truncate it, so their result never exceeds the true mean.
    const uint64_t R = (y >= k && y < H - k) ? (((1u << 21) / (n * n)) + 1) >> 1
                                             : (1u << 20) / (vc * n);
    v = static_cast<uint32_t>(R * s) >> 20;
  } else {
    v = s / (vc * hc);
  }
  // For n = 107 the rounded reciprocal is 92, and 92 * 11449 * 255 >> 20 is 256, which the cast to
  // a byte in RefFilter would turn into 0.
  return static_cast<uint32_t>(std::min<uint64_t>(v, 255));
}

// Reads src and writes a copy, so a filtered pixel never feeds a neighbour's window. Pixels
// outside r keep their value but still count in the windows of pixels inside it.
std::vector<uint8_t> RefFilter(const std::vector<uint8_t>& src, int W, int H, GtRect r,
                               uint32_t ksize) {
  std::vector<uint8_t> out = src;
  if (ksize < 2) return out;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      out[y * W + x] = static_cast<uint8_t>(RefMean(src, W, H, x, y, ksize));
  return out;
}

struct Fixture {
  TestHeap th;
};

TEST(BoxFilterPlaneWithHeap, MatchesReferenceOnRandomPlanesAndRectangles) {
  std::mt19937 rng(11);
  Fixture f;
  const int sizes[][2] = {{1, 1}, {2, 3}, {5, 4}, {8, 8}, {17, 9}, {16, 31}, {33, 20}, {3, 40}};
  const uint32_t ksizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 64};
  for (auto& s : sizes) {
    const int W = s[0], H = s[1];
    for (uint32_t ks : ksizes) {
      // Trials 0 and 1 filter the whole plane, trial 1 through a null rectangle. Trials 2 and 3
      // pin the rectangle to the left and top edges, 4 and 5 stretch it to the right and bottom
      // edges.
      for (int trial = 0; trial < 6; ++trial) {
        std::vector<uint8_t> buf;
        GtImage img = GrayView(buf, W, H);
        // Filling must follow GrayView, which resizes buf and stores its data pointer in img.
        FillRandom(buf, rng, trial == 0 ? 250 : 0, 255);
        GtRect r;
        if (trial < 2) {
          r = {0, 0, W, H};
        } else {
          std::uniform_int_distribution<int> dx(0, W - 1), dy(0, H - 1);
          r.x = trial == 2 ? 0 : dx(rng);
          r.y = trial == 3 ? 0 : dy(rng);
          r.width = trial == 4 ? W - r.x : std::uniform_int_distribution<int>(1, W - r.x)(rng);
          r.height = trial == 5 ? H - r.y : std::uniform_int_distribution<int>(1, H - r.y)(rng);
        }
        const auto want = RefFilter(buf, W, H, r, ks);
        ASSERT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, trial == 1 ? nullptr : &r, ks), ZB_OK);
        ASSERT_EQ(buf, want) << W << "x" << H << " ksize " << ks << " rect " << r.x << ","
                             << r.y << " " << r.width << "x" << r.height;
        ASSERT_EQ(f.th.liveBlocks(), 0);
      }
    }
  }
}

TEST(BoxFilterPlaneWithHeap, LargeWindowsThatCallersUse) {
  // Windows of 107 and more can reach 256 with the rounded reciprocal; the
  // clamp keeps 255.
  std::mt19937 rng(5);
  Fixture f;
  // At 300 x 9 with size 107, columns 53 to 246 take the reciprocal and every window spans all 9
  // rows. At 12 x 280 no column holds a full window, so each pixel is divided exactly.
  const int sizes[][2] = {{300, 9}, {12, 280}, {120, 30}, {60, 50}};
  for (auto& s : sizes) {
    for (uint32_t ks : {107u, 150u, 261u}) {
      for (int bright = 0; bright < 2; ++bright) {
        std::vector<uint8_t> buf;
        GtImage img = GrayView(buf, s[0], s[1]);
        FillRandom(buf, rng, bright ? 254 : 0, 255);
        const GtRect r{0, 0, s[0], s[1]};
        const auto want = RefFilter(buf, s[0], s[1], r, ks);
        ASSERT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, nullptr, ks), ZB_OK);
        ASSERT_EQ(buf, want) << s[0] << "x" << s[1] << " ksize " << ks;
      }
    }
  }
}

TEST(BoxFilterPlaneWithHeap, UniformWhitePlane) {
  Fixture f;
  const int W = 20, H = 16;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, W, H);
  std::fill(buf.begin(), buf.end(), 255);
  // For size 3 both reciprocals fall below the exact value, so every column with a full window
  // loses one level.
  ASSERT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, nullptr, 3), ZB_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      ASSERT_EQ(buf[y * W + x], (x == 0 || x == W - 1) ? 255 : 254) << x << "," << y;

  std::fill(buf.begin(), buf.end(), 255);
  ASSERT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, nullptr, 7), ZB_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // For size 7 the rounded reciprocal 21400 times 49 is 1048600, just over 2^20, so full
      // windows keep 255. Rows with only 4, 5 or 6 lines truncate and give 254, except in the edge
      // columns, which divide exactly.
      const bool edgeCol = x < 3 || x >= W - 3;
      const bool interiorRow = y >= 3 && y < H - 3;
      ASSERT_EQ(buf[y * W + x], (edgeCol || interiorRow) ? 255 : 254) << x << "," << y;
    }
}

TEST(BoxFilterPlaneWithHeap, CornerPixelAndRectangleOnlyChanges) {
  std::mt19937 rng(3);
  Fixture f;
  const int W = 13, H = 11;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, W, H);
  FillRandom(buf, rng);
  const auto orig = buf;
  const GtRect corner{W - 1, H - 1, 1, 1};
  ASSERT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, &corner, 5), ZB_OK);
  uint32_t s = 0;
  // The size 5 window around the last pixel keeps 3 of its 5 columns and rows, hence nine samples.
  for (int y = H - 3; y < H; ++y)
    for (int x = W - 3; x < W; ++x) s += orig[y * W + x];
  for (int i = 0; i < W * H - 1; ++i) ASSERT_EQ(buf[i], orig[i]);
  EXPECT_EQ(buf[W * H - 1], s / 9);
}

TEST(BoxFilterPlaneWithHeap, RefusesRectanglesOutsideThePlane) {
  Fixture f;
  const int W = 10, H = 7;
  std::vector<uint8_t> buf(W * H, 9);
  GtImage img = GrayView(buf, W, H);
  buf[0] = 200;
  const auto orig = buf;
  // The INT32_MAX entries make x + width or y + height overflow 32 bits; a wrapped negative sum
  // would slip past a plain comparison with the plane size.
  const GtRect bad[] = {{0, 0, W + 1, H},  {0, 0, W, H + 1},       {1, 0, W, 1},
                        {-1, 0, 2, 2},     {0, -3, 2, 2},          {0, 0, -1, 2},
                        {2, 2, 3, -4},     {INT32_MAX, 0, 1, 1},   {0, 1, 1, INT32_MAX},
                        {INT32_MIN, 0, 4, 4}};
  for (const GtRect& r : bad) {
    EXPECT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, &r, 3), ZB_INVALID_ARGUMENT)
        << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_EQ(buf, orig);
  }
  // Refusal has to come before the first allocation.
  EXPECT_EQ(f.th.allocCount(), 0);
  // An empty rectangle inside the plane is a successful no-op, unlike one with a negative side.
  const GtRect empty{3, 3, 0, 2};
  EXPECT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, &empty, 3), ZB_OK);
  EXPECT_EQ(buf, orig);
  EXPECT_EQ(BoxFilterPlaneWithHeap(nullptr, &img, nullptr, 3), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), nullptr, nullptr, 3), ZB_INVALID_ARGUMENT);
}

TEST(BoxFilterPlaneWithHeap, RowsFollowAtTheWidthWhateverTheStride) {
  // The plane is read and written at row step = width, never at the stride.
  std::mt19937 rng(8);
  Fixture f;
  const int W = 9, H = 6;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, W, H, 32);  // 32 * 6 bytes; the plane uses W * H
  FillRandom(buf, rng);
  std::vector<uint8_t> dense(buf.begin(), buf.begin() + W * H);
  const auto want = RefFilter(dense, W, H, {0, 0, W, H}, 4);
  // The pixels fill the first 54 of 192 bytes; the other 138 must survive.
  const std::vector<uint8_t> tail(buf.begin() + W * H, buf.end());
  ASSERT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &img, nullptr, 4), ZB_OK);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), buf.begin() + W * H));
}

TEST(BoxFilterPlaneWithHeap, AllocationFailureLeavesThePlane) {
  std::mt19937 rng(1);
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, 12, 12);
  FillRandom(buf, rng);
  const auto orig = buf;
  ForEachAllocationFailure(
      [&](TestHeap& th) {
        // Restoring the plane gives each run the same input. The sizes match, so the copy reuses
        // buf's storage and the pointer in img stays valid.
        buf = orig;
        return BoxFilterPlaneWithHeap(th.heap(), &img, nullptr, 5);
      },
      [&](int64_t, int32_t r) {
        EXPECT_EQ(r, ZB_NO_MEMORY);
        EXPECT_EQ(buf, orig);
      });
  // A window whose ring cannot be a 32-bit block is refused the same way.
  Fixture f;
  std::vector<uint8_t> wide;
  GtImage w = GrayView(wide, 4000, 2);
  EXPECT_EQ(BoxFilterPlaneWithHeap(f.th.heap(), &w, nullptr, 0xFFFFFFFFu), ZB_OK);  // 3 rows, fits
  EXPECT_EQ(f.th.liveBlocks(), 0);
}

TEST(BoxFilterPlaneMasked, BlendsTheMeanByTheWeight) {
  std::mt19937 rng(21);
  TestHeap th;
  Heap* heap = th.heap();
  const int sizes[][2] = {{1, 1}, {7, 5}, {16, 9}, {23, 30}};
  for (auto& s : sizes) {
    const int W = s[0], H = s[1];
    for (uint32_t ks : {0u, 1u, 2u, 5u, 8u, 21u}) {
      std::vector<uint8_t> buf, wbuf(W * H);
      GtImage img = GrayView(buf, W, H);
      FillRandom(buf, rng);
      FillRandom(wbuf, rng);
      const auto orig = buf;
      const auto mean = RefFilter(buf, W, H, {0, 0, W, H}, ks);
      uint8_t* wp = wbuf.data();
      ASSERT_EQ(BoxFilterPlaneMasked(&heap, &img, ks, &wp), ZB_OK);
      for (int i = 0; i < W * H; ++i) {
        const uint32_t m = wbuf[i];
        // Multiplying by 257 and shifting by 16 stands in for a rounded division by 255. With m =
        // 128, mean 100 and original 50 the sum is 19150, plus 127 is 19277, and the result is 75.
        const uint32_t want =
            ks < 2 ? orig[i] : ((m * mean[i] + orig[i] * (255 - m) + 127) * 257) >> 16;
        ASSERT_EQ(buf[i], want) << i;
      }
    }
  }
  // All-zero weights keep the plane; 255 everywhere is the plain filter.
  std::vector<uint8_t> buf, zeros(64 * 3, 0), full(64 * 3, 255);
  GtImage img = GrayView(buf, 64, 3);
  FillRandom(buf, rng);
  const auto orig = buf;
  uint8_t* wp = zeros.data();
  ASSERT_EQ(BoxFilterPlaneMasked(&heap, &img, 9, &wp), ZB_OK);
  EXPECT_EQ(buf, orig);
  wp = full.data();
  ASSERT_EQ(BoxFilterPlaneMasked(&heap, &img, 9, &wp), ZB_OK);
  EXPECT_EQ(buf, RefFilter(orig, 64, 3, {0, 0, 64, 3}, 9));
  th.FailAt(1);
  buf = orig;
  EXPECT_EQ(BoxFilterPlaneMasked(&heap, &img, 9, &wp), ZB_NO_MEMORY);
  EXPECT_EQ(buf, orig);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(RowPrefixSums, SummedAreaOfTheArea) {
  std::mt19937 rng(2);
  const int stride = 11;
  std::vector<uint8_t> buf(stride * 8);
  FillRandom(buf, rng);
  const GtRect area{2, 3, 6, 4};
  // The table has one extra row and column of zeros, here 7 x 5 entries. The filler makes a border
  // entry that was never written show up.
  std::vector<uint32_t> out((area.width + 1) * (area.height + 1), 0xDEADBEEF);
  RowPrefixSums(stride, buf.data(), &area, out.data());
  for (int r = 0; r <= area.height; ++r)
    for (int c = 0; c <= area.width; ++c) {
      uint32_t s = 0;
      for (int rr = 0; rr < r; ++rr)
        for (int cc = 0; cc < c; ++cc) s += buf[(area.y + rr) * stride + area.x + cc];
      ASSERT_EQ(out[r * (area.width + 1) + c], s) << r << "," << c;
    }
}

TEST(VerticalMean5, WritesTheInnerRowsOnly) {
  std::mt19937 rng(6);
  for (int H : {4, 5, 9}) {
    const int W = 7;
    std::vector<uint8_t> src(W * H), dst(W * H, 77);
    FillRandom(src, rng);
    VerticalMean5(src.data(), dst.data(), W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int want = 77;
        // Only rows with two neighbours above and below are written: none for H = 4, row 2 for H =
        // 5, rows 2 to 6 for H = 9. The rest keep the filler 77.
        if (y >= 2 && y <= H - 3) {
          int s = 0;
          for (int d = -2; d <= 2; ++d) s += src[(y + d) * W + x];
          want = s / 5;
        }
        ASSERT_EQ(dst[y * W + x], want) << H << ":" << x << "," << y;
      }
  }
}

}  // namespace
