// Skin toning and foundation (effect 3): a skin-weight mask at 1/8 of the
// image from the colour model of the largest face, shaped around the faces
// (mode 1) or everywhere with the face centres kept sharp (mode 2), three
// tone tables blended with the identity by the level, and their application
// through the mask enlarged bilinearly over 8 x 8 cells.
#include "skin_toning.h"

#include <stdlib.h>
#include <string.h>

#include "fx/skin.h"
#include "gt/fixmath.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "skin_internal.h"
#include "toning_tables.h"
#include "zbkit/boxfilter.h"
#include "zbkit/facerecords.h"

namespace fxskin {

namespace {

const uint8_t* CurveA(int32_t row) { return kToningCurvesA[row]; }
const uint8_t* CurveB(int32_t row) { return kToningCurvesB[row]; }

uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Blend(const uint8_t* curve, int64_t w, uint8_t* out) {
  for (int32_t i = 0; i < 256; ++i) out[i] = ClampByte(ToneBlendValue(curve, w, i));
}

void Identity(uint8_t* out) {
  for (int32_t i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i);
}

// The chroma table toward a foundation component c: the level's pull toward
// c, held between the two envelopes drawn toward the identity for a pale
// foundation colour (d is its squared chroma distance from neutral, at most
// 3200).
void Foundation(int64_t c, int64_t wF, int64_t d, uint8_t* out) {
  const uint8_t* lower = CurveA(7);
  const uint8_t* upper = CurveA(8);
  for (int64_t i = 0; i < 256; ++i) {
    const int64_t lo = (lower[i] * d + i * (3200 - d)) / 3200;
    const int64_t hi = (upper[i] * d + i * (3200 - d)) / 3200;
    const int64_t f = (c * wF + i * (4096 - wF)) / 4096;
    int64_t v = f < lo ? lo : f;
    if (v > hi) v = hi;
    out[i] = ClampByte(v);
  }
}

}  // namespace

int64_t ToneBlendValue(const uint8_t* curve, int64_t w, int32_t i) {
  return (w * curve[i] + (4096 - w) * i) / 4096;
}

void BuildToningTables(const ZbBeautifier* b, int64_t meanLuma, int64_t saturation,
                       ToningTables* out) {
  const int64_t level = b->toningLevel > 255 ? 255 : b->toningLevel;
  const int64_t P = level * 16;
  int64_t meanY = ((meanLuma >> 11) + 1) >> 1;
  const int64_t sat = ((saturation >> 11) + 1) >> 1;
  int64_t scaleIndex = meanY / 10;
  if (scaleIndex < 0) scaleIndex = 0;
  if (scaleIndex > 25) scaleIndex = 25;
  switch (b->toningType) {
    case 1: {
      const int64_t P1 = (level + 30 < 255 ? level + 30 : 255) * 16;
      const int64_t wY = (((kToningLevelScaleA[scaleIndex] * int64_t{4096}) / 10) * P1) >> 12;
      Blend(CurveA(0), wY, out->y);
      Blend(CurveA(1), P1 / 2, out->cb);
      Blend(CurveA(2), P1 / 100, out->cr);
      break;
    }
    case 2: {
      const int64_t wC = (P * 4915) >> 12;
      Blend(CurveA(6), P, out->y);
      Blend(CurveA(1), wC, out->cb);
      Blend(CurveA(2), wC, out->cr);
      break;
    }
    case 3:
      Blend(CurveA(3), P, out->y);
      Blend(CurveA(4), P, out->cb);
      Blend(CurveA(5), P, out->cr);
      break;
    case 4: {
      const int64_t wY = (((kToningLevelScaleB[scaleIndex] * int64_t{4096}) / 10) * P) >> 12;
      Blend(CurveB(0), wY, out->y);
      if (sat > 600) {
        Blend(CurveB(2), P, out->cb);  // the identity: Cb stays
        Blend(CurveB(1), P, out->cr);
      } else {
        const int64_t s = sat > 200 ? sat : 200;
        const int64_t k = (-5 * s) / 2 + 1700;
        Blend(CurveA(5), (((k * 4096) / 1000) * P) >> 12, out->cr);
        if (s < 400) {
          Blend(CurveA(5), (((((9 * k) / 10) * 4096) / 1000) * P) >> 12, out->cb);
        } else {
          Blend(CurveB(1), (P * 2703) >> 12, out->cb);
        }
      }
      break;
    }
    case 5: {
      Identity(out->y);
      const int64_t wF = (level * 2728) >> 8;
      const int64_t du = static_cast<int64_t>(b->foundationCb) - 128;
      const int64_t dv = static_cast<int64_t>(b->foundationCr) - 128;
      int64_t d = du * du + dv * dv;
      if (d > 3200) d = 3200;
      Foundation(b->foundationCb, wF, d, out->cb);
      Foundation(b->foundationCr, wF, d, out->cr);
      break;
    }
    default:  // the configuration admits types 1..5 only
      Identity(out->y);
      Identity(out->cb);
      Identity(out->cr);
      break;
  }
}

// ---------------------------------------------------------------------------
// Application.

namespace {

// Signed differences lut[v] - v.
struct Deltas {
  int32_t y[256], cb[256], cr[256];
  explicit Deltas(const ToningTables& t) {
    for (int32_t v = 0; v < 256; ++v) {
      y[v] = t.y[v] - v;
      cb[v] = t.cb[v] - v;
      cr[v] = t.cr[v] - v;
    }
  }
};

inline uint8_t Toned(uint8_t v, const int32_t* d, int32_t m) {
  return static_cast<uint8_t>(v + ((d[v] * m) >> 8));
}

// The mask nodes of an area of N x R cells whose top-left node is (c0, r0).
struct CellGrid {
  const uint8_t* mask;
  int64_t mw, mh;  // stride = mw
  int64_t c0, r0;
  int32_t N, R;
};

constexpr int32_t kChunkCells = 128;

// Weights of row v of the cells [i0, i1) of cell row j into out (8 per cell);
// false when all of them are 0. The last cell of a row (N >= 2) takes its
// left nodes on both sides, the last row of cells (R >= 2) the mask rows of
// the row above; a node past the mask (an area of a single cell across or
// down at the mask's edge) is clamped to the mask's last column or row.
bool RowWeights(const CellGrid& g, int32_t j, int32_t v, int32_t i0, int32_t i1, uint8_t* out) {
  const int32_t jj = (g.R >= 2 && j == g.R - 1) ? j - 1 : j;
  const int64_t row0 = g.r0 + jj < g.mh - 1 ? g.r0 + jj : g.mh - 1;
  const int64_t row1 = g.r0 + jj + 1 < g.mh - 1 ? g.r0 + jj + 1 : g.mh - 1;
  const uint8_t* top = g.mask + row0 * g.mw;
  const uint8_t* bottom = g.mask + row1 * g.mw;
  bool any = false;
  for (int32_t i = i0; i < i1; ++i) {
    const int64_t col = g.c0 + i < g.mw - 1 ? g.c0 + i : g.mw - 1;
    const bool last = g.N >= 2 && i == g.N - 1;
    const int64_t col1 = last ? col : (col + 1 < g.mw - 1 ? col + 1 : g.mw - 1);
    const int32_t a = top[col], e = top[col1], bb = bottom[col], f = bottom[col1];
    uint8_t* w = out + 8 * (i - i0);
    if ((a | e | bb | f) == 0) {
      memset(w, 0, 8);
      continue;
    }
    any = true;
    const int32_t left = 64 * a + 8 * v * (bb - a);
    const int32_t step = 8 * (e - a) + v * (f - bb - e + a);
    for (int32_t u = 0; u < 8; ++u) w[u] = static_cast<uint8_t>((left + u * step) >> 6);
  }
  return any;
}

// Walks the sample rows of one plane of the area. Sample row sr lies at luma
// row sr * rowStep of the area; its sample k takes the weight of luma column
// k * colStep. apply(sr, k0, k1, weights) handles samples k0..k1 - 1, the
// weight of sample k being weights[k * colStep].
template <typename Apply>
void WalkArea(const CellGrid& g, int32_t rowStep, int32_t colStep, Apply&& apply) {
  uint8_t buffer[kChunkCells * 8];
  const int64_t sampleRows = int64_t{8} * g.R / rowStep;
  for (int64_t sr = 0; sr < sampleRows; ++sr) {
    const int64_t ly = sr * rowStep;
    const int32_t j = static_cast<int32_t>(ly >> 3), v = static_cast<int32_t>(ly & 7);
    for (int32_t i0 = 0; i0 < g.N; i0 += kChunkCells) {
      const int32_t i1 = g.N - i0 < kChunkCells ? g.N : i0 + kChunkCells;
      if (!RowWeights(g, j, v, i0, i1, buffer)) continue;
      const int64_t k0 = int64_t{8} * i0 / colStep, k1 = int64_t{8} * i1 / colStep;
      apply(sr, k0, k1, buffer - k0 * colStep);
    }
  }
}

// One plane of single samples (planar luma, planar chroma): sample k of
// sample row sr is byte firstCol + k of plane row firstRow + sr.
void TonePlane(const GtPlane& p, int64_t firstRow, int64_t firstCol, const CellGrid& g,
               int32_t rowStep, int32_t colStep, const int32_t* d) {
  WalkArea(g, rowStep, colStep, [&](int64_t sr, int64_t k0, int64_t k1, const uint8_t* w) {
    uint8_t* row = PlaneRowMut(p, firstRow + sr) + firstCol;
    for (int64_t k = k0; k < k1; ++k) {
      const int32_t m = w[k * colStep];
      if (m != 0) row[k] = Toned(row[k], d, m);
    }
  });
}

// The interleaved chroma plane of NV12: pair k of chroma row sr, Cb then Cr.
void ToneChromaPairs(const GtPlane& p, int64_t firstRow, int64_t firstPair, const CellGrid& g,
                     const Deltas& d) {
  WalkArea(g, 2, 2, [&](int64_t sr, int64_t k0, int64_t k1, const uint8_t* w) {
    uint8_t* row = PlaneRowMut(p, firstRow + sr) + 2 * firstPair;
    for (int64_t k = k0; k < k1; ++k) {
      const int32_t m = w[2 * k];
      if (m == 0) continue;
      row[2 * k] = Toned(row[2 * k], d.cb, m);
      row[2 * k + 1] = Toned(row[2 * k + 1], d.cr, m);
    }
  });
}

// Packed 4:2:2 rows: pair q holds Y0 and Y1 with weights of pixels 2q and
// 2q + 1, and Cb and Cr with the weight of 2q.
void TonePacked(const GtPlane& p, GtFormat format, int64_t firstRow, int64_t firstPixel,
                const CellGrid& g, const Deltas& d) {
  const int64_t y0 = format == GT_FORMAT_UYVY ? 1 : 0;
  const int64_t cbAt = ChromaOffset(0, format), crAt = ChromaOffset(1, format);
  WalkArea(g, 1, 1, [&](int64_t sr, int64_t k0, int64_t k1, const uint8_t* w) {
    uint8_t* row = PlaneRowMut(p, firstRow + sr) + 2 * firstPixel;
    for (int64_t k = k0; k < k1; k += 2) {
      const int32_t m0 = w[k], m1 = w[k + 1];
      uint8_t* pair = row + 2 * k;
      if (m0 != 0) {
        pair[y0] = Toned(pair[y0], d.y, m0);
        pair[cbAt] = Toned(pair[cbAt], d.cb, m0);
        pair[crAt] = Toned(pair[crAt], d.cr, m0);
      }
      if (m1 != 0) pair[y0 + 2] = Toned(pair[y0 + 2], d.y, m1);
    }
  });
}

bool PlaneHasData(const GtPlane& p) { return p.data != nullptr && p.stride > 0; }

// The image has a size and some plane with both a stride and data, the mask
// has data.
bool Usable(const GtImage* image, const GtImage* mask) {
  if (image->width <= 0 || image->height <= 0) return false;
  if (mask->planes[0].data == nullptr || mask->width <= 0 || mask->height <= 0) return false;
  for (const GtPlane& p : image->planes) {
    if (PlaneHasData(p)) return true;
  }
  return false;
}

// The area with its corners moved to whole 8 x 8 blocks: the left and top
// down, the right and bottom from one past the area's end down, but never
// into the image's last partial block.
GtRect AlignedArea(const GtRect& a, int32_t W, int32_t H) {
  const int64_t x0 = a.x & ~7, y0 = a.y & ~7;
  int64_t right = (int64_t{a.x} + a.width + 1) & ~int64_t{7};
  int64_t bottom = (int64_t{a.y} + a.height + 1) & ~int64_t{7};
  if (right > (W & ~7)) right = W & ~7;
  if (bottom > (H & ~7)) bottom = H & ~7;
  return GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                static_cast<int32_t>(right - x0), static_cast<int32_t>(bottom - y0)};
}

CellGrid GridOf(const GtImage* mask, const GtRect& area) {
  CellGrid g;
  g.mask = mask->planes[0].data;
  g.mw = mask->width;
  g.mh = mask->height;
  g.c0 = area.x >> 3;
  g.r0 = area.y >> 3;
  g.N = area.width >> 3;
  g.R = area.height >> 3;
  return g;
}

}  // namespace

