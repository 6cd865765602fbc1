// Face analysis through the engine on the annotated fixture photos (the two
// sample photos, their 2x crops, and each turned by 90 degrees), in the
// format a JPEG opens to (YUYV). Faces come from the engine's detection;
// landmarks from the library's fitter (the end-to-end run) and, where the
// checks need landmarks the fitter cannot give, from the annotation handed
// in through the fitter stand-in. The measured figures are printed as a
// table; the checks are those of the analysis: mouth paths and teeth span,
// inner lip, irises, cheeks, contour, the applicable-effects bits.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "fitter_standin.h"
#include "fxkit/fixture.h"
#include "gt/facerecords.h"
#include "gt/faceregions.h"
#include "photo_faces.h"
#include "zbkit/facerecords.h"

namespace {

using standin::UseStandIn;

// The fixture turned by a quarter: the top of the head to the image's right
// (x' = H - 1 - y, y' = x).
struct Turned {
  fxkit::Image image;
  fxkit::Annotation a;
};

GtPoint Turn(GtPoint p, int32_t H) { return {H - 1 - p.y, p.x}; }
GtRect Turn(GtRect r, int32_t H) {
  if (r.width == 0) return r;
  return {H - r.y - r.height, r.x, r.height, r.width};
}
std::vector<GtPoint> Turn(const std::vector<GtPoint>& v, int32_t H) {
  std::vector<GtPoint> out;
  for (GtPoint p : v) out.push_back(Turn(p, H));
  return out;
}

Turned TurnQuarter(const fxkit::Fixture& f) {
  Turned t;
  const fxkit::Image& src = f.image;
  const int32_t W = src.width(), H = src.height();
  t.image = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, H, W);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      for (int32_t p = 0; p < 3; ++p) t.image.Row(p, x)[H - 1 - y] = src.Row(p, y)[x];
  const fxkit::Annotation& a = f.annotation;
  t.a = a;
  t.a.face = Turn(a.face, H);
  t.a.leftEye = Turn(a.leftEye, H);
  t.a.rightEye = Turn(a.rightEye, H);
  t.a.mouth = Turn(a.mouth, H);
  t.a.roll = 90;
  t.a.leftEyeRing = Turn(a.leftEyeRing, H);
  t.a.rightEyeRing = Turn(a.rightEyeRing, H);
  t.a.outerLip = Turn(a.outerLip, H);
  t.a.innerLip = Turn(a.innerLip, H);
  t.a.mouthUpper = Turn(a.mouthUpper, H);
  t.a.mouthLower = Turn(a.mouthLower, H);
  t.a.leftCheek = Turn(a.leftCheek, H);
  t.a.rightCheek = Turn(a.rightCheek, H);
  t.a.contour = Turn(a.contour, H);
  const GtPoint li = Turn(GtPoint{a.leftIris.x, a.leftIris.y}, H);
  const GtPoint ri = Turn(GtPoint{a.rightIris.x, a.rightIris.y}, H);
  t.a.leftIris = {li.x, li.y, a.leftIris.radius};
  t.a.rightIris = {ri.x, ri.y, a.rightIris.radius};
  return t;
}

// Turns a point of the turned image back into the fixture's upright frame.
GtPoint Upright(GtPoint p, int32_t turn, int32_t uprightHeight) {
  return turn == 90 ? GtPoint{p.y, uprightHeight - 1 - p.x} : p;
}

double Dist(double ax, double ay, double bx, double by) { return hypot(ax - bx, ay - by); }

struct Engine {
  BexEngine* e = nullptr;
  Engine() { EXPECT_EQ(BexEngineCreate(&e), ZB_OK); }
  ~Engine() { BexEngineDestroy(e); }
};

// What one analysis of a fixture gave, in the fixture's upright frame.
struct Figures {
  std::string name;
  bool detected = false;
  int32_t result = 0;
  uint32_t features = 0;
  double irisError[2] = {0, 0}, radiusError[2] = {0, 0};
  bool eyesFound = false;
  bool teethFound = false, teethExpected = false;
  double teethLeftError = 0, teethRightError = 0;
  double centrePathInOpening = 0;  // share of the teeth columns
  double innerLipError = 0;        // mean distance to the annotated inner lip
  bool innerLipBetween = false;
  double cheekError[2] = {0, 0};
  bool cheeksOnCheeks = false;
  bool contourValid = false, contourOutsideEyes = false, contourInImage = false;
};

