// Eye circles and eyes enhancement on the fixture photos, in every layout of
// the effect table: where they change the image, by how much, and that
// nothing outside their regions changes.
#include <gtest/gtest.h>

#include <stdio.h>

#include "eye_tone_test_support.h"
#include "fxkit/effect_table.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

// Eye circles lift the under-eye bands and never darken a pixel.
TEST(EyeTonePhotos, EyeCirclesLiftTheUnderEyeBands) {
  const fxkit::EffectUnderTest& e = eyetone::EyeCirclesEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {0, 0, 0}, Region::kUnderEyes, Metric::kMeanY, Direction::kRises, 3.0},
      {&e, 200, {0, 0, 0}, Region::kBrows, Metric::kMeanY, Direction::kKeeps, 0.0},
      {&e, 200, {0, 0, 0}, Region::kForehead, Metric::kMeanY, Direction::kKeeps, 0.0},
      {&e, 200, {0, 0, 0}, Region::kLips, Metric::kMeanY, Direction::kKeeps, 0.0},
  };
  fxkit::RunEffectTable(rows);
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : fxkit::TableFormats()) {
      const uint8_t none[3] = {0, 0, 0};
      const fxkit::EffectRun run = fxkit::RunEffect(e, 200, none, f, format);
      ASSERT_EQ(run.status, ZB_OK);
      const fxkit::Image a = fxkit::As444(run.before), b = fxkit::As444(run.after);
      int64_t darker = 0, lighter = 0;
      for (int32_t y = 0; y < a.height(); ++y) {
        for (int32_t x = 0; x < a.width(); ++x) {
          darker += b.Row(0, y)[x] < a.Row(0, y)[x];
          lighter += b.Row(0, y)[x] > a.Row(0, y)[x];
        }
      }
      printf("  eye circles %-16s %-5s %lld pixels lighter, %lld darker\n", f.name.c_str(),
             fxkit::FormatName(format), static_cast<long long>(lighter),
             static_cast<long long>(darker));
      EXPECT_EQ(darker, 0) << f.name << " " << fxkit::FormatName(format);
      EXPECT_GT(lighter, 100) << f.name;
    }
  }
}

// Eyes enhancement raises the contrast and the saturation of the eyes.
TEST(EyeTonePhotos, EyesEnhancementRaisesTheEyesContrast) {
  const fxkit::EffectUnderTest& e = eyetone::EyesEnhancementEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {0, 0, 0}, Region::kEyes, Metric::kHighPass, Direction::kRises, 0.50},
      {&e, 200, {0, 0, 0}, Region::kIrises, Metric::kSaturation, Direction::kRises, 0.05},
      {&e, 200, {0, 0, 0}, Region::kForehead, Metric::kMeanY, Direction::kKeeps, 0.0},
      {&e, 200, {0, 0, 0}, Region::kLips, Metric::kMeanCr, Direction::kKeeps, 0.0},
  };
  fxkit::RunEffectTable(rows);
}

}  // namespace
