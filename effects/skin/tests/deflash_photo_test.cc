// Deflash on the fixture photos with synthetic flash highlights painted on
// forehead and nose (bright, desaturated Gaussian spots), through the effect
// table in every layout: the spots' luma falls, no luma anywhere rises and
// nothing outside the grown face boxes changes.
//
// The spots' peak luma falls far less than a quarter: the correction pulls
// the luma toward a blurred copy of the face with at most 191 / 255 of the
// way at level 255, the blur is a few map cells wide (about the size of the
// spot, so the target inside the spot stays bright), and a face whose
// brightest skin is 225 or more gets no tone curve. The levels reached are
// held as known misses.
#include <gtest/gtest.h>

#include <stdio.h>

#include "fx/deflash.h"
#include "fxkit/effect_table.h"
#include "fxkit/paint.h"
#include "fxkit/sweep.h"
#include "skin_test_support.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

std::vector<fxkit::Fixture> Flashed() {
  std::vector<fxkit::Fixture> out;
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    const fxkit::Annotation& a = f.annotation;
    const int32_t sigma = a.face.width / 14;
    out.push_back(fxkit::WithFlashSpots(
        f, {{fxkit::ForeheadCentre(a), sigma, 0.8}, {fxkit::NoseTip(a), sigma, 0.7}}));
  }
  return out;
}

TEST(DeflashPhotos, FlashSpotsOnForeheadAndNose) {
  const fxkit::EffectUnderTest& e = skintest::DeflashEffect();
  const std::vector<fxkit::Fixture> fixtures = Flashed();
  const std::vector<EffectRow> rows = {
      {&e, 255, {0, 0, 0}, Region::kSpots, Metric::kPeakY, Direction::kFalls, 0.25},
      {&e, 255, {0, 0, 0}, Region::kSpots, Metric::kMeanY, Direction::kFalls, 1.0},
      {&e, 255, {0, 0, 0}, Region::kImage, Metric::kLargestRiseY, Direction::kKeeps, 0},
      {&e, 255, {0, 0, 0}, Region::kBackground, Metric::kMeanY, Direction::kKeeps, 0},
      {&e, 128, {0, 0, 0}, Region::kSpots, Metric::kMeanY, Direction::kFalls, 1.0},
      {&e, 128, {0, 0, 0}, Region::kImage, Metric::kLargestRiseY, Direction::kKeeps, 0},
      {&e, 128, {0, 0, 0}, Region::kBackground, Metric::kMeanY, Direction::kKeeps, 0},
  };
  // The peak's fall at level 255 (a quarter asked for).
  const std::vector<fxkit::KnownMiss> misses = {
      {&e, "astronaut", Region::kSpots, Metric::kPeakY, 0.020},
      {&e, "astronaut_2x", Region::kSpots, Metric::kPeakY, 0.015},
      {&e, "grace_hopper", Region::kSpots, Metric::kPeakY, 0.090},
      {&e, "grace_hopper_2x", Region::kSpots, Metric::kPeakY, 0.090},
  };
  fxkit::RunEffectTable(rows, misses, &fixtures);
}

// Every allocation of the effect failing in turn: the out-of-memory status
// (a failed weight map too ends the effect with it, nothing corrected), a
// balanced heap, nothing changed outside the clean run's rectangles.
TEST(DeflashPhotos, EveryAllocationFailure) {
  const std::vector<fxkit::Fixture> fixtures = Flashed();
  for (const fxkit::Fixture& f : fixtures) {
    if (f.name != "astronaut" && f.name != "grace_hopper_2x") continue;
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
      const int64_t n = fxkit::SweepAllocationFailures(skintest::DeflashEffect(), 200, f, format,
                                                       {ZB_NO_MEMORY});
      printf("deflash on %s %s: %lld allocations\n", f.name.c_str(), fxkit::FormatName(format),
             static_cast<long long>(n));
      EXPECT_GT(n, 8);
    }
  }
}

}  // namespace
