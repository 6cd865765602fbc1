// The cell walk of the deflash correction, shared with its tests: a region
// of one plane walked in cells of 4 x 4 samples between neighbouring nodes
// of a weight grid (the highlight map) and a value grid (the blurred
// targets), weight and target interpolated bilinearly with integer
// accumulators exactly as the toolkit's darkening grid blend does, so that a
// plane walked here and the same plane walked by BlendPlaneByGridDarken come
// out alike. Grid reads are kept on the grids' last row and column.
#pragma once

#include <stdint.h>

#include "gt/types.h"

namespace fxdeflash {

struct CellGrid {
  const uint8_t* data;
  int64_t stride;
  int64_t rows, cols;
  uint8_t At(int64_t row, int64_t col) const;  // clamped to the grid
};

struct CellWalk {
  CellGrid weight, value;
  int32_t sx = 1, sy = 1;    // weight nodes per cell across and down
  int32_t f = 4;             // row step of the weight accumulator (2 on subsampled chroma)
  int64_t cols = 0, rows = 0;  // cells
  int64_t wr0 = 0, wc0 = 0;  // weight node of cell (0, 0)
  int64_t r0 = 0, c0 = 0;    // value node of cell (0, 0)
  int64_t firstX = 0, firstY = 0;  // first sample, plane units
  int64_t planeW = 0, planeH = 0;  // samples outside the plane are skipped
};

// The walk of a highlight box (map pixels) whose value grid covers the
// quarter rectangle Q (map pixels), on a plane of planeW x planeH samples
// subsampled by sx across and sy down: every cell column (the last one with
// its weight and target held across the cell) and every row of cells but
// the last (one row for a box a single node row high).
CellWalk MakeWalk(const GtImage& map, const GtRect& box, const CellGrid& values, const GtRect& Q,
                  int32_t sx, int32_t sy, int64_t planeW, int64_t planeH);

// Calls visit(x, y, target, weight) for every sample of the walk whose
// weight is above 0, x and y in plane units.
template <typename Visit>
void WalkCells(const CellWalk& g, const Visit& visit) {
  constexpr int64_t cell = 4, shift = 4;
  const int64_t sx = g.sx, sy = g.sy;
  for (int64_t cr = 0; cr < g.rows; ++cr) {
    for (int64_t cc = 0; cc < g.cols; ++cc) {
      const bool last = cc == g.cols - 1;
      const int64_t wr = g.wr0 + cr * sy, wc = g.wc0 + cc * sx;
      const int64_t w00 = g.weight.At(wr, wc), w01 = last ? w00 : g.weight.At(wr, wc + sx);
      const int64_t w10 = g.weight.At(wr + sy, wc), w11 = last ? w10 : g.weight.At(wr + sy, wc + sx);
      if ((w00 | w01 | w10 | w11) == 0) continue;
      const int64_t vr = g.r0 + cr, vc = g.c0 + cc;
      const int64_t k00 = g.value.At(vr, vc), k01 = last ? k00 : g.value.At(vr, vc + 1);
      const int64_t k10 = g.value.At(vr + 1, vc), k11 = last ? k10 : g.value.At(vr + 1, vc + 1);
      const int64_t dW = w01 - w00, ddW = (w11 - w10) - (w01 - w00), dY = w10 - w00;
      const int64_t dK = k01 - k00, ddK = (k11 - k10) - (k01 - k00), dKY = k10 - k00;
      int64_t S = cell * cell * w00;
      for (int64_t i = 0; i < cell; ++i) {
        const int64_t d = cell * dW + i * ddW;
        const int64_t vRow = cell * cell * k00 + i * cell * dKY;
        const int64_t vStep = cell * dK + i * ddK;
        const int64_t y = g.firstY + cr * cell + i;
        if (y >= 0 && y < g.planeH) {
          for (int64_t j = 0; j < cell; ++j) {
            const int64_t x = g.firstX + cc * cell + j;
            if (x < 0 || x >= g.planeW) continue;
            const int64_t w = (S + j * d) >> shift;
            if (w > 0) visit(x, y, (vRow + j * vStep) >> shift, w);
          }
        }
        S += g.f * dY + (cell - g.f) * d;
      }
    }
  }
}

// Luma only darkens: v = ((255 - w) p + w t) >> 8 replaces p when t < p and
// v < p.
inline uint8_t DarkenLuma(int64_t p, int64_t t, int64_t w) {
  if (t >= p) return static_cast<uint8_t>(p);
  const int64_t v = (t * w + (255 - w) * p) >> 8;
  return static_cast<uint8_t>(p > (v & 255) ? v : p);
}

// Chroma moves toward the mean of the face's mean skin chroma and the
// target: ((255 - w) p + w ((mean + t) >> 1)) >> 8.
inline uint8_t BlendChroma(int64_t p, int64_t t, int64_t w, int64_t mean) {
  return static_cast<uint8_t>((((mean + t) >> 1) * w + p * (255 - w)) >> 8);
}

}  // namespace fxdeflash
