// Eyeliner (contract in fx/face.h): an eyeliner template warped onto both
// eyes of every used face, pulling the luma under it toward a dark level
// measured around the eye.
#include <initializer_list>

#include "fx/face.h"
#include "fx/template_render.h"
#include "fx/templates.h"
#include "gt/colourstats.h"
#include "gt/eyepolygons.h"
#include "gt/image.h"
#include "lip_internal.h"
#include "zbkit/spline.h"

namespace {

bool RecordHasMesh(const TemplateRecord& r) {
  return r.outlineIndices != nullptr && r.outlineCount > 0 && r.points != nullptr &&
         r.triangles != nullptr && r.triangleCount > 0;
}

// The box of the face's points named by the record's mesh, limited to the
// image (x and y from 0, the far edges at W - 1 and H - 1); false when it
// holds no pixel of the image.
bool MeshBox(const TemplateRecord& record, const GtPoint* lm, int32_t W, int32_t H, GtRect* out) {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int32_t k = 0; k < record.outlineCount; ++k) {
    const GtPoint p = lm[record.outlineIndices[k]];
    if (k == 0 || p.x < x0) x0 = p.x;
    if (k == 0 || p.x > x1) x1 = p.x;
    if (k == 0 || p.y < y0) y0 = p.y;
    if (k == 0 || p.y > y1) y1 = p.y;
  }
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > W - 1) x1 = W - 1;
  if (y1 > H - 1) y1 = H - 1;
  if (x1 < x0 || y1 < y0) return false;
  *out = GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                static_cast<int32_t>(x1 + 1 - x0), static_cast<int32_t>(y1 + 1 - y0)};
  return true;
}

// The face's destination points of both eye meshes: the polygons around the
// eyes and the two lid curves of each eye. ZB_NOT_APPLICABLE when the first
// eye's corners lie too far apart for the polygons, ZB_NO_MEMORY when a
// curve has no scratch memory; the buffer then holds stale points, which
// would draw the template somewhere else.
int32_t PlaceEyePoints(ZbBeautifier* b, GtPoint* lm) {
  const int64_t dx = static_cast<int64_t>(lm[12].x) - lm[15].x;
  const int64_t dy = static_cast<int64_t>(lm[12].y) - lm[15].y;
  if (dx >= 32768 || dx <= -32768 || dy >= 32768 || dy <= -32768) return ZB_NOT_APPLICABLE;
  BuildEyePolygons(lm);
  const int32_t curves[4][5] = {
      {15, 16, 17, 12, 100}, {15, 14, 13, 12, 106}, {18, 19, 20, 21, 150}, {18, 23, 22, 21, 156}};
  for (const auto& c : curves) {
    const int32_t r = ResampleCurve6(b, lm, c[0], c[1], c[2], c[3], c[4]);
    if (r != ZB_OK) return r;
  }
  return ZB_OK;
}

}  // namespace

int32_t EyelinerDarkLevel(ZbBeautifier* b, const FaceWork* face, const TemplateRecord* first,
                          const TemplateRecord* second, int32_t* level) {
  const GtPoint* lm = face->input.landmarks;
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  // Around the first eye; around the second when the first cannot be
  // measured (its record incomplete, or its box outside the image).
  for (const TemplateRecord* r : {first, second}) {
    GtRect box;
    if (r == nullptr || !RecordHasMesh(*r) || !MeshBox(*r, lm, W, H, &box)) continue;
    int32_t p = 0;
    const int32_t result = RectLumaPercentile(&b->heap, &b->boundImage, &box, 4, &p);
    if (result != ZB_OK) return result;
    *level = p >> 1;
    return ZB_OK;
  }
  return ZB_NOT_APPLICABLE;
}

int32_t ApplyEyeliner(ZbBeautifier* b) {
  if (b == nullptr || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  const int32_t t = b->eyelinerType < 1 ? 0 : (b->eyelinerType > 6 ? 5 : b->eyelinerType - 1);
  TemplateRecord first, second;
  SetupEyeTemplate(b, &kEyelinerTemplates, static_cast<uint32_t>(t), false, &first);
  SetupEyeTemplate(b, &kEyelinerTemplates, static_cast<uint32_t>(t), true, &second);

  // Both records complete, or none is drawn: an eye lined without the other
  // is no result to report as done.
  const bool ready = RecordHasMesh(first) && RecordHasMesh(second);
  const int32_t strength = static_cast<int32_t>(b->eyelinerLevel > 256 ? 256 : b->eyelinerLevel);
  int32_t status = ZB_NOT_APPLICABLE;
  // A failure for want of memory is reported (the Part's own rule reports
  // none): other faces or the other eye may have been drawn.
  int32_t failure = ZB_OK;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceWork* f = &b->faceWork[i];
    if (!fxlip::FaceUsable(f, true)) continue;
    status = ZB_OK;
    if (!ready) {
      failure = ZB_NO_MEMORY;
      break;
    }
    int32_t r = PlaceEyePoints(b, f->input.landmarks);
    int32_t dark = 0;
    if (r == ZB_OK) r = EyelinerDarkLevel(b, f, &first, &second, &dark);
    if (r == ZB_OK) {
      const int32_t r1 = RenderTemplateChecked(b->heap, &b->boundImage, &first, &f->input, dark,
                                               strength);
      int32_t r2 = ZB_OK;
      if (GtImageIsValid(&b->boundImage)) {
        r2 = RenderTemplate(b->heap, &b->boundImage, &second, &f->input, dark, strength);
      }
      if (r1 == ZB_NO_MEMORY || r2 == ZB_NO_MEMORY) r = ZB_NO_MEMORY;
    }
    if (r == ZB_NO_MEMORY) failure = r;
  }
  FreeTemplateRecord(b->heap, &first);
  FreeTemplateRecord(b->heap, &second);
  return failure != ZB_OK ? failure : status;
}
