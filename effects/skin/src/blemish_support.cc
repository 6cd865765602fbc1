// The image operations of blemish removal: a bilinear resize and a contrast
// stretch of gray images, the blurred channel of a rectangle, and the blend
// of an image region toward lifted low-resolution colour grids by a
// low-resolution weight grid.
#include "blemish_support.h"

#include <string.h>

#include "fx/skin.h"
#include "gt/fixmath.h"
#include "gt/gridblend.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "gt/rect.h"
#include "skin_internal.h"
#include "zbkit/boxfilter.h"

using fxskin::PlaneRow;
using fxskin::PlaneRowMut;

namespace fxskin {

namespace {

// T[v] = min(255, (256 v + K / 2) / K): v x 256 / K rounded half up.
constexpr LiftTable MakeLift(int32_t K) {
  LiftTable t{};
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t x = (256 * v + K / 2) / K;
    t.v[v] = static_cast<uint8_t>(x < 255 ? x : 255);
  }
  return t;
}

}  // namespace

const LiftTable kLumaLift = MakeLift(251);
const LiftTable kCbLift = MakeLift(252);
const LiftTable kCrLift = MakeLift(250);

}  // namespace fxskin

// ---------------------------------------------------------------------------

int32_t ResizeGrayBilinear(const GtImage* src, GtImage* dst) {
  if (src == nullptr || src->format != GT_FORMAT_GRAY) return ZB_UNSUPPORTED;
  if (dst == nullptr || src->planes[0].data == nullptr || dst->planes[0].data == nullptr ||
      src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  const int64_t stepX = (sw << 16) / dw, stepY = (sh << 16) / dh;
  // Destination columns (rows) whose source position has a right (lower)
  // neighbour: floor(((dw << 16) / sw) * (sw - 1) / 2^16), in 64 bits so that
  // sides of 32,768 and more keep their count.
  int64_t ci = (((dw << 16) / sw) * (sw - 1)) >> 16;
  int64_t ri = (((dh << 16) / sh) * (sh - 1)) >> 16;
  if (ci > dw) ci = dw;
  if (ri > dh) ri = dh;
  const GtPlane& sp = src->planes[0];
  const GtPlane& dp = dst->planes[0];
  const int64_t lastCol = sw - 1;
  const uint8_t* lastRow = PlaneRow(sp, sh - 1);

  for (int64_t row = 0; row < dh; ++row) {
    uint8_t* out = PlaneRowMut(dp, row);
    if (row < ri) {
      const int64_t Y = row * stepY;
      const int64_t r = Y >> 16, fy = Y & 0xFFFF;
      const uint8_t* s0 = PlaneRow(sp, r);
      const uint8_t* s1 = PlaneRow(sp, r + 1);
      const auto vertical = [&](int64_t c) { return s0[c] + (((s1[c] - s0[c]) * fy) >> 16); };
      if (ci == 0) {
        const uint8_t v = static_cast<uint8_t>(vertical(0));
        for (int64_t col = 0; col < dw; ++col) out[col] = v;
        continue;
      }
      int64_t c = -1, left = 0, right = 0;
      for (int64_t col = 0; col < ci; ++col) {
        const int64_t X = col * stepX;
        if ((X >> 16) != c) {
          c = X >> 16;
          left = vertical(c);
          right = vertical(c + 1);
        }
        out[col] = static_cast<uint8_t>(left + (((right - left) * (X & 0xFFFF)) >> 16));
      }
      const uint8_t edge = static_cast<uint8_t>(vertical(lastCol));
      for (int64_t col = ci; col < dw; ++col) out[col] = edge;
    } else {
      if (ci == 0) {
        memset(out, lastRow[0], static_cast<size_t>(dw));
        continue;
      }
      for (int64_t col = 0; col < ci; ++col) {
        const int64_t X = col * stepX;
        const int64_t c = X >> 16;
        out[col] = static_cast<uint8_t>(lastRow[c] +
                                        (((lastRow[c + 1] - lastRow[c]) * (X & 0xFFFF)) >> 16));
      }
      for (int64_t col = ci; col < dw; ++col) out[col] = lastRow[lastCol];
    }
  }
  return ZB_OK;
}

void StretchGrayContrast(GtImage* image, int32_t n) {
  if (GtImageIsValid(image) == 0 || image->planes[0].data == nullptr) return;
  const GtPlane& p = image->planes[0];
  int32_t lo = 255, hi = 0;
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t* row = PlaneRow(p, y);
    for (int32_t x = 0; x < image->width; ++x) {
      if (row[x] < lo) lo = row[x];
      if (row[x] > hi) hi = row[x];
    }
  }
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = PlaneRowMut(p, y);
    if (hi == lo) {
      memset(row, 0, static_cast<size_t>(image->width));
      continue;
    }
    for (int32_t x = 0; x < image->width; ++x) {
      row[x] = static_cast<uint8_t>((row[x] - lo) * n / (hi - lo));
    }
  }
}

