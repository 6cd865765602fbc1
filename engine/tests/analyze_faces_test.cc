// Face analysis through the engine: refusals, the eye test, the landmark,
// classifier and beautifier phases with a landmark-fitter stand-in that
// hands back drawn landmarks (and fails where a test asks), the library's
// own fitter, repeated analysis, the allocation-failure sweep and two
// engines at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../src/engine_internal.h"
#include "bex/settings.h"
#include "face_scene.h"
#include "fitter_standin.h"
#include "lmx/lmx.h"
#include "test_heap.h"

namespace {

using standin::UseStandIn;
using standin::gStandIn;

// The low seventeen bits, 2^17 - 1. A record's faceFeatures holds an effect at bit 1 <<
// ZB_EFFECT_x, so this value means that bits 0 to 16 are all set.
constexpr int32_t kFull = 0x1FFFF;

// ---------------------------------------------------------------------------

struct Engine {
  // Declared before the engine and handed to it by pointer, so that it is still there when the
  // destructor body tears the engine down and counts what is left.
  TestHeap heap;
  BexEngine* e = nullptr;
  Engine() { EXPECT_EQ(BexEngineCreate2(heap.heap(), &e), ZB_OK); }
  ~Engine() {
    // The engine goes first, so that whatever is still live afterwards is a leak. Records taken
    // from this heap must therefore be released before an Engine leaves its scope, or the count of
    // 0 fails here.
    BexEngineDestroy(e);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(heap.badFrees(), 0);
  }
  // count records from the engine's heap (released with the faces).
  BexFaceRecord* Records(int32_t count) {
    auto* r = static_cast<BexFaceRecord*>(HeapAlloc(heap.heap(), count * sizeof(BexFaceRecord)));
    // Zeroed records start with null landmark pointers, a count of 0 and no feature bits. Tests of
    // refused or failed analyses compare against exactly this state.
    memset(r, 0, count * sizeof(BexFaceRecord));
    return r;
  }
  // Looks the face up by its record id, not by its position, and gives null when the beautifier
  // holds no analysis for it. The pointer goes into the beautifier's own table, so the caller must
  // not free it.
  FaceAnalysis* Analysis(int32_t id) {
    for (int32_t i = 0; i < e->beautifier->faceAnalysisCount; ++i) {
      if (e->beautifier->faceAnalysis[i].id == id) return &e->beautifier->faceAnalysis[i];
    }
    return nullptr;
  }
};

// A face record as detection makes it from a drawn face: the face
// rectangle, the eye centres, the roll of the placement, the mouth left 0.
BexFaceRecord RecordOf(const scene::Face& f, const scene::Placement& pl, int32_t id) {
  // Only the face rectangle is taken from this input; the other fields of the record are filled
  // below.
  const scene::Input in = scene::MakeInput(f, pl, id, false);
  BexFaceRecord r;
  memset(&r, 0, sizeof(r));
  r.id = id;
  r.face = in.face.face;
  r.roll = pl.turn;
  double x, y;
  // The record gets the eye's centre (cx, cy), not the drawn iris (irisX, irisY), so an analysis
  // has to find the iris itself. Coordinates are mapped into the placed image and rounded to the
  // nearest pixel, for example 129.6 to 130.
  pl.ToImage(f.eyes[0].cx, f.eyes[0].cy, &x, &y);
  r.leftEye = {static_cast<int32_t>(lround(x)), static_cast<int32_t>(lround(y))};
  pl.ToImage(f.eyes[1].cx, f.eyes[1].cy, &x, &y);
  r.rightEye = {static_cast<int32_t>(lround(x)), static_cast<int32_t>(lround(y))};
  return r;
}

std::vector<GtPoint> PlacedLandmarks(const scene::Face& f, const scene::Placement& pl) {
  std::vector<GtPoint> p = f.Landmarks();
  // The list gets its full length before the mapping, so points added here go through the
  // placement like the drawn ones.
  p.resize(kLmxPointCount);
  for (GtPoint& q : p) q = pl.Point(q);
  return p;
}

// The points Java may move: 12 to 23, 32 to 43 and 62 to 67, both ends included, 12 + 12 + 6 = 30
// in all. The outer lip points used in the pairs below fall in the second range, the completed
// inner lip is the third.
bool Editable(int32_t k) { return (k >= 12 && k <= 23) || (k >= 32 && k <= 43) || (k >= 62 && k <= 67); }

TEST(EngineAnalyzeFaces, Refusals) {
  Engine t;
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
  // Only the width is too small here; the height of 480 shows that one short side is enough for a
  // refusal.
  TestImage small = MakeTestImage(GT_FORMAT_NV21, 63, 480);
  // The record can live on the stack and is not released, because a refused call must not attach
  // buffers to it. The null checks at the end of the test hold that rule.
  BexFaceRecord r[1];
  memset(r, 0, sizeof(r));
  r[0].id = 1;
  r[0].face = {10, 10, 100, 100};
  r[0].leftEye = {40, 40};
  r[0].rightEye = {80, 40};
  EXPECT_EQ(BexEngineAnalyzeFaces(nullptr, &img.image, r, 1), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, nullptr, r, 1), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, nullptr, 1), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, -1), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &small.image, r, 1), ZB_INVALID_ARGUMENT);
  // A copy of the image header loses its planes, so img itself stays valid for the call after this
  // one.
  GtImage noPlanes = img.image;
  for (GtPlane& p : noPlanes.planes) p = {0, nullptr};
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &noPlanes, r, 1), ZB_INVALID_ARGUMENT);
  // The beautifier is taken out for one call only. It has to be put back before the engine is
  // destroyed, or its blocks would stay live in the test heap.
  ZbBeautifier* b = t.e->beautifier;
  t.e->beautifier = nullptr;
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, 1), ZB_INVALID_ARGUMENT);
  t.e->beautifier = b;
  EXPECT_EQ(r[0].landmarks, nullptr);
  EXPECT_EQ(r[0].engineLandmarks, nullptr);
  EXPECT_EQ(t.heap.liveBlocks(), 3);  // engine, beautifier and its table
}

