// Lift tables of the blemish blend, shared with its tests.
#pragma once

#include <stdint.h>

namespace fxskin {

struct LiftTable {
  uint8_t v[256];
};

// T[v] = min(255, (256 v + K / 2) / K) with K = 251 (luma), 252 (Cb) and 250
// (Cr): the blurred colour a spot is painted with, lifted a little.
extern const LiftTable kLumaLift;
extern const LiftTable kCbLift;
extern const LiftTable kCrLift;

}  // namespace fxskin
