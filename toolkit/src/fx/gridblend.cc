// Correction-grid blends (contracts in gt/gridblend.h).
#include "gt/gridblend.h"

#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"

namespace {

// sx and sy are the weight nodes advanced per cell across and down; value nodes advance by one. A
// non-zero c halves the row factor f that Prepare derives.
struct GridSteps {
  int32_t sx, sy, c;
  int32_t colShift, rowShift;  // of the plane and of the first sample
};

// Subsampled chroma takes every second weight node in the halved direction: I420 in both, planar
// 4:2:2 only across. NV12 is accepted for luma only, because Walk treats neighbouring bytes as
// neighbouring samples of one channel.
int32_t StepsOf(GtFormat format, int32_t plane, GridSteps* s) {
  if (plane < 0 || plane > 2) return ZB_UNSUPPORTED;
  switch (format) {
    case GT_FORMAT_YUV444_PLANAR:
      *s = {1, 1, 0, 0, 0};
      return ZB_OK;
    case GT_FORMAT_YUV422_PLANAR:
      *s = plane == 0 ? GridSteps{1, 1, 0, 0, 0} : GridSteps{2, 1, 1, 1, 0};
      return ZB_OK;
    case GT_FORMAT_I420:
      *s = plane == 0 ? GridSteps{1, 1, 0, 0, 0} : GridSteps{2, 2, 1, 1, 1};
      return ZB_OK;
    case GT_FORMAT_NV12:
      if (plane != 0) return ZB_UNSUPPORTED;
      *s = {1, 1, 0, 0, 0};
      return ZB_OK;
    default:
      return ZB_UNSUPPORTED;
  }
}

// Positions and counts are in samples of the chosen plane or in grid nodes, widened to 64 bits so
// that the products in Walk do not overflow. The pointers are borrowed from the caller.
struct GridWalk {
  GtPlane plane;
  int64_t planeW, planeH;
  int64_t firstX, firstY;
  const uint8_t* value;
  int64_t valueLen;
  const uint8_t* weight;
  int64_t weightLen;
  int64_t r0, c0;          // value node of cell (0, 0)
  int64_t wr0, wc0;        // weight node of cell (0, 0)
  int64_t cols, rows;      // cells
  int32_t cell, L, f;
  GridSteps st;
};

// Walks every cell; blend(p, value, weight) returns the new sample.
template <typename Blend>
void Walk(const GridWalk& g, const Blend& blend) {
  // Each cell covers cell x cell samples, with weight and value interpolated between its four
  // corner nodes. Sums are kept scaled by cell * cell, so the final division is a shift by 2 * L.
  // With cell = 4, left weights 0 and right weights 8, d is 32 and column 2 gets 64 >> 4 = 4.
  const int64_t cell = g.cell, sx = g.st.sx, sy = g.st.sy;
  for (int64_t cr = 0; cr < g.rows; ++cr) {
    for (int64_t cc = 0; cc < g.cols; ++cc) {
      // The last column has no nodes to its right, so it repeats its left ones and stays flat
      // across.
      const bool last = cc == g.cols - 1;
      const uint8_t* w0 = g.weight + (g.wr0 + cr * sy) * g.weightLen + g.wc0 + cc * sx;
      // The lower corners come from the next node row, so both arrays must hold one node row
      // beyond the last row of cells.
      const uint8_t* w1 = w0 + sy * g.weightLen;
      const int64_t w00 = w0[0], w01 = last ? w00 : w0[sx];
      const int64_t w10 = w1[0], w11 = last ? w10 : w1[sx];
      // With four zero weights no sample of the cell can change, so the value nodes need not be
      // read.
      if ((w00 | w01 | w10 | w11) == 0) continue;
      const uint8_t* k0 = g.value + (g.r0 + cr) * g.valueLen + g.c0 + cc;
      const uint8_t* k1 = k0 + g.valueLen;
      const int64_t k00 = k0[0], k01 = last ? k00 : k0[1];
      const int64_t k10 = k1[0], k11 = last ? k10 : k1[1];
      const int64_t dW = w01 - w00, ddW = (w11 - w10) - (w01 - w00), dY = w10 - w00;
      const int64_t dK = k01 - k00, ddK = (k11 - k10) - (k01 - k00), dKY = k10 - k00;
      int64_t S = cell * cell * w00;
      for (int64_t i = 0; i < cell; ++i) {
        // d is the weight's change per column in row i; ddW is how much that slope differs between
        // the cell's top and bottom edges.
        const int64_t d = cell * dW + i * ddW;
        const int64_t vRow = cell * cell * k00 + i * cell * dKY;
        const int64_t vStep = cell * dK + i * ddK;
        const int64_t y = g.firstY + cr * cell + i;
        // Only the writing is skipped for rows outside the plane; S must still advance below, or
        // the visible rows of a partly clipped cell would get the wrong weights.
        if (y >= 0 && y < g.planeH) {
          uint8_t* row = g.plane.data + y * g.plane.stride;
          for (int64_t j = 0; j < cell; ++j) {
            const int64_t x = g.firstX + cc * cell + j;
            if (x < 0 || x >= g.planeW) continue;
            const int64_t w = (S + j * d) >> (2 * g.L);
            if (w > 0) {
              const int64_t v = (vRow + j * vStep) >> (2 * g.L);
              row[x] = static_cast<uint8_t>(blend(row[x], v, w));
            }
          }
        }
        // When f equals cell this adds cell * dY, taking S from w00 to w10 over the height of the
        // cell.
        S += g.f * dY + (cell - g.f) * d;
      }
    }
  }
}

// Shared set-up; weightOrigin tells whether the region's origin offsets the
// weight nodes (the darkening) or not.
int32_t Prepare(int32_t plane, GtImage* image, const int32_t* valueRowLength,
                uint8_t* const* valueData, const int32_t* weightRowLength,
                uint8_t* const* weightData, const int32_t* startX, const int32_t* startY,
                const GtRect* frame, const GtRect* region, int32_t cell, bool weightOrigin,
                GridWalk* g) {
  if (!valueRowLength || !valueData || !*valueData || !weightRowLength || !weightData ||
      !*weightData || !startX || !startY || !region || region->width < 0 || region->height < 0) {
    return ZB_INVALID_ARGUMENT;
  }
  if (StepsOf(image->format, plane, &g->st) != ZB_OK) return ZB_UNSUPPORTED;
  g->plane = image->planes[plane];
  if (!g->plane.data) return ZB_INVALID_ARGUMENT;
  g->planeW = int64_t{image->width} >> g->st.colShift;
  g->planeH = int64_t{image->height} >> g->st.rowShift;
  // Division truncates towards zero where a right shift would round down: a start of -3 becomes -1
  // in halved chroma, not -2.
  g->firstX = int64_t{*startX} / (int64_t{1} << g->st.colShift);
  g->firstY = int64_t{*startY} / (int64_t{1} << g->st.rowShift);
  g->cell = cell;
  // The shift stands for an exact division only because cell is a power of two; BlendPlaneByGrid
  // checks this and the darkening passes 4.
  g->L = FloorLog2(static_cast<uint32_t>(cell));
  g->f = g->st.c ? cell / 2 : cell;
  g->value = *valueData;
  g->valueLen = *valueRowLength;
  g->weight = *weightData;
  g->weightLen = *weightRowLength;
  g->cols = region->width / g->st.sx;
  // Rows of cells lie between rows of nodes, hence one less: height 10 with sy = 2 gives 4.
  g->rows = region->height / g->st.sy - 1;
  if (g->rows < 1) g->rows = 1;
  g->r0 = (int64_t{region->y} - frame->y) / g->st.sy;
  g->c0 = (int64_t{region->x} - frame->x) / g->st.sx;
  g->wr0 = weightOrigin ? region->y : 0;
  g->wc0 = weightOrigin ? region->x : 0;
  // With no columns Walk reads nothing, so the column limits need no check.
  if (g->cols == 0) return ZB_OK;
  // Columns read: weight nodes up to wc0 + (cols - 1) * sx, value nodes up to
  // c0 + cols - 1 (the last column of cells extends flat).
  if (g->r0 < 0 || g->c0 < 0 || g->wr0 < 0 || g->wc0 < 0 ||
      g->wc0 + (g->cols - 1) * g->st.sx >= g->weightLen || g->c0 + g->cols - 1 >= g->valueLen) {
    return ZB_INVALID_ARGUMENT;
  }
  return ZB_OK;
}

}  // namespace

