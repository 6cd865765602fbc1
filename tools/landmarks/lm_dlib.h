// dlib's 68-point shape predictor as a yardstick of the evaluation (built
// only when dlib is installed; never linked into a deliverable).
#pragma once

#include <array>

#include "lm_data.h"

namespace lmt {

// Loads the predictor once; false when it is not available.
bool DlibAvailable();
// Fits the 68 points inside the box (left, top, right, bottom, pixels).
bool DlibFit(const Gray& img, long left, long top, long right, long bottom,
             std::array<double, 136>* out);

}  // namespace lmt
