// Face contour estimation: the default extents of an image without skin,
// extents that follow the skin's edge, coincident eyes, the collision pass,
// a drawn face in every roll class, format refusals and allocation failures.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "../src/analysis.h"
#include "face_scene.h"
#include "gt/facerecords.h"
#include "zbkit/facerecords.h"
#include "test_heap.h"

namespace {

// A beautifier bound to an image, with one zeroed cache record per id.
struct Bound {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  Bound(GtImage* image, std::initializer_list<int32_t> ids) {
    ZbConfig c = EmptyConfig();
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
    EXPECT_EQ(BindImage(b, 0, nullptr, image, nullptr, nullptr), ZB_OK);
    b->faceAnalysisCount = static_cast<int32_t>(ids.size());
    b->faceAnalysis = static_cast<FaceAnalysis*>(
        HeapAlloc(heap.heap(), static_cast<uint32_t>(ids.size() * sizeof(FaceAnalysis))));
    memset(b->faceAnalysis, 0, ids.size() * sizeof(FaceAnalysis));
    int32_t k = 0;
    for (int32_t id : ids) b->faceAnalysis[k++].id = id;
  }
  ~Bound() { b->methods->Destroy(b); }
  FaceAnalysis& rec(int32_t k) { return b->faceAnalysis[k]; }
  // Image pixels per working pixel in x, Q10.
  int32_t ratio() const { return (b->processedWidth << 10) / b->workingWidth; }
};

ZbFaceInput FaceWithEyes(int32_t id, GtRect face, GtPoint a, GtPoint c, int32_t side) {
  ZbFaceInput f = MakeFace(id, face);
  f.leftEye = {a.x - side / 2, a.y - side / 2, side, side};
  f.rightEye = {c.x - side / 2, c.y - side / 2, side, side};
  return f;
}

TEST(EstimateFaceContour, NoSkinGivesTheDefaultExtents) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 640, 480);
  for (auto& p : img.planes) std::fill(p.begin(), p.end(), 128);  // gray: no skin
  Bound t(&img.image, {7});
  // The face is wide enough that the eyes lie more than 2.2 eye distances
  // from the sides of its upright patch.
  const ZbFaceInput f = FaceWithEyes(7, {100, 140, 440, 240}, {280, 220}, {360, 220}, 40);
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &f, 1, t.b->faceAnalysis), ZB_OK);
  const ContourQuad& q = t.rec(0).contour;
  ASSERT_EQ(q.contourValid, 1u);
  EXPECT_EQ(q.quadSet, 1u);
  EXPECT_NE(t.rec(0).applicableEffects & (1u << ZB_EFFECT_FACE_SLIMMING), 0u);
  // The eyes lie 80 apart, 40 working pixels at half scale: a = 60, b = 88.
  const double half = (60 + 88) / 2.0 * t.ratio() / 1024.0;
  EXPECT_NEAR(q.leftExtent, -half, 2.0 * t.ratio() / 1024.0);
  EXPECT_NEAR(q.rightExtent, half, 2.0 * t.ratio() / 1024.0);
  // The face box about the face centre: 4 eye distances wide, and the
  // face's height grown by two thirds of the difference to 5 eye distances.
  EXPECT_EQ(q.refWidth, 440);
  EXPECT_EQ(q.refHeight, 240);
  EXPECT_EQ(q.refCentreX, 320);
  EXPECT_EQ(q.refCentreY, 260);
  EXPECT_NEAR(q.corners[1].x - q.corners[0].x, 4 * 80, 2);
  EXPECT_NEAR(q.corners[3].y - q.corners[0].y, (240 + 10 * 80) / 3, 2);
  EXPECT_EQ(q.corners[0].y, q.corners[1].y);  // upright eyes: an upright box
}

