// Two beautifiers smoothing, toning or removing blemishes in two threads at
// once give the same bytes as one after the other (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <thread>

#include "fxkit/effect_table.h"
#include "fxkit/fixture.h"
#include "skin_test_support.h"

namespace {

// Two beautifiers smoothing in two threads at once give the bytes of one
// after the other.
TEST(SkinSmoothingThreads, TwoBeautifiersAtOnce) {
  const fxkit::Fixture* a = fxkit::FindFixture("astronaut_2x");
  const fxkit::Fixture* g = fxkit::FindFixture("grace_hopper");
  ASSERT_TRUE(a && g);
  const uint8_t colour[3] = {0, 0, 0};
  const fxkit::EffectUnderTest& e = skintest::SkinSmoothingEffect();
  const fxkit::EffectRun soloA = fxkit::RunEffect(e, 128, colour, *a, GT_FORMAT_NV12);
  const fxkit::EffectRun soloG = fxkit::RunEffect(e, 128, colour, *g, GT_FORMAT_NV12);
  for (int round = 0; round < 3; ++round) {
    fxkit::EffectRun ra, rg;
    std::thread ta([&] { ra = fxkit::RunEffect(e, 128, colour, *a, GT_FORMAT_NV12); });
    std::thread tg([&] { rg = fxkit::RunEffect(e, 128, colour, *g, GT_FORMAT_NV12); });
    ta.join();
    tg.join();
    EXPECT_TRUE(fxkit::SameBytes(ra.after, soloA.after));
    EXPECT_TRUE(fxkit::SameBytes(rg.after, soloG.after));
    EXPECT_EQ(ra.status, ZB_OK);
    EXPECT_EQ(rg.status, ZB_OK);
  }
}

// Blemish removal hands its images through a work image held per
// beautifier, and toning keeps its mask and working copy in its own
// beautifier: two at once give the bytes of one after the other.
TEST(SkinEffectThreads, ToningAndBlemishRemovalTwoAtOnce) {
  const fxkit::Fixture* a = fxkit::FindFixture("astronaut_2x");
  const fxkit::Fixture* g = fxkit::FindFixture("grace_hopper_2x");
  ASSERT_TRUE(a && g);
  const uint8_t colour[3] = {0, 90, 170};
  for (const fxkit::EffectUnderTest* e : {&skintest::BlemishEffect(), &skintest::FoundationEffect()}) {
    const fxkit::EffectRun soloA = fxkit::RunEffect(*e, 200, colour, *a, GT_FORMAT_NV12);
    const fxkit::EffectRun soloG = fxkit::RunEffect(*e, 200, colour, *g, GT_FORMAT_YUYV);
    ASSERT_FALSE(fxkit::SameBytes(soloA.before, soloA.after)) << e->name;
    for (int round = 0; round < 3; ++round) {
      fxkit::EffectRun ra, rg;
      std::thread ta([&] { ra = fxkit::RunEffect(*e, 200, colour, *a, GT_FORMAT_NV12); });
      std::thread tg([&] { rg = fxkit::RunEffect(*e, 200, colour, *g, GT_FORMAT_YUYV); });
      ta.join();
      tg.join();
      EXPECT_TRUE(fxkit::SameBytes(ra.after, soloA.after)) << e->name;
      EXPECT_TRUE(fxkit::SameBytes(rg.after, soloG.after)) << e->name;
      EXPECT_EQ(ra.status, soloA.status) << e->name;
      EXPECT_EQ(rg.status, soloG.status) << e->name;
    }
  }
}

}  // namespace
