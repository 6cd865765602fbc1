// The allocation-failure sweep of skin smoothing on a fixture photo.
#include <gtest/gtest.h>

#include <stdio.h>

#include "fxkit/fixture.h"
#include "fxkit/sweep.h"
#include "skin_test_support.h"

namespace {

// Allocation k of the effect failing, for every k: ZB_NO_MEMORY, a balanced
// heap, nothing changed outside the rectangles the clean run may touch.
TEST(SkinSmoothing, EveryAllocationFailure) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  ASSERT_NE(f, nullptr);
  const int64_t n = fxkit::SweepAllocationFailures(skintest::SkinSmoothingEffect(), 128, *f,
                                                   GT_FORMAT_NV21, {ZB_NO_MEMORY});
  printf("skin smoothing on %s: %lld allocations\n", f->name.c_str(), static_cast<long long>(n));
  EXPECT_GT(n, 10);
}

}  // namespace
