// Constant tables of skin toning, written by tools/fxtables/gen_toning_curves.py.
#pragma once

#include <stdint.h>

// Tone curves, each mapping a sample value to its target (every row maps 0 to
// 0; all but A7 are non-decreasing; B2 is the identity):
//   A0 luma of type 1, a strong lift;       A1, A2 Cb and Cr of types 1 and 2,
//   A3 luma of type 3, mid-tones lower;     pulled toward 128;
//   A4, A5 Cb and Cr of type 3 (A5 also     A6 luma of type 2, a mild lift;
//   of type 4), pushed away from 128;       A7, A8 the lower and upper
//   B0 luma of type 4, darkening;           envelopes of the foundation;
//   B1 chroma of type 4, a slight push;     B2 the identity.
extern const uint8_t kToningCurvesA[9][256];
extern const uint8_t kToningCurvesB[3][256];

// Factors in tenths of the luma weight of types 1 (A) and 4 (B), indexed by
// the mean skin luma / 10.
extern const uint8_t kToningLevelScaleA[26];
extern const uint8_t kToningLevelScaleB[26];
