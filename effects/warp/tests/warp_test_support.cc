// Shared pieces of the warp tests (see warp_test_support.h).
#include "warp_test_support.h"

#include <math.h>

#include "fx/eye_lens.h"
#include "fx/mesh_warp.h"
#include "gt/rect.h"
#include "mesh_internal.h"

namespace warptest {

// The picture is drawn at full chroma resolution and converted once at the end, so a given size
// shows the same content in every format. The luma amplitudes 50 + 40 + 20 keep it within 18 to
// 238, so the clamp acts only if they are raised.
fxkit::Image Pattern(GtFormat f, int32_t w, int32_t h) {
  fxkit::Image im = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double v = 128 + 50 * sin(x * 0.21 + 0.3 * sin(y * 0.05)) + 40 * cos(y * 0.17) +
                       20 * sin((x + y) * 0.63);
      im.Row(0, y)[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      im.Row(1, y)[x] = static_cast<uint8_t>(128 + 60 * sin(x * 0.09 + y * 0.04));
      im.Row(2, y)[x] = static_cast<uint8_t>(128 + 60 * cos(x * 0.05 - y * 0.08));
    }
  }
  return fxkit::ConvertTo(im, f);
}

// Both eyes sit a third of the way down, centred at one and two thirds of the width. For {200,
// 120, 200, 220} the left eye box is {241, 180, 50, 27}, and the irises, radius 8, are at (266,
// 193) and (333, 193). A positive tiltRise lifts only the right eye; roll is not set to match.
fxkit::Annotation SyntheticFace(const GtRect& r, int32_t tiltRise) {
  fxkit::Annotation a;
  a.image = "synthetic";
  a.face = r;
  const int32_t ey = r.y + r.height / 3, ew = r.width / 4, eh = r.height / 8 > 2 ? r.height / 8 : 2;
  a.leftEye = GtRect{r.x + r.width / 3 - ew / 2, ey - eh / 2, ew, eh};
  a.rightEye = GtRect{r.x + 2 * r.width / 3 - ew / 2, ey - eh / 2 - tiltRise, ew, eh};
  const int32_t radius = r.width / 24 > 1 ? r.width / 24 : 1;
  a.leftIris = fxkit::Circle{a.leftEye.x + ew / 2, a.leftEye.y + eh / 2, radius};
  a.rightIris = fxkit::Circle{a.rightEye.x + ew / 2, a.rightEye.y + eh / 2, radius};
  return a;
}

std::vector<fxkit::FaceSpec> Specs(const std::vector<fxkit::Annotation>& faces) {
  std::vector<fxkit::FaceSpec> specs;
  for (const fxkit::Annotation& a : faces) {
    fxkit::FaceSpec s;
    s.face = a.face;
    s.leftEye = a.leftEye;
    s.rightEye = a.rightEye;
    s.roll = a.roll;
    specs.push_back(s);
  }
  return specs;
}

// Each record is built with its face's index, while LensSquares pairs by id, so pass the same list
// in the same order as to Specs.
void Attach(fxkit::HandBuiltBeautifier* b, const std::vector<fxkit::Annotation>& faces) {
  std::vector<FaceAnalysis> records;
  for (size_t i = 0; i < faces.size(); ++i) {
    records.push_back(fxkit::AnnotatedFaceAnalysis(faces[i], static_cast<int32_t>(i)));
  }
  b->SetFaceAnalysis(records);
}

namespace {

// 1024 stands for equal sizes: 640 over 320 gives 2048. Widening before the shift keeps large
// sizes from overflowing; detection must not be 0.
int32_t Q10Ratio(int32_t processed, int32_t detection) {
  return static_cast<int32_t>((static_cast<int64_t>(processed) << 10) / detection);
}

const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  for (int32_t i = 0; b->faceAnalysis != nullptr && i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

void ConfigureEyes(ZbBeautifier* b, uint8_t level, const uint8_t*) { b->eyesEnlargementLevel = level; }
void ConfigureSlimming(ZbBeautifier* b, uint8_t level, const uint8_t*) { b->slimmingLevel = level; }

}  // namespace

// Recomputes where the lenses must fall, left eye before right for each face. The face box is
// first scaled from detection to processed size, then the irises are placed relative to it.
std::vector<GtRect> LensSquares(const ZbBeautifier* b) {
  std::vector<GtRect> squares;
  const int32_t rx = Q10Ratio(b->processedWidth, b->detectionWidth);
  const int32_t ry = Q10Ratio(b->processedHeight, b->detectionHeight);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceAnalysis* a = FindAnalysis(b, b->faceWork[i].input.id);
    // Also guards the divisions by eyesFaceWidth below.
    if (a == nullptr || a->eyesFaceWidth < 1) continue;
    GtRect face;
    ScaleRectQ10(&b->faceWork[i].input.face, &face, rx, ry);
    for (const EyeRecord* e : {&a->leftEye, &a->rightEye}) {
      EyeRecord m = *e;
      m.irisX = face.x + e->irisX * face.width / a->eyesFaceWidth;
      // The vertical offset is scaled by the width ratio too, so both axes share one factor.
      m.irisY = face.y + e->irisY * face.width / a->eyesFaceWidth;
      m.irisRadius = e->irisRadius * face.width / a->eyesFaceWidth;
      EyeLens lens;
      if (!EyeLensOf(&m, static_cast<int32_t>(b->eyesEnlargementLevel), &lens)) continue;
      // The side is odd, a centre pixel plus r on each side; EyeLensEdges recovers r as (width -
      // 1) / 2, so 25 gives 12.
      squares.push_back(GtRect{lens.cx - lens.r, lens.cy - lens.r, 2 * lens.r + 1, 2 * lens.r + 1});
    }
  }
  return squares;
}

std::vector<GtRect> SlimmingRegions(const ZbBeautifier* b) {
  std::vector<GtRect> regions;
  uint32_t columns = 0, rows = 0;
  SlimmingGrid(b, &columns, &rows);
  // MeshWarpCreate refuses such grids too, as the node spacing divides by nodes - 3.
  if (columns < 4 || rows < 4) return regions;
  // A stand-alone warper with only its sizes filled in and no node arrays: enough for the region
  // query, not for building or walking a grid.
  MeshWarper w;
  memset(&w, 0, sizeof(w));
  w.width = w.builtWidth = b->boundWidth;
  w.height = w.builtHeight = b->boundHeight;
  w.columns = static_cast<int32_t>(columns);
  w.rows = static_cast<int32_t>(rows);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    if (b->faceWork[i].isFace == 0) continue;
    GtRect r;
    if (MeshWarpFaceRegion(b, &w, &b->faceWork[i], &b->boundImage, &r)) regions.push_back(r);
  }
  return regions;
}

const fxkit::EffectUnderTest& EyesEnlargementEffect() {
  static const fxkit::EffectUnderTest e = {
      "eyes", ApplyEyesEnlargement, ConfigureEyes, LensSquares, false, {ZB_OK}, {},
      ZB_NOT_APPLICABLE, false};
  return e;
}

const fxkit::EffectUnderTest& FaceSlimmingEffect() {
  static const fxkit::EffectUnderTest e = {
      "slimming", ApplyFaceSlimming, ConfigureSlimming, SlimmingRegions, false, {ZB_OK},
      {GT_FORMAT_YUV444_PLANAR}, ZB_NOT_APPLICABLE, true};
  return e;
}

}  // namespace warptest
