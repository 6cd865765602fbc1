/*
 * Checks fixed-point cubic splines, resampling of a four-anchor curve, resampling of integer
 * arrays and the slimming profile, against worked integer values and double precision references.
 * The spline steps depend on their order: points become sorted, strictly increasing knots, then
 * second derivatives are computed, then the curve is evaluated, with knot arrays used from index
 * 1. TestHeap supplies the memory, so cases can count live blocks and make a chosen allocation
 * fail. The random cases use fixed seeds, so a failing trial can be repeated.
 */
#include "gt/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "test_heap.h"

namespace {

// ---------------------------------------------------------------------------
// Knot preparation.

TEST(SplineKnots, SeparatesAndSorts) {
  // Expected values are listed from index 0, although the function writes from index 1. A y value
  // travels with its x through sorting, and points with equal x keep their input order while the
  // later ones are raised by 1 until all differ: 4, 4, 5, 5 ends as 4, 5, 6, 7.
  struct Case {
    std::vector<GtPoint> points;
    std::vector<int64_t> x, y;
  } kCases[] = {
      {{{5, 1}, {5, 2}, {6, 3}}, {5, 6, 7}, {1, 2, 3}},
      {{{9, 90}, {1, 10}, {5, 50}}, {1, 5, 9}, {10, 50, 90}},
      // raising a copy can create a new tie, separated by the next pass
      {{{4, 0}, {4, 1}, {5, 2}, {5, 3}}, {4, 5, 6, 7}, {0, 1, 2, 3}},
      {{{3, 7}, {3, 8}, {3, 9}}, {3, 4, 5}, {7, 8, 9}},
      {{{-2, 1}, {-7, 2}}, {-7, -2}, {2, 1}},
  };
  for (const auto& c : kCases) {
    const int32_t n = static_cast<int32_t>(c.points.size());
    // One slot more than there are points, because the knots occupy 1 to n. The fill value shows
    // whether slot 0 was written.
    std::vector<int64_t> x(n + 1, -999), y(n + 1, -999);
    EXPECT_EQ(PrepareSplineKnotsXY(c.points.data(), x.data(), y.data(), n), n);
    EXPECT_EQ(x[0], -999);  // element 0 is never touched
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_EQ(x[k + 1], c.x[k]) << "knot " << k + 1;
      EXPECT_EQ(y[k + 1], c.y[k]) << "knot " << k + 1;
    }
  }
}

TEST(SplineKnots, VariantsSwapAxes) {
  // y falls while x rises, so sorting by y reverses the points and a forgotten axis swap shows at
  // once.
  const GtPoint p[7] = {{1, 70}, {2, 60}, {3, 50}, {4, 40}, {5, 30}, {6, 20}, {7, 10}};
  int64_t x[8], y[8];
  EXPECT_EQ(PrepareSplineKnots7(p, x, y, 1), 7);
  EXPECT_EQ(x[1], 1);
  EXPECT_EQ(y[1], 70);
  EXPECT_EQ(PrepareSplineKnots7(p, x, y, 0), 7);  // (y, x), sorted by y
  EXPECT_EQ(x[1], 10);
  EXPECT_EQ(y[1], 7);
  // Just the first five points take part: the smallest y is now 30, and (1, 70) sorts last, which
  // puts 1 in y[5].
  EXPECT_EQ(PrepareSplineKnots5(p, x, y, 0), 5);
  EXPECT_EQ(x[1], 30);
  EXPECT_EQ(y[5], 1);
  EXPECT_EQ(PrepareSplineKnotsYX(p, x, y, 3), 3);
  EXPECT_EQ(x[1], 50);
  EXPECT_EQ(y[3], 1);
  int64_t one[2] = {0, 0}, oneY[2] = {0, 0};
  EXPECT_EQ(PrepareSplineKnotsXY(p, one, oneY, 1), 1);
  EXPECT_EQ(PrepareSplineKnotsXY(p, one, oneY, 0), 0);
}

// ---------------------------------------------------------------------------
// Second derivatives and evaluation.

struct Spline {
  // The three arrays run in parallel and have n + 1 elements, so the knot count is x.size() - 1.
  std::vector<int64_t> x, y, y2;
};

