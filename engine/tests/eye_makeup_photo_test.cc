// Catchlight, eyeshadow and mascara end to end on the sample photos: faces
// from the engine's detector, landmarks from the library's fitter, the
// irises from the face analysis, then face processing through the engine.
// The band above the upper lids turns toward the eyeshadow's colour, the
// lashes darken pixels around the eyes, nothing changes far from the face,
// and every effect reports done.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "bex/engine.h"
#include "bex/settings.h"
#include "photo_faces.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"

namespace {

TEST(EyeMakeupEndToEnd, SamplePhotos) {
  for (const char* name : {"astronaut", "grace_hopper"}) {
    const fxkit::Fixture* fx = fxkit::FindFixture(name);
    ASSERT_NE(fx, nullptr);
    const fxkit::Annotation& a = fx->annotation;
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      fxkit::Image img = fxkit::ConvertTo(fx->image, format);
      const fxkit::Image before = img;
      BexEngine* e = nullptr;
      ASSERT_EQ(BexEngineCreate(&e), ZB_OK);
      BexFaceRecord* faces = nullptr;
      int32_t n = 0;
      BexEngineDetectFaces(e, &img.img, &faces, &n);
      const int32_t best = photo_faces::BestDetection(faces, n, a.face);
      ASSERT_GE(best, 0) << name << ": the detector misses the face";
      EXPECT_EQ(BexEngineAnalyzeFaces(e, &img.img, faces, n), ZB_OK) << name;
      BexConfigRecord s;
      memset(&s, 0, sizeof(s));
      s.catchlightLevel = 200;
      s.catchlightType = 2;
      s.eyeshadowLevel = 200;
      s.eyeshadowType = 1;
      const uint8_t violet[3] = {150, 60, 170};
      for (auto& c : s.eyeShadowColors) memcpy(c, violet, 3);
      s.mascaraLevel = 220;
      s.mascaraTopType = 2;
      s.mascaraBottomType = 3;
      EXPECT_EQ(BexEngineProcessFace(e, &img.img, faces, n, &s), ZB_OK) << name;
      BexEngineReleaseFaces(e, faces, n);
      BexEngineDestroy(e);

      const int32_t W = before.width(), H = before.height();
      const fxkit::RegionMetrics lids = fxkit::MeasureRegion(
          before, img, fxkit::RegionMask(a, fxkit::Region::kUpperLids, W, H));
      int64_t darker = 0;
      const fxkit::Image x = fxkit::As444(before), y = fxkit::As444(img);
      for (const GtRect& eye : {a.leftEye, a.rightEye}) {
        for (int32_t r = eye.y - eye.height / 2; r < eye.y + eye.height + eye.height / 2; ++r) {
          for (int32_t c = eye.x - eye.width / 2; c < eye.x + eye.width + eye.width / 2; ++c) {
            darker += y.Row(0, r)[c] + 20 < x.Row(0, r)[c];
          }
        }
      }
      printf("  %-13s %-5s upper lids: Cb %+.1f Cr %+.1f (from %.1f, %.1f); %lld pixels much"
             " darker around the eyes\n",
             name, fxkit::FormatName(format), lids.meanChangeCb, lids.meanChangeCr,
             lids.meanCbBefore, lids.meanCrBefore, static_cast<long long>(darker));
      EXPECT_GT(lids.meanChangeCb, 3.0) << name;  // toward the violet's Cb of about 168
      EXPECT_GT(darker, 20) << name;
      const GtRect& f = a.face;
      const GtRect near{f.x - f.width / 2, f.y - f.height / 2, 2 * f.width, 2 * f.height};
      EXPECT_EQ(fxkit::ChangedOutside(before, img, {near}), 0) << name;
    }
  }
}

}  // namespace