// Shows which eye positions get landmark buffers: the two eyes must differ and both must lie
// inside the image. For 320 x 240 that makes row 0 and the pixel (319, 239) valid, while row -1
// and column 320 are not.
TEST(EngineAnalyzeFaces, EyeTest) {
  UseStandIn standIn;
  TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
  standIn.config.imageWidth = 320;
  struct Case {
    const char* name;
    GtPoint left, right;
    bool buffers;
  } cases[] = {{"apart", {100, 100}, {160, 100}, true},
               {"coincident", {100, 100}, {100, 100}, false},
               {"eye row 0", {100, 0}, {160, 0}, true},
               {"negative row", {100, -1}, {160, 100}, false},
               {"x at the width", {100, 100}, {320, 100}, false},
               {"last column", {100, 100}, {319, 239}, true}};
  for (const Case& c : cases) {
    Engine t;
    // All points sit on one spot, since this test asks only whether buffers are attached, not what
    // they hold. For the same reason the result of the analysis is not checked.
    standIn.config.points.assign(1, std::vector<GtPoint>(kLmxPointCount, GtPoint{120, 120}));
    BexFaceRecord* r = t.Records(1);
    r[0].id = 1;
    r[0].face = {60, 40, 160, 160};
    r[0].leftEye = c.left;
    r[0].rightEye = c.right;
    BexEngineAnalyzeFaces(t.e, &img.image, r, 1);
    EXPECT_EQ(r[0].landmarks != nullptr, c.buffers) << c.name;
    EXPECT_EQ(r[0].engineLandmarks != nullptr, c.buffers) << c.name;
    // The count covers the 250 landmarks only. The element at index 250, which holds the face's
    // classes, is not part of it.
    EXPECT_EQ(r[0].engineLandmarkCount, c.buffers ? 250 : 0) << c.name;
    BexEngineReleaseFaces(t.e, r, 1);
  }
}