int32_t ApplyToningTables(GtImage* image, const GtImage* mask, const GtRect& area,
                          const ToningTables& tables) {
  const GtFormat f = image->format;
  const int32_t W = image->width, H = image->height;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  const bool planar =
      f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUV422_PLANAR || f == GT_FORMAT_I420;
  if (!packed && !planar && f != GT_FORMAT_NV12) return ZB_UNSUPPORTED;
  if (!Usable(image, mask)) return ZB_INVALID_ARGUMENT;
  const Deltas d(tables);

  if (packed) {
    if (!RectInImage(&area, W, H)) return ZB_INVALID_ARGUMENT;
    GtRect a = area;
    a.x &= ~1;
    if (!PlaneHasData(image->planes[0])) return ZB_FAILED;
    TonePacked(image->planes[0], f, a.y, a.x, GridOf(mask, a), d);
    return ZB_OK;
  }

  const GtRect a = AlignedArea(area, W, H);
  if (!RectInImage(&a, W, H)) return ZB_INVALID_ARGUMENT;
  if (!PlaneHasData(image->planes[0])) return ZB_FAILED;
  const CellGrid g = GridOf(mask, a);
  TonePlane(image->planes[0], a.y, a.x, g, 1, 1, d.y);

  if (f == GT_FORMAT_NV12) {
    if (W / mask->width != 8) return ZB_INVALID_ARGUMENT;
    if (!PlaneHasData(image->planes[1])) return ZB_FAILED;
    ToneChromaPairs(image->planes[1], a.y / 2, a.x / 2, g, d);
    return ZB_OK;
  }
  // Planar chroma: 4:4:4 per pixel, 4:2:2 per pair of columns, I420 per
  // 2 x 2 block, each sample with the weight of its top-left luma pixel.
  const int32_t colStep = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
  const int32_t rowStep = f == GT_FORMAT_I420 ? 2 : 1;
  const int32_t* lut[3] = {nullptr, d.cb, d.cr};
  for (int32_t plane = 1; plane <= 2; ++plane) {
    if (!Usable(image, mask)) return ZB_INVALID_ARGUMENT;
    if (!RectInImage(&a, W, H)) return ZB_INVALID_ARGUMENT;
    if (!PlaneHasData(image->planes[plane])) return ZB_FAILED;
    TonePlane(image->planes[plane], a.y / rowStep, a.x / colStep, g, rowStep, colStep,
              lut[plane]);
  }
  return ZB_OK;
}

}  // namespace fxskin