// The upright-frame x of patch column c and y of patch row r of the mouth
// patch the analysis used (scale 1 for these sizes).
struct MouthFrame {
  double x0, y0;
};

// Analyses the fixture's face through the engine and measures against the
// annotation (given in the analysed image's frame; upright gives the
// fixture's upright annotation for the turned copy).
enum class Source {
  kEndToEnd,       // the detector's eyes, the library's fitter
  kCorrectedEyes,  // the annotated iris centres as the eyes (as Java corrects them)
  kAnnotated,      // those eyes and the annotated landmarks (the fitter stand-in)
};

// The teeth seen between the lips, by columns of the upright photo (from the
// luma of enlarged crops; the fixtures' annotations carry no teeth span).
struct Teeth {
  const char* photo;
  int32_t left, right;  // -1: no teeth show
};
constexpr Teeth kTeeth[] = {{"astronaut", 211, 234}, {"grace_hopper", -1, -1}};

Figures Analyse(const std::string& name, const fxkit::Image& planar, const fxkit::Annotation& a,
                const fxkit::Annotation& upright, int32_t turn, Source source, Teeth teeth) {
  const bool annotatedLandmarks = source == Source::kAnnotated;
  Figures fig;
  fig.name = name;
  fxkit::Image img = fxkit::ConvertTo(planar, GT_FORMAT_YUYV);
  const int32_t uprightH = turn == 90 ? img.width() : img.height();
  Engine t;
  BexFaceRecord* faces = nullptr;
  int32_t n = 0;
  BexEngineDetectFaces(t.e, &img.img, &faces, &n);
  const int32_t best = photo_faces::BestDetection(faces, n, a.face);
  fig.detected = best >= 0;
  auto* r = static_cast<BexFaceRecord*>(HeapAlloc(t.e->heap, sizeof(BexFaceRecord)));
  memset(r, 0, sizeof(*r));
  if (best >= 0) {
    *r = faces[best];
    r->landmarks = r->engineLandmarks = nullptr;
    r->engineLandmarkCount = 0;
    if (source != Source::kEndToEnd) {
      r->leftEye = {a.leftIris.x, a.leftIris.y};
      r->rightEye = {a.rightIris.x, a.rightIris.y};
    }
  } else {
    // A face the detector misses is given as annotated.
    r->id = 1;
    r->face = a.face;
    r->roll = turn;
    r->leftEye = {a.leftIris.x, a.leftIris.y};
    r->rightEye = {a.rightIris.x, a.rightIris.y};
  }
  BexEngineReleaseFaces(t.e, faces, n);

  UseStandIn* standIn = nullptr;
  if (annotatedLandmarks) {
    standIn = new UseStandIn;
    standIn->config.imageWidth = img.width();
    std::vector<GtPoint> lm = fxkit::LandmarkBuffer(a);
    lm.resize(kLmxPointCount);
    standIn->config.points = {lm};
  }
  fig.result = BexEngineAnalyzeFaces(t.e, &img.img, r, 1);
  delete standIn;
  fig.features = static_cast<uint32_t>(r->faceFeatures);

  const ZbBeautifier* b = t.e->beautifier;
  const FaceAnalysis* fa = nullptr;
  for (int32_t i = 0; b->faceAnalysis && i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == r->id) fa = &b->faceAnalysis[i];
  }
  ZbFaceInput* in = BuildZbFaceInputs(t.e, &img.img, r, 1);
  if (fa != nullptr && in != nullptr) {
    const GtRect& F = r->face;
    const fxkit::Circle irises[2] = {upright.leftIris, upright.rightIris};
    const EyeRecord* eyes[2] = {&fa->leftEye, &fa->rightEye};
    fig.eyesFound = fa->eyesValid == 1;
    for (int32_t e = 0; e < 2 && fa->eyesValid; ++e) {
      const GtPoint c = Upright({eyes[e]->irisX + F.x, eyes[e]->irisY + F.y}, turn, uprightH);
      // The eye boxes follow the detector's eyes: match each iris to the
      // nearer annotated one.
      const double d0 = Dist(c.x, c.y, irises[0].x, irises[0].y);
      const double d1 = Dist(c.x, c.y, irises[1].x, irises[1].y);
      const fxkit::Circle& truth = d0 <= d1 ? irises[0] : irises[1];
      fig.irisError[e] = std::min(d0, d1);
      fig.radiusError[e] = fabs(eyes[e]->irisRadius - truth.radius) / truth.radius;
    }
    // Mouth: the patch is centred where the eye boxes put the mouth.
    fig.teethFound = fa->teethFound == 1;
    fig.teethExpected = teeth.left >= 0;
    if (fa->mouthUpperPath != nullptr) {
      GtPoint centre = {0, 0}, size = {0, 0};
      int32_t eyeAngle = in->roll;
      RectPairAngle(&in->leftEye, &in->rightEye, in->roll, &eyeAngle, nullptr);
      if (eyeAngle >= -7 && eyeAngle <= 7) eyeAngle = 0;
      EstimateMouthFromEyes(&in->face, &in->leftEye, &in->rightEye, eyeAngle, &centre, &size);
      const GtPoint cu = Upright(centre, turn, uprightH);
      const MouthFrame m = {cu.x - size.x / 2.0, cu.y - size.y / 2.0};
      const std::vector<GtPoint>& up = upright.mouthUpper;
      const std::vector<GtPoint>& lo = upright.mouthLower;
      if (!up.empty()) {
        if (teeth.left >= 0) {
          fig.teethLeftError = fabs(m.x0 + fa->teethLeft - teeth.left);
          fig.teethRightError = fabs(m.x0 + fa->teethRight - teeth.right);
        }
        // Rows of the opening's inner edges at an x, by linear
        // interpolation along the annotated edges.
        auto rowAt = [](const std::vector<GtPoint>& edge, double x) {
          for (size_t k = 1; k < edge.size(); ++k) {
            if (x <= edge[k].x) {
              const double f = (x - edge[k - 1].x) / std::max(1, edge[k].x - edge[k - 1].x);
              return edge[k - 1].y + f * (edge[k].y - edge[k - 1].y);
            }
          }
          return double(edge.back().y);
        };
        int32_t inside = 0, columns = 0;
        for (int32_t c = fa->teethLeft; c <= fa->teethRight; ++c) {
          const double x = m.x0 + c;
          if (x < up.front().x || x > up.back().x) continue;
          ++columns;
          const double y = m.y0 + fa->mouthCentrePath[c];
          if (y >= rowAt(up, x) - 2 && y <= rowAt(lo, x) + 2) ++inside;
        }
        fig.centrePathInOpening = columns > 0 ? double(inside) / columns : 0;
      }
    }
    // Inner lip against the annotation, and between the outer lip rows.
    if (r->landmarks != nullptr && upright.innerLip.size() == 6) {
      double sum = 0;
      bool between = true;
      const int32_t pairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
      for (int32_t k = 0; k < 6; ++k) {
        const GtPoint p = Upright(r->landmarks[62 + k], turn, uprightH);
        sum += Dist(p.x, p.y, upright.innerLip[k].x, upright.innerLip[k].y);
      }
      for (int32_t k = 0; k < 3; ++k) {
        const GtPoint top = Upright(r->landmarks[pairs[k][0]], turn, uprightH);
        const GtPoint u = Upright(r->landmarks[62 + k], turn, uprightH);
        const GtPoint l = Upright(r->landmarks[65 + k], turn, uprightH);
        const GtPoint bottom = Upright(r->landmarks[pairs[k][1]], turn, uprightH);
        between = between && top.y < u.y && u.y <= l.y && l.y < bottom.y;
      }
      fig.innerLipError = sum / 6;
      fig.innerLipBetween = between;
    }
    // Cheeks: the rectangles' centres against the annotated cheek patches,
    // and whether they lie on the cheek: below the eye, above the mouth, on
    // the eye's side of the face and inside the annotated contour's width.
    const GtRect cheeks[2] = {fa->leftCheekRect, fa->rightCheekRect};
    const GtRect truthCheeks[2] = {upright.leftCheek, upright.rightCheek};
    const std::vector<GtPoint>* rings[2] = {&upright.leftEyeRing, &upright.rightEyeRing};
    double mouthTop = 1e9, middle = 0;
    for (const GtPoint& p : upright.outerLip) mouthTop = std::min(mouthTop, double(p.y));
    for (const GtPoint& p : upright.outerLip) middle += p.x / double(upright.outerLip.size());
    fig.cheeksOnCheeks = fa->blushDone == 1;
    for (int32_t e = 0; e < 2 && fa->blushDone; ++e) {
      const GtPoint c = Upright({cheeks[e].x + cheeks[e].width / 2, cheeks[e].y + cheeks[e].height / 2},
                                turn, uprightH);
      double nearest = 1e9;
      for (const GtRect& tc : truthCheeks) {
        nearest = std::min(nearest, Dist(c.x, c.y, tc.x + tc.width / 2.0, tc.y + tc.height / 2.0));
      }
      fig.cheekError[e] = nearest;
      double eyeBottom = 0;
      for (const GtPoint& p : *rings[e]) eyeBottom = std::max(eyeBottom, double(p.y));
      // The cheek of the image's left eye lies left of the mouth's middle.
      const bool leftSide = (rings[e]->front().x < middle);
      const double side = leftSide ? upright.contour[0].x : upright.contour[1].x;
      const bool across = leftSide ? (c.x >= side && c.x < middle) : (c.x > middle && c.x <= side);
      fig.cheeksOnCheeks = fig.cheeksOnCheeks && c.y > eyeBottom && c.y < mouthTop && across;
    }
    // Contour: valid, its sides beyond both eyes, its box inside the image.
    fig.contourValid = fa->contour.contourValid == 1;
    if (fig.contourValid) {
      GtRect box;
      FaceBoundingRect(b, in, &box);
      fig.contourInImage = box.x >= 0 && box.y >= 0 && box.x + box.width <= img.width() &&
                           box.y + box.height <= img.height();
      const double eyeReach = std::max(Dist(a.leftIris.x, a.leftIris.y, a.rightIris.x, a.rightIris.y) / 2 +
                                           std::max(a.leftEye.width, a.leftEye.height) / 2.0,
                                       1.0);
      fig.contourOutsideEyes = -fa->contour.leftExtent > eyeReach && fa->contour.rightExtent > eyeReach;
    }
  }
  if (in != nullptr) HeapFree(t.e->heap, in);
  BexEngineReleaseFaces(t.e, r, 1);
  return fig;
}

