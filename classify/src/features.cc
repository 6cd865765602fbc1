// Numeric kernels of the classifier: downsampling, the two eye filters,
// gradients and orientation bins, and the cell scorer.
#include <cstdlib>
#include <cstring>

#include "agc_internal.h"
#include "gt/fixmath.h"

// Averages each 2x2 block, rounding down: 10, 10, 10, 13 sum to 43 and give 10. An odd last row or
// column is dropped.
void AgcDownsample2x2(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                      uint8_t* dst, int32_t dstStride) {
  for (int32_t y = 0; y < height / 2; ++y) {
    const uint8_t* r0 = src + static_cast<int64_t>(2 * y) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* d = dst + static_cast<int64_t>(y) * dstStride;
    for (int32_t x = 0; x < width / 2; ++x) {
      d[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
    }
  }
}

// Compares each pixel with the mean of a ring around it and replaces it when far brighter. For p =
// 5 the window spans -3..2 each way and the inner part -1..1, so 36 - 9 = 27 pixels count. It
// works in place, so later pixels see earlier replacements and the scan order affects the result.
// Pixels too near the border for a full window stay as they are.
void AgcSuppressBrightOutliers(uint8_t* buf, int32_t p, int32_t W, int32_t H) {
  const int32_t h1 = (p + 1) / 2;
  const int32_t h2 = p / 2;
  const int32_t i1 = h1 / 2;
  const int32_t i2 = h2 / 2;
  for (int32_t y = h1; y <= H - h2 - 1; ++y) {
    for (int32_t x = h1; x <= W - h2 - 1; ++x) {
      int32_t sum = 0, count = 0;
      for (int32_t dy = -h1; dy <= h2; ++dy) {
        for (int32_t dx = -h1; dx <= h2; ++dx) {
          const bool inner = dy >= -i1 && dy <= i2 && dx >= -i1 && dx <= i2;
          if (inner) continue;
          sum += buf[(y + dy) * W + x + dx];
          ++count;
        }
      }
      // With p = 0 the inner part covers the whole window, so there is nothing to average.
      if (count == 0) continue;
      const int32_t mean = sum / count;
      // The excess must be over 65: with a mean of 100, a pixel of 165 stays and 166 becomes 100.
      // Dark pixels are never changed.
      if (buf[y * W + x] - mean > 65) buf[y * W + x] = static_cast<uint8_t>(mean);
    }
  }
}

// Averages the neighbours without the centre pixel, 24 of them for p = 4 or 5. The border keeps
// 255, the brightest value, so it cannot pass for a dark spot. src and dst must not overlap, as
// dst is overwritten first.
void AgcNeighbourMean(const uint8_t* src, uint8_t* dst, int32_t p, int32_t W, int32_t H) {
  const int32_t r = p / 2;
  std::memset(dst, 255, static_cast<size_t>(W) * H);
  const int32_t n = (2 * r + 1) * (2 * r + 1) - 1;
  for (int32_t y = r; y < H - r; ++y) {
    for (int32_t x = r; x < W - r; ++x) {
      // For p of 0 or 1 there are no neighbours; this avoids a division by zero and writes 0.
      if (n == 0) {
        dst[y * W + x] = 0;
        continue;
      }
      int32_t sum = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
          if (dx != 0 || dy != 0) sum += src[(y + dy) * W + x + dx];
        }
      }
      dst[y * W + x] = static_cast<uint8_t>(sum / n);
    }
  }
}

