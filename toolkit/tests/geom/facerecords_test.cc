#include "gt/facerecords.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_heap.h"

namespace {

TEST(ScaleLandmarkRecord, RatioOfReferenceSizes) {
  LandmarkRecord src{5, 100, {{10, 20}, {-30, 40}, {1, 1}, {0, 0}}};
  LandmarkRecord dst{};
  dst.referenceSize = 150;
  ScaleLandmarkRecord(&src, &dst);
  EXPECT_EQ(dst.flag, 5);
  EXPECT_EQ(dst.referenceSize, 150);
  EXPECT_EQ(dst.points[0].x, 15);
  EXPECT_EQ(dst.points[1].x, -45);
  EXPECT_EQ(dst.points[2].x, 2);  // ratio 1536: 1.5 rounds up
  src.referenceSize = 0;          // no reference: every point becomes 0
  ScaleLandmarkRecord(&src, &dst);
  EXPECT_EQ(dst.flag, 5);
  for (const auto& p : dst.points) {
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
  }
}

std::vector<GtPoint> Ordered() {
  std::vector<GtPoint> p(250, GtPoint{50, 50});
  // first ring: 15 (outer) .. 12 (inner), upper 16, 17 above lower 14, 13
  p[15] = {100, 200};
  p[14] = {110, 210};
  p[13] = {120, 210};
  p[12] = {130, 200};
  p[16] = {110, 190};
  p[17] = {120, 190};
  p[18] = {170, 200};
  p[19] = {180, 190};
  p[20] = {190, 190};
  p[21] = {200, 200};
  p[22] = {190, 210};
  p[23] = {180, 210};
  return p;
}

TEST(LandmarkChecks, InImage) {
  const int32_t W = 640, H = 480;
  auto p = Ordered();
  EXPECT_EQ(LandmarksInImage(p.data(), 250, W, H), 1);
  p[5].x = -40;  // no lower bound for it
  EXPECT_EQ(LandmarksInImage(p.data(), 250, W, H), 1);
  p[40].y = H;
  EXPECT_EQ(LandmarksInImage(p.data(), 250, W, H), 0);
  p = Ordered();
  p[0].y = -1;
  EXPECT_EQ(LandmarksInImage(p.data(), 250, W, H), 0);
  p = Ordered();
  p[65].x = W;
  EXPECT_EQ(LandmarksInImage(p.data(), 250, W, H), 0);
  std::vector<GtPoint> zero(250, GtPoint{0, 0});
  EXPECT_EQ(LandmarksInImage(zero.data(), 250, W, H), 0);
  zero[61] = {3, 4};
  EXPECT_EQ(LandmarksInImage(zero.data(), 250, W, H), 1);
  EXPECT_EQ(LandmarksInImage(nullptr, 250, W, H), 0);
  // The inner lip is read: a buffer must hold 68 points (an exact one is
  // read to its end and no further).
  const std::vector<GtPoint> all = Ordered();
  std::vector<GtPoint> exact(all.begin(), all.begin() + 68);
  EXPECT_EQ(LandmarksInImage(exact.data(), 68, W, H), 1);
  EXPECT_EQ(LandmarksInImage(exact.data(), 67, W, H), 0);
  EXPECT_EQ(LandmarksInImage(exact.data(), 62, W, H), 0);
}

TEST(LandmarkChecks, Order) {
  EXPECT_EQ(CheckLandmarkOrder(Ordered().data()), 1);
  struct Change {
    int index;
    GtPoint value;
  } kBreaks[] = {
      {13, {110, 210}},  // 13 and 14 swapped in x
      {17, {120, 215}},  // 17 below 13
      {19, {200, 190}},  // second ring upper lid out of order
      {22, {179, 210}},  // 23 < 22 broken
      {17, {170, 190}},  // first ring reaches 18
      {23, {130, 210}},  // p12 not left of 23
      {20, {190, 210}},  // 20 not above 22
  };
  for (const auto& c : kBreaks) {
    auto p = Ordered();
    p[c.index] = c.value;
    EXPECT_EQ(CheckLandmarkOrder(p.data()), 0) << c.index;
  }
  EXPECT_EQ(CheckLandmarkOrder(nullptr), 0);
}

}  // namespace
