// Lipstick, lip liner, lip sharpening and eyeliner end to end on the sample
// photos: faces from the engine's detector, landmarks from the library's
// fitter and the inner lip from the face analysis, then face processing
// through the engine. The lips move toward the lipstick's chroma, pixels
// around the eyes darken (the fitted lids lie a few pixels from the
// annotated ones, so the liner is not measured against the annotation),
// and nothing changes far from the face.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "bex/engine.h"
#include "bex/settings.h"
#include "photo_faces.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"

namespace {

TEST(FaceEffectsEndToEnd, SamplePhotos) {
  for (const char* name : {"astronaut", "grace_hopper"}) {
    const fxkit::Fixture* fx = fxkit::FindFixture(name);
    ASSERT_NE(fx, nullptr);
    const fxkit::Annotation& a = fx->annotation;
    fxkit::Image img = fxkit::ConvertTo(fx->image, GT_FORMAT_YUYV);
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
    s.lipstickLevel = 180;
    const uint8_t violet[3] = {120, 50, 200};
    memcpy(s.lipstickColor, violet, 3);
    s.liplinerLevel = 120;
    memcpy(s.liplinerColor, violet, 3);
    s.lipsharpeningLevel = 120;
    s.lipsharpeningType = 3;
    s.eyelinerLevel = 200;
    s.eyelinerType = 3;
    EXPECT_EQ(BexEngineProcessFace(e, &img.img, faces, n, &s), ZB_OK) << name;
    BexEngineReleaseFaces(e, faces, n);
    BexEngineDestroy(e);

    const int32_t W = before.width(), H = before.height();
    const fxkit::RegionMetrics lips =
        fxkit::MeasureRegion(before, img, fxkit::RegionMask(a, fxkit::Region::kLips, W, H));
    // Luma darkened around the eyes: the eye boxes grown by half.
    int64_t darker = 0;
    const fxkit::Image x = fxkit::As444(before), y = fxkit::As444(img);
    for (const GtRect& eye : {a.leftEye, a.rightEye}) {
      for (int32_t r = eye.y - eye.height / 2; r < eye.y + eye.height + eye.height / 2; ++r) {
        for (int32_t c = eye.x - eye.width / 2; c < eye.x + eye.width + eye.width / 2; ++c) {
          darker += y.Row(0, r)[c] < x.Row(0, r)[c];
        }
      }
    }
    printf("  %-14s lips: Cb %+.1f Cr %+.1f (from %.1f, %.1f); %lld pixels darker around the eyes\n",
           name, lips.meanChangeCb, lips.meanChangeCr, lips.meanCbBefore, lips.meanCrBefore,
           static_cast<long long>(darker));
    EXPECT_GT(lips.meanChangeCb, 3.0) << name;
    EXPECT_GT(darker, 30) << name;
    const GtRect& f = a.face;
    const GtRect near{f.x - f.width / 2, f.y - f.height / 2, 2 * f.width, 2 * f.height};
    EXPECT_EQ(fxkit::ChangedOutside(before, img, {near}), 0) << name;
  }
}

// Teeth whitening end to end on the astronaut, whose teeth show: the
// detector's face, the fitted landmarks and the beautifier's mouth analysis,
// then face processing at level 200. The teeth brighten, the lips less, and
// nothing changes outside the mouth's surroundings.
TEST(FaceEffectsEndToEnd, TeethWhiteningOnTheAstronaut) {
  const fxkit::Fixture* fx = fxkit::FindFixture("astronaut");
  ASSERT_NE(fx, nullptr);
  const fxkit::Annotation& a = fx->annotation;
  fxkit::Image img = fxkit::ConvertTo(fx->image, GT_FORMAT_NV21);
  const fxkit::Image before = img;
  BexEngine* e = nullptr;
  ASSERT_EQ(BexEngineCreate(&e), ZB_OK);
  BexFaceRecord* faces = nullptr;
  int32_t n = 0;
  BexEngineDetectFaces(e, &img.img, &faces, &n);
  const bool found = photo_faces::BestDetection(faces, n, a.face) >= 0;
  ASSERT_TRUE(found) << "the detector misses the face";
  EXPECT_EQ(BexEngineAnalyzeFaces(e, &img.img, faces, n), ZB_OK);
  BexConfigRecord s;
  memset(&s, 0, sizeof(s));
  s.teethWhiteningLevel = 200;
  EXPECT_EQ(BexEngineProcessFace(e, &img.img, faces, n, &s), ZB_OK);
  BexEngineReleaseFaces(e, faces, n);
  BexEngineDestroy(e);
  const int32_t W = before.width(), H = before.height();
  const fxkit::RegionMetrics teeth =
      fxkit::MeasureRegion(before, img, fxkit::RegionMask(a, fxkit::Region::kTeeth, W, H));
  const fxkit::RegionMetrics lips =
      fxkit::MeasureRegion(before, img, fxkit::RegionMask(a, fxkit::Region::kLips, W, H));
  printf("  astronaut teeth: Y %+.1f Cb %+.1f; lips: Y %+.1f\n", teeth.meanChangeY,
         teeth.meanChangeCb, lips.meanChangeY);
  EXPECT_GE(teeth.meanChangeY, 8.0);
  EXPECT_GT(teeth.meanChangeCb, 0.0);
  EXPECT_LT(std::abs(lips.meanChangeY), teeth.meanChangeY);
  const GtRect& m = a.mouth;
  const GtRect around{m.x - m.width / 2, m.y - m.height, 2 * m.width, 3 * m.height};
  EXPECT_EQ(fxkit::ChangedOutside(before, img, {around}), 0);
}

}  // namespace
