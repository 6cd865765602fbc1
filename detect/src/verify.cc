// Video mode: confirming a candidate square (a known face's expected place)
// with a ring search at three sizes, the first cascade finding a window and
// the second cascade confirming it in the ring of fine steps around it.
#include "dq_internal.h"

namespace {

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
bool Upright(int32_t roll) { return roll == 0 || roll == 90 || roll == 180 || roll == -90; }

// Sets the detector's window state for windows of s pixels at the view.
// False when s is too small for the 14-unit model.
bool SetSize(DqDetector* d, int32_t s, int32_t roll, int32_t outOfPlane) {
  if (s < 14) return false;
  const int32_t side = s < 22 ? 14 : 22;
  d->windowSide = side;
  d->viewRoll = side == 14 && !Upright(roll) ? 0 : roll;
  d->viewOutOfPlane = outOfPlane;
  d->scale = static_cast<uint32_t>((static_cast<int64_t>(s) * 1024) / side + 1);
  d->areaNorm = DqAreaNorm(d->scale);
  d->faceThreshold = 350;
  DqShiftPair(d, static_cast<uint32_t>(s), &d->shiftA, &d->shiftB);
  return true;
}

struct Ring {
  // Positions of ring k around (qx, qy) with step t, row by row: the whole top
  // and bottom rows, the left and right columns between them.
  int32_t qx, qy, t, k;
  int32_t count() const { return k == 0 ? 1 : 8 * k; }
  void at(int32_t i, int32_t* x, int32_t* y) const {
    if (k == 0) {
      *x = qx;
      *y = qy;
      return;
    }
    const int32_t side = 2 * k + 1;
    if (i < side) {
      *x = qx + (i - k) * t;
      *y = qy - k * t;
      return;
    }
    i -= side;
    if (i < 2 * (side - 2)) {
      *y = qy + (i / 2 - k + 1) * t;
      *x = qx + (i % 2 == 0 ? -k : k) * t;
      return;
    }
    i -= 2 * (side - 2);
    *x = qx + (i - k) * t;
    *y = qy + k * t;
  }
  bool outside(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    const int64_t e = static_cast<int64_t>(k) * t;
    return qx - e < x0 && qy - e < y0 && qx + e > x1 && qy + e > y1;
  }
};

struct Best {
  int32_t x = 0, y = 0, size = 0, score = -1;
};

}  // namespace

