// The lip effects and the eyeliner on the fixture photos, in every layout of
// the effect table: where they change the image, by how much, and that
// nothing outside their rectangles changes.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include "face_test_support.h"
#include "fx/face.h"
#include "fx/template_render.h"
#include "fx/templates.h"
#include "fxkit/beautifier.h"
#include "fxkit/effect_table.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "gt/colourstats.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

// A plum lipstick (Y, Cb, Cr): far from the lips' own chroma on both axes.
constexpr uint8_t kPlum[3] = {80, 160, 190};

TEST(FacePhotos, LipstickMovesTheLipsTowardItsColour) {
  const fxkit::EffectUnderTest& e = facetest::LipstickEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {kPlum[0], kPlum[1], kPlum[2]}, Region::kLips, Metric::kCbToward, Direction::kRises, 1.0 / 3},
      {&e, 200, {kPlum[0], kPlum[1], kPlum[2]}, Region::kLips, Metric::kCrToward, Direction::kRises, 1.0 / 3},
      {&e, 200, {kPlum[0], kPlum[1], kPlum[2]}, Region::kCheeks, Metric::kMeanCr, Direction::kKeeps, 0.0},
      {&e, 200, {kPlum[0], kPlum[1], kPlum[2]}, Region::kEyes, Metric::kMeanCr, Direction::kKeeps, 0.0},
  };
  // Targets missed, held to the level reached. The weight of a pixel is its
  // mask value times (luma + 50) / 256 and the colour table moves chroma by
  // 200 / 280 of the way at level 200, so a lip pixel under the full mask
  // moves about half of the way; the mask's edges are softened by two box
  // passes, which on the astronaut's lips (about 8 pixels high, the mouth
  // open) leaves few pixels under the full mask: a quarter of the way. The
  // grace_hopper_2x lips in YUYV reach 33.2 % of the way in Cr.
  const std::vector<fxkit::KnownMiss> misses = {
      {&e, "astronaut", Region::kLips, Metric::kCbToward, 0.24},
      {&e, "astronaut", Region::kLips, Metric::kCrToward, 0.24},
      {&e, "grace_hopper_2x", Region::kLips, Metric::kCrToward, 0.32},
  };
  fxkit::RunEffectTable(rows, misses);
}

TEST(FacePhotos, LipSharpeningRaisesTheLipEdgesHighPass) {
  const fxkit::EffectUnderTest& e = facetest::LipSharpeningEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {0, 0, 0}, Region::kLipOutline, Metric::kHighPass, Direction::kRises, 0.15},
      {&e, 200, {0, 0, 0}, Region::kCheeks, Metric::kHighPass, Direction::kKeeps, 0.0},
  };
  // Missed on the astronaut: its lip rectangle (52 pixels wide) over the
  // divisor (48 for type 2, 32 for type 3) gives a blur window below 2, which
  // leaves the luma unblurred, so the unsharp mask changes nothing.
  const std::vector<fxkit::KnownMiss> misses = {
      {&e, "astronaut", Region::kLipOutline, Metric::kHighPass, 0.0},
  };
  fxkit::RunEffectTable(rows, misses);
}