// Pulls the plane towards table[value] by the grid weight. Interpolated values stay within 0..255,
// so the table needs 256 entries. Weight nodes are counted from the start of the weight array,
// whatever the region's origin.
int32_t BlendPlaneByGrid(int32_t plane, GtImage* image, const int32_t* valueRowLength,
                         uint8_t* const* valueData, const int32_t* weightRowLength,
                         uint8_t* const* weightData, const int32_t* startX, const int32_t* startY,
                         const GtRect* frame, const GtRect* region, const uint8_t* table,
                         int32_t cell) {
  if (!GtImageIsValid(image) || !frame || !RectInImage(frame, image->width, image->height) ||
      !table || cell < 1 || (cell & (cell - 1)) != 0) {
    return ZB_INVALID_ARGUMENT;
  }
  GridWalk g;
  const int32_t r = Prepare(plane, image, valueRowLength, valueData, weightRowLength, weightData,
                            startX, startY, frame, region, cell, false, &g);
  if (r != ZB_OK) return r;
  // The weight tops out at 255 of 256, so a trace of the old sample remains: table value 200 over
  // sample 100 at full weight gives 51100 >> 8 = 199.
  Walk(g, [table](int64_t p, int64_t v, int64_t w) { return (table[v] * w + p * (256 - w)) >> 8; });
  return ZB_OK;
}

