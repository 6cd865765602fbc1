// Correction-grid blends: one plane of a region walked cell by cell, a weight
// grid and a value grid interpolated bilinearly inside each cell with integer
// accumulators, and every sample with a positive weight blended towards the
// value (through a table, or as a darkening).
//
// Planes and steps (sx, sy weight nodes per cell, chroma shift c, first
// sample): GT_FORMAT_YUV444_PLANAR planes 0..2 and plane 0 of
// GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420 and GT_FORMAT_NV12: 1, 1, 0,
// (px, py); GT_FORMAT_YUV422_PLANAR planes 1, 2: 2, 1, 1, (px / 2, py);
// GT_FORMAT_I420 planes 1, 2: 2, 2, 1, (px / 2, py / 2). Anything else gives
// ZB_UNSUPPORTED. All checks come before any sample changes.
//
// Contracts:
//  - Each grid is handed over as the address of its row length and the
//    address of its data pointer; the start point as two addresses.
//  - The grids are read within their row length: a region or frame whose
//    columns would reach past it is refused with ZB_INVALID_ARGUMENT, as is a
//    value-grid origin left of or above the grid. The callers keep the grids
//    tall enough (rows are not known here).
//  - Samples of a cell that fall outside the plane are skipped; the
//    interpolation still advances over them.
//  - The cell of BlendPlaneByGrid must be a power of two.
#pragma once

#include "gt/types.h"

// Each sample with weight w > 0 becomes (table[value] * w + p * (256 - w)) >> 8.
// 0; ZB_INVALID_ARGUMENT when the image is not valid, the frame is not inside
// it, or an argument is missing or out of range; ZB_UNSUPPORTED.
int32_t BlendPlaneByGrid(int32_t plane, GtImage* image, const int32_t* valueRowLength,
                         uint8_t* const* valueData, const int32_t* weightRowLength,
                         uint8_t* const* weightData, const int32_t* startX, const int32_t* startY,
                         const GtRect* frame, const GtRect* region, const uint8_t* table,
                         int32_t cell);

// Cells of 4; weight nodes from (region.y + cr * sy, region.x + cc * sx). On
// plane 0 a sample p with v < p becomes b = (v * w + (255 - w) * p) >> 8 when
// p > b (luma only darkens); on planes 1 and 2
// p' = (((v + target) >> 1) * w + p * (255 - w)) >> 8. 0; ZB_INVALID_ARGUMENT
// when the frame or image is missing, the frame is empty or larger than the
// image, or an argument is missing or out of range; ZB_UNSUPPORTED.
int32_t BlendPlaneByGridDarken(int32_t plane, GtImage* image, const int32_t* valueRowLength,
                               uint8_t* const* valueData, const int32_t* weightRowLength,
                               uint8_t* const* weightData, const int32_t* startX,
                               const int32_t* startY, const GtRect* frame, const GtRect* region,
                               uint8_t chromaTarget);
