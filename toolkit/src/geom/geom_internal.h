// Helpers shared by the geometry sources of the toolkit; not for other
// components.
#pragma once

#include <stdint.h>

#include "gt/fixmath.h"

namespace gtgeom {

typedef __int128 Wide;

// Narrows a wide intermediate to 64 bits, wrapping (the value an exact 64-bit
// computation gives wherever that computation did not overflow).
inline int64_t Narrow(Wide v) { return static_cast<int64_t>(v); }

// (a * b) >> f with the product taken wide.
inline int64_t MulShift(int64_t a, int64_t b, int32_t f) {
  return Narrow((static_cast<Wide>(a) * b) >> f);
}
// (a << f) / b, truncating, with the shifted dividend taken wide. A zero
// divisor gives 0 and sets *fault when fault is given.
inline int64_t DivShift(int64_t a, int64_t b, int32_t f, bool* fault) {
  if (b == 0) {
    if (fault) *fault = true;
    return 0;
  }
  return Narrow((static_cast<Wide>(a) * (static_cast<Wide>(1) << f)) / b);
}

// floor(sqrt(x)) of a non-negative wide value by the bit-by-bit method
// (equal to Isqrt64 wherever x fits 64 bits); 0 for x <= 0.
inline int64_t IsqrtWide(Wide x) {
  if (x <= 0) return 0;
  Wide result = 0;
  Wide bit = static_cast<Wide>(1) << 124;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= result + bit) {
      x -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return Narrow(result);
}

// Five-degree table indices for any 32-bit angle (the angle is reduced modulo
// 360 first, which gives the same index and cannot overflow).
inline int32_t StepNearestNegated(int32_t a) { return NegatedAngleStep(a % 360); }
inline int32_t StepNearest(int32_t a) { return AngleStep(a % 360); }

// |v| for any 32-bit v, wrapping for INT32_MIN.
inline int32_t WrapAbs32(int32_t v) {
  return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

}  // namespace gtgeom