// Turns points into a spline ready for Eval. At least two points are needed, since the derivative
// step refuses a single knot. A failed step is recorded as a test failure but does not stop the
// caller.
Spline Prepare(const std::vector<GtPoint>& pts, TestHeap& th) {
  const int32_t n = static_cast<int32_t>(pts.size());
  Spline s{std::vector<int64_t>(n + 1), std::vector<int64_t>(n + 1), std::vector<int64_t>(n + 1)};
  PrepareSplineKnotsXY(pts.data(), s.x.data(), s.y.data(), n);
  Heap* heap = th.heap();
  EXPECT_EQ(SplineSecondDerivatives(&heap, s.x.data(), s.y.data(), n, s.y2.data()), ZB_OK);
  return s;
}

// The starting value is one no test expects, so an evaluation that writes nothing fails the
// comparison instead of passing by chance.
int64_t Eval(const Spline& s, int64_t at) {
  int64_t v = INT64_MIN;
  SplineEvaluate(s.x.data(), s.y.data(), s.y2.data(), static_cast<int32_t>(s.x.size()) - 1, at,
                 &v);
  return v;
}

TEST(Spline, CollinearKnots) {
  TestHeap th;
  const Spline s = Prepare({{0, 0}, {10, 10}, {20, 20}, {30, 30}, {40, 40}}, th);
  // Values are in 1/65536. A straight line does not give zeros, because slope 0 is imposed at the
  // last knot and drives its value to the lower clamp, -7208. Going back, each inner value is the
  // next one times the clamped factor -7208 / 65536, rounded down: 792.8 becomes 792, -87.1
  // becomes -88 and 9.7 becomes 9. The first knot is fixed at 0.
  const int64_t want[] = {0, 9, -88, 792, -7208};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(s.y2[k + 1], want[k]) << "knot " << k + 1;
  // Position 35 would not fit this list: there the bend adds -0.375 * (792 - 7208) / 65536 * 100 /
  // 6, about 0.6, to the line.
  for (int64_t v : {0, 10, 20, 30, 40, 5, 15, 25}) EXPECT_EQ(Eval(s, v), v);
  EXPECT_EQ(th.liveBlocks(), 0);
}

