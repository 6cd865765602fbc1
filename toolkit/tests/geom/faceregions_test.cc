/*
 * Pins the integer geometry that derives face regions from eye boxes: mouth centre and size, a
 * skin sampling rectangle, the angle and distance between two rectangles, and a table of
 * enlargement factors. The cases share one face box and two level eye boxes, so many expected
 * values follow from an eye distance of 100. Several outputs are preset to values that a correct
 * call cannot produce, which separates an untouched output from a computed one.
 */
#include "gt/faceregions.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

const GtRect kFace{80, 60, 160, 200};
// A 21 pixel box at 100 has its centre at 100 + 21 / 2 = 110 in integer arithmetic, so the two eye
// centres are (110, 110) and (210, 110).
const GtRect kEyeA{100, 100, 21, 21};
const GtRect kEyeB{200, 100, 21, 21};

TEST(MouthFromEyes, ByRollQuadrant) {
  // The mouth lies 1142 * 100 / 1024 = 111.5, rounded to 112, away from the eye line: below it
  // (110 + 112) for rolls -90 to 89, above it (110 - 112) for the rest of -180 to 180. The limits
  // are not symmetric: -90 is still below, 90 is already above. A roll outside the range sets the
  // centre to (0, 0), while the size is computed as usual.
  struct {
    int32_t roll;
    GtPoint centre;
  } kCases[] = {
      {0, {160, 222}},   {10, {160, 222}},  {89, {160, 222}},  {90, {160, -2}},
      {100, {160, -2}},  {180, {160, -2}},  {-10, {160, 222}}, {-90, {160, 222}},
      {-91, {160, -2}},  {-180, {160, -2}}, {200, {0, 0}},     {-181, {0, 0}},
      {INT32_MIN, {0, 0}}, {INT32_MAX, {0, 0}},
  };
  for (const auto& c : kCases) {
    GtPoint centre{-1, -1}, size{-1, -1};
    EstimateMouthFromEyes(&kFace, &kEyeA, &kEyeB, c.roll, &centre, &size);
    EXPECT_EQ(centre.x, c.centre.x) << "roll " << c.roll;
    EXPECT_EQ(centre.y, c.centre.y) << "roll " << c.roll;
    EXPECT_EQ(size.x, 110);
    EXPECT_EQ(size.y, 70);
  }
}

TEST(MouthFromEyes, TiltedEyesMoveTheMouthSideways) {
  // Eye B lower right of eye A: offsets by 1142/1024 of dy and dx.
  const GtRect b{200, 140, 21, 21};
  GtPoint centre{}, size{};
  EstimateMouthFromEyes(&kFace, &kEyeA, &b, 20, &centre, &size);
  // centres (110, 110), (210, 150): ox = R(1142 * 40 / 1024) = 45, oy = 112
  EXPECT_EQ(centre.x, 160 - 45);
  EXPECT_EQ(centre.y, 130 + 112);
  // 11600 lies between 107 squared and 108 squared, so the root drops to 107, and 1177 / 10 drops
  // to 117.
  EXPECT_EQ(size.x, 11 * 107 / 10);  // D = isqrt(100^2 + 40^2) = 107
  // With the same boxes, the sign of the roll alone decides the side of the sideways offset.
  EstimateMouthFromEyes(&kFace, &kEyeA, &b, -20, &centre, &size);
  EXPECT_EQ(centre.x, 160 + 45);
}

TEST(MouthFromEyes, MissingOrEmptyBoxesWriteNothing) {
  const GtRect empty{100, 100, 0, 21}, flat{100, 100, 21, 0};
  const GtRect* cases[][3] = {
      {&kFace, &empty, &kEyeB}, {&kFace, &kEyeA, &flat}, {&empty, &kEyeA, &kEyeB},
      {nullptr, &kEyeA, &kEyeB}, {&kFace, nullptr, &kEyeB}, {&kFace, &kEyeA, nullptr},
  };
  for (const auto& c : cases) {
    GtPoint centre{7, 7}, size{7, 7};
    EstimateMouthFromEyes(c[0], c[1], c[2], 0, &centre, &size);
    EXPECT_EQ(centre.x, 7);
    EXPECT_EQ(size.y, 7);
  }
  // Coincident eyes: distance 0, size 0, centre at the eyes.
  GtPoint centre{}, size{7, 7};
  EstimateMouthFromEyes(&kFace, &kEyeA, &kEyeA, 0, &centre, &size);
  EXPECT_EQ(size.x, 0);
  EXPECT_EQ(size.y, 0);
  EXPECT_EQ(centre.x, 110);
  EXPECT_EQ(centre.y, 110);
}

