/*
 * Checks how images are laid out, allocated, cloned, validated and freed, along with small helpers
 * for alignment, chroma offsets and filling. A table of layouts drives one parameterised test,
 * which takes an image from allocation through a filled pattern and a clone to the free, then
 * repeats the allocation with each plane's block refused in turn. A counting heap shows one block
 * per plane and nothing left over. The rule behind many checks is that a failed or freed image is
 * entirely zero, compared as raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gt/image.h"
#include "test_heap.h"

namespace {

// Expected layout for one format and size. Strides are in bytes, and a plane takes exactly stride
// * rows bytes with no padding: I420 at 5 x 5 needs 25 + 2 * 2 + 2 * 2 = 33.
struct Layout {
  GtFormat format;
  int32_t w, h;
  int32_t planes;
  int32_t stride[3];
  int32_t rows[3];
};

// Plane layouts for odd and even sizes (integer division rounds down).
const Layout kLayouts[] = {
    {GT_FORMAT_YUV444, 5, 3, 1, {15}, {3}},
    {GT_FORMAT_YUV444_PLANAR, 5, 3, 3, {5, 5, 5}, {3, 3, 3}},
    {GT_FORMAT_YUYV, 5, 3, 1, {10}, {3}},
    {GT_FORMAT_UYVY, 6, 4, 1, {12}, {4}},
    {GT_FORMAT_YUV422_SEMIPLANAR, 5, 3, 2, {5, 10}, {3, 3}},
    {GT_FORMAT_YUV422_PLANAR, 5, 3, 3, {5, 2, 2}, {3, 3, 3}},
    {GT_FORMAT_NV12, 5, 5, 2, {5, 5}, {5, 2}},
    {GT_FORMAT_NV21, 6, 4, 2, {6, 6}, {4, 2}},
    {GT_FORMAT_I420, 5, 5, 3, {5, 2, 2}, {5, 2, 2}},
    {GT_FORMAT_GRAY, 7, 1, 1, {7}, {1}},
    {GT_FORMAT_RGB24, 3, 2, 1, {9}, {2}},
    {0x50000003, 3, 2, 1, {12}, {2}},
    {GT_FORMAT_RGBX32, 3, 2, 1, {12}, {2}},
    {0x50000009, 3, 2, 1, {9}, {2}},
    {0x5000000b, 3, 2, 1, {12}, {2}},
    {0x5000000c, 3, 2, 1, {12}, {2}},
};

class AllocLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(AllocLayout, PlanesAsTheFormatSays) {
  const Layout& L = GetParam();
  TestHeap th;
  // Left uninitialised, so the checks below rely on the allocation writing every field, including
  // the stride and pointer of plane slots the format doesn't use.
  GtImage img;
  ASSERT_EQ(GtImageAlloc(th.heap(), &img, L.w, L.h, L.format), ZB_OK);
  EXPECT_EQ(img.format, L.format);
  EXPECT_EQ(img.width, L.w);
  EXPECT_EQ(img.height, L.h);
  EXPECT_EQ(th.liveBlocks(), L.planes);
  int64_t bytes = 0;
  for (int p = 0; p < 4; ++p) {
    if (p < L.planes) {
      EXPECT_EQ(img.planes[p].stride, L.stride[p]) << "plane " << p;
      EXPECT_NE(img.planes[p].data, nullptr);
      bytes += int64_t{L.stride[p]} * L.rows[p];
    } else {
      EXPECT_EQ(img.planes[p].stride, 0);
      EXPECT_EQ(img.planes[p].data, nullptr);
    }
  }
  EXPECT_EQ(th.liveBytes(), bytes);
  EXPECT_EQ(GtImageIsValid(&img), 1);

  // Fill with a pattern, clone, compare every row of every plane.
  for (int p = 0; p < L.planes; ++p) {
    for (int64_t i = 0; i < int64_t{L.stride[p]} * L.rows[p]; ++i) {
      // Adding p starts each plane on a different value, so a clone that mixed up planes would
      // show; the factor 7 makes neighbouring bytes differ.
      img.planes[p].data[i] = static_cast<uint8_t>(i * 7 + p);
    }
  }
  GtImage copy;
  ASSERT_EQ(CloneImage(th.heap(), &img, &copy), ZB_OK);
  for (int p = 0; p < L.planes; ++p) {
    EXPECT_EQ(std::memcmp(copy.planes[p].data, img.planes[p].data,
                          static_cast<size_t>(L.stride[p]) * L.rows[p]),
              0);
  }
  GtImageFree(th.heap(), &copy);
  GtImageFree(th.heap(), &img);
  EXPECT_EQ(th.liveBlocks(), 0);
  GtImage zero{};
  // The free must clear the struct as well as release the planes, so no stale pointer or size
  // stays behind.
  EXPECT_EQ(std::memcmp(&img, &zero, sizeof(img)), 0);

  // A failure at every allocation frees what was taken and leaves out zero.
  for (int k = 1; k <= L.planes; ++k) {
    TestHeap fh;
    fh.FailAt(k);
    GtImage f;
    // Filled with garbage first, so zeros afterwards can only have been written by the failing
    // call.
    std::memset(&f, 0x5A, sizeof(f));
    EXPECT_EQ(GtImageAlloc(fh.heap(), &f, L.w, L.h, L.format), ZB_NO_MEMORY);
    EXPECT_EQ(std::memcmp(&f, &zero, sizeof(f)), 0);
    EXPECT_EQ(fh.liveBlocks(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AllocLayout, ::testing::ValuesIn(kLayouts));

TEST(GtImage, BytesPerPixel) {
  EXPECT_EQ(GtBytesPerPixel(0x30100002), 1);
  EXPECT_EQ(GtBytesPerPixel(0x20000003), 2);
  EXPECT_EQ(GtBytesPerPixel(0x51000004), 8);
  EXPECT_EQ(GtBytesPerPixel(0x50000005), 0);
  EXPECT_EQ(GtBytesPerPixel(0), 0);
  EXPECT_EQ(GtBytesPerPixel(0x11000001), 6);
}

TEST(GtImage, AllocRefusals) {
  TestHeap th;
  GtImage img;
  // The large sizes fail in different ways. 70000 x 70000 has a stride that fits, but the plane
  // would need 4,900,000,000 bytes; 0x40000000 RGB24 pixels already need a stride of 3 * 2^30,
  // above INT32_MAX.
  struct {
    int32_t w, h;
    GtFormat f;
  } kBad[] = {
      {0, 4, GT_FORMAT_GRAY},       {4, 0, GT_FORMAT_GRAY},     {4, 4, 0},
      {4, 4, GT_FORMAT_YVYU},       {4, 4, 0x50000002},         {4, 4, 0x5000000a},
      {4, 4, 0x12345678},           {-4, 4, GT_FORMAT_GRAY},    {4, -1, GT_FORMAT_NV21},
      {INT32_MAX, 3, GT_FORMAT_GRAY}, {70000, 70000, GT_FORMAT_GRAY},
      {0x40000000, 1, GT_FORMAT_RGB24},  // stride would not fit 32 bits
  };
  for (const auto& b : kBad) {
    EXPECT_EQ(GtImageAlloc(th.heap(), &img, b.w, b.h, b.f), ZB_INVALID_ARGUMENT)
        << b.w << "x" << b.h << " " << std::hex << b.f;
  }
  EXPECT_EQ(GtImageAlloc(th.heap(), nullptr, 4, 4, GT_FORMAT_GRAY), ZB_INVALID_ARGUMENT);
  // A refusal must come before the heap is asked for anything.
  EXPECT_EQ(th.allocCount(), 0);
}

TEST(GtImage, EmptyChromaPlanesFailWithTheDefaultHeap) {
  GtImage img;
  // A width of 1 halves to a chroma width of 0, so the chroma planes ask for 0 bytes. The result
  // is out of memory rather than a bad argument, and no part of the image is kept.
  EXPECT_EQ(GtImageAlloc(&DefaultHeap, &img, 1, 5, GT_FORMAT_I420), ZB_NO_MEMORY);
  GtImage zero{};
  EXPECT_EQ(std::memcmp(&img, &zero, sizeof(img)), 0);
}

TEST(GtImage, SecondPlaneFailureFreesTheFirst) {
  TestHeap th;
  // NV21 takes two blocks, so luma has already been granted when the second request is refused.
  th.FailAt(2);
  GtImage img;
  EXPECT_EQ(GtImageAlloc(th.heap(), &img, 8, 8, GT_FORMAT_NV21), ZB_NO_MEMORY);
  EXPECT_EQ(th.liveBlocks(), 0);
  EXPECT_EQ(img.planes[0].data, nullptr);
  EXPECT_EQ(img.format, 0u);
}

// Validity needs a non-zero width and a plane slot that has both data and a non-zero stride. The
// format doesn't decide which slot counts: a gray image with only plane 3 set passes.
TEST(GtImage, Validity) {
  uint8_t byte = 0;
  GtImage img{};
  EXPECT_EQ(GtImageIsValid(nullptr), 0);
  img.format = GT_FORMAT_GRAY;
  img.width = 1;
  img.height = 1;
  EXPECT_EQ(GtImageIsValid(&img), 0);
  img.planes[3] = {1, &byte};  // only plane 3 usable: still valid
  EXPECT_EQ(GtImageIsValid(&img), 1);
  img.planes[3] = {};
  img.planes[0] = {0, &byte};  // data but stride 0
  EXPECT_EQ(GtImageIsValid(&img), 0);
  img.planes[0] = {1, &byte};
  img.width = 0;
  EXPECT_EQ(GtImageIsValid(&img), 0);
}

TEST(GtImage, CloneOf420CopiesHalfTheChromaRows) {
  TestHeap th;
  GtImage src;
  ASSERT_EQ(GtImageAlloc(th.heap(), &src, 6, 7, GT_FORMAT_I420), ZB_OK);
  // The odd height rounds down to 7 / 2 = 3 chroma rows, so the total is 42 + 9 + 9 = 60 bytes.
  EXPECT_EQ(th.liveBytes(), 6 * 7 + 2 * 3 * 3);
  for (int p = 0; p < 3; ++p) {
    int rows = p == 0 ? 7 : 3;
    std::memset(src.planes[p].data, 10 + p, static_cast<size_t>(src.planes[p].stride) * rows);
  }
  GtImage copy;
  ASSERT_EQ(CloneImage(th.heap(), &src, &copy), ZB_OK);
  // The last byte of the last plane shows that the copy ran to the end; 12 is the fill 10 + p for
  // p = 2.
  EXPECT_EQ(copy.planes[2].data[3 * 3 - 1], 12);
  GtImageFree(th.heap(), &copy);
  GtImageFree(th.heap(), &src);
  EXPECT_EQ(th.liveBlocks(), 0);
  // The allocation's error comes back unchanged and nothing is copied.
  GtImage bad{};
  bad.format = GT_FORMAT_YVYU;
  bad.width = 2;
  bad.height = 2;
  EXPECT_EQ(CloneImage(th.heap(), &bad, &copy), ZB_INVALID_ARGUMENT);
}

TEST(GtImage, CreateGray) {
  TestHeap th;
  GtImage g;
  EXPECT_EQ(CreateGrayImage(th.heap(), &g, 0, 3), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(CreateGrayImage(th.heap(), nullptr, 3, 3), ZB_INVALID_ARGUMENT);
  ASSERT_EQ(CreateGrayImage(th.heap(), &g, 5, 3), ZB_OK);
  EXPECT_EQ(g.format, GT_FORMAT_GRAY);
  EXPECT_EQ(g.planes[0].stride, 5);
  EXPECT_EQ(th.liveBytes(), 15);
  GtImageFree(th.heap(), &g);
  // The count starts at this call: one allocation has already succeeded on this heap, and the next
  // one is the first to fail.
  th.FailAt(1);
  EXPECT_EQ(CreateGrayImage(th.heap(), &g, 5, 3), ZB_NO_MEMORY);
  GtImage zero{};
  EXPECT_EQ(std::memcmp(&g, &zero, sizeof(g)), 0);
}

// Subsampled directions go down to an even value, for position and size alike: both directions in
// 4:2:0, only x and width in YUYV. Negative values go down too, -3 to -4 and not -2. Since x and
// width shrink separately, the right edge can move in: 3 + 7 = 10 becomes 2 + 6 = 8.
TEST(GtImage, AlignRect) {
  struct {
    GtFormat f;
    GtRect in, out;
  } kCases[] = {
      {GT_FORMAT_NV21, {3, 5, 7, 9}, {2, 4, 6, 8}},
      {GT_FORMAT_YUYV, {3, 5, 7, 9}, {2, 5, 6, 9}},
      {GT_FORMAT_GRAY, {3, 5, 7, 9}, {3, 5, 7, 9}},
      {GT_FORMAT_I420, {-3, -1, 1, 2}, {-4, -2, 0, 2}},
      {GT_FORMAT_YUV444_PLANAR, {3, 5, 7, 9}, {3, 5, 7, 9}},
  };
  for (const auto& c : kCases) {
    GtRect r = c.in;
    AlignRectToFormat(&r, c.f);
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height);
  }
}

TEST(GtImage, ChromaOffsets) {
  // The other offset swaps the two components: in YUYV they lie at 1 and 3, so asking for the
  // other one gives 3 and 1. NV21 and I420 give 0 throughout.
  struct {
    GtFormat f;
    int u, v, otherU, otherV;
  } kCases[] = {
      {GT_FORMAT_YUYV, 1, 3, 3, 1}, {GT_FORMAT_UYVY, 0, 2, 2, 0}, {GT_FORMAT_NV12, 0, 1, 1, 0},
      {GT_FORMAT_NV21, 0, 0, 0, 0}, {GT_FORMAT_I420, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ChromaOffset(0, c.f), c.u);
    EXPECT_EQ(ChromaOffset(1, c.f), c.v);
    EXPECT_EQ(ChromaOffset(3, c.f), c.v);  // only bit 0 names the component
    EXPECT_EQ(OtherChromaOffset(0, c.f), c.otherU);
    EXPECT_EQ(OtherChromaOffset(1, c.f), c.otherV);
  }
}

TEST(GtImage, FillRectPlaneCountsBytes) {
  std::vector<uint8_t> buf(8 * 4, 0);
  GtImage img{GT_FORMAT_YUYV, 4, 4, {{8, buf.data()}, {}, {}, {}}};
  // x and width count bytes of plane 0, not pixels: this fills bytes 2 to 4 of rows 1 and 2,
  // although a YUYV pixel takes two bytes.
  GtRect r{2, 1, 3, 2};
  FillRectPlane(&r, &img, 9);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool in = y >= 1 && y < 3 && x >= 2 && x < 5;
      EXPECT_EQ(buf[y * 8 + x], in ? 9 : 0) << x << "," << y;
    }
  }
  GtRect none{0, 0, 8, 0};
  FillRectPlane(&none, &img, 1);
  EXPECT_EQ(buf[0], 0);
}

TEST(GtImage, SetWorkImageCopiesPlanesInUse) {
  uint8_t a = 0, b = 0, c = 0;
  GtImage img{GT_FORMAT_NV21, 2, 2, {{2, &a}, {2, &b}, {7, &c}, {}}};
  // The global work image takes over the pointers, not the pixels, so its planes may be used only
  // while a and b exist. Slot 2 is set here, yet NV21 uses two planes and the slot must come out
  // null.
  SetWorkImage(&img);
  EXPECT_EQ(gWorkImage.format, GT_FORMAT_NV21);
  EXPECT_EQ(gWorkImage.planes[1].data, &b);
  EXPECT_EQ(gWorkImage.planes[2].data, nullptr);  // beyond the planes in use
}

}  // namespace
