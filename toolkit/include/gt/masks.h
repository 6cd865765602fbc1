// Byte-mask dilation, one-row-per-column paths through a gray plane, and the
// search for the mouth opening in an upright mouth patch.
//
// Masks are W x H bytes with row step W; fg and bg are the caller's
// foreground and background values (other source values count as
// background).
//
// Contracts:
//  - The row paths are TraceDarkPath, TraceBrightPath and TraceBrightPathUpper
//    (brightest row, ties keep the upper row).
//  - FindMouthOpening takes (address of a heap pointer, address of the curve
//    scale s, address of the patch size {w, h}, chroma plane, luma plane, lip
//    curves, output mask, upper-edge rows or null, lower-edge rows or null):
//    the chroma plane comes before the luma plane.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// dst pixel = fg when a source pixel of the (2r + 1)-square around it (clipped
// to the mask) is fg, else bg; dst may be src. 0; ZB_NO_MEMORY when the work
// buffer of (W + 2r) x (H + 2r) bytes cannot be had (dst untouched);
// ZB_INVALID_ARGUMENT for null arguments, a size below 1 or r < 0.
int32_t DilateMaskRadius(Heap* heap, const uint8_t* src, int32_t W, int32_t H, uint8_t* dst,
                         int32_t r, uint8_t fg, uint8_t bg);
// DilateMaskRadius with r = 1.
int32_t DilateMask3x3(Heap* heap, const uint8_t* src, int32_t W, int32_t H, uint8_t* dst,
                      uint8_t fg, uint8_t bg);

// out[seedX] = seedY; from column to column away from the seed (down to 0 on
// the left, up to endX on the right) the path moves to the best of the three
// rows around its previous row (clipped to the plane); the columns after endX
// repeat out[endX]. out has W entries. The plane is read with its stride.
// Nothing is written for a missing image, plane or output, or a seedX outside
// the plane; seedY is limited to the plane's rows and endX to seedX .. W - 1.
void TraceDarkPath(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX,
                   int32_t* out);    // lowest sample; ties keep the upper row
void TraceBrightPath(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX,
                     int32_t* out);  // highest sample; ties take the lower row
void TraceBrightPathUpper(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX,
                          int32_t* out);  // highest sample; ties keep the upper row

// The lip curves of a face, in curve units: count row values each, columns
// xStart..xEnd searched, scaled by s / den. From a face-analysis record:
// mouthUpperPath, mouthLowerPath, mouthCentrePath, teethLeft, teethRight,
// mouthPatchWidth, mouthFaceWidth.
struct LipCurves {
  const int32_t* upper;   // upper bound of the upper inner-lip edge
  const int32_t* lower;   // lower bound of the lower edge
  const int32_t* middle;  // between the two
  int32_t xStart;
  int32_t xEnd;
  int32_t count;
  int32_t den;
};

// Marks 1 in the mask, per column of the searched range, the rows between the
// upper and the lower inner-lip edge found by a vertical step kernel, then
// clears pixels brighter than the brightest middle-curve sample or with
// chroma below the limit. With both edge outputs given they receive per column
// the two edge rows (the columns outside the range copy its end columns; they
// are not written when no column is searched). 0; ZB_NOT_APPLICABLE when
// fewer than 9 mask pixels remain; ZB_INVALID_ARGUMENT for a null mask (or any
// other missing argument, a size below 1, a count below 1 or den 0); the error
// of CreateGrayImage; ZB_NO_MEMORY. On every result but ZB_INVALID_ARGUMENT
// for a null mask, the mask is cleared first; every buffer is given back.
int32_t FindMouthOpening(Heap** heapHolder, const int32_t* scale, const int32_t* size,
                         const uint8_t* chroma, const uint8_t* luma, const LipCurves* curves,
                         uint8_t* mask, int32_t* upperRows, int32_t* lowerRows);
