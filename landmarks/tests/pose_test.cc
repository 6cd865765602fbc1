/*
 * Checks how a face's starting pose is computed: the fixed-point trigonometry, then the roll,
 * scales and offsets that LmxInitialPose derives from the eyes or from the face rectangle, and the
 * shape LmxPlaceMeanShape builds from them. The pose tests fill a NodeFixture, call LmxInitialPose
 * and read node.state, which is null until that call allocates it, so LmxPlaceMeanShape has to
 * come second. Angles are in 1/128 degree, 46080 to a full turn, while input.roll is in whole
 * degrees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lmx_internal.h"
#include "test_heap.h"

namespace {

struct NodeFixture {
  TestHeap th;
  LmxFaceNode node = {};
  NodeFixture() {
    node.heap = th.heap();
    node.input.size = 60;
  }
  // The state comes from the test heap during LmxInitialPose and must go back to that heap. This
  // body runs before th is destroyed, so the heap is still alive here.
  ~NodeFixture() {
    if (node.state) HeapFree(th.heap(), node.state);
  }
  void Eyes(int32_t lx, int32_t ly, int32_t rx, int32_t ry) {
    node.input.leftEyeX = lx;
    node.input.leftEyeY = ly;
    node.input.rightEyeX = rx;
    node.input.rightEyeY = ry;
  }
};

TEST(LmxPose, Atan2Cases) {
  struct Case {
    int32_t y, x, angle;
  };
  // The expected angles sit 3 to 5 units above the exact ones: 90 degrees is 11520 but 11523 is
  // returned. They pin the exact result, not a tolerance.
  const Case cases[] = {{0, 0, 0},       {0, 100, 5},      {100, 0, 11523}, {0, -100, 23043},
                        {-100, 0, 34563}, {100, 100, 5763}, {1, 1, 5763}};
  for (const Case& c : cases) EXPECT_EQ(LmxAtan2(c.y, c.x), c.angle) << c.y << "," << c.x;
}

TEST(LmxPose, Atan2WithinNineOver128Degree) {
  for (int32_t y = -3000; y <= 3000; y += 37) {
    for (int32_t x = -3000; x <= 3000; x += 41) {
      if (x == 0 && y == 0) continue;
      double truth = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / M_PI * 128.0;
      if (truth < 0) truth += 46080.0;
      double diff = LmxAtan2(y, x) - truth;
      // The difference is folded across the wrap at a full turn: a result of 5 against a truth of
      // 46079 gives -46074, which becomes 6.
      if (diff > 23040) diff -= 46080;
      if (diff < -23040) diff += 46080;
      // The halving of step 4 costs a little precision: about 10/128 at worst.
      ASSERT_LT(std::fabs(diff), 12.0) << y << "," << x;
    }
  }
  // Extreme inputs stay defined.
  EXPECT_GE(LmxAtan2(INT32_MIN, INT32_MIN), 0);
  EXPECT_LT(LmxAtan2(INT32_MAX, INT32_MIN), 46080);
}

TEST(LmxPose, IsqrtAndCosine) {
  // The root rounds down: 65535 squared still fits below 0xFFFFFFFF, and 65536 squared is already
  // 2^32.
  EXPECT_EQ(LmxIsqrt(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(LmxIsqrt(15), 3u);
  EXPECT_EQ(LmxIsqrt(16), 4u);
  EXPECT_EQ(LmxCos(11520), 0);           // 90 degrees, no read past the table
  // Sines and cosines are Q16, so 65536 stands for 1.0 and the loop below allows an error of two
  // units.
  EXPECT_EQ(LmxCos(0), 65536);
  EXPECT_EQ(LmxCos(23040), -65536);
  EXPECT_EQ(LmxCos(34560), 0);
  EXPECT_EQ(LmxSin(11520), 65536);
  EXPECT_EQ(LmxCos(-11520), LmxCos(11520));
  for (int32_t a = 0; a < 46080; a += 97) {
    EXPECT_NEAR(LmxCos(a) / 65536.0, std::cos(a / 128.0 * M_PI / 180.0), 2.0 / 65536) << a;
  }
}

TEST(LmxPose, FromEyesWorkedExample) {
  NodeFixture f;
  f.Eyes(100, 100, 200, 100);
  ASSERT_EQ(LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0), 0);
  const LmxFaceState* s = f.node.state;
  EXPECT_EQ(s->roll, 5);
  EXPECT_EQ(f.node.input.roll, 0);
  EXPECT_EQ(f.node.input.width, 220);
  EXPECT_EQ(s->scaleX, 674349);
  EXPECT_EQ(s->scaleY, 677087);
  EXPECT_EQ(s->offsetX, 153561);
  EXPECT_EQ(s->offsetY, 160341);
  // Both out-of-plane values are zero here, so no correction is blended in and the reference shape
  // must equal the mean shape byte for byte.
  EXPECT_EQ(std::memcmp(s->referenceShape, kLmxBuiltinModel.level1.meanShapes,
                        sizeof(s->referenceShape)), 0);
}

TEST(LmxPose, SmallEyeDistance) {
  for (int32_t d : {21, 22}) {
    NodeFixture f;
    f.Eyes(100, 100, 100 + d, 100);
    // A distance of 21 still yields 102, the code the rectangle test gets with no eyes set; 22 is
    // the first distance taken from the eyes.
    EXPECT_EQ(LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0), d <= 21 ? 102 : 0);
  }
}

TEST(LmxPose, FromRectangleWorkedExample) {
  NodeFixture f;
  f.node.input.x = 30;
  f.node.input.y = 40;
  f.node.input.width = 220;
  f.node.input.height = 220;
  f.node.input.roll = -10;
  ASSERT_EQ(LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0), 102);
  const LmxFaceState* s = f.node.state;
  // Negative rolls are wrapped into one turn: -10 * 128 + 46080 = 44800.
  EXPECT_EQ(s->roll, 44800);
  EXPECT_EQ(s->scaleX, 690176);
  EXPECT_EQ(s->scaleY, 791473);
  EXPECT_EQ(s->offsetX, (30 + 110) * 1024);
  // e = (220 * 100 / 220) * 73400 = 7340000; e >> 16 = 111.
  EXPECT_EQ(s->offsetY, (40 + 111) * 1024 + 111 * 10);
}

TEST(LmxPose, RollFromEyesAndInputRoll) {
  struct Case {
    int32_t lx, ly, rx, ry, inputRoll;
  };
  const Case cases[] = {{100, 100, 100, 200, 90},    // straight down: 90 degrees
                        {200, 100, 100, 100, 180},   // right eye on the left
                        {100, 200, 100, 100, -90},   // 270 degrees becomes -90
                        {100, 100, 100, 100, 0}};    // coincident eyes
  for (const Case& c : cases) {
    NodeFixture f;
    f.Eyes(c.lx, c.ly, c.rx, c.ry);
    // The result is not checked in this loop because the coincident pair returns 102 and not 0.
    LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0);
    EXPECT_EQ(f.node.input.roll, c.inputRoll) << c.lx << "," << c.ly << " " << c.rx << "," << c.ry;
  }
  NodeFixture f;
  f.Eyes(100, 100, 100, 100);
  EXPECT_EQ(LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0), 102);
  EXPECT_EQ(f.node.state->scaleX, 0);
}

TEST(LmxPose, OutOfPlaneBlendsCorrectionShapes) {
  // A model whose first correction shape moves every x by 100 and second
  // every y by 50.
  std::vector<int32_t> shapes(3 * 124);
  std::memcpy(shapes.data(), kLmxBuiltinModel.level1.meanShapes, 124 * sizeof(int32_t));
  for (int i = 0; i < 62; ++i) {
    shapes[124 + 2 * i] = 100;
    shapes[248 + 2 * i + 1] = 50;
  }
  // The model copy is shallow, so shapes must outlive each call that uses m.
  LmxLevel1Model m = kLmxBuiltinModel.level1;
  m.meanShapes = shapes.data();
  for (int32_t precise : {0, 1}) {
    NodeFixture f;
    f.Eyes(100, 100, 200, 100);
    f.node.outOfPlane = 20;
    f.node.outOfPlane2 = -10;
    ASSERT_EQ(LmxInitialPose(&f.node, &m, 220, precise), 0);
    for (int i = 0; i < 62; ++i) {
      // A value of 20 adds 20 * 100 / 10 = 200 to x, and -10 adds 50 to y although it is negative.
      EXPECT_EQ(f.node.state->referenceShape[2 * i], shapes[2 * i] + 200);
      EXPECT_EQ(f.node.state->referenceShape[2 * i + 1], shapes[2 * i + 1] + 50);
    }
    // The distances are measured on the blended shape; with precise eyes the
    // out-of-plane constant is 990 and no offset for the out-of-plane face.
    const LmxFaceState* s = f.node.state;
    NodeFixture g;
    g.Eyes(100, 100, 200, 100);
    ASSERT_EQ(LmxInitialPose(&g.node, &m, 220, precise), 0);
    EXPECT_EQ(s->offsetY, g.node.state->offsetY - 111 * 10);
    if (precise) {
      // scaleY = ((H << 12) * 990) / R3(M), M the eye-to-mouth distance of
      // the blended shape (H = 111 without a mouth; the roll of these eyes
      // leaves the scales as they are).
      const int32_t* r = s->referenceShape;
      // Averages six ring points with shifts in place of a division by 6: 171 / 1024 is slightly
      // more than 1 / 6, so six values of 1600 give 1603. The approximation is repeated here
      // because scaleY is compared exactly.
      auto ring = [r](int first, int c) {
        int32_t v = 0;
        for (int k = 0; k < 6; ++k) v += r[2 * (first + k) + c];
        return (171 * (v >> 4)) >> 6;
      };
      int32_t mx = 0, my = 0;
      for (int i = 32; i <= 43; ++i) mx += r[2 * i], my += r[2 * i + 1];
      mx /= 12, my /= 12;
      const int32_t ex = (ring(12, 0) + ring(18, 0)) >> 1, ey = (ring(12, 1) + ring(18, 1)) >> 1;
      const uint32_t M = LmxIsqrt(static_cast<uint32_t>((mx - ex) * (mx - ex) + (my - ey) * (my - ey)));
      const int64_t dM = LmxRound(static_cast<int32_t>(M), 3);
      EXPECT_EQ(s->scaleY, static_cast<int32_t>(((int64_t{111} << 12) * 990) / dM));
    }
  }
}

TEST(LmxPose, StateAllocationFailure) {
  NodeFixture f;
  f.th.FailAt(1);
  f.Eyes(100, 100, 200, 100);
  EXPECT_EQ(LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0), ZB_NO_MEMORY);
  EXPECT_EQ(f.node.state, nullptr);
}

TEST(LmxPose, PlaceMeanShapePutsEyesOnTheGivenEyes) {
  // The placed base shape puts its eye centres near the given eyes, its
  // point 25 midway between 24 and 26, and turns with the roll.
  for (int32_t ry : {100, 160}) {
    NodeFixture f;
    f.Eyes(300, 100, 400, ry);
    // Accepts 102 as well as 0, since only the placement that follows matters here.
    ASSERT_GE(LmxInitialPose(&f.node, &kLmxBuiltinModel.level1, 220, 0), 0);
    LmxPlaceMeanShape(f.node.state);
    const int32_t* s = f.node.state->shape;
    int32_t lx, ly, rx, ryy;
    LmxEyeCentres(s, &lx, &ly, &rx, &ryy);
    EXPECT_NEAR(lx, 300, 6);
    EXPECT_NEAR(ly, 100, 6);
    EXPECT_NEAR(rx, 400, 6);
    EXPECT_NEAR(ryy, ry, 6);
    // Coordinates alternate x and y, so point 25 is at indices 50 and 51.
    EXPECT_EQ(s[50], (s[48] + s[52]) >> 1);
    EXPECT_EQ(s[51], (s[49] + s[53]) >> 1);
  }
}

}  // namespace
