// Video mode: following a face by its appearance. A track keeps a column
// profile and a row profile of its face patch (luma, Cb and Cr sums per bin);
// the tracker shifts them over the current frame, along x, then y, then x
// again, at quarter-bin precision, and measures them again where the face is.
#include <string.h>

#include "dq_internal.h"

namespace {

constexpr int64_t kOne = 1 << 16;  // one pixel in 16.16

int64_t ClampIndex(int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// Bilinear value of an 8-bit plane at (sx, sy) in 16.16. Samples are `step`
// bytes apart along a row (1 for luma, 2 for one channel of the interleaved
// chroma). The neighbour indices are clamped to the plane, so a sample on the
// last column or row never reads past its row or the plane.
int32_t Bilinear(const uint8_t* plane, int64_t stride, int64_t cols, int64_t rows, int64_t step,
                 int64_t sx, int64_t sy) {
  const int64_t ix = sx >> 16, iy = sy >> 16;
  const int64_t x0 = ClampIndex(ix, cols - 1), x1 = ClampIndex(ix + 1, cols - 1);
  const int64_t y0 = ClampIndex(iy, rows - 1), y1 = ClampIndex(iy + 1, rows - 1);
  const int64_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
  const int64_t p00 = plane[y0 * stride + x0 * step], p10 = plane[y0 * stride + x1 * step];
  const int64_t p01 = plane[y1 * stride + x0 * step], p11 = plane[y1 * stride + x1 * step];
  const int64_t top = p00 + (((p10 - p00) * fx) >> 16);
  const int64_t bottom = p01 + (((p11 - p01) * fx) >> 16);
  return static_cast<int32_t>(top + (((bottom - top) * fy) >> 16));
}

struct Planes {
  const uint8_t* luma;
  const uint8_t* chroma;
  int64_t W, H;  // luma size; the chroma has W / 2 pairs by H / 2 rows
};

Planes FramePlanes(const DqDetector* d) {
  const DqBuffer* f = d->cur.frame;
  const uint8_t* luma = static_cast<const uint8_t*>(f->pixels);
  return Planes{luma, luma + static_cast<size_t>(f->width) * f->height, f->width, f->height};
}

// Adds the three channels sampled at (sx, sy) to bin b of a grid.
void AddSample(const Planes& p, int64_t sx, int64_t sy, int32_t* sums, int32_t bins, int32_t b) {
  const int64_t cw = p.W / 2, ch = p.H / 2;
  sums[b] += Bilinear(p.luma, p.W, p.W, p.H, 1, sx, sy);
  if (cw > 0 && ch > 0) {
    sums[bins + b] += Bilinear(p.chroma, p.W, cw, ch, 2, sx / 2, sy / 2);
    sums[2 * bins + b] += Bilinear(p.chroma + 1, p.W, cw, ch, 2, sx / 2, sy / 2);
  } else {
    sums[bins + b] += 128;
    sums[2 * bins + b] += 128;
  }
}

// Gives a grid a block of 3 x bins sums (made again only when the bin count
// changes) and clears it. False when the heap fails.
bool ReadyGrid(Heap* heap, DqTrackGrid* g, int32_t bins) {
  if (!g->sums || g->bins != bins) {
    if (g->sums) HeapFree(heap, g->sums);
    g->sums = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(3 * bins) * 4));
    g->bins = g->sums ? bins : 0;
    g->hasData = 0;
    if (!g->sums) return false;
  }
  memset(g->sums, 0, static_cast<size_t>(3 * bins) * 4);
  return true;
}

struct Box {
  int64_t x, y, w, h;  // 16.16
};

// Clips a rectangle (16.16) to the frame, or to the region the import read:
// its x and y at most two pixels short of the far edge, its right and bottom
// edges at most one pixel short.
Box ClipBox(const DqDetector* d, Box b) {
  int64_t bx = 0, by = 0, bw = d->cur.frame->width, bh = d->cur.frame->height;
  if (d->partialImport) {
    bx = d->partialRegion.x;
    by = d->partialRegion.y;
    bw = d->partialRegion.width;
    bh = d->partialRegion.height;
  }
  const int64_t x0 = bx * kOne, y0 = by * kOne;
  const int64_t xMax = (bx + bw - 2) * kOne, yMax = (by + bh - 2) * kOne;
  b.x = b.x < x0 ? x0 : b.x > xMax ? xMax : b.x;
  b.y = b.y < y0 ? y0 : b.y > yMax ? yMax : b.y;
  const int64_t right = (bx + bw - 1) * kOne, bottom = (by + bh - 1) * kOne;
  if (b.x + b.w > right) b.w = right - b.x;
  if (b.y + b.h > bottom) b.h = bottom - b.y;
  if (b.w < 0) b.w = 0;
  if (b.h < 0) b.h = 0;
  return b;
}

// The search grid of one pass: 44 bins along the profile, each summing the
// samples at one position along it over 22 positions across.
int32_t BuildSearchGrid(DqDetector* d, const Box& s, bool alongX) {
  const int32_t bins = 44, across = 22;
  DqTrackGrid* g = &d->searchGrid;
  if (!ReadyGrid(d->heap, g, bins)) return 0;
  g->hasData = 1;
  g->alongX = alongX ? 1 : 0;
  g->x = s.x;
  g->y = s.y;
  g->width = s.w;
  g->height = s.h;
  g->step = (alongX ? s.w : s.h) / bins;
  const Planes p = FramePlanes(d);
  const int64_t acrossStep = (alongX ? s.h : s.w) / across;
  for (int32_t b = 0; b < bins; ++b) {
    for (int32_t k = 0; k < across; ++k) {
      const int64_t sx = alongX ? s.x + b * g->step : s.x + k * acrossStep;
      const int64_t sy = alongX ? s.y + k * acrossStep : s.y + b * g->step;
      AddSample(p, sx, sy, g->sums, bins, b);
    }
  }
  return 1;
}

}  // namespace

