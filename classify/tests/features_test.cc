#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "agc_internal.h"

namespace {

TEST(AgcCos, Examples) {
  struct {
    int32_t a, v;
  } kCases[] = {{0, 65536}, {11520, 0}, {23040, -65536}, {-11520, 0}, {46080, 65536},
                {34560, 0}, {-46080, 65536}, {92160 + 23040, -65536}};
  for (const auto& c : kCases) EXPECT_EQ(AgcCos(c.a), c.v) << c.a;
  // Within one Q16 step of the true cosine everywhere, symmetric, odd about 90.
  for (int32_t a = -50000; a <= 50000; a += 7) {
    const double exact = 65536 * std::cos(a / 128.0 * M_PI / 180);
    ASSERT_NEAR(AgcCos(a), exact, 3.0) << a;
    ASSERT_EQ(AgcCos(a), AgcCos(-a)) << a;
  }
}

TEST(AgcKernels, Downsample2x2) {
  const uint8_t src[3 * 5] = {0, 4, 8, 12, 99, 4, 8, 12, 16, 99, 200, 200, 200, 200, 7};
  uint8_t dst[2] = {0, 0};
  AgcDownsample2x2(src, 5, 3, 5, dst, 2);
  EXPECT_EQ(dst[0], 4);   // (0 + 4 + 4 + 8) / 4
  EXPECT_EQ(dst[1], 12);  // (8 + 12 + 12 + 16) / 4
}

TEST(AgcKernels, NeighbourMeanBorderAndValues) {
  const int W = 7, H = 6, p = 5;  // radius 2
  std::vector<uint8_t> src(W * H), dst(W * H);
  for (int i = 0; i < W * H; ++i) src[i] = static_cast<uint8_t>(i * 3);
  AgcNeighbourMean(src.data(), dst.data(), p, W, H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool border = x < 2 || y < 2 || x >= W - 2 || y >= H - 2;
      if (border) {
        EXPECT_EQ(dst[y * W + x], 255);
        continue;
      }
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (dx || dy) sum += src[(y + dy) * W + x + dx];
      EXPECT_EQ(dst[y * W + x], sum / 24);
    }
  }
  uint8_t one = 9, out = 1;
  AgcNeighbourMean(&one, &out, 1, 1, 1);  // radius 0: the value is 0
  EXPECT_EQ(out, 0);
}

TEST(AgcKernels, SuppressBrightOutliers) {
  const int W = 8, p = 3;
  std::vector<uint8_t> buf(W * W, 40);
  buf[4 * W + 4] = 200;  // a glint
  buf[2 * W + 2] = 100;  // not bright enough to count (mean 40, 40 + 65 = 105)
  AgcSuppressBrightOutliers(buf.data(), p, W, W);
  // The glint's window (offsets -2..1, inner block -1..0) holds eleven 40s
  // and the 100: it takes their mean.
  EXPECT_EQ(buf[4 * W + 4], (11 * 40 + 100) / 12);
  EXPECT_EQ(buf[2 * W + 2], 100);
}

