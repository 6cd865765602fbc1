/*
 * Checks the box filters that take their heap from the beautifier by comparing them byte for byte
 * with the plain toolkit filter run on a copy of the same random plane. A counting heap shows that
 * scratch memory is returned and makes chosen allocations fail, which tells how much of the plane
 * has changed by then. The blurred luma tests build their expected plane by hand from the bound
 * image and then pass it through the same reference filter.
 */
#include "zbkit/boxfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fx_test_util.h"
#include "zb/beautifier.h"

namespace {

using fxtest::FillRandom;
using fxtest::GrayView;

// The beautifier starts zeroed and gets just a heap; tests that need a bound image fill it in
// themselves.
struct Fixture {
  TestHeap th;
  ZbBeautifier b{};
  Fixture() { b.heap = th.heap(); }
};

// The plane filtered by the plain toolkit filter `passes` times over r.
std::vector<uint8_t> Filtered(std::vector<uint8_t> buf, int W, int H, const GtRect* r,
                              uint32_t ksize, int passes) {
  // buf is a by-value copy, so filtering through the view leaves the caller's plane alone.
  GtImage img = GrayView(buf, W, H);
  for (int i = 0; i < passes; ++i) {
    EXPECT_EQ(BoxFilterPlaneWithHeap(&DefaultHeap, &img, r, ksize), ZB_OK);
  }
  return buf;
}

TEST(BoxFilterPlane, FiltersWithTheBeautifiersHeap) {
  std::mt19937 rng(3);
  Fixture f;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, 21, 13);
  FillRandom(buf, rng);
  const auto orig = buf;
  const GtRect r{3, 2, 9, 8};
  ASSERT_EQ(BoxFilterPlane(&f.b, &img, &r, 5), ZB_OK);
  EXPECT_EQ(buf, Filtered(orig, 21, 13, &r, 5, 1));
  // One allocation per filter call is what lets the repeat test below pick out a pass by its
  // allocation number.
  EXPECT_EQ(f.th.allocCount(), 1);
  EXPECT_EQ(f.th.liveBlocks(), 0);
  // A null beautifier is refused, except by a window that changes nothing.
  buf = orig;
  // img still points into buf here: assigning orig, of equal size, keeps the vector's storage.
  EXPECT_EQ(BoxFilterPlane(nullptr, &img, nullptr, 3), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BoxFilterPlane(nullptr, &img, nullptr, 1), ZB_OK);
  EXPECT_EQ(buf, orig);
  // The single allocation fails before any pixel is written, so the plane must be intact.
  f.th.FailAt(1);
  EXPECT_EQ(BoxFilterPlane(&f.b, &img, nullptr, 3), ZB_NO_MEMORY);
  EXPECT_EQ(buf, orig);
}

TEST(BoxFilterRepeat, RunsTheWholePlaneEachPass) {
  std::mt19937 rng(4);
  Fixture f;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, 19, 14);
  FillRandom(buf, rng);
  const auto orig = buf;
  // Zero passes succeed and change nothing.
  EXPECT_EQ(BoxFilterRepeat(&f.b, &img, 6, 0), ZB_OK);
  EXPECT_EQ(buf, orig);
  EXPECT_EQ(BoxFilterRepeat(&f.b, &img, 6, 3), ZB_OK);
  EXPECT_EQ(buf, Filtered(orig, 19, 14, nullptr, 6, 3));
  // The second pass fails: the first stays applied.
  buf = orig;
  f.th.FailAt(2);
  EXPECT_EQ(BoxFilterRepeat(&f.b, &img, 6, 3), ZB_NO_MEMORY);
  EXPECT_EQ(buf, Filtered(orig, 19, 14, nullptr, 6, 1));
  EXPECT_EQ(f.th.liveBlocks(), 0);
  // Zero switches the forced failure off again for the remaining call.
  f.th.FailAt(0);
  const GtRect r{2, 3, 5, 4};
  buf = orig;
  EXPECT_EQ(BoxFilterOnce(&f.b, &img, &r, 3), ZB_OK);
  EXPECT_EQ(buf, Filtered(orig, 19, 14, &r, 3, 1));
}

struct LumaCase {
  GtFormat format;
  int32_t bpp;     // bytes per pixel step of the luma
  int32_t offset;  // byte of the luma within the step
};

class BlurredLuma : public ::testing::TestWithParam<LumaCase> {};