// ---------------------------------------------------------------------------
// The effect.

namespace {

using fxskin::FreeImageIfHeld;

bool IsFaceRecord(const FaceWork& w) { return w.isFace != 0; }

int32_t LargerSide(const GtRect& r) { return r.width > r.height ? r.width : r.height; }

uint32_t Ratio(int64_t a, int64_t b) { return b > 0 ? static_cast<uint32_t>((a << 10) / b) : 0; }

// Fills the part of the rectangle inside the plane.
void FillClipped(GtImage* image, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t value) {
  int64_t x1 = x + w, y1 = y + h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x1 > image->width) x1 = image->width;
  if (y1 > image->height) y1 = image->height;
  if (x1 <= x || y1 <= y) return;
  const GtRect r = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x1 - x),
                    static_cast<int32_t>(y1 - y)};
  FillRectPlane(&r, image, value);
}

void FillPlane(GtImage* image, uint8_t value) {
  memset(image->planes[0].data, value,
         static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
}

struct Area {
  int64_t left, top, width, height;  // mask pixels
};

// Mode 2: the face mask is 255 except the middle two thirds of every face,
// blurred; the skin mask is blurred where the face mask is high, so the face
// centres keep their weights.
int32_t ShapeEverywhere(ZbBeautifier* b, GtImage* skin, GtImage* faceMask, int64_t L) {
  const int64_t mw = skin->width, mh = skin->height;
  FillPlane(faceMask, 255);
  const int64_t longMask = mw > mh ? mw : mh;
  const int64_t longDet = b->detectionWidth > b->detectionHeight ? b->detectionWidth
                                                                 : b->detectionHeight;
  const int64_t s = (longMask << 10) / longDet;
  for (int32_t k = 0; k < b->faceWorkCount; ++k) {
    const FaceWork& w = b->faceWork[k];
    if (!IsFaceRecord(w)) continue;
    const GtRect& f = w.input.face;
    const int64_t x = RoundShift64(f.x * s, 10), y = RoundShift64(f.y * s, 10);
    const int64_t fw = RoundShift64(f.width * s, 10), fh = RoundShift64(f.height * s, 10);
    const int64_t t = fw / 3;
    FillClipped(faceMask, x + (t >> 1), y, fw - t, fh - (fw - t) / 6, 0);
  }
  int32_t r = BoxFilterRepeat(b, faceMask, static_cast<uint32_t>(L >> 3), 2);
  if (r != ZB_OK) return r;
  const int64_t window = (L >> 3) > 3 ? (L >> 3) : 3;
  return BoxFilterPlaneMasked(&b->heap, skin, static_cast<uint32_t>(window),
                              &faceMask->planes[0].data);
}

// Mode 1: a box around every face, stretched by a quarter of the face along
// its vertical axis and moved sideways for turned faces, blurred; the skin
// weights are multiplied by it and the area shrinks to the boxes' union.
int32_t ShapeAroundFaces(ZbBeautifier* b, GtImage* skin, GtImage* faceMask, int64_t L, Area* area) {
  const int32_t mw = skin->width, mh = skin->height;
  const int32_t sx = static_cast<int32_t>(Ratio(mw, b->detectionWidth));
  const int32_t sy = static_cast<int32_t>(Ratio(mh, b->detectionHeight));
  FillPlane(faceMask, 0);
  int64_t minX = mw, minY = mh, maxX = 0, maxY = 0;
  bool seen = false;
  for (int32_t k = 0; k < b->faceWorkCount; ++k) {
    const FaceWork& w = b->faceWork[k];
    if (!IsFaceRecord(w)) continue;
    seen = true;
    ZbFaceInput f;
    ScaleFaceRecord(&w.input, &f, sx, sy);
    const int32_t fw = f.face.width, fh = f.face.height;
    const int32_t step = fxskin::RollStep(w.input.roll);
    const int32_t c = kCos5Percent[step], n = kSin5Percent[step];
    const int32_t a = std::abs(c * (fh / 4) / 100), bm = std::abs(n * (fw / 4) / 100);
    int32_t u = 0, v = 0;
    const int32_t oop = w.input.outOfPlane;
    if (oop == 45 || oop == 90) {
      u = ((fh / 8) * n) / 100;
      v = ((fw / 8) * c) / 100;
    } else if (oop == -45 || oop == -90) {
      u = ((-fh / 8) * n) / 100;
      v = ((-fw / 8) * c) / 100;
    }
    int32_t top = u - a, left = v - bm, bottom = u + a, right = v + bm;
    if (fw <= 11) {
      top -= 3;
      left -= 3;
      bottom += 3;
      right += 3;
    }
    GtRect box;
    ExpandRectAligned(&box, &f.face, top, left, bottom, right, mw, mh, b->boundImage.format);
    FillRectPlane(&box, faceMask, 255);
    if (box.x < minX) minX = box.x;
    if (box.y < minY) minY = box.y;
    if (int64_t{box.x} + box.width > maxX) maxX = int64_t{box.x} + box.width;
    if (int64_t{box.y} + box.height > maxY) maxY = int64_t{box.y} + box.height;
  }
  if (!seen) {
    // Whole image without faces: the skin mask blurred once.
    const int64_t window = (L >> 3) > 3 ? (L >> 3) : 3;
    return BoxFilterRepeat(b, skin, static_cast<uint32_t>(window), 1);
  }
  const int64_t window = (L >> 2) > 3 ? (L >> 2) : 3;
  const int32_t r = BoxFilterRepeat(b, faceMask, static_cast<uint32_t>(window), 3);
  if (r != ZB_OK) return r;
  if (minY < maxY && minX < maxX) {
    const int64_t m = ((3 * L) >> 3) > 3 ? ((3 * L) >> 3) : 3;
    area->left = minX - m > 0 ? minX - m : 0;
    area->top = minY - m > 0 ? minY - m : 0;
    area->width = (maxX + m < mw ? maxX + m : mw) - area->left;
    area->height = (maxY + m < mh ? maxY + m : mh) - area->top;
  }
  // Away from the boxes the face mask is 0, so nothing there is toned.
  const size_t n = static_cast<size_t>(mw) * static_cast<size_t>(mh);
  uint8_t* p = skin->planes[0].data;
  const uint8_t* q = faceMask->planes[0].data;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] * q[i]) >> 8);
  return ZB_OK;
}

