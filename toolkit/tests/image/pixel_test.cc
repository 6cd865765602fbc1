/*
 * Checks pixel reading, conversion to RGB, channel extraction and rectangle blanking against a
 * slow model that handles one pixel at a time. Ref finds the Y, U and V of a pixel from the byte
 * layout of its format, and RefRgb turns such a triple into the expected RGB. The main tests fill
 * images with random bytes from a fixed seed, so a failure can be repeated, and compare pixel by
 * pixel. Small examples with known numbers stand beside them, so that an error shared by model and
 * code would still show.
 */
#include "gt/pixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image_test_util.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;
using imgtest::Px;

struct Yuv {
  int y, u, v;
};

// Plain reference: the Y, U, V of pixel (x, y) by the layout of each format.
// Chroma of the last pixel of an odd size comes from the last whole sample.
Yuv Ref(const GtImage& img, int x, int y) {
  // For width 9 there are four whole samples, so pixel 8 would ask for sample 4 and gets sample 3.
  // The inner max keeps the index at 0 for width 1, where there is no whole sample.
  const int cx = std::min(x >> 1, std::max((img.width >> 1) - 1, 0));
  // Used only by the formats that also halve the chroma rows; the others index chroma by y
  // directly.
  const int cy = std::min(y >> 1, std::max((img.height >> 1) - 1, 0));
  switch (img.format) {
    case GT_FORMAT_YUYV:
      // Two pixels share four bytes in the order Y, U, Y, V. Pixel 5 has its luma at byte 10 and
      // belongs to pair 2, whose U and V are at bytes 9 and 11.
      return {Px(img, 0, 2 * x, y), Px(img, 0, 4 * cx + 1, y), Px(img, 0, 4 * cx + 3, y)};
    case GT_FORMAT_UYVY:
      return {Px(img, 0, 2 * x + 1, y), Px(img, 0, 4 * cx, y), Px(img, 0, 4 * cx + 2, y)};
    case GT_FORMAT_YUV422_PLANAR:
      return {Px(img, 0, x, y), Px(img, 1, cx, y), Px(img, 2, cx, y)};
    case GT_FORMAT_I420:
      return {Px(img, 0, x, y), Px(img, 1, cx, cy), Px(img, 2, cx, cy)};
    case GT_FORMAT_NV12:
      return {Px(img, 0, x, y), Px(img, 1, 2 * cx, cy), Px(img, 1, 2 * cx + 1, cy)};
    case GT_FORMAT_NV21:
      // Same layout as NV12 with the two bytes of a chroma pair swapped, so V comes first.
      return {Px(img, 0, x, y), Px(img, 1, 2 * cx + 1, cy), Px(img, 1, 2 * cx, cy)};
    case GT_FORMAT_YUV444_PLANAR:
      return {Px(img, 0, x, y), Px(img, 1, x, y), Px(img, 2, x, y)};
    default:
      // A chroma of 128 becomes zero in RefRgb, so such a pixel turns into a gray of its luma
      // value.
      return {Px(img, 0, x, y), 128, 128};
  }
}

int Clamp255(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }
// Rounds a value with 16 fraction bits to the nearest integer, halves away from zero. 32768 (0.5)
// gives 1 and 32767 gives 0. Subtracting 1 from negative values makes it symmetric: -32768 gives
// -1, where the shifts alone would give 0.
int RoundQ16(int64_t v) { return static_cast<int>((((v < 0 ? v - 1 : v) >> 15) + 1) >> 1); }

// The factors carry 16 fraction bits, for example 91881 / 65536 = 1.402, so luma is shifted up by
// 16 to match. Rounding happens once, on the finished sum, and clamping comes last because strong
// chroma leaves the byte range.
void RefRgb(const Yuv& p, int rgb[3]) {
  const int64_t cb = p.u - 128, cr = p.v - 128, l = int64_t{p.y} << 16;
  rgb[0] = Clamp255(RoundQ16(l + 91881 * cr));
  rgb[1] = Clamp255(RoundQ16(l - 22554 * cb - 46802 * cr));
  rgb[2] = Clamp255(RoundQ16(l + 116130 * cb));
}

