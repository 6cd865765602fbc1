// Lookup-table blends: the samples of one plane of a rectangle are run
// through a 256-entry table and blended into the image by an 8-bit weight,
//   p' = p + ((m * (lut[index] - p)) >> 8)   (signed, rounding down),
// where the weight comes from a mask stretched over the rectangle, a coarse
// grid interpolated bilinearly, or a mask together with an unsharp index
// against a guide. Also the tone-table builders and the highlight level.
//
// Planes accepted by the plane blends: plane 0 of GT_FORMAT_YUV444_PLANAR,
// GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420 and GT_FORMAT_NV12; planes 1 and 2
// of the first three (half width on 4:2:2, half width and height on I420).
// Anything else gives ZB_UNSUPPORTED. Every check comes before any sample
// changes; ZB_INVALID_ARGUMENT leaves the image untouched.
//
// Contracts:
//  - Masks are mw x mh bytes, row step mw; mw and mh must be at least 1.
//  - ApplyLutStretchedMask and ApplyLutMaskGrid take the rectangle before any
//    evening; ApplyLutStretchedMask needs it at least 2 x 2 and samples the
//    mask at the rounded position times two on halved directions, clamped to
//    the mask.
//  - ApplyLutMaskGrid rewrites the caller's table into signed deltas
//    (lut[i] - i modulo 256) once its argument checks pass, also when it then
//    returns ZB_UNSUPPORTED. It needs a power-of-two cell (width / gw), a grid
//    of at least 2 x 2 values and gh * cell rows inside the rectangle.
//  - ApplyLutMaskedPlane takes the address of the guide's data pointer; the
//    guide holds one byte per processed sample, rows packed without gaps, and
//    is read only for a non-zero strength.
//  - ApplyLutMaskedChroma takes the guide image (gray, the rectangle's size,
//    read packed as above), then lutY, lutU, lutV; it refuses a guide smaller
//    than the samples it reads.
//  - RectHighlightLevel takes the address of a heap pointer; the level is an
//    unsigned 32-bit output, written only on success.
//  - BuildContrastLut takes (gain Q12 as a signed 64-bit value, out lut,
//    pivot); BuildRampTables takes (heap, input, lo, hi, useCurve, out).
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// 255 * (i / 255)^0.8, rounded to nearest.
extern const uint8_t kRampLevels[256];

int32_t ApplyLutStretchedMask(int32_t plane, GtImage* image, const GtRect* rect,
                              const uint8_t* lut, const uint8_t* mask, int32_t mw, int32_t mh);

int32_t ApplyLutMaskGrid(int32_t plane, GtImage* image, const GtRect* rect, uint8_t* lut,
                         const uint8_t* grid, int32_t gw, int32_t gh);

int32_t ApplyLutMaskedPlane(int32_t plane, GtImage* image, const uint8_t* const* guide,
                            const GtRect* rect, const uint8_t* lut, const uint8_t* mask,
                            int32_t mw, int32_t mh, int32_t strength);

// Also accepts GT_FORMAT_YUYV and GT_FORMAT_UYVY (luma index by the strength
// formula for every strength, so strength 0 indexes by the guide byte itself).
int32_t ApplyLutMaskedChroma(GtImage* image, const GtImage* guide, const GtRect* rect,
                             const uint8_t* lutY, const uint8_t* lutU, const uint8_t* lutV,
                             const uint8_t* mask, int32_t mw, int32_t mh, int32_t strength);

// The luma level where the brightest 4 % of the rectangle begin: the highest v
// in 255..1 with 100 * (samples above v) >= 4 * area, else 0. 0;
// ZB_INVALID_ARGUMENT for an invalid image, a rectangle not inside it or null
// arguments; ZB_UNSUPPORTED for formats without a luma reading; ZB_NO_MEMORY.
int32_t RectHighlightLevel(Heap** heapHolder, const GtImage* image, const GtRect* rect,
                           uint32_t* level);

// lut[i] = low byte of (gain * pivot + (4096 - gain) * i) / 4096 (64-bit,
// truncating); the identity for a pivot above 255. 0; ZB_INVALID_ARGUMENT for
// a null table.
int32_t BuildContrastLut(int64_t gain, uint8_t* lut, uint32_t pivot);

// A new 256-byte table out[i] = ramp[input[i]] (ramp[kRampLevels[input[i]]]
// with useCurve), the ramp rising from 0 below a to 255 from b, a and b being
// lo and hi (kRampLevels of them with useCurve). The caller frees *out through
// the heap. 0; ZB_NO_MEMORY (nothing handed out); ZB_INVALID_ARGUMENT for
// null arguments.
int32_t BuildRampTables(Heap* heap, const uint8_t* input, uint8_t lo, uint8_t hi,
                        uint32_t useCurve, uint8_t** out);
