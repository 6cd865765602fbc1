// Conversions between YUV layouts: round trips, equal samples for layouts
// that differ in byte order, the rounded chroma means, odd sizes over exactly
// sized planes, and the refusals.
#include "gt/convert.h"

#include <gtest/gtest.h>

#include <random>

#include "gt/pixel.h"
#include "image_test_util.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;

const GtFormat kLayouts[] = {GT_FORMAT_YUV444,        GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUYV,
                             GT_FORMAT_UYVY,          GT_FORMAT_YVYU,          GT_FORMAT_YUV422_PLANAR,
                             GT_FORMAT_NV12,          GT_FORMAT_NV21,          GT_FORMAT_I420};

// Y, U, V of every pixel, read back through a planar 4:4:4 conversion.
struct Samples {
  std::vector<uint8_t> y, u, v;
};
Samples Read444(const GtImage& img) {
  OwnedImage p = MakeImage(GT_FORMAT_YUV444_PLANAR, img.width, img.height, nullptr);
  EXPECT_EQ(ConvertYuvImage(&img, &p.img), ZB_OK);
  return Samples{p.planes[0], p.planes[1], p.planes[2]};
}

// A planar 4:4:4 image whose chroma is constant over every 2 x 2 block, so
// that every layout holds it without loss.
OwnedImage BlockChroma(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  OwnedImage o = MakeImage(GT_FORMAT_YUV444_PLANAR, w, h, &rng);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      o.at(1, x, y) = o.get(1, x & ~1, y & ~1);
      o.at(2, x, y) = o.get(2, x & ~1, y & ~1);
    }
  }
  return o;
}

TEST(ConvertYuvImage, EveryLayoutRoundTripsBlockChroma) {
  const OwnedImage src = BlockChroma(64, 48, 7);
  for (GtFormat f : kLayouts) {
    OwnedImage mid = MakeImage(f, 64, 48, nullptr);
    ASSERT_EQ(ConvertYuvImage(&src.img, &mid.img), ZB_OK) << std::hex << f;
    const Samples back = Read444(mid.img);
    EXPECT_EQ(back.y, src.planes[0]) << std::hex << f;
    EXPECT_EQ(back.u, src.planes[1]) << std::hex << f;
    EXPECT_EQ(back.v, src.planes[2]) << std::hex << f;
  }
}

// NV12 and I420 (and NV21, once its pairs are swapped) receive the same
// samples from any source; the pixel readers see the same colours.
TEST(ConvertYuvImage, EquivalentLayoutsGetEqualSamples) {
  std::mt19937 rng(11);
  const OwnedImage src = MakeImage(GT_FORMAT_YUV444_PLANAR, 50, 34, &rng);
  OwnedImage nv12 = MakeImage(GT_FORMAT_NV12, 50, 34, nullptr);
  OwnedImage nv21 = MakeImage(GT_FORMAT_NV21, 50, 34, nullptr);
  OwnedImage i420 = MakeImage(GT_FORMAT_I420, 50, 34, nullptr);
  ASSERT_EQ(ConvertYuvImage(&src.img, &nv12.img), ZB_OK);
  ASSERT_EQ(ConvertYuvImage(&src.img, &nv21.img), ZB_OK);
  ASSERT_EQ(ConvertYuvImage(&src.img, &i420.img), ZB_OK);
  EXPECT_EQ(nv12.planes[0], i420.planes[0]);
  EXPECT_EQ(nv12.planes[0], nv21.planes[0]);
  for (int64_t r = 0; r < 17; ++r) {
    for (int64_t c = 0; c < 25; ++c) {
      EXPECT_EQ(nv12.get(1, 2 * c, r), i420.get(1, c, r));
      EXPECT_EQ(nv12.get(1, 2 * c + 1, r), i420.get(2, c, r));
      EXPECT_EQ(nv21.get(1, 2 * c, r), i420.get(2, c, r));
      EXPECT_EQ(nv21.get(1, 2 * c + 1, r), i420.get(1, c, r));
    }
  }
  for (int32_t y = 0; y < 34; ++y) {
    for (int32_t x = 0; x < 50; ++x) {
      uint8_t a[3], b[3];
      ReadPixelNv12(&nv12.img, x, y, &a[0], &a[1], &a[2]);
      ReadPixelI420(&i420.img, x, y, &b[0], &b[1], &b[2]);
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
    }
  }
}

