// Face-analysis records made from an annotation, as the face analysis would
// leave them for the annotated face, so that the effects that read the
// analysis cache can run on hand-built records before (or without) the
// analysis itself.
#pragma once

#include <stdint.h>

#include "fxkit/annotation.h"
#include "zb/beautifier.h"

namespace fxkit {

// The record of face id, in the annotation's pixels (the bound image's):
// - both eye records found, with the annotated iris centre relative to the
//   face rectangle's top-left corner, the iris radius and the eye box as the
//   analysed region; eyesValid 1 and eyesFaceWidth the face width;
// - the contour as the contour estimation sets it up: the face box widened
//   to four eye distances E and to (h + 10 E) / 3 in height about the face
//   centre, turned by the eye angle; the skin reach on either side of the eye
//   midpoint taken from the annotated contour's sides at the eye line,
//   clamped to 1.5..2.2 eye distances and halved towards the inner bound as
//   the estimation does; contourValid and quadSet 1;
// - the catchlight's copies of the two eye records, the visible iris from
//   its top to its bottom (upperLid, lowerLid), catchlightFaceWidth the face
//   width, catchlightDone and catchlightValid 1.
// Everything else is zero.
FaceAnalysis AnnotatedFaceAnalysis(const Annotation& a, int32_t id);

}  // namespace fxkit
