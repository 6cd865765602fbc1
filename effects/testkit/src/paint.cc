// Synthetic additions to the fixture photos (contract in fxkit/paint.h).
#include "fxkit/paint.h"

#include <math.h>

namespace fxkit {

namespace {

// Adds bright spots to a copy of a fixture and derives face points from its annotation. Mix moves
// a sample towards a target by the share g, so 150 towards 250 at 0.5 becomes 200. Each spot is
// recorded in the annotation of the copy, which keeps masks built from it in step with the pixels.
int32_t Mix(int32_t v, int32_t target, double g) {
  return static_cast<int32_t>(lround(v + (target - v) * g));
}

}  // namespace

Fixture WithFlashSpots(const Fixture& f, const std::vector<FlashSpot>& spots) {
  Fixture out = f;
  for (const FlashSpot& s : spots) {
    const int32_t reach = 3 * s.sigma;
    for (int32_t y = s.centre.y - reach; y <= s.centre.y + reach; ++y) {
      for (int32_t x = s.centre.x - reach; x <= s.centre.x + reach; ++x) {
        if (x < 0 || y < 0 || x >= out.image.width() || y >= out.image.height()) continue;
        const double dx = x - s.centre.x, dy = y - s.centre.y;
        // A Gaussian: full strength at the centre, about 0.61 of it at one sigma and 0.011 at the
        // box edge of three, so the cut-off hardly shows.
        const double g = s.strength * exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma));
        uint8_t* Y = out.image.Row(0, y) + x;
        uint8_t* U = out.image.Row(1, y) + x;
        uint8_t* V = out.image.Row(2, y) + x;
        *Y = static_cast<uint8_t>(Mix(*Y, 250, g));
        *U = static_cast<uint8_t>(Mix(*U, 128, g));
        *V = static_cast<uint8_t>(Mix(*V, 128, g));
      }
    }
    out.annotation.spots.push_back(Circle{s.centre.x, s.centre.y, 2 * s.sigma});
  }
  return out;
}

GtPoint ForeheadCentre(const Annotation& a) {
  return GtPoint{a.forehead.x + a.forehead.width / 2, a.forehead.y + a.forehead.height / 2};
}

GtPoint NoseTip(const Annotation& a) {
  const int32_t ex = (a.leftEye.x + a.leftEye.width / 2 + a.rightEye.x + a.rightEye.width / 2) / 2;
  const int32_t ey = (a.leftEye.y + a.leftEye.height / 2 + a.rightEye.y + a.rightEye.height / 2) / 2;
  const int32_t mx = a.mouth.x + a.mouth.width / 2, my = a.mouth.y;
  // Two thirds of the way from the midpoint of the eyes to the top edge of the mouth: eyes at y =
  // 90 and mouth at 150 give 130.
  return GtPoint{ex + 2 * (mx - ex) / 3, ey + 2 * (my - ey) / 3};
}

}  // namespace fxkit
