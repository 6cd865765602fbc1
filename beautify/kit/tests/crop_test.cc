/*
 * Checks the joint crop of two images against the bound image. Copies of the inputs are taken
 * first, and the results are compared sample by sample with the expected region of those copies.
 * For calls that must change nothing, the image descriptors are compared byte for byte instead,
 * which also shows that no buffer was replaced. The counting heap confirms that the replaced
 * inputs were freed.
 */
#include "zbkit/crop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gt/image.h"
#include "image_test_util.h"
#include "test_heap.h"
#include "zb/beautifier.h"

namespace {

using imgtest::Px;

// Source sample of plane p for output sample (i, j) of a crop at (x, y).
void ExpectCropOf(const GtImage& src, const GtRect& r, const GtImage& out) {
  ASSERT_EQ(out.format, src.format);
  ASSERT_EQ(out.width, r.width);
  ASSERT_EQ(out.height, r.height);
  // The first plane is compared in bytes, so packed formats are covered by scaling x and width
  // with the bytes per pixel.
  const int bpp = GtBytesPerPixel(src.format);
  for (int j = 0; j < r.height; ++j) {
    for (int i = 0; i < r.width * bpp; ++i) {
      ASSERT_EQ(Px(out, 0, i, j), Px(src, 0, r.x * bpp + i, r.y + j));
    }
  }
  // Luma columns and rows per chroma byte. NV12 keeps perX 1 because its interleaved pair takes
  // two bytes for two columns. In I420, a crop at x 10 starts at chroma column 5.
  int perX = 1, perY = 1;
  switch (src.format) {
    case GT_FORMAT_YUV422_PLANAR: perX = 2; break;
    case GT_FORMAT_I420: perX = 2; perY = 2; break;
    case GT_FORMAT_NV12: perY = 2; break;
    default: break;
  }
  for (int p = 1; p < GtFormatPlaneCount(src.format); ++p) {
    for (int j = 0; j < r.height / perY; ++j) {
      for (int i = 0; i < r.width / perX; ++i) {
        ASSERT_EQ(Px(out, p, i, j), Px(src, p, r.x / perX + i, r.y / perY + j));
      }
    }
  }
}

// Only the size and format of the bound image are set; the crop needs no bound pixels.
struct PairFixture {
  ZbBeautifier b{};
  TestHeap heap;
  std::mt19937 rng{14};
  PairFixture(int W, int H) {
    b.heap = heap.heap();
    b.boundImage.format = GT_FORMAT_I420;
    b.boundImage.width = W;
    b.boundImage.height = H;
  }
  // The random content makes a crop shifted by even one pixel show up. The caller frees the image.
  GtImage Make(int w, int h) {
    GtImage img = {};
    EXPECT_EQ(GtImageAlloc(heap.heap(), &img, w, h, GT_FORMAT_GRAY), ZB_OK);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) img.planes[0].data[y * img.planes[0].stride + x] =
          static_cast<uint8_t>(rng());
    }
    return img;
  }
};

TEST(CropImagePairToRect, WorkedExample) {
  PairFixture fx(640, 480);
  GtImage a = fx.Make(100, 50);
  GtImage b = fx.Make(50, 25);  // the same area at half scale
  GtImage a0 = {}, b0 = {};
  ASSERT_EQ(CloneImage(fx.heap.heap(), &a, &a0), ZB_OK);
  ASSERT_EQ(CloneImage(fx.heap.heap(), &b, &b0), ZB_OK);
  // Ten columns lie left of the image, so a loses its first 10 and b, at half scale, its first 5.
  GtRect rect = {-10, 20, 100, 50};
  ASSERT_EQ(CropImagePairToRect(&fx.b, &rect, &a, &b), ZB_OK);
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 20);
  EXPECT_EQ(rect.width, 90);
  EXPECT_EQ(rect.height, 50);
  ASSERT_EQ(a.width, 90);
  ASSERT_EQ(a.height, 50);
  ExpectCropOf(a0, GtRect{10, 0, 90, 50}, a);
  // B: Q10 ratio 512, (10, 0, 90, 50) -> (5, 0, 45, 25).
  ExpectCropOf(b0, GtRect{5, 0, 45, 25}, b);
  for (GtImage* img : {&a, &b, &a0, &b0}) GtImageFree(fx.heap.heap(), img);
  EXPECT_EQ(fx.heap.liveBlocks(), 0);
}

