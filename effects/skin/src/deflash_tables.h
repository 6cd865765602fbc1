// Constant tables of deflash: the four tone curves written by
// tools/fxtables/gen_deflash_curves.py, and the shaping curve of the weight
// map.
#pragma once

#include <stdint.h>

// Targets of the blurred face copy, each non-decreasing and mapping 0 to 0.
// Luma: highlight compression for faces whose brightest skin is dark (below
// 184) or middling (184..224). Cr: a push away from 128 for faces below 200
// and from 200 to 224.
extern const uint8_t kDeflashLumaCurveDark[256];
extern const uint8_t kDeflashLumaCurveMid[256];
extern const uint8_t kDeflashCrCurveDark[256];
extern const uint8_t kDeflashCrCurveMid[256];

// The soft rim of the weight map, indexed by the blurred spread of the
// highlight marks: rising from 0 to 255 at 127, 255 from there on.
extern const uint8_t kDeflashSpreadCurve[256];
