// The allocation-failure sweeps of skin toning and blemish removal on the
// fixture photos: every allocation failing in turn ends with the
// out-of-memory status (blemish removal: or with the status of the faces
// after it), a balanced heap and nothing changed outside the clean run's
// rectangles.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "fxkit/fixture.h"
#include "fxkit/sweep.h"
#include "skin_test_support.h"

namespace {

TEST(SkinToning, EveryAllocationFailure) {
  for (const char* name : {"astronaut", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      const int64_t n = fxkit::SweepAllocationFailures(skintest::FoundationEffect(), 200, *f,
                                                       format, {ZB_NO_MEMORY});
      printf("toning on %s %s: %lld allocations\n", name, fxkit::FormatName(format),
             static_cast<long long>(n));
      EXPECT_GT(n, 5);
    }
  }
}

// With one face, a failure is the face's status: out of memory. The
// astronaut works at full scale, the 2x crop of Grace Hopper at half.
TEST(BlemishRemoval, EveryAllocationFailure) {
  for (const char* name : {"astronaut", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    const bool full = std::string(name) == "astronaut";
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_I420}) {
      if (!full && format != GT_FORMAT_NV21) continue;
      const int64_t n = fxkit::SweepAllocationFailures(skintest::BlemishEffect(), 200, *f, format,
                                                       {ZB_NO_MEMORY});
      printf("blemish removal on %s %s: %lld allocations\n", name, fxkit::FormatName(format),
             static_cast<long long>(n));
      EXPECT_GT(n, 15);
    }
  }
}

}  // namespace
