// Template record setups and release (contract in fx/template_render.h).
#include <string.h>

#include "fx/template_render.h"
#include "gt/eyepolygons.h"
#include "gt/image.h"
#include "gt/spline.h"
#include "zbkit/eyepolygons.h"

namespace {

// Builds the records that pair a grey template picture with a point mesh for eyeshadow and for eye
// templates such as mascara, and releases them again. A setup zeroes the record, loads the
// picture, flips it for the mirrored eye, allocates the point array, places six control points,
// draws two curves through them and adds a border. The point numbers and triangles of the mesh
// come last. Each stage reads what earlier ones stored, so the order matters. Setups return ZB_OK
// even when they stop early, leaving a partly filled record that FreeTemplateRecord can still
// release.
constexpr int32_t kRecordPoints = 250;

// Swaps pixels in place from both ends towards the middle, so the centre column of an odd width
// stays put. Images that are not grey, or have no data, are left as they are.
void MirrorRows(GtImage* image) {
  if (image->format != GT_FORMAT_GRAY || image->planes[0].data == nullptr) return;
  const int32_t w = image->width;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->planes[0].data + static_cast<size_t>(y) * image->planes[0].stride;
    for (int32_t i = 0; i < w / 2; ++i) {
      const uint8_t t = row[i];
      row[i] = row[w - 1 - i];
      row[w - 1 - i] = t;
    }
  }
}

bool AllocPoints(Heap* heap, TemplateRecord* record) {
  const uint32_t bytes = kRecordPoints * sizeof(GtPoint);
  record->points = static_cast<GtPoint*>(HeapAlloc(heap, bytes));
  if (record->points == nullptr) return false;
  memset(record->points, 0, bytes);
  return true;
}

// Fills six consecutive slots, 12 to 17 or 18 to 23 for the two eyes; the curves take their
// anchors from these, so this must run first.
void PutControlPoints(TemplateRecord* record, int32_t first, const GtPoint* points) {
  for (int32_t k = 0; k < 6; ++k) record->points[first + k] = points[k];
}

// n points along the curve through four record points into the record's
// points from dst on.
bool PutCurve(Heap* heap, TemplateRecord* record, int32_t a, int32_t b, int32_t c, int32_t d,
              int32_t dst, int32_t n) {
  // The anchors are copied out before the resampling writes into the same point array.
  const GtPoint anchors[4] = {record->points[a], record->points[b], record->points[c],
                              record->points[d]};
  return ResampleCurve(&heap, anchors, record->points + dst, n) == ZB_OK;
}

// Q16 product rounded, v >= 0.
int32_t R16(int64_t v) { return static_cast<int32_t>(((v >> 15) + 1) >> 1); }

void PutEyeshadowBorder(TemplateRecord* record, bool mirrored) {
  const int32_t w = record->templateImage.width, h = record->templateImage.height;
  const int32_t base = mirrored ? 156 : 106;
  GtPoint* p = record->points;
  int32_t q[5] = {0, 0, 0, 0, w - 1};
  // Quarter positions along the width, 16384 being 1/4 in Q16. For w = 100 the five x values are
  // 0, 25, 50, 74 and 99.
  for (int32_t k = 1; k <= 3; ++k) q[k] = R16(static_cast<int64_t>(w - 1) * 16384 * k);
  for (int32_t k = 0; k <= 4; ++k) {
    p[base + k] = {q[k], 0};
    p[base + 6 + k] = {q[k], h - 1};
  }
  // Only one side gets a middle point: the left edge normally, the right edge when mirrored. With
  // five points above and five below, the border takes 11 slots, 106 to 116 or 156 to 166.
  p[base + 5] = {mirrored ? w - 1 : 0, h >> 1};
}

// The record takes over list, which must hold n bytes. Point numbers are stored as single bytes,
// so they must stay below 256; the highest used here is 178.
void PutIndices(TemplateRecord* record, uint8_t* list, const int32_t* numbers, int32_t n) {
  for (int32_t k = 0; k < n; ++k) list[k] = static_cast<uint8_t>(numbers[k]);
  record->outlineIndices = list;
  record->outlineCount = n;
}

