// Splines, curve resampling, integer-array resampling and the slimming
// profile.
#include "gt/spline.h"

#include "geom_internal.h"

using gtgeom::DivShift;
using gtgeom::MulShift;
using gtgeom::Narrow;
using gtgeom::Wide;

// Shape of the slimming curve at 17 nodes in Q10: zero at both ends, with the peak of 1024 at node
// 10. BuildSlimProfile scales it and interpolates between nodes.
const int32_t kSlimProfileQ10[17] = {0,   102, 184, 256, 358, 512, 666, 799, 881,
                                     973, 1024, 942, 870, 758, 481, 256, 0};

namespace {

constexpr int64_t kOneQ16 = 65536;
// About -0.11 and 0.11 in Q16. This bound keeps the divisors in SplineSecondDerivatives positive:
// a weight below 1 times y2 cannot outweigh the 2.0 added to it.
constexpr int64_t kY2Min = -7208;
constexpr int64_t kY2Max = 7209;

int64_t ClampY2(int64_t v) { return v < kY2Min ? kY2Min : (v > kY2Max ? kY2Max : v); }

// Q16 product and quotient of the spline arithmetic, truncating.
int64_t Mul16(int64_t a, int64_t b) { return MulShift(a, b, 16); }
int64_t Div16(int64_t a, int64_t b) { return DivShift(a, b, 16, nullptr); }

// Fills x and y from index 1, so both arrays need n + 1 entries and index 0 is not written. With
// swap the y coordinate becomes the abscissa. A single point is just copied, and for n of 0 or
// less nothing is written.
int32_t PrepareKnots(const GtPoint* points, int64_t* x, int64_t* y, int32_t n, bool swap) {
  if (n < 2) {
    if (n == 1) {
      x[1] = swap ? points[0].y : points[0].x;
      y[1] = swap ? points[0].x : points[0].y;
    }
    return n;
  }
  for (int32_t k = 1; k <= n; ++k) {
    x[k] = swap ? points[k - 1].y : points[k - 1].x;
    y[k] = swap ? points[k - 1].x : points[k - 1].y;
  }
  // Separate equal abscissas: a pass raises every later copy of x[i] by 1.
  bool changed = true;
  // One pass may not be enough, since a raised value can meet an earlier one: 6, 5, 5 becomes 6,
  // 5, 6 and only the next pass gives 6, 5, 7.
  while (changed) {
    changed = false;
    for (int32_t i = 1; i < n; ++i) {
      const int64_t v = x[i];
      for (int32_t j = i + 1; j <= n; ++j) {
        if (x[j] == v) {
          x[j] = v + 1;
          changed = true;
        }
      }
    }
  }
  // Bubble passes until nothing moves.
  bool swapped = true;
  // The abscissas are distinct by now, so sorting leaves them strictly increasing, as
  // SplineSecondDerivatives demands. Each y travels with its x.
  while (swapped) {
    swapped = false;
    for (int32_t k = 1; k < n; ++k) {
      if (x[k] > x[k + 1]) {
        const int64_t tx = x[k], ty = y[k];
        x[k] = x[k + 1];
        y[k] = y[k + 1];
        x[k + 1] = tx;
        y[k + 1] = ty;
        swapped = true;
      }
    }
  }
  return n;
}

}  // namespace

// A non-zero byX keeps x as the abscissa; zero exchanges the coordinates.
int32_t PrepareSplineKnots5(const GtPoint* points, int64_t* x, int64_t* y, int32_t byX) {
  return PrepareKnots(points, x, y, 5, byX == 0);
}
int32_t PrepareSplineKnots7(const GtPoint* points, int64_t* x, int64_t* y, int32_t byX) {
  return PrepareKnots(points, x, y, 7, byX == 0);
}
int32_t PrepareSplineKnotsXY(const GtPoint* points, int64_t* x, int64_t* y, int32_t n) {
  return PrepareKnots(points, x, y, n, false);
}
int32_t PrepareSplineKnotsYX(const GtPoint* points, int64_t* x, int64_t* y, int32_t n) {
  return PrepareKnots(points, x, y, n, true);
}

