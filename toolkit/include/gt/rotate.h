// Rotated sampling and patches. Angles are whole degrees, used at 5-degree
// steps: index ((362 - angle) mod 360) / 5 of kCos5Q16 / kSin5Q16 (the
// cosine and sine of minus the angle). Patch pixel (i, j) samples the image
// at scale * (centre + R(offset)), offset (u, v) = (i - w / 2, j - h / 2)
// turned by that angle, R rounding Q16 half away from zero. Buffers come
// from the heap handed in and belong to the caller.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

struct GtPatchSize {
  int32_t width;
  int32_t height;
};

// One plane (0 luma, 1 U, 2 V) of a planar, semi-planar or gray image into a
// new w x h buffer; pixels outside the image keep the fill (128; 0 for gray).
// 0; ZB_INVALID_ARGUMENT for a null out, image, centre or size or an empty
// size; ZB_UNSUPPORTED for another format or plane; ZB_NO_MEMORY.
int32_t SampleRotatedPlane(int32_t plane, Heap* heap, const GtImage* image, const GtPoint* centre,
                           const GtPatchSize* size, int32_t angle, int32_t scale, uint8_t** out);
// One chroma channel (2 V, anything else U) of a YUYV or UYVY image, fill
// 128; a pixel is read when its byte b = 2 * x lies in 0 .. stride - 4.
// 0; ZB_INVALID_ARGUMENT (also for another format); ZB_NO_MEMORY.
int32_t SampleRotatedPacked(int32_t plane, Heap* heap, const GtImage* image,
                            const GtPoint* centre, const GtPatchSize* size, int32_t angle,
                            int32_t scale, uint8_t** out);
// The W x H gray buffer (rows W bytes apart) turned by the angle about its
// centre into a new zero-filled buffer of the turned bounding box. The
// outputs are cleared first. 0; ZB_INVALID_ARGUMENT; ZB_NO_MEMORY.
int32_t RotateGrayBuffer(Heap* heap, const uint8_t* src, int32_t W, int32_t H, int32_t angle,
                         uint8_t** out, int32_t* outW, int32_t* outH);
// The luma patch and the V patch around a point. 0; ZB_NOT_APPLICABLE for a
// missing image, centre (or one outside the image), size or out pointer;
// ZB_UNSUPPORTED for a format without a rule; ZB_INVALID_ARGUMENT;
// ZB_NO_MEMORY. When the chroma patch fails the luma patch stays in its out
// pointer for the caller to free.
int32_t ExtractRotatedPatch(Heap* const* heap, const GtImage* image, const GtPoint* centre,
                            const GtPatchSize* size, int32_t angle, int32_t scale,
                            uint8_t** outLuma, uint8_t** outChroma);
