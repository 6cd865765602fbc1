// Gradient-orientation histograms of 12 x 12 blocks and the level-1
// displacement search built on them.
#include <string.h>

#include "lmx_internal.h"

namespace {

constexpr int kBlock = 12;

// Direction sector by the 5-bit index of the comparisons (see
// PixelIndex); -1 marks the indices that cannot occur.
constexpr int8_t kSector[32] = {
    15, -1, 16, 17, 14, -1, 13, 12,  // left >= right, down >= up
    8,  -1, 7,  6,  9,  -1, 10, 11,  // up > down
    20, -1, 19, 18, 21, -1, 22, 23,  // right > left
    3,  -1, 4,  5,  2,  -1, 1,  0,   // both
};

constexpr int8_t kShiftedBin[24] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4,
                                    4, 4, 5, 5, 6, 6, 6, 6, 7, 7, 0, 0};

struct BinTables {
  uint8_t plain[32];
  uint8_t shifted[32];
};

constexpr BinTables MakeBins() {
  BinTables t{};
  for (int i = 0; i < 32; ++i) {
    const int s = kSector[i] < 0 ? 15 : kSector[i];
    t.plain[i] = static_cast<uint8_t>(s / 3);
    t.shifted[i] = static_cast<uint8_t>(kShiftedBin[s]);
  }
  return t;
}
constexpr BinTables kBins = MakeBins();

// Eight 16-bit lanes (the gradients of whole pixels fit with room to spare:
// |g| <= 255, 4 |g| <= 1020).
typedef int16_t V8 __attribute__((vector_size(16)));
typedef uint8_t V8u8 __attribute__((vector_size(8)));

V8 Load8(const uint8_t* p) {
  V8u8 v;
  memcpy(&v, p, 8);
  return __builtin_convertvector(v, V8);
}

int32_t Histogram(const uint8_t* b, uint16_t* out, const uint8_t* bins) {
  // Magnitude and comparison index of the gradient at every block position
  // from the second row to the second last (the first and last columns are
  // computed too and not used), eight positions at a time.
  constexpr int kFirst = kBlock, kCount = kBlock * (kBlock - 2);
  static_assert(kCount % 8 == 0);
  uint16_t magAt[kCount];
  uint8_t indexAt[kCount];
  for (int k = 0; k < kCount; k += 8) {
    const uint8_t* at = b + kFirst + k;
    const V8 right = Load8(at + 1), left = Load8(at - 1);
    const V8 up = Load8(at - kBlock), down = Load8(at + kBlock);
    const V8 gx = right - left, gy = up - down;
    const V8 ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
    const V8 mn = ax < ay ? ax : ay;
    const V8 index = ((right > left) & 16) | ((up > down) & 8) | ((ax > ay) & 4) |
                     (((ax > 2 * ay) | (ay > 2 * ax)) & 2) | (((ax > 4 * ay) | (ay > 4 * ax)) & 1);
    const V8 mag = ax + ay - (mn >> 1);
    const V8u8 index8 = __builtin_convertvector(index, V8u8);
    memcpy(indexAt + k, &index8, 8);
    memcpy(magAt + k, &mag, 16);
  }
  // Magnitude and bin of the 10 x 10 gradient pixels.
  uint16_t mag[10][10];
  uint8_t bin[10][10];
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      mag[r][c] = magAt[r * kBlock + c + 1];
      bin[r][c] = bins[indexAt[r * kBlock + c + 1]];
    }
  }
  memset(out, 0, 72 * sizeof(uint16_t));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      uint16_t* cell = out + (3 * i + j) * 8;
      for (int r = 3 * i; r < 3 * i + 4; ++r) {
        for (int c = 3 * j; c < 3 * j + 4; ++c) {
          cell[bin[r][c]] = static_cast<uint16_t>(cell[bin[r][c]] + mag[r][c]);
        }
      }
    }
  }
  uint32_t total = 0;
  for (int k = 0; k < 72; ++k) total += out[k];
  if (total == 0) return 0;
  // out[k] * 65536 / total without a division per bin: the estimate from
  // the reciprocal floor(2^48 / total) is the quotient or one less (the
  // numerators are below 2^32), and one comparison settles which.
  const uint64_t reciprocal = (1ULL << 48) / total;
  for (int k = 0; k < 72; ++k) {
    const uint64_t n = static_cast<uint64_t>(out[k]) << 16;
    uint64_t q = (static_cast<uint64_t>(out[k]) * reciprocal) >> 32;
    if ((q + 1) * total <= n) ++q;
    out[k] = static_cast<uint16_t>(q);
  }
  return 0;
}

}  // namespace

