// Inner-lip completion: the corner-line fallback in both mouth directions,
// records that are complete or unusable, short buffers, the measured path on
// a drawn mouth in every roll class, and the spline's allocation failure.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "../src/analysis.h"
#include "face_scene.h"
#include "test_heap.h"

namespace {

struct Bound {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  explicit Bound(GtImage* image) {
    ZbConfig c = EmptyConfig();
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
    EXPECT_EQ(BindImage(b, 0, nullptr, image, nullptr, nullptr), ZB_OK);
  }
  ~Bound() { b->methods->Destroy(b); }
};

// A usable record over a 250-point buffer holding the given outer lip.
struct Record {
  std::vector<GtPoint> pts = std::vector<GtPoint>(kZbLandmarkBufferPoints, GtPoint{0, 0});
  FaceWork w;
  Record(int32_t id, GtPoint left, GtPoint right) {
    memset(&w, 0, sizeof(w));
    w.input = MakeFace(id, {0, 0, 0, 0});
    w.input.landmarks = pts.data();
    w.input.landmarkCount = kZbLandmarkBufferPoints;
    w.isFace = 1;
    w.landmarksUsable = 1;
    // Outer lip on the line between the corners, upper lip 6 above it and
    // lower lip 6 below (in the direction across the corner line).
    const double dx = right.x - left.x, dy = right.y - left.y, len = sqrt(dx * dx + dy * dy);
    const double nx = -dy / len, ny = dx / len;
    pts[32] = left;
    pts[38] = right;
    for (int32_t k = 0; k < 5; ++k) {
      const double t = (k + 1) / 6.0;
      pts[33 + k] = {static_cast<int32_t>(lround(left.x + t * dx - 6 * nx)),
                     static_cast<int32_t>(lround(left.y + t * dy - 6 * ny))};
      pts[43 - k] = {static_cast<int32_t>(lround(left.x + t * dx + 6 * nx)),
                     static_cast<int32_t>(lround(left.y + t * dy + 6 * ny))};
    }
  }
};

TEST(CompleteLandmarks, CornerLineFallback) {
  TestImage img = MakeTestImage(GT_FORMAT_NV12, 320, 320);
  Bound t(&img.image);
  struct Case {
    const char* name;
    GtPoint left, right;
    bool horizontal;
  } cases[] = {{"level mouth", {100, 200}, {160, 204}, true},
               {"steep mouth", {100, 100}, {110, 160}, false},
               {"45 degrees takes y", {100, 100}, {140, 140}, false}};
  for (const Case& c : cases) {
    Record r(1, c.left, c.right);
    EXPECT_EQ(CompleteLandmarks(t.b, &r.w, 1, 1024, 1024), ZB_OK) << c.name;
    const int32_t pairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
    for (int32_t k = 0; k < 3; ++k) {
      const GtPoint a = r.pts[pairs[k][0]], b = r.pts[pairs[k][1]];
      const GtPoint up = r.pts[62 + k], lo = r.pts[65 + k];
      // Both points on the corner line, at the pair's midpoint along the
      // mouth's main direction.
      EXPECT_EQ(up.x, lo.x) << c.name << k;
      EXPECT_EQ(up.y, lo.y) << c.name << k;
      const double lx = c.right.x - c.left.x, ly = c.right.y - c.left.y;
      if (c.horizontal) {
        EXPECT_EQ(up.x, (a.x + b.x) / 2) << c.name << k;
        EXPECT_NEAR(up.y, c.left.y + ly * (up.x - c.left.x) / lx, 1.0) << c.name << k;
      } else {
        EXPECT_EQ(up.y, (a.y + b.y) / 2) << c.name << k;
        EXPECT_NEAR(up.x, c.left.x + lx * (up.y - c.left.y) / ly, 1.0) << c.name << k;
      }
    }
  }
  EXPECT_EQ(t.heap.liveBlocks(), 2);
}

TEST(CompleteLandmarks, RecordsLeftAsTheyAre) {
  TestImage img = MakeTestImage(GT_FORMAT_NV12, 320, 320);
  Bound t(&img.image);
  struct Case {
    const char* name;
    void (*edit)(Record*);
    int32_t result;
  } cases[] = {
      // Any non-zero coordinate of 62..67 marks a completed record.
      {"point 65 set", [](Record* r) { r->pts[65] = {5, 0}; }, ZB_OK},
      {"not usable", [](Record* r) { r->w.landmarksUsable = 0; }, ZB_NOT_APPLICABLE},
      {"62 points only", [](Record* r) { r->w.input.landmarkCount = 62; }, ZB_NOT_APPLICABLE},
      {"no buffer", [](Record* r) { r->w.input.landmarks = nullptr; }, ZB_NOT_APPLICABLE},
  };
  for (const Case& c : cases) {
    Record r(1, {100, 200}, {160, 204});
    c.edit(&r);
    const std::vector<GtPoint> before = r.pts;
    EXPECT_EQ(CompleteLandmarks(t.b, &r.w, 1, 1024, 1024), c.result) << c.name;
    EXPECT_EQ(memcmp(before.data(), r.pts.data(), before.size() * sizeof(GtPoint)), 0) << c.name;
  }
}

TEST(CompleteLandmarks, MeasuredOnADrawnMouth) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 140);
  const scene::Mouth& m = face.mouth;
  for (int32_t turn : {0, 90, 180, -90}) {
    const scene::Placement pl = {turn, face.width, face.height};
    scene::Input in = scene::MakeInput(face, pl, 3, true);
    TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
    Bound t(&img.image);
    t.b->faceAnalysisCount = 1;
    t.b->faceAnalysis = static_cast<FaceAnalysis*>(HeapAlloc(t.heap.heap(), sizeof(FaceAnalysis)));
    memset(t.b->faceAnalysis, 0, sizeof(FaceAnalysis));
    t.b->faceAnalysis->id = 3;
    FaceWork w;
    memset(&w, 0, sizeof(w));
    w.input = in.face;
    w.isFace = 1;
    ASSERT_EQ(AnalyzeMouth(t.b, &img.image, &w, t.b->faceAnalysis), ZB_OK) << turn;
    w.landmarksUsable = 1;
    EXPECT_EQ(CompleteLandmarks(t.b, &w, 1, 1024, 1024), ZB_OK) << turn;
    // In the upright frame: each inner-lip point between its outer-lip pair,
    // the upper ones on the opening's top edge and the lower ones on its
    // bottom edge (within two pixels).
    const int32_t pairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
    for (int32_t k = 0; k < 3; ++k) {
      double ux[4], uy[4];
      const GtPoint p[4] = {in.landmarks[pairs[k][0]], in.landmarks[62 + k], in.landmarks[65 + k],
                            in.landmarks[pairs[k][1]]};
      for (int32_t j = 0; j < 4; ++j) pl.ToUpright(p[j].x, p[j].y, &ux[j], &uy[j]);
      EXPECT_LT(uy[0], uy[1]) << turn << " " << k;
      EXPECT_LE(uy[1], uy[2]) << turn << " " << k;
      EXPECT_LT(uy[2], uy[3]) << turn << " " << k;
      const double o = (ux[1] - m.cx) / m.openHalfWidth;
      const double edge = m.openHalfHeight * sqrt(std::max(0.0, 1 - o * o));
      EXPECT_NEAR(uy[1], m.cy - edge, 2.0) << turn << " " << k;
      EXPECT_NEAR(uy[2], m.cy + edge, 2.0) << turn << " " << k;
    }
  }
}

