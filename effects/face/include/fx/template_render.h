// Template records: a make-up template prepared for a piecewise affine warp
// onto a face (its alpha as a gray image, the template-space positions of
// its mesh points, the mesh's point list and triangles), and the renderer
// that draws a record through destination points held in a face's landmark
// buffer.
//
// The record (fx/template_record.h) calls the mesh's point list
// outlineIndices / outlineCount (point numbers, in mesh order) and its
// triangles triangles / triangleCount (triples of positions in the point
// list).
//
// Record layouts (template point i corresponds to entry i of a face's
// landmark buffer):
//   eyeshadow, first eye:  points 12..17, curves 100..105 (3 each), border
//                          106..116; 19 mesh points; 25 triangles
//   eyeshadow, mirrored:   18..23, 150..155, 156..166; 19; 25
//   mascara, first eye:    12..17, 100..111 (6 each), 112..128; 31; 42
//   mascara, mirrored:     18..23, 150..161, 162..178; 31; 42
// The eyeliner uses the mascara layouts on its own templates.
#pragma once

#include <stdint.h>

#include "fx/template_record.h"
#include "fx/templates.h"
#include "gt/heap.h"
#include "zb/beautifier.h"

// Mesh sizes of the two layouts.
inline constexpr int32_t kEyeshadowMeshPoints = 19;
inline constexpr int32_t kEyeshadowMeshTriangles = 25;
inline constexpr int32_t kEyeMeshPoints = 31;      // mascara and eyeliner
inline constexpr int32_t kEyeMeshTriangleCount = 42;
// The template's control points of the two layouts (first eye 12..17,
// mirrored 18..23), in template pixels.
extern const GtPoint kEyeshadowControlPoints[6];
extern const GtPoint kEyeshadowControlPointsMirrored[6];
extern const GtPoint kMascaraControlPoints[6];
extern const GtPoint kMascaraControlPointsMirrored[6];
// The eyeshadow meshes: triangles of positions 0..18 in the point list.
extern const int32_t kEyeshadowMeshE1[kEyeshadowMeshTriangles][3];
extern const int32_t kEyeshadowMeshE2[kEyeshadowMeshTriangles][3];

// Setups. Each zero-fills the record (its old contents are overwritten, not
// freed), loads the template through the beautifier's heap and completes the
// record. Always 0: a record that could not be completed (template not
// loaded, a buffer or a curve not made) has outlineCount or triangleCount 0
// and draws nothing; FreeTemplateRecord releases whatever it holds. The
// mirrored setups reverse every row of the loaded picture.
//   eyeshadow: entry index of kEyeshadowTemplates as given
//   mascara: entry index of kMascaraTemplates, limited to 0..11
int32_t SetupEyeshadowTemplate(ZbBeautifier* beautifier, TemplateRecord* record, int32_t index);
int32_t SetupEyeshadowTemplateMirrored(ZbBeautifier* beautifier, TemplateRecord* record,
                                       int32_t index);
int32_t SetupMascaraTemplate(ZbBeautifier* beautifier, TemplateRecord* record, int32_t index);
int32_t SetupMascaraTemplateMirrored(ZbBeautifier* beautifier, TemplateRecord* record,
                                     int32_t index);
// The mascara layout on entry index of any table of 415 x 310 templates (the
// eyeliner's): the same as the mascara setups without the index limit.
int32_t SetupEyeTemplate(ZbBeautifier* beautifier, const TemplateTable* table, uint32_t index,
                         bool mirrored, TemplateRecord* record);

// Frees through the heap the planes of the work and the template image (each
// when it passes GtImageIsValid; the descriptor is then cleared) and the
// points, point-list and triangle buffers (each when set; the pointer is then
// cleared). The two counts keep their values. 0.
int32_t FreeTemplateRecord(Heap* heap, TemplateRecord* record);

// Warps the record's template alpha onto target through the destination
// points face->landmarks[i] of its mesh points i and pulls the luma under it
// toward value: weight = (strength * alpha) >> 8 (strength 256 = full
// alpha), Y' = ((value - Y) * weight + 256 Y) >> 8. Only luma changes:
// plane 0 of planar 4:2:2, I420, NV12, NV21, gray and planar 4:4:4, bytes 2x
// of YUYV and 2x + 1 of UYVY. Rows are clipped to the image, spans to its
// columns; spans wholly right of the image are dropped.
// 0 (also when no pixel is touched); ZB_NOT_APPLICABLE for an incomplete
// record (no mesh points or triangles, a released buffer, a point number
// beyond the landmark buffer, a triangle naming a position beyond the point
// list, no gray template image), a null target, record or face, a face
// without landmarks, or a destination point beyond +-kRenderCoordinateLimit
// (nothing changed); ZB_UNSUPPORTED for another target format (nothing
// changed); ZB_NO_MEMORY when the span buffer cannot be allocated (nothing
// changed).
inline constexpr int32_t kRenderCoordinateLimit = 1 << 20;
int32_t RenderTemplate(Heap* heap, GtImage* target, const TemplateRecord* record,
                       const ZbFaceInput* face, int32_t value, int32_t strength);
// RenderTemplate after checking that target passes GtImageIsValid and that
// record and face are given (ZB_NOT_APPLICABLE otherwise, nothing drawn).
int32_t RenderTemplateChecked(Heap* heap, GtImage* target, const TemplateRecord* record,
                              const ZbFaceInput* face, int32_t value, int32_t strength);