void Print(const Figures& f) {
  char iris[64] = "  not found", teeth[64] = "none (right)", centre[16] = "   -";
  if (f.eyesFound) {
    snprintf(iris, sizeof(iris), "%4.1f %4.1f  %3.0f%% %3.0f%%", f.irisError[0], f.irisError[1],
             100 * f.radiusError[0], 100 * f.radiusError[1]);
  }
  if (f.teethFound && f.teethExpected) {
    snprintf(teeth, sizeof(teeth), "%4.1f %4.1f", f.teethLeftError, f.teethRightError);
    snprintf(centre, sizeof(centre), "%3.0f%%", 100 * f.centrePathInOpening);
  } else if (f.teethFound) {
    snprintf(teeth, sizeof(teeth), "FOUND, none shown");
  } else if (f.teethExpected) {
    snprintf(teeth, sizeof(teeth), "MISSED");
  }
  printf("%-22s %-3s %3d 0x%05x | %-22s | %-17s %s | %4.1f %-7s | %4.1f %4.1f %-3s | %s%s%s\n",
         f.name.c_str(), f.detected ? "det" : "ann", f.result, f.features, iris, teeth, centre,
         f.innerLipError, f.innerLipBetween ? "between" : "OUTSIDE", f.cheekError[0],
         f.cheekError[1], f.cheeksOnCheeks ? "on" : "OFF", f.contourValid ? "valid" : "none",
         f.contourOutsideEyes ? ", beyond eyes" : "", f.contourInImage ? ", in image" : "");
}

