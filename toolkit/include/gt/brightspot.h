// The centre of the small brightest spot inside a rectangle of an image's
// luma: the catchlight highlight of an eye.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// Finds the pixels of the rectangle at the highest luma level that occurs,
// labels their 8-connected regions and takes the first region with the
// largest bounding box. Luma is plane 0 one byte per pixel; for packed 4:2:2
// images (YUYV, YVYU, UYVY) only the luma bytes of plane 0 are read.
//
// 0 with *out = the box's centre (x0 + (x1 - x0 + 2) / 2, y0 + (y1 - y0 + 2)
// / 2) in image coordinates; -1 (ZB_FAILED) when the brightest level is
// below 241, or the largest box covers a ninth of the rectangle or more
// (rect area / box area <= 9); ZB_INVALID_ARGUMENT for a null argument, an
// image without plane 0 or a rectangle not inside the image; ZB_NO_MEMORY;
// otherwise the result of CreateGrayImage or FindRegions. *out is written
// only on 0. Every block is given back before the return.
int32_t SelectLabelRegions(Heap* heap, const GtImage* image, const GtRect* rect, GtPoint* out);
