/*
 * Adapts eye circles and eyes enhancement to the shared effect tests and predicts which rectangles
 * they may change. Each effect is described by a record holding functions that set its level, run
 * it and list those rectangles. The predictions call the effects' own geometry code on the
 * beautifier's face records, so the beautifier must be set up first. Where nothing may change, the
 * lists hold one empty rectangle instead of being empty.
 */
#include "eye_tone_test_support.h"

#include <string.h>

#include "fx/blush.h"
#include "fx/eye_tone.h"
#include "gt/faceregions.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "zbkit/facerecords.h"

namespace eyetone {

namespace {

int32_t EyeCirclesOnRecords(ZbBeautifier* b) {
  std::vector<ZbFaceInput> faces = CallerFaces(b);
  return ApplyEyeCircles(b, faces.data(), static_cast<int32_t>(faces.size()));
}
void EyeCirclesConfigure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->eyeCirclesLevel = level;
}
std::vector<GtRect> EyeCirclesTouch(const ZbBeautifier* b) {
  return EyeCirclesRegions(b, CallerFaces(b));
}

void EnhancementConfigure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->eyesEnhancementLevel = level;
}
std::vector<GtRect> EnhancementTouch(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    for (const GtRect* eye : {&b->faceWork[i].input.leftEye, &b->faceWork[i].input.rightEye}) {
      GtRect r;
      if (!EyeEnhanceRegion(b, eye, &r)) continue;
      // The masked table blend works from the region's even corner on
      // planar layouts and from its own row on packed ones.
      r.width += r.x & 1;
      // The size takes up the odd bit before the corner loses it, so the far edge stays put: x =
      // 121 with width 60 becomes x = 120 with width 61, both ending at 181.
      r.height += r.y & 1;
      r.x &= ~1;
      r.y &= ~1;
      out.push_back(r);
    }
  }
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});
  return out;
}

}  // namespace

std::vector<ZbFaceInput> CallerFaces(const ZbBeautifier* b) {
  std::vector<ZbFaceInput> faces;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    // Records that are skin regions and not faces are left out.
    if (b->faceWork[i].isFace == 0) continue;
    ZbFaceInput f;
    ScaleFaceRecord(&b->faceWork[i].input, &f, b->detectionToProcessedX, b->detectionToProcessedY);
    faces.push_back(f);
  }
  return faces;
}

std::vector<GtRect> EyeCirclesRegions(const ZbBeautifier* b, const std::vector<ZbFaceInput>& faces) {
  std::vector<GtRect> out;
  for (const ZbFaceInput& f : faces) {
    if (f.leftEye.width == 0 || f.rightEye.width == 0) continue;
    int32_t angle = f.roll, d = 0;
    RectPairAngle(&f.leftEye, &f.rightEye, f.roll, &angle, &d);
    for (const GtRect* eye : {&f.leftEye, &f.rightEye}) {
      GtImage mask;
      memset(&mask, 0, sizeof(mask));
      GtRect r = {0, 0, 0, 0};
      // The mask is built only to learn its rectangle and is freed at once. If none is made, r
      // stays empty and the clipping below drops it.
      BuildEyeCirclesMask(&DefaultHeap, eye, angle, &mask, &r);
      if (mask.planes[0].data != nullptr) GtImageFree(&DefaultHeap, &mask);
      // The part inside the image.
      const int32_t x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
      int32_t x1 = r.x + r.width, y1 = r.y + r.height;
      if (x1 > b->boundImage.width) x1 = b->boundImage.width;
      if (y1 > b->boundImage.height) y1 = b->boundImage.height;
      if (x1 > x0 && y1 > y0) out.push_back(GtRect{x0, y0, x1 - x0, y1 - y0});
    }
  }
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});
  return out;
}

std::vector<GtRect> BlushRegions(const ZbBeautifier* b) {
  // Room for one region per face record, and at least one element so that the array is not empty
  // when there are no records.
  std::vector<GtRect> out(static_cast<size_t>(b->faceWorkCount > 0 ? b->faceWorkCount : 1));
  const int32_t n = BlushBlendRegions(b, out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});
  return out;
}

const fxkit::EffectUnderTest& EyeCirclesEffect() {
  // A function-local static keeps the returned reference valid after the call.
  static const fxkit::EffectUnderTest e = {"eye circles", EyeCirclesOnRecords, EyeCirclesConfigure,
                                           EyeCirclesTouch, true, {ZB_OK}};
  return e;
}
const fxkit::EffectUnderTest& EyesEnhancementEffect() {
  static const fxkit::EffectUnderTest e = {"eyes enhancement", ApplyEyesEnhancement,
                                           EnhancementConfigure, EnhancementTouch, false, {ZB_OK}};
  return e;
}

}  // namespace eyetone
