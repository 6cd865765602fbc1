// Shared pieces of the warp tests: random images, synthetic faces with their
// face-analysis records, and the two effects as rows of the test kit's table.
#pragma once

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "fxkit/analysis.h"
#include "fxkit/annotation.h"
#include "fxkit/beautifier.h"
#include "fxkit/effect_table.h"
#include "fxkit/image.h"
#include "zb/beautifier.h"

namespace warptest {

// Every byte of every plane random.
inline fxkit::Image Random(GtFormat f, int32_t w, int32_t h, uint32_t seed) {
  fxkit::Image im = fxkit::Image::Make(f, w, h);
  std::mt19937 rng(seed);
  for (auto& p : im.planes) {
    for (auto& b : p) b = static_cast<uint8_t>(rng());
  }
  return im;
}

// A smooth image with texture at every scale: luma and chroma from sums of
// sines, so that a warp shows and a bilinear sample of it is close to the
// underlying pattern.
fxkit::Image Pattern(GtFormat f, int32_t w, int32_t h);

// An annotation of a face in the box: eye boxes a quarter of the width wide
// at a third of the height, irises of radius width / 24 in them, tilted by
// moving the right eye up by tiltRise pixels; no contour (the skin reach then
// takes its outer bound).
fxkit::Annotation SyntheticFace(const GtRect& face, int32_t tiltRise = 0);

// The faces as a hand-built record takes them, and their analysis records
// (ids 0, 1, ... in order) installed on the record.
std::vector<fxkit::FaceSpec> Specs(const std::vector<fxkit::Annotation>& faces);
void Attach(fxkit::HandBuiltBeautifier* b, const std::vector<fxkit::Annotation>& faces);

// The two effects as the table runs them.
const fxkit::EffectUnderTest& EyesEnlargementEffect();
const fxkit::EffectUnderTest& FaceSlimmingEffect();

// The lens squares of both eyes of every face record on a record the eyes
// effect ran on (bound pixels).
std::vector<GtRect> LensSquares(const ZbBeautifier* b);
// The regions the face slimming warp changes on a record (bound pixels).
std::vector<GtRect> SlimmingRegions(const ZbBeautifier* b);

}  // namespace warptest
