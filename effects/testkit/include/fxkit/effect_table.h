// The effect table: one row per expectation of an effect on the fixture
// photos (effect, level, colour, region, metric, expected direction and least
// size), run on every fixture in every bound layout that the real photos come
// in. No golden images: there is no reference output to match, only the
// direction and size of a change in an annotated region.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "zb/beautifier.h"

namespace fxkit {

// An effect the table can run.
struct EffectUnderTest {
  const char* name;
  ZbEffectRoutine apply;
  // Sets the effect's level, colour (Y, Cb, Cr; may be ignored), type and mode
  // fields on a bound record.
  void (*configure)(ZbBeautifier* b, uint8_t level, const uint8_t colour[3]);
  // The rectangles of the bound image the effect may change, read from the
  // record after the effect ran (null: the whole image).
  std::vector<GtRect> (*mayTouch)(const ZbBeautifier* b);
  bool lumaOnly;                 // chroma must stay byte for byte
  std::vector<int32_t> statuses; // statuses a run on a fixture may end with
  // Layouts of the table the effect does not work in: a run there must end
  // with unsupportedStatus and leave the image as it was; no row is measured.
  std::vector<GtFormat> unsupportedFormats = {};
  int32_t unsupportedStatus = ZB_NOT_APPLICABLE;
  // False when the effect samples chroma differently in NV12 and in I420 (the
  // two must then agree in luma only; NV12 and NV21 still agree in full).
  bool sameChromaAcross420 = true;
};

// kPeakY: the relative change of the region's largest luma; kLargestRiseY:
// the largest rise of one pixel's luma in levels (0 when none rises, so
// kKeeps 0 says that no luma of the region rises). kIrisRadius: the
// relative growth of each annotated iris disc, the
// magnification of its content (ContentScale) less 1; kShiftX: the
// horizontal motion of the region's content in face widths (ContentShift,
// positive to the image's right); kDisplacement: the length of the content's
// motion in pixels. These three are measured on each part of a region on its
// own, and the part that meets the row least decides (the smallest change
// for kRises, the largest for kFalls, the largest magnitude for kKeeps).
// kCbToward, kCrToward: the share of the distance from the region's mean Cb
// (Cr) before to the row's colour that the mean moved (1 = reached it).
enum class Metric {
  kHighPass, kSaturation, kMeanY, kMeanCb, kMeanCr, kCbToward, kCrToward,
  kIrisRadius, kShiftX, kDisplacement, kPeakY, kLargestRiseY
};
enum class Direction { kFalls, kRises, kKeeps };
const char* MetricName(Metric m);

struct EffectRow {
  const EffectUnderTest* effect;
  uint8_t level;
  uint8_t colour[3];
  Region region;
  Metric metric;
  Direction direction;
  // High-pass energy, saturation, iris radius and peak luma: the least
  // relative change (kFalls, kRises) or the largest one (kKeeps), e.g. 0.30;
  // the mean changes and the largest rise: levels; the shares toward the
  // colour: shares, e.g. 0.33; kShiftX: face widths; kDisplacement: pixels.
  double leastSize;
  // Measured only on the fixtures whose name begins with this (null: all),
  // e.g. "astronaut" for a row about what only that photo shows.
  const char* onlyOn = nullptr;
};

// The layouts every row runs on.
const std::vector<GtFormat>& TableFormats();

// One run of an effect on a fixture converted to a layout, through a
// hand-built record with the annotated face and its face-analysis record
// (AnnotatedFaceAnalysis).
struct EffectRun {
  std::string fixture;
  GtFormat format = 0;
  Image before, after;
  int32_t status = 0;
  std::vector<GtRect> mayTouch;  // empty: anywhere
};
EffectRun RunEffect(const EffectUnderTest& e, uint8_t level, const uint8_t colour[3],
                    const Fixture& f, GtFormat format, Heap* heap = &DefaultHeap);

// The measured value of a row on a run: the relative change (high-pass,
// saturation) or the mean change in levels. pixels receives the region's size
// (0 when the fixture has no such region).
double RowChange(const EffectRow& row, const EffectRun& run, const Annotation& a, int64_t* pixels);

// A target a row misses on a fixture, stated as missed: the run prints
// "MISSED" with its figure and is held to the looser bound instead, so that a
// regression still fails.
struct KnownMiss {
  const EffectUnderTest* effect;
  const char* fixture;  // a fixture name, or "*" for every fixture
  Region region;
  Metric metric;
  double bound;  // kFalls: the change must still be <= -bound; kKeeps: |change| <= bound
};

// Runs every row on every fixture (AllFixtures(), or the given ones, e.g.
// fixtures with synthetic spots painted on) and layout (each distinct
// effect, level and colour once per fixture and layout), with gtest
// expectations: the status,
// each row's direction and size, no change outside the effect's rectangles,
// chroma untouched for luma-only effects, and equal results for the layouts
// that hold the same samples (NV12, NV21 and I420); in a layout the effect
// does not support, its status and an unchanged image. Prints one line per
// row and run with the figures.
void RunEffectTable(const std::vector<EffectRow>& rows,
                    const std::vector<KnownMiss>& misses = {},
                    const std::vector<Fixture>* fixtures = nullptr);

}  // namespace fxkit
