// Catchlight, eyeshadow and mascara through Process on the fixture photos in
// every table layout, with the annotated faces and landmarks as the caller's
// and the face analysis of the call itself (irises, lids, the catchlight's
// geometry): the slots run the effects, their statuses reach the report,
// the catchlight raises luma only inside the iris boxes the analysis found,
// and the three together change the eye areas only.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "annotated_face.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

struct EyeRun {
  fxkit::Image before, after;
  int32_t statuses[ZB_EFFECT_COUNT] = {};
  std::vector<GtRect> irisBoxes;  // from the analysis, when asked for
  bool catchlightReady = false;
};

EyeRun ProcessEyes(const fxkit::Fixture& f, GtFormat format, bool catchlight, bool makeup) {
  const fxkit::Annotation& a = f.annotation;
  std::vector<GtPoint> landmarks = fxkit::LandmarkBuffer(a);
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
  if (catchlight) c.catchlight = {sizeof(c.catchlight), 200, {0, 0, 0}, 2};
  if (makeup) {
    c.eyeshadow = {sizeof(c.eyeshadow), 180, 1, {{150, 60, 170}, {120, 70, 150}, {90, 40, 110}}, 0};
    c.mascara = {sizeof(c.mascara), 200, 2, 3, 0};
  }
  ZbBeautifier* b = nullptr;
  EyeRun run;
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  if (b == nullptr) return run;
  ZbFaceInput face = AnnotatedFace(a, landmarks);
  run.before = fxkit::ConvertTo(f.image, format);
  fxkit::Image image = run.before;
  if (catchlight) {
    // The analysis first, so that the iris boxes it leaves can be read; the
    // Process call uses the same cache.
    ZbFaceInput analysed = face;
    EXPECT_EQ(b->methods->AnalyzeFaces(b, &image.img, &analysed, 1, nullptr), ZB_OK) << f.name;
    if (b->faceAnalysis != nullptr && b->faceAnalysis[0].catchlightValid == 1) {
      run.catchlightReady = true;
      const FaceAnalysis& rec = b->faceAnalysis[0];
      const EyeRecord* eyes[2] = {&rec.catchlightLeftEye, &rec.catchlightRightEye};
      const int32_t r = (eyes[0]->irisRadius + eyes[1]->irisRadius) / 2 + 1;
      for (const EyeRecord* e : eyes) {
        run.irisBoxes.push_back(GtRect{a.face.x + e->irisX - r, a.face.y + e->irisY - r, 2 * r + 1,
                                       2 * r + 1});
      }
    }
  }
  EffectReport* report = nullptr;
  EXPECT_EQ(b->methods->Process(b, 0, nullptr, &image.img, &face, 1, &report, nullptr, nullptr),
            ZB_OK)
      << f.name;
  if (report != nullptr) {
    for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) run.statuses[e] = report->statuses[e];
    ReleaseEffectReport(report);
  }
  b->methods->Destroy(b);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(image.img.format, format);
  run.after = image;
  return run;
}

TEST(EyeMakeupThroughProcess, CatchlightOnTheAnalysedIrises) {
  int32_t ready = 0;
  for (const char* name : {"astronaut", "grace_hopper", "astronaut_2x", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV,
                            GT_FORMAT_YUV444_PLANAR}) {
      const EyeRun run = ProcessEyes(*f, format, true, false);
      for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
        EXPECT_EQ(run.statuses[e], e == ZB_EFFECT_CATCHLIGHT ? ZB_OK : ZB_NOT_REQUESTED)
            << name << " effect " << e;
      }
      const fxkit::Image x = fxkit::As444(run.before), y = fxkit::As444(run.after);
      int64_t darker = 0, chroma = 0, brighter = 0;
      for (int32_t r = 0; r < x.height(); ++r) {
        for (int32_t c = 0; c < x.width(); ++c) {
          darker += y.Row(0, r)[c] < x.Row(0, r)[c];
          brighter += y.Row(0, r)[c] > x.Row(0, r)[c];
          chroma += y.Row(1, r)[c] != x.Row(1, r)[c] || y.Row(2, r)[c] != x.Row(2, r)[c];
        }
      }
      printf("  %-13s %-5s catchlight geometry %s, %lld pixels brighter\n", name,
             fxkit::FormatName(format), run.catchlightReady ? "ready" : "not ready",
             static_cast<long long>(brighter));
      EXPECT_EQ(darker, 0) << name;
      EXPECT_EQ(chroma, 0) << name;
      if (!run.catchlightReady) {
        EXPECT_EQ(brighter, 0) << name;
        continue;
      }
      ++ready;
      EXPECT_GT(brighter, 5) << name << " " << fxkit::FormatName(format);
      EXPECT_EQ(fxkit::ChangedOutside(run.before, run.after, run.irisBoxes), 0) << name;
      // The analysed irises lie on the annotated ones.
      const fxkit::Circle* annotated[2] = {&f->annotation.leftIris, &f->annotation.rightIris};
      for (int e = 0; e < 2; ++e) {
        const GtRect& box = run.irisBoxes[e];
        const int32_t cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        EXPECT_LE(std::abs(cx - annotated[e]->x), annotated[e]->radius) << name << " eye " << e;
        EXPECT_LE(std::abs(cy - annotated[e]->y), annotated[e]->radius) << name << " eye " << e;
      }
    }
  }
  // The analysis accepts the catchlight geometry only when the two irises
  // mirror each other closely; on the sample photos it may decline, and the
  // catchlight then leaves them as they were (checked above).
  printf("  catchlight geometry ready on %d of 20 runs\n", ready);
  EXPECT_GT(ready, 0);
}

TEST(EyeMakeupThroughProcess, AllThreeChangeTheEyesOnly) {
  for (const char* name : {"astronaut", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    const fxkit::Annotation& a = f->annotation;
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
      const EyeRun run = ProcessEyes(*f, format, true, true);
      for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
        const bool on =
            e == ZB_EFFECT_CATCHLIGHT || e == ZB_EFFECT_EYESHADOW || e == ZB_EFFECT_MASCARA;
        EXPECT_EQ(run.statuses[e], on ? ZB_OK : ZB_NOT_REQUESTED) << name << " effect " << e;
      }
      const int32_t W = run.before.width(), H = run.before.height();
      const fxkit::RegionMetrics lids =
          fxkit::MeasureRegion(run.before, run.after, fxkit::RegionMask(a, fxkit::Region::kUpperLids, W, H));
      printf("  %-16s %-5s upper lids: Y %+.1f Cb %+.1f Cr %+.1f\n", name,
             fxkit::FormatName(format), lids.meanChangeY, lids.meanChangeCb, lids.meanChangeCr);
      EXPECT_GT(lids.meanChangeCb, 5.0) << name;  // toward the violet's Cb of about 168
      // Nothing outside the eyes' surroundings: each eye box grown by its
      // width (the eyeshadow's border reaches 0.9 eye widths above the lid).
      std::vector<GtRect> eyes;
      for (const GtRect& e : {a.leftEye, a.rightEye}) {
        eyes.push_back(GtRect{e.x - e.width, e.y - e.width, 3 * e.width, e.height + 2 * e.width});
      }
      EXPECT_EQ(fxkit::ChangedOutside(run.before, run.after, eyes), 0) << name;
    }
  }
}

}  // namespace