// Pairs a format with the function that reads it, so one loop can cover the readers.
struct ReaderCase {
  GtFormat format;
  PixelReader reader;
};
const ReaderCase kReaders[] = {
    {GT_FORMAT_YUYV, ReadPixelYuyv},          {GT_FORMAT_UYVY, ReadPixelUyvy},
    {GT_FORMAT_YUV422_PLANAR, ReadPixelYuv422Planar}, {GT_FORMAT_I420, ReadPixelI420},
    {GT_FORMAT_NV12, ReadPixelNv12},          {GT_FORMAT_YUV444_PLANAR, ReadPixelYuv444Planar},
};

TEST(PixelReaders, MatchReferenceOnOddAndEvenSizes) {
  std::mt19937 rng(21);
  for (const ReaderCase& c : kReaders) {
    // The odd sizes reach the last column and row, which have no chroma sample of their own; 2 x 2
    // and 3 x 3 leave a single whole sample in each halved direction.
    for (auto [w, h] : {std::pair{8, 6}, std::pair{9, 7}, std::pair{2, 2}, std::pair{3, 3}}) {
      OwnedImage img = MakeImage(c.format, w, h, &rng);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint8_t Y, U, V;
          c.reader(&img.img, x, y, &Y, &U, &V);
          const Yuv want = Ref(img.img, x, y);
          ASSERT_EQ(Y, want.y) << std::hex << c.format << std::dec << " " << x << "," << y;
          ASSERT_EQ(U, want.u);
          ASSERT_EQ(V, want.v);
        }
      }
    }
  }
}

TEST(PixelReaders, YuyvAtFive) {
  OwnedImage img = MakeImage(GT_FORMAT_YUYV, 8, 1, nullptr);
  // Each byte holds its own offset, so the values read back are the offsets the reader used.
  for (int i = 0; i < 16; ++i) img.at(0, i, 0) = static_cast<uint8_t>(i);
  uint8_t Y, U, V;
  ReadPixelYuyv(&img.img, 5, 0, &Y, &U, &V);
  EXPECT_EQ(Y, 10);
  EXPECT_EQ(U, 9);
  EXPECT_EQ(V, 11);
}

// ---------------------------------------------------------------------------

TEST(ImageToRgb, MatchesReferenceForEveryFormat) {
  std::mt19937 rng(22);
  for (GtFormat f : imgtest::kYuvFormats) {
    for (auto [w, h] : {std::pair{8, 6}, std::pair{9, 7}}) {
      OwnedImage src = MakeImage(f, w, h, &rng);
      for (GtFormat df : {GT_FORMAT_RGB24, GT_FORMAT_RGBX32}) {
        OwnedImage dst = MakeImage(df, w, h, nullptr);
        // A known filler in the whole buffer shows which bytes the conversion leaves alone,
        // including the fourth byte of a 32-bit pixel.
        std::fill(dst.planes[0].begin(), dst.planes[0].end(), 0xA5);
        ASSERT_EQ(ImageToRgb(&src.img, &dst.img), ZB_OK);
        const int bpp = df == GT_FORMAT_RGB24 ? 3 : 4;
        const uint32_t fam = GtFormatFamilyOf(f);
        // Formats with shared chroma are converted in whole pairs only: a width of 9 gives 8
        // converted columns and, for 4:2:0, a height of 7 gives 6 rows. The leftover column and
        // row must keep the filler. Formats without halved chroma are converted to their full
        // size.
        const int cw = (fam == GT_FAMILY_YUV422 || fam == GT_FAMILY_YUV420) ? w & ~1 : w;
        const int ch = fam == GT_FAMILY_YUV420 ? h & ~1 : h;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const uint8_t* px = &dst.planes[0][static_cast<size_t>(y * dst.img.planes[0].stride + bpp * x)];
            if (x >= cw || y >= ch) {
              for (int b = 0; b < bpp; ++b) ASSERT_EQ(px[b], 0xA5) << "converted " << x << "," << y;
              continue;
            }
            int rgb[3];
            RefRgb(Ref(src.img, x, y), rgb);
            ASSERT_EQ(px[0], rgb[0]) << std::hex << f << std::dec << " " << x << "," << y;
            ASSERT_EQ(px[1], rgb[1]);
            ASSERT_EQ(px[2], rgb[2]);
            if (bpp == 4) {
              // The conversion writes three bytes of a four-byte pixel and must not touch the last
              // one.
              ASSERT_EQ(px[3], 0xA5);
            }
          }
        }
      }
    }
  }
}

