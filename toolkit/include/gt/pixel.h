// Pixel readers and format conversions. None allocates.
#pragma once

#include "gt/types.h"  // PixelReader

// The PixelReader members: Y, U and V of pixel (x, y), which lies inside the
// image. Chroma indexes are kept on the chroma samples the image has (the
// last pixel of an odd size reads its neighbour's chroma).
void ReadPixelYuyv(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U, uint8_t* V);
void ReadPixelUyvy(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U, uint8_t* V);
void ReadPixelYuv422Planar(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                           uint8_t* V);
void ReadPixelI420(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U, uint8_t* V);
// NV12, and NV21 images after the beautifier has turned them into NV12.
void ReadPixelNv12(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U, uint8_t* V);
void ReadPixelYuv444Planar(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                           uint8_t* V);

// Converts a YUV or gray image into GT_FORMAT_RGB24 or GT_FORMAT_RGBX32 of
// the same size, full-range BT.601 in Q16 (the fourth byte of RGBX32 is not
// written). Subsampled formats convert whole pixel pairs and 4:2:0 formats
// row pairs, so an odd last column or row stays unwritten; GT_FORMAT_YUV444
// and GT_FORMAT_YVYU are accepted and left unconverted. 0, or
// ZB_INVALID_ARGUMENT for a missing image, a size mismatch, a format outside
// those rules or a plane too small for the size.
int32_t ImageToRgb(const GtImage* src, GtImage* dst);

// Fills the gray dst from channel 0 (Y), 1 (U) or 2 (V) of the rectangle (the
// whole source when null), stepping by rect width / dst width and rect
// height / dst height. Formats without a rule, a rectangle outside the source
// and an empty destination leave dst unchanged.
void ExtractChannel(const GtImage* src, int32_t channel, const GtRect* rect, GtImage* dst);

// Luma 0 and chroma 127 over the rectangle of a planar 4:4:4, planar 4:2:2,
// NV12 or I420 image; other formats and rectangles not inside the image are
// left alone.
void BlankRect(GtImage* image, const GtRect* rect);