int32_t BlurredChannelRect(ZbBeautifier* b, const GtImage* src, int32_t channel, int32_t width,
                           int32_t height, const GtRect* rect, uint32_t window, GtImage* out) {
  const int32_t r = CreateGrayImage(b->heap, out, width, height);
  if (r != ZB_OK) return r;
  ExtractChannel(src, channel, rect, out);
  return BoxFilterRepeat(b, out, window, 1);
}

// ---------------------------------------------------------------------------
// BlendColourGrids.

namespace {

using fxskin::kCbLift;
using fxskin::kCrLift;
using fxskin::kLumaLift;

inline uint8_t Lifted(uint8_t s, int32_t w, int32_t g, const uint8_t* table) {
  return static_cast<uint8_t>((s * (256 - w) + table[g] * w) >> 8);
}

// A grid: gray nodes, row step = width.
struct Grid {
  const uint8_t* data;
  int64_t w, h;
  uint8_t At(int64_t x, int64_t y) const { return data[y * w + x]; }
};

bool GridOf(const GtImage* image, Grid* g) {
  if (image == nullptr || image->planes[0].data == nullptr || image->width <= 0 ||
      image->height <= 0) {
    return false;
  }
  *g = Grid{image->planes[0].data, image->width, image->height};
  return true;
}

// Bilinear value at (x, y) of a cell of side p = 2^L between the corner
// nodes A (top left), B (top right), C (bottom left) and D.
inline int32_t CellValue(int32_t A, int32_t B, int32_t C, int32_t D, int32_t p, int32_t L,
                         int32_t x, int32_t y) {
  return (p * p * A + x * p * (B - A) + y * p * (C - A) + x * y * (D - B - C + A)) >> (2 * L);
}

struct Walk {
  GtImage* image;
  Grid luma, cb, cr, weight;
  int64_t imX, imY;  // image pixel of the blend rectangle's first node
  int64_t offX, offY;  // the blend rectangle's first node in the grids
  int64_t cols, rows;  // nodes of the blend rectangle
  int32_t p, L;
};

bool InsideGrid(const Grid& g, int64_t lastX, int64_t lastY) { return lastX < g.w && lastY < g.h; }

// Packed 4:2:2, one node per pixel: every row of the blend rectangle, pixel
// pairs.
void PackedPerPixel(const Walk& k) {
  const GtImage* im = k.image;
  const GtFormat f = im->format;
  const int64_t y0 = f == GT_FORMAT_UYVY ? 1 : 0;
  const int64_t pairs = k.cols / 2 > 0 ? k.cols / 2 : 1;
  for (int64_t j = 0; j < k.rows; ++j) {
    const int64_t y = k.imY + j;
    if (y < 0 || y >= im->height) continue;
    uint8_t* row = PlaneRowMut(im->planes[0], y);
    const int64_t gy = k.offY + j;
    for (int64_t q = 0; q < pairs; ++q) {
      const int64_t gx = k.offX + 2 * q;
      const int64_t px = k.imX + 2 * q;
      if (px < 0 || px + 1 >= im->width) continue;
      const int32_t w0 = k.weight.At(gx, gy), w1 = k.weight.At(gx + 1, gy);
      uint8_t* pair = row + 2 * px;
      const int64_t cbAt = ChromaOffset(static_cast<int32_t>(px), f);
      const int64_t crAt = OtherChromaOffset(static_cast<int32_t>(px), f);
      if (w0 > 0) {
        pair[y0] = Lifted(pair[y0], w0, k.luma.At(gx, gy), kLumaLift.v);
        pair[cbAt] = Lifted(pair[cbAt], w0, k.cb.At(gx / 2, gy), kCbLift.v);
      }
      if (w1 > 0) {
        pair[y0 + 2] = Lifted(pair[y0 + 2], w1, k.luma.At(gx + 1, gy), kLumaLift.v);
        pair[crAt] = Lifted(pair[crAt], w1, k.cr.At(gx / 2, gy), kCrLift.v);
      }
    }
  }
}

// Packed 4:2:2 with cells of p x p pixels (p / 2 pairs across). Cells 2i'
// and 2i' + 1 share chroma nodes i' and i' + 1 and both interpolate them
// with x = the pair's index within the cell.
void PackedCells(const Walk& k) {
  const GtImage* im = k.image;
  const GtFormat f = im->format;
  const int64_t y0 = f == GT_FORMAT_UYVY ? 1 : 0;
  const int32_t p = k.p, L = k.L;
  const int64_t cellRows = k.rows - 1 > 0 ? k.rows - 1 : 1;
  for (int64_t j = 0; j < cellRows; ++j) {
    const int64_t gy = k.offY + j;
    for (int64_t i = 0; i < k.cols; ++i) {
      const bool last = i == k.cols - 1;
      const int64_t gx = k.offX + i, gx1 = last ? gx : gx + 1;
      const int32_t wA = k.weight.At(gx, gy), wB = k.weight.At(gx1, gy);
      const int32_t wC = k.weight.At(gx, gy + 1), wD = k.weight.At(gx1, gy + 1);
      if ((wA | wB | wC | wD) == 0) continue;
      const int32_t lA = k.luma.At(gx, gy), lB = k.luma.At(gx1, gy);
      const int32_t lC = k.luma.At(gx, gy + 1), lD = k.luma.At(gx1, gy + 1);
      const int64_t cx = gx >> 1;
      const int64_t cx1 = cx + 1 < k.cb.w ? cx + 1 : cx;
      const int32_t bA = k.cb.At(cx, gy), bB = k.cb.At(cx1, gy);
      const int32_t bC = k.cb.At(cx, gy + 1), bD = k.cb.At(cx1, gy + 1);
      const int32_t rA = k.cr.At(cx, gy), rB = k.cr.At(cx1, gy);
      const int32_t rC = k.cr.At(cx, gy + 1), rD = k.cr.At(cx1, gy + 1);
      for (int32_t yy = 0; yy < p; ++yy) {
        const int64_t y = k.imY + j * p + yy;
        if (y < 0 || y >= im->height) continue;
        uint8_t* row = PlaneRowMut(im->planes[0], y);
        for (int32_t q = 0; q < p / 2; ++q) {
          const int64_t px = k.imX + i * p + 2 * q;
          if (px < 0 || px + 1 >= im->width) continue;
          const int32_t w0 = CellValue(wA, wB, wC, wD, p, L, 2 * q, yy);
          if (w0 <= 0) continue;
          const int32_t w1 = CellValue(wA, wB, wC, wD, p, L, 2 * q + 1, yy);
          uint8_t* pair = row + 2 * px;
          const int64_t cbAt = ChromaOffset(static_cast<int32_t>(px), f);
          const int64_t crAt = OtherChromaOffset(static_cast<int32_t>(px), f);
          pair[y0] = Lifted(pair[y0], w0, CellValue(lA, lB, lC, lD, p, L, 2 * q, yy), kLumaLift.v);
          pair[cbAt] = Lifted(pair[cbAt], w0, CellValue(bA, bB, bC, bD, p, L, q, yy), kCbLift.v);
          pair[y0 + 2] =
              Lifted(pair[y0 + 2], w1, CellValue(lA, lB, lC, lD, p, L, 2 * q + 1, yy), kLumaLift.v);
          pair[crAt] = Lifted(pair[crAt], w1, CellValue(rA, rB, rC, rD, p, L, q, yy), kCrLift.v);
        }
      }
    }
  }
}

// The interleaved chroma of NV12: cells of p x p chroma pairs (2p x 2p
// pixels), weight nodes two apart, chroma nodes one apart.
void Nv12ChromaCells(const Walk& k) {
  const GtImage* im = k.image;
  const GtPlane& plane = im->planes[1];
  const int64_t chromaW = im->width / 2, chromaH = im->height / 2;
  const int32_t p = k.p, L = k.L;
  const int64_t cellCols = k.cols / 2, cellRows = k.rows / 2 - 1;
  const int64_t cOffX = k.offX / 2, cOffY = k.offY / 2;
  const int64_t cImX = k.imX / 2, cImY = k.imY / 2;
  for (int64_t j = 0; j < cellRows; ++j) {
    for (int64_t i = 0; i < cellCols; ++i) {
      const bool last = i == cellCols - 1;
      const int64_t wx = k.offX + 2 * i, wx1 = last ? wx : wx + 2;
      const int64_t wy = k.offY + 2 * j, wy1 = wy + 2;
      const int32_t wA = k.weight.At(wx, wy), wB = k.weight.At(wx1, wy);
      const int32_t wC = k.weight.At(wx, wy1), wD = k.weight.At(wx1, wy1);
      if ((wA | wB | wC | wD) == 0) continue;
      const int64_t cx = cOffX + i, cx1 = last ? cx : cx + 1, cy = cOffY + j;
      const int32_t bA = k.cb.At(cx, cy), bB = k.cb.At(cx1, cy);
      const int32_t bC = k.cb.At(cx, cy + 1), bD = k.cb.At(cx1, cy + 1);
      const int32_t rA = k.cr.At(cx, cy), rB = k.cr.At(cx1, cy);
      const int32_t rC = k.cr.At(cx, cy + 1), rD = k.cr.At(cx1, cy + 1);
      for (int32_t yy = 0; yy < p; ++yy) {
        const int64_t y = cImY + j * p + yy;
        if (y < 0 || y >= chromaH) continue;
        uint8_t* row = PlaneRowMut(plane, y);
        for (int32_t xx = 0; xx < p; ++xx) {
          const int64_t x = cImX + i * p + xx;
          if (x < 0 || x >= chromaW) continue;
          const int32_t w = CellValue(wA, wB, wC, wD, p, L, xx, yy);
          if (w <= 0) continue;
          row[2 * x] = Lifted(row[2 * x], w, CellValue(bA, bB, bC, bD, p, L, xx, yy), kCbLift.v);
          row[2 * x + 1] =
              Lifted(row[2 * x + 1], w, CellValue(rA, rB, rC, rD, p, L, xx, yy), kCrLift.v);
        }
      }
    }
  }
}

// One plane through the toolkit's grid blend, the weight grid and the value
// grid both starting at the blend rectangle's first node.
int32_t PlaneByGrid(const Walk& k, int32_t plane, const Grid& value, int64_t valueOffX,
                    int64_t valueOffY, const uint8_t* table) {
  const int32_t valueLen = static_cast<int32_t>(value.w);
  uint8_t* valueData = const_cast<uint8_t*>(value.data + valueOffY * value.w + valueOffX);
  const int32_t weightLen = static_cast<int32_t>(k.weight.w);
  uint8_t* weightData = const_cast<uint8_t*>(k.weight.data + k.offY * k.weight.w + k.offX);
  const int32_t startX = static_cast<int32_t>(k.imX), startY = static_cast<int32_t>(k.imY);
  const GtRect region = {0, 0, static_cast<int32_t>(k.cols), static_cast<int32_t>(k.rows)};
  return BlendPlaneByGrid(plane, k.image, &valueLen, &valueData, &weightLen, &weightData, &startX,
                          &startY, &region, &region, table, k.p);
}

}  // namespace