TEST(ImageToRgb, WorkedExamples) {
  OwnedImage gray = MakeImage(GT_FORMAT_GRAY, 1, 1, nullptr);
  // Gray has no chroma, so the luma passes unchanged into the three colour bytes.
  gray.at(0, 0, 0) = 200;
  OwnedImage rgb = MakeImage(GT_FORMAT_RGB24, 1, 1, nullptr);
  ASSERT_EQ(ImageToRgb(&gray.img, &rgb.img), ZB_OK);
  EXPECT_EQ(rgb.get(0, 0, 0), 200);
  EXPECT_EQ(rgb.get(0, 1, 0), 200);
  EXPECT_EQ(rgb.get(0, 2, 0), 200);
  OwnedImage p = MakeImage(GT_FORMAT_YUV444_PLANAR, 1, 1, nullptr);
  p.at(0, 0, 0) = 255;
  p.at(1, 0, 0) = 128;
  p.at(2, 0, 0) = 255;
  ASSERT_EQ(ImageToRgb(&p.img, &rgb.img), ZB_OK);
  EXPECT_EQ(rgb.get(0, 0, 0), 255);
  // With Y 255, U 128 and V 255 the red difference is 127 and the blue one 0. Green is 255 - 46802
  // * 127 / 65536 = 164.3, rounded to 164; red would be 433 and is clamped to 255.
  EXPECT_EQ(rgb.get(0, 1, 0), 164);
  EXPECT_EQ(rgb.get(0, 2, 0), 255);
}

