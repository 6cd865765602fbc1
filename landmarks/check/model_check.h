// Format and invariant checks of a landmark model bundle: the fixed tables
// and constants of the level records, table sizes as the fitter reads them,
// unit-length modes, patch mean shapes centred on the fixed centroids, and
// the geometry of every stump. For the tests and the training tools; the
// fitter itself never calls it.
#pragma once

#include <string>

#include "lmx/lmx_model.h"

// True when every check holds; otherwise false with the first failure
// described in *error.
bool LmxCheckModel(const LmxModel* model, std::string* error);
