#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "test_heap.h"

namespace {

// The level-1 patch mean shape in Q10 patch pixels.
// The level-1 patch mean shape in Q10, as the 37-point shape represents it
// (the brows and the rebuilt points of the 62 follow the 37-to-62 rules).
std::vector<int32_t> PatchMeanQ10(const LmxLevel1Model& m) {
  std::vector<int32_t> p(124), s(124);
  for (int i = 0; i < 124; ++i) p[i] = m.patchMeanShape[i] >> 6;
  int32_t q[74];
  LmxShape62To37(p.data(), q);
  LmxShape37To62(q, s.data());
  return s;
}

TEST(LmxShape37, RoundTripKeepsCopiedLandmarks) {
  std::vector<int32_t> p(124);
  for (int i = 0; i < 124; ++i) p[i] = 20000 + (i * 7919) % 50000;
  int32_t q[74], back[124];
  LmxShape62To37(p.data(), q);
  LmxShape37To62(q, back);
  for (int k : {0, 3, 6, 9, 12, 15, 18, 21, 24, 26, 28, 30, 32, 34, 35, 36, 38, 41, 44, 46, 47,
                54, 61}) {
    EXPECT_EQ(back[2 * k], p[2 * k]) << k;
    EXPECT_EQ(back[2 * k + 1], p[2 * k + 1]) << k;
  }
  // q16 is p30, q17 is p28.
  EXPECT_EQ(q[32], p[60]);
  EXPECT_EQ(q[34], p[56]);
}

TEST(LmxShape37, FlatBrowStaysOnItsLine) {
  int32_t q[74] = {};
  q[0] = 1000, q[1] = 5000, q[2] = 3000, q[3] = 5000, q[4] = 6000, q[5] = 5000;
  int32_t p[124];
  LmxShape37To62(q, p);
  for (int k : {1, 2, 4, 5}) EXPECT_EQ(p[2 * k + 1], 5000);
  EXPECT_EQ(p[2], 3000 + 5000 / 3);
}

TEST(LmxShapeModel, MeanGivesZeroAndBack) {
  TestModel t;
  TestModel::TranslationModes(t.l1Shape, 37);
  const LmxLevel1Model& m = t.model.level1;
  int32_t q[74];
  for (int j = 0; j < 37; ++j) {
    q[2 * j] = m.shapeModel[j] >> 6;
    q[2 * j + 1] = m.shapeModel[37 + j] >> 6;
  }
  int32_t c[12];
  LmxShapeCoefficients(q, t.l1Shape.data(), 12, c);
  for (int32_t v : c) EXPECT_EQ(v, 0);
  int32_t r[74];
  LmxRegress37(r, c, t.l1Shape.data(), 12);
  // The rebuild rounds the Q16 mean to Q10 where the projection truncated.
  for (int j = 0; j < 37; ++j) {
    EXPECT_EQ(r[2 * j], LmxRound(m.shapeModel[j], 6));
    EXPECT_EQ(r[2 * j + 1], LmxRound(m.shapeModel[37 + j], 6));
  }
  // A shift of 3 pixels in x is captured by the translation mode and rebuilt.
  for (int j = 0; j < 37; ++j) q[2 * j] += 3072;
  LmxShapeCoefficients(q, t.l1Shape.data(), 2, c);
  LmxRegress37(r, c, t.l1Shape.data(), 2);
  for (int j = 0; j < 37; ++j) {
    EXPECT_NEAR(r[2 * j], q[2 * j], 4);
    EXPECT_NEAR(r[2 * j + 1], q[2 * j + 1], 4);
  }
}

TEST(LmxShapeModel, FeatureModelOfTheMeanLeavesNoResidual) {
  TestHeap th;
  std::vector<int32_t> model(7 * kLmxFeatureLength, 0);
  std::vector<uint16_t> block(3 * kLmxFeatureLength, 0);
  for (int i = 0; i < kLmxFeatureLength; ++i) {
    model[i] = (i % 900) << 16;
    block[i] = static_cast<uint16_t>(i % 900);
  }
  model[kLmxFeatureLength + 5] = 65536;  // one unit mode
  LmxShapeConstrain(th.heap(), block.data(), model.data());
  EXPECT_EQ(LmxFeatureResidual(block.data()), 0u);
  // A residual that does not fit 16 bits wraps and is read back signed.
  block[0] = 0;
  block[kLmxFeatureLength] = 40000;
  EXPECT_EQ(LmxFeatureResidual(block.data()), 25536u);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxShapeModel, AlignmentOfTheMeanIsTheIdentity) {
  TestHeap th;
  const LmxLevel1Model& m = kLmxBuiltinModel.level1;
  int32_t q[74], centred[74];
  int64_t sx = 0;
  for (int j = 0; j < 37; ++j) {
    q[2 * j] = (m.shapeModel[j] >> 6) + 5000;
    q[2 * j + 1] = (m.shapeModel[37 + j] >> 6) - 2000;
    centred[2 * j] = m.shapeModel[j] - m.centreX * 64;
    centred[2 * j + 1] = m.shapeModel[37 + j] - m.centreY * 64;
    sx += q[2 * j];
  }
  const LmxSimilarity s = LmxAlignToMean(th.heap(), q, centred);
  ASSERT_TRUE(s.valid);
  // The scale is the ratio of cross sums to whole-pixel squares: within
  // about 1 % of the identity for the 48-pixel face of the 96 patch.
  EXPECT_NEAR(s.a, 1024, 10);
  EXPECT_NEAR(s.b, 0, 3);
  EXPECT_EQ(s.cx, sx / 37);
  // All points on the centroid: N2 = 0, then a = A, b = B and the map with
  // s = 0 puts every point on the centroid.
  int32_t same[74];
  for (int j = 0; j < 37; ++j) same[2 * j] = 30000, same[2 * j + 1] = 40000;
  const LmxSimilarity z = LmxAlignToMean(th.heap(), same, centred);
  EXPECT_EQ(z.a, 0);
  int32_t out[74];
  LmxMapFromMean(centred, 0, 0, 30000, 40000, out);
  for (int j = 0; j < 37; ++j) EXPECT_EQ(out[2 * j], 30000);
  th.FailAt(1);
  EXPECT_FALSE(LmxAlignToMean(th.heap(), q, centred).valid);
}

struct Level1Fixture {
  TestHeap th;
  TestModel t;
  LmxFaceNode node = {};
  LmxFaceState state = {};
  std::vector<uint8_t> patch = std::vector<uint8_t>(96 * 96);
  Level1Fixture() {
    node.heap = th.heap();
    node.state = &state;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 96; ++x) patch[y * 96 + x] = static_cast<uint8_t>((x * 37 + y * 91 + x * y) % 251);
    }
  }
  void Eyes(bool mouth) {
    node.input.leftEyeX = node.input.leftEyeY = node.input.rightEyeX = node.input.rightEyeY = 1;
    node.input.mouthX = node.input.mouthY = mouth ? 1 : 0;
  }
};

