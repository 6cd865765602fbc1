/*
 * Checks the two landmark forms of the curve resampling, which read four anchors from the landmark
 * buffer by index and write 6 or 3 points back into it. The expected points come from calling
 * ResampleCurve directly on the same anchors.
 */
#include "zbkit/spline.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_heap.h"
#include "zb/beautifier.h"

namespace {

// ResampleCurve's points through four anchors, from the default heap.
std::vector<GtPoint> Curve(const GtPoint (&a)[4], int32_t n) {
  Heap* heap = &DefaultHeap;
  std::vector<GtPoint> out(n);
  EXPECT_EQ(ResampleCurve(&heap, a, out.data(), n), ZB_OK);
  return out;
}

TEST(ResampleCurve, LandmarkVariants) {
  TestHeap th;
  ZbBeautifier b{};
  b.heap = th.heap();
  std::vector<GtPoint> lm(kZbLandmarkBufferPoints, GtPoint{0, 0});
  lm[15] = {0, 0};
  lm[16] = {10, 4};
  lm[17] = {20, 4};
  lm[12] = {30, 0};
  const GtPoint anchors[4] = {lm[15], lm[16], lm[17], lm[12]};
  const auto want6 = Curve(anchors, 6);
  const auto want3 = Curve(anchors, 3);
  EXPECT_EQ(ResampleCurve6(&b, lm.data(), 15, 16, 17, 12, 100), ZB_OK);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(lm[100 + k].x, want6[k].x) << k;
    EXPECT_EQ(lm[100 + k].y, want6[k].y) << k;
  }
  // The point after the written run must stay untouched.
  EXPECT_EQ(lm[106].x, 0);
  EXPECT_EQ(ResampleCurve3(&b, lm.data(), 15, 16, 17, 12, 150), ZB_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lm[150 + k].x, want3[k].x) << k;
  EXPECT_EQ(lm[153].x, 0);
  EXPECT_EQ(th.allocCount(), 2);  // the scratch block came from the beautifier's heap
  // Indices outside the 250-point buffer are refused.
  EXPECT_EQ(ResampleCurve6(&b, lm.data(), 15, 16, 17, 250, 100), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ResampleCurve6(&b, lm.data(), -1, 16, 17, 12, 100), ZB_INVALID_ARGUMENT);
  // The whole run has to fit: 245 + 6 = 251 exceeds 250, while 247 + 3 = 250 just fits.
  EXPECT_EQ(ResampleCurve6(&b, lm.data(), 15, 16, 17, 12, 245), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ResampleCurve3(&b, lm.data(), 15, 16, 17, 12, 247), ZB_OK);
  EXPECT_EQ(ResampleCurve6(nullptr, lm.data(), 15, 16, 17, 12, 100), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ResampleCurve6(&b, nullptr, 15, 16, 17, 12, 100), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(th.liveBlocks(), 0);
  // With the scratch allocation made to fail, the call must report ZB_NO_MEMORY.
  th.FailAt(1);
  EXPECT_EQ(ResampleCurve6(&b, lm.data(), 15, 16, 17, 12, 100), ZB_NO_MEMORY);
}

}  // namespace
