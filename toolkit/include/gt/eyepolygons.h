// The 17-point polygons around the eyes of a face and in the eye template
// patches, the two fixed 42-triangle eye meshes, and the choice of inner-lip
// points between two outer-lip points.
//
// Polygon layout P0..P16 (face and template alike): P0..P7 the upper row from
// the eye's left end to its right end along the eye line, P8 the middle
// point on the eye's outer side (left for the first eye and the left patch,
// right for the second eye and the right patch), P9..P16 the lower row in the
// direction of the upper row. The first eye's polygon occupies points
// 112..128 of a 250-point buffer, the second eye's 162..178.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

inline constexpr int32_t kEyeMeshTriangles = 42;
inline constexpr int32_t kEyeMeshVertices = 31;
// The two topologies: triangles of mesh vertex numbers 0..30.
extern const int32_t kEyeMeshTopologyA[kEyeMeshTriangles][3];
extern const int32_t kEyeMeshTopologyB[kEyeMeshTriangles][3];

// Writes points 112..128 and 162..178 of a landmark buffer from the corners
// 15, 12 (first eye) and 18, 21 (second eye), both turned by the first eye's
// corner line. Nothing is written for a null buffer or when the first eye's
// corners lie 32768 or more apart in x or y.
void BuildEyePolygons(GtPoint* landmarks);
// The matching 17-point polygon in the coordinates of an eye template of
// width x height: P0..P7 along the top row, P9..P16 along the bottom row at
// sevenths of the width, P8 halfway down the left edge (the right edge for a
// right patch). Written to polygon[0..16]; nothing for a null polygon. The
// template-record forms BuildLeftEyePatchPolygon and BuildRightEyePatchPolygon
// are in zbkit/eyepolygons.h.
void BuildEyePatchPolygon(int32_t width, int32_t height, bool rightPatch, GtPoint* polygon);
// A new table of the 42 triangles (504 bytes from the heap) in *table and 42
// in *count; when the heap refuses (or is null), *table = null and *count = 0.
void BuildEyeMeshTrianglesA(Heap* heap, int32_t** table, uint8_t* count);
void BuildEyeMeshTrianglesB(Heap* heap, int32_t** table, uint8_t* count);

// Proposes the inner-lip points between the upper outer-lip point a and the
// lower one b of *landmarks from the inner-lip edge candidates: the mean
// position of the candidates within a tenth of the a-b distance of their
// midpoint, written to outA / outB only when it lies strictly between the two
// lip points. Nothing is written when a lip point is unset (a zero
// coordinate), for null arguments, n < 1, or indices outside the 250-point
// buffer.
void PickInnerLipPoints(GtPoint** landmarks, int32_t a, int32_t b, int32_t n, const GtPoint* candA,
                        const GtPoint* candB, GtPoint* outA, GtPoint* outB);