TEST(LmxLevel1, NoOpModelReturnsTheMean) {
  for (int path = 0; path < 2; ++path) {
    for (int32_t pass : {0, 1, 2}) {
      Level1Fixture f;
      if (path == 0) f.Eyes(true);  // model path
      else f.Eyes(false);           // eye-start path
      std::vector<int32_t> shape = PatchMeanQ10(f.t.model.level1);
      const std::vector<int32_t> start = shape;
      ASSERT_EQ(LmxLevel1Fit(&f.node, &f.t.model.level1, f.patch.data(), shape.data(), pass, 0), 0);
      for (int i = 0; i < 124; ++i) EXPECT_NEAR(shape[i], start[i], 1024) << path << " " << pass << " " << i;
      if (path == 1) EXPECT_EQ(f.state.residualScore, 0);
      else EXPECT_GT(f.state.residualScore, 0);
      EXPECT_EQ(f.th.liveBlocks(), 0);
    }
  }
}

TEST(LmxLevel1, SaturatedPointRegressorsMoveByTheClamp) {
  // Every regressed point moves by -5 pixels in x (the clamp), the searched
  // contour points stay; with translation modes the final projection keeps
  // the mean move: 28 / 37 of 5 pixels.
  Level1Fixture f;
  f.Eyes(true);
  for (int r = 0; r < 28; ++r) {
    for (int b = 0; b < 72; ++b) f.t.l1PointRegressors[144 * r + b] = 4096;
  }
  TestModel::TranslationModes(f.t.l1Shape, 37);
  TestModel::TranslationModes(f.t.l1Mouth, 10);
  TestModel::TranslationModes(f.t.l1Contour, 9);
  f.t.Bind();
  std::vector<int32_t> shape = PatchMeanQ10(f.t.model.level1);
  const std::vector<int32_t> start = shape;
  ASSERT_EQ(LmxLevel1Fit(&f.node, &f.t.model.level1, f.patch.data(), shape.data(), 0, 0), 0);
  const double expected = -5120.0 * 28 / 37;
  for (int i = 0; i < 62; ++i) {
    EXPECT_NEAR(shape[2 * i] - start[2 * i], expected, 200) << i;
    EXPECT_NEAR(shape[2 * i + 1] - start[2 * i + 1], 0, 200) << i;
  }
}

