// Window evaluation: region and contrast tests, the hand-made pre-checks that
// refine the view of a 22-unit window, and the cascade of the view.
#include "dq_internal.h"

namespace {

// Scores one window of a frame from integral-image sums. DqEvaluateWindow first turns away windows
// outside the search region, then those whose contrast is out of range, lets a few Win sums refine
// the view's roll and out-of-plane angle, and only then picks the feature table and cascade. The
// contrast and the refined view stay in the detector, so a call that measures contrast must come
// before calls that reuse it.
struct Win {
  const uint32_t* p;  // element (x - 1, y - 1)
  int64_t stride;
  uint32_t P(int32_t c, int32_t r) const { return p[r * stride + c]; }
  // Sum of the window pixels with c0 <= column < c1 and r0 <= row < r1.
  int32_t R(int32_t c0, int32_t r0, int32_t c1, int32_t r1) const {
    // The unsigned sums may wrap past 32 bits; the difference still comes out right as long as the
    // box's own sum fits int32_t.
    return static_cast<int32_t>(P(c1, r1) - P(c0, r1) - P(c1, r0) + P(c0, r0));
  }
  // Two outer cells less twice the middle one: even brightness gives 0 and a dark middle gives a
  // positive result.
  int32_t Row3(int32_t cx, int32_t cy, int32_t e) const {
    return R(cx - e, cy - e, cx, cy) + R(cx + e, cy - e, cx + 2 * e, cy) -
           2 * R(cx, cy - e, cx + e, cy);
  }
  int32_t Col3(int32_t cx, int32_t cy, int32_t e) const {
    return R(cx - e, cy - e, cx, cy) + R(cx - e, cy + e, cx, cy + 2 * e) -
           2 * R(cx - e, cy, cx, cy + e);
  }
  int32_t Check(int32_t cx, int32_t cy, int32_t w, int32_t h) const {
    return R(cx - w, cy - h, cx, cy) + R(cx, cy, cx + w, cy + h) - R(cx, cy - h, cx + w, cy) -
           R(cx - w, cy, cx, cy + h);
  }
  int32_t VStrip(int32_t cx, int32_t cy, int32_t t, int32_t h) const {
    return R(cx - t, cy - h, cx, cy) - R(cx - t, cy, cx, cy + h);
  }
  int32_t HStrip(int32_t cx, int32_t cy, int32_t t, int32_t w) const {
    return R(cx - w, cy - t, cx, cy) - R(cx, cy - t, cx + w, cy);
  }
};

}  // namespace

// Steps of 16 stand in for steps of 15 degrees: 90 gives 105 >> 4 = 6. Above 239 the drift has
// grown to a whole step, so one is added: -90 becomes 270, 285 >> 4 = 17, then 18.
int32_t DqRollIndex(int32_t roll) {
  int32_t r = roll % 360;
  if (r < 0) r += 360;
  int32_t index = (r + 15) >> 4;
  if (r > 239) ++index;
  return index;
}

const DqFeatureTable* DqFeatureTableFor(int32_t rollIndex, int32_t outOfPlane) {
  if (rollIndex < 0 || rollIndex >= 24) return nullptr;
  if (outOfPlane == 0) return DqFrontalOrientationMap[rollIndex];
  // Each roll has two neighbouring entries, the positive angle first: index 6 at -45 reads entry
  // 13.
  return DqProfileOrientationMap[2 * rollIndex + (outOfPlane < 0 ? 1 : 0)];
}

// The two shifts add up to 18 - sqShift, and a larger window moves more into the first. Side 100
// gives 10000, which has 14 bits, so with sqShift 1 the pair is 10 and 7.
void DqShiftPair(const DqDetector* d, uint32_t side, int32_t* a, int32_t* b) {
  const uint64_t sq = static_cast<uint64_t>(side) * side;
  int32_t bits = 0;
  for (uint64_t v = sq; v; v >>= 1) ++bits;
  int32_t first = 2 * (bits - 9 > 0 ? bits - 9 : 0);
  const int32_t room = 18 - static_cast<int32_t>(d->sqShift);
  if (first > room) first = room;
  *a = first;
  *b = room - first;
}

