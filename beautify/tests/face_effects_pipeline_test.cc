// Lipstick, lip liner, lip sharpening and eyeliner through Process on the
// fixture photos, with the annotated landmarks as the caller's: the
// pipeline's slots run the effects, their statuses reach the report, the
// image changes around the lips and the eyes only and comes back in its own
// layout.
#include <gtest/gtest.h>

#include "annotated_face.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

TEST(FaceEffectsThroughProcess, LipsAndEyeliner) {
  for (const char* name : {"astronaut", "grace_hopper_2x"}) {
    const fxkit::Fixture* f = fxkit::FindFixture(name);
    ASSERT_NE(f, nullptr);
    const fxkit::Annotation& a = f->annotation;
    std::vector<GtPoint> landmarks = fxkit::LandmarkBuffer(a);
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      TestHeap heap;
      ZbConfig c = AllPresentConfig();
      c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
      c.lipstick = {sizeof(c.lipstick), 200, 0, 120, 50, 200, {0, 0, 0}};  // violet
      c.lipliner = {sizeof(c.lipliner), 150, 0, 120, 30, 60, {0, 0, 0}};
      c.lipSharpening = {sizeof(c.lipSharpening), 150, 3, {0, 0}};
      c.eyeliner = {sizeof(c.eyeliner), 200, 3, {0, 0}};
      ZbBeautifier* b = nullptr;
      ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
      ZbFaceInput face = AnnotatedFace(a, landmarks);
      const fxkit::Image before = fxkit::ConvertTo(f->image, format);
      fxkit::Image image = before;
      EffectReport* report = nullptr;
      EXPECT_EQ(b->methods->Process(b, 0, nullptr, &image.img, &face, 1, &report, nullptr, nullptr),
                ZB_OK)
          << name;
      ASSERT_NE(report, nullptr);
      ExpectOnlyRequested(report,
                          {ZB_EFFECT_LIPSTICK, ZB_EFFECT_LIPLINER, ZB_EFFECT_LIPSHARPENING,
                           ZB_EFFECT_EYELINER},
                          name);
      ReleaseEffectReport(report);
      b->methods->Destroy(b);
      EXPECT_EQ(heap.liveBlocks(), 0);
      ASSERT_EQ(image.img.format, format);
      // The lips are coloured; nothing changes outside the lips' and the
      // eyes' surroundings.
      const fxkit::Mask lips = fxkit::RegionMask(a, fxkit::Region::kLips, before.width(), before.height());
      const fxkit::RegionMetrics m = fxkit::MeasureRegion(before, image, lips);
      EXPECT_GT(m.meanChangeCb, 5.0) << name;
      const GtRect& mouth = a.mouth;
      const GtRect lipArea{mouth.x - mouth.width / 2, mouth.y - mouth.height, 2 * mouth.width,
                           3 * mouth.height};
      const GtRect eyes{a.leftEye.x - a.leftEye.width, a.leftEye.y - a.leftEye.height,
                        a.rightEye.x + 2 * a.rightEye.width - (a.leftEye.x - a.leftEye.width),
                        3 * a.leftEye.height};
      EXPECT_EQ(fxkit::ChangedOutside(before, image, {lipArea, eyes}), 0) << name;
    }
  }
}

}  // namespace