TEST(ImageToRgb, RefusesMismatchesAndSkipsUnconvertedFormats) {
  std::mt19937 rng(23);
  OwnedImage src = MakeImage(GT_FORMAT_I420, 8, 8, &rng);
  // Same width but two rows fewer: differing sizes are refused, not cropped or scaled.
  OwnedImage other = MakeImage(GT_FORMAT_RGB24, 8, 6, nullptr);
  EXPECT_EQ(ImageToRgb(&src.img, &other.img), ZB_INVALID_ARGUMENT);
  OwnedImage gdst = MakeImage(GT_FORMAT_GRAY, 8, 8, nullptr);
  EXPECT_EQ(ImageToRgb(&src.img, &gdst.img), ZB_INVALID_ARGUMENT);
  OwnedImage rgbsrc = MakeImage(GT_FORMAT_RGB24, 8, 8, &rng);
  OwnedImage dst = MakeImage(GT_FORMAT_RGB24, 8, 8, nullptr);
  EXPECT_EQ(ImageToRgb(&rgbsrc.img, &dst.img), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ImageToRgb(nullptr, &dst.img), ZB_INVALID_ARGUMENT);
  // These formats are accepted with a success status although nothing is written. A caller
  // therefore cannot tell from the status alone that pixels were converted.
  for (GtFormat f : {GT_FORMAT_YUV444, GT_FORMAT_YVYU}) {
    OwnedImage s = MakeImage(f, 8, 8, &rng);
    const std::vector<uint8_t> before = dst.planes[0];
    EXPECT_EQ(ImageToRgb(&s.img, &dst.img), ZB_OK);
    EXPECT_EQ(dst.planes[0], before);
  }
  GtImage shortPlane = src.img;
  // Sizes and formats still agree, so the refusal must come from the null chroma pointer.
  shortPlane.planes[1].data = nullptr;
  EXPECT_EQ(ImageToRgb(&shortPlane, &dst.img), ZB_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------------------

TEST(ExtractChannel, MatchesReferenceForEveryFormat) {
  std::mt19937 rng(24);
  // The four rectangles reach the right and bottom edges of the 9 x 7 image, so the last column
  // and row, with their borrowed chroma, are part of the comparison.
  const GtRect rects[] = {{0, 0, 9, 7}, {1, 1, 8, 6}, {2, 0, 7, 7}, {0, 3, 9, 4}};
  for (GtFormat f : imgtest::kYuvFormats) {
    OwnedImage src = MakeImage(f, 9, 7, &rng);
    for (int channel = 0; channel < 3; ++channel) {
      // Gray images have luma only.
      if (f == GT_FORMAT_GRAY && channel > 0) continue;
      for (const GtRect& r : rects) {
        for (auto [dw, dh] : {std::pair{r.width, r.height}, std::pair{3, 2}, std::pair{1, 1}}) {
          OwnedImage dst = MakeImage(GT_FORMAT_GRAY, dw, dh, nullptr);
          ExtractChannel(&src.img, channel, &r, &dst.img);
          // Steps are whole pixels and the remainder is dropped: a rectangle 8 wide read into 3
          // columns has step 2 and takes columns 0, 2 and 4 of the rectangle, leaving 5 to 7
          // unread.
          const int sx = r.width / dw, sy = r.height / dh;
          for (int j = 0; j < dh; ++j) {
            for (int i = 0; i < dw; ++i) {
              const Yuv p = Ref(src.img, r.x + i * sx, r.y + j * sy);
              const int want = channel == 0 ? p.y : (channel == 1 ? p.u : p.v);
              ASSERT_EQ(dst.get(0, i, j), want) << std::hex << f << std::dec << " ch " << channel;
            }
          }
        }
      }
    }
  }
}

TEST(ExtractChannel, WorkedExamplesAndUntouchedCases) {
  OwnedImage yuyv = MakeImage(GT_FORMAT_YUYV, 8, 1, nullptr);
  for (int i = 0; i < 16; ++i) yuyv.at(0, i, 0) = static_cast<uint8_t>(i);
  OwnedImage dst = MakeImage(GT_FORMAT_GRAY, 6, 1, nullptr);
  // Starts at pixel 2, the first of pair 1, with step 1. U is at byte 4 * pair + 1, so pairs 1, 2
  // and 3 give 5, 9 and 13.
  const GtRect r = {2, 0, 6, 1};
  ExtractChannel(&yuyv.img, 1, &r, &dst.img);
  const uint8_t want[6] = {5, 5, 9, 9, 13, 13};  // each pair's U twice, never a V
  EXPECT_EQ(0, memcmp(dst.planes[0].data(), want, 6));

  OwnedImage i420 = MakeImage(GT_FORMAT_I420, 4, 4, nullptr);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      i420.at(1, x, y) = static_cast<uint8_t>(10 * y + x);
    }
  }
  OwnedImage d4 = MakeImage(GT_FORMAT_GRAY, 4, 4, nullptr);
  // A null rectangle stands for the whole image. The 2 x 2 chroma samples 0, 1, 10 and 11 are each
  // repeated over a block of 2 x 2 pixels.
  ExtractChannel(&i420.img, 1, nullptr, &d4.img);
  const uint8_t w4[16] = {0, 0, 1, 1, 0, 0, 1, 1, 10, 10, 11, 11, 10, 10, 11, 11};
  EXPECT_EQ(0, memcmp(d4.planes[0].data(), w4, 16));

  std::mt19937 rng(25);
  OwnedImage rgb = MakeImage(GT_FORMAT_RGB24, 4, 4, &rng);
  // Neither of the next two calls has its result checked through a status, so the filler 7 is what
  // shows that nothing was written: one has an RGB source, the other a rectangle ending at 6 in an
  // image 4 wide.
  std::fill(d4.planes[0].begin(), d4.planes[0].end(), 7);
  ExtractChannel(&rgb.img, 0, nullptr, &d4.img);
  const GtRect outside = {2, 2, 4, 4};
  ExtractChannel(&i420.img, 0, &outside, &d4.img);
  for (uint8_t b : d4.planes[0]) EXPECT_EQ(b, 7);
}

// ---------------------------------------------------------------------------

