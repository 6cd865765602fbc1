// Mascara (contract in fx/eye_makeup.h): the upper and the lower lash
// templates warped onto both eyes of every used face, pulling the luma under
// them toward the darkest tone around the eye.
#include <initializer_list>

#include "eye_mesh.h"
#include "fx/eye_makeup.h"
#include "fx/template_render.h"
#include "gt/colourstats.h"
#include "gt/image.h"
#include "lip_internal.h"

namespace {

// The dark level of one eye: the luma below which 1 % of the box of the
// upper lash mesh lies, or of the lower lash mesh when the upper record is
// incomplete or its box holds no pixel. 0 with *level set;
// ZB_NOT_APPLICABLE when neither box can be measured (the eye is not
// drawn); the percentile's failure (level not set, the eye not drawn).
int32_t DarkLevel(ZbBeautifier* b, const GtPoint* lm, const TemplateRecord& upper,
                  const TemplateRecord& lower, int32_t* level) {
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  for (const TemplateRecord* r : {&upper, &lower}) {
    GtRect box;
    if (!fxeye::RecordHasMesh(*r) || !fxeye::MeshBox(*r, lm, W, H, &box)) continue;
    int32_t p = 0;
    const int32_t result = RectLumaPercentile(&b->heap, &b->boundImage, &box, 1, &p);
    if (result != ZB_OK) return result;
    *level = p;
    return ZB_OK;
  }
  return ZB_NOT_APPLICABLE;
}

// Both lash records of one eye drawn with its dark level. 0 or the first
// failure for want of memory.
int32_t DrawEye(ZbBeautifier* b, FaceWork* f, const TemplateRecord& upper,
                const TemplateRecord& lower) {
  int32_t dark = 0;
  const int32_t r = DarkLevel(b, f->input.landmarks, upper, lower, &dark);
  if (r == ZB_NOT_APPLICABLE) return ZB_OK;
  if (r != ZB_OK) return ZB_NO_MEMORY;
  const int32_t strength = static_cast<int32_t>(b->mascaraLevel > 256 ? 256 : b->mascaraLevel);
  int32_t failure = ZB_OK;
  for (const TemplateRecord* rec : {&upper, &lower}) {
    if (!GtImageIsValid(&b->boundImage)) continue;
    if (RenderTemplate(b->heap, &b->boundImage, rec, &f->input, dark, strength) == ZB_NO_MEMORY) {
      failure = ZB_NO_MEMORY;
    }
  }
  return failure;
}

}  // namespace

int32_t ApplyMascara(ZbBeautifier* b) {
  if (b == nullptr || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  // The template numbers as the setups take them: upper lashes 0..5, lower
  // lashes 6..11 (the setups limit any other value).
  const uint8_t top = static_cast<uint8_t>(b->mascaraTopType - 1);
  const uint8_t bottom = static_cast<uint8_t>(b->mascaraBottomType + 5);
  TemplateRecord upperA, upperB, lowerA, lowerB;
  SetupMascaraTemplate(b, &upperA, top);
  SetupMascaraTemplateMirrored(b, &upperB, top);
  SetupMascaraTemplate(b, &lowerA, bottom);
  SetupMascaraTemplateMirrored(b, &lowerB, bottom);
  // An incomplete record draws nothing; its eye's lashes are then missing,
  // which is reported.
  int32_t failure = fxeye::RecordHasMesh(upperA) && fxeye::RecordHasMesh(upperB) &&
                            fxeye::RecordHasMesh(lowerA) && fxeye::RecordHasMesh(lowerB)
                        ? ZB_OK
                        : ZB_NO_MEMORY;
  int32_t status = ZB_NOT_APPLICABLE;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceWork* f = &b->faceWork[i];
    if (!fxlip::FaceUsable(f, true)) continue;
    status = ZB_OK;
    int32_t r = fxeye::PlaceEyePoints(b, f->input.landmarks);
    if (r == ZB_NOT_APPLICABLE) continue;  // eye corners too far apart for the meshes
    if (r == ZB_OK) {
      const int32_t first = DrawEye(b, f, upperA, lowerA);
      const int32_t second = DrawEye(b, f, upperB, lowerB);
      if (first != ZB_OK || second != ZB_OK) r = ZB_NO_MEMORY;
    }
    if (r != ZB_OK) failure = ZB_NO_MEMORY;
  }
  FreeTemplateRecord(b->heap, &upperA);
  FreeTemplateRecord(b->heap, &upperB);
  FreeTemplateRecord(b->heap, &lowerA);
  FreeTemplateRecord(b->heap, &lowerB);
  return status == ZB_OK && failure != ZB_OK ? failure : status;
}
