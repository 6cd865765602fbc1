// Stump-feature refinement of the eye, brow and outer-lip points: boosted
// decision stumps on rectangle features of the patch's integral image.
#include <string.h>

#include "lmx_internal.h"

namespace {

constexpr int32_t kEyeOrder[16] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};
constexpr int32_t kLipOrder[12] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};

// Sum over columns xa+1..xb and rows ya+1..yb (wrapping, as the table sums
// do).
inline int32_t Sum(const uint32_t* I, int32_t size, int32_t xa, int32_t xb, int32_t ya,
                   int32_t yb) {
  auto at = [I, size](int32_t x, int32_t y) { return I[y * size + x]; };
  return static_cast<int32_t>(at(xb, yb) - at(xa, yb) - at(xb, ya) + at(xa, ya));
}

int32_t Cap(int32_t v, int32_t cap) { return v < cap ? v : cap; }

// One stump's rectangle rows in the integral image: top (yT), bottom (yB)
// and the two half-height rows (yT + hh, yB - hh).
struct Rect {
  const uint32_t *top, *bottom, *midTop, *midBottom;
  int32_t w, h, hw, w3, w23;
  int64_t threshold;
  int32_t value;
};

// Sum over columns xa+1..xb between two integral rows (wrapping).
inline int32_t Span(const uint32_t* ra, const uint32_t* rb, int32_t xa, int32_t xb) {
  return static_cast<int32_t>(rb[xb] - rb[xa] - ra[xb] + ra[xa]);
}

// A stump of type T along the candidates lo..hi - 1 of one window row: the
// feature and firing rule of LmxHaarStumpSum with the rectangle rows fixed.
typedef int32_t V4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));

inline U4 Load4(const uint32_t* p) {
  U4 v;
  memcpy(&v, p, 16);
  return v;
}

// Span at four neighbouring candidates.
inline V4 Span4(const uint32_t* ra, const uint32_t* rb, int32_t xa, int32_t xb) {
  return reinterpret_cast<V4>(Load4(rb + xb) - Load4(rb + xa) - Load4(ra + xb) + Load4(ra + xa));
}

template <int T>
void StumpRow(const Rect& r, int32_t xBase, int32_t lo, int32_t hi, int32_t* row) {
  int32_t i = lo;
  // Four candidates at a time where the products fit 32 bits: a rectangle of
  // at most 256 pixels sums to at most 65280, |f| is at most that, and
  // |threshold| <= 32769 keeps threshold x total below 2^31.
  if (r.w * static_cast<int64_t>(r.h) <= 256 && r.threshold >= -32769 && r.threshold <= 32769) {
    const int32_t t = static_cast<int32_t>(r.threshold);
    for (; i + 4 <= hi; i += 4) {
      const int32_t xa = xBase + i, x1 = xa + r.w;
      const V4 total = Span4(r.top, r.bottom, xa, x1);
      V4 f;
      if constexpr (T == 1) {
        f = Span4(r.top, r.bottom, xa + r.hw, x1) - Span4(r.top, r.bottom, xa, x1 - r.hw);
      } else if constexpr (T == 2) {
        f = Span4(r.midTop, r.bottom, xa, x1) - Span4(r.top, r.midBottom, xa, x1);
      } else if constexpr (T == 3) {
        f = Span4(r.top, r.midTop, xa + r.hw, x1) + Span4(r.midTop, r.bottom, xa, xa + r.hw) -
            Span4(r.top, r.midBottom, xa, x1 - r.hw) - Span4(r.midBottom, r.bottom, x1 - r.hw, x1);
      } else {
        f = total - 2 * Span4(r.top, r.bottom, xa + r.w3, xa + r.w23);
      }
      const V4 fire = (total != 0) & (total * t <= f * 32768);
      U4 cur;
      memcpy(&cur, row + i, 16);
      cur += reinterpret_cast<U4>(fire & r.value);
      memcpy(row + i, &cur, 16);
    }
  }
  for (; i < hi; ++i) {
    const int32_t xa = xBase + i, x1 = xa + r.w;
    const int32_t total = Span(r.top, r.bottom, xa, x1);
    int32_t f;
    if constexpr (T == 1) {
      f = Span(r.top, r.bottom, xa + r.hw, x1) - Span(r.top, r.bottom, xa, x1 - r.hw);
    } else if constexpr (T == 2) {
      f = Span(r.midTop, r.bottom, xa, x1) - Span(r.top, r.midBottom, xa, x1);
    } else if constexpr (T == 3) {
      f = Span(r.top, r.midTop, xa + r.hw, x1) + Span(r.midTop, r.bottom, xa, xa + r.hw) -
          Span(r.top, r.midBottom, xa, x1 - r.hw) - Span(r.midBottom, r.bottom, x1 - r.hw, x1);
    } else {
      f = total - 2 * Span(r.top, r.bottom, xa + r.w3, xa + r.w23);
    }
    // Without a branch: whether a stump fires is as good as random.
    const bool fire = total != 0 && r.threshold * total <= static_cast<int64_t>(f) * 32768;
    row[i] = LmxAdd(row[i], fire ? r.value : 0);
  }
}