int32_t DqEvaluateWindow(DqDetector* d, int32_t x, int32_t y, uint32_t mode) {
  const int32_t side = d->windowSide;
  const uint32_t scale = d->scale;
  const int32_t n = static_cast<int32_t>((static_cast<uint64_t>(side) * scale) >> 10);
  const GtRect& reg = d->searchRegion;
  // This must come before any read: the sums also use the element at (x - 1 + n, y - 1 + n), which
  // has to lie inside the region.
  if (x - 1 < reg.x || y - 1 < reg.y || x - 1 >= reg.x + reg.width - n ||
      y - 1 >= reg.y + reg.height - n) {
    return -101;
  }
  const DqBuffer* ib = d->integral;
  Win w{static_cast<const uint32_t*>(ib->pixels) + static_cast<int64_t>(y - 1) * ib->width +
            (x - 1),
        ib->width};
  if (mode & DQ_EVAL_MEASURE_CONTRAST) {
    const DqBuffer* qb = d->squared;
    const Win q{static_cast<const uint32_t*>(qb->pixels) + static_cast<int64_t>(y - 1) * qb->width +
                    (x - 1),
                qb->width};
    const uint32_t A = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    const uint32_t T = static_cast<uint32_t>(w.R(0, 0, n, n)) >> 10;
    const uint32_t Q = static_cast<uint32_t>(q.R(0, 0, n, n));
    // Area times the sum of squares, less the square of the sum. T has lost 10 bits, so the first
    // term must lose 20 to match; A gives up 2, which leaves the 18 that DqShiftPair starts from.
    const uint32_t V = (((A >> 2) * (Q >> d->shiftA)) >> d->shiftB) - T * T;
    int32_t norm = -1;
    // Passing this strict test means V is at least 1 before the division. n1 falls as V grows, so
    // the limit of 14 turns away very strong contrast: with A 484, a root of 34 gives 14 and
    // passes, 35 gives 13 and fails.
    if (((A * A) >> d->stats->varianceShift) < V) {
      const uint32_t n1 = A / DqIsqrt(V);
      if (n1 >= 14) norm = static_cast<int32_t>(n1);
    }
    d->contrastNorm = norm;
  }
  if (d->contrastNorm < 0) return -103;

  int32_t roll = d->viewRoll;
  int32_t oop = d->viewOutOfPlane;
  if (!(mode & (DQ_EVAL_SECOND_CASCADE | DQ_EVAL_SKIP_PRECHECK)) && side == 22) {
    auto f = [scale](int32_t v) { return WrapMul32(static_cast<int32_t>(scale), v) >> 10; };
    if (oop != 0) {
      if (oop == 45 || oop == -45) {
        if (roll == 0 || roll == 180) {
          oop = w.Check(f(11), f(11), f(4), f(8)) < 0 ? -45 : 45;
        } else if (roll == 90 || roll == -90) {
          oop = -w.Check(f(11), f(11), f(8), f(4)) < 0 ? -45 : 45;
        } else {
          oop = 45;
        }
      } else {
        int32_t G = 0;
        bool tested = true;
        if (roll == 0) G = w.HStrip(f(11), f(1), f(1), f(8));
        else if (roll == 90) G = w.VStrip(f(22), f(11), f(1), f(8));
        else if (roll == 180) G = -w.HStrip(f(11), f(22), f(1), f(8));
        else if (roll == -90) G = -w.VStrip(f(1), f(11), f(1), f(8));
        else tested = false;
        // A tie, or a roll without a test, gives -90.
        oop = tested && G > 0 ? 90 : -90;
      }
      d->viewOutOfPlane = oop;
    } else if ((roll == 0 || roll == 90 || roll == 180 || roll == -90) &&
               (d->precheck || n >= 31)) {
      int32_t F1, F2, F3, F4, minus, plus;
      if (roll == 0) {
        F1 = w.Row3(f(9), f(6), f(4));
        F2 = w.Check(f(11), f(4), f(8), f(4));
        F3 = w.VStrip(f(17), f(11), f(1), f(4));
        F4 = w.VStrip(f(6), f(11), f(1), f(4));
        minus = -30;
        plus = 30;
      } else if (roll == 90) {
        F1 = w.Col3(f(20), f(9), f(4));
        F2 = -w.Check(f(18), f(11), f(4), f(8));
        F3 = -w.HStrip(f(11), f(17), f(1), f(4));
        F4 = -w.HStrip(f(11), f(6), f(1), f(4));
        minus = 60;
        plus = 120;
      } else if (roll == 180) {
        F1 = w.Row3(f(9), f(20), f(4));
        F2 = w.Check(f(11), f(18), f(8), f(4));
        F3 = -w.VStrip(f(6), f(11), f(1), f(4));
        F4 = -w.VStrip(f(17), f(11), f(1), f(4));
        minus = 150;
        plus = -150;
      } else {
        F1 = w.Col3(f(6), f(9), f(4));
        F2 = -w.Check(f(4), f(11), f(4), f(8));
        F3 = w.HStrip(f(11), f(6), f(1), f(4));
        F4 = w.HStrip(f(11), f(17), f(1), f(4));
        minus = -120;
        plus = -60;
      }
      // The roll moves by 30 only when all four sums agree. A moved roll no longer meets this
      // branch's condition, so viewRoll has to be set again before another window can be tested
      // here.
      if (F1 >= 0) {
        if (F2 > 0 && F3 > 0 && F4 < 0) roll = minus;
        else if (F2 < 0 && F3 < 0 && F4 > 0) roll = plus;
      }
      d->viewRoll = roll;
    }
  }
  const int32_t index = DqRollIndex(roll);
  d->rollIndex = index;
  const DqFeatureTable* table = DqFeatureTableFor(index, oop);
  if (!table) return -101;
  const DqCascade* cascade =
      d->models->cascades[DqCascadeTableIndex(oop)]
                         [DqCascadeSlot(index, side, (mode & DQ_EVAL_SECOND_CASCADE) ? 1 : 0)];
  if (!cascade) return -101;
  DqWindowContext c;
  c.integral = w.p;
  c.stride = ib->width;
  c.scale = scale;
  c.roll = roll;
  // Whole pixels per window unit, with the fraction dropped: scale 1536 gives 1.
  c.cellStep = static_cast<int32_t>(scale >> 10);
  c.cellRowStep = static_cast<int32_t>(ib->width) * c.cellStep;
  c.windowSide = side;
  c.contrastNorm = d->contrastNorm;
  c.areaNorm = d->areaNorm;
  c.tolerance = d->workingTolerance;
  c.features = table;
  return DqEvaluateCascade(&c, cascade);
}
