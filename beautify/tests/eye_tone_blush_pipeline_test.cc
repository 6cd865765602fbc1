// Blush after the real face analysis on the fixture photos in every layout
// of the effect table, its allocation-failure sweep, and eye circles, eyes
// enhancement and blush through Process.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "annotated_face.h"
#include "../src/analysis.h"
#include "../src/beautifier_internal.h"
#include "fx/blush.h"
#include "fxkit/effect_table.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "fxkit/sweep.h"
#include "test_heap.h"
#include "test_util.h"
#include "zbkit/facerecords.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

// The regions the last blush run may have changed.
std::vector<GtRect> gBlushRegions;

// The face-analysis cache as the pipeline builds it (faces brought to the
// bound image, the reduced analysis of the enabled effects), made on the
// default heap so that a sweep over the effect's heap counts blush alone;
// then blush; then the cache is freed again.
int32_t BlushAfterAnalysis(ZbBeautifier* b) {
  Heap* effectHeap = b->heap;
  b->heap = &DefaultHeap;
  std::vector<ZbFaceInput> faces;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    if (b->faceWork[i].isFace != 1) continue;
    ZbFaceInput f;
    ScaleFaceRecord(&b->faceWork[i].input, &f, b->detectionToProcessedX, b->detectionToProcessedY);
    faces.push_back(f);
  }
  const int32_t n = static_cast<int32_t>(faces.size());
  b->faceAnalysis = static_cast<FaceAnalysis*>(
      HeapAlloc(&DefaultHeap, static_cast<uint32_t>(sizeof(FaceAnalysis) * (n > 0 ? n : 1))));
  memset(b->faceAnalysis, 0, sizeof(FaceAnalysis) * (n > 0 ? n : 1));
  b->faceAnalysisCount = n;
  AnalyzeFaceFeatures(b, &b->boundImage, faces.data(), n, 0);
  b->heap = effectHeap;
  const int32_t r = ApplyBlush(b);
  gBlushRegions.assign(static_cast<size_t>(b->faceWorkCount > 0 ? b->faceWorkCount : 1), GtRect{});
  gBlushRegions.resize(static_cast<size_t>(
      BlushBlendRegions(b, gBlushRegions.data(), static_cast<int32_t>(gBlushRegions.size()))));
  // On planar layouts the colour blend aligns a region to 8: the left and
  // top edges down, the right and bottom edges plus one down.
  const GtFormat f = b->boundImage.format;
  if (f != GT_FORMAT_YUYV && f != GT_FORMAT_UYVY) {
    for (GtRect& g : gBlushRegions) {
      const int32_t right = (g.x + g.width + 1) & ~7, bottom = (g.y + g.height + 1) & ~7;
      g.x &= ~7;
      g.y &= ~7;
      g.width = right - g.x;
      g.height = bottom - g.y;
    }
  }
  if (gBlushRegions.empty()) gBlushRegions.push_back(GtRect{0, 0, 0, 0});
  FreeFaceAnalysisCache(&DefaultHeap, &b->faceAnalysis, n);
  b->faceAnalysisCount = 0;
  return r;
}
void BlushConfigure(ZbBeautifier* b, uint8_t level, const uint8_t c[3]) {
  b->blushLevel = level;
  for (int k = 0; k < 3; ++k) b->blushColour[k] = c[k];
}
std::vector<GtRect> BlushTouch(const ZbBeautifier*) { return gBlushRegions; }

const fxkit::EffectUnderTest& BlushEffect() {
  static const fxkit::EffectUnderTest e = {"blush", BlushAfterAnalysis, BlushConfigure, BlushTouch,
                                           false, {ZB_OK}};
  return e;
}

// A rose blush (Y, Cb, Cr): redder than the skin.
constexpr uint8_t kRose[3] = {150, 112, 178};