// Subsampled chroma is the rounded mean of the samples it covers.
TEST(ConvertYuvImage, ChromaMeansAreRounded) {
  OwnedImage src = MakeImage(GT_FORMAT_YUV444_PLANAR, 2, 2, nullptr);
  const uint8_t u[4] = {10, 11, 12, 13};  // mean 11.5 -> 12
  const uint8_t v[4] = {200, 200, 201, 200};  // 200.25 -> 200
  for (int i = 0; i < 4; ++i) {
    src.at(1, i & 1, i >> 1) = u[i];
    src.at(2, i & 1, i >> 1) = v[i];
  }
  OwnedImage i420 = MakeImage(GT_FORMAT_I420, 2, 2, nullptr);
  ASSERT_EQ(ConvertYuvImage(&src.img, &i420.img), ZB_OK);
  EXPECT_EQ(i420.get(1, 0, 0), 12);
  EXPECT_EQ(i420.get(2, 0, 0), 200);
  OwnedImage yuyv = MakeImage(GT_FORMAT_YUYV, 2, 2, nullptr);
  ASSERT_EQ(ConvertYuvImage(&src.img, &yuyv.img), ZB_OK);
  EXPECT_EQ(yuyv.get(0, 1, 0), 11);   // (10 + 11 + 1) / 2
  EXPECT_EQ(yuyv.get(0, 1, 1), 13);   // (12 + 13 + 1) / 2
  EXPECT_EQ(yuyv.get(0, 3, 1), 201);  // (201 + 200 + 1) / 2
}

// Odd sizes over planes laid out exactly as GtImageAlloc does: every layout
// to every other, luma always kept.
TEST(ConvertYuvImage, OddSizesStayInsideThePlanes) {
  std::mt19937 rng(3);
  for (GtFormat from : kLayouts) {
    const OwnedImage src = MakeImage(from, 7, 5, &rng);
    for (GtFormat to : kLayouts) {
      OwnedImage dst = MakeImage(to, 7, 5, nullptr);
      ASSERT_EQ(ConvertYuvImage(&src.img, &dst.img), ZB_OK) << std::hex << from << " " << to;
      const Samples a = Read444(src.img), b = Read444(dst.img);
      EXPECT_EQ(a.y, b.y);
    }
  }
}

TEST(ConvertYuvImage, Refusals) {
  std::mt19937 rng(5);
  OwnedImage a = MakeImage(GT_FORMAT_NV12, 8, 8, &rng);
  OwnedImage b = MakeImage(GT_FORMAT_I420, 8, 6, nullptr);
  OwnedImage rgb = MakeImage(GT_FORMAT_RGB24, 8, 8, nullptr);
  OwnedImage c = MakeImage(GT_FORMAT_I420, 8, 8, nullptr);
  EXPECT_EQ(ConvertYuvImage(nullptr, &c.img), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ConvertYuvImage(&a.img, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ConvertYuvImage(&a.img, &b.img), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ConvertYuvImage(&a.img, &rgb.img), ZB_UNSUPPORTED);
  EXPECT_EQ(ConvertYuvImage(&rgb.img, &c.img), ZB_UNSUPPORTED);
  c.img.planes[2].stride = 3;  // holds less than a chroma row
  EXPECT_EQ(ConvertYuvImage(&a.img, &c.img), ZB_INVALID_ARGUMENT);
  c.img.planes[2].stride = 4;
  c.img.planes[1].data = nullptr;
  EXPECT_EQ(ConvertYuvImage(&a.img, &c.img), ZB_INVALID_ARGUMENT);
}

}  // namespace
