/*
 * Checks cropping, working-copy resizing and rectangle downscaling by recomputing expected bytes
 * directly from a random source. Tests build a source with MakeImage, run the call under test on a
 * TestHeap, compare the result through ExpectCropOf or an inline 16.16 step formula, then free the
 * output and expect no live blocks. The size tables drive RunSizeTable, which checks dimensions
 * and per-axis ratios, while separate tests check pixel content. ForEachAllocationFailure reruns
 * the calls with failing allocations. An output has to be freed after success, and also after
 * ZB_UNSUPPORTED, where planes are already allocated.
 */
#include "gt/crop.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gt/fixmath.h"
#include "gt/image.h"
#include "image_test_util.h"
#include "test_heap.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;
using imgtest::Px;

// ---------------------------------------------------------------------------
// CropImage

// Source sample of plane p for output sample (i, j) of a crop at (x, y).
void ExpectCropOf(const GtImage& src, const GtRect& r, const GtImage& out) {
  // The rectangle passed in must already be aligned to the format, because the offsets below
  // divide it without rounding. These ASSERT macros return only from this helper, so a caller's
  // loop goes on after a mismatch.
  ASSERT_EQ(out.format, src.format);
  ASSERT_EQ(out.width, r.width);
  ASSERT_EQ(out.height, r.height);
  const int bpp = GtBytesPerPixel(src.format);
  for (int j = 0; j < r.height; ++j) {
    // Counts bytes, not pixels, so packed formats compare their chroma here together with their
    // luma.
    for (int i = 0; i < r.width * bpp; ++i) {
      ASSERT_EQ(Px(out, 0, i, j), Px(src, 0, r.x * bpp + i, r.y + j));
    }
  }
  // Divisors from luma units to bytes of a chroma plane. For I420 and the rectangle {2, 4, 6, 8},
  // each chroma plane is compared over 3 x 4 samples starting at (1, 2).
  int perX = 1, perY = 1;
  switch (src.format) {
    case GT_FORMAT_YUV422_PLANAR: perX = 2; break;
    case GT_FORMAT_I420: perX = 2; perY = 2; break;
    // The interleaved plane has half the rows but two bytes per chroma pair, so a row is as many
    // bytes long as the luma row and perX stays 1. An even r.x keeps the first byte on the start
    // of a pair.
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

TEST(CropImage, CopiesTheAlignedRectangleOfEveryPlane) {
  std::mt19937 rng(11);
  const GtFormat formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12,
                              GT_FORMAT_I420, GT_FORMAT_GRAY, GT_FORMAT_RGB24,
                              GT_FORMAT_YUV444, GT_FORMAT_YUYV, GT_FORMAT_UYVY};
  // Chosen for a 17 x 13 source: the whole odd-sized image, odd origins, the smallest 2 x 2 block,
  // and rectangles that end exactly on the last column or row, such as {15, 11, 2, 2} with 15 + 2
  // = 17 and 11 + 2 = 13.
  const GtRect rects[] = {{0, 0, 17, 13}, {3, 5, 7, 8}, {0, 0, 2, 2}, {15, 11, 2, 2},
                          {1, 1, 16, 12}, {8, 0, 9, 13}, {0, 9, 17, 4}};
  for (GtFormat f : formats) {
    OwnedImage src = MakeImage(f, 17, 13, &rng, 3);
    for (const GtRect& r : rects) {
      // A fresh heap per rectangle ties a leaked block to one format and rectangle.
      TestHeap heap;
      GtImage out = {};
      ASSERT_EQ(CropImage(heap.heap(), &r, &src.img, &out), ZB_OK) << std::hex << f;
      // CropImage takes the unaligned rectangle and aligns it itself; the copy is aligned here
      // only to know what to expect. The test therefore proves agreement with AlignRectToFormat,
      // and the literal rectangles in the next test pin the alignment itself.
      GtRect a = r;
      AlignRectToFormat(&a, f);
      ExpectCropOf(src.img, a, out);
      GtImageFree(heap.heap(), &out);
      EXPECT_EQ(heap.liveBlocks(), 0);
    }
  }
}

TEST(CropImage, WorkedExamplesAndFailures) {
  std::mt19937 rng(12);
  TestHeap heap;
  // Odd in all four fields, so each rounding shows: I420 rounds both axes down to {2, 4, 6, 8},
  // YUYV only the horizontal one to {2, 5, 6, 9}, and grey keeps it as given.
  const GtRect r = {3, 5, 7, 9};
  struct Case {
    GtFormat format;
    GtRect want;
  } cases[] = {{GT_FORMAT_I420, {2, 4, 6, 8}}, {GT_FORMAT_YUYV, {2, 5, 6, 9}},
               {GT_FORMAT_GRAY, {3, 5, 7, 9}}};
  for (const Case& c : cases) {
    OwnedImage src = MakeImage(c.format, 16, 16, &rng);
    GtImage out = {};
    ASSERT_EQ(CropImage(heap.heap(), &r, &src.img, &out), ZB_OK);
    ExpectCropOf(src.img, c.want, out);
    GtImageFree(heap.heap(), &out);
  }
  // No crop rule: -6, out allocated for the caller.
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_RGBX32}) {
    OwnedImage src = MakeImage(f, 16, 16, &rng);
    GtImage out = {};
    EXPECT_EQ(CropImage(heap.heap(), &r, &src.img, &out), ZB_UNSUPPORTED);
    EXPECT_NE(out.planes[0].data, nullptr);
    // Needed despite the error result: the heap is shared by the whole test, and its final
    // live-block check would count these planes.
    GtImageFree(heap.heap(), &out);
  }
  OwnedImage src = MakeImage(GT_FORMAT_I420, 16, 16, &rng);
  // A negative origin, a zero width, one column too many (13 + 4 = 17 > 16), one row too many, and
  // a width above the image's. Nothing is freed after these calls, so a refusal must leave no
  // allocation behind.
  const GtRect bad[] = {{-1, 0, 4, 4}, {0, 0, 0, 4}, {13, 0, 4, 4}, {0, 13, 4, 4},
                        {0, 0, 17, 2}};
  for (const GtRect& b : bad) {
    GtImage out = {};
    EXPECT_EQ(CropImage(heap.heap(), &b, &src.img, &out), ZB_INVALID_ARGUMENT);
  }
  GtImage out = {};
  EXPECT_EQ(CropImage(heap.heap(), nullptr, &src.img, &out), ZB_INVALID_ARGUMENT);
  GtImage empty = {};
  EXPECT_EQ(CropImage(heap.heap(), &r, &empty, &out), ZB_INVALID_ARGUMENT);
  // A 1-wide rectangle on a 4:2:0 image aligns to width 0: refused.
  const GtRect thin = {4, 4, 1, 4};
  EXPECT_EQ(CropImage(heap.heap(), &thin, &src.img, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(CropImage, EveryAllocationFailureFreesEverything) {
  std::mt19937 rng(13);
  OwnedImage src = MakeImage(GT_FORMAT_I420, 20, 10, &rng);
  const GtRect r = {2, 2, 10, 6};
  const int64_t allocs = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        GtImage out = {};
        const int32_t result = CropImage(heap.heap(), &r, &src.img, &out);
        // On failure the body frees nothing, so CropImage itself has to give back the planes it
        // obtained before the failing allocation.
        if (result == ZB_OK) GtImageFree(heap.heap(), &out);
        return result;
      },
      [](int64_t, int32_t result) { EXPECT_EQ(result, ZB_NO_MEMORY); });
  // I420 has three planes, and the crop is expected to make no further allocation. A temporary
  // buffer added to CropImage would change this count.
  EXPECT_EQ(allocs, 3);
}

