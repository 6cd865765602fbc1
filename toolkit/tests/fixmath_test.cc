/*
 * Tests the fixed-point helpers: rounding shifts, trigonometric tables, angle conversions, integer
 * square roots and powers of two. Most groups pair hand-picked values at the boundaries with a
 * sweep against floating-point maths or a defining inequality. Exact expectations pin the rounding
 * of each table and function, including its irregular entries, so a change that is merely close
 * still fails. Angles appear in three units: whole degrees, 5-degree table steps, and Q7 degrees
 * with 128 units to the degree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gt/fixmath.h"

namespace {

TEST(RoundShift, Examples) {
  struct {
    int32_t v, k, r;
  } kCases[] = {
      {511, 10, 0},   {512, 10, 1},   {1535, 10, 1}, {1536, 10, 2}, {-511, 10, 0},
      {-512, 10, -1}, {-1536, 10, -2}, {3, 1, 2},    {-3, 1, -2},   {0, 16, 0},
      {32768, 16, 1}, {-32768, 16, -1}, {32767, 16, 0},
      // The ends of the 32-bit range (a wrapped product can be either).
      {INT32_MIN, 10, -2097152}, {INT32_MIN + 1, 10, -2097152}, {INT32_MAX, 10, 2097152},
      {INT32_MIN, 1, -1073741824}, {INT32_MIN, 31, -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(RoundShift(c.v, c.k), c.r) << c.v << " >> " << c.k;
  // Against the definition on a range of values.
  for (int32_t v = -5000; v <= 5000; ++v) {
    const double exact = v / 1024.0;
    // Negative values are rounded by magnitude, since a plain floor(x + 0.5) would take -0.5 to 0
    // instead of -1. Dividing by 1024 is exact in a double, so the halves are true halves.
    const int32_t expect = static_cast<int32_t>(exact < 0 ? -std::floor(-exact + 0.5)
                                                          : std::floor(exact + 0.5));
    ASSERT_EQ(RoundShift(v, 10), expect) << v;
    ASSERT_EQ(RoundShift64(v, 10), expect) << v;
  }
}

TEST(Tables, PinnedValues) {
  // Index 24 is 120 degrees, whose cosine is exactly -32768 in Q16; the table holds -32767, while
  // index 48 (240 degrees) holds -32768.
  EXPECT_EQ(kCos5Q16[24], -32767);
  EXPECT_EQ(kCos5Q16[48], -32768);
  EXPECT_EQ(kSin5Q16[42], -32768);
  EXPECT_EQ(kSin5Q16[66], -32768);
  EXPECT_EQ(kCos5Q16[19], -5711);
  EXPECT_EQ(kCos5Q16[35], -65286);
  EXPECT_EQ(kCos5Q16[20], -11380);
  EXPECT_EQ(kCos5Q16[12], 32768);
  EXPECT_EQ(kSin5Q16[1], 5712);
  EXPECT_EQ(kCos5Q16[0], 65536);
  // Entry 72 repeats entry 0, because RoundedUpAngleStep can return 72 for a full turn.
  EXPECT_EQ(kCos5Q16[0], kCos5Q16[72]);
  EXPECT_EQ(kSin5Q16[0], kSin5Q16[72]);
  EXPECT_EQ(kSinQ16[45], 46341);
  EXPECT_EQ(kSinQ16[1], 1144);
  EXPECT_EQ(kSinQ16[2], 2287);
  EXPECT_EQ(kSinQ16[3], 3430);
  EXPECT_EQ(kSinQ16[89], 65526);
  EXPECT_EQ(kSinQ16[90], 65536);
  EXPECT_EQ(kIsqrtSeed[255], 255);
  const uint8_t seedStart[] = {0, 16, 22, 27, 32, 35, 39, 42};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kIsqrtSeed[i], seedStart[i]);
  EXPECT_EQ(kIsqrtSeed[253], 254);
  // 16 * sqrt(254) is about 254.996, so this entry shows that the seeds are floored and not
  // rounded.
  EXPECT_EQ(kIsqrtSeed[254], 254);
  const int32_t cosPct[] = {100, 100, 98, 97, 94, 91, 87};
  const int32_t sinPct[] = {0, 9, 17, 26, 34, 42, 50};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(kCos5Percent[i], cosPct[i]);
    EXPECT_EQ(kSin5Percent[i], sinPct[i]);
  }
}

TEST(Tables, FollowTheirRules) {
  for (int i = 0; i < 256; ++i) {
    // The small addition keeps perfect squares from falling one short if the floating-point
    // product lands just under a whole number.
    EXPECT_EQ(kIsqrtSeed[i], static_cast<int>(std::floor(16 * std::sqrt(i) + 1e-9))) << i;
  }
  for (int d = 0; d <= 90; ++d) {
    EXPECT_EQ(kSinQ16[d], std::lround(65536 * std::sin(d * M_PI / 180))) << d;
  }
  for (int i = 0; i <= 72; ++i) {
    for (int which = 0; which < 2; ++which) {
      double v = which == 0 ? std::cos(5 * i * M_PI / 180) : std::sin(5 * i * M_PI / 180);
      double x = 65536 * v;
      // Values such as cos 90 degrees come out of the library as a tiny nonzero number. Snapping
      // them to the whole number stops the floor below from being one off.
      if (std::fabs(x - std::round(x)) < 1e-6) x = std::round(x);
      // Positive entries round to nearest but negative ones are cut towards zero: sin 5 degrees is
      // 5711.8 and gives 5712, while cos 95 degrees is -5711.8 and gives -5711.
      int32_t expect = x >= 0 ? static_cast<int32_t>(std::floor(x + 0.5))
                              : -static_cast<int32_t>(std::floor(-x));
      if (which == 0 && i == 24) expect = -32767;  // the one departure from the rule
      EXPECT_EQ(which == 0 ? kCos5Q16[i] : kSin5Q16[i], expect) << i << " " << which;
      EXPECT_EQ(which == 0 ? kCos5Percent[i] : kSin5Percent[i], std::lround(100 * v)) << i;
    }
  }
}

TEST(Tables, QuarterDegreeCosines) {
  EXPECT_EQ(kCosQuarterDegreeQ16[0], 65536);
  EXPECT_EQ(kCosQuarterDegreeQ16[360], 0);
  EXPECT_EQ(kCosQuarterDegreeQ16[240], 32768);  // cos 60 degrees, exactly one half
  for (int i = 1; i < 360; ++i) {
    // This entry is a whole number, so flooring a double could go either way on its last bit; it
    // is checked exactly above.
    if (i == 240) continue;
    EXPECT_EQ(kCosQuarterDegreeQ16[i],
              static_cast<int32_t>(std::floor(65536 * std::cos(i / 4.0 * M_PI / 180))))
        << i;
  }
}

TEST(FineAngles, CosineExamplesAndAccuracy) {
  // At 128 units per degree, 11520 is 90 degrees and 46080 a full turn. The extreme inputs are
  // compared with their own remainder after whole turns.
  struct {
    int32_t a, v;
  } kCases[] = {{0, 65536},      {11520, 0},          {23040, -65536},     {-11520, 0},
                {46080, 65536},  {34560, 0},          {-46080, 65536},     {92160 + 23040, -65536},
                {7680, 32768},   {16, 65535},         {INT32_MIN, CosQ7Degrees(INT32_MIN % 46080)},
                {INT32_MAX, CosQ7Degrees(INT32_MAX % 46080)}};
  for (const auto& c : kCases) EXPECT_EQ(CosQ7Degrees(c.a), c.v) << c.a;
  EXPECT_EQ(SinQ7Degrees(11520), 65536);
  EXPECT_EQ(SinQ7Degrees(0), 0);
  EXPECT_EQ(SinQ7Degrees(-11520), -65536);
  // 34560 is 270 degrees, and sin(a) equals cos(a + 270). The angle is reduced first because
  // INT32_MAX + 34560 would overflow.
  EXPECT_EQ(SinQ7Degrees(INT32_MAX), CosQ7Degrees(INT32_MAX % 46080 + 34560));
  // Within three Q16 steps of the true cosine everywhere, even, and the sine
  // a quarter turn behind.
  for (int32_t a = -50000; a <= 50000; a += 7) {
    // The range goes past a full turn both ways, and a step of 7 reaches every fraction of a
    // degree because it shares no factor with 128.
    ASSERT_NEAR(CosQ7Degrees(a), 65536 * std::cos(a / 128.0 * M_PI / 180), 3.0) << a;
    ASSERT_EQ(CosQ7Degrees(a), CosQ7Degrees(-a)) << a;
    ASSERT_EQ(SinQ7Degrees(a), CosQ7Degrees(a + 34560)) << a;
  }
}

TEST(FineAngles, Atan2ExamplesAndAccuracy) {
  // Arguments are in the order y, x, and results lie in one turn from 0. The approximation is
  // pinned as it is, so the positive x axis gives 5 and 90 degrees gives 11523, not 11520. The
  // zero vector gives 0.
  struct {
    int64_t y, x;
    int32_t angle;
  } kCases[] = {{0, 0, 0},         {0, 100, 5},      {100, 0, 11523}, {0, -100, 23043},
                {-100, 0, 34563},  {100, 100, 5763}, {1, 1, 5763},    {0, 60, 5},
                {60, 0, 11523}};
  for (const auto& c : kCases) EXPECT_EQ(Atan2Q7Degrees(c.y, c.x), c.angle) << c.y << "," << c.x;
  for (int32_t y = -3000; y <= 3000; y += 37) {
    for (int32_t x = -3000; x <= 3000; x += 41) {
      if (x == 0 && y == 0) continue;
      double truth = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180 / M_PI * 128;
      // std::atan2 gives -180 to 180 degrees, so negative results move up a turn to match.
      if (truth < 0) truth += 46080;
      double diff = Atan2Q7Degrees(y, x) - truth;
      // Differences are taken the short way round: 5 against a true 46079 is -46074, which becomes
      // 6.
      if (diff > 23040) diff -= 46080;
      if (diff < -23040) diff += 46080;
      // The halving to 1024 costs a little precision: about 10/128 degree.
      ASSERT_LT(std::fabs(diff), 12.0) << y << "," << x;
    }
  }
  // The 32-bit extremes and beyond stay defined.
  EXPECT_GE(Atan2Q7Degrees(INT32_MIN, INT32_MIN), 0);
  EXPECT_LT(Atan2Q7Degrees(INT32_MAX, INT32_MIN), 46080);
  EXPECT_NEAR(Atan2Q7Degrees(INT64_C(1) << 61, INT64_C(1) << 61), 5760, 12);
}

TEST(AngleSteps, IndexRules) {
  EXPECT_EQ(NegatedAngleStep(2), 0);
  // Steps round to nearest: -2 / 5 is -0.4 and gives 0, while -3 / 5 is -0.6 and gives -1, which
  // wraps to 71.
  EXPECT_EQ(NegatedAngleStep(3), 71);
  EXPECT_EQ(NegatedAngleStep(-30), 6);
  EXPECT_EQ(NegatedAngleStep(90), 54);
  EXPECT_EQ(NegatedAngleStep(-180), 36);
  EXPECT_EQ(NegatedAngleStep(720), 0);
  EXPECT_EQ(NegatedAngleStep(INT32_MIN), NegatedAngleStep(INT32_MIN % 360));
  EXPECT_EQ(AngleStep(INT32_MAX), AngleStep(INT32_MAX % 360));
  EXPECT_EQ(AngleStep(30), 6);
  EXPECT_EQ(AngleStep(-90), 54);
  EXPECT_EQ(RoundedUpAngleStep(1), 1);
  // -1 is 359 degrees, or 71.8 steps, and rounds up to 72 without wrapping to 0.
  EXPECT_EQ(RoundedUpAngleStep(-1), 72);
  EXPECT_EQ(RoundedUpAngleStep(-7), 71);
  EXPECT_EQ(RoundedUpAngleStep(180), 36);
  EXPECT_EQ(RoundedUpAngleStep(-180), 36);
  for (int a = -180; a <= 180; ++a) {
    // These bounds are the valid indices of the 5-degree tables, which have 73 entries.
    EXPECT_GE(RoundedUpAngleStep(a), 0);
    EXPECT_LE(RoundedUpAngleStep(a), 72);
  }
}

TEST(Isqrt32, Examples) {
  // 0xFFFE0001 is 65535 squared, the largest square in 32 bits, so one less must give 65534 and
  // everything above it 65535.
  struct {
    uint32_t x, r;
  } kCases[] = {
      {0, 0},           {255, 15},        {256, 16},        {65535, 255},
      {65536, 256},     {0xFFFE0000u, 65534}, {0xFFFE0001u, 65535}, {0xFFFFFFFFu, 65535},
  };
  for (const auto& c : kCases) EXPECT_EQ(Isqrt32(c.x), c.r) << c.x;
  // Stopping at 65534 keeps k * k + k within 32 bits.
  for (uint32_t k = 1; k < 65535; ++k) {
    ASSERT_EQ(Isqrt32(k * k), k);
    ASSERT_EQ(Isqrt32(k * k - 1), k - 1);
    ASSERT_EQ(Isqrt32(k * k + k), k);  // just below (k + 1)^2
  }
}

TEST(Isqrt64, ExactOnSquaresAndNeighbours) {
  EXPECT_EQ(Isqrt64(0), 0);
  EXPECT_EQ(Isqrt64(-5), 0);
  // 3037000499 is the largest integer whose square fits in int64_t, so it is also the greatest
  // possible result.
  EXPECT_EQ(Isqrt64(INT64_MAX), 3037000499);
  for (int64_t k : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}, int64_t{65535},
                    int64_t{65536}, int64_t{1} << 31, int64_t{3037000499}}) {
    EXPECT_EQ(Isqrt64(k * k), k);
    EXPECT_EQ(Isqrt64(k * k - 1), k - 1);
  }
  uint64_t s = 12345;
  for (int i = 0; i < 100000; ++i) {
    // A fixed generator with unsigned wraparound gives the same inputs on each run. The shift by
    // one makes them non-negative as int64_t.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const int64_t x = static_cast<int64_t>(s >> 1);
    const int64_t r = Isqrt64(x);
    ASSERT_LE(static_cast<__int128>(r) * r, x);
    // r + 1 can be 3037000500, whose square overflows 64 bits, hence the wider type.
    ASSERT_GT(static_cast<__int128>(r + 1) * (r + 1), x);
  }
}

TEST(FloorLog2, Examples) {
  // Zero has no logarithm and is reported as -1.
  EXPECT_EQ(FloorLog2(0), -1);
  EXPECT_EQ(FloorLog2(1), 0);
  EXPECT_EQ(FloorLog2(0x80000000u), 31);
  EXPECT_EQ(FloorLog2(0x7FFFFFFFu), 30);
}

// A value half-way between two powers goes down: 3 gives 2, 6 gives 4 and 12 gives 8. One above
// the half-way point 3 << 29 gives 1 << 31, which needs the unsigned result. Zero and negative
// inputs give 1.
TEST(NearestPowerOfTwo, Examples) {
  struct {
    int32_t n;
    uint32_t r;
  } kCases[] = {{-5, 1}, {0, 1}, {1, 1},  {3, 2},  {5, 4},
                {6, 4},  {7, 8}, {12, 8}, {13, 16}, {3 << 29, 1u << 30},
                {(3 << 29) + 1, 1u << 31}, {INT32_MAX, 1u << 31}};
  for (const auto& c : kCases) EXPECT_EQ(NearestPowerOfTwo(c.n), c.r) << c.n;
}

TEST(AngleFromSine, Examples) {
  EXPECT_EQ(AngleFromSine(-100), 0);
  // The input is a Q16 sine. 572 is half of kSinQ16[1] = 1144 and already counts as 1 degree,
  // while 571 gives 0. Inputs outside 0..65536 are held to 0 and 90.
  EXPECT_EQ(AngleFromSine(572), 1);
  EXPECT_EQ(AngleFromSine(46341), 45);
  EXPECT_EQ(AngleFromSine(65536), 90);
  EXPECT_EQ(AngleFromSine(100000), 90);
  EXPECT_EQ(AngleFromSine(0), 0);
  EXPECT_EQ(AngleFromSine(571), 0);
  for (int d = 0; d <= 90; ++d) EXPECT_EQ(AngleFromSine(kSinQ16[d]), d);
}

TEST(VectorAngle, Examples) {
  struct {
    // The angle is in whole degrees and takes the sign of dy. A direction just below the negative
    // x axis gives -180, while the axis itself gives 180.
    int32_t dx, dy, angle;
  } kCases[] = {{1, 0, 0},   {0, 1, 90}, {-1, 0, 180}, {0, -1, -90},
                {1, 1, 45},  {-1000, -1, -180}, {-1, -1, -135}, {1, -1, -45},
                {-1, 1, 135}, {100, 173, 60}};
  for (const auto& c : kCases) {
    const GtPoint a{10, 20};
    const GtPoint b{10 + c.dx, 20 + c.dy};
    // A starting value that no case expects shows up if the function fails to write its output.
    int32_t angle = 12345;
    VectorAngle(a, b, &angle);
    EXPECT_EQ(angle, c.angle) << c.dx << "," << c.dy;
  }
  int32_t angle = 7;
  VectorAngle({3, 3}, {3, 3}, &angle);
  // Coincident points have no direction; the output is still written, as 0.
  EXPECT_EQ(angle, 0);
  // Points far apart (their squared distance does not fit 32 bits).
  VectorAngle({-40000, 0}, {40000, 40000}, &angle);
  EXPECT_EQ(angle, 26);  // atan(1/2) = 26.57 degrees
  // The x difference is exactly INT32_MAX, the widest that fits 32 bits.
  VectorAngle({INT32_MIN / 2, 0}, {INT32_MAX / 2, 0}, &angle);
  EXPECT_EQ(angle, 0);
}

}  // namespace