int32_t SetupEyeshadow(ZbBeautifier* b, TemplateRecord* record, int32_t index, bool mirrored) {
  if (b == nullptr || record == nullptr) return ZB_OK;
  // Zeroing drops old pointers without freeing them, so a record in use must go through
  // FreeTemplateRecord first. It also makes every early return leave null for whatever was not
  // built.
  memset(record, 0, sizeof(*record));
  Heap* heap = b->heap;
  if (LoadTemplate(b, &kEyeshadowTemplates, static_cast<uint32_t>(index),
                   &record->templateImage) != ZB_OK) {
    return ZB_OK;
  }
  if (mirrored) MirrorRows(&record->templateImage);
  if (!AllocPoints(heap, record)) return ZB_OK;
  const int32_t c0 = mirrored ? 18 : 12;
  PutControlPoints(record, c0, mirrored ? kEyeshadowControlPointsMirrored : kEyeshadowControlPoints);
  // Both curves share their end points, 15 and 12 or 18 and 21, and pass through different middle
  // anchors. Each writes three points, filling 100 to 105 or 150 to 155, just below the border
  // slots.
  const bool curves =
      mirrored ? PutCurve(heap, record, 18, 19, 20, 21, 150, 3) &&
                     PutCurve(heap, record, 18, 23, 22, 21, 153, 3)
               : PutCurve(heap, record, 15, 16, 17, 12, 100, 3) &&
                     PutCurve(heap, record, 15, 14, 13, 12, 103, 3);
  if (!curves) return ZB_OK;  // a mesh without its lid curves would misplace the picture
  PutEyeshadowBorder(record, mirrored);

  uint8_t* list = static_cast<uint8_t*>(HeapAlloc(heap, 20));
  if (list != nullptr) {
    // Mesh order: top border, side middle, one curve end, first curve, other end, second curve,
    // bottom border. Both tables list 19 numbers, which fit the 20 bytes allocated.
    static const int32_t kFirst[kEyeshadowMeshPoints] = {106, 107, 108, 109, 110, 111, 15,
                                                         100, 101, 102, 12,  103, 104, 105,
                                                         112, 113, 114, 115, 116};
    static const int32_t kMirrored[kEyeshadowMeshPoints] = {156, 157, 158, 159, 160, 161, 18,
                                                            150, 151, 152, 21,  153, 154, 155,
                                                            162, 163, 164, 165, 166};
    PutIndices(record, list, mirrored ? kMirrored : kFirst, kEyeshadowMeshPoints);
  }
  int32_t* tri = static_cast<int32_t*>(HeapAlloc(heap, sizeof(kEyeshadowMeshE1)));
  if (tri != nullptr) {
    // The constant table is copied to the heap because the release passes triangles to HeapFree.
    // Both variants copy the size of E1, so the two tables must stay equally long.
    memcpy(tri, mirrored ? kEyeshadowMeshE2 : kEyeshadowMeshE1, sizeof(kEyeshadowMeshE1));
    record->triangles = tri;
    record->triangleCount = kEyeshadowMeshTriangles;
  }
  return ZB_OK;
}

}  // namespace

int32_t SetupEyeshadowTemplate(ZbBeautifier* b, TemplateRecord* record, int32_t index) {
  return SetupEyeshadow(b, record, index, false);
}

int32_t SetupEyeshadowTemplateMirrored(ZbBeautifier* b, TemplateRecord* record, int32_t index) {
  return SetupEyeshadow(b, record, index, true);
}