int32_t Tone(ZbBeautifier* b) {
  Heap* heap = b->heap;
  const GtImage* bound = &b->boundImage;
  const int64_t W = bound->width, H = bound->height;
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return ZB_INVALID_ARGUMENT;

  // 1. Working copy (one the beautifier still owns is given back first).
  if (b->ownsWorkingImage) FreeImageIfHeld(heap, &b->workingImage);
  int32_t r = WorkingCopyWidth(heap, bound, b->workingWidth, b->workingHeight, &b->workingImage);
  b->ownsWorkingImage = 1;
  if (r != ZB_OK) return r;
  if (static_cast<uint32_t>(W) <= static_cast<uint32_t>(b->workingWidth)) {
    b->workingWidth = static_cast<int32_t>(W);
    b->workingHeight = static_cast<int32_t>(H);
  }

  // 2. The skin mask, one weight per 8 x 8 block (sizes in 32 bits: a side
  // of 32,768 or more keeps a mask that covers it).
  const int64_t maskW = W / 8, maskH = H / 8;
  FreeImageIfHeld(heap, &b->maskImage);
  r = CreateGrayImage(heap, &b->maskImage, static_cast<int32_t>(maskW), static_cast<int32_t>(maskH));
  if (r != ZB_OK) return r;
  GtImage* skin = &b->maskImage;
  FillPlane(skin, 0);

  // 3-5. The largest face and the colour model.
  int64_t Lmax = 0;
  for (int32_t k = 0; k < b->faceWorkCount && b->faceWork != nullptr; ++k) {
    const FaceWork& w = b->faceWork[k];
    if (!IsFaceRecord(w)) continue;
    const int64_t side = LargerSide(w.input.face);
    if (side > Lmax) Lmax = side;
  }
  const int64_t longDet = b->detectionWidth > b->detectionHeight ? b->detectionWidth
                                                                 : b->detectionHeight;
  int64_t meanLuma = 0, saturation = 0;
  if (Lmax <= 0) {
    if ((b->configFlags & ZB_CONFIG_WHOLE_IMAGE) == 0) return ZB_NOT_APPLICABLE;
    Lmax = static_cast<uint32_t>(longDet) / 5;
    r = SkinColourMask(b, &b->workingImage, kDefaultSkinMeans, kDefaultSkinAxes,
                       kDefaultSkinSaturation);
    if (r != ZB_OK) return r;
    meanLuma = kDefaultSkinMeanLuma;
    saturation = kDefaultSkinSaturation;
  } else {
    if (b->toningType == 5) b->toningMode = 1;
    if (static_cast<uint64_t>(10 * longDet) / static_cast<uint64_t>(Lmax) < 26) b->toningMode = 2;
    const FaceWork* model = nullptr;
    for (int32_t k = 0; k < b->faceWorkCount && model == nullptr; ++k) {
      const FaceWork& w = b->faceWork[k];
      if (IsFaceRecord(w) && LargerSide(w.input.face) == Lmax) model = &w;
    }
    r = EstimateSkinColourModel(b, &model->input, &meanLuma, &saturation);
    if (r != ZB_OK) return r;
  }

  // 6-11. Size unit, first blur and the shaping by mode.
  GtImage faceMask;
  memset(&faceMask, 0, sizeof(faceMask));
  r = CreateGrayImage(heap, &faceMask, static_cast<int32_t>(maskW), static_cast<int32_t>(maskH));
  if (r != ZB_OK) return r;
  const int64_t L = static_cast<int64_t>(static_cast<uint64_t>(maskW) * static_cast<uint64_t>(Lmax) /
                                         static_cast<uint64_t>(b->detectionWidth));
  Area area = {0, 0, maskW, maskH};
  r = BoxFilterPlane(b, skin, nullptr, static_cast<uint32_t>(L / 12 > 3 ? L / 12 : 3));
  if (r == ZB_OK) r = BoxFilterPlane(b, skin, nullptr, static_cast<uint32_t>(L / 16));
  if (r == ZB_OK) {
    r = b->toningMode == 2 ? ShapeEverywhere(b, skin, &faceMask, L)
                           : ShapeAroundFaces(b, skin, &faceMask, L, &area);
  }
  FreeImageIfHeld(heap, &faceMask);
  if (r != ZB_OK) return r;

  // Tables.
  fxskin::ToningTables tables;
  fxskin::BuildToningTables(b, meanLuma, saturation, &tables);

  // 14. The area in image pixels.
  const int64_t sxi = (W << 10) / maskW, syi = (H << 10) / maskH;
  const auto q10 = [](int64_t v) { return static_cast<int32_t>(fxskin::RoundQ10(v)); };
  const GtRect imageArea = {q10(area.left * sxi), q10(area.top * syi), q10(area.width * sxi),
                            q10(area.height * syi)};
  return fxskin::ApplyToningTables(&b->boundImage, skin, imageArea, tables);
}

}  // namespace

int32_t ApplySkinToning(ZbBeautifier* b) {
  const int32_t r = Tone(b);
  // 19. The working copy and the mask go back on every path.
  FreeImageIfHeld(b->heap, &b->workingImage);
  FreeImageIfHeld(b->heap, &b->maskImage);
  return r;
}
