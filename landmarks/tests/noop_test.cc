// The mean-only model: every level replaces the landmarks it fits by its
// mean shape, so a level step leaves exactly that mean carried back into the
// image by the transform of the level's crop.
//
// This is what the arithmetic guarantees, and it is not "the placed mean shape
// within a pixel": the crop's alignment normalises by whole-pixel squares, so
// its scale is off by up to about 1.5 % for a 48-pixel level-1 face, and the
// mean comes back scaled by 1024 / simA instead of the least-squares inverse
// (2 to 3 pixels after four levels at 120 pixels eye distance). Fitted points
// of a trained model are not affected: the mapping back inverts the same simA
// (see LmxPatch.CropThenMapBackReturnsThePoints).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "test_heap.h"

namespace {

constexpr int32_t kSides[5] = {0, 96, 128, 192, 320};

struct Detector {
  TestHeap th;
  TestModel t;
  LmxDetector* d = nullptr;
  Detector(int32_t flags, int32_t levels) {
    const LmxParams p = {12, flags, levels};
    EXPECT_EQ(LmxDetectorCreateWithModel(th.heap(), &p, &t.model, &d), 0);
  }
  ~Detector() { LmxDetectorDestroy(d); }
};

// A face node with the mean shape placed for eyes 2 * half pixels apart about
// (cx, cy), turned by roll degrees.
struct PlacedFace {
  LmxFaceNode node = {};
  PlacedFace(Heap* heap, const LmxModel& m, int32_t cx, int32_t cy, int32_t half, int32_t roll) {
    node.heap = heap;
    const double a = roll * M_PI / 180;
    const int32_t dx = static_cast<int32_t>(std::lround(half * std::cos(a)));
    const int32_t dy = static_cast<int32_t>(std::lround(half * std::sin(a)));
    node.input.size = 60;
    node.input.leftEyeX = cx - dx;
    node.input.leftEyeY = cy - dy;
    node.input.rightEyeX = cx + dx;
    node.input.rightEyeY = cy + dy;
    EXPECT_GE(LmxInitialPose(&node, &m.level1, 220, 0), 0);
    LmxPlaceMeanShape(node.state);
  }
  ~PlacedFace() {
    if (node.state) HeapFree(node.heap, node.state);
  }
};

int32_t RoundQ16ToQ10(int32_t v) { return (v + 32) >> 6; }  // v >= 0 here

// The patch points a mean-only level leaves, given the crop's points.
std::vector<int32_t> LevelMean(const LmxModel& m, int32_t level, const int32_t* cropped) {
  std::vector<int32_t> out(cropped, cropped + 124);
  if (level == 1) {
    int32_t q[2 * kLmxShape37Points];
    for (int j = 0; j < kLmxShape37Points; ++j) {
      q[2 * j] = RoundQ16ToQ10(m.level1.shapeModel[j]);
      q[2 * j + 1] = RoundQ16ToQ10(m.level1.shapeModel[kLmxShape37Points + j]);
    }
    LmxShape37To62(q, out.data());
    return out;
  }
  const int32_t* mean = level == 2 ? m.level2.patchMeanShape
                        : level == 3 ? m.level3.patchMeanShape : m.level4.patchMeanShape;
  for (int i = 0; i < kLmxPointCount; ++i) {
    // Level 4 has no shape-space step: only the eye rings and the outer lip
    // are rebuilt (from their component means), the rest stays as cropped.
    const bool rebuilt = level < 4 || (i >= 12 && i <= 23) || (i >= 32 && i <= 43);
    if (!rebuilt) continue;
    out[2 * i] = RoundQ16ToQ10(mean[2 * i]);
    out[2 * i + 1] = RoundQ16ToQ10(mean[2 * i + 1]);
  }
  return out;
}

const int32_t* PatchMean(const LmxModel& m, int32_t level, int32_t* cx, int32_t* cy) {
  switch (level) {
    case 1: *cx = m.level1.patchCentreX, *cy = m.level1.patchCentreY; return m.level1.patchMeanShape;
    case 2: *cx = m.level2.patchCentreX, *cy = m.level2.patchCentreY; return m.level2.patchMeanShape;
    case 3: *cx = m.level3.patchCentreX, *cy = m.level3.patchCentreY; return m.level3.patchMeanShape;
    default: *cx = m.level4.patchCentreX, *cy = m.level4.patchCentreY; return m.level4.patchMeanShape;
  }
}

TEST(LmxNoOpModel, EachLevelLeavesItsMeanThroughTheCropTransform) {
  TestImage img(900, 800);
  for (int32_t roll : {0, 90, -90, 180, 20}) {
    for (int32_t level = 1; level <= 4; ++level) {
      Detector det(0, 4);
      const LmxModel& m = det.t.model;
      PlacedFace face(det.th.heap(), m, 450, 400, 100, roll);
      // The crop of the start shape gives the transform the step maps with.
      const int32_t side = kSides[level];
      std::vector<uint8_t> patch(static_cast<size_t>(side) * side);
      int32_t cropped[124];
      LmxPatchTransform t;
      int32_t cx, cy;
      const int32_t* mean = PatchMean(m, level, &cx, &cy);
      ASSERT_EQ(LmxCropPatch(&face.node, &img.image, side, patch.data(), cropped, &t, mean, cx, cy,
                             level), 0) << roll << " " << level;
      std::vector<int32_t> expected(124);
      std::vector<int32_t> fitted = LevelMean(m, level, cropped);
      LmxMapShapeToImage(&face.node.input.roll, fitted.data(), expected.data(), &t, side);

      ASSERT_EQ(LmxLevelStep(&img.image, &face.node, det.d->levelModels, level, 0, 0), 0);
      for (int i = 0; i < 124; ++i) {
        EXPECT_EQ(face.node.state->shape[i], expected[i]) << roll << " " << level << " " << i;
      }
    }
  }
}

TEST(LmxNoOpModel, ProcessIsTheChainOfItsLevelSteps) {
  // LmxProcess on one face with eyes: initial pose, level-1 passes 0 and 1,
  // levels 2 to 4; each step as above. The face is large enough for the
  // 320 patch (crop square about 270 pixels, region 340).
  TestImage img(640, 480);
  for (int32_t levels : {1, 2, 4}) {
    for (int32_t flags : {0, LMX_PARAM_TRACK_BY_ID}) {
      const int32_t track = flags ? 1 : 0;
      Detector det(flags, levels);
      LmxFaceInput f = {};
      f.size = 60;
      f.id = 1;
      f.leftEyeX = 240;
      f.leftEyeY = 200;
      f.rightEyeX = 400;
      f.rightEyeY = 200;
      f.width = 352;
      f.height = 352;
      f.x = 152;
      f.y = 112;
      ASSERT_EQ(LmxAddFace(det.d, &f), 0);
      ASSERT_EQ(LmxProcess(det.d, &img.image), 0);
      EXPECT_EQ(det.d->frameProcessed, 1u);
      const GtPoint* pts = nullptr;
      int32_t n = 0;
      ASSERT_EQ(LmxGetLandmarks(det.d, 0, &pts, &n), 0);
      EXPECT_EQ(n, 62);
      EXPECT_EQ(det.d->currentFaces->head->status, 1) << levels;

      LmxFaceNode node = {};
      node.heap = det.th.heap();
      node.input = f;
      ASSERT_EQ(LmxInitialPose(&node, &det.t.model.level1, 220, 0), 0);
      LmxPlaceMeanShape(node.state);
      const LmxModelLevel* const* models = det.d->levelModels;
      ASSERT_EQ(LmxLevelStep(&img.image, &node, models, 1, 0, track), 0);
      ASSERT_EQ(LmxLevelStep(&img.image, &node, models, 1, 1, track), 0);
      for (int32_t level = 2; level <= levels; ++level) {
        ASSERT_EQ(LmxLevelStep(&img.image, &node, models, level, 0, track), 0) << level;
      }
      for (int i = 0; i < 62; ++i) {
        EXPECT_EQ(pts[i].x, LmxRound10(node.state->shape[2 * i])) << levels << " " << i;
        EXPECT_EQ(pts[i].y, LmxRound10(node.state->shape[2 * i + 1])) << levels << " " << i;
      }
      HeapFree(node.heap, node.state);
      int32_t roll = 9, pa = 9, pb = 9;
      EXPECT_EQ(LmxGetPose(det.d, 0, &roll, &pa, &pb), 0);
      EXPECT_EQ(roll, 0);
      EXPECT_EQ(pa, 0);  // zero modes: zero coefficients
      EXPECT_EQ(pb, 0);
    }
  }
}

TEST(LmxNoOpModel, LeavesNothingAllocated) {
  TestImage img(640, 480);
  TestHeap th;
  TestModel t;
  const LmxParams p = {12, LMX_PARAM_TRACK_BY_ID, 4};
  LmxDetector* d = nullptr;
  ASSERT_EQ(LmxDetectorCreateWithModel(th.heap(), &p, &t.model, &d), 0);
  LmxFaceInput f = {};
  f.size = 60;
  f.id = 1;
  f.leftEyeX = 260;
  f.leftEyeY = 200;
  f.rightEyeX = 360;
  f.rightEyeY = 200;
  f.width = 220;
  f.height = 220;
  f.x = 200;
  f.y = 150;
  ASSERT_EQ(LmxAddFace(d, &f), 0);
  ASSERT_EQ(LmxProcess(d, &img.image), 0);
  // Too small for the 320 patch: levels 1 to 3 ran, level 4 refused.
  EXPECT_EQ(d->currentFaces->head->status, 0);
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
