// Constant tables of skin smoothing, written by tools/fxtables/gen_smooth_tables.py.
#pragma once

#include <stdint.h>

// Strength of each smoothing level: round(2048 (l / 255)^2) with a few pinned
// rows (0 -> 0, 8 -> 3, 16 -> 8, 64 -> 129, 100 -> 315, 128 -> 516,
// 200 -> 1260, 255 -> 2048).
extern const int32_t kSmoothStrength[256];

// floor(1024 / (k + 1)) for k = 0..1023: the Q10 step factor of a block of k
// pixels or a band of k rows (entry k, not k - 1). The rule is 0 from 1024 on.
inline constexpr uint32_t kRecipQ10Entries = 1024;
extern const int32_t kRecipQ10[kRecipQ10Entries];

// kRecipQ10 extended past its end by its own rule.
inline int32_t RecipQ10(uint32_t k) { return k < kRecipQ10Entries ? kRecipQ10[k] : 0; }

// The strength of a level word (levels above 255 take the strength of 255).
inline int32_t SmoothStrengthOfLevel(uint32_t level) {
  return kSmoothStrength[level > 255 ? 255 : level];
}
