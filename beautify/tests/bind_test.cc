// Image binding: sizes, ratios, routines, the NV21 swap; mirror correlation.
#include <gtest/gtest.h>

#include "../src/beautifier_internal.h"
#include "gt/pixel.h"
#include "test_heap.h"
#include "test_util.h"
#include "zbkit/formatfx.h"

namespace {

// A beautifier on its own test heap, one per case. The heap is a member, so it is still alive when
// the destructor body calls Destroy and goes only afterwards.
struct Bound {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  Bound() {
    ZbConfig c = EmptyConfig();
    // EXPECT rather than ASSERT, because the fatal form returns from the function and does not
    // compile in a constructor.
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  }
  ~Bound() { b->methods->Destroy(b); }
};

// BindImage is only checked for storing this pointer; the 7 itself is not looked at here.
int32_t Answer7(void*, int32_t, int32_t) { return 7; }

TEST(BindImage, FullHdNv21) {
  Bound t;
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 1920, 1080);
  // Copied before binding, since the swap rewrites the chroma plane in the caller's own memory.
  const std::vector<uint8_t> chroma = img.planes[1];
  int context = 0;
  ASSERT_EQ(BindImage(t.b, 0, nullptr, &img.image, Answer7, &context), ZB_OK);
  ZbBeautifier* b = t.b;
  EXPECT_EQ(b->boundImage.format, GT_FORMAT_NV12);
  EXPECT_EQ(img.image.format, GT_FORMAT_NV21);  // the caller's descriptor is left
  EXPECT_EQ(b->boundImageSwapped, 1u);
  EXPECT_EQ(b->boundWidth, 1920);
  EXPECT_EQ(b->boundHeight, 1080);
  EXPECT_EQ(b->processedWidth, 1920);
  EXPECT_EQ(b->processedHeight, 1080);
  // The longer side is brought down to 1024 for detection and to 320 for working, the other side
  // in proportion: 1080 * 1024 / 1920 = 576 and 1080 * 320 / 1920 = 180.
  EXPECT_EQ(b->detectionWidth, 1024);
  EXPECT_EQ(b->detectionHeight, 576);
  EXPECT_EQ(b->workingWidth, 320);
  EXPECT_EQ(b->workingHeight, 180);
  // The ratios are Q10 fixed point, 1024 meaning 1:1. Detection to processed is 1920 * 1024 / 1024
  // = 1920, working to processed 1920 * 1024 / 320 = 6144, and processed to detection 1024 * 1024
  // / 1920 = 546.1, truncated to 546. The two axes agree because the scaled sizes keep 16:9
  // exactly.
  EXPECT_EQ(b->detectionToProcessedX, 1920);
  EXPECT_EQ(b->detectionToProcessedY, 1920);
  EXPECT_EQ(b->workingToProcessedX, 6144);
  EXPECT_EQ(b->workingToProcessedY, 6144);
  EXPECT_EQ(b->processedToDetectionX, 546);
  EXPECT_EQ(b->processedToDetectionY, 546);
  EXPECT_EQ(b->minRegionArea, 56);
  EXPECT_EQ(b->lightingClass, 1);
  EXPECT_EQ(b->ownsWorkingImage, 1u);
  EXPECT_EQ(b->noReferenceImage, 1u);
  EXPECT_EQ(b->progressCallback, Answer7);
  EXPECT_EQ(b->progressContext, &context);
  EXPECT_EQ(b->pixelReader, ReadPixelNv12);
  EXPECT_EQ(b->highlightBlend, HighlightBlendPlanar);
  EXPECT_EQ(b->lumaCompare, RectLumaComparePlanar);
  EXPECT_EQ(b->mirrorCorrelation, MirrorCorrelationPlanar);
  // Plane 1 now holds U before V; the swap runs over the whole stride.
  for (size_t i = 0; i + 1 < chroma.size(); i += 2) {
    ASSERT_EQ(img.planes[1][i], chroma[i + 1]);
    ASSERT_EQ(img.planes[1][i + 1], chroma[i]);
  }
  // The swap is its own inverse, so a second run gives the caller back the V before U order.
  SwapChromaPairs(&img.image);
  EXPECT_EQ(img.planes[1], chroma);
}