TEST(EstimateFaceContour, ExtentsFollowTheSkinEdge) {
  // A wide face whose skin ends about 1.75 eye distances from the eyes.
  scene::Face face = scene::Face::Frontal(900, 700, 450, 260, 100);
  face.rx = 1.9 * 100;
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 4, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  Bound t(&img.image, {4});
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &in.face, 1, t.b->faceAnalysis), ZB_OK);
  const ContourQuad& q = t.rec(0).contour;
  ASSERT_EQ(q.contourValid, 1u);
  // The skin's edge at eye height, and the extent: halfway between it and
  // 1.5 eye distances.
  const double dy = (face.eyes[0].cy - face.cy) / face.ry;
  const double edge = face.rx * sqrt(1 - dy * dy);
  const double expected = (edge + 150) / 2;
  const double tol = 3.0 * t.ratio() / 1024.0;
  EXPECT_NEAR(q.leftExtent, -expected, tol);
  EXPECT_NEAR(q.rightExtent, expected, tol);
}

TEST(EstimateFaceContour, CoincidentEyesGiveZeroExtents) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 640, 480);
  for (auto& p : img.planes) std::fill(p.begin(), p.end(), 128);
  Bound t(&img.image, {1});
  const ZbFaceInput f = FaceWithEyes(1, {220, 140, 200, 240}, {320, 220}, {320, 220}, 40);
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &f, 1, t.b->faceAnalysis), ZB_OK);
  EXPECT_EQ(t.rec(0).contour.leftExtent, 0);
  EXPECT_EQ(t.rec(0).contour.rightExtent, 0);
}

TEST(EstimateFaceContour, DrawnFaceInEveryRollClass) {
  const scene::Face face = scene::Face::Frontal(420, 480, 210, 170, 110);
  for (int32_t turn : {0, 90, 180, -90}) {
    const scene::Placement pl = {turn, face.width, face.height};
    const scene::Input in = scene::MakeInput(face, pl, 2, false);
    TestImage img = scene::Render(face, pl, GT_FORMAT_YUYV);
    Bound t(&img.image, {2});
    EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &in.face, 1, t.b->faceAnalysis), ZB_OK) << turn;
    const ContourQuad& q = t.rec(0).contour;
    ASSERT_EQ(q.contourValid, 1u) << turn;
    // The sides lie beyond the eyes: at least 1.5 eye distances from their
    // midpoint and at most 2.2, so outside both eyes.
    EXPECT_LE(q.leftExtent, -110 * 1.5 + 4) << turn;
    EXPECT_GE(q.leftExtent, -110 * 2.2 - 4) << turn;
    EXPECT_GE(q.rightExtent, 110 * 1.5 - 4) << turn;
    EXPECT_LE(q.rightExtent, 110 * 2.2 + 4) << turn;
    // The box's top side runs along the top of the head: for the turned
    // face its first corner lies on the side the head points to.
    double tx, ty;
    pl.ToImage(face.cx - 1, face.cy - 1, &tx, &ty);
    const GtPoint c0 = q.corners[0];
    switch (turn) {
      case 0: EXPECT_LT(c0.y, ty); break;
      case 90: EXPECT_GT(c0.x, tx); break;
      case 180: EXPECT_GT(c0.y, ty); break;
      default: EXPECT_LT(c0.x, tx); break;
    }
  }
}

TEST(EstimateFaceContour, SmallerOfTwoMeetingContoursLoses) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 600, 400);
  for (auto& p : img.planes) std::fill(p.begin(), p.end(), 128);
  struct Case {
    const char* name;
    int32_t eyeDistanceB;
    uint32_t validA, validB;
  } cases[] = {{"equal contours keep both", 60, 1, 1}, {"the larger wins", 66, 0, 1}};
  for (const Case& c : cases) {
    Bound t(&img.image, {1, 2});
    // The two boxes meet between the faces, but no corner of one lies inside
    // the other's face or box.
    ZbFaceInput f[2] = {
        FaceWithEyes(1, {100, 100, 80, 100}, {110, 130}, {170, 130}, 20),
        FaceWithEyes(2, {300, 100, 80 + c.eyeDistanceB - 60, 100}, {309, 130},
                     {309 + c.eyeDistanceB, 130}, 20)};
    EstimateFaceContour(t.b, &img.image, f, 2, t.b->faceAnalysis);
    EXPECT_EQ(t.rec(0).contour.contourValid, c.validA) << c.name;
    EXPECT_EQ(t.rec(1).contour.contourValid, c.validB) << c.name;
    EXPECT_EQ((t.rec(0).applicableEffects >> ZB_EFFECT_FACE_SLIMMING) & 1, c.validA) << c.name;
    GtRect r0, r1;
    FaceBoundingRect(t.b, &f[0], &r0);
    if (c.validA == 1) {
      FaceBoundingRect(t.b, &f[1], &r1);
      EXPECT_GE(r0.x + r0.width, r1.x) << c.name;  // they do meet
    }
  }
}