// Solves the tridiagonal system of a cubic spline by a forward sweep and back substitution, with u
// holding the reduced right-hand side. Knots are plain integers at indices 1 to n, results are
// Q16, and y2 needs n + 1 entries. Invalid arguments or lack of memory leave y2 untouched.
int32_t SplineSecondDerivatives(Heap** heapHolder, const int64_t* x, const int64_t* y, int32_t n,
                                int64_t* y2) {
  if (!heapHolder || !*heapHolder || !x || !y || !y2 || n < 2) return ZB_INVALID_ARGUMENT;
  // Every divisor below is a difference of abscissas (or is kept positive by
  // the clamp of y2), so strictly increasing knots rule out a zero divisor.
  for (int32_t i = 1; i < n; ++i) {
    if (x[i + 1] <= x[i]) return ZB_INVALID_ARGUMENT;
  }
  // n entries are enough although indexing starts at 1, because u is used up to n - 1. The size
  // must also fit the 32-bit argument of HeapAlloc.
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(int64_t);
  if (bytes > UINT32_MAX) return ZB_NO_MEMORY;
  Heap* heap = *heapHolder;
  int64_t* u = static_cast<int64_t*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)));
  if (!u) return ZB_NO_MEMORY;

  // The first end is free: its second derivative is 0, and the back substitution keeps it so.
  y2[1] = 0;
  u[1] = 0;
  for (int32_t i = 2; i <= n - 1; ++i) {
    const int64_t sig = Div16(x[i] - x[i - 1], x[i + 1] - x[i - 1]);
    const int64_t p = Mul16(sig, y2[i - 1]) + 2 * kOneQ16;
    y2[i] = ClampY2(Div16(sig - kOneQ16, p));
    const int64_t d =
        Div16(y[i + 1] - y[i], x[i + 1] - x[i]) - Div16(y[i] - y[i - 1], x[i] - x[i - 1]);
    u[i] = Div16(Mul16(6 * kOneQ16, d) / (x[i + 1] - x[i - 1]) - Mul16(sig, u[i - 1]), p);
  }
  const int64_t h = x[n] - x[n - 1];
  // The last end is instead held to slope 0. The reversed difference in the divisor supplies the
  // minus sign of (0 - slope).
  const int64_t un = Mul16((3 * kOneQ16) / h, Div16(y[n] - y[n - 1], x[n - 1] - x[n]));
  y2[n] = ClampY2(Div16(un - (u[n - 1] >> 1), (y2[n - 1] >> 1) + kOneQ16));
  for (int32_t k = n - 1; k >= 1; --k) {
    y2[k] = ClampY2(Mul16(y2[k], y2[k + 1]) + u[k]);
  }
  HeapFree(heap, u);
  return ZB_OK;
}

// Finds the knot interval by bisection and blends its ends. A position outside the knots uses the
// first or last interval, so the curve is extended. With knots (10, 100) and (20, 200) and zero
// y2, at = 15 gives a = b = 32768 and the result 150.
void SplineEvaluate(const int64_t* x, const int64_t* y, const int64_t* y2, int32_t n, int64_t at,
                    int64_t* out) {
  if (!x || !y || !y2 || !out || n < 2) return;
  int32_t lo = 1, hi = n;
  while (hi - lo > 1) {
    const int32_t k = (hi + lo) >> 1;
    if (at < x[k]) {
      hi = k;
    } else {
      lo = k;
    }
  }
  const int64_t h = x[hi] - x[lo];
  // Equal abscissas leave *out as it was.
  if (h == 0) return;
  const int64_t a = Div16(x[hi] - at, h);
  const int64_t b = Div16(at - x[lo], h);
  // The cubic terms vanish where a or b is 0 or 1, so the correction does not move the curve off
  // its knots.
  const int64_t a3 = Mul16(Mul16(a, a), a) - a;
  const int64_t b3 = Mul16(Mul16(b, b), b) - b;
  const int64_t corr = Mul16(a3, y2[lo]) + Mul16(b3, y2[hi]);
  const int64_t corr6 = corr / 6;
  const Wide value = static_cast<Wide>(a) * y[lo] + static_cast<Wide>(b) * y[hi] +
                     static_cast<Wide>(corr6) * h * h;
  *out = RoundShift64(Narrow(value), 16);
}

