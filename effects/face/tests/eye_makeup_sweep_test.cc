// The allocation-failure sweep of catchlight, eyeshadow and mascara on a
// fixture photo: every allocation failing in turn gives ZB_NO_MEMORY, a
// balanced heap and no change outside the clean run's rectangles.
#include <gtest/gtest.h>

#include <stdio.h>

#include "eye_makeup_support.h"
#include "fxkit/fixture.h"
#include "fxkit/sweep.h"

namespace {

TEST(EyeMakeup, EveryAllocationFailure) {
  for (const char* name : {"grace_hopper", "astronaut_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    const fxkit::EffectUnderTest* effects[] = {&eyetest::CatchlightEffect(),
                                               &eyetest::EyeshadowEffect(),
                                               &eyetest::MascaraEffect()};
    for (const fxkit::EffectUnderTest* e : effects) {
      // The 2x photo (an eye mask at step 2) in one layout.
      for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
        if (f->name == "astronaut_2x" && format != GT_FORMAT_NV21) continue;
        const int64_t n = fxkit::SweepAllocationFailures(*e, 200, *f, format, {ZB_NO_MEMORY});
        printf("%s on %s %s: %lld allocations\n", e->name, f->name.c_str(),
               fxkit::FormatName(format), static_cast<long long>(n));
        EXPECT_GT(n, 3) << e->name;
      }
    }
  }
}

}  // namespace