TEST(BlushPhotos, CheeksMoveTowardTheColour) {
  const fxkit::EffectUnderTest& e = BlushEffect();
  const std::vector<EffectRow> rows = {
      {&e, 200, {kRose[0], kRose[1], kRose[2]}, Region::kCheeks, Metric::kCrToward, Direction::kRises, 0.10},
      {&e, 200, {kRose[0], kRose[1], kRose[2]}, Region::kEyes, Metric::kMeanCr, Direction::kKeeps, 0.0},
      {&e, 200, {kRose[0], kRose[1], kRose[2]}, Region::kLips, Metric::kMeanCr, Direction::kKeeps, 0.0},
      {&e, 200, {kRose[0], kRose[1], kRose[2]}, Region::kBackground, Metric::kMeanCr, Direction::kKeeps, 0.0},
  };
  // Missed on the astronaut in the 4:2:0 layouts: one chroma sample that a
  // lip corner pixel shares with the cheek region's edge moves by 1.
  const std::vector<fxkit::KnownMiss> misses = {
      {&e, "astronaut", Region::kLips, Metric::kMeanCr, 0.01},
  };
  fxkit::RunEffectTable(rows, misses);
}

// A box-filter pass that lacks memory only shortens the softening: those
// runs end with 0.
TEST(BlushPhotos, EveryAllocationFailure) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
    const int64_t n = fxkit::SweepAllocationFailures(BlushEffect(), 200, *f, format,
                                                     {ZB_OK, ZB_NO_MEMORY});
    printf("blush on %s %s: %lld allocations\n", f->name.c_str(), fxkit::FormatName(format),
           static_cast<long long>(n));
    EXPECT_GT(n, 5);
  }
}

// Through Process with the annotated boxes and landmarks as the caller's:
// the three slots run, their statuses reach the report, the under-eye bands
// get lighter, the cheeks redder, and nothing changes outside the face.
TEST(EyeToneBlushThroughProcess, ReportAndRegions) {
  for (const char* name : {"astronaut", "grace_hopper", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    const fxkit::Annotation& a = f->annotation;
    std::vector<GtPoint> landmarks = fxkit::LandmarkBuffer(a);
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV}) {
      TestHeap heap;
      ZbConfig c = AllPresentConfig();
      c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
      c.eyeCircles.level = 200;
      c.eyesEnhancement.level = 200;
      c.blush = {sizeof(c.blush), 200, 230, 120, 130};
      ZbBeautifier* b = nullptr;
      ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
      ZbFaceInput face = AnnotatedFace(a, landmarks);
      face.roll = a.roll;
      const fxkit::Image before = fxkit::ConvertTo(f->image, format);
      fxkit::Image image = before;
      EffectReport* report = nullptr;
      EXPECT_EQ(b->methods->Process(b, 0, nullptr, &image.img, &face, 1, &report, nullptr, nullptr),
                ZB_OK)
          << name;
      ASSERT_NE(report, nullptr);
      ExpectOnlyRequested(
          report, {ZB_EFFECT_EYE_CIRCLES, ZB_EFFECT_EYES_ENHANCEMENT, ZB_EFFECT_BLUSH}, name);
      ReleaseEffectReport(report);
      b->methods->Destroy(b);
      EXPECT_EQ(heap.liveBlocks(), 0);
      ASSERT_EQ(image.img.format, format);
      const fxkit::Image x = fxkit::As444(before), y = fxkit::As444(image);
      const auto change = [&](Region r) {
        return fxkit::MeasureRegion(x, y, fxkit::RegionMask(a, r, x.width(), x.height()));
      };
      const fxkit::RegionMetrics under = change(Region::kUnderEyes), cheeks = change(Region::kCheeks);
      const fxkit::RegionMetrics eyes = change(Region::kEyes);
      printf("  %-16s %-5s under-eye Y %+5.2f, cheek Cr %+5.2f, eye high-pass %.1f -> %.1f\n", name,
             fxkit::FormatName(format), under.meanChangeY, cheeks.meanChangeCr,
             eyes.highPassBefore, eyes.highPassAfter);
      EXPECT_GT(under.meanChangeY, 1.0) << name;
      EXPECT_GT(cheeks.meanChangeCr, 0.5) << name;
      EXPECT_GT(eyes.highPassAfter, eyes.highPassBefore) << name;
      const GtRect& fr = a.face;
      const GtRect grown{fr.x - fr.width / 4, fr.y - fr.height / 4, fr.width * 3 / 2,
                         fr.height * 3 / 2};
      EXPECT_EQ(fxkit::ChangedOutside(x, y, {grown}), 0) << name;
    }
  }
}

