// The allocation-failure sweep of an effect: the effect runs again and again
// on a fixture with allocation k of its heap failing, k = 1, 2, ... until a
// run makes no failing allocation.
#pragma once

#include <stdint.h>

#include <vector>

#include "fxkit/effect_table.h"

namespace fxkit {

// Every run must end with one of failureStatuses (the run whose allocation
// did not fail with the clean run's status), leave the effect's heap with no
// live block once the record is released, and change no pixel outside the
// rectangles the clean run may touch. Returns the number of allocations of a
// clean run (gtest expectations report the rest).
int64_t SweepAllocationFailures(const EffectUnderTest& e, uint8_t level, const Fixture& f,
                                GtFormat format, const std::vector<int32_t>& failureStatuses);

}  // namespace fxkit
