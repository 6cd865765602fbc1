/*
 * Checks nearest-neighbour scaling at two levels: routines that take raw buffers with strides and
 * steps, and routines that take a view, a rectangle and a destination image. Positions are
 * fixed-point numbers with 16 fraction bits, and Idx is the common model that turns a start and a
 * step into a source index. For the image level, ExpectMatchesReference derives the steps, chroma
 * starts and edge limits from the rectangle and compares the destination sample by sample. It
 * takes the routine as a parameter because the routines place chroma differently.
 */
#include "gt/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image_test_util.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;
using imgtest::Px;

// Index of destination sample i: the position is cut down, not rounded. Start 32768 with step
// 65536 puts sample 1 at 1.5, which reads index 1. The 64-bit product keeps large sizes from
// wrapping.
int64_t Idx(uint64_t start, uint64_t step, int64_t i) {
  return static_cast<int64_t>((start + static_cast<uint64_t>(i) * step) >> 16);
}
// Bounds the top only; the callers pass positions that cannot be negative.
int64_t Clamp(int64_t v, int64_t limit) { return std::min(v, limit - 1); }

// ---------------------------------------------------------------------------
// Buffer level.

struct PlaneCase {
  int srcW, srcH, dstW, dstH;
  // First source row with 16 fraction bits: 32768 starts half a row in, 65536 skips one whole row.
  uint32_t startY;
};

TEST(ResampleNearestPlane, MatchesPerPixelFormula) {
  std::mt19937 rng(1);
  const PlaneCase cases[] = {
      {7, 5, 7, 5, 0}, {8, 6, 4, 3, 0}, {13, 11, 5, 9, 0}, {2, 2, 4, 4, 0},
      {9, 9, 1, 1, 0}, {31, 17, 30, 16, 32768}, {5, 40, 11, 7, 65536},
  };
  for (const PlaneCase& c : cases) {
    const uint32_t sx = (static_cast<uint64_t>(c.srcW) << 16) / c.dstW;
    // Whole rows skipped by startY are taken off the height before the step is computed, or the
    // last rows would be read past the source. With 40 rows, a start of 65536 and 7 output rows,
    // the step is 39 / 7 and the last output row reads source row 34.
    const uint32_t sy = (static_cast<uint64_t>(c.srcH - (c.startY >> 16)) << 16) / c.dstH;
    OwnedImage src = MakeImage(GT_FORMAT_GRAY, c.srcW, c.srcH, &rng, 3);
    // Five spare bytes per row keep the filler 0xEE, so a write past the row is noticed.
    const int dstStride = c.dstW + 5;
    std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * c.dstH, 0xEE);
    ResampleNearestPlane(c.dstW, c.dstH, src.img.planes[0].stride, dstStride, c.startY, sx, sy,
                         src.img.planes[0].data, dst.data());
    for (int j = 0; j < c.dstH; ++j) {
      for (int i = 0; i < dstStride; ++i) {
        const uint8_t got = dst[static_cast<size_t>(j * dstStride + i)];
        if (i >= c.dstW) {
          ASSERT_EQ(got, 0xEE) << "wrote past the row";
          continue;
        }
        // Columns start at 0 because the routine takes a start for rows only.
        ASSERT_EQ(got, Px(src.img, 0, Idx(0, sx, i), Idx(c.startY, sy, j)))
            << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH << " at " << i << ","
            << j;
      }
    }
  }
}

