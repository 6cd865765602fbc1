// AnalyzeFaces and the per-face steps on drawn faces: argument checks and
// ids, the NV21 round trip, the result folding, the pair test, the bits of
// every step, repeated analysis, ordering, the catchlight thresholds, eye
// threads that cannot start, the reduced analysis of Process, the
// allocation-failure sweep and two beautifiers at once.
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../src/analysis.h"
#include "face_scene.h"
#include "gt/facerecords.h"
#include "zbkit/facerecords.h"
#include "gt/jobpool.h"
#include "test_heap.h"

namespace {

constexpr uint32_t Bit(int32_t e) { return 1u << e; }
constexpr uint32_t kEyeBoxBits = Bit(ZB_EFFECT_EYES_ENHANCEMENT) | Bit(ZB_EFFECT_DEFLASH) |
                                 Bit(ZB_EFFECT_EYELINER) | Bit(ZB_EFFECT_LIPLINER) |
                                 Bit(ZB_EFFECT_LIPSHARPENING) | Bit(ZB_EFFECT_EYE_CIRCLES);
constexpr uint32_t kBaseBits =
    Bit(ZB_EFFECT_SKIN_SMOOTHING) | Bit(ZB_EFFECT_SKIN_TONING) | Bit(ZB_EFFECT_BLEMISH);
constexpr uint32_t kAllBits = 0x1FFFF;

struct Beautifier {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  explicit Beautifier(const ZbConfig& c = EmptyConfig()) {
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  }
  ~Beautifier() {
    b->methods->Destroy(b);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(heap.badFrees(), 0);
  }
  int32_t Analyze(TestImage& img, ZbFaceInput* faces, int32_t count, int32_t* ids = nullptr) {
    return b->methods->AnalyzeFaces(b, &img.image, faces, count, ids);
  }
  uint32_t Effects(int32_t id) {
    uint32_t mask = 0;
    EXPECT_EQ(b->methods->GetFaceEffects(b, id, &mask), ZB_OK) << id;
    return mask;
  }
};

bool SameBytes(const TestImage& a, const TestImage& b) {
  if (memcmp(&a.image, &b.image, offsetof(GtImage, planes)) != 0) return false;
  for (int32_t p = 0; p < 3; ++p) {
    if (a.planes[p] != b.planes[p]) return false;
  }
  return true;
}

// Two faces side by side on a 900 x 520 canvas, eye distance 120.
struct TwoFaces {
  scene::Face left = scene::Face::Frontal(900, 520, 230, 190, 120);
  scene::Face right = scene::Face::Frontal(900, 520, 650, 190, 120);
};

// Several faces far apart in one image: each face is drawn into an image of
// its own and its bytes are taken where its skin ellipse lies.
TestImage RenderFaces(const std::vector<scene::Face>& faces, const scene::Placement& pl,
                      GtFormat format) {
  TestImage out = scene::Render(faces[0], pl, format);
  for (size_t k = 1; k < faces.size(); ++k) {
    TestImage other = scene::Render(faces[k], pl, format);
    // Copy the other face's pixels where its skin ellipse lies.
    const scene::Face& f = faces[k];
    const int32_t W = pl.ImageWidth(), H = pl.ImageHeight();
    auto inside = [&](int32_t x, int32_t y) {
      double ux, uy;
      pl.ToUpright(x, y, &ux, &uy);
      const double dx = (ux - f.cx) / f.rx, dy = (uy - f.cy) / f.ry;
      return dx * dx + dy * dy <= 1.05;
    };
    GtImage& im = out.image;
    const GtImage& om = other.image;
    for (int32_t p = 0; p < 3; ++p) {
      if (im.planes[p].data == nullptr) continue;
      const int32_t rows = static_cast<int32_t>(out.planes[p].size() / im.planes[p].stride);
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t b = 0; b < im.planes[p].stride; ++b) {
          // The pixel a byte belongs to, roughly: enough for faces far apart.
          const int32_t y = rows == H ? r : 2 * r;
          int32_t x = b;
          if (format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY) x = b / 2;
          else if (p > 0 && (format == GT_FORMAT_I420 || format == GT_FORMAT_YUV422_PLANAR)) x = 2 * b;
          if (x < W && y < H && inside(x, y)) {
            im.planes[p].data[r * im.planes[p].stride + b] = om.planes[p].data[r * om.planes[p].stride + b];
          }
        }
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Small rules.

TEST(FoldAnalysisResult, Table) {
  struct Case {
    int32_t running, step, result;
  } cases[] = {
      {97, 0, 0},   {97, 97, 97}, {0, 97, 0},   {0, 0, 0},    {97, -4, -4},
      {0, -3, -3},  {-3, 0, 0},   {-3, 97, 97}, {-4, -3, -3}, {-1, 0, 0},
      {0, -6, -6},  {-6, -4, -4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldAnalysisResult(c.running, c.step), c.result) << c.running << " " << c.step;
  }
}

TEST(IrisPairAccepted, RadiiAndDistances) {
  auto pair = [](int32_t r1, int32_t r2, int32_t d) {
    EyeRecord a{}, b{};
    a.irisRadius = r1;
    b.irisRadius = r2;
    a.irisX = 100;
    a.irisY = 50;
    b.irisX = 100 + d;
    b.irisY = 50;
    return IrisPairAccepted(a, b);
  };
  // Radii 10 and 14: 4 * 1000 / 120 = 33 < 60; distances 84 .. 167 give a
  // ratio of 7 .. 13 tenths of 120.
  EXPECT_FALSE(pair(10, 14, 83));
  for (int32_t d = 84; d <= 167; ++d) EXPECT_TRUE(pair(10, 14, d)) << d;
  EXPECT_FALSE(pair(10, 14, 168));
  // Radii 10 and 20: 10 * 1000 / 150 = 66, rejected at any distance.
  for (int32_t d = 80; d <= 200; d += 5) EXPECT_FALSE(pair(10, 20, d)) << d;
  EXPECT_FALSE(pair(0, 14, 100));
  EXPECT_FALSE(pair(10, 0, 100));
  // A diagonal distance is measured as the integer root of the squares.
  EyeRecord a{}, b{};
  a.irisRadius = 10;
  b.irisRadius = 10;
  b.irisX = 60;
  b.irisY = 80;  // distance 100: 1000 / 100 = 10 tenths
  EXPECT_TRUE(IrisPairAccepted(a, b));
}

// ---------------------------------------------------------------------------
// AnalyzeFaces: arguments, ids, binding.

TEST(AnalyzeFaces, CountZeroIsRefusedBeforeBinding) {
  Beautifier t;
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
  const TestImage before = img;
  ZbFaceInput f = MakeFace(1, {10, 10, 100, 100});
  EXPECT_EQ(t.Analyze(img, &f, 0), ZB_INVALID_ARGUMENT);
  EXPECT_TRUE(SameBytes(img, before));
  EXPECT_EQ(t.b->calledMethods & kZbCalledAnalyzeFaces, 0u);
  EXPECT_EQ(t.b->methods->AnalyzeFaces(nullptr, &img.image, &f, 1, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(t.b->methods->AnalyzeFaces(t.b, nullptr, &f, 1, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(t.b->methods->AnalyzeFaces(t.b, &img.image, nullptr, 1, nullptr), ZB_INVALID_ARGUMENT);
  // An image binding refuses (too small for a detection size) is left in
  // its NV21 order.
  TestImage tiny = MakeTestImage(GT_FORMAT_NV21, 1, 2);
  const TestImage tinyBefore = tiny;
  ZbFaceInput dot = MakeFace(1, {0, 0, 1, 1});
  EXPECT_EQ(t.Analyze(tiny, &dot, 1), ZB_INVALID_ARGUMENT);
  EXPECT_TRUE(SameBytes(tiny, tinyBefore));
}

TEST(AnalyzeFaces, NegativeCountBindsAndAnalysesNothing) {
  Beautifier t;
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
  const TestImage before = img;
  ZbFaceInput f = MakeFace(1, {10, 10, 100, 100});
  EXPECT_EQ(t.Analyze(img, &f, -2), ZB_NOT_APPLICABLE);
  EXPECT_EQ(t.b->autoIds, 1u);
  EXPECT_TRUE(SameBytes(img, before));
  EXPECT_EQ(t.b->faceAnalysis, nullptr);
  EXPECT_EQ(t.b->boundWidth, 320);
}

TEST(AnalyzeFaces, IdsAndRectangles) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    GtRect last;
    int32_t result;
    uint32_t autoIds;
  } cases[] = {
      {"equal ids", {5, 5}, {150, 20, 60, 60}, ZB_INVALID_ARGUMENT, 0},
      {"0 5 0", {0, 5, 0}, {150, 20, 60, 60}, ZB_INVALID_ARGUMENT, 0},
      {"0 and 5", {0, 5}, {150, 20, 60, 60}, ZB_OK, 0},
      {"all zero", {0, 0, 0}, {150, 20, 60, 60}, ZB_OK, 1},
      {"face outside", {1, 2}, {300, 20, 60, 60}, ZB_INVALID_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    Beautifier t;
    std::vector<ZbFaceInput> faces;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      faces.push_back(MakeFace(c.ids[i], i + 1 == c.ids.size() ? c.last : GtRect{10 + 40 * int32_t(i), 20, 30, 30}));
    }
    const int32_t r = t.Analyze(img, faces.data(), static_cast<int32_t>(faces.size()));
    EXPECT_EQ(r == ZB_INVALID_ARGUMENT, c.result == ZB_INVALID_ARGUMENT) << c.name << " " << r;
    EXPECT_EQ(t.b->autoIds, c.autoIds) << c.name;
    if (c.result == ZB_INVALID_ARGUMENT) {
      EXPECT_EQ(t.b->faceAnalysis, nullptr) << c.name;
    } else {
      EXPECT_EQ(t.b->faceAnalysisCount, static_cast<int32_t>(c.ids.size())) << c.name;
    }
  }
}

TEST(AnalyzeFaces, AutomaticIdsKeepOneRecordPerFace) {
  // Faces without ids are numbered 0, 1, 2 in array order: each gets a
  // record of its own, and the ids handed back are those numbers.
  TwoFaces two;
  const scene::Placement pl = {0, 900, 520};
  TestImage img = RenderFaces({two.left, two.right}, pl, GT_FORMAT_NV12);
  scene::Input a = scene::MakeInput(two.left, pl, 0, false);
  scene::Input b = scene::MakeInput(two.right, pl, 0, false);
  ZbFaceInput faces[2] = {a.face, b.face};
  Beautifier t;
  int32_t ids[2] = {-1, -1};
  EXPECT_EQ(t.Analyze(img, faces, 2, ids), ZB_OK);
  EXPECT_EQ(t.b->autoIds, 1u);
  ASSERT_EQ(t.b->faceAnalysisCount, 2);
  EXPECT_EQ(t.b->faceAnalysis[0].id, 0);
  EXPECT_EQ(t.b->faceAnalysis[1].id, 1);
  EXPECT_EQ(faces[0].id, 0);  // the caller's records are not renumbered
  EXPECT_EQ(faces[1].id, 0);
  EXPECT_TRUE((ids[0] == 0 && ids[1] == 1) || (ids[0] == 1 && ids[1] == 0));
  EXPECT_NE(t.b->faceAnalysis[0].leftEye.irisX, 0);
  EXPECT_NE(t.b->faceAnalysis[1].leftEye.irisX, 0);
}

// ---------------------------------------------------------------------------
// The full analysis of a drawn face.

TEST(AnalyzeFaces, DrawnFaceInEveryRollClassAndFormat) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  for (int32_t turn : {0, 90, 180, -90}) {
    const scene::Placement pl = {turn, face.width, face.height};
    for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
      scene::Input in = scene::MakeInput(face, pl, 7, true);
      TestImage img = scene::Render(face, pl, f);
      const TestImage before = img;
      Beautifier t;
      ASSERT_EQ(t.Analyze(img, &in.face, 1), ZB_OK) << turn << " " << std::hex << f;
      EXPECT_TRUE(SameBytes(img, before)) << turn << " " << f;
      ASSERT_EQ(t.b->faceAnalysisCount, 1);
      const FaceAnalysis& a = t.b->faceAnalysis[0];
      EXPECT_EQ(a.id, 7);
      EXPECT_EQ(t.Effects(7), kAllBits) << turn << " " << f << " " << std::hex << t.Effects(7);
      EXPECT_EQ(a.teethFound, 1u);
      EXPECT_EQ(a.eyesValid, 1u);
      EXPECT_EQ(a.catchlightValid, 1u);
      EXPECT_EQ(a.contour.contourValid, 1u);
      // Iris centres relative to the face rectangle, within two pixels.
      const EyeRecord* eyes[2] = {&a.leftEye, &a.rightEye};
      for (int32_t e = 0; e < 2; ++e) {
        double tx, ty;
        pl.ToImage(face.eyes[e].irisX, face.eyes[e].irisY, &tx, &ty);
        EXPECT_NEAR(eyes[e]->irisX + in.face.face.x, tx, 2.0) << turn << " " << e;
        EXPECT_NEAR(eyes[e]->irisY + in.face.face.y, ty, 2.0) << turn << " " << e;
        EXPECT_NEAR(eyes[e]->irisRadius, face.eyes[e].irisR, 0.25 * face.eyes[e].irisR);
        // The lid lines, relative to the face rectangle along the axis they
        // measure (x for a quarter turn, y otherwise): back in the image they
        // lie on either side of the iris centre, within two radii.
        const bool quarter = turn == 90 || turn == -90;
        const double offset = quarter ? in.face.face.x : in.face.face.y;
        const double centre = quarter ? tx : ty;
        const double upper = eyes[e]->upperLid + offset, lower = eyes[e]->lowerLid + offset;
        const double reach = 2.0 * face.eyes[e].irisR;
        const double sign = (turn == 0 || turn == -90) ? 1.0 : -1.0;  // upper lid on the smaller side?
        EXPECT_GT(sign * (centre - upper), 0) << turn << " " << e;
        EXPECT_GT(sign * (lower - centre), 0) << turn << " " << e;
        EXPECT_LT(fabs(centre - upper), reach) << turn << " " << e;
        EXPECT_LT(fabs(lower - centre), reach) << turn << " " << e;
      }
      EXPECT_EQ(a.eyesFaceWidth, in.face.face.width);
      // The highlight spots in the upper left of each iris (upright frame).
      const GtPoint spots[2] = {a.leftHighlight, a.rightHighlight};
      for (int32_t e = 0; e < 2; ++e) {
        double ux, uy;
        pl.ToUpright(spots[e].x + in.face.face.x, spots[e].y + in.face.face.y, &ux, &uy);
        EXPECT_NEAR(ux, face.eyes[e].irisX - 0.35 * face.eyes[e].irisR, 3.0) << turn << " " << e;
        EXPECT_NEAR(uy, face.eyes[e].irisY - 0.35 * face.eyes[e].irisR, 3.0) << turn << " " << e;
      }
      // The cheeks lie below their eyes (upright frame), on the skin.
      const GtRect cheeks[2] = {a.leftCheekRect, a.rightCheekRect};
      for (int32_t e = 0; e < 2; ++e) {
        double ux, uy;
        pl.ToUpright(cheeks[e].x + cheeks[e].width / 2.0, cheeks[e].y + cheeks[e].height / 2.0, &ux, &uy);
        EXPECT_NEAR(ux, face.eyes[e].cx, 0.35 * 130) << turn << " " << e;
        EXPECT_GT(uy, face.eyes[e].cy + 0.3 * 130) << turn << " " << e;
        EXPECT_LT(uy, face.mouth.cy) << turn << " " << e;
      }
      // Inner-lip points in the caller's landmarks, between the outer lip
      // rows; the caller's other points are left as they were.
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t pairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
        double y[4], x;
        const GtPoint p[4] = {in.landmarks[pairs[k][0]], in.landmarks[62 + k], in.landmarks[65 + k],
                              in.landmarks[pairs[k][1]]};
        for (int32_t j = 0; j < 4; ++j) pl.ToUpright(p[j].x, p[j].y, &x, &y[j]);
        EXPECT_LT(y[0], y[1]) << turn << " " << k;
        EXPECT_LE(y[1], y[2]) << turn << " " << k;
        EXPECT_LT(y[2], y[3]) << turn << " " << k;
      }
      const std::vector<GtPoint> drawn = face.Landmarks();
      for (int32_t k = 0; k < 62; ++k) {
        EXPECT_EQ(in.landmarks[k].x, pl.Point(drawn[k]).x) << k;
      }
      // The contour's sides lie outside the eyes and inside the image.
      GtRect box;
      FaceBoundingRect(t.b, &in.face, &box);
      EXPECT_GE(box.x, 0);
      EXPECT_GE(box.y, 0);
      EXPECT_LE(box.x + box.width, pl.ImageWidth());
      EXPECT_LE(box.y + box.height, pl.ImageHeight());
      EXPECT_LT(a.contour.leftExtent, -face.eyes[1].halfWidth - 60);
      EXPECT_GT(a.contour.rightExtent, face.eyes[1].halfWidth + 60);
    }
  }
}

TEST(AnalyzeFaces, RepeatedAnalysisEqualsOneAnalysis) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  scene::Input once = scene::MakeInput(face, pl, 3, true);
  scene::Input twice = once;
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  Beautifier a, b;
  ASSERT_EQ(a.Analyze(img, &once.face, 1), ZB_OK);
  ASSERT_EQ(b.Analyze(img, &twice.face, 1), ZB_OK);
  const FaceAnalysis first = b.b->faceAnalysis[0];
  const int64_t allocs = b.heap.allocCount();
  ASSERT_EQ(b.Analyze(img, &twice.face, 1), ZB_OK);
  EXPECT_EQ(b.b->faceAnalysisCount, 1);  // not grown
  const FaceAnalysis& second = b.b->faceAnalysis[0];
  // The mouth was not analysed again: the same path buffers.
  EXPECT_EQ(second.mouthUpperPath, first.mouthUpperPath);
  EXPECT_EQ(memcmp(&second, &first, sizeof(FaceAnalysis)), 0);
  // Nothing but the contour's mask work and the landmark check ran again.
  EXPECT_LT(b.heap.allocCount() - allocs, allocs / 2);
  // Same records, masks and landmarks as a single analysis.
  const FaceAnalysis& single = a.b->faceAnalysis[0];
  EXPECT_EQ(memcmp(&single.teethLeft, &second.teethLeft,
                   sizeof(FaceAnalysis) - offsetof(FaceAnalysis, teethLeft)), 0);
  EXPECT_EQ(memcmp(once.landmarks.data(), twice.landmarks.data(),
                   once.landmarks.size() * sizeof(GtPoint)), 0);
  EXPECT_EQ(a.Effects(3), b.Effects(3));
}

TEST(AnalyzeFaces, ShortLandmarkBuffersAreNotCompleted) {
  // A caller array of the 62 fitted points only: the inner lip has no room,
  // so nothing is read or written past point 61.
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  scene::Input in = scene::MakeInput(face, pl, 3, true);
  std::vector<GtPoint> fitted(in.landmarks.begin(), in.landmarks.begin() + 62);
  const std::vector<GtPoint> before = fitted;
  in.face.landmarks = fitted.data();
  in.face.landmarkCount = 62;
  TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
  Beautifier t;
  EXPECT_EQ(t.Analyze(img, &in.face, 1), ZB_OK);
  EXPECT_EQ(memcmp(fitted.data(), before.data(), 62 * sizeof(GtPoint)), 0);
}

TEST(AnalyzeFaces, FaceWithOneEyeBox) {
  TwoFaces two;
  const scene::Placement pl = {0, 900, 520};
  TestImage img = RenderFaces({two.left, two.right}, pl, GT_FORMAT_I420);
  scene::Input a = scene::MakeInput(two.left, pl, 1, true);
  scene::Input b = scene::MakeInput(two.right, pl, 2, true);
  // The first face in the array has one empty eye box and the larger face.
  a.face.rightEye = {0, 0, 0, 0};
  a.face.face.width += 20;
  ZbFaceInput faces[2] = {a.face, b.face};
  Beautifier t;
  int32_t ids[2] = {0, 0};
  EXPECT_EQ(t.Analyze(img, faces, 2, ids), ZB_OK);
  const uint32_t mask = t.Effects(1);
  EXPECT_EQ(mask & kEyeBoxBits, 0u);
  const uint32_t eyeSteps = Bit(ZB_EFFECT_EYES_ENLARGEMENT) | Bit(ZB_EFFECT_CATCHLIGHT) |
                            Bit(ZB_EFFECT_BLUSH) | Bit(ZB_EFFECT_MASCARA) |
                            Bit(ZB_EFFECT_EYESHADOW) | Bit(ZB_EFFECT_LIPSTICK) |
                            Bit(ZB_EFFECT_FACE_SLIMMING);
  EXPECT_EQ(mask & eyeSteps, 0u);
  EXPECT_EQ(mask & kBaseBits, kBaseBits);
  EXPECT_EQ(t.Effects(2), kAllBits);
  // Ordered after the face with both eye boxes, though it is larger.
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 1);
}