TEST(BindImage, Sizes) {
  struct Case {
    GtFormat format;
    int32_t w, h;
    int32_t detW, detH, workW, workH;
  };
  // Sides within the limit are not enlarged, and the results are rounded down to even: 1001 gives
  // 1000, and 400 * 320 / 600 = 213 gives 212. The 3000x20 strip is near the lower end: 20 * 1024
  // / 3000 = 6 and 20 * 320 / 3000 = 2, the smallest even side that is not zero.
  const Case cases[] = {
      {GT_FORMAT_YUYV, 1080, 1920, 576, 1024, 180, 320},
      {GT_FORMAT_I420, 1001, 1001, 1000, 1000, 320, 320},
      {GT_FORMAT_NV12, 600, 400, 600, 400, 320, 212},
      {GT_FORMAT_YUV444_PLANAR, 64, 64, 64, 64, 64, 64},
      {GT_FORMAT_YUV422_PLANAR, 3000, 20, 1024, 6, 320, 2},
      {GT_FORMAT_UYVY, 2, 2, 2, 2, 2, 2},
  };
  for (const Case& k : cases) {
    Bound t;
    TestImage img = MakeTestImage(k.format, k.w, k.h);
    // With 1 as the second argument the binding reports ownsWorkingImage 0, where the 0 of the
    // full HD case gives 1. The null callback is replaced by NoProgress, so the stored pointer is
    // not null.
    ASSERT_EQ(BindImage(t.b, 1, nullptr, &img.image, nullptr, nullptr), ZB_OK) << k.w;
    EXPECT_EQ(t.b->detectionWidth, k.detW) << k.w;
    EXPECT_EQ(t.b->detectionHeight, k.detH) << k.w;
    EXPECT_EQ(t.b->workingWidth, k.workW) << k.w;
    EXPECT_EQ(t.b->workingHeight, k.workH) << k.w;
    EXPECT_EQ(t.b->ownsWorkingImage, 0u);
    EXPECT_EQ(t.b->progressCallback, NoProgress);
    EXPECT_EQ(t.b->boundImageSwapped, 0u);
  }
}

TEST(BindImage, RoutinesByFormat) {
  struct Case {
    GtFormat format;
    PixelReader reader;
    bool packed;
  };
  // The packed formats share one set of rectangle routines and the planar and semi-planar ones the
  // other, while the pixel reader depends on the exact layout. NV21 gets the NV12 reader because
  // its chroma pairs have been swapped by then.
  const Case cases[] = {
      {GT_FORMAT_YUYV, ReadPixelYuyv, true},
      {GT_FORMAT_UYVY, ReadPixelUyvy, true},
      {GT_FORMAT_YUV444_PLANAR, ReadPixelYuv444Planar, false},
      {GT_FORMAT_YUV422_PLANAR, ReadPixelYuv422Planar, false},
      {GT_FORMAT_NV12, ReadPixelNv12, false},
      {GT_FORMAT_NV21, ReadPixelNv12, false},
      {GT_FORMAT_I420, ReadPixelI420, false},
  };
  for (const Case& k : cases) {
    Bound t;
    TestImage img = MakeTestImage(k.format, 64, 48);
    ASSERT_EQ(BindImage(t.b, 0, nullptr, &img.image, nullptr, nullptr), ZB_OK);
    EXPECT_EQ(t.b->pixelReader, k.reader);
    EXPECT_EQ(t.b->highlightBlend, k.packed ? HighlightBlendPacked : HighlightBlendPlanar);
    EXPECT_EQ(t.b->lumaCompare, k.packed ? RectLumaComparePacked : RectLumaComparePlanar);
    EXPECT_EQ(t.b->mirrorCorrelation,
              k.packed ? MirrorCorrelationPacked : MirrorCorrelationPlanar);
  }
  for (GtFormat f : {GT_FORMAT_GRAY, GT_FORMAT_RGB24, GT_FORMAT_YVYU, GT_FORMAT_RGBX32, 0u}) {
    // A new beautifier for each format, so that no earlier successful binding can have left a
    // pixel reader behind and the null check below means something.
    Bound t;
    TestImage img = MakeTestImage(f, 64, 48);
    EXPECT_EQ(BindImage(t.b, 0, nullptr, &img.image, nullptr, nullptr), ZB_UNSUPPORTED) << f;
    EXPECT_EQ(t.b->pixelReader, nullptr);
  }
}

