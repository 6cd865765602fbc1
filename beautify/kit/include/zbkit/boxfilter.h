// Box filters on the beautifier object: the plain filters of gt/boxfilter.h
// with the beautifier's heap, and the blurred luma of a rectangle of its
// bound image.
//
// Contracts (arguments as listed; results are ZbResult codes):
//  - BoxFilterPlane takes the beautifier only for its heap and ksize as an
//    unsigned value; a window argument below 2 changes nothing.
//  - BoxFilterRepeat takes the pass count as an unsigned value.
//  - BlurredLumaRect reads the bound image at (x - originX, y - originY).
#pragma once

#include "gt/boxfilter.h"
#include "gt/heap.h"
#include "gt/types.h"

struct ZbBeautifier;

// BoxFilterPlaneWithHeap with the beautifier's heap: the rectangle of plane 0
// (null: the whole plane) filtered in place. 0; ZB_INVALID_ARGUMENT for a
// null beautifier or image, a plane without data, a negative origin or size,
// or a rectangle reaching past the right or bottom edge (nothing changes);
// ZB_NO_MEMORY when the running-sum ring cannot be allocated (nothing
// changes). An empty rectangle changes nothing and returns 0.
int32_t BoxFilterPlane(ZbBeautifier* beautifier, GtImage* image, const GtRect* rect,
                       uint32_t ksize);

// The whole plane filtered passes times; stops at and returns the first
// non-zero pass result (earlier passes stay applied). 0 passes return 0.
int32_t BoxFilterRepeat(ZbBeautifier* beautifier, GtImage* image, uint32_t ksize,
                        uint32_t passes);

// One BoxFilterPlane pass.
int32_t BoxFilterOnce(ZbBeautifier* beautifier, GtImage* image, const GtRect* rect,
                      uint32_t ksize);

// A new gray image of the rectangle's size holding the bound image's luma of
// the rectangle (given in the frame of the bound image origin), then blurred
// by four BoxFilterPlane passes with ksize. 0; the error of CreateGrayImage;
// ZB_INVALID_ARGUMENT when the beautifier, the output or the bound image's
// plane 0 is missing or the rectangle does not lie inside the bound image;
// ZB_UNSUPPORTED for a bound format without a luma reading; the first error of
// the filter passes. On any failure the output descriptor is cleared and owns
// nothing. Packed 4:2:2 luma is read per column (byte 2x, or 2x + 1 for UYVY).
int32_t BlurredLumaRect(ZbBeautifier* beautifier, const GtRect* rect, uint32_t ksize,
                        GtImage* out);
