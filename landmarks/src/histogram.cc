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

// Gradient magnitude and comparison index (see kSector) at n consecutive
// positions from `at`, whose rows lie `stride` apart; n a multiple of 8.
void Gradients8(const uint8_t* at, int32_t stride, int32_t n, uint16_t* magAt, uint8_t* indexAt) {
  for (int32_t k = 0; k < n; k += 8, at += 8) {
    const V8 right = Load8(at + 1), left = Load8(at - 1);
    const V8 up = Load8(at - stride), down = Load8(at + stride);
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
}

// The same for one position.
void Gradient1(const uint8_t* at, int32_t stride, uint16_t* mag, uint8_t* index) {
  const int right = at[1], left = at[-1], up = at[-stride], down = at[stride];
  const int gx = right - left, gy = up - down;
  const int ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
  const int mn = ax < ay ? ax : ay;
  *index = static_cast<uint8_t>((right > left ? 16 : 0) | (up > down ? 8 : 0) | (ax > ay ? 4 : 0) |
                                ((ax > 2 * ay || ay > 2 * ax) ? 2 : 0) | ((ax > 4 * ay || ay > 4 * ax) ? 1 : 0));
  *mag = static_cast<uint16_t>(ax + ay - (mn >> 1));
}

// The 72 words from the gradients of a block's 10 x 10 inner pixels: pixel
// (r, c) at magAt / indexAt[r * stride + c].
void Finish(const uint16_t* magAt, const uint8_t* indexAt, int32_t stride, uint16_t* out,
            const uint8_t* bins) {
  uint16_t mag[10][10];
  uint8_t bin[10][10];
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      mag[r][c] = magAt[r * stride + c];
      bin[r][c] = bins[indexAt[r * stride + c]];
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
  if (total == 0) return;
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
}

int32_t Histogram(const uint8_t* b, uint16_t* out, const uint8_t* bins) {
  // Gradients at every block position from the second row to the second
  // last (the first and last columns are computed too and not used).
  constexpr int kCount = kBlock * (kBlock - 2);
  static_assert(kCount % 8 == 0);
  uint16_t magAt[kCount];
  uint8_t indexAt[kCount];
  Gradients8(b + kBlock, kBlock, kCount, magAt, indexAt);
  Finish(magAt + 1, indexAt + 1, kBlock, out, bins);
  return 0;
}

}  // namespace

int32_t LmxOrientationHistogram(const uint8_t* block, uint16_t* out) {
  return Histogram(block, out, kBins.plain);
}

int32_t LmxOrientationHistogramShifted(const uint8_t* block, uint16_t* out) {
  return Histogram(block, out, kBins.shifted);
}

bool LmxGradientWindow::Build(const uint8_t* patch, int32_t side, int32_t blockLeft, int32_t blockTop,
                              int32_t cols, int32_t rows) {
  ok = false;
  // The blocks' union: cols + 11 by rows + 11 pixels, all inside the patch
  // (no block reads past it, so none is clamped).
  const int64_t w = static_cast<int64_t>(cols) + kBlock - 1, h = static_cast<int64_t>(rows) + kBlock - 1;
  if (cols < 1 || rows < 1 || blockLeft < 0 || blockTop < 0 || blockLeft + w > side || blockTop + h > side) {
    return false;
  }
  if ((w + 7) / 8 * 8 * (h - 2) > kMaxPixels) return false;
  left = blockLeft;
  top = blockTop;
  stride = static_cast<int32_t>((w + 7) / 8 * 8);
  const int32_t whole = static_cast<int32_t>(w - 2) / 8 * 8;
  for (int32_t y = 1; y < h - 1; ++y) {
    // Gradients of union columns 1 .. w - 2 of row y, stored from column 0.
    const uint8_t* at = patch + static_cast<size_t>(top + y) * side + left + 1;
    uint16_t* m = mag + (y - 1) * stride;
    uint8_t* ix = index + (y - 1) * stride;
    Gradients8(at, side, whole, m, ix);
    for (int32_t x = whole; x < w - 2; ++x) Gradient1(at + x, side, m + x, ix + x);
  }
  ok = true;
  return true;
}

void LmxGradientWindow::Histogram(int32_t blockLeft, int32_t blockTop, bool plain, uint16_t* out) const {
  const size_t at = static_cast<size_t>(blockTop - top) * stride + static_cast<size_t>(blockLeft - left);
  Finish(mag + at, index + at, stride, out, plain ? kBins.plain : kBins.shifted);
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
    // The blocks' gradients once for the whole window when it lies inside
    // the patch (a block position is whole pixels from the first).
    LmxGradientWindow win;
    const int32_t cols = ((2 * rx) >> 10) + 2, rows = ((2 * ry) >> 10) + 2;
    win.Build(patch, 96, (LmxAdd(x, -rx) >> 10) - 5, (LmxAdd(y, -ry) >> 10) - 5, cols, rows);
    for (int32_t dy = -ry; dy <= ry; dy += 1024) {
      for (int32_t dx = -rx; dx <= rx; dx += 2048) {
        const int32_t px = LmxAdd(x, dx) >> 10, py = LmxAdd(y, dy) >> 10;
        const int32_t bx = px - 5, by = py - 5;
        if (win.ok && bx >= win.left && by >= win.top && bx - win.left < cols && by - win.top < rows) {
          win.Histogram(bx, by, plain != 0, h);
        } else {
          LmxCopyBlock(patch, 96, bx, by, block);
          if (plain) LmxOrientationHistogram(block, h);
          else LmxOrientationHistogramShifted(block, h);
        }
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
