// Skin toning toward a warm and a cool foundation on the fixture photos,
// through the effect table: the skin patches' chroma moves toward the
// foundation, eyes, hair and the far background keep theirs, the
// equivalent layouts agree; a neutral foundation, and any foundation at
// level 0, leave every byte.
#include <gtest/gtest.h>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/effect_table.h"
#include "skin_test_support.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

TEST(FoundationPhotos, WarmAndCoolAtLevel200) {
  const fxkit::EffectUnderTest& e = skintest::FoundationEffect();
  // Foundation colours as (Y, Cb, Cr), both warmer or cooler than the skin of
  // both photos (Grace Hopper's cheeks reach Cr 175) and far enough from
  // neutral for the envelopes' full pull: warm an orange (R, G, B about 223,
  // 99, 29), cool a sky blue (50, 149, 227).
  const uint8_t warm[3] = {0, 72, 196}, cool[3] = {0, 184, 72};
  std::vector<EffectRow> rows;
  for (const uint8_t* c : {warm, cool}) {
    const bool isWarm = c == warm;
    const Direction cb = isWarm ? Direction::kFalls : Direction::kRises;
    const Direction cr = isWarm ? Direction::kRises : Direction::kFalls;
    for (Region skin : {Region::kCheeks, Region::kForehead}) {
      rows.push_back({&e, 200, {c[0], c[1], c[2]}, skin, Metric::kMeanCb, cb, 3.0});
      rows.push_back({&e, 200, {c[0], c[1], c[2]}, skin, Metric::kMeanCr, cr, 3.0});
      rows.push_back({&e, 200, {c[0], c[1], c[2]}, skin, Metric::kMeanY, Direction::kKeeps, 0.0});
    }
    for (Region other : {Region::kEyes, Region::kHair, Region::kBackground}) {
      for (Metric m : {Metric::kMeanCb, Metric::kMeanCr, Metric::kMeanY}) {
        rows.push_back({&e, 200, {c[0], c[1], c[2]}, other, m, Direction::kKeeps, 1.0});
      }
    }
  }
  // Targets the effect misses, held to the level it reaches. The mask has
  // one weight per 8 x 8 block, enlarged bilinearly: the eye openings (a few
  // blocks wide) take the weights of the skin around them, and so do the
  // strands of hair beside the face. On the astronaut's 2x crop the face is
  // large enough for the effect to tone the whole image (mode 2), which
  // reaches the wall behind her, whose beige lies near the skin's colour.
  std::vector<fxkit::KnownMiss> misses;
  const struct {
    const char* fixture;
    Region region;
    double bound;
  } levels[] = {
      {"astronaut", Region::kEyes, 33},      {"astronaut_2x", Region::kEyes, 31},
      {"grace_hopper", Region::kEyes, 19},   {"grace_hopper_2x", Region::kEyes, 21},
      {"astronaut", Region::kHair, 7},       {"astronaut_2x", Region::kHair, 16},
      {"grace_hopper", Region::kHair, 28},   {"grace_hopper_2x", Region::kHair, 27},
      {"astronaut_2x", Region::kBackground, 14},
  };
  for (const auto& l : levels) {
    for (Metric m : {Metric::kMeanCb, Metric::kMeanCr}) misses.push_back({&e, l.fixture, l.region, m, l.bound});
  }
  fxkit::RunEffectTable(rows, misses);
}

TEST(FoundationPhotos, NeutralOrLevelZeroIsByteIdentical) {
  const fxkit::EffectUnderTest& e = skintest::FoundationEffect();
  const uint8_t neutral[3] = {0, 128, 128}, strong[3] = {0, 60, 200};
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : fxkit::TableFormats()) {
      for (const auto& [level, colour] :
           {std::pair<uint8_t, const uint8_t*>{200, neutral}, {255, neutral}, {0, strong}}) {
        const fxkit::EffectRun run = fxkit::RunEffect(e, level, colour, f, format);
        EXPECT_EQ(run.status, ZB_OK) << f.name;
        EXPECT_TRUE(fxkit::SameBytes(run.before, run.after))
            << f.name << " " << fxkit::FormatName(format) << " level " << int{level};
      }
    }
  }
}

}  // namespace
