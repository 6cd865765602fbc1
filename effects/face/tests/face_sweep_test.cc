// The allocation-failure sweep of the lip effects and the eyeliner on a
// fixture photo: every allocation failing in turn gives ZB_NO_MEMORY, a
// balanced heap and no change outside the clean run's rectangles.
#include <gtest/gtest.h>

#include <stdio.h>

#include "face_test_support.h"
#include "fxkit/fixture.h"
#include "fxkit/sweep.h"

namespace {

TEST(FaceEffects, EveryAllocationFailure) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  const fxkit::EffectUnderTest* effects[] = {&facetest::LipstickEffect(), &facetest::LiplinerEffect(),
                                             &facetest::LipSharpeningEffect(),
                                             &facetest::EyelinerEffect()};
  for (const fxkit::EffectUnderTest* e : effects) {
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      const int64_t n = fxkit::SweepAllocationFailures(*e, 200, *f, format, {ZB_NO_MEMORY});
      printf("%s on %s %s: %lld allocations\n", e->name, f->name.c_str(),
             fxkit::FormatName(format), static_cast<long long>(n));
      EXPECT_GT(n, 3) << e->name;
    }
  }
}

}  // namespace
