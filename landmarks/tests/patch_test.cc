#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "test_heap.h"

namespace {

struct Face {
  TestHeap th;
  LmxFaceNode node = {};
  LmxFaceState state = {};
  Face() {
    node.heap = th.heap();
    node.state = &state;
  }
  // The built-in base shape placed with its eyes at the given points.
  void Place(int32_t lx, int32_t ly, int32_t rx, int32_t ry) {
    node.input.leftEyeX = lx;
    node.input.leftEyeY = ly;
    node.input.rightEyeX = rx;
    node.input.rightEyeY = ry;
    node.state = nullptr;
    ASSERT_GE(LmxInitialPose(&node, &kLmxBuiltinModel.level1, 220, 0), 0);
    LmxPlaceMeanShape(node.state);
    state = *node.state;
    HeapFree(th.heap(), node.state);
    node.state = &state;
  }
};

const LmxLevel1Model& L1() { return kLmxBuiltinModel.level1; }

int32_t Crop(Face& f, const GtImage& img, int32_t level, std::vector<uint8_t>& patch,
             int32_t* pts, LmxPatchTransform* t) {
  const int32_t sides[5] = {0, 96, 128, 192, 320};
  const int32_t side = sides[level];
  const int32_t* mean;
  int32_t cx, cy;
  const LmxModel& m = kLmxBuiltinModel;
  switch (level) {
    case 1: mean = m.level1.patchMeanShape, cx = m.level1.patchCentreX, cy = m.level1.patchCentreY; break;
    case 2: mean = m.level2.patchMeanShape, cx = m.level2.patchCentreX, cy = m.level2.patchCentreY; break;
    case 3: mean = m.level3.patchMeanShape, cx = m.level3.patchCentreX, cy = m.level3.patchCentreY; break;
    default: mean = m.level4.patchMeanShape, cx = m.level4.patchCentreX, cy = m.level4.patchCentreY; break;
  }
  patch.assign(static_cast<size_t>(side) * side, 0);
  return LmxCropPatch(&f.node, &img, side, patch.data(), pts, t, mean, cx, cy, level);
}

TEST(LmxPatch, CropThenMapBackReturnsThePoints) {
  TestImage img(900, 800);
  for (int32_t roll : {0, 30, 45, 46, 90, -90, -46, 135, 136, 180, -135, -136}) {
    for (int32_t level = 1; level <= 4; ++level) {
      Face f;
      // Eyes 150 pixels apart about (450, 380), turned by the roll.
      const double a = roll * M_PI / 180;
      const int32_t dx = static_cast<int32_t>(100 * std::cos(a)), dy = static_cast<int32_t>(100 * std::sin(a));
      f.Place(450 - dx, 380 - dy, 450 + dx, 380 + dy);
      f.node.input.roll = roll;
      std::vector<uint8_t> patch;
      int32_t pts[124];
      LmxPatchTransform t;
      ASSERT_EQ(Crop(f, img.image, level, patch, pts, &t), 0) << roll << " " << level;
      EXPECT_GE(t.regionScale, 1024);
      // In the patch the face is upright: the left eye ring lies left of the right.
      EXPECT_LT(pts[2 * 15], pts[2 * 21]) << roll << " " << level;
      int32_t back[124];
      const std::vector<int32_t> before(f.state.shape, f.state.shape + 124);
      LmxMapShapeToImage(&f.node.input.roll, pts, back, &t, static_cast<int32_t>(std::sqrt(patch.size())));
      for (int i = 0; i < 124; ++i) EXPECT_NEAR(back[i], before[i], 1024) << roll << " " << level << " " << i;
      EXPECT_EQ(f.th.liveBlocks(), 0);
    }
  }
}

TEST(LmxPatch, RegionScaleAtTheLevelOneLimit) {
  // A shape whose bounding square is S pixels: S = 48 gives regionScale 1024
  // (copied pixel for pixel), S = 47 is refused.
  TestImage img(300, 300);
  for (int32_t S : {47, 48, 49}) {
    Face f;
    for (int i = 0; i < 62; ++i) {
      f.state.shape[2 * i] = (100 + (i % 8) * (S - 1) / 7) * 1024;
      f.state.shape[2 * i + 1] = (100 + (i / 8) * (S - 1) / 7) * 1024;
    }
    std::vector<uint8_t> patch;
    int32_t pts[124];
    LmxPatchTransform t;
    const int32_t r = Crop(f, img.image, 1, patch, pts, &t);
    if (S == 47) {
      EXPECT_EQ(r, ZB_UNSUPPORTED);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(t.regionScale == 1024, S == 48);
    }
    EXPECT_EQ(f.th.liveBlocks(), 0);
  }
}

TEST(LmxPatch, FacesAtEdgesLargerThanTheImageAndDiverged) {
  // Every read stays inside the image (sanitizer build): faces at every
  // edge and corner, faces larger than the image, points far outside.
  TestImage img(160, 120, 3, 7);
  std::vector<std::vector<int32_t>> centres = {{0, 0}, {159, 0}, {0, 119}, {159, 119}, {80, 0},
                                               {80, 119}, {0, 60}, {159, 60}, {80, 60}};
  for (const auto& c : centres) {
    for (int32_t eyes : {10, 40, 200, 2000}) {
      for (int32_t level = 1; level <= 4; ++level) {
        Face f;
        f.Place(c[0] - eyes / 2 + 1, c[1] + 1, c[0] + eyes / 2 + 1, c[1] + 1);
        std::vector<uint8_t> patch;
        int32_t pts[124];
        LmxPatchTransform t;
        const int32_t r = Crop(f, img.image, level, patch, pts, &t);
        EXPECT_TRUE(r == 0 || r == ZB_UNSUPPORTED) << r;
        EXPECT_EQ(f.th.liveBlocks(), 0);
      }
    }
  }
  Face f;
  for (int i = 0; i < 62; ++i) {
    f.state.shape[2 * i] = (i & 1) ? INT32_MAX - i : INT32_MIN + i;
    f.state.shape[2 * i + 1] = (i & 2) ? INT32_MAX : -5000000;
  }
  std::vector<uint8_t> patch;
  int32_t pts[124];
  LmxPatchTransform t;
  for (int32_t level = 1; level <= 4; ++level) {
    const int32_t r = Crop(f, img.image, level, patch, pts, &t);
    EXPECT_TRUE(r == 0 || r == ZB_UNSUPPORTED);
  }
}

TEST(LmxPatch, OutsideTheImageIsBlackAndFailuresFreeEverything) {
  TestImage img(200, 200);
  std::memset(img.pixels.data(), 255, img.pixels.size());
  Face f;
  f.Place(10, 10, 60, 10);  // most of the region above and left of the image
  std::vector<uint8_t> patch;
  int32_t pts[124];
  LmxPatchTransform t;
  ASSERT_EQ(Crop(f, img.image, 2, patch, pts, &t), 0);
  EXPECT_EQ(patch[0], 0);
  EXPECT_GE(patch[128 * 127 + 127], 254);  // area averaging truncates
  for (int k = 1; k <= 4; ++k) {
    Face g;
    g.Place(60, 60, 110, 60);
    g.th.FailAt(k);
    const int32_t r = Crop(g, img.image, 2, patch, pts, &t);
    EXPECT_TRUE(r == ZB_NO_MEMORY || r == 0) << k;
    EXPECT_EQ(g.th.liveBlocks(), 0);
  }
  Face g;
  g.Place(60, 60, 110, 60);
  patch.assign(96 * 96, 0);
  EXPECT_EQ(LmxCropPatch(&g.node, &img.image, 96, patch.data(), pts, &t, L1().patchMeanShape, 0, 0, 5),
            ZB_UNSUPPORTED);
  EXPECT_EQ(g.th.liveBlocks(), 0);
}

TEST(LmxPatch, AlignmentOfTheMeanShape) {
  TestHeap th;
  const LmxLevel2Model& m = kLmxBuiltinModel.level2;
  int32_t pts[124];
  for (int i = 0; i < 124; ++i) pts[i] = m.patchMeanShape[i] >> 6;
  LmxPatchTransform t = {};
  ASSERT_EQ(LmxAlignShape(th.heap(), pts, &t, m.patchMeanShape, m.patchCentreX, m.patchCentreY), 0);
  EXPECT_NEAR(t.simA, 1024, 2);
  EXPECT_NEAR(t.simB, 0, 2);
  EXPECT_NEAR(t.shiftX, 0, 2);
  EXPECT_NEAR(t.shiftY, 0, 2);
  th.FailAt(1);
  LmxPatchTransform u = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(LmxAlignShape(th.heap(), pts, &u, m.patchMeanShape, 0, 0), ZB_NO_MEMORY);
  EXPECT_EQ(u.simA, 1);
}

TEST(LmxPatch, ProjectionWritesNothingOnRefusal) {
  Face f;
  f.Place(100, 100, 110, 100);  // too small for level 2
  int32_t c[24];
  for (int32_t& v : c) v = 77;
  const LmxLevel2Model& m = kLmxBuiltinModel.level2;
  LmxProjectShape(&f.node, m.shapeSpace, c, 24, m.patchMeanShape, m.patchCentreX, m.patchCentreY, 2);
  for (int32_t v : c) EXPECT_EQ(v, 77);
  const int64_t before = f.th.allocCount();
  LmxProjectShape(&f.node, m.shapeSpace, c, 24, m.patchMeanShape, m.patchCentreX, m.patchCentreY, 0);
  LmxProjectShape(&f.node, m.shapeSpace, c, 24, m.patchMeanShape, m.patchCentreX, m.patchCentreY, 5);
  for (int32_t v : c) EXPECT_EQ(v, 77);
  EXPECT_EQ(f.th.allocCount(), before);
}

}  // namespace