int32_t BlendColourGrids(GtImage* image, const GtImage* luma, const GtImage* cb, const GtImage* cr,
                         const GtImage* weight, const GtRect* imageRect, const GtRect* gridRect,
                         const GtRect* blendRect, int32_t cell) {
  if (image == nullptr) return ZB_INVALID_ARGUMENT;
  const GtFormat f = image->format;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  const bool planar =
      f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUV422_PLANAR || f == GT_FORMAT_I420;
  if (!packed && !planar && f != GT_FORMAT_NV12) return ZB_NOT_APPLICABLE;
  if (GtImageIsValid(image) == 0 || imageRect == nullptr || gridRect == nullptr ||
      blendRect == nullptr || !RectInImage(gridRect, image->width, image->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (cell < 1 || (cell & (cell - 1)) != 0) return ZB_INVALID_ARGUMENT;
  Walk k;
  k.image = image;
  if (!GridOf(luma, &k.luma) || !GridOf(cb, &k.cb) || !GridOf(cr, &k.cr) ||
      !GridOf(weight, &k.weight)) {
    return ZB_INVALID_ARGUMENT;
  }
  // The blend rectangle lies inside the grid rectangle.
  const GtRect& g = *gridRect;
  const GtRect& r = *blendRect;
  if (r.width < 1 || r.height < 1 || r.x < g.x || r.y < g.y ||
      int64_t{r.x} + r.width > int64_t{g.x} + g.width ||
      int64_t{r.y} + r.height > int64_t{g.y} + g.height) {
    return ZB_INVALID_ARGUMENT;
  }
  k.p = cell;
  k.L = FloorLog2(static_cast<uint32_t>(cell));
  k.offX = int64_t{r.x} - g.x;
  k.offY = int64_t{r.y} - g.y;
  k.cols = r.width;
  k.rows = r.height;
  k.imX = imageRect->x + k.offX * cell;
  k.imY = imageRect->y + k.offY * cell;
  // Chroma node counts per luma node: half the columns for 4:2:2 and 4:2:0,
  // half the rows for 4:2:0.
  const int64_t hx = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
  const int64_t vy = (f == GT_FORMAT_NV12 || f == GT_FORMAT_I420) ? 2 : 1;
  if ((k.offX % hx) != 0 || (k.offY % vy) != 0) return ZB_INVALID_ARGUMENT;

  // Every node a walk reads lies inside its grid; the cell walks read one row
  // of nodes below their last row of cells, which a single row of nodes does
  // not have.
  if (packed && cell < 2) {
    const int64_t pairs = k.cols / 2 > 0 ? k.cols / 2 : 1;
    const int64_t lastX = k.offX + 2 * pairs - 1, lastY = k.offY + k.rows - 1;
    if (!InsideGrid(k.weight, lastX, lastY) || !InsideGrid(k.luma, lastX, lastY) ||
        !InsideGrid(k.cb, lastX / 2, lastY) || !InsideGrid(k.cr, lastX / 2, lastY)) {
      return ZB_INVALID_ARGUMENT;
    }
    PackedPerPixel(k);
    return ZB_OK;
  }
  if (packed) {
    const int64_t cellRows = k.rows - 1 > 0 ? k.rows - 1 : 1;
    const int64_t lastX = k.offX + k.cols - 1, lastY = k.offY + cellRows;
    if (!InsideGrid(k.weight, lastX, lastY) || !InsideGrid(k.luma, lastX, lastY) ||
        !InsideGrid(k.cb, lastX / 2, lastY) || !InsideGrid(k.cr, lastX / 2, lastY)) {
      return ZB_INVALID_ARGUMENT;
    }
    PackedCells(k);
    return ZB_OK;
  }
  // Planes through the toolkit's grid blend: plane 0 by the luma grid and,
  // for the planar formats, planes 1 and 2 by the chroma grids (weight nodes
  // every chroma step).
  const int64_t lumaRows = k.rows - 1 > 0 ? k.rows - 1 : 1;
  if (!InsideGrid(k.weight, k.offX + k.cols - 1, k.offY + lumaRows) ||
      !InsideGrid(k.luma, k.offX + k.cols - 1, k.offY + lumaRows)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (planar) {
    const int64_t cCols = k.cols / hx;
    const int64_t cRows = k.rows / vy - 1 > 0 ? k.rows / vy - 1 : 1;
    if (cCols > 0) {
      const int64_t lastX = k.offX / hx + cCols - 1, lastY = k.offY / vy + cRows;
      if (!InsideGrid(k.cb, lastX, lastY) || !InsideGrid(k.cr, lastX, lastY) ||
          !InsideGrid(k.weight, k.offX + (cCols - 1) * hx, k.offY + cRows * vy)) {
        return ZB_INVALID_ARGUMENT;
      }
    }
  } else {
    const int64_t cellCols = k.cols / 2, cellRows = k.rows / 2 - 1;
    if (cellCols > 0 && cellRows > 0) {
      const int64_t lastX = k.offX / 2 + cellCols - 1, lastY = k.offY / 2 + cellRows;
      if (!InsideGrid(k.cb, lastX, lastY) || !InsideGrid(k.cr, lastX, lastY) ||
          !InsideGrid(k.weight, k.offX + 2 * (cellCols - 1), k.offY + 2 * cellRows)) {
        return ZB_INVALID_ARGUMENT;
      }
    }
  }
  int32_t result = PlaneByGrid(k, 0, k.luma, k.offX, k.offY, kLumaLift.v);
  if (result != ZB_OK) return result;
  if (f == GT_FORMAT_NV12) {
    // The packed path's checks, then the interleaved chroma.
    if (GtImageIsValid(image) == 0 || !RectInImage(gridRect, image->width, image->height)) {
      return ZB_INVALID_ARGUMENT;
    }
    if (image->planes[1].data == nullptr) return ZB_INVALID_ARGUMENT;
    Nv12ChromaCells(k);
    return ZB_OK;
  }
  result = PlaneByGrid(k, 1, k.cb, k.offX / hx, k.offY / vy, kCbLift.v);
  if (result != ZB_OK) return result;
  return PlaneByGrid(k, 2, k.cr, k.offX / hx, k.offY / vy, kCrLift.v);
}