TEST(AgcKernels, GradientBins) {
  // A flat patch: gradients only along the border (outside counts as 0).
  std::vector<uint8_t> flat(16 * 16, 100);
  std::vector<int16_t> gx(256), gy(256);
  std::vector<uint16_t> mag(256);
  std::vector<uint8_t> bin(256);
  AgcGradientOrientation(flat.data(), 16, gx.data(), gy.data(), mag.data(), bin.data());
  for (int y = 1; y < 15; ++y)
    for (int x = 1; x < 15; ++x) {
      EXPECT_EQ(mag[y * 16 + x], 0);
      EXPECT_EQ(bin[y * 16 + x], 8);
    }
  EXPECT_EQ(gx[5 * 16 + 0], 100);   // P(1) - 0
  EXPECT_EQ(gx[5 * 16 + 15], -100);
  EXPECT_EQ(gy[0 * 16 + 5], 100);
  EXPECT_EQ(bin[0 * 16 + 5], 8);    // gx = 0, gy > 0
  EXPECT_EQ(bin[15 * 16 + 5], 0);   // gx = 0, gy < 0
  EXPECT_EQ(bin[5 * 16 + 0], 4);    // gy = 0: horizontal gradient
  // Magnitude rule: |gx| + |gy| - (min + 1) / 2 at a corner (100, 100).
  EXPECT_EQ(mag[0], 100 + 100 - 50);

  // Bins against the direction of a ramp at angles across the circle.
  struct {
    int gxv, gyv, bin;
  } kCases[] = {{10, -40, 0}, {10, -20, 1}, {10, -8, 2}, {10, -3, 3}, {10, 1, 4},
                {10, 3, 5},   {10, 8, 6},   {10, 20, 7}, {10, 40, 8}, {-10, 3, 3}};
  for (const auto& c : kCases) {
    // Centre of a 3x3 patch with the given central differences.
    uint8_t p3[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
    p3[1 * 3 + 2] = static_cast<uint8_t>(100 + c.gxv);
    p3[2 * 3 + 1] = static_cast<uint8_t>(100 + c.gyv);
    int16_t hx[9], hy[9];
    uint16_t m[9];
    uint8_t b[9];
    AgcGradientOrientation(p3, 3, hx, hy, m, b);
    ASSERT_EQ(hx[4], c.gxv);
    ASSERT_EQ(hy[4], c.gyv);
    EXPECT_EQ(b[4], c.bin) << c.gxv << "," << c.gyv;
  }
}

TEST(AgcKernels, CellSumAgainstDirectComputation) {
  std::mt19937 rng(7);
  const int N = 32;
  std::vector<uint16_t> mag(N * N);
  std::vector<uint8_t> bin(N * N);
  for (int i = 0; i < N * N; ++i) {
    mag[i] = static_cast<uint16_t>(rng() % 300);
    bin[i] = static_cast<uint8_t>(rng() % 9);
  }
  AgcCell cells[3] = {{33, 16, 8, 6, 0, 5210, -5533, -23},
                      {5 * 32 + 7, 4, 20, 2, 0, 100, 300, 40},
                      {31 * 32 + 31, 1, 1, 0, 0, 0, 5, 5}};
  int64_t expect = 0;
  for (const AgcCell& c : cells) {
    int64_t total = 0, in = 0;
    for (int r = 0; r < c.height; ++r)
      for (int k = 0; k < c.width; ++k) {
        const int i = c.start + r * N + k;
        total += mag[i];
        if (bin[i] == c.bin) in += mag[i];
      }
    const int64_t share = total ? static_cast<int32_t>(static_cast<uint32_t>(in) << 16) / total : 0;
    if (static_cast<uint32_t>(c.threshold) < static_cast<uint32_t>(share)) expect += c.bonus;
    expect += (share * c.weight) >> 5;
  }
  EXPECT_EQ(AgcCellFeatureSum(mag.data(), bin.data(), N, cells, 3), expect);
  // An all-zero cell has share 0: only the weight term (0) and no bonus.
  std::vector<uint16_t> zero(N * N, 0);
  EXPECT_EQ(AgcCellFeatureSum(zero.data(), bin.data(), N, cells, 1), 0);
}

TEST(AgcKernels, ShareWrapsLikeA32BitProduct) {
  // In-bin magnitude above 32767 makes inBin << 16 wrap negative; the
  // unsigned threshold test then passes.
  const int N = 32;
  std::vector<uint16_t> mag(N * N, 0);
  std::vector<uint8_t> bin(N * N, 3);
  for (int r = 0; r < 20; ++r)
    for (int k = 0; k < 20; ++k) mag[(1 + r) * N + 1 + k] = 100;  // 40000 in bin 3
  const AgcCell c = {33, 20, 20, 3, 0, 65535, 7, 0};
  const int32_t share = AgcCellShare(mag.data(), bin.data(), N, c);
  EXPECT_LT(share, 0);
  EXPECT_EQ(AgcCellFeatureSum(mag.data(), bin.data(), N, &c, 1), 7);
}

TEST(AgcModel, CompiledTablesAreWellFormed) {
  for (int t = 0; t < kAgcTableCount; ++t) {
    const AgcCellTable& table = kAgcCellTables[t];
    // The trained tables hold their full cell counts.
    EXPECT_EQ(table.count, kAgcTableCells[t]) << t;
    EXPECT_EQ(AgcCheckCellTable(table.cells, table.count, AgcTableSide(t)), 1) << t;
    EXPECT_EQ(std::memcmp(&table.cells[0], &kAgcFirstCells[t], sizeof(AgcCell)), 0)
        << "table " << t << " must start with its given first record";
  }
  const AgcCell bad[2] = {{0, 4, 4, 0, 0, 0, 0, 0}, {33, 32, 4, 0, 0, 0, 0, 0}};
  EXPECT_EQ(AgcCheckCellTable(&bad[0], 1, 32), 0);  // touches row 0
  EXPECT_EQ(AgcCheckCellTable(&bad[1], 1, 32), 0);  // runs past column 31
}

}  // namespace
