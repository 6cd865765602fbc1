// Steps of teeth whitening, shared with its tests.
#pragma once

#include <stdint.h>

#include "gt/types.h"

namespace fxteeth {

// The power of two nearest to max(W, H, 1024) / 1024 rounded (ties to the
// lower): 1 up to 1535 pixels, 2 from 1536.
int32_t WorkScale(int32_t W, int32_t H);

// The three applied tables of a level: ((4096 - a) i + a C[i]) >> 12 with
// a = 16 level.
void BuildLevelTables(uint32_t level, uint8_t tables[3][256]);

// Writes the turned-back mouth mark (rw x rh bytes, rows rw apart) into the
// gray mask image with its top-left corner at (ox, oy): 255 where the mark
// is non-zero, 0 elsewhere. The part of the mark outside the mask image is
// left out (the mark's box can reach past the image by the rounding of its
// extent).
void PlaceMark(const uint8_t* mark, int32_t rw, int32_t rh, int32_t ox, int32_t oy, GtImage* mask);

}  // namespace fxteeth
