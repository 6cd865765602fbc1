/*
 * Pins down the exact integer results of the rectangle and point helpers: edge tests, clipping,
 * scaling, expansion, rotation, landmark bounds and triangle interpolation. Cases sit in small
 * tables of inputs and expected values, and RectIs prints both rectangles when they differ. Right
 * and bottom edges are exclusive, so x + width may equal the image width. Several cases use one
 * variable as both input and output, which the helpers must keep allowing.
 */
#include <gtest/gtest.h>

#include "gt/rect.h"

namespace {

bool Eq(const GtRect& a, const GtRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
::testing::AssertionResult RectIs(const GtRect& got, const GtRect& want) {
  if (Eq(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.width
                                       << ", " << got.height << ") want (" << want.x << ", "
                                       << want.y << ", " << want.width << ", " << want.height
                                       << ")";
}

// A rectangle may fill the image exactly, but an empty one doesn't count as inside, even at a
// position within the image.
TEST(Rect, InImage) {
  const GtRect full{0, 0, 640, 480};
  EXPECT_EQ(RectInImage(&full, 640, 480), 1);
  const GtRect wide{0, 0, 641, 480};
  EXPECT_EQ(RectInImage(&wide, 640, 480), 0);
  const GtRect empty{5, 5, 0, 3};
  EXPECT_EQ(RectInImage(&empty, 640, 480), 0);
  EXPECT_EQ(RectInImage(nullptr, 640, 480), 0);
  const GtRect neg{-1, 0, 3, 3};
  EXPECT_EQ(RectInImage(&neg, 640, 480), 0);
  const GtRect huge{INT32_MAX - 1, 0, 10, 1};  // edge arithmetic does not wrap
  EXPECT_EQ(RectInImage(&huge, INT32_MAX, 10), 0);
}

TEST(Rect, InsideRect) {
  const GtRect b{10, 10, 20, 20};
  const GtRect in{10, 10, 20, 20}, out{9, 10, 20, 20}, small{15, 15, 1, 1};
  EXPECT_EQ(RectInsideRect(&in, &b), 1);
  EXPECT_EQ(RectInsideRect(&out, &b), 0);
  EXPECT_EQ(RectInsideRect(&small, &b), 1);
}

// The position is moved into the image first, then the size is limited to what remains: x = 120
// becomes 99, leaving width 100 - 99 = 1. Moving the origin doesn't shorten the size, so y = -5
// with height 30 becomes 0 with height 30. A negative size becomes 0.
TEST(Rect, Clip) {
  struct {
    GtRect in, out;
  } kCases[] = {
      {{120, -5, 30, 30}, {99, 0, 1, 30}},
      {{-10, 0, 50, 10}, {0, 0, 50, 10}},
      {{10, 10, -5, 200}, {10, 10, 0, 70}},
      {{0, 0, 100, 80}, {0, 0, 100, 80}},
  };
  for (const auto& c : kCases) {
    GtRect r = c.in;
    ClipRect(&r, 100, 80);
    EXPECT_TRUE(RectIs(r, c.out));
  }
}

// 1024 stands for 1.0, and halves round away from zero: 3 * 0.5 = 1.5 gives 2, and -1 * 1.5 gives
// -2. Position and size are scaled separately.
TEST(Rect, ScaleQ10) {
  GtRect r{3, 5, 7, 9};
  ScaleRectQ10(&r, &r, 512, 512);
  EXPECT_TRUE(RectIs(r, {2, 3, 4, 5}));
  GtRect in{-1, 2, 1, 1}, out;
  ScaleRectQ10(&in, &out, 1536, 1024);
  EXPECT_TRUE(RectIs(out, {-2, 2, 2, 1}));
}

TEST(Rect, ExpandEven) {
  GtRect in{10, 10, 20, 20}, out;
  ExpandRectEven(&out, &in, -5, -5, 5, 5, 100, 100);
  EXPECT_TRUE(RectIs(out, {4, 4, 30, 30}));
  // The first amount moves the top and the second the left edge. The width is 20 + 15 + 5 = 40,
  // counted before x = -5 is raised to 0, so the right edge ends at 40 and not 35.
  ExpandRectEven(&out, &in, -5, -15, 5, 5, 100, 100);
  EXPECT_TRUE(RectIs(out, {0, 4, 40, 30}));
  // Limited by the image, then made even.
  GtRect edge{90, 90, 9, 9};
  ExpandRectEven(&edge, &edge, 0, 0, 5, 5, 100, 100);
  EXPECT_TRUE(RectIs(edge, {90, 90, 10, 10}));
}

// The rectangle grows to {9, 9, 25, 25} first and is then aligned as the format demands, by the
// same rounding down as in AlignRectToFormat.
TEST(Rect, ExpandAligned) {
  GtRect in{11, 11, 21, 21}, out;
  ExpandRectAligned(&out, &in, -2, -2, 2, 2, 100, 100, GT_FORMAT_GRAY);
  EXPECT_TRUE(RectIs(out, {9, 9, 25, 25}));
  ExpandRectAligned(&out, &in, -2, -2, 2, 2, 100, 100, GT_FORMAT_YUYV);
  EXPECT_TRUE(RectIs(out, {8, 9, 24, 25}));
  ExpandRectAligned(&out, &in, -2, -2, 2, 2, 100, 100, GT_FORMAT_NV21);
  EXPECT_TRUE(RectIs(out, {8, 8, 24, 24}));
}

// An empty rectangle passes wherever it lies, but a null one fails. A non-empty one must lie in
// the image and at least touch the face; it needn't be inside it. The face itself may be empty, as
// long as it doesn't leave the image.
TEST(Rect, ValidateRects) {
  const GtRect face{100, 100, 100, 100};
  const GtRect none{0, 0, 0, 0};
  const GtRect flat{120, 120, 20, 0};
  const GtRect eye{120, 120, 20, 20};
  const GtRect touching{200, 120, 10, 10};    // touches the face's right edge
  const GtRect apart{201, 120, 10, 10};
  const GtRect outside{630, 120, 11, 10};     // one pixel beyond a 640 image
  struct {
    const GtRect* a;
    const GtRect* b;
    int32_t ok;
  } kCases[] = {
      {&none, &none, 1},  {&flat, &eye, 1},  {&eye, &touching, 1},
      {&eye, &apart, 0},  {&outside, &eye, 0}, {&eye, nullptr, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(ValidateRects(&face, c.a, c.b, 640, 480), c.ok);
  const GtRect zeroFace{639, 479, 0, 0};
  EXPECT_EQ(ValidateRects(&zeroFace, &none, &none, 640, 480), 1);
  const GtRect bigFace{0, 0, 641, 10};
  EXPECT_EQ(ValidateRects(&bigFace, &none, &none, 640, 480), 0);
  EXPECT_EQ(ValidateRects(nullptr, &none, &none, 640, 480), 0);
}

// Angles go to the nearest 5-degree step, so 2 degrees leaves the point alone. With y growing
// downwards, a positive angle turns counterclockwise: at 90 degrees the point right of the centre
// moves above it.
TEST(Rect, RotatePoint) {
  const GtPoint c{50, 50};
  struct {
    GtPoint p;
    int32_t deg;
    GtPoint out;
  } kCases[] = {
      {{51, 50}, 0, {51, 50}},  {{51, 50}, 90, {50, 49}},  {{60, 50}, 2, {60, 50}},
      {{60, 50}, 180, {40, 50}}, {{60, 50}, -90, {50, 60}},
      // 3 degrees takes the 355-degree step: cos 355 * 10 = 9.96, sin 355 * 10 = -0.87
      {{60, 50}, 3, {60, 49}},
  };
  for (const auto& k : kCases) {
    GtPoint out;
    RotatePoint(&k.p, &c, &out, k.deg);
    EXPECT_EQ(out.x, k.out.x) << k.deg;
    EXPECT_EQ(out.y, k.out.y) << k.deg;
  }
  // Offsets far beyond 16383 turn without overflow.
  const GtPoint far{50 + 100000, 50};
  GtPoint out;
  RotatePoint(&far, &c, &out, -90);
  EXPECT_EQ(out.x, 50);
  EXPECT_EQ(out.y, 50 + 100000);
  GtPoint pts[2] = {{51, 50}, {50, 51}};
  // Input and output are the same array, so both coordinates of a point must be read before either
  // is written.
  RotatePoints(pts, 2, &c, 90, pts);
  EXPECT_EQ(pts[0].x, 50);
  EXPECT_EQ(pts[0].y, 49);
  EXPECT_EQ(pts[1].x, 51);
  EXPECT_EQ(pts[1].y, 50);
}

// The box includes its outermost landmarks, hence the + 1 in the size: x from 10 to 639 gives
// width 630. Landmarks outside the image are pulled to its border, 700 to a right edge of 640 and
// -3 to 0.
TEST(Rect, LandmarkBoundingRect) {
  const int32_t W = 640, H = 480;
  GtPoint lm[4] = {{10, 20}, {639, 30}, {700, 40}, {-3, 50}};
  const uint8_t a[] = {0, 1};
  GtRect r;
  LandmarkBoundingRect(&W, &H, a, 2, lm, &r);
  EXPECT_TRUE(RectIs(r, {10, 20, 630, 11}));  // right edge 640
  const uint8_t b[] = {0, 2};
  LandmarkBoundingRect(&W, &H, b, 2, lm, &r);
  EXPECT_EQ(r.x + r.width, 640);
  const uint8_t c[] = {3, 0};
  LandmarkBoundingRect(&W, &H, c, 2, lm, &r);
  EXPECT_EQ(r.x, 0);
  const uint8_t d[] = {0, 3};
  // The index list therefore needs at least one entry even when the count is 0; the result is the
  // 1 x 1 box of that landmark.
  LandmarkBoundingRect(&W, &H, d, 0, lm, &r);  // entry 0 is read for count 0
  EXPECT_TRUE(RectIs(r, {10, 20, 1, 1}));
}

TEST(Rect, Barycentric) {
  const GtPoint T1{0, 0}, T2{10, 0}, T3{0, 10};
  const GtPoint U1{5, 7}, U2{100, 3}, U3{-4, 40};
  int32_t o0 = 0, o1 = 0;
  EXPECT_EQ(BarycentricInterpolate(&T1, &T2, &T3, &U1, &U2, &U3, &T1, &o0, &o1), 1);
  EXPECT_EQ(o0, 5 << 16);
  EXPECT_EQ(o1, 7 << 16);
  // Identity mapping: a point inside comes back as itself in Q16, up to the
  // truncation of the Q20 weights.
  const GtPoint P{3, 4};
  BarycentricInterpolate(&T1, &T2, &T3, &T1, &T2, &T3, &P, &o0, &o1);
  // A weight such as 0.3 has no exact Q20 value (314572.8 is cut to 314572), so an exact
  // comparison would fail.
  EXPECT_NEAR(o0, 3 << 16, 16);
  EXPECT_NEAR(o1, 4 << 16, 16);
  // All corners coincide.
  BarycentricInterpolate(&T1, &T1, &T1, &U1, &U2, &U3, &P, &o0, &o1);
  EXPECT_EQ(o0, 5 << 16);
  EXPECT_EQ(o1, 7 << 16);
  // Collapsed onto a horizontal segment: x follows the segment, y from U1.
  const GtPoint S2{10, 0}, S3{5, 0}, Q{5, 0};
  // Q lies halfway from T1 to S2, so x is half of U2's 100. Interpolating y as well would give
  // 1.5, but it stays at the first target's 0.
  BarycentricInterpolate(&T1, &S2, &S3, &T1, &U2, &U3, &Q, &o0, &o1);
  EXPECT_EQ(o0, 50 << 16);
  EXPECT_EQ(o1, 0);
}

}  // namespace