int32_t DqVerifyCandidate(DqDetector* d, const GtRect* rect, int32_t roll, int32_t outOfPlane,
                          int32_t minStep, int32_t relaxed) {
  const int32_t w = rect->width;
  if (w != rect->height || w < 1) return 0;
  const int32_t cx = rect->x + (w >> 1), cy = rect->y + (w >> 1);
  d->precheck = (d->flags & DQ_FLAG_VIDEO) ? (d->stats->brightnessClass == 0) : 1;
  const bool early = !(d->effort & 2);
  const GtRect reg = d->searchRegion;
  Best best;
  int64_t total = 0, running = 0;
  int32_t hits = 0;
  const int32_t sizes[3] = {w, static_cast<int32_t>((1229LL * w + 512) >> 10),
                            static_cast<int32_t>((853LL * w + 512) >> 10)};
  for (int32_t si = 0; si < 3; ++si) {
    const int32_t S = sizes[si];
    if (!SetSize(d, S, roll, outOfPlane)) continue;
    const int32_t u = Max(1, static_cast<int32_t>((d->scale + 512) >> 10));
    const int32_t st = Max((S * 49 + 512) >> 10, minStep);
    const int32_t bx0 = Max(cx - S / 2 - S / 4, reg.x + 1);
    const int32_t bx1 = Min(bx0 + 2 * (S >> 2), reg.x + reg.width - 1 - S);
    const int32_t by0 = Max(cy - S / 2 - S / 4, reg.y + 1);
    const int32_t by1 = Min(by0 + 2 * (S >> 2), reg.y + reg.height - 1 - S);
    const int32_t mx = (bx0 + bx1) / 2, my = (by0 + by1) / 2;
    auto inBox = [&](int32_t x, int32_t y) { return x >= bx0 && x <= bx1 && y >= by0 && y <= by1; };
    running = 0;
    // One evaluation; its score when accepted, else 0.
    auto evaluate = [&](int32_t x, int32_t y, uint32_t second) {
      const int32_t r = DqEvaluateWindow(
          d, x, y, DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK | second);
      if (r < 1) return 0;
      running += r;
      total += r;
      ++hits;
      if (r > best.score) best = Best{x, y, S, r};
      return r;
    };
    bool accepted = false;
    for (int32_t k = 0, i = 0; k < 99 && !accepted;) {
      const Ring ring{mx, my, st, k};
      if (ring.outside(bx0, by0, bx1, by1)) break;
      if (i >= ring.count()) {
        ++k;
        i = 0;
        continue;
      }
      int32_t x, y;
      ring.at(i++, &x, &y);
      if (!inBox(x, y) || evaluate(x, y, 0) == 0) continue;
      // A first-cascade hit: the second cascade confirms it in the ring of
      // fine steps around it; then the coarse walk resumes after it.
      hits = 0;
      const Ring fine{x, y, u, 1};
      for (int32_t j = 0; j < fine.count(); ++j) {
        int32_t fx, fy;
        fine.at(j, &fx, &fy);
        if (!inBox(fx, fy)) continue;
        evaluate(fx, fy, DQ_EVAL_SECOND_CASCADE);
        if (early && running >= d->faceThreshold) {
          accepted = true;
          break;
        }
      }
      if (!accepted) running = 0;
    }
    if (!accepted) continue;
    // Early accept: at the first size, an enlarged square about the best
    // window may take its place.
    const int32_t sum = static_cast<int32_t>(running > 0x7FFFFFFF ? 0x7FFFFFFF : running);
    GtRect made = {best.x, best.y, best.size, best.size};
    int32_t madeSum = sum, madeHits = hits;
    if (si == 0) {
      const int32_t S2 = sizes[1];
      const int32_t e = (S2 - w) / 2;
      const int32_t ex = best.x - e, ey = best.y - e;
      if (SetSize(d, S2, roll, outOfPlane)) {
        const int32_t u2 = Max(1, static_cast<int32_t>((d->scale + 512) >> 10));
        const int32_t r0 = DqEvaluateWindow(d, ex, ey, 7);
        if (r0 >= 1) {
          int64_t sum2 = r0;
          int32_t hits2 = 1, best2 = r0, bx = ex, by = ey;
          const int32_t nb[4][2] = {{ex, ey - u2}, {ex - u2, ey}, {ex + u2, ey}, {ex, ey + u2}};
          for (const auto& p : nb) {
            const int32_t r = DqEvaluateWindow(d, p[0], p[1], 19);
            if (r < 1) continue;
            sum2 += r;
            ++hits2;
            if (r > best2) {
              best2 = r;
              bx = p[0];
              by = p[1];
            }
          }
          if (best2 >= best.score) {
            made = GtRect{bx, by, S2, S2};
            madeSum = static_cast<int32_t>(sum2 > 0x7FFFFFFF ? 0x7FFFFFFF : sum2);
            madeHits = hits2;
          }
        }
      }
      // The track takes the view of the size it was made at.
      SetSize(d, made.width, roll, outOfPlane);
    }
    return DqCreateFaceTrack(d, &made, static_cast<uint32_t>(madeSum), madeSum / 4, 1, madeHits) ==
                   DQ_OK
               ? 1
               : 0;
  }
  if (best.score < 2) return 0;
  const int32_t threshold = d->faceThreshold;
  const int64_t need = relaxed ? (683LL * threshold + 512) >> 10 : threshold;
  const int64_t sum = running > total ? running : total;
  if (sum < need) return 0;
  SetSize(d, best.size, roll, outOfPlane);
  const int32_t s32 = static_cast<int32_t>(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum);
  const GtRect made = {best.x, best.y, best.size, best.size};
  return DqCreateFaceTrack(d, &made, static_cast<uint32_t>(s32), s32 / 4, 1, hits) == DQ_OK ? 1
                                                                                            : 0;
}