TEST(EngineAnalyzeFaces, DrawnFaceWithStandInLandmarks) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  for (int32_t turn : {0, 90, 180, -90}) {
    for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      const scene::Placement pl = {turn, face.width, face.height};
      UseStandIn standIn;
      standIn.config.imageWidth = pl.ImageWidth();
      standIn.config.points = {PlacedLandmarks(face, pl)};
      TestImage img = scene::Render(face, pl, f);
      // Kept to show that the analysis leaves the caller's pixels as they were, whatever it does
      // to the image while working.
      const TestImage before = img;
      Engine t;
      BexFaceRecord* r = t.Records(1);
      r[0] = RecordOf(face, pl, 4);
      ASSERT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, 1), ZB_OK) << turn << " " << f;
      for (int32_t p = 0; p < 3; ++p) EXPECT_TRUE(img.planes[p] == before.planes[p]) << p;
      EXPECT_EQ(img.image.format, f);
      // The fitter saw the face in its copy's pixels (here the image's own).
      ASSERT_EQ(standIn.config.added.size(), 1u);
      EXPECT_EQ(standIn.config.added[0].size, 60);
      EXPECT_EQ(standIn.config.added[0].id, 4);
      // The fitter is given roll 0 at each of the four turns, even where the record's own roll is
      // 90, 180 or -90.
      EXPECT_EQ(standIn.config.added[0].roll, 0);
      EXPECT_EQ(standIn.config.added[0].leftEyeX, r[0].leftEye.x);
      // Landmarks: the fitted 62 in the engine's buffer, Java's buffer zero
      // outside the editable ranges, the inner lip completed in both.
      ASSERT_NE(r[0].landmarks, nullptr);
      ASSERT_EQ(r[0].engineLandmarkCount, 250);
      const std::vector<GtPoint> drawn = PlacedLandmarks(face, pl);
      // Only points 0 to 61 can be compared with the drawing. Points 62 to 67 are computed by the
      // engine after the fit, so they are checked by their place between the lips instead.
      for (int32_t k = 0; k < 62; ++k) {
        EXPECT_EQ(r[0].engineLandmarks[k].x, drawn[k].x) << k;
        EXPECT_EQ(r[0].engineLandmarks[k].y, drawn[k].y) << k;
      }
      for (int32_t k = 0; k < 250; ++k) {
        if (Editable(k)) {
          EXPECT_EQ(r[0].landmarks[k].x, r[0].engineLandmarks[k].x) << k;
          EXPECT_EQ(r[0].landmarks[k].y, r[0].engineLandmarks[k].y) << k;
        } else {
          EXPECT_EQ(r[0].landmarks[k].x, 0) << k;
          EXPECT_EQ(r[0].landmarks[k].y, 0) << k;
        }
      }
      // An inner lip that was not completed would still be 0 in the shown buffer, and the
      // comparison of the two buffers above would not notice if both were 0.
      for (int32_t k = 62; k < 68; ++k) EXPECT_NE(r[0].landmarks[k].x, 0) << k;
      // Inner lip between the outer lip rows of each pair (upright frame).
      const int32_t pairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
      // Each round takes one column of the mouth from top to bottom. For k = 0 these are the
      // points 33, 62, 65 and 42: outer upper, inner upper, inner lower, outer lower.
      for (int32_t k = 0; k < 3; ++k) {
        double x, y[4];
        const GtPoint* lm = r[0].landmarks;
        const GtPoint p[4] = {lm[pairs[k][0]], lm[62 + k], lm[65 + k], lm[pairs[k][1]]};
        // Above and below only mean something in the upright frame; in an image turned by 90
        // degrees they run along x. Only y is kept, x is overwritten each time.
        for (int32_t j = 0; j < 4; ++j) pl.ToUpright(p[j].x, p[j].y, &x, &y[j]);
        EXPECT_LT(y[0], y[1]) << turn << " " << k;
        // The inner rows may coincide, which is a closed mouth, but each must stay strictly inside
        // the outer lip.
        EXPECT_LE(y[1], y[2]) << turn << " " << k;
        EXPECT_LT(y[2], y[3]) << turn << " " << k;
      }
      // Classes behind the landmarks, applicable effects from the analysis.
      const GtPoint pair = r[0].engineLandmarks[250];
      // The two classes use separate bits: x has values up to 4 (bits 0 to 2) and y has 0, 8 or 16
      // (bits 3 and 4), so one can be combined with the other without a clash.
      EXPECT_TRUE(pair.x == 0 || pair.x == 1 || pair.x == 2 || pair.x == 4) << pair.x;
      EXPECT_TRUE(pair.y == 0 || pair.y == 8 || pair.y == 16) << pair.y;
      EXPECT_EQ(r[0].faceFeatures, kFull) << turn << " " << std::hex << r[0].faceFeatures;
      const FaceAnalysis* a = t.Analysis(4);
      ASSERT_NE(a, nullptr);
      for (int32_t e = 0; e < 2; ++e) {
        const EyeRecord& eye = e == 0 ? a->leftEye : a->rightEye;
        double tx, ty;
        pl.ToImage(face.eyes[e].irisX, face.eyes[e].irisY, &tx, &ty);
        // Iris positions are relative to the face rectangle, so its corner is added before
        // comparing with image coordinates. An irisX of 30 in a face at x = 100 is column 130.
        EXPECT_NEAR(eye.irisX + r[0].face.x, tx, 2.0) << turn << " " << e;
        EXPECT_NEAR(eye.irisY + r[0].face.y, ty, 2.0) << turn << " " << e;
        // A turn does not change lengths, so the drawn radius needs no mapping. The tolerance is a
        // quarter of it: a drawn radius of 8 accepts 6 to 10.
        EXPECT_NEAR(eye.irisRadius, face.eyes[e].irisR, 0.25 * face.eyes[e].irisR) << turn;
      }
      BexEngineReleaseFaces(t.e, r, 1);
    }
  }
}

