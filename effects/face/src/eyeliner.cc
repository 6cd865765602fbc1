// Eyeliner (contract in fx/face.h): an eyeliner template warped onto both
// eyes of every used face, pulling the luma under it toward a dark level
// measured around the eye.
#include <initializer_list>

#include "fx/face.h"
#include "fx/template_render.h"
#include "fx/templates.h"
#include "gt/colourstats.h"
#include "gt/image.h"
#include "eye_mesh.h"
#include "lip_internal.h"

using fxeye::MeshBox;
using fxeye::PlaceEyePoints;
using fxeye::RecordHasMesh;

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