TEST(AnalyzeFaces, OrderByEyesThenArea) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 640, 480);
  auto face = [](int32_t id, GtRect r, bool eyes) {
    ZbFaceInput f = MakeFace(id, r);
    if (eyes) {
      f.leftEye = {r.x + 2, r.y + 2, 8, 8};
      f.rightEye = {r.x + r.width - 10, r.y + 2, 8, 8};
    }
    return f;
  };
  ZbFaceInput faces[4] = {face(10, {0, 0, 40, 40}, false), face(11, {100, 0, 40, 40}, true),
                          face(12, {200, 0, 60, 60}, true), face(13, {300, 0, 80, 80}, false)};
  Beautifier t;
  int32_t ids[4] = {0, 0, 0, 0};
  t.Analyze(img, faces, 4, ids);
  EXPECT_EQ(ids[0], 12);
  EXPECT_EQ(ids[1], 11);
  EXPECT_EQ(ids[2], 13);
  EXPECT_EQ(ids[3], 10);
}

// ---------------------------------------------------------------------------
// Catchlight thresholds, with the correlation laid in by the test.

struct Correlation {
  int32_t c0;          // the two starting squares
  int32_t candidate;   // every candidate square
  int32_t calls = 0;
};
Correlation* gCorrelation = nullptr;
int32_t FixedCorrelation(ZbBeautifier*, const GtImage*, const GtRect*, const GtRect*) {
  return gCorrelation->calls++ == 0 ? gCorrelation->c0 : gCorrelation->candidate;
}
int32_t RightIsSearched(ZbBeautifier*, const GtImage*, const GtRect*, const GtRect*) { return 1; }

