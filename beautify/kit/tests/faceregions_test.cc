#include "zbkit/faceregions.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(FaceWork, Examples) {
  struct {
    GtRect face;
    int32_t roll, W, H;
    GtRect narrow, wide;
  } kCases[] = {
      // q = 22; mv = 22 - 10, mh = -10 (wide: 22 - 6 and -6)
      {{100, 100, 90, 90}, 0, 640, 480, {110, 88, 70, 114}, {106, 84, 78, 122}},
      {{100, 100, 90, 90}, 90, 640, 480, {88, 110, 114, 70}, {84, 106, 122, 78}},
      {{100, 100, 90, 90}, -90, 640, 480, {88, 110, 114, 70}, {84, 106, 122, 78}},
      // limited by the image, then made even
      {{0, 0, 90, 90}, 0, 75, 95, {10, 0, 64, 94}, {6, 0, 68, 94}},
      // a roll outside -180..180 is refused with the zero rectangle
      {{100, 100, 90, 90}, 181, 640, 480, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{100, 100, 90, 90}, INT32_MIN, 640, 480, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    ZbFaceInput f{};
    f.face = c.face;
    f.roll = c.roll;
    GtRect out{};
    FaceWorkRect(&f, &out, c.W, c.H);
    EXPECT_EQ(out.x, c.narrow.x) << c.roll;
    EXPECT_EQ(out.y, c.narrow.y) << c.roll;
    EXPECT_EQ(out.width, c.narrow.width) << c.roll;
    EXPECT_EQ(out.height, c.narrow.height) << c.roll;
    FaceWorkRectWide(&f, &out, c.W, c.H);
    EXPECT_EQ(out.x, c.wide.x) << c.roll;
    EXPECT_EQ(out.y, c.wide.y) << c.roll;
    EXPECT_EQ(out.width, c.wide.width) << c.roll;
    EXPECT_EQ(out.height, c.wide.height) << c.roll;
  }
  // out may be the record's own face rectangle.
  ZbFaceInput f{};
  f.face = {100, 100, 90, 90};
  FaceWorkRect(&f, &f.face, 640, 480);
  EXPECT_EQ(f.face.x, 110);
  EXPECT_EQ(f.face.height, 114);
}

TEST(EyeWarp, FitsImage) {
  const int32_t W = 100, H = 100;
  struct {
    int32_t x, y, size, level, want;
  } kCases[] = {
      {30, 30, 21, 1, 0},    // r 21, R 22, cx 28
      {10, 30, 21, 1, -1},   // cx 8: 8 - 22 < 0
      {30, 22, 21, 1, 0},    // cy 22: 22 - 22 = 0 fits
      {30, 21, 21, 1, -1},   // cy 20
      {76, 30, 21, 1, 0},    // cx 76: 76 + 22 = 98 < 100 fits
      {79, 30, 21, 1, -1},   // cx (79 + 1) & ~3 = 80: 80 + 22 = 102 leaves the image
      {30, 30, 21, 0, -1},   // level out of range
      {30, 30, 21, 257, -1},
      {50, 50, 21, 255, -1}, // r = 21 * 122716 / 20480 = 125 -> 63, R 64
      {50, 50, 5, 255, 0},   // r = 29 / 2 rounded: 15, R 16
  };
  for (const auto& c : kCases) {
    EyeRecord e{};
    e.irisX = c.x;
    e.irisY = c.y;
    e.irisRadius = c.size;
    EXPECT_EQ(EyeWarpFitsImage(&e, &W, &H, c.level), c.want) << c.x << "," << c.y << " " << c.level;
  }
  EXPECT_EQ(EyeWarpFitsImage(nullptr, &W, &H, 1), -1);
  EyeRecord e{};
  EXPECT_EQ(EyeWarpFitsImage(&e, nullptr, &H, 1), -1);
}

}  // namespace