void AgcGradientOrientation(const uint8_t* P, int32_t N, int16_t* gx, int16_t* gy, uint16_t* mag,
                            uint8_t* bin) {
  auto at = [P, N](int32_t x, int32_t y) -> int32_t {
    // Pixels outside the patch read as 0, so even a flat patch has strong gradients along its
    // edges.
    return (x < 0 || y < 0 || x >= N || y >= N) ? 0 : P[y * N + x];
  };
  for (int32_t y = 0; y < N; ++y) {
    for (int32_t x = 0; x < N; ++x) {
      const int32_t i = y * N + x;
      const int32_t hx = at(x + 1, y) - at(x - 1, y);
      const int32_t hy = at(x, y + 1) - at(x, y - 1);
      gx[i] = static_cast<int16_t>(hx);
      gy[i] = static_cast<int16_t>(hy);
      const int32_t ax = std::abs(hx), ay = std::abs(hy);
      // Approximates the length as the larger part plus about half the smaller: 30 and 40 give 70
      // - 15 = 55, where the true length is 50. The largest value is 510 - 128 = 382.
      mag[i] = static_cast<uint16_t>(ax + ay - (((ax < ay ? ax : ay) + 1) >> 1));
      uint8_t b;
      if (hx == 0) {
        // A zero hx cannot be divided by. Flat pixels also land in bin 8, but their magnitude is
        // 0, so they add nothing to a share.
        b = hy < 0 ? 0 : 8;
      } else {
        // The slope in units of 1/8192. Opposite gradients share a bin because the signs cancel:
        // (10, 10) and (-10, -10) both give 8192, first below 9764, hence bin 6.
        const int32_t q = (hy * 8192) / hx;
        static const int32_t kBounds[8] = {-22506, -9762, -4729, -1443, 1445, 4731, 9764, 22508};
        b = 8;
        for (int32_t k = 0; k < 8; ++k) {
          if (q < kBounds[k]) {
            b = static_cast<uint8_t>(k);
            break;
          }
        }
      }
      bin[i] = b;
    }
  }
}

// The part of the cell's magnitude that falls in its bin, in Q16: 300 of 400 gives 19660800 / 400
// = 49152, three quarters of 65536. From a bin sum of 32768 the shifted value turns negative. No
// bounds are checked here.
int32_t AgcCellShare(const uint16_t* mag, const uint8_t* bin, int32_t N, const AgcCell& c) {
  int32_t total = 0, inBin = 0;
  for (int32_t r = 0; r < c.height; ++r) {
    const int32_t row = c.start + r * N;
    for (int32_t k = 0; k < c.width; ++k) {
      const int32_t m = mag[row + k];
      total += m;
      if (bin[row + k] == c.bin) inBin += m;
    }
  }
  if (total == 0) return 0;
  // The share is formed in 32-bit arithmetic, wrapping for large bin sums.
  const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(inBin) << 16);
  return scaled / total;
}

int32_t AgcCellFeatureSum(const uint16_t* mag, const uint8_t* bin, int32_t N, const AgcCell* cells,
                          int32_t count) {
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const AgcCell& c = cells[i];
    const int32_t share = AgcCellShare(mag, bin, N, c);
    // The threshold test is unsigned: a share that wrapped negative passes it.
    if (static_cast<uint32_t>(c.threshold) < static_cast<uint32_t>(share)) {
      sum = WrapAdd32(sum, c.bonus);
    }
    // The weighted share is added whether or not the bonus was. A share of 49152 with threshold
    // 5210, bonus -5533 and weight -23 adds -5533 and then -1130496 >> 5 = -35328, in total
    // -40861.
    sum = WrapAdd32(sum, (share * c.weight) >> 5);
  }
  return sum;
}

// The scorer indexes the maps unchecked, so a table must pass this for the side N it is used with.
// Start 33 at N = 32 is row 1, column 1, the first place allowed. An empty table passes.
int32_t AgcCheckCellTable(const AgcCell* cells, int32_t count, int32_t N) {
  for (int32_t i = 0; i < count; ++i) {
    const AgcCell& c = cells[i];
    const int32_t row = c.start / N, col = c.start % N;
    if (row < 1 || col < 1 || c.width < 1 || c.height < 1 || c.bin > 8) return 0;
    // The column test matters because start is a linear index: a cell too wide would run on into
    // the next row without leaving the map.
    if (row + c.height > N || col + c.width > N) return 0;
  }
  return 1;
}
