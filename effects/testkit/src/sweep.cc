// The allocation-failure sweep (contract in fxkit/sweep.h).
#include "fxkit/sweep.h"

#include <gtest/gtest.h>

#include "test_heap.h"

namespace fxkit {

int64_t SweepAllocationFailures(const EffectUnderTest& e, uint8_t level, const Fixture& f,
                                GtFormat format, const std::vector<int32_t>& failureStatuses) {
  const uint8_t colour[3] = {128, 128, 128};
  const EffectRun clean = RunEffect(e, level, colour, f, format);
  int64_t runs = 0;
  const int64_t allocations = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        EffectRun run = RunEffect(e, level, colour, f, format, heap.heap());
        ++runs;
        // An image left as it came, or as the clean run left it, passes at
        // once; a partly changed one is checked pixel by pixel.
        const bool whole = SameBytes(run.after, run.before) || SameBytes(run.after, clean.after);
        if (!whole && !clean.mayTouch.empty()) {
          EXPECT_EQ(ChangedOutside(run.before, run.after, clean.mayTouch), 0)
              << e.name << " run " << runs;
        }
        return run.status;
      },
      [&](int64_t k, int32_t status) {
        bool allowed = false;
        for (int32_t s : failureStatuses) allowed = allowed || s == status;
        EXPECT_TRUE(allowed) << e.name << " with allocation " << k << " failing: " << status;
      });
  return allocations;
}

}  // namespace fxkit
