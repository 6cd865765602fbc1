// One-dimensional step responses of a row of bytes, the edge probe of the
// iris rim traces.
//
// The step response of half-width w at position i of a row p[0..n-1]:
//   D_w(i) = (p[i+1] + ... + p[i+w]) - (p[i-1] + ... + p[i-w]),
// every index clamped to 0..n-1 (the end bytes repeat beyond the row), p[i]
// itself not counted. D is negative where the row turns darker going right
// and positive where it turns brighter.
#pragma once

#include "gt/types.h"

// out[i - first] = D_w(i) for i = first .. end - 1, with running sums (one
// constant-time update per position). Nothing is written for a null row or
// output, n < 1, w < 1, first < 0 or end > n; first >= end writes nothing.
void StepResponseRow(const uint8_t* row, int32_t n, int32_t w, int32_t first, int32_t end,
                     int32_t* out);

// The half-width 4 response of the row [row, rowEnd) at first .. end - 1
// into out[0 .. end - first - 1], and in *outIndex the offset of the first
// maximum. 0; ZB_NOT_APPLICABLE, touching nothing, when end < 1, first < 0,
// first > end, row + end lies past rowEnd, or row, out or outIndex is null.
// An empty range (first = end) writes no response and sets *outIndex to 0.
int32_t StepProfileArgMax(const uint8_t* row, const uint8_t* rowEnd, int32_t* out, int32_t first,
                          int32_t end, int32_t* outIndex);
