// Skin toning and blemish removal through Process on the fixture photos:
// the pipeline's slots of effects 3 and 16 run the effects, their statuses
// reach the report, the image comes back in its own chroma order, and
// without faces or at level 0 nothing changes.
#include <gtest/gtest.h>

#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

struct Outcome {
  int32_t result = 0;
  int32_t statuses[ZB_EFFECT_COUNT] = {};
  fxkit::Image image;
};

Outcome ProcessFixture(const fxkit::Fixture& f, GtFormat format, const ZbConfig& c, bool face,
                       TestHeap* heap) {
  Outcome o;
  o.image = fxkit::ConvertTo(f.image, format);
  ZbBeautifier* b = nullptr;
  EXPECT_EQ(ZbBeautifierCreate(heap->heap(), &c, &b), ZB_OK);
  ZbFaceInput in = MakeFace(0, f.annotation.face);
  in.leftEye = f.annotation.leftEye;
  in.rightEye = f.annotation.rightEye;
  EffectReport* report = nullptr;
  o.result = b->methods->Process(b, 0, nullptr, &o.image.img, face ? &in : nullptr, face ? 1 : 0,
                                 &report, nullptr, nullptr);
  if (report != nullptr) {
    for (int e = 0; e < ZB_EFFECT_COUNT; ++e) o.statuses[e] = report->statuses[e];
    ReleaseEffectReport(report);
  }
  b->methods->Destroy(b);
  return o;
}

// Toning toward a blue foundation given as R, G, B, and blemish removal.
ZbConfig Config(uint8_t toningLevel, uint8_t blemishLevel) {
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
  c.toning.level = toningLevel;
  c.toning.type = 5;
  c.toning.mode = 1;
  c.toning.r = 50;
  c.toning.g = 149;
  c.toning.b = 227;
  c.blemish.level = blemishLevel;
  return c;
}

TEST(ToningAndBlemishThroughProcess, RunAndReport) {
  for (const char* name : {"astronaut", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_I420}) {
      TestHeap heap;
      const fxkit::Image before = fxkit::ConvertTo(f->image, format);
      const Outcome o = ProcessFixture(*f, format, Config(200, 200), true, &heap);
      EXPECT_EQ(o.result, ZB_OK) << name;
      EXPECT_EQ(o.statuses[ZB_EFFECT_SKIN_TONING], ZB_OK) << name;
      EXPECT_EQ(o.statuses[ZB_EFFECT_BLEMISH], ZB_OK) << name;
      EXPECT_EQ(heap.liveBlocks(), 0);
      ASSERT_EQ(o.image.img.format, format);
      // The cheeks turn toward the blue foundation in the image's own
      // chroma order.
      const fxkit::Mask cheeks = fxkit::RegionMask(f->annotation, fxkit::Region::kCheeks,
                                                   before.width(), before.height());
      const fxkit::RegionMetrics m =
          fxkit::MeasureRegion(fxkit::As444(before), fxkit::As444(o.image), cheeks);
      EXPECT_GT(m.meanChangeCb, 5) << name << " " << fxkit::FormatName(format);
      EXPECT_LT(m.meanChangeCr, -5) << name << " " << fxkit::FormatName(format);
    }
  }
}

TEST(ToningAndBlemishThroughProcess, NoFaceOrLevelZeroLeavesEveryByte) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_NV12, GT_FORMAT_I420, GT_FORMAT_YUYV,
                          GT_FORMAT_YUV444_PLANAR}) {
    const fxkit::Image before = fxkit::ConvertTo(f->image, format);
    {
      TestHeap heap;
      const Outcome o = ProcessFixture(*f, format, Config(0, 0), true, &heap);
      EXPECT_EQ(o.result, ZB_OK);
      EXPECT_EQ(o.statuses[ZB_EFFECT_SKIN_TONING], ZB_NOT_REQUESTED);
      EXPECT_EQ(o.statuses[ZB_EFFECT_BLEMISH], ZB_NOT_REQUESTED);
      EXPECT_TRUE(fxkit::SameBytes(o.image, before)) << fxkit::FormatName(format);
    }
    // Without faces and without the whole-image flag the call stops before
    // the pipeline: toning reports 97, blemish removal is not reached.
    {
      TestHeap heap;
      const Outcome o = ProcessFixture(*f, format, Config(200, 200), false, &heap);
      EXPECT_EQ(o.result, ZB_PARTIAL);
      EXPECT_EQ(o.statuses[ZB_EFFECT_SKIN_TONING], ZB_NOT_APPLICABLE);
      EXPECT_TRUE(fxkit::SameBytes(o.image, before)) << fxkit::FormatName(format);
      EXPECT_EQ(heap.liveBlocks(), 0);
    }
  }
}

}  // namespace
