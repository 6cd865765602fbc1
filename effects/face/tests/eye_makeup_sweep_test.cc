// The allocation-failure sweep of catchlight, eyeshadow and mascara on a
// fixture photo: every allocation failing in turn gives ZB_NO_MEMORY, a
// balanced heap and no change outside the clean run's rectangles. Each run
// decodes the effect's templates again, so the template effects sweep in
// one layout (the sanitizer build's time); the catchlight in a packed one
// too.
#include <gtest/gtest.h>

#include <stdio.h>

#include "eye_makeup_support.h"
#include "fxkit/fixture.h"
#include "fxkit/sweep.h"

namespace {

TEST(EyeMakeup, EveryAllocationFailure) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  const struct {
    const fxkit::EffectUnderTest* effect;
    GtFormat format;
  } runs[] = {{&eyetest::CatchlightEffect(), GT_FORMAT_NV21},
              {&eyetest::CatchlightEffect(), GT_FORMAT_YUYV},
              {&eyetest::EyeshadowEffect(), GT_FORMAT_NV21},
              {&eyetest::MascaraEffect(), GT_FORMAT_YUYV}};
  for (const auto& r : runs) {
    const int64_t n = fxkit::SweepAllocationFailures(*r.effect, 200, *f, r.format, {ZB_NO_MEMORY});
    printf("%s on %s %s: %lld allocations\n", r.effect->name, f->name.c_str(),
           fxkit::FormatName(r.format), static_cast<long long>(n));
    EXPECT_GT(n, 3) << r.effect->name;
  }
}

}  // namespace
