// Box filters: the mean of a square window of odd side n = ksize | 1 around
// each sample of an 8-bit plane, in place, with constant work per pixel.
//
// The filtered plane is plane 0 of a gray image whose rows follow each other
// at the image width (CreateGrayImage layout): the plane's stride field is not
// consulted. Windows are clipped to the plane. Every sum is taken over the
// samples as they were before the call. For a pixel whose horizontal window
// lies wholly inside the plane (k <= x < W - k, k = n >> 1) the mean is
// (R * sum) >> 20 with R the row's Q20 reciprocal:
//   rows k <= y < H - k:  R = ((2^21 / n^2) + 1) >> 1   (rounded)
//   the k top and bottom rows:  R = 2^20 / (vc * n)      (truncated)
// where vc is the number of window rows inside the plane; every other pixel
// takes sum / (vc * hc), truncating. Means above 255 are stored as 255.
//
// Contracts (arguments as listed; results are ZbResult codes):
//  - BoxFilterPlaneWithHeap takes ksize as an unsigned value; a window
//    argument below 2 changes nothing.
//  - BoxFilterPlaneMasked takes the address of the heap pointer, the image,
//    ksize and then the address of the weight plane's data pointer; each sample
//    s becomes ((m * mean + s * (255 - m) + 127) * 257) >> 16.
// The forms that take the beautifier object (BoxFilterPlane, BoxFilterRepeat,
// BoxFilterOnce, BlurredLumaRect) are in zbkit/boxfilter.h.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// Filters the rectangle of plane 0 in place (null: the whole plane); windows
// reach into the plane around the rectangle. 0; ZB_INVALID_ARGUMENT for a null
// image, a plane without data, a negative origin or size, or a rectangle
// reaching past the right or bottom edge (nothing changes); ZB_NO_MEMORY when
// the running-sum ring cannot be allocated from the heap (nothing changes).
// An empty rectangle changes nothing and returns 0.
int32_t BoxFilterPlaneWithHeap(Heap* heap, GtImage* image, const GtRect* rect, uint32_t ksize);

// Filters the whole plane and blends the mean into it by the weight plane
// (same size and row step; 0 keeps the sample, 255 takes the mean). 0;
// ZB_INVALID_ARGUMENT for null arguments or a plane without data;
// ZB_NO_MEMORY when the ring cannot be allocated.
int32_t BoxFilterPlaneMasked(Heap** heapHolder, GtImage* image, uint32_t ksize,
                             uint8_t* const* weights);

// Summed-area table of the area of a plane with the given row step:
// (h + 1) x (w + 1) entries, row 0 and column 0 zero, entry (r + 1, c + 1) the
// sum of the area's samples in rows 0..r and columns 0..c (modulo 2^32). The
// caller keeps the area inside the plane.
void RowPrefixSums(int32_t rowStep, const uint8_t* data, const GtRect* area, uint32_t* out);

// dst row r = (sum of src rows r - 2 .. r + 2) / 5 per column, for the rows
// 2 .. height - 3; the other rows of dst are not written, nothing for a height
// below 5. Both planes have row step = width.
void VerticalMean5(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
