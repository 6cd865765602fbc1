// Colour-axis percentiles: uniform rectangles, the share per lighting class,
// the minimum when bin 0 holds enough values, the pixel-pair reading, equal
// results of the NV12 and general members, and the refusals.
#include <gtest/gtest.h>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/image.h"
#include "test_heap.h"

namespace {

using fxkit::HandBuiltBeautifier;
using fxkit::Image;

// Eigenvector 0 along Y, 1 along U, 2 along V (unit length x 128).
const int32_t kAxes[9] = {128, 0, 0, 0, 128, 0, 0, 0, 128};
const int32_t kZeroMeans[3] = {0, 0, 0};

// A record whose working copy is the given image itself.
struct Record {
  Image image;
  HandBuiltBeautifier b;
  explicit Record(const Image& im, Heap* heap = &DefaultHeap)
      : image(im), b(heap, &image.img, {}) {
    b->workingImage = b->boundImage;
    b->ownsWorkingImage = 0;
  }
};

Image Luma8x8(int32_t low, int32_t lowValue, int32_t highValue) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
  for (int32_t i = 0; i < 64; ++i) {
    im.Row(0, i / 8)[i % 8] = static_cast<uint8_t>(i < low ? lowValue : highValue);
    im.Row(1, i / 8)[i % 8] = 128;
    im.Row(2, i / 8)[i % 8] = 128;
  }
  return im;
}

TEST(ColourAxisPercentile, UniformRectangleGivesZero) {
  Image im = Luma8x8(64, 77, 77);
  Record r(im);
  const GtRect rect{0, 0, 8, 8};
  int32_t limit = -1;
  const int32_t means[3] = {100 * 128, 128 * 128, 128 * 128};
  EXPECT_EQ(ColourAxisPercentile(r.b.get(), &rect, &limit, kAxes, means, 0), ZB_OK);
  EXPECT_EQ(limit, 0);
}

// Projections on the Y axis with zero means are 128 Y: values 1280 (low
// pixels) and 12800. The target is share x 64 / 1024 values.
TEST(ColourAxisPercentile, ShareByLightingClass) {
  struct Case {
    int32_t lightingClass;
    int32_t lowCount;
    int32_t limit;
  };
  const int32_t m = 1280, R = 12800 - 1280;
  const Case cases[] = {
      {0, 62, m},                 // T = 62: bin 0 alone holds it, the minimum itself
      {0, 61, m + 99 * R / 100},  // T = 62 reached only in bin 100
      {1, 59, m},                 // T = 947 x 64 / 1024 = 59
      {1, 58, m + 99 * R / 100},
      {2, 57, m},                 // T = 922 x 64 / 1024 = 57
      {2, 56, m + 99 * R / 100},
  };
  for (const Case& c : cases) {
    Record r(Luma8x8(c.lowCount, 10, 100));
    r.b->lightingClass = c.lightingClass;
    const GtRect rect{0, 0, 8, 8};
    int32_t limit = -1;
    ASSERT_EQ(ColourAxisPercentile(r.b.get(), &rect, &limit, kAxes, kZeroMeans, 0), ZB_OK);
    EXPECT_EQ(limit, c.limit) << "class " << c.lightingClass << ", " << c.lowCount << " low";
  }
}

// A spread of values: the limit is m + (k - 1) R / 100 for the first bin k at
// which the running count reaches the target.
TEST(ColourAxisPercentile, FirstBinReachingTheTarget) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
  for (int32_t i = 0; i < 64; ++i) {
    im.Row(0, i / 8)[i % 8] = static_cast<uint8_t>(i);  // projections 0, 128, ..., 8064
    im.Row(1, i / 8)[i % 8] = 128;
    im.Row(2, i / 8)[i % 8] = 128;
  }
  Record r(im);
  r.b->lightingClass = 1;  // T = 59: the 59th value, 58 x 128 = 7424
  const GtRect rect{0, 0, 8, 8};
  int32_t limit = -1;
  ASSERT_EQ(ColourAxisPercentile(r.b.get(), &rect, &limit, kAxes, kZeroMeans, 0), ZB_OK);
  // R = 8064; value 7424 falls in bin round(7424 x 12800 / 8064 / 128) = 92.
  EXPECT_EQ(limit, 91 * 8064 / 100);
}

