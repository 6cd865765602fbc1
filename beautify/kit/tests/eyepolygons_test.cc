#include "zbkit/eyepolygons.h"

#include <gtest/gtest.h>

#include <vector>

#include "zb/beautifier.h"

namespace {

// The record's template size decides the polygons, written at the two eye
// polygon places of the record's buffer and nowhere else.
TEST(EyePatchPolygons, FromTheTemplateRecord) {
  std::vector<GtPoint> pts(kZbLandmarkBufferPoints, GtPoint{-1, -1});
  TemplateRecord rec{};
  rec.templateImage.width = 150;
  rec.templateImage.height = 100;
  rec.points = pts.data();
  std::vector<GtPoint> want(17);
  BuildLeftEyePatchPolygon(&rec);
  BuildEyePatchPolygon(150, 100, false, want.data());
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(pts[112 + k].x, want[k].x) << k;
    EXPECT_EQ(pts[112 + k].y, want[k].y) << k;
  }
  EXPECT_EQ(pts[111].x, -1);
  EXPECT_EQ(pts[129].x, -1);
  EXPECT_EQ(pts[162].x, -1);
  rec.templateImage.width = 415;
  rec.templateImage.height = 310;
  BuildRightEyePatchPolygon(&rec);
  BuildEyePatchPolygon(415, 310, true, want.data());
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(pts[162 + k].x, want[k].x) << k;
    EXPECT_EQ(pts[162 + k].y, want[k].y) << k;
  }
  EXPECT_EQ(pts[161].x, -1);
  EXPECT_EQ(pts[179].x, -1);
  EXPECT_EQ(pts[170].x, 414);  // P8 on the right edge
  TemplateRecord none{};
  BuildLeftEyePatchPolygon(&none);  // no point buffer: nothing written
  BuildLeftEyePatchPolygon(nullptr);
  BuildRightEyePatchPolygon(nullptr);
}

}  // namespace
