// Synthetic additions painted onto the fixture photos, for the effects that
// correct something the sample photos do not show (flash highlights).
#pragma once

#include <stdint.h>

#include "fxkit/fixture.h"

namespace fxkit {

// A flash highlight: a bright, desaturated Gaussian spot. Every pixel moves
// toward white (Y 250, Cb and Cr 128) by strength * exp(-d^2 / (2 sigma^2)),
// d its distance from the centre, rounded to the nearest level.
struct FlashSpot {
  GtPoint centre;
  int32_t sigma;
  double strength;  // 0..1
};

// A copy of the fixture (planar 4:4:4) with the spots painted on and their
// discs of radius 2 sigma added to the annotation's spots.
Fixture WithFlashSpots(const Fixture& f, const std::vector<FlashSpot>& spots);

// Where flash highlights sit on the annotated face: the middle of the
// forehead patch, and the nose tip, two thirds of the way from the midpoint
// of the eye boxes to the top of the mouth box.
GtPoint ForeheadCentre(const Annotation& a);
GtPoint NoseTip(const Annotation& a);

}  // namespace fxkit