int32_t LmxOrientationHistogram(const uint8_t* block, uint16_t* out) {
  return Histogram(block, out, kBins.plain);
}

int32_t LmxOrientationHistogramShifted(const uint8_t* block, uint16_t* out) {
  return Histogram(block, out, kBins.shifted);
}

void LmxCopyBlock(const uint8_t* patch, int32_t side, int32_t left, int32_t top, uint8_t* block) {
  if (left >= 0 && top >= 0 && left <= side - kBlock && top <= side - kBlock) {
    for (int r = 0; r < kBlock; ++r) {
      memcpy(block + r * kBlock, patch + static_cast<size_t>(top + r) * side + left, kBlock);
    }
    return;
  }
  // Reads past the patch take the nearest edge pixel.
  for (int r = 0; r < kBlock; ++r) {
    int64_t y = static_cast<int64_t>(top) + r;
    y = y < 0 ? 0 : (y >= side ? side - 1 : y);
    for (int c = 0; c < kBlock; ++c) {
      int64_t x = static_cast<int64_t>(left) + c;
      x = x < 0 ? 0 : (x >= side ? side - 1 : x);
      block[r * kBlock + c] = patch[y * side + x];
    }
  }
}

void LmxDisplacementSearch(Heap* heap, const uint8_t* patch, int32_t* point,
                           const int32_t* weights, int32_t rx, int32_t ry, uint8_t plain) {
  if (rx < 1024 || ry < 1024) return;  // the grid needs three rows and columns
  const int32_t NX = (rx >> 9) + 1, NY = (ry >> 9) + 1;
  const uint64_t cells = static_cast<uint64_t>(NX) * static_cast<uint64_t>(NY);
  if (cells > (1u << 16)) return;
  const uint32_t gridBytes = static_cast<uint32_t>(cells * 4u);
  int32_t* grid = static_cast<int32_t*>(HeapAlloc(heap, gridBytes));
  uint8_t* block = static_cast<uint8_t*>(HeapAlloc(heap, kBlock * kBlock));
  uint16_t* h = static_cast<uint16_t*>(HeapAlloc(heap, 72 * sizeof(uint16_t)));
  if (grid && block && h) {
    memset(grid, 0, gridBytes);
    const int32_t x = point[0], y = point[1];
    for (int32_t dy = -ry; dy <= ry; dy += 1024) {
      for (int32_t dx = -rx; dx <= rx; dx += 2048) {
        const int32_t px = LmxAdd(x, dx) >> 10, py = LmxAdd(y, dy) >> 10;
        LmxCopyBlock(patch, 96, px - 5, py - 5, block);
        if (plain) LmxOrientationHistogram(block, h);
        else LmxOrientationHistogramShifted(block, h);
        int32_t s = 0;
        for (int k = 0; k < 72; ++k) s = LmxAdd(s, LmxMul(weights[k], h[k]) >> 10);
        grid[((dy + ry) >> 10) * NX + ((dx + rx) >> 10)] = s;
      }
    }
    int64_t best = 1000000;
    int32_t wc = 0, wr = 0;
    for (int32_t c = 0; c <= NX - 3; c += 2) {
      for (int32_t r = 0; r <= NY - 3; ++r) {
        int64_t sum = 0;
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t j = 0; j < 3; ++j) sum += grid[(r + i) * NX + c + j];
        }
        if (sum < best) {
          best = sum;
          wc = c;
          wr = r;
        }
      }
    }
    int32_t bestCell = 1000000, ox = 0, oy = 0;
    for (int32_t c = wc; c < wc + 3; ++c) {
      for (int32_t r = wr; r < wr + 3; ++r) {
        const int32_t v = grid[r * NX + c];
        if (v != 0 && v < bestCell) {
          bestCell = v;
          ox = c * 1024 - rx;
          oy = r * 1024 - ry;
        }
      }
    }
    if (ox != 0 || oy != 0) {
      point[0] = LmxAdd(point[0], ox);
      point[1] = LmxAdd(point[1], oy);
    }
  }
  if (h) HeapFree(heap, h);
  if (block) HeapFree(heap, block);
  if (grid) HeapFree(heap, grid);
}
