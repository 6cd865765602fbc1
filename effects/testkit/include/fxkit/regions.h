// Region masks from an annotation and the metrics the effect tests measure
// over them.
#pragma once

#include <stdint.h>

#include <vector>

#include "fxkit/annotation.h"
#include "fxkit/image.h"

namespace fxkit {

enum class Region {
  kFace,        // the face rectangle
  kLips,        // between the outer and the inner lip outline
  kTeeth,       // inside the inner lip outline
  kEyes,        // both eye openings (inside the eye rings)
  kIrises,      // both iris discs
  kUnderEyes,   // the two bands below the eyes
  kBrows,       // both brow outlines
  kCheeks,      // both cheek patches
  kForehead,    // the forehead patch
  kBackground,  // the plain areas far from the face
  kLipOutline,  // lips within a tenth of the lip's middle height (at least
                // 1.5 pixels) of the outer lip outline
  kLipInterior, // lips farther than a quarter of that height from the outer
                // outline
  kUpperLids,   // above each eye's upper lid line, outside the eye, within a
                // tenth of the eye's width (at least 1.5 pixels) of the line,
                // between the eye's corners
  kHair,        // the hair patches
  kNose,        // a disc about the nose tip, a tenth of the face width
  kLeftFaceEdge,   // a band about the face's outline on the image's left,
  kRightFaceEdge,  // and on its right (a twelfth of the face width each way)
  kSpots,       // the discs of the synthetic spots painted on (fxkit/paint.h)
  kImage,       // every pixel
};
const char* RegionName(Region r);

// One byte per pixel (non-zero inside), width x height; pixel centres are
// tested against the outlines. Regions of two parts (eyes, irises, under-eye
// bands, brows, cheeks) mark the part on the image's left 1 and the one on its
// right 2; other regions are one part, 1.
struct Mask {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> inside;
  int64_t Count() const;
};
Mask RegionMask(const Annotation& a, Region region, int32_t width, int32_t height);

// Over the pixels of a mask, of two images of one size and layout (compared
// as Y, Cb, Cr at every pixel):
struct RegionMetrics {
  int64_t pixels = 0;
  double meanChangeY = 0, meanChangeCb = 0, meanChangeCr = 0;  // after - before
  double highPassBefore = 0, highPassAfter = 0;   // mean squared luma - 3x3 mean
  double saturationBefore = 0, saturationAfter = 0;  // mean chroma distance from 128
  int32_t peakYBefore = 0, peakYAfter = 0;  // the largest luma
  int32_t largestRiseY = 0;                 // the largest rise of one pixel's luma (0 if none)
  double meanCbBefore = 0, meanCrBefore = 0;
};
RegionMetrics MeasureRegion(const Image& before, const Image& after, const Mask& mask);

// The magnification of the content of a disc from before to after: the
// scale s (found to a hundredth, with a shift t to a quarter pixel) for which
// after(c + t + s (p - c)), sampled bilinearly, best matches before(p) over
// the pixels p of the disc about c. 1 for a disc outside the image.
double ContentScale(const Image& before, const Image& after, const Circle& disc);

// The motion of the content of one part of a mask from before to after: the
// whole-pixel shift s within +-maxShift (horizontal only when horizontalOnly)
// that minimises the mean squared luma difference of after(p) and
// before(p - s) over the part's pixels, refined to a fraction on each axis by
// a parabola through the neighbouring shifts (good to about a quarter pixel).
struct Shift {
  double x = 0, y = 0;
};
Shift ContentShift(const Image& before, const Image& after, const Mask& mask, uint8_t part,
                   int32_t maxShift, bool horizontalOnly);

// High-pass energy of the luma over a mask: the mean of (Y - mean of its 3x3
// neighbourhood inside the image)^2.
double HighPassEnergy(const Image& image, const Mask& mask);

// Pixels whose Y, Cb or Cr differs between the images and that lie outside
// every one of the rectangles.
int64_t ChangedOutside(const Image& before, const Image& after, const std::vector<GtRect>& allowed);
// Pixels whose Y, Cb or Cr differs anywhere.
int64_t ChangedPixels(const Image& before, const Image& after);

}  // namespace fxkit