TEST(AnalyzeFaceFeatures, CatchlightThresholds) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  struct Case {
    int32_t c0, candidate;
    bool valid;
    bool moved;
  } cases[] = {{204, -1024, false, false}, {205, -1024, true, false}, {300, 400, false, false},
               {300, 600, true, false},    {300, 900, true, true},    {800, 1000, true, false}};
  for (const Case& c : cases) {
    scene::Input in = scene::MakeInput(face, pl, 1, true);
    TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
    Beautifier t;
    ASSERT_EQ(BindImage(t.b, 0, nullptr, &img.image, nullptr, nullptr), ZB_OK);
    t.b->mirrorCorrelation = FixedCorrelation;
    t.b->lumaCompare = RightIsSearched;
    Correlation corr = {c.c0, c.candidate};
    gCorrelation = &corr;
    t.b->faceAnalysisCount = 1;
    t.b->faceAnalysis = static_cast<FaceAnalysis*>(HeapAlloc(t.heap.heap(), sizeof(FaceAnalysis)));
    memset(t.b->faceAnalysis, 0, sizeof(FaceAnalysis));
    AnalyzeFaceFeatures(t.b, &img.image, &in.face, 1, 1);
    gCorrelation = nullptr;
    const FaceAnalysis& a = t.b->faceAnalysis[0];
    ASSERT_EQ(a.eyesValid, 1u);
    EXPECT_EQ(a.catchlightDone, 1u) << c.c0;
    EXPECT_EQ(a.catchlightValid, c.valid ? 1u : 0u) << c.c0 << " " << c.candidate;
    EXPECT_EQ((a.applicableEffects >> ZB_EFFECT_CATCHLIGHT) & 1, c.valid ? 1u : 0u);
    // The searched (right) eye moves to the best square, the first candidate
    // at the top left of the search: 2s up and left of the start.
    const int32_t s = (a.leftEye.irisRadius + a.rightEye.irisRadius) / 2;
    const int32_t shift = a.catchlightRightEye.irisX - a.rightEye.irisX;
    EXPECT_EQ(shift, c.moved ? -s : 0) << c.c0 << " " << c.candidate;
    EXPECT_EQ(a.catchlightLeftEye.irisX, a.leftEye.irisX);
  }
}