TEST_P(BlurredLuma, CopiesTheLumaAndBlursItFourTimes) {
  const LumaCase c = GetParam();
  std::mt19937 rng(c.format);
  Fixture f;
  // Six spare bytes per row expose code that takes the stride to be the width times the pixel
  // step.
  const int W = 24, H = 10, stride = W * c.bpp + 6;
  std::vector<uint8_t> plane(stride * H);
  FillRandom(plane, rng);
  f.b.boundImage.format = c.format;
  f.b.boundImage.width = W;
  f.b.boundImage.height = H;
  f.b.boundImage.planes[0] = {stride, plane.data()};
  // The rectangle is given in coordinates where the bound image starts at (100, 50), so (104, 51)
  // means its pixel (4, 1); the expected copy uses those offsets.
  f.b.boundOriginX = 100;
  f.b.boundOriginY = 50;
  const GtRect r{104, 51, 10, 7};
  GtImage out;
  ASSERT_EQ(BlurredLumaRect(&f.b, &r, 3, &out), ZB_OK);
  std::vector<uint8_t> want(r.width * r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      want[y * r.width + x] = plane[(y + 1) * stride + (x + 4) * c.bpp + c.offset];
  // Four whole-plane passes over the cropped luma, so pixels outside the rectangle have no
  // influence on its edges.
  want = Filtered(want, r.width, r.height, nullptr, 3, 4);
  EXPECT_EQ(out.format, GT_FORMAT_GRAY);
  ASSERT_EQ(out.width, r.width);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out.planes[0].data));
  GtImageFree(f.th.heap(), &out);
  EXPECT_EQ(f.th.liveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, BlurredLuma,
                         ::testing::Values(LumaCase{GT_FORMAT_YUV444, 3, 0},
                                           LumaCase{GT_FORMAT_YUYV, 2, 0},
                                           LumaCase{GT_FORMAT_YVYU, 2, 0},
                                           LumaCase{GT_FORMAT_UYVY, 2, 1},
                                           LumaCase{GT_FORMAT_YUV444_PLANAR, 1, 0},
                                           LumaCase{GT_FORMAT_YUV422_PLANAR, 1, 0},
                                           LumaCase{GT_FORMAT_NV12, 1, 0},
                                           LumaCase{GT_FORMAT_I420, 1, 0}));

TEST(BlurredLumaRect, FailuresLeaveAnEmptyOutput) {
  Fixture f;
  std::vector<uint8_t> plane(30 * 20, 5);
  f.b.boundImage.format = GT_FORMAT_RGB24;
  f.b.boundImage.width = 10;
  f.b.boundImage.height = 20;
  f.b.boundImage.planes[0] = {30, plane.data()};
  const GtImage empty{};
  // Left uninitialised, so the byte comparisons prove that a failing call clears the descriptor
  // itself.
  GtImage out;
  const GtRect r{0, 0, 4, 4};
  EXPECT_EQ(BlurredLumaRect(&f.b, &r, 3, &out), ZB_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(&out, &empty, sizeof out), 0);
  f.b.boundImage.format = GT_FORMAT_I420;
  // The image is 10 by 20: the first rectangle ends at column 11, the second at row 21, and the
  // third starts left of it.
  const GtRect outside[] = {{7, 0, 4, 4}, {0, 17, 4, 4}, {-1, 0, 4, 4}};
  for (const GtRect& o : outside) {
    EXPECT_EQ(BlurredLumaRect(&f.b, &o, 3, &out), ZB_INVALID_ARGUMENT);
    EXPECT_EQ(std::memcmp(&out, &empty, sizeof out), 0);
  }
  const GtRect zero{0, 0, 0, 4};
  EXPECT_EQ(BlurredLumaRect(&f.b, &zero, 3, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(f.th.liveBlocks(), 0);
  ForEachAllocationFailure(
      [&](TestHeap& th) {
        // Each run works on a copy of the beautifier that differs in its heap alone.
        ZbBeautifier b = f.b;
        b.heap = th.heap();
        GtImage o;
        const int32_t res = BlurredLumaRect(&b, &r, 5, &o);
        if (res != ZB_OK) {
          EXPECT_EQ(std::memcmp(&o, &empty, sizeof o), 0);
        } else {
          // The successful run must free its output, or the block would stay live on that run's
          // heap.
          GtImageFree(th.heap(), &o);
        }
        return res;
      },
      [](int64_t, int32_t res) { EXPECT_EQ(res, ZB_NO_MEMORY); });
}

}  // namespace
