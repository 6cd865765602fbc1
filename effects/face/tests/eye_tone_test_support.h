// Eye circles, eyes enhancement and blush as effects of the test kit's table,
// with the rectangles each may change.
#pragma once

#include <vector>

#include "fxkit/effect_table.h"
#include "zb/beautifier.h"

namespace eyetone {

// Eye circles on the record's faces handed over as the caller's array (the
// face records brought back to bound-image pixels); it may change the
// regions under the eyes, cut to the image.
const fxkit::EffectUnderTest& EyeCirclesEffect();
// Eyes enhancement; it may change each eye's region.
const fxkit::EffectUnderTest& EyesEnhancementEffect();

// The caller's faces of a record: its face records in bound-image pixels.
std::vector<ZbFaceInput> CallerFaces(const ZbBeautifier* b);
// The regions under the eyes of the caller's faces, cut to the bound image.
std::vector<GtRect> EyeCirclesRegions(const ZbBeautifier* b, const std::vector<ZbFaceInput>& faces);
// The blush blend regions of a record (at least one entry: nowhere).
std::vector<GtRect> BlushRegions(const ZbBeautifier* b);

}  // namespace eyetone
