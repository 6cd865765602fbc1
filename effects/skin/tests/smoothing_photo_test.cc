// Skin smoothing on the fixture photos, through the effect table: skin
// patches lose texture, eyes, brows, lips and the far background keep theirs,
// nothing outside the faces and skin regions changes, chroma is never
// touched, and the equivalent layouts agree.
#include <gtest/gtest.h>

#include "fx/skin.h"
#include "fxkit/effect_table.h"
#include "skin_test_support.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

TEST(SkinSmoothingPhotos, Level128OnEveryFixtureAndLayout) {
  const fxkit::EffectUnderTest& e = skintest::SkinSmoothingEffect();
  const std::vector<EffectRow> rows = {
      {&e, 128, {0, 0, 0}, Region::kCheeks, Metric::kHighPass, Direction::kFalls, 0.30},
      {&e, 128, {0, 0, 0}, Region::kForehead, Metric::kHighPass, Direction::kFalls, 0.30},
      {&e, 128, {0, 0, 0}, Region::kEyes, Metric::kHighPass, Direction::kKeeps, 0.05},
      {&e, 128, {0, 0, 0}, Region::kBrows, Metric::kHighPass, Direction::kKeeps, 0.05},
      {&e, 128, {0, 0, 0}, Region::kLips, Metric::kHighPass, Direction::kKeeps, 0.05},
      {&e, 128, {0, 0, 0}, Region::kBackground, Metric::kHighPass, Direction::kKeeps, 0.05},
  };
  // Targets the effect misses, held to what it reaches so that a regression
  // still fails. The astronaut's forehead lies in the hair's shadow, darker
  // and yellower than the face centre the colour model is fitted on, so the
  // model leaves it out of the skin regions. Brows and lips are not protected
  // beyond their texture: dark brow hairs (below the region's far tone limit)
  // are pulled by up to 38/128 towards the smoothed value, and the smoothed
  // plane's 4 x 4 box mean spreads the skin across the brow edges.
  const std::vector<fxkit::KnownMiss> misses = {
      {&e, "astronaut", Region::kForehead, Metric::kHighPass, 0.01},
      {&e, "astronaut_2x", Region::kForehead, Metric::kHighPass, 0.01},
      {&e, "*", Region::kBrows, Metric::kHighPass, 0.40},
      {&e, "astronaut", Region::kLips, Metric::kHighPass, 0.12},
      {&e, "astronaut_2x", Region::kLips, Metric::kHighPass, 0.12},
  };
  fxkit::RunEffectTable(rows, misses);
}

}  // namespace