// The scores of LmxHaarStumpSum at every candidate of a window (anchor
// x0 + i, y0 + j), stump by stump: each stump's rectangles are decoded once
// and run along a row of candidates, whose integral entries lie side by side.
// A candidate adds the stumps' values in the same order as the per-candidate
// loop, and a stump is skipped at exactly the candidates where that loop
// skips it, so the scores are the same.
void WindowScores(const uint32_t* I, int32_t x0, int32_t y0, int32_t cols, int32_t rows,
                  const LmxStump* stumps, int32_t base, int32_t size, int32_t (*scores)[16],
                  bool (*valid)[16]) {
  // Candidates inside the integral image.
  const int32_t iLo = x0 < 0 ? -x0 : 0, iHi = size - x0 < cols ? size - x0 : cols;
  for (int32_t j = 0; j < rows; ++j) {
    const int32_t ay = y0 + j;
    if (ay < 0 || ay >= size) continue;
    for (int32_t i = iLo; i < iHi; ++i) {
      scores[j][i] = base;
      valid[j][i] = true;
    }
  }
  if (iLo >= iHi) return;
  for (int k = 0; k < kLmxStumpsPerPoint; ++k) {
    const LmxStump& st = stumps[k];
    if (st.type < 1 || st.type > 4) continue;
    const int32_t w = st.w, h = st.h, dx = st.dx, dy = st.dy;
    // The stump's rectangle at candidate i spans columns x0 + i + dx ..
    // + w: inside when its left corner is at least 0 and x1 + 1 < size.
    int32_t lo = iLo, hi = iHi;
    if (x0 + dx + lo < 0) lo = -(x0 + dx);
    if (x0 + dx + w + 1 + (hi - 1) >= size) hi = size - 1 - (x0 + dx + w);
    if (lo >= hi) continue;
    const int32_t hw = (w + 1) >> 1, hh = (h + 1) >> 1, w3 = w / 3, w23 = (2 * w) / 3;
    const int32_t t = st.threshold >= 0 ? LmxAdd(st.threshold, 1) : st.threshold;
    const int64_t t64 = t;
    for (int32_t j = 0; j < rows; ++j) {
      const int32_t ay = y0 + j;
      if (ay < 0 || ay >= size) continue;
      const int32_t yT = ay + dy, yB = yT + h;
      if (yB + 1 >= size || yT < 0) continue;
      const Rect r = {I + yT * size, I + yB * size, I + (yT + hh) * size, I + (yB - hh) * size,
                      w, h, hw, w3, w23, t64, st.value};
      switch (st.type) {
        case 1: StumpRow<1>(r, x0 + dx, lo, hi, scores[j]); break;
        case 2: StumpRow<2>(r, x0 + dx, lo, hi, scores[j]); break;
        case 3: StumpRow<3>(r, x0 + dx, lo, hi, scores[j]); break;
        default: StumpRow<4>(r, x0 + dx, lo, hi, scores[j]); break;
      }
    }
  }
}

}  // namespace

void LmxHaarStumpSum(const uint32_t* integral, int32_t x, int32_t y, const LmxStump* stumps,
                     int32_t base, int32_t* score, int32_t size) {
  int32_t s = base;
  for (int k = 0; k < kLmxStumpsPerPoint; ++k) {
    const LmxStump& st = stumps[k];
    const int32_t w = st.w, h = st.h;
    const int32_t x0 = x + st.dx, x1 = x0 + w, yT = y + st.dy, yB = yT + h;
    if (x1 + 1 >= size || yB + 1 >= size) continue;
    // Corners left of or above the patch have no integral entry; such a
    // stump cannot be evaluated either.
    if (x0 < 0 || yT < 0) continue;
    const int32_t total = Sum(integral, size, x0, x1, yT, yB);
    if (total == 0) continue;
    const int32_t hw = (w + 1) >> 1, hh = (h + 1) >> 1, w3 = w / 3, w23 = (2 * w) / 3;
    int32_t f;
    switch (st.type) {
      case 1:
        f = Sum(integral, size, x0 + hw, x1, yT, yB) - Sum(integral, size, x0, x1 - hw, yT, yB);
        break;
      case 2:
        f = Sum(integral, size, x0, x1, yT + hh, yB) - Sum(integral, size, x0, x1, yT, yB - hh);
        break;
      case 3:
        f = Sum(integral, size, x0 + hw, x1, yT, yT + hh) +
            Sum(integral, size, x0, x0 + hw, yT + hh, yB) -
            Sum(integral, size, x0, x1 - hw, yT, yB - hh) -
            Sum(integral, size, x1 - hw, x1, yB - hh, yB);
        break;
      case 4:
        f = total - 2 * Sum(integral, size, x0 + w3, x0 + w23, yT, yB);
        break;
      default:
        continue;
    }
    const int32_t t = st.threshold >= 0 ? LmxAdd(st.threshold, 1) : st.threshold;
    if (static_cast<int64_t>(t) * total <= static_cast<int64_t>(f) * 32768) s = LmxAdd(s, st.value);
  }
  *score = s;
}