TEST(BindImage, Refusals) {
  Bound t;
  EXPECT_EQ(BindImage(t.b, 0, nullptr, nullptr, nullptr, nullptr), ZB_INVALID_ARGUMENT);
  // A reference larger than the image; the NV21 image stays as it came.
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 1000, 500);
  TestImage ref = MakeTestImage(GT_FORMAT_NV21, 2000, 1000);
  // Both images are NV21, so a swap made before the size check would show up in one of these
  // copies.
  const TestImage imgCopy = img;
  const TestImage refCopy = ref;
  EXPECT_EQ(BindImage(t.b, 0, &ref.image, &img.image, nullptr, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(img.planes[1], imgCopy.planes[1]);
  EXPECT_EQ(ref.planes[1], refCopy.planes[1]);
  EXPECT_EQ(t.b->boundImageSwapped, 0u);
  EXPECT_EQ(t.b->referenceImageSwapped, 0u);
  // Too thin to give a detection or working size.
  const int32_t thin[][2] = {{1, 64}, {64, 1}, {2000, 3}, {3, 2000}, {0, 10}, {-4, 10}};
  for (const auto& s : thin) {
    // The buffer needs a positive width, so the zero and negative widths are put into the
    // descriptor afterwards.
    TestImage im = MakeTestImage(GT_FORMAT_NV21, s[0] > 0 ? s[0] : 1, s[1]);
    im.image.width = s[0];
    const std::vector<uint8_t> chroma = im.planes[1];
    EXPECT_EQ(BindImage(t.b, 0, nullptr, &im.image, nullptr, nullptr), ZB_INVALID_ARGUMENT)
        << s[0] << "x" << s[1];
    EXPECT_EQ(im.planes[1], chroma);
  }
}

// Sides of 32,768 and more are refused before anything is touched; 32,767
// binds.
TEST(BindImage, SidesOf32768AndMoreAreRefused) {
  Bound t;
  const int32_t sizes[][2] = {{32768, 400}, {400, 32768}, {40000, 2000}, {INT32_MAX, 64}};
  for (const auto& s : sizes) {
    // The descriptor claims far more than the 64x64 buffer holds, so the refusal has to come
    // before a pixel or chroma byte is read or swapped.
    TestImage im = MakeTestImage(GT_FORMAT_NV21, 64, 64);
    im.image.width = s[0];
    im.image.height = s[1];
    const std::vector<uint8_t> chroma = im.planes[1];
    EXPECT_EQ(BindImage(t.b, 0, nullptr, &im.image, nullptr, nullptr), ZB_INVALID_ARGUMENT)
        << s[0] << "x" << s[1];
    EXPECT_EQ(im.planes[1], chroma);
  }
  TestImage big = MakeTestImage(GT_FORMAT_NV21, 32767, 400);
  EXPECT_EQ(BindImage(t.b, 0, nullptr, &big.image, nullptr, nullptr), ZB_OK);
  // Undoes what the binding did to the chroma plane.
  SwapChromaPairs(&big.image);
}

TEST(BindImage, Reference) {
  Bound t;
  TestImage img = MakeTestImage(GT_FORMAT_YUYV, 1280, 720);
  // The odd sides show that the detection size comes from the reference, 641x361 rounded down to
  // 640x360; the bound image alone would have given 1024x576.
  TestImage ref = MakeTestImage(GT_FORMAT_NV21, 641, 361);
  const std::vector<uint8_t> chroma = ref.planes[1];
  ASSERT_EQ(BindImage(t.b, 0, &ref.image, &img.image, nullptr, nullptr), ZB_OK);
  EXPECT_EQ(t.b->noReferenceImage, 0u);
  EXPECT_EQ(t.b->referenceImageSwapped, 1u);
  EXPECT_EQ(t.b->boundImageSwapped, 0u);
  EXPECT_EQ(t.b->detectionImage.format, GT_FORMAT_NV12);
  // The detection image points at the reference's own pixels instead of a copy, so the reference
  // must stay alive while it is bound.
  EXPECT_EQ(t.b->detectionImage.planes[0].data, ref.image.planes[0].data);
  EXPECT_EQ(t.b->detectionWidth, 640);
  EXPECT_EQ(t.b->detectionHeight, 360);
  // The ratios relate the bound image to the reference: 1280 * 1024 / 640 = 2048 and 360 * 1024 /
  // 720 = 512.
  EXPECT_EQ(t.b->detectionToProcessedX, 2048);
  EXPECT_EQ(t.b->processedToDetectionY, 512);
  EXPECT_NE(ref.planes[1], chroma);
  SwapChromaPairs(&ref.image);
  EXPECT_EQ(ref.planes[1], chroma);
  // A later binding without a reference clears the reference state.
  ASSERT_EQ(BindImage(t.b, 0, nullptr, &img.image, nullptr, nullptr), ZB_OK);
  EXPECT_EQ(t.b->referenceImageSwapped, 0u);
  EXPECT_EQ(t.b->detectionImage.planes[0].data, nullptr);
}

TEST(BindImage, SwapNeedsAnEvenStrideAndARow) {
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 6, 1);
  const std::vector<uint8_t> chroma = img.planes[1];
  SwapChromaPairs(&img.image);  // height 1: no chroma row pair
  EXPECT_EQ(img.planes[1], chroma);
  TestImage odd = MakeTestImage(GT_FORMAT_NV21, 6, 4);
  // Pairs are swapped over the whole stride, and an odd stride would leave one byte without a
  // partner, so the plane is left alone.
  odd.image.planes[1].stride = 5;
  const std::vector<uint8_t> oddChroma = odd.planes[1];
  SwapChromaPairs(&odd.image);
  EXPECT_EQ(odd.planes[1], oddChroma);
  Bound t;
  TestImage nv = MakeTestImage(GT_FORMAT_NV21, 64, 64);
  ASSERT_EQ(BindImage(t.b, 0, nullptr, &nv.image, nullptr, nullptr), ZB_OK);
  EXPECT_EQ(t.b->boundImageSwapped, 1u);
  TestImage yuyv = MakeTestImage(GT_FORMAT_YUYV, 64, 64);
  ASSERT_EQ(BindImage(t.b, 0, nullptr, &yuyv.image, nullptr, nullptr), ZB_OK);
  // The flag describes the latest binding: a format without a swap clears what the NV21 binding
  // set.
  EXPECT_EQ(t.b->boundImageSwapped, 0u);
}