// ---------------------------------------------------------------------------
// Eye threads that cannot start.

std::atomic<int32_t> gCreations{0};
std::atomic<int32_t> gFailAtCreation{0};
int CountingCreate(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  if (++gCreations == gFailAtCreation) return 11;
  return pthread_create(t, a, f, arg);
}

TEST(AnalyzeFaces, EyeThreadThatCannotStartFailsTheAnalysis) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  for (int32_t failing : {1, 2}) {
    scene::Input in = scene::MakeInput(face, pl, 1, true);
    TestImage img = scene::Render(face, pl, GT_FORMAT_NV21);
    const TestImage before = img;
    Beautifier t;
    gCreations = 0;
    gFailAtCreation = failing;
    GtSetThreadCreate(CountingCreate);
    // The steps after the eyes (blush, make-up, contour) all succeed; the
    // failed start still decides the result.
    EXPECT_EQ(t.Analyze(img, &in.face, 1), ZB_FAILED) << failing;
    GtSetThreadCreate(nullptr);
    EXPECT_TRUE(SameBytes(img, before));
    const FaceAnalysis& a = t.b->faceAnalysis[0];
    EXPECT_EQ(a.eyesValid, 0u);
    EXPECT_EQ(a.applicableEffects & Bit(ZB_EFFECT_EYES_ENLARGEMENT), 0u);
    EXPECT_NE(a.applicableEffects & Bit(ZB_EFFECT_BLUSH), 0u);
    // Retried on the next analysis.
    EXPECT_EQ(t.Analyze(img, &in.face, 1), ZB_OK);
    EXPECT_EQ(t.b->faceAnalysis[0].eyesValid, 1u);
  }
}

