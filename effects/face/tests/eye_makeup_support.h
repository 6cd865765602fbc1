// Catchlight, eyeshadow and mascara as effects of the test kit's table, with
// the rectangles each may change.
#pragma once

#include <vector>

#include "fxkit/annotation.h"
#include "fxkit/effect_table.h"
#include "zb/beautifier.h"

namespace eyetest {

// Eyeshadow (type 1, the row's colour as all three layer colours): the eye
// rings grown by the border's reach and the blend's alignment. Mascara
// (types 2 and 3): the boxes of both eye meshes left in the landmark buffer.
const fxkit::EffectUnderTest& EyeshadowEffect();
const fxkit::EffectUnderTest& MascaraEffect();

// Catchlight (type 2) on the records' annotated face analysis: it may
// change the two iris boxes of the record's catchlight geometry only.
const fxkit::EffectUnderTest& CatchlightEffect();

// A face-analysis record of face 0 of b holding the two irises (centre and
// radius in bound pixels, the visible iris from top to bottom), ready for
// the catchlight.
FaceAnalysis CatchlightRecord(const ZbBeautifier* b, const fxkit::Circle& left,
                              const fxkit::Circle& right);

}  // namespace eyetest
