// Cubic interpolating splines in 64-bit Q16, equal-spacing resampling of a
// smooth curve through four anchors, resampling of an integer array to
// another length, and the slimming profile of the mesh warp.
//
// Knot arrays are 1-based: x[1..n], y[1..n], y2[1..n]; element 0 is allocated
// but never read. x and y are whole pixels, y2 second derivatives in Q16.
// Use: prepare the knots, compute y2 once, evaluate at every wanted abscissa.
// The landmark-buffer forms ResampleCurve6 and ResampleCurve3 are in
// zbkit/spline.h.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

// 17-entry Q10 bell over 16 equal intervals, peak 1024 at entry 10.
extern const int32_t kSlimProfileQ10[17];

// Knot preparation: knot k takes points[k - 1] as (x, y), or as (y, x) when
// byX is 0 (the ...YX variant always swaps); equal abscissas are separated by
// raising later ones by 1 until all differ, then the knots are sorted by
// abscissa. Returns the knot count. The n-point variants return n at once
// for n < 2.
int32_t PrepareSplineKnots5(const GtPoint* points, int64_t* x, int64_t* y, int32_t byX);
int32_t PrepareSplineKnots7(const GtPoint* points, int64_t* x, int64_t* y, int32_t byX);
int32_t PrepareSplineKnotsXY(const GtPoint* points, int64_t* x, int64_t* y, int32_t n);
int32_t PrepareSplineKnotsYX(const GtPoint* points, int64_t* x, int64_t* y, int32_t n);

// Second derivatives of the spline through n prepared knots: natural at the
// first knot, zero slope at the last, every value clamped to -7208..7209.
// Takes n words of scratch from *heapHolder. 0; ZB_NO_MEMORY when the heap
// refuses (y2 untouched); ZB_INVALID_ARGUMENT for null arrays, n < 2 or
// abscissas that are not strictly increasing (y2 untouched).
int32_t SplineSecondDerivatives(Heap** heapHolder, const int64_t* x, const int64_t* y, int32_t n,
                                int64_t* y2);
// The spline's value at abscissa at, rounded to a whole pixel; outside
// x[1]..x[n] the end interval's cubic is extrapolated. *out is left untouched
// for an empty interval, n < 2 or null arrays.
void SplineEvaluate(const int64_t* x, const int64_t* y, const int64_t* y2, int32_t n, int64_t at,
                    int64_t* out);

// Writes n points at equal chord spacing along the Catmull-Rom curve from
// anchors[0] to anchors[3] through anchors[1] and anchors[2] (end anchors
// doubled); point k lies at chord distance k * total / (n + 1), neither end
// anchor is written. Takes a six-point scratch block from *heapHolder.
// 0; ZB_NO_MEMORY (nothing written); ZB_INVALID_ARGUMENT for null pointers,
// n < 1 or an anchor coordinate beyond +-kCurveCoordinateLimit (nothing
// written).
inline constexpr int32_t kCurveCoordinateLimit = 1 << 20;
int32_t ResampleCurve(Heap** heapHolder, const GtPoint* anchors, GtPoint* out, int32_t n);
// Resamples src[0..n-1] to dst[0..m-1]: a copy for n = m; the nearest entry
// for n > m; linear interpolation for n < m, output j standing for source
// position j * n / m, the value on the line through the two entries around
// that position (through entries n - 2 and n - 1 past entry n - 2), rounded
// to the nearest whole number, halves away from zero. Nothing is written for
// null arrays, n < 1, m < 1, or n = 1 with m > 1.
void ResampleIntArray(const int32_t* src, int32_t n, int32_t* dst, int32_t m);

// n entries from the heap sampling kSlimProfileQ10 scaled so that its peak is
// min((n << 10) / 3, limit). The caller frees the array through the same
// heap. Null when the heap refuses or n < 1.
int32_t* BuildSlimProfile(Heap* heap, int32_t n, int32_t limit);