// Planar 4:4:4 reads pixel pairs with the chroma of the pair's first pixel.
TEST(ColourAxisPercentile, PairsShareTheFirstPixelsChroma) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      im.Row(0, y)[x] = 100;
      im.Row(1, y)[x] = (x % 2) ? 200 : 120;  // the odd pixels' U is never read
      im.Row(2, y)[x] = 128;
    }
  }
  Record r(im);
  const GtRect rect{0, 0, 8, 8};
  int32_t limit = -1;
  ASSERT_EQ(ColourAxisPercentile(r.b.get(), &rect, &limit, kAxes, kZeroMeans, 1), ZB_OK);
  EXPECT_EQ(limit, 0);  // every projection 120 x 128
}

// The same samples in NV12 and I420 give the same limits on every axis.
TEST(ColourAxisPercentile, Nv12AndGeneralMembersAgree) {
  Image base = Image::Make(GT_FORMAT_YUV444_PLANAR, 32, 24);
  uint32_t seed = 9;
  for (int p = 0; p < 3; ++p) {
    for (auto& v : base.planes[p]) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<uint8_t>(80 + ((seed >> 16) % 100));
    }
  }
  Record nv12(fxkit::ConvertTo(base, GT_FORMAT_NV12));
  Record i420(fxkit::ConvertTo(base, GT_FORMAT_I420));
  const int32_t axes[9] = {110, -40, 50, 40, 120, 10, -50, 20, 110};
  const int32_t means[3] = {130 * 128, 120 * 128, 140 * 128};
  const GtRect rect{2, 4, 24, 16};
  for (uint8_t a = 0; a < 3; ++a) {
    int32_t l1 = -1, l2 = -2, l3 = -3;
    ASSERT_EQ(ColourAxisPercentileNv12(nv12.b.get(), &rect, &l1, axes, means, a), ZB_OK);
    ASSERT_EQ(ColourAxisPercentile(i420.b.get(), &rect, &l2, axes, means, a), ZB_OK);
    ASSERT_EQ(ColourAxisPercentile(nv12.b.get(), &rect, &l3, axes, means, a), ZB_OK);
    EXPECT_EQ(l1, l2) << int{a};
    EXPECT_EQ(l1, l3) << int{a};
    EXPECT_GT(l1, 0);
  }
  int32_t f0 = 0, f1 = 0, g0 = 0, g1 = 0;
  ASSERT_EQ(ColourAxisPercentileNv12Axis0(nv12.b.get(), &rect, &f0, axes, means), ZB_OK);
  ASSERT_EQ(ColourAxisPercentileNv12Axis1(nv12.b.get(), &rect, &f1, axes, means), ZB_OK);
  ASSERT_EQ(ColourAxisPercentileAxis0(i420.b.get(), &rect, &g0, axes, means), ZB_OK);
  ASSERT_EQ(ColourAxisPercentileAxis1(i420.b.get(), &rect, &g1, axes, means), ZB_OK);
  EXPECT_EQ(f0, g0);
  EXPECT_EQ(f1, g1);
}

TEST(ColourAxisPercentile, Refusals) {
  const GtRect rect{0, 0, 8, 8};
  for (GtFormat f : {GT_FORMAT_YVYU, GT_FORMAT_YUV444}) {
    TestHeap heap;
    Record r(fxkit::ConvertTo(Luma8x8(10, 1, 2), f), heap.heap());
    int32_t limit = 5;
    const int64_t before = heap.allocCount();
    EXPECT_EQ(ColourAxisPercentile(r.b.get(), &rect, &limit, kAxes, kZeroMeans, 0), ZB_UNSUPPORTED);
    EXPECT_EQ(heap.allocCount(), before);  // refused before any allocation
    EXPECT_EQ(limit, 5);
  }
  TestHeap heap;
  Record r(Luma8x8(10, 1, 200), heap.heap());
  int32_t limit = 5;
  heap.FailAt(1);
  EXPECT_EQ(ColourAxisPercentile(r.b.get(), &rect, &limit, kAxes, kZeroMeans, 0), ZB_NO_MEMORY);
  EXPECT_EQ(limit, 5);
  heap.FailAt(0);
  const GtRect odd{1, 0, 6, 8}, outside{4, 4, 8, 8}, empty{0, 0, 0, 8};
  for (const GtRect& bad : {odd, outside, empty}) {
    EXPECT_EQ(ColourAxisPercentile(r.b.get(), &bad, &limit, kAxes, kZeroMeans, 0),
              ZB_INVALID_ARGUMENT);
  }
  EXPECT_EQ(limit, 5);
}

}  // namespace
