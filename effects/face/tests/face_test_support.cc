/*
 * Ties four face effects to the test kit's table: each entry joins a name and an effect function
 * with a function that puts the level and options into the record and one that lists where pixels
 * may change. The lip entries share one rectangle function. The eyeliner's reads the landmark
 * buffer that the effect itself writes, so its answer holds only after the effect has run on that
 * record.
 */
#include "face_test_support.h"

#include "fx/face.h"

namespace facetest {

namespace {

void LipstickConfigure(ZbBeautifier* b, uint8_t level, const uint8_t c[3]) {
  b->lipstickLevel = level;
  for (int k = 0; k < 3; ++k) b->lipstickColour[k] = c[k];
}
void LiplinerConfigure(ZbBeautifier* b, uint8_t level, const uint8_t c[3]) {
  b->liplinerLevel = level;
  for (int k = 0; k < 3; ++k) b->liplinerColour[k] = c[k];
}
// The colour argument is ignored and the type is fixed at 2, so a table row varies only the level.
void SharpeningConfigure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->lipSharpeningLevel = level;
  b->lipSharpeningType = 2;
}
void EyelinerConfigure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->eyelinerLevel = level;
  b->eyelinerType = 3;
}

std::vector<GtRect> LipRects(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    GtRect r;
    if (LipRect(b, &b->faceWork[i], &r)) out.push_back(r);
  }
  // With no usable face the list still gets one entry, of zero size.
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});  // nowhere
  return out;
}

std::vector<GtRect> EyeRects(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    // Faces without landmarks have no mesh points to read and add no box.
    if (b->faceWork[i].input.landmarks == nullptr) continue;
    for (const GtRect& r : EyeMeshBoxes(b->faceWork[i].input.landmarks)) out.push_back(r);
  }
  if (out.empty()) out.push_back(GtRect{0, 0, 0, 0});
  return out;
}

}  // namespace

// Reads indices up to 178, so the buffer must hold at least 179 points; the boxes are not cut to
// the image.
std::vector<GtRect> EyeMeshBoxes(const GtPoint* lm) {
  std::vector<GtRect> out;
  for (int e = 0; e < 2; ++e) {
    std::vector<int32_t> ids = e == 0 ? std::vector<int32_t>{12, 15} : std::vector<int32_t>{18, 21};
    for (int32_t k = e == 0 ? 100 : 150; k <= (e == 0 ? 128 : 178); ++k) ids.push_back(k);
    int32_t x0 = lm[ids[0]].x, x1 = x0, y0 = lm[ids[0]].y, y1 = y0;
    for (int32_t id : ids) {
      x0 = lm[id].x < x0 ? lm[id].x : x0;
      x1 = lm[id].x > x1 ? lm[id].x : x1;
      y0 = lm[id].y < y0 ? lm[id].y : y0;
      y1 = lm[id].y > y1 ? lm[id].y : y1;
    }
    // Both extremes are included, hence the 1: x from 10 to 109 gives width 100.
    out.push_back(GtRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1});
  }
  return out;
}

const fxkit::EffectUnderTest& LipstickEffect() {
  // Built on the first call and kept until exit, so table rows may hold its address.
  static const fxkit::EffectUnderTest e = {"lipstick", ApplyLipstick, LipstickConfigure, LipRects,
                                           false, {ZB_OK}};
  return e;
}
const fxkit::EffectUnderTest& LiplinerEffect() {
  static const fxkit::EffectUnderTest e = {"lip liner", ApplyLipliner, LiplinerConfigure,
                                           LipRects, false, {ZB_OK}};
  return e;
}
const fxkit::EffectUnderTest& LipSharpeningEffect() {
  static const fxkit::EffectUnderTest e = {"lip sharpening", ApplyLipSharpening,
                                           SharpeningConfigure, LipRects, true, {ZB_OK}};
  return e;
}
const fxkit::EffectUnderTest& EyelinerEffect() {
  static const fxkit::EffectUnderTest e = {"eyeliner", ApplyEyeliner, EyelinerConfigure, EyeRects,
                                           true, {ZB_OK}};
  return e;
}

}  // namespace facetest
