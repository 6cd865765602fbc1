// Test-made landmark models: a mean-only model made from the built-in one
// (its mean shapes kept, every regressor, mode and stump zero, so each level
// returns its mean shape carried back by its crop's transform) whose tables a
// test can change, plus helpers for images.
#pragma once

#include <cstdint>
#include <vector>

#include "lmx_internal.h"

struct TestModel {
  TestModel();
  TestModel(const TestModel&) = delete;
  TestModel& operator=(const TestModel&) = delete;

  // Gives the component model of `points` points (mean then `modes` rows)
  // an x-translation mode and a y-translation mode (unit length in Q16) as
  // its first two modes.
  static void TranslationModes(std::vector<int32_t>& model, int32_t points);

  LmxModel model;
  // Level 1.
  std::vector<int32_t> l1PointRegressors, l1SearchWeights, l1Shape, l1Mouth, l1Contour,
      l1FeatureRegressors, l1CoefficientLimits;
  std::vector<int16_t> l1GroupWeights[4];
  // Level 2 to 4.
  std::vector<int32_t> l2Regression, l2Search, l2Space, l2Eye, l2Mouth, l2Limits;
  std::vector<int32_t> l3Regression, l3Search, l3Space, l3Eye, l3Mouth, l3Nose, l3Limits;
  std::vector<int32_t> l4Regression, l4Eye, l4Mouth;
  LmxStumpSet stumps128, stumps192, stumps320;
  // Points the tables at the vectors again after a test resized one.
  void Bind();
};

// A gray image with a deterministic texture (every block has gradients).
struct TestImage {
  TestImage(int32_t width, int32_t height, uint32_t seed = 1, int32_t pad = 0);
  GtImage image;
  std::vector<uint8_t> pixels;
};
