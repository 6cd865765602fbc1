// The face effects as effects of the test kit's table, and small helpers of
// their tests.
#pragma once

#include <vector>

#include "fxkit/effect_table.h"
#include "zb/beautifier.h"

namespace facetest {

// Lipstick, lip liner, lip sharpening (type 2) and eyeliner (type 3) with the
// rectangles each may change: a used face's lip rectangle, or the boxes of
// both eyes' mesh points the eyeliner left in the face's landmark buffer.
const fxkit::EffectUnderTest& LipstickEffect();
const fxkit::EffectUnderTest& LiplinerEffect();
const fxkit::EffectUnderTest& LipSharpeningEffect();
const fxkit::EffectUnderTest& EyelinerEffect();

// The boxes of the two eye meshes of a face's landmark buffer (points 100..128
// with 12 and 15, 150..178 with 18 and 21).
std::vector<GtRect> EyeMeshBoxes(const GtPoint* landmarks);

}  // namespace facetest
