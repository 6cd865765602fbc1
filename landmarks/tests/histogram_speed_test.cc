// The orientation histograms against the scalar loops they were first
// written as (one division per bin): the same 72 words for random blocks,
// blocks of extreme contrast and blocks whose normaliser divides exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lmx_internal.h"

namespace {

constexpr int kBlock = 12;

// The loops as first written.
constexpr int8_t kSector[32] = {
    15, -1, 16, 17, 14, -1, 13, 12,  // left >= right, down >= up
    8,  -1, 7,  6,  9,  -1, 10, 11,  // up > down
    20, -1, 19, 18, 21, -1, 22, 23,  // right > left
    3,  -1, 4,  5,  2,  -1, 1,  0,   // both
};

// Bins alternate between four and two sectors wide; bin 0 wraps round the circle and takes sectors
// 22, 23, 0 and 1.
constexpr int8_t kShiftedBin[24] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4,
                                    4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 0, 0};

struct BinTables {
  uint8_t plain[32];
  uint8_t shifted[32];
};

constexpr BinTables MakeBins() {
  BinTables t{};
  for (int i = 0; i < 32; ++i) {
    // The -1 slots stand for a ratio above 4 that is not above 2, which no gradient yields; 15
    // only keeps the kShiftedBin index in range.
    const int s = kSector[i] < 0 ? 15 : kSector[i];
    t.plain[i] = static_cast<uint8_t>(s / 3);
    t.shifted[i] = static_cast<uint8_t>(kShiftedBin[s]);
  }
  return t;
}
constexpr BinTables kBins = MakeBins();

// The block's outer ring serves only as neighbours, so 144 pixels give 100 gradients. The bins
// table is the sole difference between the plain and the shifted variant.
int32_t ReferenceHistogram(const uint8_t* b, uint16_t* out, const uint8_t* bins) {
  // Magnitude and bin of the 10 x 10 gradient pixels.
  uint16_t mag[10][10];
  uint8_t bin[10][10];
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 10; ++c) {
      const int right = b[r * kBlock + c + 1], left = b[r * kBlock + c - 1];
      const int up = b[(r - 1) * kBlock + c], down = b[(r + 1) * kBlock + c];
      const int gx = right - left, gy = up - down;
      const int ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
      const int mn = ax < ay ? ax : ay;
      // From bit 4 down: sign of gx, sign of gy, larger axis, axis ratio above 2, ratio above 4.
      // For example gx = 60, gy = 0 gives 16 + 4 + 2 + 1 = 23, sector 23: plain bin 7, shifted bin
      // 0.
      const int index = (right > left ? 16 : 0) | (up > down ? 8 : 0) | (ax > ay ? 4 : 0) |
                        ((ax > 2 * ay || ay > 2 * ax) ? 2 : 0) |
                        ((ax > 4 * ay || ay > 4 * ax) ? 1 : 0);
      // Approximate length: the larger axis plus half the smaller, so 30 and 40 give 70 - 15 = 55.
      // The most is 255 + 255 - 127 = 383, and 16 such pixels sum to 6128, which fits a cell's
      // 16-bit words.
      mag[r - 1][c - 1] = static_cast<uint16_t>(ax + ay - (mn >> 1));
      bin[r - 1][c - 1] = bins[index];
    }
  }
  memset(out, 0, 72 * sizeof(uint16_t));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      uint16_t* cell = out + (3 * i + j) * 8;
      // Cells step by 3 but span 4, so gradient rows and columns 3 and 6 count in two neighbouring
      // cells.
      for (int r = 3 * i; r < 3 * i + 4; ++r) {
        for (int c = 3 * j; c < 3 * j + 4; ++c) {
          cell[bin[r][c]] = static_cast<uint16_t>(cell[bin[r][c]] + mag[r][c]);
        }
      }
    }
  }
  uint32_t total = 0;
  for (int k = 0; k < 72; ++k) total += out[k];
  // A block without gradients keeps its zeroed words; going on would divide by zero.
  if (total == 0) return 0;
  for (int k = 0; k < 72; ++k) {
    out[k] = static_cast<uint16_t>((static_cast<uint32_t>(out[k]) * 65536u) / total);
  }
  return 0;
}

