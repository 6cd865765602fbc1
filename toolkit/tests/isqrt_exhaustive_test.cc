// Every 32-bit input of the integer square root.
#include <gtest/gtest.h>

#include "gt/fixmath.h"

TEST(Isqrt32Exhaustive, EveryInput) {
  uint32_t root = 0;
  // The counter has 64 bits because a 32-bit one would wrap and never end.
  for (uint64_t x = 0; x <= 0xFFFFFFFFull; ++x) {
    while ((uint64_t{root} + 1) * (uint64_t{root} + 1) <= x) ++root;
    // 65535 * 65535 is 0xFFFE0001, so both branches agree above the bound.
    const uint32_t expect = x > 0xFFFE0000ull ? 65535 : root;
    if (Isqrt32(static_cast<uint32_t>(x)) != expect) {
      FAIL() << "x = " << x << " gives " << Isqrt32(static_cast<uint32_t>(x)) << ", want "
             << expect;
    }
  }
}
