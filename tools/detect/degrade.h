// Degradations that make clean training material look like real pictures:
// uneven and dim lighting, gamma and contrast changes, blur, sensor noise,
// loss of resolution (downscaled and upscaled again, smoothly or by the
// nearest pixel, as the engine's working copy resamples), JPEG at a low
// quality, and a slight out-of-plane turn of a face window.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "dq_common.h"

// What one drawn chain did (for the notes and the tests).
struct DegradeChain {
  double gamma = 1.0, contrast = 1.0, offset = 0.0;  // v' = mean + contrast (v^gamma - mean) + offset
  double ramp = 0.0, rampAngle = 0.0;                // multiplicative light ramp across the image
  double blur = 0.0;                                 // Gaussian sigma, pixels
  double noise = 0.0;                                // Gaussian sigma, grey levels
  double resample = 1.0;                             // downscaled by this factor and back
  bool nearest = false;                              // ... by the nearest pixel
  int32_t jpegQuality = 0;                           // 0: no JPEG round trip
  double turn = 0.0;                                 // horizontal perspective squeeze (window only)
  bool Any() const {
    return gamma != 1.0 || contrast != 1.0 || offset != 0.0 || ramp != 0.0 || blur > 0 ||
           noise > 0 || resample > 1.0 || jpegQuality > 0 || turn != 0.0;
  }
};

// Draws a chain of one to three degradations (with window set the
// out-of-plane squeeze is among them), each with a drawn strength.
DegradeChain DrawDegradeChain(Rng* r, bool window);

// Applies a chain to an image in place, in the order a camera and a file
// would: light, gamma and contrast, blur, noise, resolution, JPEG. The
// squeeze is about the image centre. The noise is drawn from seed.
void ApplyDegradeChain(const DegradeChain& c, uint64_t seed, Gray* g);

// The JPEG round trip of a gray image at a quality (libjpeg).
bool JpegRoundTrip(Gray* g, int32_t quality);
