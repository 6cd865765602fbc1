// Image descriptor routines: format vocabulary, allocation, validity, copies
// and the small helpers that depend only on the format.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// Plane-0 bytes per pixel of a code of the vocabulary; 0 for any other value.
int32_t GtBytesPerPixel(GtFormat format);

// 1 when the pointer is non-null, width, height and format are non-zero and at
// least one of the four planes has a non-zero stride and a non-null pointer.
int32_t GtImageIsValid(const GtImage* image);

// Allocates every plane of the format through the heap. ZB_INVALID_ARGUMENT for
// a zero size, a null out, format 0 or a format without an allocation layout;
// ZB_NO_MEMORY when an allocation fails (what was taken is freed, out zeroed).
// Sizes are computed in 64 bits; a plane that would not fit a 32-bit block or
// a negative size is refused with ZB_INVALID_ARGUMENT.
int32_t GtImageAlloc(Heap* heap, GtImage* out, int32_t width, int32_t height, GtFormat format);

// Frees the planes in use (at least plane 0) and zeroes the descriptor.
void GtImageFree(Heap* heap, GtImage* image);

// Allocates a copy of the source's size and format and copies every plane row
// by row (the further planes of a 4:2:0 format have height >> 1 rows).
int32_t CloneImage(Heap* heap, const GtImage* source, GtImage* copy);

// One block of width x height bytes described as GT_FORMAT_GRAY, stride =
// width, content not initialised.
int32_t CreateGrayImage(Heap* heap, GtImage* out, int32_t width, int32_t height);

// Rounds a rectangle down to the chroma subsampling of the format: family 2
// clears bit 0 of x and width, family 3 also of y and height.
void AlignRectToFormat(GtRect* rect, GtFormat format);

// Byte offset of the chroma sample named by bit 0 of component (0 U, 1 V)
// inside an interleaved group: YUYV U 1 V 3, UYVY U 0 V 2, NV12 U 0 V 1;
// 0 for every other format.
int32_t ChromaOffset(int32_t component, GtFormat format);
// The offset of the other chroma sample of the same group.
int32_t OtherChromaOffset(int32_t component, GtFormat format);

// Writes value into rect.height rows of plane 0, rect.width bytes each,
// starting at byte x of row y. The caller keeps the rectangle inside the plane.
void FillRectPlane(const GtRect* rect, GtImage* image, uint8_t value);

// The single process-wide working image of the blemish effect.
extern GtImage gWorkImage;
void SetWorkImage(const GtImage* image);
