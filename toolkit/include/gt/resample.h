// Nearest-neighbour resamplers in 16.16 fixed point.
//
// Buffer-level routines take explicit strides, starts and steps and trust the
// caller to keep every sampled position inside the source. Destination
// sample i of a run takes source index (start + i * step) >> 16; a step is
// (source extent << 16) / destination extent, truncated.
//
// Image-level routines take a view, a rectangle in the view's frame (the
// view's pixel column 0 lies at x = originX) and a destination image already
// allocated at the wanted size in the view's format, and fill every plane of
// the destination from the rectangle. They check the rectangle against the
// view and keep subsampled chroma positions inside the source planes.
// None of them allocates or locks.
#pragma once

#include "gt/types.h"

// One plane: row j reads source row (startY + j * stepY) >> 16, column i
// reads source column (i * stepX) >> 16.
void ResampleNearestPlane(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                          uint32_t startY, uint32_t stepX, uint32_t stepY, const uint8_t* src,
                          uint8_t* dst);
// Two planes at the same positions (startX and startY on both axes); both
// sources use srcStride and both destinations dstStride.
void ResampleNearestPlanePair(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                              uint32_t startX, uint32_t startY, uint32_t stepX, uint32_t stepY,
                              const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA,
                              uint8_t* dstB);
// Packed 4:2:2 rows. dstW is even; destination pair k takes Y0 from source
// pixel (startX + 2k * stepX) >> 16, Y1 from (startX + (2k + 1) * stepX) >> 16
// and both chroma bytes from source pair (startX + k * stepX) >> 16; source
// row (j * stepY) >> 16.
void ResampleNearestYuyv(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                         uint32_t startX, uint32_t stepX, uint32_t stepY, const uint8_t* src,
                         uint8_t* dst);
void ResampleNearestUyvy(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                         uint32_t startX, uint32_t stepX, uint32_t stepY, const uint8_t* src,
                         uint8_t* dst);
// Transposed sampling: destination row j takes source column
// R(startCol + j * colStep), destination column i source row
// R(startRow + i * rowStep), R rounding Q16 to the nearest pixel (halves
// away from zero). Steps may be negative.
void ResampleNearestTransposed(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                               int32_t startCol, int32_t startRow, int32_t colStep,
                               int32_t rowStep, const uint8_t* src, uint8_t* dst);
// Whole plane 0 of src into the whole plane 0 of dst, starts 0.
void ResizePlaneNearest(const GtImage* src, GtImage* dst);
// Whole images of three-byte pixels (plane 0), the three bytes of the chosen
// pixel copied in order.
void ResizeRgbNearest(const GtImage* src, GtImage* dst);

// Every plane of dst from the rectangle. 0; ZB_UNSUPPORTED for a format it
// does not handle (GT_FORMAT_RGB24, GT_FORMAT_RGBX32 and the rest; nothing
// written); ZB_INVALID_ARGUMENT for a rectangle outside the view, a
// destination of another format or an empty one.
int32_t ResizeImageNearest(const GtImageView* view, const GtRect* rect, GtImage* dst);
// Plane 0 and, for planar YUV formats, the two chroma planes (half-sample
// chroma starts for odd rectangle corners). Nothing for bad arguments.
void CropResizePlaneNearest(const GtImageView* view, const GtRect* rect, GtImage* dst);
// The semi-planar 4:2:0 formats: plane 0 and the interleaved chroma plane,
// whose U and V bytes always travel together. Nothing for bad arguments.
void ResampleNearestPlaneRect(const GtImageView* view, const GtRect* rect, GtImage* dst);