TEST(ResampleNearestPlane, WorkedExamples) {
  // Step 65536 copies; step 131072 takes every second pixel from the first;
  // enlarging a 2 x 2 source to 4 x 4 gives 2 x 2 blocks.
  const uint8_t src[4 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t dst[16] = {};
  ResampleNearestPlane(4, 4, 4, 4, 0, 65536, 65536, src, dst);
  EXPECT_EQ(0, memcmp(src, dst, 16));
  uint8_t half[4] = {};
  // Step 2 in both directions picks columns 0 and 2 of rows 0 and 2: 1, 3, 9 and 11.
  ResampleNearestPlane(2, 2, 4, 2, 0, 131072, 131072, src, half);
  EXPECT_EQ(half[0], 1);
  EXPECT_EQ(half[1], 3);
  EXPECT_EQ(half[2], 9);
  EXPECT_EQ(half[3], 11);
  const uint8_t small[4] = {1, 2, 3, 4};
  uint8_t big[16] = {};
  // A step of 32768 is half a pixel, so the indices run 0, 0, 1, 1 in both directions.
  ResampleNearestPlane(4, 4, 2, 4, 0, 32768, 32768, small, big);
  const uint8_t want[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  EXPECT_EQ(0, memcmp(big, want, 16));
}

TEST(ResampleNearestPlanePair, BothPlanesAtTheSamePositions) {
  std::mt19937 rng(2);
  OwnedImage a = MakeImage(GT_FORMAT_GRAY, 11, 9, &rng);
  OwnedImage b = MakeImage(GT_FORMAT_GRAY, 11, 9, &rng);
  const int dw = 7, dh = 5;
  const uint32_t startX = 32768, startY = 32768;
  // The steps cover 10 x 8 of the 11 x 9 source, which leaves room for the half-pixel start: the
  // last column is at 0.5 + 6 * 10 / 7 = 9.07 and reads column 9.
  const uint32_t sx = (10u << 16) / dw, sy = (8u << 16) / dh;
  std::vector<uint8_t> da(dw * dh), db(dw * dh);
  // One source stride and one destination stride serve both planes. The literal 11 requires that
  // MakeImage lays out these gray rows without padding.
  ResampleNearestPlanePair(dw, dh, 11, dw, startX, startY, sx, sy, a.img.planes[0].data,
                           b.img.planes[0].data, da.data(), db.data());
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) {
      const int64_t x = Idx(startX, sx, i), y = Idx(startY, sy, j);
      ASSERT_EQ(da[j * dw + i], Px(a.img, 0, x, y));
      ASSERT_EQ(db[j * dw + i], Px(b.img, 0, x, y));
    }
  }
}

TEST(ResampleNearestPacked, YuyvAndUyvyPairs) {
  std::mt19937 rng(3);
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    const int sw = 14, sh = 7, dw = 6, dh = 4;
    OwnedImage src = MakeImage(f, sw, sh, &rng);
    const uint32_t sx = (static_cast<uint32_t>(sw) << 16) / dw;
    const uint32_t sy = (static_cast<uint32_t>(sh) << 16) / dh;
    const int dstStride = 2 * dw + 4;
    std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * dh, 0xEE);
    const uint32_t startX = 0;
    if (f == GT_FORMAT_YUYV) {
      ResampleNearestYuyv(dw, dh, src.img.planes[0].stride, dstStride, startX, sx, sy,
                          src.img.planes[0].data, dst.data());
    } else {
      ResampleNearestUyvy(dw, dh, src.img.planes[0].stride, dstStride, startX, sx, sy,
                          src.img.planes[0].data, dst.data());
    }
    // Offsets of the first luma and first chroma byte in a four-byte group; the second of each
    // follows two bytes later.
    const int y0 = f == GT_FORMAT_YUYV ? 0 : 1, c0 = f == GT_FORMAT_YUYV ? 1 : 0;
    for (int j = 0; j < dh; ++j) {
      const int64_t r = Idx(0, sy, j);
      for (int k = 0; k < dw / 2; ++k) {
        const uint8_t* out = &dst[static_cast<size_t>(j * dstStride + 4 * k)];
        const int64_t p0 = Idx(startX, sx, 2 * k), p1 = Idx(startX, sx, 2 * k + 1);
        // Chroma uses the same step as luma but counts in pairs, one per output pair. From 14 to 6
        // columns the step is 2.33: output pair 2 takes luma from pixels 9 and 11 and chroma from
        // source pair 4, which covers pixels 8 and 9.
        const int64_t pc = Idx(startX, sx, k);
        EXPECT_EQ(out[y0], Px(src.img, 0, 2 * p0 + y0, r));
        EXPECT_EQ(out[y0 + 2], Px(src.img, 0, 2 * p1 + y0, r));
        EXPECT_EQ(out[c0], Px(src.img, 0, 4 * pc + c0, r));
        EXPECT_EQ(out[c0 + 2], Px(src.img, 0, 4 * pc + c0 + 2, r));
      }
      for (int b = 2 * dw; b < dstStride; ++b) EXPECT_EQ(dst[j * dstStride + b], 0xEE);
    }
  }
}

