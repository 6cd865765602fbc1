// Face records between image sizes, upright landmarks and a face's bounding
// rectangle from its stored contour. All leaf routines; only
// DerotateLandmarks allocates.
#pragma once

#include "gt/facerecords.h"
#include "gt/heap.h"
#include "gt/types.h"
#include "zb/beautifier.h"

// dst = src with the face rectangle and the three boxes scaled by the Q10
// factors (x and width by sx, y and height by sy); size 96; everything else
// copied (the landmark pointer is shared). Nothing for a null argument.
void ScaleFaceRecord(const ZbFaceInput* src, ZbFaceInput* dst, int32_t sx, int32_t sy);
// Maps a stored contour onto a face whose reference width, height and centre
// are preset in dst. Nothing is written when src's reference width or height
// is 0 or for a null argument.
void RescaleQuad(const ContourQuad* src, ContourQuad* dst);
// Bounding rectangle of the face's stored contour (first face-analysis
// record with the face's id) mapped onto the face, limited to the processed
// image; the zero rectangle when there is no record, its contour is not
// valid or its reference size is 0.
void FaceBoundingRect(const ZbBeautifier* beautifier, const ZbFaceInput* face, GtRect* out);
// The first 62 landmarks turned about the face centre by minus the eye-line
// angle, in a new heap block the caller frees. 0; ZB_INVALID_ARGUMENT for a
// null face, landmark pointer or out, or a landmark count below 62 (the
// buffer holds 250 points once it exists, 0 before); ZB_NO_MEMORY.
int32_t DerotateLandmarks(Heap* heap, const ZbFaceInput* face, GtPoint** out);