constexpr uint32_t kEyeBoxBits =
    (1u << ZB_EFFECT_EYES_ENHANCEMENT) | (1u << ZB_EFFECT_DEFLASH) | (1u << ZB_EFFECT_EYELINER) |
    (1u << ZB_EFFECT_LIPLINER) | (1u << ZB_EFFECT_LIPSHARPENING) | (1u << ZB_EFFECT_EYE_CIRCLES);

TEST(AnalysisPhotos, AnnotatedLandmarksFollowTheLandmarkOrder) {
  for (const fxkit::Fixture& fx : fxkit::AllFixtures()) {
    const std::vector<GtPoint> lm = fxkit::LandmarkBuffer(fx.annotation);
    EXPECT_EQ(CheckLandmarkOrder(lm.data()), 1) << fx.name;
  }
}

TEST(AnalysisPhotos, ThroughTheEngine) {
  const struct {
    Source source;
    const char* title;
  } sources[] = {
      {Source::kEndToEnd, "end to end: the detector's eyes, the library's fitter"},
      {Source::kCorrectedEyes, "eyes corrected to the annotated iris centres, the library's fitter"},
      {Source::kAnnotated, "corrected eyes, landmarks from the annotation (fitter stand-in)"},
  };
  printf("fixture                face res mask    | iris errors: px, radius | teeth ends, px    "
         "centre | inner lip px  | cheeks px, on | contour\n");
  for (const auto& src : sources) {
    printf("-- %s\n", src.title);
    for (const fxkit::Fixture& fx : fxkit::AllFixtures()) {
      Teeth teeth = {"", -1, -1};
      for (const Teeth& t : kTeeth) {
        if (fx.name.rfind(t.photo, 0) == 0) teeth = t;
      }
      if (teeth.left >= 0 && fx.name.size() > 3 && fx.name.substr(fx.name.size() - 3) == "_2x") {
        // The 2x fixture: the crop's columns, doubled.
        const fxkit::Fixture* base = fxkit::FindFixture(teeth.photo);
        const int32_t x0 = base->annotation.crop.x;
        teeth.left = 2 * (teeth.left - x0);
        teeth.right = 2 * (teeth.right - x0);
      }
      for (int32_t turn : {0, 90}) {
        const std::string name = fx.name + (turn == 90 ? " turned" : "");
        Figures f;
        if (turn == 0) {
          f = Analyse(name, fx.image, fx.annotation, fx.annotation, 0, src.source, teeth);
        } else {
          const Turned t = TurnQuarter(fx);
          f = Analyse(name, t.image, t.a, fx.annotation, 90, src.source, teeth);
        }
        Print(f);
        // What holds on every fixture and turn.
        EXPECT_TRUE(f.result == ZB_OK || f.result == ZB_NOT_APPLICABLE) << name << " " << f.result;
        EXPECT_TRUE(f.contourValid && f.contourOutsideEyes && f.contourInImage) << name;
        EXPECT_TRUE(f.cheeksOnCheeks) << name;
        EXPECT_EQ(f.teethFound, f.teethExpected) << name;
        EXPECT_EQ((f.features >> ZB_EFFECT_TEETH_WHITENING) & 1, f.teethFound ? 1u : 0u) << name;
        EXPECT_EQ((f.features >> ZB_EFFECT_EYES_ENLARGEMENT) & 1, f.eyesFound ? 1u : 0u) << name;
        EXPECT_EQ(f.features & kEyeBoxBits, kEyeBoxBits) << name;
        if (f.teethFound && f.teethExpected) {
          EXPECT_GE(f.centrePathInOpening, 0.9) << name;
        }
        EXPECT_TRUE(f.innerLipBetween) << name;
        // The astronaut's irises from its annotated eyes, upright and turned.
        if (src.source != Source::kEndToEnd && fx.name == "astronaut") {
          EXPECT_TRUE(f.eyesFound) << name;
          for (int32_t e = 0; e < 2; ++e) {
            EXPECT_LE(f.irisError[e], 2.0) << name;
            EXPECT_LE(f.radiusError[e], 0.25) << name;
          }
        }
      }
    }
  }
}

}  // namespace
