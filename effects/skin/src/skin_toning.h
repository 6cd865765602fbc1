// The parts of skin toning that its tests reach on their own: the tone
// tables of a call and their application through the 1/8 mask.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

namespace fxskin {

// Blend(C, w)[i] = (w C[i] + (4096 - w) i) / 4096 in 64 bits, truncated
// toward zero; w is a Q12 weight that may exceed 4096 (the table then
// extrapolates beyond the curve). The value before it is stored as a byte.
int64_t ToneBlendValue(const uint8_t* curve, int64_t w, int32_t i);

struct ToningTables {
  uint8_t y[256];
  uint8_t cb[256];
  uint8_t cr[256];
};

// The three tables of a call from the beautifier's toningLevel, toningType,
// foundationCb and foundationCr and the skin model's mean luma and
// saturation (both x 4096). Values outside 0..255 (which the curves never
// give) would be clamped.
void BuildToningTables(const ZbBeautifier* b, int64_t meanLuma, int64_t saturation,
                       ToningTables* out);

// Applies the tables to the area (image pixels) of the image through the
// mask (gray, one weight per 8 x 8 block, stride = width): each sample v
// with interpolated weight m becomes v + (((lut[v] - v) * m) >> 8). Statuses
// and the layouts' areas as ApplySkinToning describes; 0 when applied.
int32_t ApplyToningTables(GtImage* image, const GtImage* mask, const GtRect& area,
                          const ToningTables& tables);

}  // namespace fxskin