int32_t DqPrepareTrackingGrid(DqDetector* d, DqTrackGrid* columnGrid, DqTrackGrid* rowGrid,
                              int32_t columns, int32_t rows, int64_t x, int64_t y, int64_t width,
                              int64_t height) {
  if (columns < 1 || rows < 1) return 0;
  DqTrackGrid* grids[2] = {columnGrid, rowGrid};
  for (int32_t k = 0; k < 2; ++k) {
    DqTrackGrid* g = grids[k];
    if (!g) continue;
    if (!ReadyGrid(d->heap, g, k == 0 ? columns : rows)) return 0;
    g->hasData = 1;
    g->alongX = k == 0 ? 1 : 0;
    g->step = k == 0 ? width / columns : height / rows;
    g->x = x;
    g->y = y;
    g->width = width;
    g->height = height;
  }
  const Planes p = FramePlanes(d);
  const int64_t stepX = width / columns, stepY = height / rows;
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < columns; ++i) {
      const int64_t sx = x + i * stepX, sy = y + j * stepY;
      if (columnGrid) AddSample(p, sx, sy, columnGrid->sums, columns, i);
      if (rowGrid) AddSample(p, sx, sy, rowGrid->sums, rows, j);
    }
  }
  return 1;
}

uint32_t DqMatchProfiles(const DqTrackGrid* P, const DqTrackGrid* Q, int64_t out[4]) {
  const int32_t n = P->bins, m = Q->bins;
  if (!P->sums || !Q->sums || n < 1 || m < n || P->alongX != Q->alongX) return 0xFFFFFFFFu;
  auto sad = [&](int32_t k, int32_t f) {
    uint32_t D = 0;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t* p = P->sums + c * n;
      const int32_t* q = Q->sums + c * m + k;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t v = f == 0 ? q[i] : q[i] + ((f * (q[i + 1] - q[i])) >> 2);
        D += static_cast<uint32_t>(p[i] > v ? p[i] - v : v - p[i]);
      }
    }
    return D;
  };
  int32_t kBest = 0;
  uint32_t best = sad(0, 0);
  for (int32_t k = 1; k <= m - n; ++k) {
    const uint32_t D = sad(k, 0);
    if (D < best) {
      best = D;
      kBest = k;
    }
  }
  int32_t qBest = 4 * kBest;
  const int32_t qFirst = kBest == 0 ? 1 : 4 * kBest - 3;
  const int32_t qEnd = kBest == m - n ? 4 * kBest : 4 * kBest + 4;
  for (int32_t q = qFirst; q < qEnd; ++q) {
    const uint32_t D = sad(q >> 2, q & 3);
    if (D < best) {
      best = D;
      qBest = q;
    }
  }
  const int64_t shift = (P->step * qBest) >> 2;
  if (P->alongX) {
    out[0] = Q->x + shift;
    out[1] = Q->y;
    out[2] = out[3] = Q->height;
  } else {
    out[0] = Q->x;
    out[1] = Q->y + shift;
    out[2] = out[3] = Q->width;
  }
  return best;
}

int32_t DqTrackFacePatch(DqDetector* d, DqFaceTrack* t, const GtRect* in, GtRect* out) {
  Box R = ClipBox(d, Box{in->x * kOne, in->y * kOne, static_cast<int64_t>(in->width) * kOne,
                         static_cast<int64_t>(in->height) * kOne});
  R.w = R.h = R.w < R.h ? R.w : R.h;
  const int32_t cols = d->trackGridColumns, rows = d->trackGridRows;
  auto finish = [&](const Box& b) {
    *out = GtRect{static_cast<int32_t>(b.x >> 16), static_cast<int32_t>(b.y >> 16),
                  static_cast<int32_t>(b.w >> 16), static_cast<int32_t>(b.h >> 16)};
    return DqPrepareTrackingGrid(d, &t->columnProfile, &t->rowProfile, cols, rows, b.x, b.y, b.w, b.h);
  };
  if (!t->columnProfile.hasData || !t->rowProfile.hasData || t->missedFrames == 0) return finish(R);
  const int64_t frameW = d->cur.frame->width, frameH = d->cur.frame->height;
  for (int32_t pass = 0; pass < 3; ++pass) {
    const bool alongX = pass != 1;
    Box s = R;
    if (alongX) {
      s.x = R.x - 11 * (R.w / cols);
      s.w = 2 * R.w;
      if (s.x + s.w > (frameW - 2) * kOne) s.x = (frameW - 2) * kOne - s.w;
      if (s.x < 2 * kOne) s.x = 2 * kOne;
    } else {
      s.y = R.y - 11 * (R.h / rows);
      s.h = 2 * R.h;
      if (s.y + s.h > (frameH - 2) * kOne) s.y = (frameH - 2) * kOne - s.h;
      if (s.y < 2 * kOne) s.y = 2 * kOne;
    }
    s = ClipBox(d, s);
    if (!BuildSearchGrid(d, s, alongX)) return 0;
    int64_t moved[4];
    if (DqMatchProfiles(alongX ? &t->columnProfile : &t->rowProfile, &d->searchGrid, moved) != 0xFFFFFFFFu) {
      R = Box{moved[0], moved[1], moved[2], moved[3]};
    }
  }
  return finish(ClipBox(d, R));
}