// ---------------------------------------------------------------------------
// The reduced analysis of a Process call.

struct Seen {
  std::vector<FaceAnalysis> records;
  std::vector<GtPoint> points;
  uint32_t owned = 0;
};
Seen* gSeen = nullptr;
int32_t SeeCache(ZbBeautifier* b) {
  gSeen->records.assign(b->faceAnalysis, b->faceAnalysis + b->faceAnalysisCount);
  gSeen->owned = b->faceAnalysisOwned;
  if (b->faceWorkCount > 0 && b->faceWork[0].input.landmarks != nullptr) {
    gSeen->points.assign(b->faceWork[0].input.landmarks,
                         b->faceWork[0].input.landmarks + kZbLandmarkBufferPoints);
  }
  return ZB_OK;
}

TEST(Process, ReducedAnalysisCoversTheEnabledEffects) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  struct Case {
    const char* name;
    void (*enable)(ZbConfig*);
    uint32_t bits;
  } cases[] = {
      {"teeth whitening", [](ZbConfig* c) { c->teethWhitening.level = 9; },
       Bit(ZB_EFFECT_TEETH_WHITENING)},
      {"catchlight", [](ZbConfig* c) { c->catchlight.level = 9; c->catchlight.type = 1; },
       Bit(ZB_EFFECT_EYES_ENLARGEMENT) | Bit(ZB_EFFECT_CATCHLIGHT)},
      {"blush and deflash", [](ZbConfig* c) { c->blush.level = 9; c->deflash.level = 9; },
       Bit(ZB_EFFECT_BLUSH) | Bit(ZB_EFFECT_DEFLASH)},
      {"slimming", [](ZbConfig* c) { c->faceSlimming.level = 9; }, Bit(ZB_EFFECT_FACE_SLIMMING)},
      {"smoothing", [](ZbConfig* c) { c->smoothing.level = 9; c->smoothing.type = 1; c->smoothing.mode = 1; },
       Bit(ZB_EFFECT_SKIN_SMOOTHING)},
  };
  for (const Case& c : cases) {
    ZbConfig config = AllPresentConfig();
    c.enable(&config);
    Beautifier t(config);
    ZbEffectSlot slots[ZB_EFFECT_COUNT];
    for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) slots[k] = {kZbEffectPipeline[k].effect, SeeCache};
    t.b->effectSlots = slots;
    scene::Input in = scene::MakeInput(face, pl, 5, true);
    TestImage img = scene::Render(face, pl, GT_FORMAT_NV21);
    Seen seen;
    gSeen = &seen;
    t.b->methods->Process(t.b, 0, nullptr, &img.image, &in.face, 1, nullptr, nullptr, nullptr);
    gSeen = nullptr;
    ASSERT_EQ(seen.records.size(), 1u) << c.name;
    EXPECT_EQ(seen.owned, 1u);
    EXPECT_EQ(seen.records[0].applicableEffects, c.bits) << c.name << std::hex << " "
                                                          << seen.records[0].applicableEffects;
    EXPECT_EQ(t.b->faceAnalysis, nullptr);  // the call's own cache is gone
    // The inner lip of the call's own landmark copy is complete; the
    // caller's points are not written.
    ASSERT_EQ(seen.points.size(), static_cast<size_t>(kZbLandmarkBufferPoints));
    EXPECT_NE(seen.points[62].x, 0) << c.name;
    EXPECT_EQ(in.landmarks[62].x, 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Allocation failures and two beautifiers at once.

TEST(AnalyzeFaces, EveryAllocationFailure) {
  TwoFaces two;
  const scene::Placement pl = {0, 900, 520};
  TestImage img = RenderFaces({two.left, two.right}, pl, GT_FORMAT_NV21);
  const TestImage before = img;
  const scene::Input a0 = scene::MakeInput(two.left, pl, 1, true);
  const scene::Input b0 = scene::MakeInput(two.right, pl, 2, true);
  ZbConfig c = EmptyConfig();
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        ZbBeautifier* b = nullptr;
        int32_t r = ZbBeautifierCreate(heap.heap(), &c, &b);
        if (r != ZB_OK) return r;
        scene::Input a = a0, bb = b0;
        ZbFaceInput faces[2] = {a.face, bb.face};
        r = b->methods->AnalyzeFaces(b, &img.image, faces, 2, nullptr);
        EXPECT_TRUE(SameBytes(img, before));
        EXPECT_EQ(img.image.format, GT_FORMAT_NV21);
        b->methods->Destroy(b);
        return r;
      },
      [](int64_t k, int32_t r) {
        EXPECT_TRUE(r == ZB_NO_MEMORY || r == ZB_OK || r == ZB_NOT_APPLICABLE) << k << " " << r;
      });
  EXPECT_GT(n, 40);
}