// ---------------------------------------------------------------------------
// Working copies

enum class Bound { kLong, kShort, kWidth };

// One row of a size table: source format and size, the limit n, and the expected copy. The ratios
// use the final, rounded copy size, so the axes can differ: 1000 x 335 to 320 x 108 gives 327680 /
// 1000 = 327 and 110592 / 335 = 330.
struct SizeCase {
  GtFormat format;
  int w, h;
  uint32_t n;
  int wantW, wantH;
  int32_t wantQ10X, wantQ10Y;  // (copy << 10) / source per axis
};

// The longer side is brought down to n and the other follows in proportion, truncated, but not
// below 1. In I420 an odd result goes up to even: 335 * 320 / 1000 = 107, stored as 108. Sources
// already within n keep their size, with ratio 1024.
const SizeCase kLongSide[] = {
    {GT_FORMAT_GRAY, 4000, 3000, 320, 320, 240, 81, 81},
    {GT_FORMAT_GRAY, 3000, 4000, 320, 240, 320, 81, 81},
    {GT_FORMAT_GRAY, 300, 200, 320, 300, 200, 1024, 1024},
    {GT_FORMAT_I420, 1000, 335, 320, 320, 108, 327, 330},
    {GT_FORMAT_YUYV, 2, 1000, 999, 2, 1000, 1024, 1024},
    {GT_FORMAT_NV21, 4000, 3000, 320, 320, 240, 81, 81},
    {GT_FORMAT_NV21, 4002, 3002, 1280, 1280, 960, 327, 327},
    {GT_FORMAT_GRAY, 1000, 1, 320, 320, 1, 327, 1024},
    // One pixel wide: the width cannot shrink, so the copy keeps its size
    // (as the 2 x 1000 YUYV source, whose rounded-up width reaches 2).
    {GT_FORMAT_GRAY, 1, 1000, 320, 1, 1000, 1024, 1024},
    {GT_FORMAT_YUYV, 1001, 1, 320, 320, 1, 327, 1024},
    {GT_FORMAT_GRAY, 65535, 2, 640, 640, 1, 10, 512},
    {GT_FORMAT_GRAY, 8000, 6000, 640, 640, 480, 81, 81},
    {GT_FORMAT_RGB24, 321, 321, 320, 320, 320, 1020, 1020},
    {GT_FORMAT_YUV444_PLANAR, 33, 17, 16, 16, 8, 496, 481},
    {GT_FORMAT_UYVY, 33, 17, 16, 16, 8, 496, 481},
};

