/*
 * Ties three eye effects to the test kit: each table entry pairs an apply function with one that
 * writes level and types into the beautifier and one that lists the rectangles the effect may
 * change. Those lists are computed from the beautifier's own face data, so the faces must be
 * filled in first. The catchlight also needs an analysis record, built here from two circles. Its
 * iris centres are stored relative to the scaled face box and turned back into image positions
 * with the same scaling, so both places must scale alike.
 */
#include "eye_makeup_support.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "face_test_support.h"
#include "fx/eye_makeup.h"
#include "gt/rect.h"

namespace eyetest {

namespace {

void EyeshadowConfigure(ZbBeautifier* b, uint8_t level, const uint8_t c[3]) {
  b->eyeshadowLevel = level;
  b->eyeshadowType = 1;
  for (auto& colour : b->eyeshadowColours) memcpy(colour, c, 3);
}
void MascaraConfigure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->mascaraLevel = level;
  b->mascaraTopType = 2;
  b->mascaraBottomType = 3;
}

std::vector<GtRect> EyeshadowRects(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const GtPoint* lm = b->faceWork[i].input.landmarks;
    if (lm == nullptr) continue;
    // Landmarks 12 to 17 and 18 to 23 form the two eye rings, so a non-null buffer must hold at
    // least 24 points.
    for (int32_t first : {12, 18}) {
      int32_t x0 = lm[first].x, x1 = x0, y0 = lm[first].y, y1 = y0;
      for (int32_t k = first; k < first + 6; ++k) {
        x0 = std::min(x0, lm[k].x);
        x1 = std::max(x1, lm[k].x);
        y0 = std::min(y0, lm[k].y);
        y1 = std::max(y1, lm[k].y);
      }
      // The margin follows the ring's width on all four sides, and the + 1 counts the inclusive
      // last pixel. A ring over x 50..110, y 83..97 has w = 60 and m = 68, giving {-18, 15, 197,
      // 151}; nothing is clipped to the image here.
      const int32_t w = x1 - x0, m = w + 8;
      out.push_back(GtRect{x0 - m, y0 - m, w + 2 * m + 1, y1 - y0 + 2 * m + 1});
    }
  }
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});
  return out;
}

std::vector<GtRect> MeshRects(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    if (b->faceWork[i].input.landmarks == nullptr) continue;
    for (const GtRect& r : facetest::EyeMeshBoxes(b->faceWork[i].input.landmarks)) out.push_back(r);
  }
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});
  return out;
}

void CatchlightConfigure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->catchlightLevel = level;
  b->catchlightType = 2;
}

// The two iris boxes of the record's catchlight geometry (the mean radius
// about each centre, one pixel of slack for the scaling's rounding).
std::vector<GtRect> IrisRects(const ZbBeautifier* b) {
  if (b->faceAnalysis == nullptr || b->faceWorkCount < 1) return {GtRect{0, 0, 0, 0}};
  const FaceAnalysis& rec = b->faceAnalysis[0];
  GtRect face;
  // Scale in 1/1024 steps: 640 processed over 320 detected gives 2048. Widening to 64 bits first
  // keeps the shift from overflowing; the detection size must not be zero.
  const int32_t sx = static_cast<int32_t>((int64_t{b->processedWidth} << 10) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((int64_t{b->processedHeight} << 10) / b->detectionHeight);
  ScaleRectQ10(&b->faceWork[0].input.face, &face, sx, sy);
  // Radii 8 and 9 average to 8 in integer division, so r is 9 and each box is 19 pixels wide.
  const int32_t r = (rec.catchlightLeftEye.irisRadius + rec.catchlightRightEye.irisRadius) / 2 + 1;
  std::vector<GtRect> out;
  for (const EyeRecord* e : {&rec.catchlightLeftEye, &rec.catchlightRightEye}) {
    out.push_back(GtRect{face.x + e->irisX - r, face.y + e->irisY - r, 2 * r + 1, 2 * r + 1});
  }
  return out;
}

}  // namespace

FaceAnalysis CatchlightRecord(const ZbBeautifier* b, const fxkit::Circle& left,
                              const fxkit::Circle& right) {
  // The face as the effect sees it: the record's detection box in bound
  // pixels.
  GtRect face;
  const int32_t sx = static_cast<int32_t>((int64_t{b->processedWidth} << 10) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((int64_t{b->processedHeight} << 10) / b->detectionHeight);
  ScaleRectQ10(&b->faceWork[0].input.face, &face, sx, sy);
  FaceAnalysis rec;
  memset(&rec, 0, sizeof(rec));
  // The effect leaves a face alone when the record's id differs from it.
  rec.id = b->faceWork[0].input.id;
  rec.catchlightFaceWidth = face.width;
  rec.catchlightDone = 1;
  rec.catchlightValid = 1;
  EyeRecord* eyes[2] = {&rec.catchlightLeftEye, &rec.catchlightRightEye};
  const fxkit::Circle* irises[2] = {&left, &right};
  for (int e = 0; e < 2; ++e) {
    EyeRecord& o = *eyes[e];
    const fxkit::Circle& c = *irises[e];
    o.found = 1;
    o.irisX = c.x - face.x;
    o.irisY = c.y - face.y;
    o.irisRadius = c.radius;
    // The lids touch the iris circle: irisY 40 with radius 8 gives 32 and 48.
    o.upperLid = o.irisY - c.radius;
    o.lowerLid = o.irisY + c.radius;
  }
  return rec;
}

const fxkit::EffectUnderTest& EyeshadowEffect() {
  // Built on the first call and kept until exit, so table rows can hold its address.
  static const fxkit::EffectUnderTest e = {"eyeshadow", ApplyEyeshadow, EyeshadowConfigure,
                                           EyeshadowRects, false, {ZB_OK}};
  return e;
}
const fxkit::EffectUnderTest& MascaraEffect() {
  static const fxkit::EffectUnderTest e = {"mascara", ApplyMascara, MascaraConfigure, MeshRects,
                                           true, {ZB_OK}};
  return e;
}
const fxkit::EffectUnderTest& CatchlightEffect() {
  static const fxkit::EffectUnderTest e = {"catchlight", ApplyCatchlight, CatchlightConfigure,
                                           IrisRects, true, {ZB_OK}};
  return e;
}

}  // namespace eyetest