TEST(AnalyzeFaces, TwoBeautifiersAtOnce) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {90, face.width, face.height};
  TestImage ref = scene::Render(face, pl, GT_FORMAT_I420);
  scene::Input refIn = scene::MakeInput(face, pl, 1, true);
  FaceAnalysis expected;
  {
    Beautifier t;
    ASSERT_EQ(t.Analyze(ref, &refIn.face, 1), ZB_OK);
    expected = t.b->faceAnalysis[0];
    expected.mouthUpperPath = expected.mouthLowerPath = expected.mouthCentrePath = nullptr;
  }
  auto run = [&](FaceAnalysis* out) {
    TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
    scene::Input in = scene::MakeInput(face, pl, 1, true);
    Beautifier t;
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(t.Analyze(img, &in.face, 1), ZB_OK);
    *out = t.b->faceAnalysis[0];
    out->mouthUpperPath = out->mouthLowerPath = out->mouthCentrePath = nullptr;
  };
  FaceAnalysis r1, r2;
  std::thread a(run, &r1), b(run, &r2);
  a.join();
  b.join();
  EXPECT_EQ(memcmp(&r1, &expected, sizeof(FaceAnalysis)), 0);
  EXPECT_EQ(memcmp(&r2, &expected, sizeof(FaceAnalysis)), 0);
}

}  // namespace