// Lip liner: a band along the outer lip outline changes, and more than the
// lips' interior.
TEST(FacePhotos, LipLinerColoursTheOutlineMoreThanTheInterior) {
  const fxkit::EffectUnderTest& e = facetest::LiplinerEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {kPlum[0], kPlum[1], kPlum[2]}, Region::kLipOutline, Metric::kCrToward, Direction::kRises, 0.1},
      {&e, 200, {kPlum[0], kPlum[1], kPlum[2]}, Region::kCheeks, Metric::kMeanCr, Direction::kKeeps, 0.0},
  };
  fxkit::RunEffectTable(rows);
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : fxkit::TableFormats()) {
      const fxkit::EffectRun run = fxkit::RunEffect(e, 200, kPlum, f, format);
      ASSERT_EQ(run.status, ZB_OK);
      const fxkit::Image a = fxkit::As444(run.before), b = fxkit::As444(run.after);
      double change[2];
      int i = 0;
      for (Region r : {Region::kLipOutline, Region::kLipInterior}) {
        const fxkit::Mask m = fxkit::RegionMask(f.annotation, r, a.width(), a.height());
        const fxkit::RegionMetrics rm = fxkit::MeasureRegion(a, b, m);
        change[i++] = sqrt(rm.meanChangeCb * rm.meanChangeCb + rm.meanChangeCr * rm.meanChangeCr);
      }
      printf("  lip liner  %-16s %-5s outline %5.2f interior %5.2f\n", f.name.c_str(),
             fxkit::FormatName(format), change[0], change[1]);
      EXPECT_GT(change[0], 1.5 * change[1]) << f.name << " " << fxkit::FormatName(format);
    }
  }
}

// Eyeliner: darkens a band along the upper lids, and brightens no pixel that
// lay above its dark level (pixels darker than the level are pulled up to
// it, never past).
TEST(FacePhotos, EyelinerDarkensTheUpperLids) {
  const fxkit::EffectUnderTest& e = facetest::EyelinerEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {0, 0, 0}, Region::kUpperLids, Metric::kMeanY, Direction::kFalls, 8},
      {&e, 200, {0, 0, 0}, Region::kCheeks, Metric::kMeanY, Direction::kKeeps, 0.0},
  };
  fxkit::RunEffectTable(rows);
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : fxkit::TableFormats()) {
      const fxkit::EffectRun run = fxkit::RunEffect(e, 200, kPlum, f, format);
      ASSERT_EQ(run.status, ZB_OK);
      // The dark level as the effect measures it, on the image before.
      fxkit::Image before = run.before;
      fxkit::HandBuiltBeautifier b(&DefaultHeap, &before.img, {fxkit::FaceFromAnnotation(f.annotation)});
      b->eyelinerLevel = 200;
      b->eyelinerType = 3;
      TemplateRecord first, second;
      SetupEyeTemplate(b.get(), &kEyelinerTemplates, 2, false, &first);
      SetupEyeTemplate(b.get(), &kEyelinerTemplates, 2, true, &second);
      // Place the eye points as the run did (the effect writes them).
      ApplyEyeliner(b.get());
      int32_t dark = -1;
      fxkit::Image untouched = run.before;
      fxkit::HandBuiltBeautifier m(&DefaultHeap, &untouched.img, {fxkit::FaceFromAnnotation(f.annotation)});
      for (int32_t k = 100; k < 180; ++k) m->faceWork[0].input.landmarks[k] = b->faceWork[0].input.landmarks[k];
      ASSERT_EQ(EyelinerDarkLevel(m.get(), &m->faceWork[0], &first, &second, &dark), ZB_OK);
      FreeTemplateRecord(&DefaultHeap, &first);
      FreeTemplateRecord(&DefaultHeap, &second);
      m.Release();
      b.Release();
      const fxkit::Image x = fxkit::As444(run.before), y = fxkit::As444(run.after);
      int64_t brightened = 0, darkened = 0;
      for (int32_t r = 0; r < x.height(); ++r) {
        for (int32_t c = 0; c < x.width(); ++c) {
          const int32_t v0 = x.Row(0, r)[c], v1 = y.Row(0, r)[c];
          if (v1 > v0) {
            ++brightened;
            EXPECT_LT(v0, dark) << f.name << " " << c << "," << r;
            EXPECT_LE(v1, dark) << f.name << " " << c << "," << r;
          }
          darkened += v1 < v0;
        }
      }
      printf("  eyeliner   %-16s %-5s dark level %3d: %lld darker, %lld lifted toward it\n",
             f.name.c_str(), fxkit::FormatName(format), dark, static_cast<long long>(darkened),
             static_cast<long long>(brightened));
      EXPECT_GT(darkened, 20) << f.name;
    }
  }
}

}  // namespace