TEST(EngineAnalyzeFaces, AnalysingTwiceEqualsOnce) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  UseStandIn standIn;
  standIn.config.imageWidth = pl.ImageWidth();
  standIn.config.points = {PlacedLandmarks(face, pl)};
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  Engine once, twice;
  BexFaceRecord* a = once.Records(1);
  BexFaceRecord* b = twice.Records(1);
  a[0] = RecordOf(face, pl, 1);
  b[0] = RecordOf(face, pl, 1);
  ASSERT_EQ(BexEngineAnalyzeFaces(once.e, &img.image, a, 1), ZB_OK);
  ASSERT_EQ(BexEngineAnalyzeFaces(twice.e, &img.image, b, 1), ZB_OK);
  // This call receives a record that already carries buffers, a completed inner lip and classes.
  // It must neither build on those values nor lose the old buffers; the heap check in the Engine's
  // destructor would show the latter.
  ASSERT_EQ(BexEngineAnalyzeFaces(twice.e, &img.image, b, 1), ZB_OK);
  // 251 points take in the class pair at index 250. The shown buffer below is compared over its
  // 250 landmarks only.
  EXPECT_EQ(memcmp(a[0].engineLandmarks, b[0].engineLandmarks, 251 * sizeof(GtPoint)), 0);
  EXPECT_EQ(memcmp(a[0].landmarks, b[0].landmarks, 250 * sizeof(GtPoint)), 0);
  EXPECT_EQ(a[0].faceFeatures, b[0].faceFeatures);
  EXPECT_EQ(b[0].engineLandmarkCount, 250);
  EXPECT_EQ(b[0].engineLandmarks[0].x, standIn.config.points[0][0].x);  // point 0 stays fitted
  BexEngineReleaseFaces(once.e, a, 1);
  BexEngineReleaseFaces(twice.e, b, 1);
}