void LmxHaarSearch(const uint32_t* integral, int32_t* point, int32_t x0, int32_t y0,
                   const LmxStump* stumps, int32_t base, const int32_t* window, int32_t size) {
  const int32_t left = window[0], up = window[1], cols = window[2], rows = window[3];
  if (cols <= 0 || rows <= 0 || cols > 16 || rows > 16) return;
  int32_t scores[16][16];
  bool valid[16][16] = {};
  WindowScores(integral, x0, y0, cols, rows, stumps, base, size, scores, valid);
  int32_t best = -1000000, least = 1000000, bi = -1, bj = -1;
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < cols; ++i) {
      if (!valid[j][i]) continue;
      const int32_t sc = scores[j][i];
      if (sc >= best) {
        best = sc;
        bi = i;
        bj = j;
      }
      if (sc < least) least = sc;
    }
  }
  if (bi < 0) return;
  const int32_t r = cols < 6 ? 1 : 2;
  int32_t SW = 0, SX = 0, SY = 0;
  for (int32_t j = bj - 1; j <= bj + 1; ++j) {
    for (int32_t i = bi - r; i <= bi + r; ++i) {
      if (i < 0 || j < 0 || i >= cols || j >= rows || !valid[j][i]) continue;
      const int32_t wt = LmxSub(scores[j][i], least);
      SW = LmxAdd(SW, wt);
      SX = LmxAdd(SX, LmxMul(wt, i + 4));
      SY = LmxAdd(SY, LmxMul(wt, j + 4));
    }
  }
  if (SW == 0 || (SW == -1 && (LmxMul(SX, 32) == INT32_MIN || LmxMul(SY, 32) == INT32_MIN))) return;
  const int32_t cx = LmxMul(LmxMul(SX, 32) / SW, 32), cy = LmxMul(LmxMul(SY, 32) / SW, 32);
  const int32_t dx = cx - (left + 3) * 1024, dy = cy - (up + 3) * 1024;
  if (dx != 0) point[0] = LmxAdd(LmxMul(LmxRound10(point[0]), 1024), dx);
  if (dy != 0) point[1] = LmxAdd(LmxMul(LmxRound10(point[1]), 1024), dy);
}

void LmxIntegralImage(const uint8_t* patch, int32_t side, int32_t rows, uint32_t* I) {
  uint32_t run = 0;
  for (int32_t x = 0; x < side; ++x) {
    run += patch[x];
    I[x] = run;
  }
  for (int32_t y = 1; y < rows; ++y) {
    run = 0;
    for (int32_t x = 0; x < side; ++x) {
      run += patch[y * side + x];
      I[y * side + x] = run + I[(y - 1) * side + x];
    }
  }
}

void LmxSearchGroup(const uint32_t* integral, const LmxStumpSet* set, int32_t side, int32_t cap,
                    int32_t group, int32_t* points) {
  const bool eyes = group == 0;
  const int32_t n = eyes ? kLmxEyeGroupPoints : kLmxLipGroupPoints;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t idx = eyes ? kEyeOrder[k] : kLipOrder[k];
    int32_t window[4];
    if (eyes) {
      window[0] = Cap(set->eyeLeft[k], cap);
      window[1] = Cap(set->eyeUp[k], cap);
      window[2] = Cap(set->eyeCols[k], cap);
      window[3] = Cap(set->eyeRows[k], cap);
    } else {
      window[0] = Cap(set->lipLeft[k], cap);
      window[1] = Cap(set->lipUp[k], cap);
      window[2] = Cap(set->lipCols[k], cap);
      window[3] = Cap(set->lipRows[k], cap);
    }
    int32_t* p = points + 2 * idx;
    const int32_t x0 = LmxRound10(p[0]) - window[0] - 4, y0 = LmxRound10(p[1]) - window[1] - 4;
    LmxHaarSearch(integral, p, x0, y0, eyes ? set->eyeStumps[k] : set->lipStumps[k],
                  eyes ? set->eyeBases[k] : set->lipBases[k], window, side);
  }
}

int32_t LmxRefinePoints(Heap* heap, const LmxStumpSet* set, const uint8_t* patch, int32_t side,
                        int32_t rows, int32_t* points, int32_t eyeGroup, int32_t lipGroup) {
  if (!patch || !set || (side != 128 && side != 192 && side != 320) || rows != side) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t cap = side == 128 ? 6 : 9;
  uint32_t* I = static_cast<uint32_t*>(
      HeapAlloc(heap, static_cast<uint32_t>(side) * static_cast<uint32_t>(rows) * 4u));
  if (!I) return ZB_NO_MEMORY;
  LmxIntegralImage(patch, side, rows, I);
  if (eyeGroup) LmxSearchGroup(I, set, side, cap, 0, points);
  if (lipGroup) LmxSearchGroup(I, set, side, cap, 1, points);
  HeapFree(heap, I);
  return ZB_OK;
}
