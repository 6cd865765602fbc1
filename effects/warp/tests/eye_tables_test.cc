// The lens profiles written by tools/fxtables/gen_eye_tables.py: the pinned
// rows, the rules every row keeps, and a lens without a ring at its rim.
#include <gtest/gtest.h>

#include <math.h>

#include "eye_lens_internal.h"
#include "fx/eye_lens.h"

namespace {

TEST(EyeWarpLevelTables, PinnedRows) {
  const struct {
    int32_t firstLevel;
    int64_t t0, t1, t2;
  } kRows[] = {
      {1, 3999293, 2829967, -2825871}, {6, 406651, 289575, -285478},  {11, 207585, 148824, -144728},
      {51, 49029, 36659, -32563},      {101, 29942, 23118, -19021},   {126, 26255, 20496, -16400},
      {196, 20480, 16396, -12300},     {251, 16998, 13894, -9797},    {256, 16671, 13664, -9568},
  };
  for (const auto& r : kRows) {
    for (int32_t level = r.firstLevel; level < r.firstLevel + 5 && level <= 256; ++level) {
      EXPECT_EQ(kEyeWarpLevelTables[0][level - 1], r.t0) << level;
      EXPECT_EQ(kEyeWarpLevelTables[1][level - 1], r.t1) << level;
      EXPECT_EQ(kEyeWarpLevelTables[2][level - 1], r.t2) << level;
    }
  }
}

bool Pinned(int32_t group) {
  for (int32_t g : {0, 1, 2, 10, 20, 25, 39, 50, 51}) {
    if (g == group) return true;
  }
  return false;
}

TEST(EyeWarpLevelTables, EveryRowIsAnArcThroughBothEnds) {
  double lastSlope = 1;
  for (int32_t level = 1; level <= 256; ++level) {
    const int64_t t0 = kEyeWarpLevelTables[0][level - 1], t1 = kEyeWarpLevelTables[1][level - 1];
    const int64_t t2 = kEyeWarpLevelTables[2][level - 1];
    const int32_t group = (level - 1) / 5;
    const int32_t first = group * 5 + 1;
    // Constant over the five levels of a group.
    EXPECT_EQ(t0, kEyeWarpLevelTables[0][first - 1]) << level;
    EXPECT_EQ(t1, kEyeWarpLevelTables[1][first - 1]) << level;
    EXPECT_EQ(t2, kEyeWarpLevelTables[2][first - 1]) << level;
    EXPECT_LT(t2, 0) << level;
    const double hyp = hypot(static_cast<double>(t1), static_cast<double>(t2));
    if (Pinned(group)) {
      EXPECT_TRUE(t1 + t2 == 4096 || t1 + t2 == 4097) << level;
      EXPECT_LE(fabs(t0 - hyp), 21) << level;
    } else {
      // The arc passes through (0, 0) and (1, 1): no ring at the rim.
      EXPECT_EQ(t1 + t2, 4096) << level;
      EXPECT_LE(fabs(t0 - hyp), 0.5) << level;
    }
    // The magnification at the centre, T1 / -T2, rises with the level.
    const double slope = -static_cast<double>(t2) / t1;
    if (level == 1) {
      EXPECT_NEAR(slope, 0.9986, 0.0001);
    }
    if (level == 255) {
      EXPECT_NEAR(slope, 0.705, 0.001);
    }
    EXPECT_LE(slope, lastSlope) << level;
    if (first == level && level > 1) {
      EXPECT_LT(slope, lastSlope) << level;
    }
    lastSlope = slope;
  }
}

// The lens meets the unwarped image at its rim: on the centre row the source
// of the rim point lies within r / 4096 of a pixel of it (a hundredth of a
// pixel at r = 26) for every generated row. The pinned rows whose arc radius
// lies above the hypotenuse (levels 1..10, 101..105, 126..130) stop short of
// the rim by up to 0.6 % of r, a quarter of a pixel at r = 26 ... 100; that
// step is held here so that it cannot grow. Towards the rim the pull falls
// (over the outer two fifths: the pull of a circular arc through both ends is
// largest a little past half the radius).
TEST(EyeWarpLevelTables, RimAndPullTowardsIt) {
  for (int32_t level = 1; level <= 255; ++level) {
    for (int32_t r : {26, 100}) {
      EyeLens lens{};
      lens.r = r;
      lens.C = int64_t{r} * 4096;
      lens.P0 = kEyeWarpLevelTables[0][level - 1] * r;
      lens.P1 = kEyeWarpLevelTables[1][level - 1] * r;
      lens.P2 = kEyeWarpLevelTables[2][level - 1] * r;
      const int32_t step = r * 4096 - fxwarp::AxisOffset(lens, r);
      EXPECT_GE(step, 0);
      EXPECT_LE(step, Pinned((level - 1) / 5) ? 25 * r : r) << "level " << level << " r " << r;
      int64_t lastPull = INT64_MAX;
      for (int32_t c = 3 * r / 5; c <= r; ++c) {
        const int64_t pull = int64_t{c} * 4096 - fxwarp::AxisOffset(lens, c);
        EXPECT_LE(pull, lastPull) << "level " << level << " r " << r << " c " << c;
        lastPull = pull;
      }
    }
  }
}

}  // namespace