// What the beautifier's effects see of the first face record.
std::vector<GtPoint>* gSeenPoints = nullptr;
// Stands in for an effect function. Its signature has no room for a caller's pointer, so the
// points go out through gSeenPoints, which must be set before processing starts. They are copied
// because the work record belongs to the beautifier.
int32_t SeePoints(ZbBeautifier* b) {
  if (b->faceWorkCount > 0 && b->faceWork[0].input.landmarks != nullptr) {
    gSeenPoints->assign(b->faceWork[0].input.landmarks,
                        b->faceWork[0].input.landmarks + kBexLandmarkPoints);
  }
  return ZB_OK;
}

TEST(EngineAnalyzeFaces, EditedPointReachesTheBeautifier) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  UseStandIn standIn;
  standIn.config.imageWidth = pl.ImageWidth();
  standIn.config.points = {PlacedLandmarks(face, pl)};
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV21);
  Engine t;
  BexFaceRecord* r = t.Records(1);
  r[0] = RecordOf(face, pl, 1);
  ASSERT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, 1), ZB_OK);
  // Java moves an upper-lip point and an inner-lip point (jniUpdateFace
  // writes them into the record's shown buffer).
  r[0].landmarks[35].y -= 2;
  r[0].landmarks[63].y += 1;
  const GtPoint lip = r[0].landmarks[35], inner = r[0].landmarks[63];
  ZbEffectSlot slots[ZB_EFFECT_COUNT];
  // Each slot keeps the effect of its place in the pipeline but runs SeePoints, so the test sees
  // the input an effect would get without any effect being drawn.
  for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) slots[k] = {kZbEffectPipeline[k].effect, SeePoints};
  t.e->beautifier->effectSlots = slots;
  BexConfigRecord settings;
  memset(&settings, 0, sizeof(settings));
  // Every other level is 0, so lipstick is the only effect asked for.
  settings.lipstickLevel = 80;
  std::vector<GtPoint> seen;
  gSeenPoints = &seen;
  EXPECT_EQ(BexEngineProcessFace(t.e, &img.image, r, 1, &settings), ZB_OK);
  gSeenPoints = nullptr;
  ASSERT_EQ(seen.size(), static_cast<size_t>(kBexLandmarkPoints));
  EXPECT_EQ(seen[35].x, lip.x);
  EXPECT_EQ(seen[35].y, lip.y);
  // An inner lip that Java set is not completed again.
  EXPECT_EQ(seen[63].y, inner.y);
  // Point 0 is not editable and is therefore 0 in the shown buffer. A fitted value here proves
  // that the beautifier's points are joined from both buffers: editable ones from landmarks, the
  // others from engineLandmarks.
  EXPECT_EQ(seen[0].x, r[0].engineLandmarks[0].x);  // fitted points travel unchanged
  BexEngineReleaseFaces(t.e, r, 1);
}