// ---------------------------------------------------------------------------
// Mirror correlation.

void SetLuma(TestImage& img, int32_t x, int32_t y, uint8_t v) {
  GtImage& im = img.image;
  if (im.format == GT_FORMAT_YUYV) {
    im.planes[0].data[y * im.planes[0].stride + 2 * x] = v;
  } else if (im.format == GT_FORMAT_UYVY) {
    im.planes[0].data[y * im.planes[0].stride + 2 * x + 1] = v;
  } else {
    im.planes[0].data[y * im.planes[0].stride + x] = v;
  }
}

TEST(MirrorCorrelation, EqualPairsGive1024) {
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_I420}) {
    TestImage img = MakeTestImage(f, 40, 20);
    const bool packed = f != GT_FORMAT_I420;
    // The correlation is called without a beautifier, as it needs only the image and the two
    // rectangles.
    auto corr = [&](const GtRect& a, const GtRect& b) {
      return packed ? MirrorCorrelationPacked(nullptr, &img.image, &a, &b)
                    : MirrorCorrelationPlanar(nullptr, &img.image, &a, &b);
    };
    // A mirror-symmetric patch against itself.
    for (int32_t y = 0; y < 10; ++y) {
      for (int32_t x = 0; x < 6; ++x) {
        // The cast wraps modulo 256, which does no harm: both mirrored samples get the same value.
        const uint8_t v = static_cast<uint8_t>(17 * x + 29 * y + 3);
        SetLuma(img, 2 + x, y, v);
        // Columns 2 to 13 mirror about their middle: x = 0 writes columns 2 and 13, x = 5 writes 7
        // and 8.
        SetLuma(img, 2 + 11 - x, y, v);
      }
    }
    const GtRect sym = {2, 0, 12, 10};
    EXPECT_EQ(corr(sym, sym), 1024) << f;
    // A patch against its mirror image elsewhere.
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 7; ++x) {
        const uint8_t v = static_cast<uint8_t>(31 * x + 7 * y * y);
        SetLuma(img, 20 + x, 12 + y, v);
        // The mirror image also lies two rows lower, so the rows must be counted from the top of
        // each rectangle.
        SetLuma(img, 30 + 6 - x, 14 + y, v);
      }
    }
    EXPECT_EQ(corr({20, 12, 7, 5}, {30, 14, 7, 5}), 1024) << f;
    // Flat against flat of the same level.
    for (int32_t y = 10; y < 20; ++y) {
      for (int32_t x = 0; x < 20; ++x) SetLuma(img, x, y, 90);
    }
    // Flat patches have no variance or covariance, so the quotient rests on the constant terms
    // alone; with the constants worked out in KnownValue, 59927 / 58.5 truncates to 1024.
    EXPECT_EQ(corr({0, 10, 8, 4}, {10, 15, 8, 4}), 1024) << f;
    // Different content correlates less.
    EXPECT_LT(corr({20, 12, 7, 5}, {0, 10, 7, 5}), 1024) << f;
  }
}