TEST(CropImagePairToRect, InsideChangesNothing) {
  PairFixture fx(640, 480);
  GtImage a = fx.Make(100, 50);
  GtImage b = fx.Make(50, 25);
  // Plain struct copies share the pixel buffers, so an equal descriptor means the same buffer is
  // still in place.
  const GtImage a0 = a, b0 = b;
  // The rect ends exactly at 640 and 480, the largest position that still counts as inside.
  GtRect rect = {540, 430, 100, 50};
  EXPECT_EQ(CropImagePairToRect(&fx.b, &rect, &a, &b), ZB_OK);
  EXPECT_EQ(memcmp(&a, &a0, sizeof a), 0);
  EXPECT_EQ(memcmp(&b, &b0, sizeof b), 0);
  EXPECT_EQ(rect.x, 540);
  GtImageFree(fx.heap.heap(), &a);
  GtImageFree(fx.heap.heap(), &b);
}

TEST(CropImagePairToRect, FailureKeepsInputs) {
  // The first allocation failure hits the crop of a, the second the crop of b when a's copy
  // already exists and has to be released.
  for (int k = 1; k <= 2; ++k) {
    PairFixture fx(640, 480);
    GtImage a = fx.Make(100, 50);
    GtImage b = fx.Make(50, 25);
    const GtImage a0 = a, b0 = b;
    // Overhangs on the right and at the top, so the call cannot return early before it allocates.
    GtRect rect = {600, -5, 100, 50};
    fx.heap.FailAt(k);
    EXPECT_EQ(CropImagePairToRect(&fx.b, &rect, &a, &b), ZB_NO_MEMORY);
    EXPECT_EQ(memcmp(&a, &a0, sizeof a), 0);
    EXPECT_EQ(memcmp(&b, &b0, sizeof b), 0);
    EXPECT_EQ(rect.x, 600);
    EXPECT_EQ(rect.y, -5);
    fx.heap.FailAt(0);
    GtImageFree(fx.heap.heap(), &a);
    GtImageFree(fx.heap.heap(), &b);
    EXPECT_EQ(fx.heap.liveBlocks(), 0);
  }
}

TEST(CropImagePairToRect, Refusals) {
  PairFixture fx(640, 480);
  GtImage a = fx.Make(10, 10);
  GtImage b = fx.Make(5, 5);
  const GtImage a0 = a, b0 = b;
  // Partly outside on purpose: a rect inside the image would return success without reaching the
  // size checks.
  GtRect rect = {-4, 0, 10, 10};
  EXPECT_EQ(CropImagePairToRect(nullptr, &rect, &a, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(CropImagePairToRect(&fx.b, nullptr, &a, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(CropImagePairToRect(&fx.b, &rect, nullptr, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(CropImagePairToRect(&fx.b, &rect, &a, nullptr), ZB_INVALID_ARGUMENT);
  fx.b.boundImage.width = 0;  // nothing bound
  EXPECT_EQ(CropImagePairToRect(&fx.b, &rect, &a, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(memcmp(&a, &a0, sizeof a), 0);
  EXPECT_EQ(memcmp(&b, &b0, sizeof b), 0);
  EXPECT_EQ(rect.x, -4);
  GtImageFree(fx.heap.heap(), &a);
  GtImageFree(fx.heap.heap(), &b);
  EXPECT_EQ(fx.heap.liveBlocks(), 0);
}

}  // namespace
