// Skin smoothing as an effect of the test kit's table.
#pragma once

#include <vector>

#include <stdlib.h>

#include <random>

#include "fxkit/beautifier.h"
#include "fxkit/effect_table.h"
#include "fxkit/image.h"

namespace skintest {

// Skin smoothing with smoothingType 1, smoothingMode 1 and smoothingQuality 3
// (the engine's quality); it may touch the face records' and the region
// records' rectangles grown by the region blend's margin.
const fxkit::EffectUnderTest& SkinSmoothingEffect();

// The rectangles (bound pixels) skin smoothing may have changed on a record
// it ran on.
std::vector<GtRect> SmoothingMayTouch(const ZbBeautifier* b);

// Skin toning type 5 (foundation) in mode 1, the foundation colour taken
// from the row's Cb and Cr; it may touch the whole image.
const fxkit::EffectUnderTest& FoundationEffect();

// Blemish removal; it may touch the enlarged region of every face.
const fxkit::EffectUnderTest& BlemishEffect();
// Those regions (bound pixels) on a record.
std::vector<GtRect> BlemishMayTouch(const ZbBeautifier* b);

// Deflash; it may touch each highlighted face as the correction grows it
// (the working rectangle and a quarter of the face width around it), in
// bound pixels, to the whole cells of the highlight map.
const fxkit::EffectUnderTest& DeflashEffect();
std::vector<GtRect> DeflashMayTouch(const ZbBeautifier* b);

// Synthetic images.

// A planar 4:4:4 image filled by a function of (x, y) giving Y, U, V.
template <typename F>
fxkit::Image Painted(int32_t w, int32_t h, F&& colour) {
  fxkit::Image im = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t c[3];
      colour(x, y, c);
      for (int p = 0; p < 3; ++p) im.Row(p, y)[x] = static_cast<uint8_t>(c[p]);
    }
  }
  return im;
}

struct SyntheticFace {
  GtRect rect;
  int32_t U, V;
};

// A bluish background with skin-coloured faces, each with two dark eyes and
// a little noise so that the colour covariance is not degenerate.
inline fxkit::Image FacesImage(int32_t w, int32_t h, const std::vector<SyntheticFace>& faces,
                 int32_t backgroundU = 150, int32_t backgroundV = 100) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-3, 3);
  return Painted(w, h, [&](int32_t x, int32_t y, int32_t* c) {
    c[0] = 90 + noise(rng);
    c[1] = backgroundU + noise(rng);
    c[2] = backgroundV + noise(rng);
    for (const SyntheticFace& f : faces) {
      const GtRect& r = f.rect;
      if (x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height) continue;
      c[0] = 170 + 2 * noise(rng);
      c[1] = f.U + noise(rng) / 2;
      c[2] = f.V + noise(rng) / 2;
      const int32_t ey = r.y + r.height / 3;
      for (int32_t ex : {r.x + r.width / 3, r.x + 2 * r.width / 3}) {
        if (abs(x - ex) < r.width / 10 && abs(y - ey) < r.height / 16) {
          c[0] = 40;
          c[1] = c[2] = 128;
        }
      }
    }
  });
}

inline fxkit::FaceSpec Face(const GtRect& r) {
  fxkit::FaceSpec f;
  f.face = r;
  const int32_t ey = r.y + r.height / 3;
  f.leftEye = GtRect{r.x + r.width / 3 - r.width / 8, ey - 8, r.width / 4, 16};
  f.rightEye = GtRect{r.x + 2 * r.width / 3 - r.width / 8, ey - 8, r.width / 4, 16};
  return f;
}

}  // namespace skintest
