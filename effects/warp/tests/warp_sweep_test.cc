// Every allocation of both warps on a fixture photo failing in turn: the
// failure's status, nothing left allocated, no pixel changed outside the
// rectangles the clean run may change.
#include <gtest/gtest.h>

#include <stdio.h>

#include "fxkit/fixture.h"
#include "fxkit/sweep.h"
#include "warp_test_support.h"

namespace {

TEST(WarpSweep, EyesEnlargement) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
    const int64_t n = fxkit::SweepAllocationFailures(warptest::EyesEnlargementEffect(), 200, *f,
                                                     format, {ZB_NO_MEMORY});
    printf("eyes enlargement on %s %s: %lld allocations\n", f->name.c_str(),
           fxkit::FormatName(format), static_cast<long long>(n));
    EXPECT_GE(n, 6);
  }
}

TEST(WarpSweep, FaceSlimming) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut_2x");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV}) {
    const int64_t n = fxkit::SweepAllocationFailures(warptest::FaceSlimmingEffect(), 200, *f,
                                                     format, {ZB_FAILED, ZB_NO_MEMORY});
    printf("face slimming on %s %s: %lld allocations\n", f->name.c_str(),
           fxkit::FormatName(format), static_cast<long long>(n));
    EXPECT_GE(n, 8);
  }
}

}  // namespace