TEST(CompleteLandmarks, SplineFailureEndsTheCall) {
  TestImage img = MakeTestImage(GT_FORMAT_NV12, 320, 320);
  Bound t(&img.image);
  Record r[2] = {Record(1, {100, 200}, {160, 204}), Record(2, {100, 250}, {160, 254})};
  FaceWork w[2] = {r[0].w, r[1].w};
  // Without an analysis record the only blocks a record takes are the two
  // spline scratch blocks.
  t.heap.FailAt(1);
  EXPECT_EQ(CompleteLandmarks(t.b, w, 2, 1024, 1024), ZB_NO_MEMORY);
  t.heap.FailAt(0);
  for (int32_t k = 62; k < 68; ++k) {
    EXPECT_EQ(r[0].pts[k].x, 0);
    EXPECT_EQ(r[1].pts[k].x, 0);
  }
  // A failure on the second record keeps the first one's points.
  t.heap.FailAt(3);
  EXPECT_EQ(CompleteLandmarks(t.b, w, 2, 1024, 1024), ZB_NO_MEMORY);
  t.heap.FailAt(0);
  EXPECT_NE(r[0].pts[62].x, 0);
  EXPECT_EQ(r[1].pts[62].x, 0);
  EXPECT_EQ(t.heap.liveBlocks(), 2);
}

}  // namespace