TEST(BlankRect, ClearsLumaAndNeutralisesCoveringChroma) {
  std::mt19937 rng(26);
  // An even rectangle, one with odd corners, the whole image, the last pixel alone, and a
  // full-height strip that starts at an odd column.
  const GtRect rects[] = {{2, 2, 4, 4}, {1, 1, 3, 3}, {0, 0, 9, 7}, {8, 6, 1, 1}, {3, 0, 5, 7}};
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12,
                     GT_FORMAT_I420}) {
    for (const GtRect& r : rects) {
      OwnedImage img = MakeImage(f, 9, 7, &rng);
      const OwnedImage before = img;
      BlankRect(&img.img, &r);
      // Reference: every pixel inside the rectangle reads Y 0, U = V = 127;
      // outside, luma unchanged and chroma changed only where it covers a
      // pixel of the rectangle.
      for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
          const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
          const Yuv got = Ref(img.img, x, y);
          if (inside) {
            ASSERT_EQ(got.y, 0);
            ASSERT_EQ(got.u, 127);
            ASSERT_EQ(got.v, 127);
          } else {
            ASSERT_EQ(got.y, Ref(before.img, x, y).y);
          }
        }
      }
      // Chroma samples that changed all belong to a pixel of the rectangle
      // (under the reader's mapping, which gives the last pixel of an odd
      // size its neighbour's chroma).
      const int perX = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
      const int perY = GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? 2 : 1;
      // Number of whole chroma samples in a 9 x 7 image: 4 columns and 3 rows where that direction
      // is halved.
      const int nx = perX == 1 ? 9 : 4, ny = perY == 1 ? 7 : 3;
      std::vector<bool> covered(static_cast<size_t>(nx * ny), false);
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
          // Marks the samples that may change. For the rectangle holding only pixel (8, 6) in
          // I420, column 4 and row 3 are pulled back to 3 and 2, so index 2 * 4 + 3 = 11 is the
          // single one allowed.
          covered[static_cast<size_t>(std::min(y / perY, ny - 1) * nx + std::min(x / perX, nx - 1))] =
              true;
        }
      }
      for (int p = 1; p < GtFormatPlaneCount(f); ++p) {
        const int64_t stride = img.img.planes[p].stride;
        for (size_t b = 0; b < img.planes[p].size(); ++b) {
          // A random byte that already held 127 counts as unchanged here. That loses nothing, as
          // the loop above has checked the values inside the rectangle.
          if (img.planes[p][b] == before.planes[p][b]) continue;
          // Turns a byte offset into a sample column. In NV12 a U and a V byte together form one
          // sample, hence the division by 2.
          const int64_t cx = static_cast<int64_t>(b) % stride / (f == GT_FORMAT_NV12 ? 2 : 1);
          const int64_t cy = static_cast<int64_t>(b) / stride;
          ASSERT_TRUE(covered[static_cast<size_t>(cy * nx + cx)])
              << std::hex << f << std::dec << " plane " << p << " byte " << b;
        }
      }
    }
  }
}

TEST(BlankRect, LeavesOtherFormatsAndOutsideRectanglesAlone) {
  std::mt19937 rng(27);
  // The rectangle lies inside the image, so it is the format alone that makes the call do nothing.
  // NV21 is left as it is even though NV12 is blanked.
  for (GtFormat f : {GT_FORMAT_GRAY, GT_FORMAT_YUYV, GT_FORMAT_NV21}) {
    OwnedImage img = MakeImage(f, 8, 8, &rng);
    const OwnedImage before = img;
    const GtRect r = {0, 0, 4, 4};
    BlankRect(&img.img, &r);
    EXPECT_EQ(img.planes[0], before.planes[0]);
  }
  OwnedImage img = MakeImage(GT_FORMAT_I420, 8, 8, &rng);
  const OwnedImage before = img;
  // Overlaps the image in a 2 x 2 corner but ends at 10 in a size of 8. The call is expected to
  // skip such a rectangle entirely, not to clip it.
  const GtRect outside = {6, 6, 4, 4};
  BlankRect(&img.img, &outside);
  EXPECT_EQ(img.planes[0], before.planes[0]);
}

}  // namespace