TEST(EstimateFaceContour, ValidContourCoveredLaterIsDropped) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 600, 400);
  for (auto& p : img.planes) std::fill(p.begin(), p.end(), 128);
  Bound t(&img.image, {1, 2});
  ZbFaceInput f[2] = {FaceWithEyes(1, {100, 100, 80, 100}, {110, 130}, {170, 130}, 20),
                      FaceWithEyes(2, {300, 100, 86, 100}, {309, 130}, {375, 130}, 20)};
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, f, 1, t.b->faceAnalysis), ZB_OK);
  ASSERT_EQ(t.rec(0).contour.contourValid, 1u);
  // Face 1 is not measured again (97 for it), but the larger face 2 now
  // covers its box.
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, f, 2, t.b->faceAnalysis), ZB_OK);
  EXPECT_EQ(t.rec(0).contour.contourValid, 0u);
  EXPECT_EQ(t.rec(1).contour.contourValid, 1u);
}

TEST(EstimateFaceContour, RefusalsAndFaceResults) {
  TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
  Bound t(&img.image, {1});
  ZbFaceInput ok = FaceWithEyes(1, {100, 60, 120, 140}, {130, 110}, {190, 110}, 30);
  // Formats the skin test cannot read.
  for (GtFormat f : {GT_FORMAT_GRAY, GT_FORMAT_RGB24, GT_FORMAT_YVYU}) {
    TestImage other = MakeTestImage(f, 320, 240);
    EXPECT_EQ(EstimateFaceContour(t.b, &other.image, &ok, 1, t.b->faceAnalysis), ZB_UNSUPPORTED) << f;
  }
  // A face outside the image: -4; a face without a record or without eyes: 97.
  ZbFaceInput outside = ok;
  outside.face.x = 300;
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &outside, 1, t.b->faceAnalysis), ZB_INVALID_ARGUMENT);
  ZbFaceInput stranger = ok;
  stranger.id = 9;
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &stranger, 1, t.b->faceAnalysis), ZB_NOT_APPLICABLE);
  ZbFaceInput blind = ok;
  blind.rightEye = {0, 0, 0, 0};
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, &blind, 1, t.b->faceAnalysis), ZB_NOT_APPLICABLE);
  EXPECT_EQ(t.rec(0).contour.contourValid, 0u);
  // A later face's 0 replaces an earlier face's error.
  ZbFaceInput two[2] = {outside, ok};
  EXPECT_EQ(EstimateFaceContour(t.b, &img.image, two, 2, t.b->faceAnalysis), ZB_OK);
  EXPECT_EQ(t.b->maskImage.planes[0].data, nullptr);
  EXPECT_EQ(t.b->workingImage.planes[0].data, nullptr);
}

TEST(EstimateFaceContour, AllocationFailures) {
  const scene::Face face = scene::Face::Frontal(420, 480, 210, 170, 110);
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 2, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
  ZbConfig c = EmptyConfig();
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        ZbBeautifier* b = nullptr;
        int32_t r = ZbBeautifierCreate(heap.heap(), &c, &b);
        if (r != ZB_OK) return r;
        FaceAnalysis* cache = static_cast<FaceAnalysis*>(HeapAlloc(heap.heap(), sizeof(FaceAnalysis)));
        if (cache == nullptr) {
          b->methods->Destroy(b);
          return static_cast<int32_t>(ZB_NO_MEMORY);
        }
        memset(cache, 0, sizeof(FaceAnalysis));
        cache->id = 2;
        b->faceAnalysis = cache;
        b->faceAnalysisCount = 1;
        BindImage(b, 0, nullptr, &img.image, nullptr, nullptr);
        r = EstimateFaceContour(b, &img.image, &in.face, 1, cache);
        if (r == ZB_NO_MEMORY) {
          EXPECT_EQ(cache->contour.contourValid, 0u);
        }
        b->methods->Destroy(b);
        return r;
      },
      [](int64_t k, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY) << k; });
  EXPECT_GT(n, 8);
}

}  // namespace
