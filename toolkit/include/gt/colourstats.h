// Colour statistics and histograms. Counter tables come from the heap and go
// back before each routine returns; sums are kept in 64 bits (128 bits where
// products of sums are formed), so a 50-megapixel rectangle cannot overflow
// them.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// Fractions in units of 1/102400. low = 1 + the first level m whose
// cumulative count A(m) has A(m) * 102400 > count * lowFraction (256, kept in
// a byte as 0, when none); median the same for 51200; high = max((v + 255) >>
// 1, 230) for the first v walking down from 254 with A(v) * 102400 < count *
// highFraction (230 when none down to 1). 0; ZB_INVALID_ARGUMENT; ZB_NO_MEMORY.
int32_t HistogramLevels(Heap* heap, const uint8_t* samples, uint32_t count, int64_t lowFraction,
                        int64_t highFraction, uint8_t* low, uint8_t* high, uint8_t* median);

// The smallest level v in 1..255 with 100 * (samples below v) >= p * area
// over the luma of the rectangle (0 when p * area is 0, 255 when none; p taken
// unsigned). 0; ZB_INVALID_ARGUMENT (level not written); ZB_UNSUPPORTED;
// ZB_NO_MEMORY.
int32_t RectLumaPercentile(Heap* const* heap, const GtImage* image, const GtRect* rect, int32_t p,
                           int32_t* level);

// Means and covariance (row-major 3 x 3, Y U V) over the pixels of the
// rectangle whose chroma is neither strongly blue (U > 168 with 104 <= V <=
// 152) nor near grey (U and V both in 119..137). 0; ZB_NOT_APPLICABLE when no
// pixel counted; ZB_INVALID_ARGUMENT for a rectangle not inside the image.
// The planar routine takes planar 4:2:2 and 4:4:4, NV12 and I420 (-8 for
// other formats); the packed one YUYV and UYVY (ZB_INVALID_ARGUMENT for
// others).
inline constexpr int32_t kGtStatsWrongFormat = -8;
int32_t FilteredColourStatsPlanar(const GtImage* image, const GtRect* rect, int32_t means[3],
                                  int32_t covariance[9]);
int32_t FilteredColourStatsPacked(const GtImage* image, const GtRect* rect, int32_t means[3],
                                  int32_t covariance[9]);

// Q7 means of Y, U, V over the rectangle of the image, read in the image's
// format, and the Q7 covariance added into the caller's nine words and
// divided by the area. 0; ZB_UNSUPPORTED for a format it does not read;
// ZB_INVALID_ARGUMENT for a rectangle not inside the image or not aligned to
// its chroma. The beautifier's MeasureRectColour (zbkit/colourstats.h) reads
// its working image in the bound image's format through this routine.
int32_t MeasureImageRectColour(const GtImage* image, const GtRect* rect, int32_t covariance[9],
                               int32_t means[3]);