// Here n bounds the shorter side, so the longer one may stay above it: 4000 x 3000 with n = 320
// gives 4000 * 320 / 3000 = 426 by 320. A source whose shorter side is already at most n is not
// resized, however long the other side is.
const SizeCase kShortSide[] = {
    {GT_FORMAT_GRAY, 4000, 3000, 320, 426, 320, 109, 109},
    {GT_FORMAT_NV21, 4000, 3000, 320, 426, 320, 109, 109},
    {GT_FORMAT_GRAY, 3000, 4000, 320, 320, 426, 109, 109},
    {GT_FORMAT_I420, 335, 1000, 320, 320, 956, 978, 978},  // height 955 made even
    {GT_FORMAT_GRAY, 300, 200, 320, 300, 200, 1024, 1024},
    {GT_FORMAT_GRAY, 1000, 1, 320, 1000, 1, 1024, 1024},
    {GT_FORMAT_YUYV, 1000, 999, 998, 998, 998, 1021, 1022},
    {GT_FORMAT_YUYV, 1000, 999, 999, 1000, 999, 1024, 1024},
    {GT_FORMAT_I420, 641, 481, 320, 426, 320, 680, 681},
};

// The returned GtImage points into planes owned by *hold, so hold must outlive it. The seed
// depends only on the size, which makes the content repeatable. Sources above 4000000 pixels, such
// as 4000 x 3000, skip the random fill, as the size tables don't look at pixels.
GtImage MakeSource(const SizeCase& c, OwnedImage* hold) {
  std::mt19937 rng(c.w * 31 + c.h);
  *hold = MakeImage(c.format, c.w, c.h, int64_t{c.w} * c.h > 4000000 ? nullptr : &rng);
  return hold->img;
}

