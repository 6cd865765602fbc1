#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "lmx_internal.h"
#include "test_heap.h"

namespace {

using Block = std::array<uint8_t, 144>;

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

TEST(LmxHistogram, FlatBlockIsZero) {
  Block b = Flat(90);
  uint16_t h[72];
  EXPECT_EQ(LmxOrientationHistogram(b.data(), h), 0);
  for (uint16_t v : h) EXPECT_EQ(v, 0);
  EXPECT_EQ(LmxOrientationHistogramShifted(b.data(), h), 0);
  for (uint16_t v : h) EXPECT_EQ(v, 0);
}

TEST(LmxHistogram, SingleBinOverflowsToZero) {
  // One changed pixel on the top border row, above gradient pixel (1, 1):
  // only that pixel sees it (gy), so all energy lands in one bin: 65536 is
  // stored as 0.
  Block b = Flat(50);
  b[0 * 12 + 1] = 80;
  uint16_t h[72];
  LmxOrientationHistogram(b.data(), h);
  for (uint16_t v : h) EXPECT_EQ(v, 0);
}

TEST(LmxHistogram, SectorsAndBins) {
  // gx = 0, gy > 0 (up brighter): sector 6, bin 2 in both variants.
  {
    Block b = Flat(100);
    b[0 * 12 + 2] = 160;  // above gradient pixel (1, 2): gy > 0, gx = 0
    b[11 * 12 + 10] = 150;  // below (10, 10), far away: keeps the sum off one bin
    uint16_t h[72];
    LmxOrientationHistogram(b.data(), h);
    EXPECT_GT(h[2], 0);
    LmxOrientationHistogramShifted(b.data(), h);
    EXPECT_GT(h[2], 0);
  }
  {
    Block b = Flat(100);
    b[2 * 12 + 0] = 40;     // left of (2, 1): gx > 0, gy = 0: sector 23
    b[11 * 12 + 10] = 150;
    uint16_t h[72];
    LmxOrientationHistogram(b.data(), h);
    EXPECT_GT(h[7], 0);
    LmxOrientationHistogramShifted(b.data(), h);
    EXPECT_GT(h[0], 0);
  }
}

TEST(LmxHistogram, SharedRowsAddToSeveralCells) {
  // A gradient only at gradient pixel (4, 4) (block row 4, column 4)
  // reaches cells (0,0), (0,1), (1,0) and (1,1) with equal values.
  Block b = Flat(100);
  b[4 * 12 + 5] = 130;  // right of (4, 4)
  b[4 * 12 + 6] = 130;  // keeps (4, 5) flat: its left and right are 130
  // (4, 6) now sees left 130, right 100: a second gradient in cells (1, 1)
  // and (1, 2)... so compare the four cells of (4, 4) by their totals.
  uint16_t h[72];
  LmxOrientationHistogram(b.data(), h);
  auto cellSum = [&](int i, int j) {
    int s = 0;
    for (int k = 0; k < 8; ++k) s += h[(3 * i + j) * 8 + k];
    return s;
  };
  EXPECT_GT(cellSum(0, 0), 0);
  EXPECT_GT(cellSum(1, 0), 0);
  EXPECT_EQ(cellSum(0, 0), cellSum(1, 0));
  EXPECT_EQ(cellSum(2, 0), 0);
  EXPECT_EQ(cellSum(0, 2), cellSum(1, 2));
}

TEST(LmxHistogram, NormalisedToAbout65536) {
  Block b;
  for (int i = 0; i < 144; ++i) b[i] = static_cast<uint8_t>((i * 37) % 251);
  uint16_t h[72];
  LmxOrientationHistogram(b.data(), h);
  const uint32_t sum = std::accumulate(h, h + 72, 0u);
  EXPECT_LE(sum, 65536u);
  EXPECT_GT(sum, 65536u - 72u);
}

TEST(LmxSearch, ZeroScoresNeverMove) {
  TestHeap th;
  std::vector<uint8_t> patch(96 * 96);
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint8_t>((i * 13) % 200);
  std::vector<int32_t> w(72, 0);
  int32_t p[2] = {48 * 1024 + 300, 40 * 1024};
  LmxDisplacementSearch(th.heap(), patch.data(), p, w.data(), 7168, 1024, 1);
  EXPECT_EQ(p[0], 48 * 1024 + 300);
  EXPECT_EQ(p[1], 40 * 1024);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxSearch, MovesToTheLowestScore) {
  // A bright dot at (52, 40): with weights -1024 per value the score is
  // minus the histogram sum, lowest where the block holds gradient, and the
  // point moves by an odd number of pixels horizontally.
  TestHeap th;
  std::vector<uint8_t> patch(96 * 96, 100);
  patch[40 * 96 + 52] = 200;
  std::vector<int32_t> w(72, 0);
  for (int k = 0; k < 72; ++k) w[k] = (k / 8 == 4) ? -1024 : 0;  // centre cell only
  int32_t p[2] = {48 * 1024, 40 * 1024};
  LmxDisplacementSearch(th.heap(), patch.data(), p, w.data(), 7168, 1024, 1);
  const int32_t moved = (p[0] - 48 * 1024) / 1024;
  EXPECT_NE(moved, 0);
  EXPECT_EQ(moved % 2 != 0, true);
  EXPECT_EQ((p[0] - 48 * 1024) % 1024, 0);
  // Failure of any buffer leaves the point.
  for (int k = 1; k <= 3; ++k) {
    th.FailAt(k);
    int32_t q[2] = {48 * 1024, 40 * 1024};
    LmxDisplacementSearch(th.heap(), patch.data(), q, w.data(), 7168, 1024, 1);
    EXPECT_EQ(q[0], 48 * 1024);
  }
  th.FailAt(0);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxSearch, BlocksNearThePatchEdgeStayInside) {
  // Points at the patch corners read clamped blocks (sanitizer build).
  TestHeap th;
  std::vector<uint8_t> patch(96 * 96);
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint8_t>(i * 7);
  std::vector<int32_t> w(72, -3000);
  for (int32_t x : {0, 95 * 1024, -40000, 200000}) {
    int32_t p[2] = {x, x};
    LmxDisplacementSearch(th.heap(), patch.data(), p, w.data(), 7168, 3072, 0);
  }
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
