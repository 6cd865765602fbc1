// Crops and working copies. Every image made here is allocated with
// GtImageAlloc through the heap passed in and belongs to the caller, who frees
// it with GtImageFree (GtImageViewFree for a view). The crop of an image pair
// to the beautifier's bound image, CropImagePairToRect, is in zbkit/crop.h.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// Frees the data of each plane in use through the heap, then zeroes every
// field of the view.
void GtImageViewFree(Heap* heap, GtImageView* view);

// A copy of the rectangle (aligned to the format's chroma subsampling; the
// caller's rectangle is not written) in a new image of the source format.
// 0; ZB_INVALID_ARGUMENT for an invalid source or a rectangle not inside it;
// GtImageAlloc's failure; ZB_UNSUPPORTED for a format without a crop rule
// (out is allocated then and stays the caller's to free).
int32_t CropImage(Heap* heap, const GtRect* rect, const GtImage* src, GtImage* out);

// A copy whose longer side is at most n, nearest-neighbour resampled when the
// source is larger (sizes kept even where the format's chroma needs it).
// 0; ZB_INVALID_ARGUMENT for an invalid source or n = 0; ZB_UNSUPPORTED for
// a format without a resampling rule; GtImageAlloc's failure.
int32_t WorkingCopyLongSide(Heap* heap, const GtImage* src, uint32_t n, GtImage* out);
// The same with the shorter side bounded by n.
int32_t WorkingCopyShortSide(Heap* heap, const GtImage* src, uint32_t n, GtImage* out);
// A same-size copy when the source is at most width wide; otherwise a
// width x height copy resampled with steps (source size << 16) / target size.
int32_t WorkingCopyWidth(Heap* heap, const GtImage* src, int32_t width, int32_t height,
                         GtImage* out);

// The rectangle reduced by an integer factor (width and height divided,
// made even as the format needs) and resampled with ResizeImageNearest.
// 0; ZB_INVALID_ARGUMENT for an invalid source, a rectangle not inside it or
// a factor below 1; GtImageAlloc's failure; ZB_UNSUPPORTED (out stays
// allocated for the caller).
int32_t DownscaleImage(Heap* heap, const GtImage* src, const GtRect* rect, int32_t factor,
                       GtImage* out);