// Sets one result for each fitter stage and checks what the engine makes of it. The positive codes
// 101 and 102 count as fitted, -101 becomes ZB_FAILED, and LMX_NO_SUCH_FACE becomes
// ZB_NOT_APPLICABLE whether it comes from creation or from the final get.
TEST(EngineAnalyzeFaces, LandmarkPhaseResults) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  struct Case {
    const char* name;
    int32_t create, add, process, get;
    int32_t result;
    bool buffers;
  } cases[] = {
      {"fitted", 0, 0, 0, 0, ZB_OK, true},
      {"fitted, status 2", 0, 0, 0, 101, ZB_OK, true},
      {"fitted small", 0, 0, 102, 102, ZB_OK, true},
      // A face the library refuses: that result, no landmark buffers.
      {"implausible face", 0, LMX_IMPLAUSIBLE_FACE, 0, 0, LMX_IMPLAUSIBLE_FACE, false},
      {"failure", -101, 0, 0, 0, ZB_FAILED, false},
      {"no memory", 0, 0, ZB_NO_MEMORY, 0, ZB_NO_MEMORY, false},
      // Nothing applicable from the fitter: classes and the beautifier still
      // run, and the call says 97 though the beautifier found the face.
      {"no such face", 0, 0, 0, LMX_NO_SUCH_FACE, ZB_NOT_APPLICABLE, false},
      {"not applicable at creation", LMX_NO_SUCH_FACE, 0, 0, 0, ZB_NOT_APPLICABLE, false},
  };
  for (const Case& c : cases) {
    UseStandIn standIn;
    standIn.config.imageWidth = pl.ImageWidth();
    standIn.config.points = {PlacedLandmarks(face, pl)};
    standIn.config.createResult = c.create;
    standIn.config.addResult = c.add;
    standIn.config.processResult = c.process;
    standIn.config.getResult = c.get;
    TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
    Engine t;
    BexFaceRecord* r = t.Records(1);
    r[0] = RecordOf(face, pl, 2);
    EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, 1), c.result) << c.name;
    EXPECT_EQ(r[0].engineLandmarks != nullptr, c.buffers) << c.name;
    EXPECT_EQ(r[0].landmarks != nullptr, c.buffers) << c.name;
    if (c.result == ZB_NOT_APPLICABLE) {
      // The beautifier analysed the face without landmarks: no mascara.
      EXPECT_NE(r[0].faceFeatures & (1 << ZB_EFFECT_EYES_ENLARGEMENT), 0) << c.name;
      EXPECT_EQ(r[0].faceFeatures & (1 << ZB_EFFECT_MASCARA), 0) << c.name;
    } else if (c.result != ZB_OK) {
      // These results end the call before the beautifier's analysis, so the feature bits keep the
      // 0 from Records.
      EXPECT_EQ(r[0].faceFeatures, 0) << c.name;
    }
    BexEngineReleaseFaces(t.e, r, 1);
  }
}

TEST(EngineAnalyzeFaces, ClassifierFailureKeepsTheLandmarks) {
  // More faces than the classifier takes (100).
  UseStandIn standIn;
  TestImage img = MakeTestImage(GT_FORMAT_I420, 640, 480);
  standIn.config.imageWidth = 640;
  Engine t;
  const int32_t n = 101;
  BexFaceRecord* r = t.Records(n);
  for (int32_t i = 0; i < n; ++i) {
    r[i].id = i + 1;
    // A grid of ten faces to a row, 60 pixels apart across and 40 down. The last one, i = 100,
    // lies at (0, 400) and ends at row 440, so all 101 faces fit in 640 x 480 and only their
    // number is refused.
    r[i].face = {(i % 10) * 60, (i / 10) * 40, 50, 40};
    r[i].leftEye = {r[i].face.x + 15, r[i].face.y + 15};
    r[i].rightEye = {r[i].face.x + 35, r[i].face.y + 15};
  }
  standIn.config.points.assign(n, std::vector<GtPoint>(kLmxPointCount, GtPoint{5, 5}));
  // The classifier's refusal becomes the result of the call, but the landmark phase before it has
  // already finished, and its buffers stay with the records.
  EXPECT_EQ(BexEngineAnalyzeFaces(t.e, &img.image, r, n), ZB_INVALID_ARGUMENT);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_NE(r[i].engineLandmarks, nullptr) << i;
    EXPECT_EQ(r[i].engineLandmarks[250].x, 0);  // no class stored
    EXPECT_EQ(r[i].faceFeatures, 0);            // the beautifier did not run
  }
  EXPECT_EQ(t.e->beautifier->faceAnalysis, nullptr);
  BexEngineReleaseFaces(t.e, r, n);
}

TEST(EngineAnalyzeFaces, LibraryFitterOnADrawnFace) {
  // The library's own fitter with its built-in model.
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV21);
  Engine t;
  BexFaceRecord* r = t.Records(1);
  r[0] = RecordOf(face, pl, 9);
  const int32_t result = BexEngineAnalyzeFaces(t.e, &img.image, r, 1);
  // Whether the built-in model accepts a drawing is left open, so both results pass. The eye
  // enlargement bit below must be set either way, as the irises are found without landmarks.
  EXPECT_TRUE(result == ZB_OK || result == ZB_NOT_APPLICABLE) << result;
  if (result == ZB_OK) {
    ASSERT_NE(r[0].landmarks, nullptr);
    for (int32_t k = 0; k < 250; ++k) {
      if (!Editable(k)) {
        EXPECT_EQ(r[0].landmarks[k].x, 0) << k;
      }
    }
    EXPECT_EQ(r[0].engineLandmarkCount, 250);
  }
  EXPECT_NE(r[0].faceFeatures & (1 << ZB_EFFECT_EYES_ENLARGEMENT), 0);
  BexEngineReleaseFaces(t.e, r, 1);
}

