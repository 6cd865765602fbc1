#include "model_fixture.h"

#include <cstring>

namespace {

template <typename T>
std::vector<T> Copy(const T* p, size_t n) {
  return std::vector<T>(p, p + n);
}

}  // namespace

TestModel::TestModel() {
  const LmxModel& b = kLmxBuiltinModel;
  model = b;
  l1PointRegressors.assign(28 * 144, 0);
  l1SearchWeights.assign(9 * 72, 0);
  l1Shape = Copy(b.level1.shapeModel, 13 * 74);
  l1Mouth = Copy(b.level1.mouthModel, 5 * 20);
  l1Contour = Copy(b.level1.contourModel, 7 * 18);
  l1FeatureRegressors.assign(6 * kLmxFeatureLength, 0);
  l1CoefficientLimits.assign(12, 1 << 30);
  const int32_t sizes[4] = {20, 13, 17, 8};
  for (int g = 0; g < 4; ++g) l1GroupWeights[g].assign(72 * sizes[g] * 2 * sizes[g], 0);
  l2Regression.assign(50 * 144, 0);
  l2Search.assign(12 * 72, 0);
  l2Space = Copy(b.level2.shapeSpace, 25 * 124);
  l2Eye = Copy(b.level2.eyeModel, 11 * 24);
  l2Mouth = Copy(b.level2.mouthModel, 7 * 24);
  l2Limits.assign(24, 1 << 30);
  l3Regression.assign(50 * 144, 0);
  l3Search.assign(12 * 72, 0);
  l3Space = Copy(b.level3.shapeSpace, 37 * 124);
  l3Eye = Copy(b.level3.eyeModel, 17 * 24);
  l3Mouth = Copy(b.level3.mouthModel, 17 * 24);
  l3Nose = Copy(b.level3.noseModel, 7 * 16);
  l3Limits.assign(36, 1 << 30);
  l4Regression.assign(24 * 144, 0);
  l4Eye = Copy(b.level4.eyeModel, 17 * 24);
  l4Mouth = Copy(b.level4.mouthModel, 17 * 24);
  stumps128 = *b.level2.stumps;
  stumps192 = *b.level3.stumps;
  stumps320 = *b.level4.stumps;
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
