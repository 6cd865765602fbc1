// Fitting steps of the landmark model: each fills some tables of a
// ModelData from samples that the fitter's own code has carried to the
// point where the tables are read.
#pragma once

#include <stdint.h>

#include <vector>

#include "lm_views.h"

namespace lmt {

struct FitSettings {
  int threads = 6;
  uint64_t seed = 20250101;
  double ridge = 1e-3;       // ridge weight, relative to the mean diagonal of X^T X
  int stumpSamples = 3000;   // samples per point for the stump boosting
  int stumpPool = 400;       // rectangle features drawn per point
  bool verbose = true;
};

// The base mean shape and the two correction shapes (model units), fitted so
// that the run time's placement from the engine's eyes lands on the truth;
// and the patch mean shapes of every level (Q16, centroids at the fixed
// constants). Reports the base shape's eye and eye-to-mouth distances.
void FitMeanShapes(std::vector<Sample*>& train, ModelData& m, const FitSettings& fs);

// Level 1: shape, feature and component models, feature regressors, point
// regressors and searches (passes 0 and 1 of the model path).
void FitLevel1(std::vector<Sample*>& train, ModelData& m, const FitSettings& fs);
// The group regressors of the eye-start path (faces with eyes and no mouth).
void FitLevel1Groups(std::vector<Sample*>& train, ModelData& m, const FitSettings& fs);
// Levels 2 to 4: shape spaces and limits, component models, regressions,
// searches and stump sets. Samples are carried through the levels before.
void FitLevel(int level, std::vector<Sample*>& train, ModelData& m, const FitSettings& fs);

}  // namespace lmt