TEST(ResampleNearestTransposed, TurnsByNinetyWithANegativeStep) {
  // 4 wide, 3 high source; destination row j = source column j, destination
  // column i = source row 2 - i (a turn by 90 degrees).
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t dst[12] = {};
  // Source columns advance with the destination rows and source rows with the destination columns.
  // Output row 0 climbs source column 0 from row 2, giving 9, 5, 1. With a negative step the start
  // must be the last row, since starting at row 0 would read before the buffer.
  ResampleNearestTransposed(3, 4, 4, 3, 0, 2 << 16, 65536, -65536, src, dst);
  const uint8_t want[12] = {9, 5, 1, 10, 6, 2, 11, 7, 3, 12, 8, 4};
  EXPECT_EQ(0, memcmp(dst, want, 12));
  // Rounding: position 0.5 goes to pixel 1, 0.49 to pixel 0.
  uint8_t one = 0;
  // This routine rounds to the nearest pixel, whereas the other routines here cut the position
  // down, so Idx cannot serve as its model.
  ResampleNearestTransposed(1, 1, 4, 1, 32768, 0, 0, 0, src, &one);
  EXPECT_EQ(one, 2);
  ResampleNearestTransposed(1, 1, 4, 1, 32767, 0, 0, 0, src, &one);
  EXPECT_EQ(one, 1);
}

TEST(ResizeRgbNearest, CopiesWholePixels) {
  std::mt19937 rng(4);
  OwnedImage src = MakeImage(GT_FORMAT_RGB24, 9, 7, &rng);
  OwnedImage dst = MakeImage(GT_FORMAT_RGB24, 4, 3, nullptr);
  ResizeRgbNearest(&src.img, &dst.img);
  const uint32_t sx = (9u << 16) / 4, sy = (7u << 16) / 3;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) {
      for (int b = 0; b < 3; ++b) {
        // The position is cut to a whole pixel before it is multiplied by 3. Output column 3 is at
        // 6.75 and takes bytes 18 to 20; stepping in bytes could start in the middle of a pixel
        // and mix the colours.
        ASSERT_EQ(dst.get(0, 3 * i + b, j), src.get(0, 3 * Idx(0, sx, i) + b, Idx(0, sy, j)));
      }
    }
  }
  OwnedImage g = MakeImage(GT_FORMAT_GRAY, 9, 7, &rng);
  OwnedImage gd = MakeImage(GT_FORMAT_GRAY, 5, 5, nullptr);
  ResizePlaneNearest(&g.img, &gd.img);
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(gd.get(0, i, j), g.get(0, Idx(0, (9u << 16) / 5, i), Idx(0, (7u << 16) / 5, j)));
    }
  }
}

// ---------------------------------------------------------------------------
// Image level: the plain reference of every plane.

enum class Routine { kResize, kCropResize, kPlaneRect };

// Chroma columns and rows that exist in a plane of the test layout.
int64_t ChromaCols(const GtImage& s, int per) {
  // Rounds up for odd widths, so 17 pixels with halved chroma give 9 columns, but a row cannot
  // have more columns than its stride holds.
  return std::min<int64_t>(s.planes[1].stride, (s.width + per - 1) / per);
}