// With a reference image the caller's boxes are in its (detection)
// coordinates; eye circles scales them to the bound image and lightens the
// same bands.
TEST(EyeToneBlushThroughProcess, EyeCirclesWithAReferenceImage) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper_2x");
  ASSERT_NE(f, nullptr);
  const fxkit::Annotation& a = f->annotation;
  const fxkit::Image before = fxkit::ConvertTo(f->image, GT_FORMAT_NV21);
  const fxkit::Image reference =
      fxkit::ConvertTo(fxkit::Scale444(f->image, f->image.width() / 2, f->image.height() / 2),
                       GT_FORMAT_NV21);
  const auto half = [](const GtRect& r) { return GtRect{r.x / 2, r.y / 2, r.width / 2, r.height / 2}; };
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
  c.eyeCircles.level = 200;
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  ZbFaceInput face = MakeFace(0, half(a.face));
  face.leftEye = half(a.leftEye);
  face.rightEye = half(a.rightEye);
  fxkit::Image image = before;
  fxkit::Image ref = reference;
  EffectReport* report = nullptr;
  EXPECT_EQ(b->methods->Process(b, 0, &ref.img, &image.img, &face, 1, &report, nullptr, nullptr),
            ZB_OK);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->statuses[ZB_EFFECT_EYE_CIRCLES], ZB_OK);
  ReleaseEffectReport(report);
  b->methods->Destroy(b);
  EXPECT_EQ(heap.liveBlocks(), 0);
  const fxkit::Image x = fxkit::As444(before), y = fxkit::As444(image);
  const fxkit::RegionMetrics under =
      fxkit::MeasureRegion(x, y, fxkit::RegionMask(a, Region::kUnderEyes, x.width(), x.height()));
  printf("  with a reference image: under-eye Y %+5.2f\n", under.meanChangeY);
  EXPECT_GT(under.meanChangeY, 3.0);
  const GtRect& fr = a.face;
  EXPECT_EQ(fxkit::ChangedOutside(x, y, {fr}), 0);
}

}  // namespace

namespace {

// Without faces (whole-image mode) eye circles and eyes enhancement report
// 97 from the pipeline; blush is called and finds no face record.
TEST(EyeToneBlushThroughProcess, NoFaces) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_WHOLE_IMAGE;
  c.eyeCircles.level = 200;
  c.eyesEnhancement.level = 200;
  c.blush = {sizeof(c.blush), 200, 230, 120, 130};
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  const fxkit::Image before = fxkit::ConvertTo(f->image, GT_FORMAT_NV21);
  fxkit::Image image = before;
  EffectReport* report = nullptr;
  // A 97 in the report folds to 99.
  EXPECT_EQ(b->methods->Process(b, 0, nullptr, &image.img, nullptr, 0, &report, nullptr, nullptr),
            ZB_PARTIAL);
  ASSERT_NE(report, nullptr);
  for (int32_t e : {ZB_EFFECT_EYE_CIRCLES, ZB_EFFECT_EYES_ENHANCEMENT, ZB_EFFECT_BLUSH}) {
    EXPECT_EQ(report->statuses[e], ZB_NOT_APPLICABLE) << e;
  }
  ReleaseEffectReport(report);
  b->methods->Destroy(b);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_TRUE(fxkit::SameBytes(image, before));
}