// ASSERT_EQ returns from this helper only, so after a mismatch the caller's loop still goes on to
// the next block.
void Expect(const uint8_t* block, const char* what, int i) {
  uint16_t want[72], got[72];
  ReferenceHistogram(block, want, kBins.plain);
  LmxOrientationHistogram(block, got);
  ASSERT_EQ(0, std::memcmp(want, got, sizeof(want))) << what << " " << i;
  ReferenceHistogram(block, want, kBins.shifted);
  LmxOrientationHistogramShifted(block, got);
  ASSERT_EQ(0, std::memcmp(want, got, sizeof(want))) << what << " shifted " << i;
}

TEST(LmxHistogramSpeed, SameWordsAsTheScalarLoops) {
  std::mt19937 rng(20250101);
  uint8_t block[144];
  for (int i = 0; i < 20000; ++i) {
    const int kind = i % 4;
    for (int k = 0; k < 144; ++k) {
      const uint32_t v = rng();
      switch (kind) {
        case 0: block[k] = static_cast<uint8_t>(v); break;                    // noise
        case 1: block[k] = (v & 1) ? 255 : 0; break;                          // extreme contrast
        case 2: block[k] = static_cast<uint8_t>(100 + (v % 5)); break;        // nearly flat
        // Column slope i % 23, row slope i % 7; steep ramps pass 255 and wrap, which adds sharp
        // edges.
        default: block[k] = static_cast<uint8_t>((k % 12) * (i % 23) + (k / 12) * (i % 7) + (v % 3));  // ramps
      }
    }
    Expect(block, "random", i);
  }
  // A single edge: few non-zero bins, exact quotients (one bin takes all).
  for (int c = 0; c < 12; ++c) {
    for (int k = 0; k < 144; ++k) block[k] = (k % 12) < c ? 0 : 255;
    Expect(block, "edge", c);
    // Dark above bright gives gy = 17 - 200 = -183, index 3, sector 17: plain bin 5, shifted bin
    // 6. With c = 0 the block is flat.
    for (int k = 0; k < 144; ++k) block[k] = (k / 12) < c ? 17 : 200;
    Expect(block, "row edge", c);
  }
  std::memset(block, 9, sizeof(block));
  Expect(block, "flat", 0);
}

// A search window's gradients computed once give every block's histogram
// as the block copy does; windows reaching past the patch are refused.
TEST(LmxHistogramSpeed, GradientWindowMatchesTheBlockCopies) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t side = trial % 2 ? 96 : 192;
    std::vector<uint8_t> patch(static_cast<size_t>(side) * side);
    for (auto& p : patch) p = static_cast<uint8_t>(trial % 3 ? rng() : ((rng() & 3) ? 0 : 255));
    const int32_t cols = 1 + static_cast<int32_t>(rng() % 30), rows = 1 + static_cast<int32_t>(rng() % 8);
    // Starts run from -10 to side - 11, so windows cross all four patch borders.
    const int32_t left = static_cast<int32_t>(rng() % static_cast<uint32_t>(side)) - 10;
    const int32_t top = static_cast<int32_t>(rng() % static_cast<uint32_t>(side)) - 10;
    LmxGradientWindow win;
    // The last block starts at left + cols - 1 and is 12 wide, hence the 11. With side 96 and one
    // column, left = 84 just fits.
    const bool inside = left >= 0 && top >= 0 && left + cols + 11 <= side && top + rows + 11 <= side;
    ASSERT_EQ(win.Build(patch.data(), side, left, top, cols, rows), inside) << trial;
    if (!inside) continue;
    uint8_t block[144];
    uint16_t want[72], got[72];
    for (int32_t y = top; y < top + rows; ++y) {
      for (int32_t x = left; x < left + cols; ++x) {
        LmxCopyBlock(patch.data(), side, x, y, block);
        LmxOrientationHistogram(block, want);
        // x and y are patch coordinates, not offsets into the window; the flag true selects the
        // plain bins, false the shifted ones.
        win.Histogram(x, y, true, got);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof(want))) << trial << " " << x << ", " << y;
        LmxOrientationHistogramShifted(block, want);
        win.Histogram(x, y, false, got);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof(want))) << trial << " shifted " << x << ", " << y;
      }
    }
  }
}

}  // namespace