// Recomputes the source position of the samples from the view and rectangle alone, plane by plane.
// The rectangle must lie inside the view, since luma positions are not clamped.
void ExpectMatchesReference(Routine routine, const GtImageView& view, const GtRect& rect,
                            const GtImage& dst) {
  const GtImage& s = view.image;
  // The rectangle is given in the view's frame; subtracting the origin gives image coordinates.
  const int64_t rx = rect.x - view.originX, ry = rect.y - view.originY;
  const uint64_t sx = (static_cast<uint64_t>(rect.width) << 16) / dst.width;
  const uint64_t sy = (static_cast<uint64_t>(rect.height) << 16) / dst.height;
  // An odd corner falls in the middle of a chroma sample, so chroma starts half a sample in.
  const uint64_t fx = (rect.x & 1) ? 32768 : 0;
  // The plain resize ignores an odd y here; 4:2:0 planar chroma does not use this value and sets
  // its own start below.
  const uint64_t fy = (routine != Routine::kResize && (rect.y & 1)) ? 32768 : 0;
  const GtFormat f = s.format;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  // Plane 0 of planar, semi-planar and gray formats.
  if (!packed) {
    for (int j = 0; j < dst.height; ++j) {
      for (int i = 0; i < dst.width; ++i) {
        // No clamp is needed: the step is rounded down, so the last position stays below the
        // rectangle's width and height.
        ASSERT_EQ(Px(dst, 0, i, j), Px(s, 0, rx + Idx(0, sx, i), ry + Idx(0, sy, j)))
            << "plane 0 at " << i << "," << j;
      }
    }
  }
  // Compares the U and V planes. perX and perY say how many pixels share a sample in each
  // direction, and the starts carry 16 fraction bits.
  auto planarChroma = [&](int perX, int perY, uint64_t startY, uint64_t startXc) {
    const int64_t cols = ChromaCols(s, perX);
    const int64_t rows = f == GT_FORMAT_I420 ? s.height / 2 : s.height;
    for (int p = 1; p <= 2; ++p) {
      for (int j = 0; j < dst.height / perY; ++j) {
        for (int i = 0; i < dst.width / perX; ++i) {
          // The half-sample start can carry the last position past the rectangle. In a full-size
          // chroma plane, 9 columns enlarged to 20 put column 19 at 0.5 + 19 * 0.45 = 9.05, which
          // is index 9 of a range ending at 8. At the image edge this would leave the plane, hence
          // the limit.
          const int64_t c = Clamp(rx / perX + Idx(startXc, sx, i), cols);
          const int64_t r = Clamp(ry / perY + Idx(startY, sy, j), rows);
          ASSERT_EQ(Px(dst, p, i, j), Px(s, p, c, r)) << "plane " << p << " at " << i << "," << j;
        }
      }
    }
  };
  switch (f) {
    case GT_FORMAT_YUV422_PLANAR:
      planarChroma(2, 1, fy, fx);
      break;
    case GT_FORMAT_I420:
      // Unlike the other planar formats, an odd y shifts the chroma by half a row for the plain
      // resize as well.
      planarChroma(2, 2, (rect.y & 1) ? 32768 : 0, fx);
      break;
    case GT_FORMAT_YUV444_PLANAR:
      if (routine == Routine::kResize) {
        // The plain resize reads full-size chroma at exactly the luma positions, whatever the
        // corner.
        planarChroma(1, 1, 0, 0);
      } else {
        planarChroma(1, 1, fy, fx);
      }
      break;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      // For this routine the luma plane compared above is the whole check on semi-planar formats.
      if (routine == Routine::kCropResize) break;
      {
        // Rounding down to an even byte makes the row start on the first byte of a pair; an odd x
        // of 3 starts at byte 2.
        const int64_t first = rx & ~1;
        const int64_t rowBytes = std::min<int64_t>(s.planes[1].stride, s.width + (s.width & 1));
        // Last whole pair counted from first. For width 17, a stride of at least 18 and first at
        // 2, it is (18 - 2) / 2 - 1 = 7.
        const int64_t lastPair = (rowBytes - first) / 2 - 1;
        for (int j = 0; j < dst.height / 2; ++j) {
          // Chroma rows start without the half-row shift here, even for an odd y.
          const int64_t r = Clamp(ry / 2 + Idx(0, sy, j), s.height / 2);
          for (int k = 0; k < dst.width / 2; ++k) {
            // Positions count bytes, so the step is doubled, and clearing the low bit returns to
            // the start of a pair. With step 1.5, an odd x and k = 1 the position is 0.5 + 3 =
            // 3.5, cut to 3 and then to 2. Without the mask, U and V would change places.
            const int64_t off = std::min<int64_t>(Idx(fx, 2 * sx, k) & ~1, 2 * lastPair);
            ASSERT_EQ(Px(dst, 1, 2 * k, j), Px(s, 1, first + off, r)) << k << "," << j;
            ASSERT_EQ(Px(dst, 1, 2 * k + 1, j), Px(s, 1, first + off + 1, r)) << k << "," << j;
          }
        }
      }
      break;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
      if (routine == Routine::kCropResize) break;
      {
        const int y0 = f == GT_FORMAT_YUYV ? 0 : 1, c0 = f == GT_FORMAT_YUYV ? 1 : 0;
        const int64_t first = rx & ~1;
        // Since first was rounded down to a pair, an odd x moves luma one pixel and chroma half a
        // pair forward. For x = 3, first is 2, luma starts at pixel 3 and chroma at pair 1.5,
        // which reads pair 1.
        const uint64_t startY = (rx & 1) ? 65536 : 0, startC = (rx & 1) ? 32768 : 0;
        // Whole pairs left from first to the end of the row. An odd last pixel has no complete
        // pair: width 17 gives 34 bytes and 8 pairs, less the pairs before first.
        const int64_t pairs = std::min<int64_t>(s.planes[0].stride, 2 * s.width) / 4 - first / 2;
        for (int j = 0; j < dst.height; ++j) {
          const int64_t r = ry + Idx(0, sy, j);
          for (int k = 0; k < dst.width / 2; ++k) {
            const int64_t p0 = Clamp(first + Idx(startY, sx, 2 * k), s.width);
            const int64_t p1 = Clamp(first + Idx(startY, sx, 2 * k + 1), s.width);
            const int64_t pc = first / 2 + Clamp(Idx(startC, sx, k), pairs);
            ASSERT_EQ(Px(dst, 0, 4 * k + y0, j), Px(s, 0, 2 * p0 + y0, r));
            ASSERT_EQ(Px(dst, 0, 4 * k + y0 + 2, j), Px(s, 0, 2 * p1 + y0, r));
            ASSERT_EQ(Px(dst, 0, 4 * k + c0, j), Px(s, 0, 4 * pc + c0, r));
            ASSERT_EQ(Px(dst, 0, 4 * k + c0 + 2, j), Px(s, 0, 4 * pc + c0 + 2, r));
          }
        }
      }
      break;
    default:
      break;
  }
}