TEST(LmxLevel1, GroupRegressionOutOfBoundsIsUndone) {
  Level1Fixture f;
  f.Eyes(false);
  // Group 0 pushes its points 40 pixels left: out of bounds, undone.
  for (int m = 0; m < 72 * 20; ++m) {
    for (int j = 0; j < 20; ++j) f.t.l1GroupWeights[0][m * 40 + j] = -32000;
  }
  TestModel::TranslationModes(f.t.l1Shape, 37);
  f.t.Bind();
  std::vector<int32_t> shape = PatchMeanQ10(f.t.model.level1);
  const std::vector<int32_t> start = shape;
  LmxLevel1Fit(&f.node, &f.t.model.level1, f.patch.data(), shape.data(), 0, 0);
  for (int i = 0; i < 124; ++i) EXPECT_NEAR(shape[i], start[i], 1024) << i;
  // A small push (group 1 weights, shift 8) survives: about sx >> 2.
  Level1Fixture g;
  g.Eyes(false);
  for (int m = 0; m < 72 * 13; ++m) {
    for (int j = 0; j < 13; ++j) g.t.l1GroupWeights[1][m * 26 + j] = 2;
  }
  TestModel::TranslationModes(g.t.l1Shape, 37);
  g.t.Bind();
  shape = PatchMeanQ10(g.t.model.level1);
  LmxLevel1Fit(&g.node, &g.t.model.level1, g.patch.data(), shape.data(), 0, 0);
  double mean = 0;
  for (int i = 0; i < 62; ++i) mean += shape[2 * i] - start[2 * i];
  EXPECT_GT(mean / 62, 100);  // moved right
}

TEST(LmxLevel1, DampingTowardsThePreviousCoefficients) {
  // Translation modes; previous coefficient 0 of x set: with trackById the
  // new x coefficient moves only half way.
  Level1Fixture f;
  f.Eyes(true);
  TestModel::TranslationModes(f.t.l1Shape, 37);
  TestModel::TranslationModes(f.t.l1Mouth, 10);
  TestModel::TranslationModes(f.t.l1Contour, 9);
  f.t.Bind();
  std::vector<int32_t> base = PatchMeanQ10(f.t.model.level1);
  std::vector<int32_t> shifted = base;
  for (int i = 0; i < 62; ++i) shifted[2 * i] += 4096;
  // The coefficient of a 4-pixel shift.
  int32_t q[74], c[2];
  LmxShape62To37(shifted.data(), q);
  LmxShapeCoefficients(q, f.t.l1Shape.data(), 2, c);
  f.state.coeffs12[0] = c[0] / 4;  // previous frame: a 1-pixel shift
  f.state.coeffs12[1] = 1;
  std::vector<int32_t> shape = shifted;
  LmxLevel1Fit(&f.node, &f.t.model.level1, f.patch.data(), shape.data(), 0, 1);
  double mean = 0;
  for (int i = 0; i < 62; ++i) mean += shape[2 * i] - base[2 * i];
  EXPECT_NEAR(mean / 62, 2560, 300);  // 1 px + (4 - 1) / 2 px
  // Without tracking the shift stays.
  shape = shifted;
  LmxLevel1Fit(&f.node, &f.t.model.level1, f.patch.data(), shape.data(), 0, 0);
  mean = 0;
  for (int i = 0; i < 62; ++i) mean += shape[2 * i] - base[2 * i];
  EXPECT_NEAR(mean / 62, 4096, 300);
}

TEST(LmxLevel1, OutOfMemoryLeavesTheShape) {
  for (int k = 1; k <= 3; ++k) {
    Level1Fixture f;
    std::vector<int32_t> shape = PatchMeanQ10(f.t.model.level1);
    const std::vector<int32_t> start = shape;
    f.state.residualScore = 55;
    f.th.FailAt(k);
    EXPECT_EQ(LmxLevel1Fit(&f.node, &f.t.model.level1, f.patch.data(), shape.data(), 0, 0),
              ZB_NO_MEMORY);
    EXPECT_EQ(shape, start);
    EXPECT_EQ(f.state.residualScore, 55);
    EXPECT_EQ(f.th.liveBlocks(), 0);
  }
}

}  // namespace
