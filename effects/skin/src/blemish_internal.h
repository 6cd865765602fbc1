// The geometry of blemish removal, shared with its tests.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

namespace fxskin {

// Where blemish removal works for one face, in bound-image pixels and at the
// reduced scale 1 / p.
struct BlemishRegions {
  GtRect face;          // the face scaled from detection coordinates
  GtRect r1;            // the face with a margin, limited to the image
  GtRect r2;            // r1 enlarged by a sixth, limited to the image
  GtRect faceP, r1P, r2P;
  int32_t p;            // a power of two
};

// The scale of a face region: max(w1, h1, 300) / 300 rounded half up, then
// the largest power of two not above it (1 below 2).
int32_t BlemishScale(int32_t w1, int32_t h1);

// The regions of a face record with the Q10 factors from detection to bound
// coordinates. The margin is 21/25 of the distance between the eye boxes'
// centres, or 2/5 of the face width when an eye box is empty; evenness
// follows the bound format's chroma.
void PlaceBlemishRegions(const ZbBeautifier* b, const FaceWork& w, int32_t sx, int32_t sy,
                         BlemishRegions* out);

// The window of a face U in a canvas of cw x ch: U stretched by a quarter of
// its size along the face's vertical axis (turned by the roll), moved an
// eighth sideways for a face turned out of the plane by 45 or 90 degrees
// (right and down for positive angles), 3 pixels wider on every side for a
// face narrower than 12, limited to the canvas and aligned to the format.
GtRect BlemishWindow(const GtRect& U, int32_t roll, int32_t outOfPlane, int32_t cw, int32_t ch,
                     GtFormat format);

}  // namespace fxskin
