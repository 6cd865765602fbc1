// Skin smoothing through Process on the fixture photos: the pipeline's slot
// of effect 0 runs the effect, its status reaches the report, the image
// comes back in its own chroma order with its chroma untouched, and a level
// of 0 leaves every byte as it was.
#include <gtest/gtest.h>

#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

ZbConfig SmoothingConfig(uint8_t level) {
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c.smoothingQuality = 3;
  c.smoothing.level = level;
  c.smoothing.type = 1;
  c.smoothing.mode = 1;
  return c;
}

ZbFaceInput FaceOf(const fxkit::Annotation& a) {
  ZbFaceInput f = MakeFace(0, a.face);
  f.leftEye = a.leftEye;
  f.rightEye = a.rightEye;
  return f;
}

// Holds copies of what a call produced, because the report and the beautifier are both gone by the
// time a test looks at it.
struct Outcome {
  int32_t result = 0;
  int32_t statuses[ZB_EFFECT_COUNT] = {};
  fxkit::Image image;
};

// Runs one whole create, process and destroy cycle. The heap belongs to the caller, so a test can
// check for leaked blocks after everything has been released.
Outcome ProcessFixture(const fxkit::Fixture& f, GtFormat format, uint8_t level, TestHeap* heap) {
  Outcome o;
  // Process edits the image in place, so it works on a converted copy and the shared fixture stays
  // as it was for later runs.
  o.image = fxkit::ConvertTo(f.image, format);
  ZbConfig c = SmoothingConfig(level);
  ZbBeautifier* b = nullptr;
  EXPECT_EQ(ZbBeautifierCreate(heap->heap(), &c, &b), ZB_OK);
  ZbFaceInput face = FaceOf(f.annotation);
  EffectReport* report = nullptr;
  o.result = b->methods->Process(b, 0, nullptr, &o.image.img, &face, 1, &report, nullptr, nullptr);
  if (report != nullptr) {
    // The statuses must be copied out before the release on the next line; without a report they
    // stay zero.
    for (int e = 0; e < ZB_EFFECT_COUNT; ++e) o.statuses[e] = report->statuses[e];
    ReleaseEffectReport(report);
  }
  b->methods->Destroy(b);
  return o;
}

TEST(SmoothingThroughProcess, SmoothsTheFaceAndReportsIt) {
  for (const char* name : {"astronaut", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      TestHeap heap;
      const fxkit::Image before = fxkit::ConvertTo(f->image, format);
      const Outcome o = ProcessFixture(*f, format, 128, &heap);
      EXPECT_EQ(o.result, ZB_OK) << name;
      EXPECT_EQ(o.statuses[ZB_EFFECT_SKIN_SMOOTHING], ZB_OK) << name;
      // Smoothing is effect 0, so the loop starts at 1: no other effect may run or claim a status.
      for (int e = 1; e < ZB_EFFECT_COUNT; ++e) EXPECT_EQ(o.statuses[e], ZB_NOT_REQUESTED) << e;
      EXPECT_EQ(heap.liveBlocks(), 0);
      ASSERT_EQ(o.image.img.format, format);
      // Chroma in its own order and untouched; the cheeks lose texture.
      const fxkit::Image a = fxkit::As444(before), b = fxkit::As444(o.image);
      EXPECT_EQ(a.planes[1], b.planes[1]) << name;
      EXPECT_EQ(a.planes[2], b.planes[2]) << name;
      const fxkit::Mask cheeks =
          fxkit::RegionMask(f->annotation, fxkit::Region::kCheeks, a.width(), a.height());
      const double hb = fxkit::HighPassEnergy(before, cheeks);
      const double ha = fxkit::HighPassEnergy(o.image, cheeks);
      // The fine detail in the cheeks must fall by more than 30 percent: an energy of 100 before
      // has to end below 70.
      EXPECT_LT(ha, 0.7 * hb) << name;
      // Nothing changes far from the face.
      const GtRect& r = f->annotation.face;
      // The face box grows by its own size on every side. A face at x 100 with width 50 gives a
      // span from 50 to 200.
      const GtRect near{r.x - r.width, r.y - r.height, 3 * r.width, 3 * r.height};
      EXPECT_EQ(fxkit::ChangedOutside(before, o.image, {near}), 0) << name;
    }
  }
}

TEST(SmoothingThroughProcess, LevelZeroLeavesEveryByte) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_NV12, GT_FORMAT_I420, GT_FORMAT_YUYV,
                          GT_FORMAT_YUV444_PLANAR}) {
    TestHeap heap;
    const fxkit::Image before = fxkit::ConvertTo(f->image, format);
    const Outcome o = ProcessFixture(*f, format, 0, &heap);
    EXPECT_EQ(o.result, ZB_OK);
    // Level 0 counts as not requested even though type, mode and quality are still set, and the
    // call as a whole succeeds.
    EXPECT_EQ(o.statuses[ZB_EFFECT_SKIN_SMOOTHING], ZB_NOT_REQUESTED);
    // Compared in the image's own layout without conversion, so a reordering of the chroma bytes
    // would fail as well.
    EXPECT_TRUE(fxkit::SameBytes(o.image, before)) << std::hex << format;
  }
}

}  // namespace