void RunSizeTable(const SizeCase* cases, size_t count, Bound bound) {
  for (size_t i = 0; i < count; ++i) {
    const SizeCase& c = cases[i];
    // Names the failing row, since all rows run through the same assertions in this loop.
    SCOPED_TRACE(::testing::Message() << std::hex << c.format << std::dec << " " << c.w << "x"
                                      << c.h << " n " << c.n);
    OwnedImage hold;
    const GtImage src = MakeSource(c, &hold);
    TestHeap heap;
    GtImage out = {};
    const int32_t r = bound == Bound::kLong ? WorkingCopyLongSide(heap.heap(), &src, c.n, &out)
                                            : WorkingCopyShortSide(heap.heap(), &src, c.n, &out);
    ASSERT_EQ(r, ZB_OK);
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.width, c.wantW);
    EXPECT_EQ(out.height, c.wantH);
    EXPECT_EQ(RatioQ10(out.width, c.w), c.wantQ10X);
    EXPECT_EQ(RatioQ10(out.height, c.h), c.wantQ10Y);
    GtImageFree(heap.heap(), &out);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

TEST(WorkingCopyLongSide, SizesAndRatios) {
  RunSizeTable(kLongSide, std::size(kLongSide), Bound::kLong);
}

TEST(WorkingCopyShortSide, SizesAndRatios) {
  RunSizeTable(kShortSide, std::size(kShortSide), Bound::kShort);
}

// Content of a resampled working copy: the image-level resampler on the
// whole source, checked against the plain formula for plane 0.
TEST(WorkingCopyLongSide, ResampledContentAndSameSizeCopies) {
  std::mt19937 rng(15);
  for (GtFormat f : imgtest::kYuvFormats) {
    OwnedImage src = MakeImage(f, 37, 23, &rng, 5);
    TestHeap heap;
    GtImage out = {};
    ASSERT_EQ(WorkingCopyLongSide(heap.heap(), &src.img, 16, &out), ZB_OK);
    // Source step per output pixel in 16.16 fixed point, taken from the final output size. Width
    // 37 to 16 gives 2424832 / 16 = 151552, or 2.3125, so output column 5 reads source column 11
    // (11.5625 truncated).
    const uint64_t sx = (37u << 16) / out.width, sy = (23u << 16) / out.height;
    const int bpp = GtBytesPerPixel(f);
    for (int j = 0; j < out.height; ++j) {
      for (int i = 0; i < out.width; ++i) {
        const int64_t x = static_cast<int64_t>((i * sx) >> 16);
        const int64_t y = static_cast<int64_t>((j * sy) >> 16);
        // Luma of the chosen pixel (byte 2x or 2x + 1 in the packed layouts).
        const int lumaByte = f == GT_FORMAT_UYVY ? 1 : 0;
        ASSERT_EQ(Px(out, 0, bpp * i + (bpp == 2 ? lumaByte : 0), j),
                  Px(src.img, 0, bpp * x + (bpp == 2 ? lumaByte : 0), y))
            << std::hex << f;
      }
    }
    GtImageFree(heap.heap(), &out);
    // Within the limit: an exact copy, rows of out's stride.
    ASSERT_EQ(WorkingCopyLongSide(heap.heap(), &src.img, 37, &out), ZB_OK);
    ASSERT_EQ(out.width, 37);
    for (int p = 0; p < GtFormatPlaneCount(f); ++p) {
      // For the 4:2:0 formats 23 luma rows contain 23 / 2 = 11 complete chroma rows, and the
      // comparison stops there.
      const int64_t rows = (p > 0 && GtFormatFamilyOf(f) == GT_FAMILY_YUV420) ? 11 : 23;
      for (int64_t y = 0; y < rows; ++y) {
        // Each side advances by its own stride, because the source rows may be longer than those
        // of the copy.
        ASSERT_EQ(0, memcmp(out.planes[p].data + y * out.planes[p].stride,
                            src.img.planes[p].data + y * src.img.planes[p].stride,
                            out.planes[p].stride));
      }
    }
    GtImageFree(heap.heap(), &out);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

TEST(WorkingCopyLongSide, Rgbx32SwapsOnlyWhenResampled) {
  OwnedImage src = MakeImage(GT_FORMAT_RGBX32, 8, 4, nullptr);
  for (int i = 0; i < 32; ++i) {
    src.at(0, 4 * i, 0) = 1;  // fills the whole plane: rows are 32 bytes
  }
  // Every pixel gets the same four bytes, so the result doesn't depend on which source pixels the
  // resampler picks.
  for (size_t i = 0; i < src.planes[0].size(); i += 4) {
    src.planes[0][i] = 10;
    src.planes[0][i + 1] = 20;
    src.planes[0][i + 2] = 30;
    src.planes[0][i + 3] = 40;
  }
  TestHeap heap;
  GtImage out = {};
  ASSERT_EQ(WorkingCopyLongSide(heap.heap(), &src.img, 4, &out), ZB_OK);
  ASSERT_EQ(out.width, 4);
  // Bytes 0 and 2 change places on the resampling path, while byte 3 stays.
  const uint8_t swapped[4] = {30, 20, 10, 40};
  EXPECT_EQ(0, memcmp(out.planes[0].data, swapped, 4));
  GtImageFree(heap.heap(), &out);
  // With n equal to the width the pixels are copied, not resampled, and keep their order. Code
  // that reads channels from a working copy has to know which path was taken.
  ASSERT_EQ(WorkingCopyLongSide(heap.heap(), &src.img, 8, &out), ZB_OK);
  const uint8_t kept[4] = {10, 20, 30, 40};
  EXPECT_EQ(0, memcmp(out.planes[0].data, kept, 4));
  GtImageFree(heap.heap(), &out);
}

TEST(WorkingCopies, RefuseBadArguments) {
  std::mt19937 rng(16);
  OwnedImage src = MakeImage(GT_FORMAT_NV21, 16, 16, &rng);
  TestHeap heap;
  GtImage out = {};
  GtImage empty = {};
  EXPECT_EQ(WorkingCopyLongSide(heap.heap(), &src.img, 0, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(WorkingCopyShortSide(heap.heap(), &src.img, 0, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(WorkingCopyLongSide(heap.heap(), &empty, 8, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(WorkingCopyLongSide(heap.heap(), nullptr, 8, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(WorkingCopyWidth(heap.heap(), nullptr, 8, 8, &out), ZB_INVALID_ARGUMENT);
  // A plane missing or too narrow for the width.
  GtImage broken = src.img;
  broken.planes[1].data = nullptr;
  EXPECT_EQ(WorkingCopyLongSide(heap.heap(), &broken, 8, &out), ZB_INVALID_ARGUMENT);
  broken = src.img;
  // One byte short of a 16-pixel luma row.
  broken.planes[0].stride = 15;
  EXPECT_EQ(WorkingCopyLongSide(heap.heap(), &broken, 8, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(WorkingCopyWidth, CopiesOrResamples) {
  std::mt19937 rng(17);
  OwnedImage src = MakeImage(GT_FORMAT_YUYV, 40, 30, &rng);
  TestHeap heap;
  GtImage out = {};
  // The width already matches, so the requested height 10 is ignored and the copy keeps 30 rows.
  ASSERT_EQ(WorkingCopyWidth(heap.heap(), &src.img, 40, 10, &out), ZB_OK);
  EXPECT_EQ(out.width, 40);
  EXPECT_EQ(out.height, 30);
  // One comparison over the whole plane works because rows of both images are 40 * 2 = 80 bytes
  // with no padding.
  EXPECT_EQ(0, memcmp(out.planes[0].data, src.img.planes[0].data, 80 * 30));
  GtImageFree(heap.heap(), &out);
  ASSERT_EQ(WorkingCopyWidth(heap.heap(), &src.img, 20, 16, &out), ZB_OK);
  EXPECT_EQ(out.width, 20);
  EXPECT_EQ(out.height, 16);
  // 30 rows to 16 is a step of 1.875, so output row 5 reads source row 9 (9.375 truncated).
  const uint64_t sy = (30u << 16) / 16;
  for (int j = 0; j < 16; ++j) {
    for (int k = 0; k < 10; ++k) {
      // Step 2.0: pair k takes source pixels 4k and 4k + 2 and pair 2k's chroma.
      const int64_t y = static_cast<int64_t>((j * sy) >> 16);
      // For k = 3, output bytes 12 and 14 hold the luma of source pixels 12 and 14, at bytes 24
      // and 28, and the chroma comes from bytes 25 and 27 of one source pair.
      EXPECT_EQ(Px(out, 0, 4 * k, j), Px(src.img, 0, 8 * k, y));
      EXPECT_EQ(Px(out, 0, 4 * k + 2, j), Px(src.img, 0, 8 * k + 4, y));
      EXPECT_EQ(Px(out, 0, 4 * k + 1, j), Px(src.img, 0, 8 * k + 1, y));
      EXPECT_EQ(Px(out, 0, 4 * k + 3, j), Px(src.img, 0, 8 * k + 3, y));
    }
  }
  GtImageFree(heap.heap(), &out);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(DownscaleImage, HalvesTheRectangle) {
  std::mt19937 rng(18);
  OwnedImage src = MakeImage(GT_FORMAT_I420, 40, 30, &rng);
  TestHeap heap;
  GtImage out = {};
  const GtRect r = {4, 2, 22, 14};
  ASSERT_EQ(DownscaleImage(heap.heap(), &src.img, &r, 2, &out), ZB_OK);
  EXPECT_EQ(out.width, 10);   // 11 made even
  EXPECT_EQ(out.height, 6);   // 7 made even
  // The steps use the evened size, not the factor 2, so the samples still span the rectangle: 22 /
  // 10 = 2.2 puts output column 9 at 4 + 19 = 23. Unlike the working copies, odd sizes are made
  // even downwards here.
  const uint64_t sx = (22u << 16) / 10, sy = (14u << 16) / 6;
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(Px(out, 0, i, j), Px(src.img, 0, 4 + ((i * sx) >> 16), 2 + ((j * sy) >> 16)));
    }
  }
  GtImageFree(heap.heap(), &out);
  OwnedImage rgb = MakeImage(GT_FORMAT_RGB24, 40, 30, &rng);
  EXPECT_EQ(DownscaleImage(heap.heap(), &rgb.img, &r, 2, &out), ZB_UNSUPPORTED);
  EXPECT_NE(out.planes[0].data, nullptr);
  GtImageFree(heap.heap(), &out);
  EXPECT_EQ(DownscaleImage(heap.heap(), &src.img, &r, 0, &out), ZB_INVALID_ARGUMENT);
  // Its right edge, 30 + 22 = 52, lies beyond the 40-pixel width.
  const GtRect outside = {30, 2, 22, 14};
  EXPECT_EQ(DownscaleImage(heap.heap(), &src.img, &outside, 2, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(WorkingCopies, EveryAllocationFailureFreesEverything) {
  std::mt19937 rng(19);
  OwnedImage src = MakeImage(GT_FORMAT_I420, 64, 48, &rng);
  // 32 takes the resampling path and 64, the source's own width, the plain copy, so both are run
  // under failing allocations.
  for (uint32_t n : {32u, 64u}) {
    ForEachAllocationFailure(
        [&](TestHeap& heap) {
          GtImage out = {};
          const int32_t result = WorkingCopyLongSide(heap.heap(), &src.img, n, &out);
          if (result == ZB_OK) GtImageFree(heap.heap(), &out);
          return result;
        },
        [](int64_t, int32_t result) { EXPECT_EQ(result, ZB_NO_MEMORY); });
  }
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        GtImage out = {};
        const int32_t result = WorkingCopyWidth(heap.heap(), &src.img, 32, 24, &out);
        if (result == ZB_OK) GtImageFree(heap.heap(), &out);
        return result;
      },
      [](int64_t, int32_t result) { EXPECT_EQ(result, ZB_NO_MEMORY); });
  const GtRect r = {0, 0, 64, 48};
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        GtImage out = {};
        const int32_t result = DownscaleImage(heap.heap(), &src.img, &r, 3, &out);
        if (result == ZB_OK) GtImageFree(heap.heap(), &out);
        return result;
      },
      [](int64_t, int32_t result) { EXPECT_EQ(result, ZB_NO_MEMORY); });
}

TEST(GtImageViewFree, FreesPlanesAndClears) {
  TestHeap heap;
  GtImageView view = {};
  ASSERT_EQ(GtImageAlloc(heap.heap(), &view.image, 8, 8, GT_FORMAT_I420), ZB_OK);
  view.originX = 3;
  view.originY = 4;
  GtImageViewFree(heap.heap(), &view);
  EXPECT_EQ(heap.liveBlocks(), 0);
  const GtImageView zero = {};
  // Compares the whole struct, so the origin must be cleared along with the image.
  EXPECT_EQ(memcmp(&view, &zero, sizeof view), 0);
}

}  // namespace