struct ImageCase {
  int srcW, srcH;
  // Frame coordinates of the image's first pixel: with origin (100, 50), a rectangle at (109, 57)
  // starts at pixel (9, 7).
  int originX, originY;
  GtRect rect;      // in the view's frame
  int dstW, dstH;
};

// Rectangles touching every edge, odd and even corners and sizes, shrinking
// and enlarging.
const ImageCase kImageCases[] = {
    {16, 12, 0, 0, {0, 0, 16, 12}, 16, 12},
    {16, 12, 0, 0, {0, 0, 16, 12}, 8, 6},
    {17, 13, 0, 0, {0, 0, 17, 13}, 6, 4},
    {17, 13, 0, 0, {3, 5, 14, 8}, 8, 4},
    {17, 13, 0, 0, {1, 1, 9, 7}, 20, 14},
    {17, 13, 100, 50, {100, 50, 8, 6}, 4, 2},
    {17, 13, 100, 50, {109, 57, 8, 6}, 12, 8},
    {18, 14, 0, 0, {10, 8, 8, 6}, 2, 2},
    {18, 14, 0, 0, {0, 12, 18, 2}, 18, 2},
    {18, 14, 0, 0, {16, 0, 2, 14}, 2, 14},
    {18, 14, 0, 0, {0, 0, 18, 14}, 1, 2},
};