TEST(EngineAnalyzeFaces, EveryAllocationFailure) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {0, face.width, face.height};
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV21);
  const TestImage before = img;
  UseStandIn standIn;
  standIn.config.imageWidth = pl.ImageWidth();
  standIn.config.points = {PlacedLandmarks(face, pl)};
  // Each run creates and tears down its own engine and record on the heap it is given, so that a
  // failure at one allocation leaves nothing behind for the next run.
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        BexEngine* e = nullptr;
        int32_t result = BexEngineCreate2(heap.heap(), &e);
        if (result != ZB_OK) return result;
        auto* r = static_cast<BexFaceRecord*>(HeapAlloc(heap.heap(), sizeof(BexFaceRecord)));
        if (r == nullptr) {
          BexEngineDestroy(e);
          // The cast keeps all return statements of the lambda at int32_t, which the deduced
          // return type requires.
          return static_cast<int32_t>(ZB_NO_MEMORY);
        }
        r[0] = RecordOf(face, pl, 1);
        result = BexEngineAnalyzeFaces(e, &img.image, r, 1);
        // Checked in each run, because an analysis that stops halfway must leave the caller's
        // image unchanged too.
        EXPECT_TRUE(img.planes[1] == before.planes[1]);
        // The records go before the engine, since releasing them needs it.
        BexEngineReleaseFaces(e, r, 1);
        BexEngineDestroy(e);
        return result;
      },
      [](int64_t k, int32_t r) {
        EXPECT_TRUE(r == ZB_NO_MEMORY || r == ZB_OK || r == ZB_NOT_APPLICABLE) << k << " " << r;
      });
  // Guards the sweep itself: a small count would mean that the runs ended before reaching the
  // deeper phases.
  EXPECT_GT(n, 30);
}

TEST(EngineAnalyzeFaces, TwoEnginesAtOnce) {
  const scene::Face face = scene::Face::Frontal(440, 520, 220, 170, 130);
  const scene::Placement pl = {90, face.width, face.height};
  auto run = [&](std::vector<GtPoint>* landmarks, int32_t* features) {
    TestImage img = scene::Render(face, pl, GT_FORMAT_NV21);
    Engine t;
    BexFaceRecord* r = t.Records(1);
    r[0] = RecordOf(face, pl, 1);
    for (int32_t k = 0; k < 2; ++k) BexEngineAnalyzeFaces(t.e, &img.image, r, 1);
    *features = r[0].faceFeatures;
    // If the fitter finds nothing applicable there are no buffers and the vector stays empty. The
    // comparison below still holds then, provided all three runs agree.
    if (r[0].landmarks) landmarks->assign(r[0].landmarks, r[0].landmarks + 250);
    BexEngineReleaseFaces(t.e, r, 1);
  };
  std::vector<GtPoint> l0, l1, l2;
  int32_t f0 = 0, f1 = 0, f2 = 0;
  // One run alone gives the reference before the two threads start.
  run(&l0, &f0);
  std::thread a(run, &l1, &f1), b(run, &l2, &f2);
  a.join();
  b.join();
  EXPECT_EQ(f1, f0);
  EXPECT_EQ(f2, f0);
  auto same = [](const std::vector<GtPoint>& p, const std::vector<GtPoint>& q) {
    // The sizes are compared first, so memcmp does not read past the shorter list.
    return p.size() == q.size() && memcmp(p.data(), q.data(), p.size() * sizeof(GtPoint)) == 0;
  };
  EXPECT_TRUE(same(l1, l0));
  EXPECT_TRUE(same(l2, l0));
}

}  // namespace
