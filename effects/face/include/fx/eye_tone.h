// Eye-tone effects of the beautifier: eye circles (effect 15), which lightens
// the dark band under each eye, and eyes enhancement (effect 1), which
// sharpens, lifts and saturates each eye box. Both change the bound image in
// place and allocate only through the beautifier's heap.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

// ---------------------------------------------------------------------------
// Eye circles.

// Lightens the dark circles under both eyes of every face of the caller's
// array (count faces) whose two eye boxes have a width. The boxes are in
// bound-image pixels, or in detection pixels when the call had a reference
// image (noReferenceImage 0; they are then scaled by the detection-to-
// processed ratios). Per eye a region under the box, turned with the eye
// line, is corrected by CorrectEyeCircles. ZB_NOT_APPLICABLE when the call has
// no face records; the template load's failure (nothing changed); else 0,
// whatever the eyes gave (an eye whose mask, turned template, crop or blur
// cannot be made is left as it was).
int32_t ApplyEyeCircles(ZbBeautifier* b, const ZbFaceInput* faces, int32_t count);

// The region under an eye box (x, y, w, h) turned by angle degrees: a mask of
// 255 inside the turned rectangle of (1.5 w) x (0.75 h) (both even), 0 in the
// corners of its bounding box (even width and height, stride = width), and
// the region rectangle of the mask's size, its corner even, placed so that the
// unturned rectangle starts 0.75 h below the box top, centred across the box.
// mask must be empty; nothing is written when the mask cannot be made (a box
// narrower than 2 or lower than 2 pixels, or no memory).
void BuildEyeCirclesMask(Heap* heap, const GtRect* eye, int32_t angle, GtImage* mask,
                         GtRect* region);

// Corrects one region (inside the bound image) with its mask (the region's
// size) and the turned template (stretched over the region): a tone curve
// lifted from the mean of the coarse-blurred luma under the mask is applied
// to that blur, the fine detail is added back, and the result is blended in
// where it is brighter, weighted by the template alpha and eyeCirclesLevel.
// Only luma changes, and no pixel gets darker. 0 (also when the mask has no
// sampled position set: nothing changes); ZB_UNSUPPORTED for a bound format
// without a luma layout (nothing changes); ZB_INVALID_ARGUMENT for a mask or
// template without data; the blur's failure (nothing changes).
int32_t CorrectEyeCircles(ZbBeautifier* b, const GtRect* region, const GtImage* mask,
                          const GtImage* turnedTemplate);

// The tone curve of a region mean: m = min(mean * 1.177, 255); the identity
// for m < 2, else straight segments through (0, 0), (m / 2, 3m / 4), (m, m)
// and (255, 255).
void EyeCirclesToneCurve(uint32_t mean, uint8_t curve[256]);

// ---------------------------------------------------------------------------
// Eyes enhancement.

// Per face record with isFace and both eye boxes (detection pixels) set,
// EnhanceEyeRegion on the left box, then the right one. ZB_NOT_APPLICABLE
// when there is no record or none qualifies; the first result other than 0
// and ZB_NOT_APPLICABLE ends the effect with it (eyes done before stay
// done); otherwise the last eye's result.
int32_t ApplyEyesEnhancement(ZbBeautifier* b);

// One eye box (detection pixels): inside a feathered window over the box,
// the luma is sharpened against a blurred copy and run through a mid-tone
// lift, and Cb and Cr are pushed away from neutral, all in proportion to
// eyesEnhancementLevel. 0; ZB_NOT_APPLICABLE for a box outside the detection
// image or one that leaves no window; ZB_NO_MEMORY; the failures of the
// filters and of the masked table blend (ZB_UNSUPPORTED for its formats).
int32_t EnhanceEyeRegion(ZbBeautifier* b, const GtRect* eye);

// The bound-image region EnhanceEyeRegion changes for an eye box: the box
// scaled to the bound image, grown by a quarter of its longer side (at least
// 4 pixels) on every side, limited to the image, width and height even.
// False (region cleared) for a box outside the detection image.
bool EyeEnhanceRegion(const ZbBeautifier* b, const GtRect* eye, GtRect* region);

// The scale p of the window mask against the bound image: the ratio of the
// processed to the detection image's longer side, rounded, to the nearest
// power of two (ties to the lower; 1 when it rounds to 0).
int32_t EyeEnhanceMaskScale(const ZbBeautifier* b);

// The three curves, indexed by a sample value: a mid-tone lift of the luma
// (v + d(v), d rising from 0 to 13 at 107..148 and back to 0 from 252), and
// chroma gains of 1.2 (Cb) and 1.25 (Cr) about 128, truncated toward 128 and
// limited to 0..255.
struct EyeEnhanceCurves {
  uint8_t luma[256];
  uint8_t cb[256];
  uint8_t cr[256];
};
extern const EyeEnhanceCurves kEyeEnhanceCurves;
