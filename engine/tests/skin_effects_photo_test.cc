// Skin toning and blemish removal after the real face analysis, as Java
// calls them: the engine detects and analyses the sample photo's face (its
// own detector and landmark fitter), then processes it with blemish removal
// and toning toward a blue foundation. Both effects apply, the skin turns
// toward the foundation, and the sky keeps its colour.
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>

#include "bex/engine.h"
#include "bex/settings.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"

namespace {

TEST(SkinEffectsAfterAnalysis, GraceHopperThroughTheEngine) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  fxkit::Image img = fxkit::ConvertTo(f->image, GT_FORMAT_YUYV);  // as a JPEG opens
  const fxkit::Image before = img;
  BexEngine* e = nullptr;
  ASSERT_EQ(BexEngineCreate(&e), ZB_OK);
  BexFaceRecord* faces = nullptr;
  int32_t n = 0;
  ASSERT_EQ(e->methods->DetectFaces(e, &img.img, &faces, &n), ZB_OK);
  ASSERT_GE(n, 1);
  EXPECT_EQ(e->methods->AnalyzeFaces(e, &img.img, faces, n), ZB_OK);
  EXPECT_NE(faces[0].faceFeatures & (1 << ZB_EFFECT_SKIN_TONING), 0);
  EXPECT_NE(faces[0].faceFeatures & (1 << ZB_EFFECT_BLEMISH), 0);

  BexConfigRecord s;
  memset(&s, 0, sizeof(s));
  s.blemishLevel = 128;
  s.skinToningLevel = 200;
  s.skinToningType = 5;
  s.skinToningMode = 1;
  s.foundationColor[0] = 50;  // R, G, B of a sky blue
  s.foundationColor[1] = 149;
  s.foundationColor[2] = 227;
  EXPECT_EQ(e->methods->ProcessFace(e, &img.img, faces, n, &s), ZB_OK);
  e->methods->ReleaseFaces(e, faces, n);
  BexEngineDestroy(e);

  const fxkit::Mask cheeks = fxkit::RegionMask(f->annotation, fxkit::Region::kCheeks,
                                               img.width(), img.height());
  const fxkit::RegionMetrics m = fxkit::MeasureRegion(fxkit::As444(before), fxkit::As444(img), cheeks);
  EXPECT_GT(m.meanChangeCb, 5);
  EXPECT_LT(m.meanChangeCr, -5);
  // The face is large for the photo, so the whole image is toned by its skin
  // weights: the sky, far from skin colour, keeps its chroma within a level.
  const fxkit::Mask sky = fxkit::RegionMask(f->annotation, fxkit::Region::kBackground,
                                            img.width(), img.height());
  const fxkit::RegionMetrics b = fxkit::MeasureRegion(fxkit::As444(before), fxkit::As444(img), sky);
  EXPECT_LE(std::fabs(b.meanChangeCb), 1.0);
  EXPECT_LE(std::fabs(b.meanChangeCr), 1.0);
  EXPECT_EQ(b.meanChangeY, 0.0);
}

}  // namespace