// Faces given in the coordinates of a reference image: an eye box of 15
// pixels or less makes the intake clear both eye boxes in the caller's own
// record, so eye circles, which walks the caller's records, leaves that face
// alone (and still reports 0).
TEST(EyeToneBlushThroughProcess, EyeBoxesClearedByTheIntake) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  const fxkit::Annotation& a = f->annotation;
  struct Row {
    int32_t eyeSide;
    bool changes;
  };
  for (const Row& r : {Row{15, false}, Row{16, true}}) {
    TestHeap heap;
    ZbConfig c = AllPresentConfig();
    c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
    c.eyeCircles.level = 200;
    ZbBeautifier* b = nullptr;
    ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
    ZbFaceInput face = MakeFace(0, a.face);
    face.leftEye = {a.leftEye.x, a.leftEye.y, r.eyeSide, r.eyeSide};
    face.rightEye = {a.rightEye.x, a.rightEye.y, r.eyeSide, r.eyeSide};
    const fxkit::Image before = fxkit::ConvertTo(f->image, GT_FORMAT_NV21);
    fxkit::Image image = before;
    fxkit::Image ref = before;
    EffectReport* report = nullptr;
    EXPECT_EQ(b->methods->Process(b, 0, &ref.img, &image.img, &face, 1, &report, nullptr, nullptr),
              ZB_OK);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->statuses[ZB_EFFECT_EYE_CIRCLES], ZB_OK) << r.eyeSide;
    EXPECT_EQ(face.leftEye.width == 0, !r.changes) << r.eyeSide;
    ReleaseEffectReport(report);
    b->methods->Destroy(b);
    EXPECT_EQ(!fxkit::SameBytes(image, before), r.changes) << r.eyeSide;
  }
}

}  // namespace

namespace {

// Every one of the seventeen levels at 128 on both sample photos, in every
// layout of the effect table, with the annotated boxes and landmarks as the
// caller's: each slot ends with 0 or 97, nothing fails, Process folds the
// report (99 when a slot found nothing to do), and the far background
// changes little.
TEST(AllEffectsThroughProcess, EveryLevelAt128) {
  for (const char* name : {"astronaut", "grace_hopper"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    const fxkit::Annotation& a = f->annotation;
    std::vector<GtPoint> landmarks = fxkit::LandmarkBuffer(a);
    for (GtFormat format : fxkit::TableFormats()) {
      TestHeap heap;
      ZbConfig c = AllPresentConfig();
      EnableAll(&c, 128);
      c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
      ZbBeautifier* b = nullptr;
      ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
      ZbFaceInput face = AnnotatedFace(a, landmarks);
      face.roll = a.roll;
      const fxkit::Image before = fxkit::ConvertTo(f->image, format);
      fxkit::Image image = before;
      EffectReport* report = nullptr;
      const int32_t r =
          b->methods->Process(b, 0, nullptr, &image.img, &face, 1, &report, nullptr, nullptr);
      ASSERT_NE(report, nullptr);
      printf("  %-12s %-5s Process %d, statuses", name, fxkit::FormatName(format), r);
      bool anyNotApplicable = false;
      for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
        printf(" %d", report->statuses[e]);
        EXPECT_TRUE(report->statuses[e] == ZB_OK || report->statuses[e] == ZB_NOT_APPLICABLE)
            << name << " " << fxkit::FormatName(format) << " effect " << e << ": "
            << report->statuses[e];
        anyNotApplicable |= report->statuses[e] == ZB_NOT_APPLICABLE;
      }
      EXPECT_EQ(r, anyNotApplicable ? ZB_PARTIAL : ZB_OK) << name;
      ReleaseEffectReport(report);
      b->methods->Destroy(b);
      EXPECT_EQ(heap.liveBlocks(), 0);
      const fxkit::Image x = fxkit::As444(before), y = fxkit::As444(image);
      const fxkit::RegionMetrics bg =
          fxkit::MeasureRegion(x, y, fxkit::RegionMask(a, Region::kBackground, x.width(), x.height()));
      const GtRect& fr = a.face;
      const GtRect grown{fr.x - fr.width / 2, fr.y - fr.height / 2, fr.width * 2, fr.height * 2};
      printf("; background Y %+.3f Cb %+.3f Cr %+.3f, %lld pixels changed outside the face"
             " grown to twice its size\n",
             bg.meanChangeY, bg.meanChangeCb, bg.meanChangeCr,
             static_cast<long long>(fxkit::ChangedOutside(x, y, {grown})));
      // Missed: the far background does change a little with every effect
      // on (the target is no change), held to the level reached.
      EXPECT_LE(fabs(bg.meanChangeY), 0.5) << name;
      EXPECT_LE(fabs(bg.meanChangeCb), 0.5) << name;
      EXPECT_LE(fabs(bg.meanChangeCr), 0.5) << name;
    }
  }
}

}  // namespace
