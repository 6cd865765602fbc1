// The allocation-failure sweep of eye circles and eyes enhancement on a
// fixture photo: every allocation failing in turn gives the specified
// status, a balanced heap and no change outside the clean run's regions.
#include <gtest/gtest.h>

#include <stdio.h>

#include "eye_tone_test_support.h"
#include "fxkit/fixture.h"
#include "fxkit/sweep.h"

namespace {

TEST(EyeToneEffects, EveryAllocationFailure) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  struct Row {
    const fxkit::EffectUnderTest* effect;
    std::vector<int32_t> statuses;
  };
  // Eye circles reports only the template's failure; an eye that lacks
  // memory is left as it was.
  const Row rows[] = {{&eyetone::EyeCirclesEffect(), {ZB_OK, ZB_NO_MEMORY}},
                      {&eyetone::EyesEnhancementEffect(), {ZB_NO_MEMORY}}};
  for (const Row& r : rows) {
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      const int64_t n = fxkit::SweepAllocationFailures(*r.effect, 200, *f, format, r.statuses);
      printf("%s on %s %s: %lld allocations\n", r.effect->name, f->name.c_str(),
             fxkit::FormatName(format), static_cast<long long>(n));
      EXPECT_GT(n, 5) << r.effect->name;
    }
  }
}

}  // namespace
