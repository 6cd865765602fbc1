#include "model_fixture.h"

#include <cstring>

namespace {

// A table of `rows` rows whose mean row holds points first .. first + n - 1
// of a shape ((x, y) pairs: x values, then y values) and whose mode rows are
// zero.
std::vector<int32_t> MeanOnly(const int32_t* shape, int first, int n, size_t rows) {
  std::vector<int32_t> v(2 * static_cast<size_t>(n) * rows, 0);
  for (int i = 0; i < n; ++i) {
    v[i] = shape[2 * (first + i)];
    v[n + i] = shape[2 * (first + i) + 1];
  }
  return v;
}

// The built-in stump set with every stump disabled (type 0) and zero bases,
// so a search never moves a point.
LmxStumpSet Disabled(const LmxStumpSet& s) {
  LmxStumpSet o = s;
  std::memset(o.lipBases, 0, sizeof(o.lipBases));
  std::memset(o.eyeBases, 0, sizeof(o.eyeBases));
  std::memset(o.lipStumps, 0, sizeof(o.lipStumps));
  std::memset(o.eyeStumps, 0, sizeof(o.eyeStumps));
  return o;
}

}  // namespace

TestModel::TestModel() {
  const LmxModel& b = kLmxBuiltinModel;
  model = b;
  l1PointRegressors.assign(28 * 144, 0);
  l1SearchWeights.assign(9 * 72, 0);
  // Every mean row comes from the level's patch mean shape, so that a level
  // whose fit changes nothing returns exactly that mean.
  int32_t mean37[2 * kLmxShape37Points];
  LmxShape62To37(b.level1.patchMeanShape, mean37);
  l1Shape = MeanOnly(mean37, 0, 37, 13);
  l1Mouth = MeanOnly(mean37, 18, 10, 5);
  l1Contour = MeanOnly(mean37, 28, 9, 7);
  l1FeatureRegressors.assign(6 * kLmxFeatureLength, 0);
  l1CoefficientLimits.assign(12, 1 << 30);
  const int32_t sizes[4] = {20, 13, 17, 8};
  for (int g = 0; g < 4; ++g) l1GroupWeights[g].assign(72 * sizes[g] * 2 * sizes[g], 0);
  l2Regression.assign(50 * 144, 0);
  l2Search.assign(12 * 72, 0);
  l2Space = MeanOnly(b.level2.patchMeanShape, 0, 62, 25);
  l2Eye = MeanOnly(b.level2.patchMeanShape, 12, 12, 11);
  l2Mouth = MeanOnly(b.level2.patchMeanShape, 32, 12, 7);
  l2Limits.assign(24, 1 << 30);
  l3Regression.assign(50 * 144, 0);
  l3Search.assign(12 * 72, 0);
  l3Space = MeanOnly(b.level3.patchMeanShape, 0, 62, 37);
  l3Eye = MeanOnly(b.level3.patchMeanShape, 12, 12, 17);
  l3Mouth = MeanOnly(b.level3.patchMeanShape, 32, 12, 17);
  l3Nose = MeanOnly(b.level3.patchMeanShape, 24, 8, 7);
  l3Limits.assign(36, 1 << 30);
  l4Regression.assign(24 * 144, 0);
  l4Eye = MeanOnly(b.level4.patchMeanShape, 12, 12, 17);
  l4Mouth = MeanOnly(b.level4.patchMeanShape, 32, 12, 17);
  stumps128 = Disabled(*b.level2.stumps);
  stumps192 = Disabled(*b.level3.stumps);
  stumps320 = Disabled(*b.level4.stumps);
  Bind();
}

void TestModel::Bind() {
  LmxLevel1Model& m1 = model.level1;
  m1.pointRegressors = l1PointRegressors.data();
  m1.searchWeights = l1SearchWeights.data();
  m1.shapeModel = l1Shape.data();
  m1.mouthModel = l1Mouth.data();
  m1.contourModel = l1Contour.data();
  m1.featureRegressors = l1FeatureRegressors.data();
  m1.coefficientLimits = l1CoefficientLimits.data();
  for (int g = 0; g < 4; ++g) m1.groups[g].weights = l1GroupWeights[g].data();
  LmxLevel2Model& m2 = model.level2;
  m2.regressionWeights = l2Regression.data();
  m2.searchWeights = l2Search.data();
  m2.shapeSpace = l2Space.data();
  m2.eyeModel = l2Eye.data();
  m2.mouthModel = l2Mouth.data();
  m2.coefficientLimits = l2Limits.data();
  m2.stumps = &stumps128;
  LmxLevel3Model& m3 = model.level3;
  m3.regressionWeights = l3Regression.data();
  m3.searchWeights = l3Search.data();
  m3.shapeSpace = l3Space.data();
  m3.eyeModel = l3Eye.data();
  m3.mouthModel = l3Mouth.data();
  m3.noseModel = l3Nose.data();
  m3.coefficientLimits = l3Limits.data();
  m3.stumps = &stumps192;
  LmxLevel4Model& m4 = model.level4;
  m4.regressionWeights = l4Regression.data();
  m4.eyeModel = l4Eye.data();
  m4.mouthModel = l4Mouth.data();
  m4.stumps = &stumps320;
}

void TestModel::TranslationModes(std::vector<int32_t>& m, int32_t points) {
  // 65536 / sqrt(points), rounded.
  int32_t u = 0;
  while (static_cast<int64_t>(u + 1) * (u + 1) * points <= (1LL << 32)) ++u;
  const size_t row = 2 * static_cast<size_t>(points);
  for (int32_t p = 0; p < points; ++p) {
    m[row + p] = u;                   // mode 1: x
    m[2 * row + points + p] = u;      // mode 2: y
  }
}

TestImage::TestImage(int32_t width, int32_t height, uint32_t seed, int32_t pad) {
  const int32_t stride = width + pad;
  pixels.assign(static_cast<size_t>(stride) * height, 0);
  uint32_t s = seed * 2654435761u + 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      s = s * 1103515245u + 12345u;
      // Smooth stripes plus noise, so every block has gradients in all bins.
      const int32_t v = 128 + ((x * 7 + y * 3) % 64) - 32 + static_cast<int32_t>((s >> 16) % 48) - 24;
      pixels[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  std::memset(&image, 0, sizeof(image));
  image.format = GT_FORMAT_GRAY;
  image.width = width;
  image.height = height;
  image.planes[0].stride = stride;
  image.planes[0].data = pixels.data();
}