// The published spline in double precision with the same end conditions and
// the same clamp of the second derivatives.
struct RefSpline {
  std::vector<double> x, y, y2;
  // Takes the knots already prepared by the integer code, so the comparison covers the derivatives
  // and the evaluation but not the sorting.
  explicit RefSpline(const Spline& s) {
    const size_t n = s.x.size() - 1;
    x.assign(s.x.begin(), s.x.end());
    y.assign(s.y.begin(), s.y.end());
    y2.assign(n + 1, 0.0);
    std::vector<double> u(n + 1, 0.0);
    // The clamp limits of the integer code as real numbers, about -0.11 and 0.11. Without them the
    // reference would follow a different curve wherever the integer code saturates.
    const double lo = -7208 / 65536.0, hi = 7209 / 65536.0;
    auto clamp = [&](double v) { return v < lo ? lo : (v > hi ? hi : v); };
    // Forward elimination. During this pass y2 holds the elimination factors, not second
    // derivatives, and these are clamped too; u holds the right-hand side and is not clamped.
    for (size_t i = 2; i + 1 <= n; ++i) {
      const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
      const double p = sig * y2[i - 1] + 2.0;
      y2[i] = clamp((sig - 1.0) / p);
      const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
      u[i] = (6.0 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    // The end condition at the last knot is a first derivative of 0, which is why only the slope
    // of the last interval appears in un. At the first knot y2 and u stay 0, so the curve starts
    // with no curvature.
    const double h = x[n] - x[n - 1];
    const double un = (3.0 / h) * (-(y[n] - y[n - 1]) / h);
    y2[n] = clamp((un - 0.5 * u[n - 1]) / (0.5 * y2[n - 1] + 1.0));
    // Back substitution turns the factors into second derivatives, from the last knot down. The
    // index is unsigned, so the loop has to stop at 1 and not test for a negative value.
    for (size_t k = n - 1; k >= 1; --k) y2[k] = clamp(y2[k] * y2[k + 1] + u[k]);
  }
  double At(double at) const {
    // Bisection keeps x[lo] <= at < x[hi] for positions inside the knots. A position on the last
    // knot ends in the last interval, with a = 0 and b = 1.
    size_t lo = 1, hi = x.size() - 1;
    while (hi - lo > 1) {
      const size_t k = (hi + lo) / 2;
      (at < x[k] ? hi : lo) = k;
    }
    const double h = x[hi] - x[lo];
    const double a = (x[hi] - at) / h, b = (at - x[lo]) / h;
    return a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * h * h / 6;
  }
};

TEST(Spline, MatchesDoubleReference) {
  std::mt19937 rng(7);
  TestHeap th;
  double worst = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 3 + static_cast<int>(rng() % 7);
    std::vector<GtPoint> pts;
    int32_t xk = static_cast<int32_t>(rng() % 100);
    // Gaps of 4 to 43 keep the knots distinct and sorted, so preparation leaves the points as
    // generated.
    for (int k = 0; k < n; ++k) {
      pts.push_back({xk, static_cast<int32_t>(rng() % 300)});
      xk += 4 + static_cast<int32_t>(rng() % 40);
    }
    const Spline s = Prepare(pts, th);
    const RefSpline ref(s);
    // Each whole position from the first knot to the last is compared. The limit of 1.5 covers the
    // final rounding, up to 0.5, plus the error of the fixed-point derivatives.
    for (int64_t at = s.x[1]; at <= s.x[n]; ++at) {
      const double want = ref.At(static_cast<double>(at));
      const double err = std::fabs(static_cast<double>(Eval(s, at)) - want);
      worst = std::max(worst, err);
      ASSERT_LE(err, 1.5) << "trial " << trial << " at " << at;
    }
    for (int k = 1; k <= n; ++k) {
      ASSERT_GE(s.y2[k], -7208);
      ASSERT_LE(s.y2[k], 7209);
      EXPECT_EQ(Eval(s, s.x[k]), s.y[k]);  // exact at the knots
    }
  }
  RecordProperty("worst_abs_error", std::to_string(worst));
}

TEST(Spline, RefusesUnpreparedOrShortInput) {
  TestHeap th;
  Heap* heap = th.heap();
  // Slot 0 is padding; the real knots are 1, 1, 1, the kind of ties that preparation would have
  // separated. They would make an interval width of 0 and a division by it.
  int64_t x[4] = {0, 1, 1, 1}, y[4] = {0, 5, 6, 7}, y2[4] = {0, 11, 11, 11};
  EXPECT_EQ(SplineSecondDerivatives(&heap, x, y, 3, y2), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(SplineSecondDerivatives(&heap, x, y, 1, y2), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(SplineSecondDerivatives(&heap, nullptr, y, 3, y2), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(SplineSecondDerivatives(nullptr, x, y, 3, y2), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(y2[1], 11);
  // The arguments are checked before memory is requested, so a refusal has nothing to free.
  EXPECT_EQ(th.allocCount(), 0);
  // An empty interval leaves the output untouched.
  int64_t out = 42;
  SplineEvaluate(x, y, y2, 3, 1, &out);
  EXPECT_EQ(out, 42);
  SplineEvaluate(x, y, y2, 1, 1, &out);
  EXPECT_EQ(out, 42);
}

TEST(Spline, HeapFailure) {
  const int64_t x[6] = {0, 0, 10, 20, 30, 40}, y[6] = {0, 3, 9, 2, 7, 1};
  ForEachAllocationFailure(
      [&](TestHeap& th) {
        int64_t y2[6] = {0, 77, 77, 77, 77, 77};
        Heap* heap = th.heap();
        const int32_t r = SplineSecondDerivatives(&heap, x, y, 5, y2);
        // An allocation failure has to leave y2 as it was. Slot 1, the first one in use, is
        // checked for the array.
        if (r != ZB_OK) {
          EXPECT_EQ(y2[1], 77);
        }
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
}

// ---------------------------------------------------------------------------
// Curve resampling.

std::vector<GtPoint> Curve(const GtPoint (&a)[4], int32_t n, int32_t* result = nullptr) {
  TestHeap th;
  Heap* heap = th.heap();
  std::vector<GtPoint> out(n + 1, GtPoint{-1, -1});
  const int32_t r = ResampleCurve(&heap, a, out.data(), n);
  if (result) *result = r;
  EXPECT_EQ(out[n].x, -1);  // nothing beyond n points
  EXPECT_EQ(th.liveBlocks(), 0);
  out.pop_back();
  return out;
}

TEST(ResampleCurve, Examples) {
  // The chord length is 30 and n = 2 points split it into three steps of 10. The two end anchors
  // themselves are not part of the output.
  auto pts = Curve({{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 2);
  EXPECT_EQ(pts[0].x, 10);
  EXPECT_EQ(pts[0].y, 0);
  EXPECT_EQ(pts[1].x, 20);
  EXPECT_EQ(pts[1].y, 0);
  int32_t r = -99;
  pts = Curve({{5, 5}, {5, 5}, {5, 5}, {5, 5}}, 3, &r);  // total 0: nothing written
  EXPECT_EQ(r, ZB_OK);
  for (const auto& p : pts) EXPECT_EQ(p.x, -1);
  // Spans of length 0 emit nothing: every point lies on the middle span,
  // symmetric about its centre.
  pts = Curve({{0, 0}, {0, 0}, {60, 0}, {60, 0}}, 5, &r);
  // The spacing is 60 / 6 = 10 along the chord. Equal steps from both ends make points k and 4 - k
  // mirror images, so their x values add up to 60, and the middle point is exactly 30.
  for (int k = 0; k < 5; ++k) {
    EXPECT_GT(pts[k].x, 0);
    EXPECT_LT(pts[k].x, 60);
    EXPECT_EQ(pts[k].x + pts[4 - k].x, 60);
    EXPECT_EQ(pts[k].y, 0);
  }
}

// Catmull-Rom through the anchors (end anchors doubled), points at equal
// chord spacing, in double precision.
std::vector<std::pair<double, double>> RefCurve(const GtPoint (&a)[4], int n) {
  // With the end anchors doubled, span s runs from a[s] to a[s + 1] and uses the four control
  // points Q[s] to Q[s + 3], so the first and last spans need no special case.
  const GtPoint Q[6] = {a[0], a[0], a[1], a[2], a[3], a[3]};
  double L[3], total = 0;
  for (int s = 0; s < 3; ++s) {
    L[s] = std::hypot(a[s + 1].x - a[s].x, a[s + 1].y - a[s].y);
    total += L[s];
  }
  std::vector<std::pair<double, double>> out;
  for (int k = 1; k <= n; ++k) {
    // Positions are measured along the straight chords, not along the curve. The walk below
    // subtracts whole spans until the rest falls inside one, and it steps over spans of length 0.
    double pos = k * total / (n + 1);
    int s = 0;
    while (s < 2 && pos >= L[s]) pos -= L[s++];
    const double t = L[s] > 0 ? pos / L[s] : 0;
    const double t2 = t * t, t3 = t2 * t;
    // The four weights add up to 2 for every t, hence the factor 0.5 below. At t = 0 only w1 = 2
    // remains, which gives the span's start anchor exactly.
    const double w0 = 2 * t2 - t3 - t, w1 = 3 * t3 - 5 * t2 + 2, w2 = 4 * t2 - 3 * t3 + t,
                 w3 = t3 - t2;
    out.push_back({0.5 * (w0 * Q[s].x + w1 * Q[s + 1].x + w2 * Q[s + 2].x + w3 * Q[s + 3].x),
                   0.5 * (w0 * Q[s].y + w1 * Q[s + 1].y + w2 * Q[s + 2].y + w3 * Q[s + 3].y)});
  }
  return out;
}

TEST(ResampleCurve, MatchesDoubleReference) {
  std::mt19937 rng(11);
  double worst = 0;
  for (int trial = 0; trial < 500; ++trial) {
    GtPoint a[4];
    // Anchors are independent, so the curve may turn back sharply, and n runs from 1 to 12.
    for (auto& p : a) {
      p = {static_cast<int32_t>(rng() % 400), static_cast<int32_t>(rng() % 400)};
    }
    const int n = 1 + static_cast<int>(rng() % 12);
    const auto got = Curve(a, n);
    const auto want = RefCurve(a, n);
    for (int k = 0; k < n; ++k) {
      const double err =
          std::max(std::fabs(got[k].x - want[k].first), std::fabs(got[k].y - want[k].second));
      worst = std::max(worst, err);
      ASSERT_LE(err, 1.5) << "trial " << trial << " point " << k;
    }
  }
  RecordProperty("worst_abs_error", std::to_string(worst));
}

TEST(ResampleCurve, RefusesAndReportsHeapFailure) {
  const GtPoint a[4] = {{0, 0}, {10, 5}, {20, 5}, {30, 0}};
  int32_t r = 0;
  // One point is the smallest count accepted; 0 and -1 are refused below.
  auto pts = Curve(a, 0 + 1, &r);
  EXPECT_EQ(r, ZB_OK);
  TestHeap th;
  Heap* heap = th.heap();
  GtPoint out[4] = {};
  EXPECT_EQ(ResampleCurve(&heap, a, out, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ResampleCurve(&heap, a, out, -1), ZB_INVALID_ARGUMENT);
  // A single coordinate one step above the limit is enough to refuse the whole curve.
  const GtPoint far[4] = {{0, 0}, {10, 5}, {kCurveCoordinateLimit + 1, 5}, {30, 0}};
  EXPECT_EQ(ResampleCurve(&heap, far, out, 2), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(th.allocCount(), 0);
  ForEachAllocationFailure(
      [&](TestHeap& t) {
        Heap* h = t.heap();
        GtPoint o[3] = {{-1, -1}, {-1, -1}, {-1, -1}};
        const int32_t res = ResampleCurve(&h, a, o, 3);
        // The first point keeps its preset value, so a failed call does not leave a partly written
        // curve at its start.
        if (res != ZB_OK) {
          EXPECT_EQ(o[0].x, -1);
        }
        return res;
      },
      [](int64_t, int32_t res) { EXPECT_EQ(res, ZB_NO_MEMORY); });
}

// Anchors at the coordinate limit: a span from corner to corner has the
// largest chord (2^21 in x and in y), whose shifted square sum is 2^63.
TEST(ResampleCurve, AnchorsAtTheCoordinateLimit) {
  // The square sum is 2 * 2^42 = 2^43, and a shift by 20 bits takes it to 2^63, one more than the
  // largest signed 64-bit value. Smaller chords would not reach this edge.
  const int32_t M = kCurveCoordinateLimit;
  const GtPoint cases[][4] = {
      {{-M, -M}, {M, M}, {M, M}, {M, M}},      // the long span first
      {{-M, -M}, {-M, -M}, {M, M}, {M, M}},    // in the middle
      {{-M, -M}, {-M, -M}, {-M, -M}, {M, M}},  // last
      {{M, M}, {-M, -M}, {-M, -M}, {-M, -M}},  // running the other way
  };
  for (const auto& a : cases) {
    for (int32_t n : {1, 3, 7}) {
      int32_t r = -99;
      const auto got = Curve(a, n, &r);
      ASSERT_EQ(r, ZB_OK);
      const auto want = RefCurve(a, n);
      // The fourth case runs from M down to -M, so the order test has to change direction with it.
      const bool up = a[3].x > a[0].x;
      for (int32_t k = 0; k < n; ++k) {
        // Every point written, on the diagonal, inside the span, in order.
        EXPECT_EQ(got[k].x, got[k].y) << k;
        EXPECT_GT(got[k].x, -M) << k;
        EXPECT_LT(got[k].x, M) << k;
        if (k > 0) {
          EXPECT_TRUE(up ? got[k].x > got[k - 1].x : got[k].x < got[k - 1].x) << k;
        }
        // Near the exact curve: t in 1/1024 of the span costs up to about
        // 2^21 / 1024 pixels.
        EXPECT_NEAR(got[k].x, want[k].first, 4096.0) << k;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Integer arrays.

TEST(ResampleIntArray, CopyAndShrink) {
  const int32_t src[4] = {10, 20, 30, 40};
  // Shrinking steps through the source in 1/1024 of an entry and takes the nearest entry: for m =
  // 3, position 2730 is 2.67 entries and selects index 3, value 40, where cutting off would give
  // 30.
  struct Case {
    int32_t m;
    std::vector<int32_t> want;
  } kCases[] = {
      {4, {10, 20, 30, 40}},
      {2, {10, 30}},      // step 2048
      {3, {10, 20, 40}},  // step 1365: positions 0, 1365, 2730
      {1, {10}},
  };
  for (const auto& c : kCases) {
    std::vector<int32_t> dst(c.m + 1, -7);
    ResampleIntArray(src, 4, dst.data(), c.m);
    for (int32_t j = 0; j < c.m; ++j) EXPECT_EQ(dst[j], c.want[j]) << "m " << c.m << " j " << j;
    EXPECT_EQ(dst[c.m], -7);
  }
}

TEST(ResampleIntArray, ShrinkNeverReadsPastTheEnd) {
  std::vector<int32_t> src(101);
  // Each entry holds its own index, so an output value tells which entry was read.
  for (int i = 0; i <= 100; ++i) src[i] = i;
  for (int32_t m = 1; m < 101; ++m) {
    std::vector<int32_t> dst(m);
    ResampleIntArray(src.data(), 101, dst.data(), m);
    for (int32_t j = 0; j < m; ++j) ASSERT_LE(dst[j], 100);
    EXPECT_EQ(dst[0], 0);
  }
}

TEST(ResampleIntArray, GrowMatchesExactLines) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t n = 2 + static_cast<int32_t>(rng() % 20);
    const int32_t m = n + 1 + static_cast<int32_t>(rng() % 200);
    std::vector<int32_t> src(n), dst(m);
    for (auto& v : src) v = static_cast<int32_t>(rng() % 2001) - 1000;
    ResampleIntArray(src.data(), n, dst.data(), m);
    EXPECT_EQ(dst[0], src[0]);
    for (int32_t j = 0; j < m; ++j) {
      const double pos = static_cast<double>(j) * n / m;
      int i = static_cast<int>(std::floor(pos));
      // The last output positions can lie beyond the last entry. Holding i at n - 2 continues the
      // last segment's line there instead of reading past the array.
      if (i > n - 2) i = n - 2;
      const double want = src[i] + (src[i + 1] - src[i]) * (pos - i);
      // the nearest whole number (within rounding of the double position)
      ASSERT_LE(std::fabs(dst[j] - want), 0.5 + 1e-9) << "n " << n << " m " << m << " j " << j;
      // outputs standing for a whole source position take that entry exactly
      if ((static_cast<int64_t>(j) * n) % m == 0) {
        ASSERT_EQ(dst[j], src[j * n / m]);
      }
    }
  }
}

TEST(ResampleIntArray, GrowExamples) {
  const int32_t src[3] = {0, 10, -10};
  int32_t dst[6];
  ResampleIntArray(src, 3, dst, 6);  // positions 0, .5, 1, 1.5, 2, 2.5
  // Position 2.5 is half an entry past the end: the last segment falls by 20 per entry, so the
  // result is -10 - 10 = -20.
  const int32_t want[6] = {0, 5, 10, 0, -10, -20};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(dst[j], want[j]) << j;
  const int32_t two[2] = {0, 1};
  int32_t d4[4];
  ResampleIntArray(two, 2, d4, 4);  // 0, .5, 1, 1.5 -> halves away from zero
  EXPECT_EQ(d4[1], 1);
  EXPECT_EQ(d4[3], 2);
  const int32_t neg[2] = {0, -1};
  ResampleIntArray(neg, 2, d4, 4);
  EXPECT_EQ(d4[1], -1);
}

TEST(ResampleIntArray, DegenerateSizesWriteNothing) {
  const int32_t src[2] = {5, 6};
  int32_t dst[4] = {-1, -1, -1, -1};
  // Growing needs a segment between two entries to draw a line through, so n = 1 writes nothing
  // when m is larger.
  ResampleIntArray(src, 1, dst, 4);  // one entry cannot be grown
  ResampleIntArray(src, 2, dst, 0);
  ResampleIntArray(src, 0, dst, 3);
  ResampleIntArray(src, -3, dst, 3);
  ResampleIntArray(nullptr, 2, dst, 3);
  for (int32_t v : dst) EXPECT_EQ(v, -1);
}

// ---------------------------------------------------------------------------
// Slimming profile.

TEST(SlimProfile, PeakAndShape) {
  TestHeap th;
  // The requested peak of 2^30 is limited to 5461. The returned array belongs to the caller and
  // goes back to the same heap.
  int32_t* p = BuildSlimProfile(th.heap(), 16, 1 << 30);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[10], 5461);  // (1024 * 5461) >> 10
  for (int j = 0; j < 16; ++j) EXPECT_EQ(p[j], (kSlimProfileQ10[j] * 5461) >> 10);
  HeapFree(th.heap(), p);
  p = BuildSlimProfile(th.heap(), 16, 1024);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[10], 1024);
  HeapFree(th.heap(), p);
  // Between table entries the profile is interpolated.
  p = BuildSlimProfile(th.heap(), 32, 1024);
  ASSERT_NE(p, nullptr);
  // With 32 outputs over 16 steps, output j stands for table position j / 2: output 1 is halfway
  // between entries 0 and 1, and output 20 falls on the peak at entry 10.
  EXPECT_EQ(p[1], (0 + 102) / 2);
  EXPECT_EQ(p[20], 1024);
  EXPECT_EQ(p[31], 128);  // halfway between 256 and 0
  HeapFree(th.heap(), p);
  // More outputs than the table has Q10 steps: every entry samples entry 0.
  p = BuildSlimProfile(th.heap(), 20000, 1024);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[19999], 0);
  HeapFree(th.heap(), p);
  EXPECT_EQ(BuildSlimProfile(th.heap(), 0, 1024), nullptr);
  th.FailAt(1);
  EXPECT_EQ(BuildSlimProfile(th.heap(), 16, 1024), nullptr);
  // Also shows that the two refused builds left no block behind.
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
