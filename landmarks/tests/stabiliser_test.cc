#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lmx_internal.h"

namespace {

LmxFaceState StateWithShape() {
  LmxFaceState st = {};
  for (int i = 0; i < 62; ++i) {
    st.shape[2 * i] = (200 + (i % 10) * 20) * 1024;
    st.shape[2 * i + 1] = (150 + (i / 10) * 20) * 1024;
  }
  int32_t lx, ly, rx, ry;
  LmxEyeCentres(st.shape, &lx, &ly, &rx, &ry);
  st.roll = LmxAtan2(ry - ly, rx - lx);
  st.residualScore = 500;
  return st;
}

TEST(LmxStabiliser, BadScoreRestoresEverything) {
  for (int32_t score : {0, 1301}) {
    LmxFaceState st = StateWithShape();
    std::vector<int32_t> start(st.shape, st.shape + 124);
    for (int32_t& v : start) v += 50000;
    st.residualScore = score;
    LmxStabilise(&st, start.data(), 640);
    for (int i = 0; i < 124; ++i) EXPECT_EQ(st.shape[i], start[i]);
  }
}

TEST(LmxStabiliser, SmallMovesAreRestoredLargeOnesKept) {
  LmxFaceState st = StateWithShape();
  std::vector<int32_t> start(st.shape, st.shape + 124);
  // Brow 0-5 moved by one pixel: restored whole. Contour moved by 30 pixels:
  // kept.
  for (int i = 0; i < 6; ++i) st.shape[2 * i] += 1024;
  for (int i = 47; i < 62; ++i) st.shape[2 * i + 1] += 30 * 1024;
  std::vector<int32_t> moved(st.shape, st.shape + 124);
  LmxStabilise(&st, start.data(), 640);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(st.shape[2 * i], start[2 * i]);
  for (int i = 47; i < 62; ++i) EXPECT_EQ(st.shape[2 * i + 1], moved[2 * i + 1]);
  // Point 25 is the midpoint of 24 and 26.
  EXPECT_EQ(st.shape[50], (st.shape[48] + st.shape[52]) >> 1);
  EXPECT_EQ(st.shape[51], (st.shape[49] + st.shape[53]) >> 1);
}

TEST(LmxStabiliser, MixedDirectionsRestoreThatAxis) {
  // Brow 6-11 moved 5 pixels, half of its points left and half right: x has
  // no common direction and is restored; y moved down together and stays.
  LmxFaceState st = StateWithShape();
  std::vector<int32_t> start(st.shape, st.shape + 124);
  for (int i = 6; i < 12; ++i) {
    st.shape[2 * i] += (i % 2 ? 3 : -3) * 1024;
    st.shape[2 * i + 1] += 4 * 1024;
  }
  LmxStabilise(&st, start.data(), 640);
  for (int i = 6; i < 12; ++i) {
    EXPECT_EQ(st.shape[2 * i], start[2 * i]);
    EXPECT_EQ(st.shape[2 * i + 1], start[2 * i + 1] + 4 * 1024);
  }
}

}  // namespace

namespace {

// A frontal shape at W = 1280 (T7 = 14: eye measures up to 14336 are
// judged, whole-eye restores of a consistent move up to 3584). Every point
// on its own pixel; point 25 is the midpoint of 24 and 26.
LmxFaceState EyeState() {
  LmxFaceState st = {};
  for (int i = 0; i < 62; ++i) {
    st.shape[2 * i] = (300 + 10 * (i % 12)) * 1024;
    st.shape[2 * i + 1] = (200 + 10 * (i / 12)) * 1024;
  }
  for (int k = 0; k < 6; ++k) {
    st.shape[2 * (12 + k)] = (560 + 6 * k) * 1024;  // left eye ring
    st.shape[2 * (12 + k) + 1] = (400 + (k % 3)) * 1024;
    st.shape[2 * (18 + k)] = (680 + 6 * k) * 1024;  // right eye ring
    st.shape[2 * (18 + k) + 1] = (400 + (k % 3)) * 1024;
  }
  st.shape[50] = (st.shape[48] + st.shape[52]) >> 1;
  st.shape[51] = (st.shape[49] + st.shape[53]) >> 1;
  st.residualScore = 500;
  return st;
}

// The move of one eye's six points: x = dx (alternating in sign when
// altX), y likewise.
struct EyeMove {
  int32_t dx = 0, dy = 0;
  bool altX = false, altY = false;
};

void MoveEye(int32_t* shape, int first, const EyeMove& m) {
  for (int k = 0; k < 6; ++k) {
    shape[2 * (first + k)] += (m.altX && (k & 1)) ? -m.dx : m.dx;
    shape[2 * (first + k) + 1] += (m.altY && (k & 1)) ? -m.dy : m.dy;
  }
}

// What the stabiliser leaves of one eye's move, per axis.
enum Kept { kRestored, kKept };

int32_t RollOfEyes(const int32_t* shape) {
  int32_t lx, ly, rx, ry;
  LmxEyeCentres(shape, &lx, &ly, &rx, &ry);
  return LmxAtan2(ry - ly, rx - lx);
}

}  // namespace