TEST(MirrorCorrelation, LargeSquaresDoNotOverflow) {
  // Squares of side 2001 of bright luma: the sums of products pass 64 bits
  // once scaled, and a mirror pair must still give 1024 (and a differing
  // pair less).
  const int32_t side = 2001;
  TestImage img = MakeTestImage(GT_FORMAT_I420, 2 * side + 4, side);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const uint8_t v = static_cast<uint8_t>(200 + (7 * x + 3 * y) % 56);
      SetLuma(img, x, y, v);
      SetLuma(img, side + 4 + (side - 1 - x), y, v);
    }
  }
  const GtRect a = {0, 0, side, side}, b = {side + 4, 0, side, side};
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &a, &b), 1024);
  // Two columns to the left, so each sample meets the one two columns further on, 14 levels away
  // modulo 56, and the last two columns read fall in the gap between the squares.
  const GtRect shifted = {side + 2, 0, side, side};
  EXPECT_LT(MirrorCorrelationPlanar(nullptr, &img.image, &a, &shifted), 1024);
}

TEST(MirrorCorrelation, KnownValue) {
  // Row a = {0, 255}; b = {0, 255} read from its right edge gives {255, 0}.
  TestImage img = MakeTestImage(GT_FORMAT_I420, 4, 2);
  SetLuma(img, 0, 0, 0);
  SetLuma(img, 1, 0, 255);
  SetLuma(img, 2, 0, 0);
  SetLuma(img, 3, 0, 255);
  // Read without mirroring, both rows would be equal and give 1024, so the negative result also
  // proves the reading direction. The constant terms keep it short of -1024.
  const GtRect a = {0, 0, 2, 1}, b = {2, 0, 2, 1};
  // n = 2, Sx = Sy = 255, Sxx = Syy = 65025, Sxy = 0:
  // L = (2048 * 65025 + 6659 * 4) / (2 * 65025 + 26) = 1024 (truncated);
  // v = (2048 * (0 - 65025) + 59927 * 4) * 1024 / (4 * 65025 - 2 * 65025 + 234)
  //   = -1044808 (truncated toward zero); rounded from Q10: -1020.
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &a, &b), -1020);
}

TEST(MirrorCorrelation, RefusedInputsGiveZero) {
  TestImage img = MakeTestImage(GT_FORMAT_NV12, 16, 16);
  const GtRect ok = {0, 0, 4, 4};
  const GtRect empty = {0, 0, 0, 4};
  // Columns 14 to 17 of an image 16 wide.
  const GtRect outside = {14, 0, 4, 4};
  const GtRect negative = {-1, 0, 4, 4};
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, nullptr, &ok, &ok), 0);
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &empty, &ok), 0);
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &ok, &empty), 0);
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &outside, &ok), 0);
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &ok, &negative), 0);
  // b narrower than a would read left of b's left edge, outside the image.
  const GtRect narrow = {0, 0, 2, 4};
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &img.image, &ok, &narrow), 0);
  GtImage invalid = img.image;
  invalid.width = 0;
  EXPECT_EQ(MirrorCorrelationPlanar(nullptr, &invalid, &ok, &ok), 0);
  // The valid rectangle gives a nonzero result on this image, so the zeros above come from the
  // refusals and not from the content.
  EXPECT_NE(MirrorCorrelationPlanar(nullptr, &img.image, &ok, &ok), 0);
}

}  // namespace