// Places n points between the first and last of four anchors at equal steps of chord length,
// excluding both ends. If all anchors coincide, the lengths are 0 and out is not written.
int32_t ResampleCurve(Heap** heapHolder, const GtPoint* anchors, GtPoint* out, int32_t n) {
  if (!heapHolder || !*heapHolder || !anchors || !out || n < 1) return ZB_INVALID_ARGUMENT;
  for (int32_t k = 0; k < 4; ++k) {
    if (anchors[k].x > kCurveCoordinateLimit || anchors[k].x < -kCurveCoordinateLimit ||
        anchors[k].y > kCurveCoordinateLimit || anchors[k].y < -kCurveCoordinateLimit) {
      return ZB_INVALID_ARGUMENT;
    }
  }
  // Chord lengths in Q10. With coordinates within the limit a chord spans up
  // to 2^21 in x and in y, and its shifted square sum reaches 2^63, one past
  // the 64-bit range: the sum is shifted in 128 bits (the root, below 2^32,
  // is the one Isqrt64 gives wherever the sum fits 64 bits).
  int64_t L[3];
  int64_t total = 0;
  for (int32_t s = 0; s < 3; ++s) {
    const int64_t dx = static_cast<int64_t>(anchors[s + 1].x) - anchors[s].x;
    const int64_t dy = static_cast<int64_t>(anchors[s + 1].y) - anchors[s].y;
    L[s] = gtgeom::IsqrtWide(static_cast<Wide>(dx * dx + dy * dy) << 20);
    total += L[s];
  }
  const int64_t step = total / (static_cast<int64_t>(n) + 1);

  Heap* heap = *heapHolder;
  GtPoint* Q = static_cast<GtPoint*>(HeapAlloc(heap, 6 * sizeof(GtPoint)));
  if (!Q) return ZB_NO_MEMORY;
  // Doubling the end anchors gives the first and last segments an outer neighbour. Segment s runs
  // from Q[s + 1] to Q[s + 2].
  Q[0] = anchors[0];
  Q[1] = anchors[0];
  Q[2] = anchors[1];
  Q[3] = anchors[2];
  Q[4] = anchors[3];
  Q[5] = anchors[3];

  int32_t written = 0;
  int64_t pos = step;
  for (int32_t s = 0; s < 3; ++s) {
    const int64_t len = L[s];
    // The strict test passes a point lying exactly on an anchor to the next segment and keeps a
    // zero length out of the division. Three chords of length 10 with n = 2 give step 10240, so
    // the points fall on the two middle anchors.
    while (written < n && pos < len) {
      const int64_t t = (pos << 10) / len;
      const int64_t t2 = (t * t) >> 10;
      const int64_t t3 = (t * t2) >> 10;
      // Catmull-Rom weights in Q10, doubled to avoid halves; the division by 2 below undoes that.
      // They sum to 2048 for any t: at t = 512 they are -128, 1152, 1152 and -128.
      const int64_t w0 = 2 * t2 - t3 - t;
      const int64_t w1 = 3 * t3 - 5 * t2 + 2048;
      const int64_t w2 = 4 * t2 - 3 * t3 + t;
      const int64_t w3 = t3 - t2;
      const int64_t Sx = w0 * Q[s].x + w1 * Q[s + 1].x + w2 * Q[s + 2].x + w3 * Q[s + 3].x;
      const int64_t Sy = w0 * Q[s].y + w1 * Q[s + 1].y + w2 * Q[s + 2].y + w3 * Q[s + 3].y;
      out[written].x = static_cast<int32_t>(RoundShift64(Sx / 2, 10));
      out[written].y = static_cast<int32_t>(RoundShift64(Sy / 2, 10));
      ++written;
      pos += step;
    }
    // What is left of the position carries over as the distance into the next segment.
    pos -= len;
  }
  HeapFree(heap, Q);
  return ZB_OK;
}

