#include <gtest/gtest.h>

#include <cstring>

#include "agc_internal.h"

namespace {

TEST(AgcDecision, TrimmedMeanOfUnequalRings) {
  struct Case {
    int32_t ring[kAgcRingLength];
    int32_t mean;
  };
  const Case cases[] = {
      // Smallest -20 first at slot 2 (slot 5 ties and stays in), largest 40
      // first at slot 1 (slot 4 stays in): the other eight sum to 140, and
      // 140 >> 3 = 17.
      {{10, 40, -20, 30, 40, -20, 5, 15, 25, 35}, 17},
      // The mirror image: the eight sum to -140; the shift rounds down, -18.
      {{-10, -40, 20, -30, -40, 20, -5, -15, -25, -35}, -18},
      // Slot 0 is both smallest and largest: nine slots are added.
      {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 63 >> 3},
      // The largest falls on slot 0, the smallest on the last slot.
      {{900, 1, 2, 3, 4, 5, 6, 7, 8, -900}, 36 >> 3},
      // The running minimum starts at 655360000: a ring above it everywhere
      // drops only slot 0 (its largest too), and the sum does not wrap.
      {{700000000, 700000000, 700000000, 700000000, 700000000, 700000000, 700000000,
        700000000, 700000000, 700000000},
       787500000},
  };
  for (const Case& c : cases) EXPECT_EQ(AgcTrimmedMean(c.ring), c.mean) << c.ring[0];
}

struct Expect {
  int32_t age, ageConfidence, gender, genderConfidence;
};

// Decides a fresh-mode face whose five scores are V.
Expect DecideFresh(const int32_t (&V)[kAgcScoreCount], int32_t previousAgeConfidence = 55) {
  AgcResult r;
  std::memset(&r, 0, sizeof(r));
  r.pending = 1;
  r.ageConfidence = previousAgeConfidence;
  for (int s = 0; s < kAgcScoreCount; ++s) r.rings[s][0] = V[s];
  AgcDecide(&r, false);
  EXPECT_EQ(r.pending, 0);
  return {r.ageClass, r.ageConfidence, r.genderClass, r.genderConfidence};
}

TEST(AgcDecision, ClassesOnEachSideOfEveryThreshold) {
  struct Case {
    const char* what;
    int32_t V[kAgcScoreCount];
    Expect want;
  };
  // Confidences: R16((Mx - runner-up) x 100) and R16(|g| x 100), clamped to
  // 0..100; e.g. (70000 - 60000) x 100 = 1000000, >> 16 = 15.
  const Case cases[] = {
      {"adult score largest", {70000, 60000, -5000, 20000, -9}, {4, 15, 16, 30}},
      {"adult ties senior: adult", {70000, 70000, -5000, 20000, -9}, {4, 0, 16, 30}},
      {"senior one above adult", {70000, 70001, -5000, 20000, -9}, {2, 0, 8, 0}},
      {"senior ties child: senior", {-100, 60000, 60000, -9, 30000}, {2, 0, 16, 45}},
      {"child one above senior", {-100, 60000, 60001, -9, 30000}, {1, 0, 0, 91}},
      {"child largest, adult score -1", {-1, -70000, 70000, 5, 5}, {1, 100, 0, 0}},
      {"child largest, adult score 0", {0, -70000, 70000, 5, 5}, {0, 0, 0, 0}},
      {"child largest at 1", {-5, -3, 1, 5, 5}, {1, 0, 0, 0}},
      {"child largest at 0", {-5, -3, 0, 5, 5}, {0, 0, 0, 0}},
      {"adult, gender score 1", {10000000, -5, -10000000, 1, -1}, {4, 100, 16, 0}},
      {"adult, gender score 0", {10000000, -10000000, -5, 0, 1}, {4, 100, 8, 0}},
      {"adult, gender score -70000", {10000000, -10000000, 5, -70000, 1}, {4, 100, 8, 100}},
      {"senior, gender score 1", {-10000000, 10000000, 5, -1, 1}, {2, 100, 16, 0}},
      {"senior, gender score 0", {-10000000, 10000000, 5, 1, 0}, {2, 100, 8, 0}},
  };
  for (const Case& c : cases) {
    const Expect got = DecideFresh(c.V, 0);
    EXPECT_EQ(got.age, c.want.age) << c.what;
    EXPECT_EQ(got.ageConfidence, c.want.ageConfidence) << c.what;
    EXPECT_EQ(got.gender, c.want.gender) << c.what;
    EXPECT_EQ(got.genderConfidence, c.want.genderConfidence) << c.what;
  }
  // A runner-up of exactly 0 leaves the age confidence as it was; an
  // undecided face clears it.
  EXPECT_EQ(DecideFresh({90000, 0, -100, 1, 1}, 55).ageConfidence, 55);
  EXPECT_EQ(DecideFresh({-5, -3, 0, 5, 5}, 55).ageConfidence, 0);
}

TEST(AgcDecision, KeepModeUsesTrimmedMeansAndScaledConfidences) {
  AgcResult r;
  std::memset(&r, 0, sizeof(r));
  r.pending = 2;
  // Rings of one value v each: the trimmed mean is 9 v >> 3.
  const int32_t v[kAgcScoreCount] = {80000, 8000, -8000, 16000, -1};
  for (int s = 0; s < kAgcScoreCount; ++s)
    for (int i = 0; i < kAgcRingLength; ++i) r.rings[s][i] = v[s];
  AgcDecide(&r, true);
  EXPECT_EQ(r.pending, 0);
  EXPECT_EQ(r.ageClass, 4);
  // (90000 - 9000) x 100 / 8 = 1012500, >> 16 = 15.
  EXPECT_EQ(r.ageConfidence, 15);
  EXPECT_EQ(r.genderClass, 16);
  // 18000 x 100 >> 3 = 225000, >> 16 = 3.
  EXPECT_EQ(r.genderConfidence, 3);
  // Without a pending classification nothing is decided again.
  r.rings[0][0] = -5000000;
  AgcDecide(&r, true);
  EXPECT_EQ(r.ageClass, 4);
  EXPECT_EQ(r.ageConfidence, 15);
}

}  // namespace