// Works on cells of 4 samples and, unlike BlendPlaneByGrid, offsets the weight nodes by the
// region's origin. Luma can only get darker, while chroma is pulled towards a mix of the grid
// value and chromaTarget.
int32_t BlendPlaneByGridDarken(int32_t plane, GtImage* image, const int32_t* valueRowLength,
                               uint8_t* const* valueData, const int32_t* weightRowLength,
                               uint8_t* const* weightData, const int32_t* startX,
                               const int32_t* startY, const GtRect* frame, const GtRect* region,
                               uint8_t chromaTarget) {
  if (!frame || !image || frame->width <= 0 || frame->height <= 0 ||
      frame->width > image->width || frame->height > image->height) {
    return ZB_INVALID_ARGUMENT;
  }
  GridWalk g;
  const int32_t r = Prepare(plane, image, valueRowLength, valueData, weightRowLength, weightData,
                            startX, startY, frame, region, 4, true, &g);
  if (r != ZB_OK) return r;
  if (plane == 0) {
    Walk(g, [](int64_t p, int64_t v, int64_t w) -> int64_t {
      if (v >= p) return p;
      // The factors add up to 255 but the shift divides by 256, so the mix lands slightly low: p =
      // 200, v = 100, w = 128 gives 38200 >> 8 = 149.
      const int64_t b = (v * w + (255 - w) * p) >> 8;
      return p > (b & 255) ? b : p;
    });
  } else {
    const int64_t target = chromaTarget;
    Walk(g, [target](int64_t p, int64_t v, int64_t w) {
      // The grid value is first averaged with the target: v = 140 and target 120 make 130, which
      // at w = 128 moves a sample of 110 to 119.
      return (((v + target) >> 1) * w + p * (255 - w)) >> 8;
    });
  }
  return ZB_OK;
}