TEST(SkinSample, Examples) {
  // In the 200 x 200 image the box is cut to end at 199 both ways: 105 + 94 and 191 + 8. For roll
  // 90 the top edge is moved to 0, yet the height stays at 110.
  struct {
    int32_t W, H, roll;
    GtRect want;
  } kCases[] = {
      {400, 300, 0, {105, 191, 110, 60}},
      {200, 200, 0, {105, 191, 94, 8}},
      {400, 300, 300, {0, 0, 106, 124}},  // outside -180..180: centre (0, 0); 60 degree box
      // roll 90: the turned box is 60 x 110 around the centre above the eyes
      {400, 300, 90, {130, 0, 60, 110}},
  };
  for (const auto& c : kCases) {
    GtRect out{-1, -1, -1, -1};
    SkinSampleRect(&c.W, &c.H, &kEyeA, &kEyeB, c.roll, &out);
    EXPECT_EQ(out.x, c.want.x) << "roll " << c.roll;
    EXPECT_EQ(out.y, c.want.y) << "roll " << c.roll;
    EXPECT_EQ(out.width, c.want.width) << "roll " << c.roll;
    EXPECT_EQ(out.height, c.want.height) << "roll " << c.roll;
  }
  // Coincident eyes give width 0.
  const int32_t W = 400, H = 300;
  GtRect out{};
  SkinSampleRect(&W, &H, &kEyeA, &kEyeA, 0, &out);
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(out.height, 0);
}

TEST(RectPair, AngleAndDistance) {
  const GtRect a{0, 0, 10, 10}, b{20, 0, 10, 10}, below{0, 30, 10, 10}, empty{0, 0, 0, 10};
  // Image y grows downwards, so a rectangle below the first gives +90. None of the valid pairs has
  // an angle of 33, so seeing 33 proves that the default was used.
  struct {
    const GtRect *a, *b;
    int32_t angle, distance;
  } kCases[] = {
      {&a, &b, 0, 20},       {&b, &a, 180, 20},   {&a, &below, 90, 30}, {&below, &a, -90, 30},
      {&empty, &b, 33, 0},   {&a, &empty, 33, 0}, {&a, &a, 33, 0},      {nullptr, &b, 33, 0},
  };
  for (const auto& c : kCases) {
    int32_t angle = -1, distance = -1;
    RectPairAngle(c.a, c.b, 33, &angle, &distance);
    EXPECT_EQ(angle, c.angle);
    EXPECT_EQ(distance, c.distance);
  }
  // Centres too far apart for a 32-bit squared distance fall back to the default.
  const GtRect far{INT32_MAX - 20, 0, 10, 10};
  int32_t angle = -1, distance = -1;
  // The centres are nearly 2^31 apart and the square is near 2^62. The margin of 20 keeps x +
  // width inside 32 bits, so only the distance is out of range.
  RectPairAngle(&a, &far, 33, &angle, &distance);
  EXPECT_EQ(angle, 33);
  EXPECT_EQ(distance, 0);
}

TEST(EyeEnlargeFactor, FixedRowsAndMonotonic) {
  // Entries are the factor times 4096, stored at level - 1: level 1 is 10.00 (40960) and level 256
  // is 30.00 (122880).
  const struct {
    int32_t level, entry;
  } kRows[] = {{1, 40960},    {2, 41370},    {3, 41738},    {10, 44483},  {25, 50381},
               {50, 60129},   {75, 69632},   {100, 78848},  {128, 88678}, {150, 95928},
               {200, 110510}, {250, 121774}, {255, 122716}, {256, 122880}};
  for (const auto& r : kRows) EXPECT_EQ(kEyeEnlargeFactor[r.level - 1], r.entry) << r.level;
  for (int i = 1; i < 256; ++i) {
    EXPECT_GT(kEyeEnlargeFactor[i], kEyeEnlargeFactor[i - 1]) << i;
    // Steps of 0.04 to 0.10 of the factor.
    EXPECT_GE(kEyeEnlargeFactor[i] - kEyeEnlargeFactor[i - 1], 163) << i;
    EXPECT_LE(kEyeEnlargeFactor[i] - kEyeEnlargeFactor[i - 1], 410) << i;
    // 4096 q rounded, q with two decimals
    bool found = false;
    // q counts hundredths, and the + 50 rounds the division: q = 1010 gives (4136960 + 50) / 100 =
    // 41370, the entry for level 2.
    for (int q = 1000; q <= 3000 && !found; ++q) found = (4096 * q + 50) / 100 == kEyeEnlargeFactor[i];
    EXPECT_TRUE(found) << i;
  }
}

}  // namespace
