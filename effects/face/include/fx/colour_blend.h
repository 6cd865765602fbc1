// The masked colour blend of the make-up effects: three 256-entry tables
// move Y, Cb and Cr toward a colour, weighted per pixel by an 8-bit mask and
// by the pixel's brightness, inside a rectangle, in place.
//
// Per pixel with luma Y (read before the pixel changes) and mask value m:
//   w = (min(Y + 50, 255) * m) >> 8,  v' = v + (((lut[v] - v) * w) >> 8)
// for each of its samples (floored shift, so v' lies between v and lut[v]).
// A 4:2:2 or 4:2:0 chroma pair takes the weight of its first (even) pixel;
// 4:2:0 chroma changes on the rectangle's even rows only.
//
// The mask is maskWidth samples wide (row step maskWidth) and covers the
// image at scale 1/s, s = 1 when image width / maskWidth < 2, else the
// smallest power of two not below that ratio; it holds (H / s) rows for an
// image H rows high. With s = 1 (packed, planar 4:2:2 and 4:2:0 layouts) a
// pixel takes its own mask sample; otherwise, and always on planar 4:4:4,
// the rectangle is cut into cells of s x s pixels from its top-left corner,
// each interpolated bilinearly (floored) from its four mask samples, the last
// cell column holding its left samples' values and the last cell row reusing
// the rows above; pixels right of or below the whole cells keep their value.
// A single cell column or row interpolates toward the next mask column or
// row, or holds its own where that lies outside the mask.
#pragma once

#include <stdint.h>

#include "gt/types.h"

// Packed YUYV and UYVY go to the packed routine with the caller's rectangle,
// whose x and width come back even; planar 4:4:4, planar 4:2:2, NV12 and
// I420 go to the planar routine with a copy of the rectangle aligned to 8
// (left and top edges down to a multiple of 8, right and bottom edges
// (edge + 1) down to a multiple of 8, no further than the image's size down
// to a multiple of 8), so the image's last (W mod 8) columns and (H mod 8)
// rows never change. 0; ZB_UNSUPPORTED for any other format (NV21 included:
// the beautifier binds NV21 as NV12); ZB_INVALID_ARGUMENT for a null image,
// table or mask, an image without a usable plane, a maskWidth of 0 (or, with
// s = 1, narrower than the image), or a rectangle that is empty (after the
// alignment) or leaves the image. Nothing changes on a refusal.
int32_t BlendColourMasked(GtImage* image, GtRect* rect, const uint8_t* lutY, const uint8_t* lutCb,
                          const uint8_t* lutCr, const uint8_t* mask, uint32_t maskWidth);
// The two routines behind it, for the caller's exact rectangle: the packed
// one evens its x and width in place after the checks; the planar one
// refuses (ZB_INVALID_ARGUMENT) an odd x or width on the subsampled layouts
// and an odd y on 4:2:0, where chroma pairs would be split.
int32_t BlendColourMaskedPacked(GtImage* image, GtRect* rect, const uint8_t* lutY,
                                const uint8_t* lutCb, const uint8_t* lutCr, const uint8_t* mask,
                                uint32_t maskWidth);
int32_t BlendColourMaskedPlanar(GtImage* image, GtRect* rect, const uint8_t* lutY,
                                const uint8_t* lutCb, const uint8_t* lutCr, const uint8_t* mask,
                                uint32_t maskWidth);

// The make-up effects' colour table: lut[i] = (alpha * T + (4096 - alpha) * i)
// / 4096 in 64 bits, alpha a Q12 weight (0..4096), T the target value.
void BuildColourTable(int32_t alpha, uint8_t target, uint8_t* lut);
