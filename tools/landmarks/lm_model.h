// A landmark model under construction: every table of the four levels in
// growable vectors, bound into an LmxModel bundle the fitter's own code runs
// on, and the writer of the generated tables.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "lmx_internal.h"

namespace lmt {

struct ModelData {
  ModelData();
  ModelData(const ModelData&) = delete;
  ModelData& operator=(const ModelData&) = delete;

  // Level 1.
  std::vector<int32_t> meanShapes, l1Patch, shapeModel, featureModel, featureRegressors,
      pointRegressors, searchWeights, mouthModel, contourModel, coefLimits1, updateLimits,
      searchRanges;
  std::vector<uint8_t> kinds37;
  std::vector<int32_t> groupPoints[4], groupFeatures[4];
  std::vector<int16_t> groupWeights[4];
  // Levels 2 to 4.
  std::vector<int32_t> l2Limits, l2Space, l2SixA, l2SixB, l2Eye, l2Mouth, l2Reg, l2Search, l2Patch,
      l2Windows;
  std::vector<int32_t> l3Limits, l3Space, l3SixA, l3SixB, l3Eye, l3Mouth, l3Nose, l3Reg, l3Search,
      l3Patch, l3Windows;
  std::vector<int32_t> l4SixA, l4SixB, l4Eye, l4Mouth, l4Reg, l4Patch;
  std::vector<uint8_t> variant62, mode62, active62, active4, further62;
  LmxStumpSet stumps128, stumps192, stumps320;

  LmxModel bundle;
  // The per-level records as the fitter builds them from the bundle.
  LmxModelLevel levels[4];
  const LmxModelLevel* models[4];
  void Bind();
  // Levels above `count` are left out (null), as a fitter with fewer levels.
  const LmxModelLevel* const* Models() const { return models; }
};

// Writes the generated C++ source with every table and kLmxBuiltinModel.
bool WriteModelSource(const ModelData& m, const std::string& path, const std::string& header);

}  // namespace lmt
