/*
 * Checks that building the gain curves through a beautifier gives the same curves, width value and
 * corrected image as the form that takes a heap directly.
 */
#include "zbkit/gaincurves.h"

#include <gtest/gtest.h>

#include <random>

#include "image_test_util.h"
#include "test_heap.h"
#include "zb/beautifier.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;

// The curves and the corrected image equal those of the heap form, with every
// block taken from the beautifier's heap.
TEST(BuildColourGainCurves, IsTheHeapFormOnTheBeautifiersHeap) {
  std::mt19937 rng(7);
  OwnedImage src = MakeImage(GT_FORMAT_RGB24, 21, 13, &rng);
  for (auto& v : src.planes[0]) v = static_cast<uint8_t>(40 + v / 2);
  // The build corrects its image in place, so each form needs its own copy of the source.
  OwnedImage a = src, b2 = src;
  TestHeap heap;
  ZbBeautifier b{};
  b.heap = heap.heap();
  int32_t *r1, *g1, *b1, w1 = 0, *r2, *g2, *bb2, w2 = 0;
  ASSERT_EQ(BuildColourGainCurves(&b, &a.img, &r1, &g1, &b1, &w1), ZB_OK);
  EXPECT_GT(heap.allocCount(), 0);
  ASSERT_EQ(BuildColourGainCurvesWithHeap(&DefaultHeap, &b2.img, &r2, &g2, &bb2, &w2), ZB_OK);
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(a.planes[0], b2.planes[0]);
  for (int l = 0; l < 256; ++l) {
    ASSERT_EQ(r1[l], r2[l]);
    ASSERT_EQ(g1[l], g2[l]);
    ASSERT_EQ(b1[l], bb2[l]);
  }
  // The caller owns the three curves and returns them to the heap they came from; zero live blocks
  // afterwards shows that no scratch memory was left behind.
  for (int32_t* p : {r1, g1, b1}) HeapFree(heap.heap(), p);
  for (int32_t* p : {r2, g2, bb2}) HeapFree(&DefaultHeap, p);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(BuildColourGainCurves(nullptr, &a.img, &r1, &g1, &b1, &w1), ZB_INVALID_ARGUMENT);
}

}  // namespace