TEST(LmxStabiliser, EyeRules) {
  // m = W * sum of distances / (640 * 6) = sum / 3 at W = 1280, so a move
  // of d pixels in Q10 on every point measures 2 d.
  struct Case {
    const char* what;
    EyeMove left, right;
    Kept lx, ly, rx, ry;
  };
  const Case cases[] = {
      {"below 2048: restored", {300, 300}, {0, 0}, kRestored, kRestored, kKept, kKept},
      {"x without direction: x restored", {3000, 1000, true, false}, {0, 0}, kRestored, kKept, kKept, kKept},
      {"neither has a direction: both", {3000, 1000, true, true}, {0, 0}, kRestored, kRestored, kKept, kKept},
      {"y without direction: y restored", {3000, 1000, false, true}, {0, 0}, kKept, kRestored, kKept, kKept},
      {"consistent, within a quarter of T7: restored", {1200, 1200}, {0, 0}, kRestored, kRestored, kKept, kKept},
      {"consistent, above a quarter of T7: kept", {2000, 2000}, {0, 0}, kKept, kKept, kKept, kKept},
      {"above T7: kept even without direction", {8000, 100, true, false}, {0, 0}, kKept, kKept, kKept, kKept},
      {"opposite x, mL > mR: left restored", {-3000, 3000}, {2000, 2000}, kRestored, kRestored, kKept, kKept},
      {"opposite x, mL < mR: right restored", {-2000, 2000}, {3000, 3000}, kKept, kKept, kRestored, kRestored},
      {"opposite y, tie: nothing", {2000, 2000}, {2000, -2000}, kKept, kKept, kKept, kKept},
      {"opposite y, mL < mR: right restored", {2000, 2000}, {3000, -3000}, kKept, kKept, kRestored, kRestored},
      {"opposite y, mL > mR: left restored", {3000, 3000}, {2000, -2000}, kRestored, kRestored, kKept, kKept},
      {"lone left eye (mR 3676): left restored", {3000, 3000}, {1300, 1300}, kRestored, kRestored, kKept, kKept},
      {"lone right eye (mL 3676): right restored", {1300, 1300}, {3000, 3000}, kKept, kKept, kRestored, kRestored},
  };
  for (const Case& c : cases) {
    LmxFaceState st = EyeState();
    const std::vector<int32_t> start(st.shape, st.shape + 124);
    MoveEye(st.shape, 12, c.left);
    MoveEye(st.shape, 18, c.right);
    st.roll = RollOfEyes(st.shape);
    const std::vector<int32_t> moved(st.shape, st.shape + 124);
    LmxStabilise(&st, start.data(), 1280);
    const Kept want[2][2] = {{c.lx, c.ly}, {c.rx, c.ry}};
    for (int e = 0; e < 2; ++e) {
      for (int k = 0; k < 6; ++k) {
        for (int axis = 0; axis < 2; ++axis) {
          const int i = 2 * (12 + 6 * e + k) + axis;
          const int32_t expected = want[e][axis] == kRestored ? start[i] : moved[i];
          EXPECT_EQ(st.shape[i], expected) << c.what << ": eye " << e << " point " << k << " axis " << axis;
        }
      }
    }
    // Nothing else moved, so everything else is as it started.
    for (int i = 0; i < 124; ++i) {
      if (i >= 24 && i < 48) continue;
      EXPECT_EQ(st.shape[i], start[i]) << c.what << " " << i;
    }
  }
}

TEST(LmxStabiliser, EyeRulesRunOnlyForASteadyRollOrAPose) {
  // A left-eye move measuring below 2048 is restored when the eye rules run:
  // the fitted eyes' direction within 127 of the state roll (either way
  // round the turn), or poseA above 14.
  struct Case {
    int32_t delta;  // fitted direction minus state roll
    int32_t poseA;
    bool runs;
  };
  for (const Case& c : {Case{0, 0, true}, Case{127, 0, true}, Case{-127, 0, true},
                        Case{128, 0, false}, Case{-128, 0, false}, Case{128, 15, true},
                        Case{128, 14, false}, Case{45953, 0, true}, Case{-45953, 0, true},
                        Case{45952, 0, false}}) {
    LmxFaceState st = EyeState();
    const std::vector<int32_t> start(st.shape, st.shape + 124);
    MoveEye(st.shape, 12, {300, 300});
    const int32_t r = RollOfEyes(st.shape);
    st.roll = r - c.delta;  // as stored: 0..46079
    if (st.roll < 0) st.roll += 46080;
    if (st.roll >= 46080) st.roll -= 46080;
    st.poseA = c.poseA;
    const std::vector<int32_t> moved(st.shape, st.shape + 124);
    LmxStabilise(&st, start.data(), 1280);
    for (int i = 24; i < 36; ++i) {
      EXPECT_EQ(st.shape[i], c.runs ? start[i] : moved[i]) << c.delta << " " << c.poseA << " " << i;
    }
  }
}
