// Rectangle tests, clips and expansions, Q10 scaling, rotation of points at
// five-degree steps, landmark bounding boxes and barycentric interpolation.
// All pure; none allocates.
#pragma once

#include "gt/types.h"

// 1 when rect is non-null and inside W x H (x, y >= 0, width, height >= 1,
// right and bottom edges within the image).
int32_t RectInImage(const GtRect* rect, int32_t W, int32_t H);
// 1 when a lies inside b.
int32_t RectInsideRect(const GtRect* a, const GtRect* b);
// Clamps x to 0..W-1 and y to 0..H-1, then width to 0..W-x and height to
// 0..H-y with the new x and y (the width is not reduced by the amount x was
// raised).
void ClipRect(GtRect* rect, int32_t W, int32_t H);
// Each field scaled on its own by a Q10 factor (x and width by sx, y and
// height by sy), rounded half away from zero. in and out may alias.
void ScaleRectQ10(const GtRect* in, GtRect* out, int32_t sx, int32_t sy);
// Adds the margins to the four edges, clamps the left and top edge at 0 and
// the size at the image, and makes every field even. in and out may alias.
void ExpandRectEven(GtRect* out, const GtRect* in, int32_t top, int32_t left, int32_t bottom,
                    int32_t right, int32_t W, int32_t H);
// The same edge arithmetic, then aligned to the chroma subsampling of format.
void ExpandRectAligned(GtRect* out, const GtRect* in, int32_t top, int32_t left, int32_t bottom,
                       int32_t right, int32_t W, int32_t H, GtFormat format);
// Admits a face and its two eye boxes: the face inside W x H (zero size
// allowed); each eye box with non-zero width and height inside the image and
// touching or overlapping the face. 1 or 0.
int32_t ValidateRects(const GtRect* face, const GtRect* a, const GtRect* b, int32_t W, int32_t H);
// Turns p about centre by the five-degree step nearest to -degrees.
void RotatePoint(const GtPoint* p, const GtPoint* centre, GtPoint* out, int32_t degrees);
// RotatePoint for count points; points and out may alias.
void RotatePoints(const GtPoint* points, int32_t count, const GtPoint* centre, int32_t degrees,
                  GtPoint* out);
// Bounding box of landmarks[indices[k]], k < count (entry 0 is read even for
// count 0), clipped to the image.
void LandmarkBoundingRect(const int32_t* W, const int32_t* H, const uint8_t* indices,
                          uint32_t count, const GtPoint* landmarks, GtRect* out);
// Maps P, given in triangle T1 T2 T3, to the matching place of the triangle
// whose corners are U1 U2 U3; outputs in Q16. Always 1.
int32_t BarycentricInterpolate(const GtPoint* T1, const GtPoint* T2, const GtPoint* T3,
                               const GtPoint* U1, const GtPoint* U2, const GtPoint* U3,
                               const GtPoint* P, int32_t* out0, int32_t* out1);
