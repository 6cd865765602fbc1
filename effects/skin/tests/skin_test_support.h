// Skin smoothing as an effect of the test kit's table.
#pragma once

#include <vector>

#include "fxkit/effect_table.h"

namespace skintest {

// Skin smoothing with smoothingType 1, smoothingMode 1 and smoothingQuality 3
// (the engine's quality); it may touch the face records' and the region
// records' rectangles grown by the region blend's margin.
const fxkit::EffectUnderTest& SkinSmoothingEffect();

// The rectangles (bound pixels) skin smoothing may have changed on a record
// it ran on.
std::vector<GtRect> SmoothingMayTouch(const ZbBeautifier* b);

}  // namespace skintest