class ImageLevel : public ::testing::TestWithParam<GtFormat> {};

TEST_P(ImageLevel, ResizeImageNearestMatchesReference) {
  const GtFormat f = GetParam();
  // Seeding with the format makes a failing format repeatable on its own, independent of the order
  // in which the tests run.
  std::mt19937 rng(f);
  for (const ImageCase& c : kImageCases) {
    OwnedImage src = MakeImage(f, c.srcW, c.srcH, &rng);
    const bool sub = GtFormatFamilyOf(f) == GT_FAMILY_YUV422 || GtFormatFamilyOf(f) == GT_FAMILY_YUV420;
    // Formats with halved chroma need even destination sizes, so a case's size is rounded down to
    // even but kept at 2 or more: 1 becomes 2.
    const int dw = sub ? std::max(2, c.dstW & ~1) : c.dstW;
    const int dh = GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? std::max(2, c.dstH & ~1) : c.dstH;
    OwnedImage dst = MakeImage(f, dw, dh, nullptr);
    GtImageView view = {};
    view.image = src.img;
    view.originX = c.originX;
    view.originY = c.originY;
    SCOPED_TRACE(::testing::Message() << c.srcW << "x" << c.srcH << " rect " << c.rect.x << ","
                                      << c.rect.y << "," << c.rect.width << "," << c.rect.height
                                      << " -> " << dw << "x" << dh);
    ASSERT_EQ(ResizeImageNearest(&view, &c.rect, &dst.img), ZB_OK);
    // A fatal mismatch returns from the helper only, so the remaining routines and cases still
    // run; the trace above names the case in their messages.
    ExpectMatchesReference(Routine::kResize, view, c.rect, dst.img);

    OwnedImage dst2 = MakeImage(f, dw, dh, nullptr);
    CropResizePlaneNearest(&view, &c.rect, &dst2.img);
    ExpectMatchesReference(Routine::kCropResize, view, c.rect, dst2.img);
    // The pair-wise routine is compared only for formats whose second plane interleaves U and V.
    if (f == GT_FORMAT_NV12 || f == GT_FORMAT_NV21) {
      OwnedImage dst3 = MakeImage(f, dw, dh, nullptr);
      ResampleNearestPlaneRect(&view, &c.rect, &dst3.img);
      ExpectMatchesReference(Routine::kPlaneRect, view, c.rect, dst3.img);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageLevel, ::testing::ValuesIn(imgtest::kYuvFormats));

TEST(ResizeImageNearest, RefusesOtherFormatsAndOutsideRectangles) {
  std::mt19937 rng(5);
  for (GtFormat f : {GT_FORMAT_RGB24, GT_FORMAT_RGBX32}) {
    OwnedImage src = MakeImage(f, 8, 8, &rng);
    OwnedImage dst = MakeImage(f, 4, 4, &rng);
    const std::vector<uint8_t> before = dst.planes[0];
    GtImageView view = {};
    view.image = src.img;
    const GtRect r = {0, 0, 8, 8};
    // RGB sources are refused by format although the rectangle fits, and the destination must stay
    // as it was.
    EXPECT_EQ(ResizeImageNearest(&view, &r, &dst.img), ZB_UNSUPPORTED);
    EXPECT_EQ(dst.planes[0], before);
  }
  OwnedImage src = MakeImage(GT_FORMAT_I420, 8, 8, &rng);
  OwnedImage dst = MakeImage(GT_FORMAT_I420, 4, 4, &rng);
  GtImageView view = {};
  view.image = src.img;
  view.originX = 10;
  // The view covers x 10 to 17 and y 0 to 7. In turn the rectangles start left of it, end one
  // column too far, start above it, end one row too low, and have no width.
  const GtRect outside[] = {{0, 0, 8, 8}, {10, 0, 9, 8}, {10, -1, 4, 4}, {12, 4, 4, 5},
                            {10, 0, 0, 4}};
  for (const GtRect& r : outside) {
    EXPECT_EQ(ResizeImageNearest(&view, &r, &dst.img), ZB_INVALID_ARGUMENT);
  }
  EXPECT_EQ(ResizeImageNearest(nullptr, &outside[0], &dst.img), ZB_INVALID_ARGUMENT);
}

TEST(ResizeImageNearest, WorkedExamples) {
  // A view at origin (100, 0) and a rectangle at x = 100 reads column 0; a
  // destination width of 1 takes only the first column of the rectangle.
  std::mt19937 rng(6);
  OwnedImage src = MakeImage(GT_FORMAT_GRAY, 6, 4, &rng);
  GtImageView view = {};
  view.image = src.img;
  view.originX = 100;
  OwnedImage dst = MakeImage(GT_FORMAT_GRAY, 1, 4, nullptr);
  const GtRect r = {100, 0, 6, 4};
  ASSERT_EQ(ResizeImageNearest(&view, &r, &dst.img), ZB_OK);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(dst.get(0, 0, j), src.get(0, 0, j));
  // 4:2:2 planar with an odd rectangle x starts the chroma half a sample in.
  OwnedImage p = MakeImage(GT_FORMAT_YUV422_PLANAR, 12, 2, &rng);
  for (int i = 0; i < 6; ++i) p.at(1, i, 0) = static_cast<uint8_t>(10 * i);
  view.image = p.img;
  // The view is reused, so the origin of 100 has to be cleared, or the next rectangle would lie
  // outside it.
  view.originX = 0;
  OwnedImage pd = MakeImage(GT_FORMAT_YUV422_PLANAR, 8, 1, nullptr);
  const GtRect odd = {1, 0, 8, 1};  // step 1.0; chroma positions 0.5, 1.5, ...
  ASSERT_EQ(ResizeImageNearest(&view, &odd, &pd.img), ZB_OK);
  // Positions 0.5, 1.5, 2.5 and 3.5 are cut down to samples 0 to 3, so the half-sample start does
  // not skip the first one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pd.get(1, i, 0), 10 * i);
}

TEST(ResampleNearestPlaneRect, NeverSeparatesUFromV) {
  // Chroma pairs hold (k, k + 128): every output pair must be such a pair.
  std::mt19937 rng(7);
  for (uint32_t dw : {2u, 6u, 10u, 14u, 22u, 40u}) {
    OwnedImage src = MakeImage(GT_FORMAT_NV21, 22, 8, &rng);
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 11; ++k) {
        src.at(1, 2 * k, r) = static_cast<uint8_t>(k);
        // The largest k is 10, so k + 128 fits a byte. The gap of 128 identifies a pair: a read
        // that began one byte late would return k + 128 followed by k + 1 and fail.
        src.at(1, 2 * k + 1, r) = static_cast<uint8_t>(k + 128);
      }
    }
    // Odd x values bring in the half-sample start, and the width of 22 - x takes the rectangle to
    // the right edge, where the last pair is limited.
    for (int x : {0, 1, 3}) {
      OwnedImage dst = MakeImage(GT_FORMAT_NV21, dw, 4, nullptr);
      GtImageView view = {};
      view.image = src.img;
      const GtRect r = {x, 0, 22 - x, 8};
      ResampleNearestPlaneRect(&view, &r, &dst.img);
      for (uint32_t k = 0; k < dw / 2; ++k) {
        ASSERT_EQ(dst.get(1, 2 * k + 1, 0), dst.get(1, 2 * k, 0) + 128) << dw << " " << x;
      }
    }
  }
}

}  // namespace