// Follows the same stages as the eyeshadow setup, but the caller picks the table and each curve
// gets six points, filling 100 to 111 or 150 to 161.
int32_t SetupEyeTemplate(ZbBeautifier* b, const TemplateTable* table, uint32_t index,
                         bool mirrored, TemplateRecord* record) {
  if (b == nullptr || record == nullptr) return ZB_OK;
  memset(record, 0, sizeof(*record));
  Heap* heap = b->heap;
  if (LoadTemplate(b, table, index, &record->templateImage) != ZB_OK) return ZB_OK;
  if (mirrored) MirrorRows(&record->templateImage);
  if (!AllocPoints(heap, record)) return ZB_OK;
  PutControlPoints(record, mirrored ? 18 : 12,
                   mirrored ? kMascaraControlPointsMirrored : kMascaraControlPoints);
  const bool curves =
      mirrored ? PutCurve(heap, record, 18, 19, 20, 21, 150, 6) &&
                     PutCurve(heap, record, 18, 23, 22, 21, 156, 6)
               : PutCurve(heap, record, 15, 16, 17, 12, 100, 6) &&
                     PutCurve(heap, record, 15, 14, 13, 12, 106, 6);
  if (!curves) return ZB_OK;
  if (mirrored) {
    BuildRightEyePatchPolygon(record);
  } else {
    BuildLeftEyePatchPolygon(record);
  }

  uint8_t* list = static_cast<uint8_t*>(HeapAlloc(heap, 32));
  if (list != nullptr) {
    int32_t numbers[kEyeMeshPoints];
    int32_t n = 0;
    const int32_t border = mirrored ? 162 : 112;
    const int32_t curve = mirrored ? 150 : 100;
    // The 17 border points are split around the eye: nine before it, eight after. With two curve
    // ends and twelve curve points that makes 31 numbers, so numbers and the 32-byte list must
    // hold at least that many.
    for (int32_t k = 0; k < 9; ++k) numbers[n++] = border + k;
    numbers[n++] = mirrored ? 18 : 15;
    for (int32_t k = 0; k < 6; ++k) numbers[n++] = curve + k;
    numbers[n++] = mirrored ? 21 : 12;
    for (int32_t k = 6; k < 12; ++k) numbers[n++] = curve + k;
    for (int32_t k = 9; k < 17; ++k) numbers[n++] = border + k;
    PutIndices(record, list, numbers, n);
  }
  // Made even when the point list could not be (the render then refuses the
  // record for its missing list).
  if (mirrored) {
    BuildEyeMeshTrianglesB(heap, &record->triangles, &record->triangleCount);
  } else {
    BuildEyeMeshTrianglesA(heap, &record->triangles, &record->triangleCount);
  }
  return ZB_OK;
}

int32_t SetupMascaraTemplate(ZbBeautifier* b, TemplateRecord* record, int32_t index) {
  // Clamped before the cast, so -3 selects template 0 and 40 selects 11.
  const uint32_t i = static_cast<uint32_t>(index < 0 ? 0 : (index > 11 ? 11 : index));
  return SetupEyeTemplate(b, &kMascaraTemplates, i, false, record);
}

int32_t SetupMascaraTemplateMirrored(ZbBeautifier* b, TemplateRecord* record, int32_t index) {
  const uint32_t i = static_cast<uint32_t>(index < 0 ? 0 : (index > 11 ? 11 : index));
  return SetupEyeTemplate(b, &kMascaraTemplates, i, true, record);
}

// Needs the heap the setup allocated from. The null checks let it take partly built records, and
// clearing the three array pointers keeps a second call from freeing them twice. The record itself
// stays with the caller.
int32_t FreeTemplateRecord(Heap* heap, TemplateRecord* record) {
  if (heap == nullptr || record == nullptr) return ZB_OK;
  // The setups here only zero workImage; whoever fills it later must allocate it from this same
  // heap.
  if (GtImageIsValid(&record->workImage)) GtImageFree(heap, &record->workImage);
  if (GtImageIsValid(&record->templateImage)) GtImageFree(heap, &record->templateImage);
  if (record->points != nullptr) {
    HeapFree(heap, record->points);
    record->points = nullptr;
  }
  if (record->outlineIndices != nullptr) {
    HeapFree(heap, record->outlineIndices);
    record->outlineIndices = nullptr;
  }
  if (record->triangles != nullptr) {
    HeapFree(heap, record->triangles);
    record->triangles = nullptr;
  }
  return ZB_OK;
}