// Copies when the lengths match, picks nearby entries when shrinking and interpolates linearly
// when growing.
void ResampleIntArray(const int32_t* src, int32_t n, int32_t* dst, int32_t m) {
  if (!src || !dst || n < 1 || m < 1) return;
  if (n == m) {
    for (int32_t j = 0; j < m; ++j) dst[j] = src[j];
    return;
  }
  if (n > m) {
    // Source step in Q10: n = 8 and m = 3 give 2730, so entries 0, 3 and 5 are taken.
    const int64_t step = (static_cast<int64_t>(n) << 10) / m;
    int64_t pos = 0;
    for (int32_t j = 0; j < m; ++j) {
      int64_t i = RoundShift64(pos, 10);
      if (i > n - 1) i = n - 1;
      dst[j] = src[i];
      pos += step;
    }
    return;
  }
  if (n < 2) return;  // growing needs two entries to draw a line through
  // Output j stands for source position j * n / m, kept as the exact
  // fraction (j * n) / m: segment i and remainder r = j * n - i * m.
  for (int32_t j = 0; j < m; ++j) {
    const int64_t num = static_cast<int64_t>(j) * n;
    int64_t i = num / m;
    // Positions beyond the last entry continue the line of the last segment. With src 0, 10, 20
    // and m = 6, j = 5 stands for position 2.5, so i = 1, r = 9 and the result is 25.
    if (i > n - 2) i = n - 2;
    const int64_t r = num - i * m;
    // value * m = src[i] * m + (src[i + 1] - src[i]) * r, rounded as a whole
    const int64_t delta = static_cast<int64_t>(src[i + 1]) - src[i];
    const Wide a = static_cast<Wide>(src[i]) * m + static_cast<Wide>(delta) * r;
    const Wide half = m / 2;
    // Integer division truncates towards zero, so negative values are negated around it to round
    // halves away from zero on both sides.
    const Wide q = a >= 0 ? (a + half) / m : -((-a + half) / m);
    dst[j] = static_cast<int32_t>(Narrow(q));
  }
}

// Returns a block of n Q10 values taken from heap, which the caller then owns, or null on failure.
int32_t* BuildSlimProfile(Heap* heap, int32_t n, int32_t limit) {
  if (!heap || n < 1) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(int32_t);
  if (bytes > UINT32_MAX) return nullptr;
  int32_t* out = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)));
  if (!out) return nullptr;
  // Peak height in Q10 is a third of n, capped by limit: n = 30 gives 10240, which is 10.0.
  int64_t s = (static_cast<int64_t>(n) << 10) / 3;
  if (s > limit) s = limit;
  int64_t P[17];
  for (int32_t k = 0; k < 17; ++k) P[k] = (kSlimProfileQ10[k] * s) >> 10;
  // Spreads 16 segments of 1024 units over n entries. As pos stays below 16384, i is at most 15
  // and P[i + 1] exists. With n = 16 the step is 1024 and out[j] equals P[j].
  const int32_t step = 16384 / n;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t pos = j * step;  // below 16384
    const int32_t i = pos >> 10;
    const int32_t f = pos & 1023;
    out[j] = static_cast<int32_t>(P[i] + (((P[i + 1] - P[i]) * f) >> 10));
  }
  return out;
}
