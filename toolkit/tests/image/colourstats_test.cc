/*
 * Compares histogram levels, luma percentiles and two kinds of colour statistics with slow
 * reference code that recomputes the values from single pixels. The references spell out the byte
 * layout of each format, so they share no loops with the functions under test. Random images use
 * fixed seeds, and failure cases check the status along with untouched outputs or an even heap
 * balance. A 50 megapixel image at the end guards the width of the sums.
 */
#include "gt/colourstats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "image_test_util.h"
#include "test_heap.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;
using imgtest::Px;

// ---------------------------------------------------------------------------
// HistogramLevels

struct Levels {
  // Plain ints, though the function under test returns bytes; low and median are already wrapped
  // to 0..255 by RefLevels.
  int low, high, median;
};

// Fractions are given in 1/102400 of the sample count, so 102400 means all samples and 51200 half
// of them. Comparing products instead of dividing keeps the thresholds exact.
Levels RefLevels(const std::vector<uint8_t>& s, int64_t lo, int64_t hi) {
  const int64_t n = static_cast<int64_t>(s.size());
  auto A = [&](int v) { return std::count_if(s.begin(), s.end(), [v](uint8_t b) { return b <= v; }); };
  auto L = [&](int64_t f) {
    for (int m = 0; m < 256; ++m) {
      // The level is one above the first value whose cumulative count exceeds the fraction. A
      // hundred samples of 7 give 8, and a first value of 255 gives 256, which the mask turns into
      // 0.
      if (A(m) * 102400 > n * f) return (m + 1) & 255;
    }
    return 0;
  };
  int high = 230;
  // Searches downwards for the first value whose cumulative count is below the upper fraction,
  // then goes halfway from there to 255, but never below 230. For a hundred sevens and the full
  // fraction, that value is 6, (6 + 255) >> 1 = 130, and the result is 230. The same 230 stands
  // when no value qualifies.
  for (int v = 254; v >= 1; --v) {
    if (A(v) * 102400 < n * hi) {
      high = std::max((v + 255) >> 1, 230);
      break;
    }
  }
  return {L(lo), high, L(51200)};
}

TEST(HistogramLevels, WorkedExamplesAndReference) {
  TestHeap heap;
  uint8_t lo, hi, med;
  std::vector<uint8_t> sevens(100, 7);
  ASSERT_EQ(HistogramLevels(heap.heap(), sevens.data(), 100, 0, 102400, &lo, &hi, &med), ZB_OK);
  EXPECT_EQ(lo, 8);
  EXPECT_EQ(med, 8);
  EXPECT_EQ(hi, 230);
  std::vector<uint8_t> bright(101, 255);
  // Fifty of the 101 samples are 10, just under half, so the cumulative count passes one half only
  // at 255.
  std::fill(bright.begin(), bright.begin() + 50, 10);
  ASSERT_EQ(HistogramLevels(heap.heap(), bright.data(), 101, 0, 0, &lo, &hi, &med), ZB_OK);
  EXPECT_EQ(med, 0);  // level 256 kept in a byte
  std::mt19937 rng(41);
  for (int t = 0; t < 30; ++t) {
    std::vector<uint8_t> s(1 + rng() % 500);
    const int a = rng() % 256, b = rng() % 256;
    // Samples fill a random band of values, which may be a single value; the + 1 keeps the modulus
    // above 0 in that case.
    for (auto& v : s) v = static_cast<uint8_t>(std::min(a, b) + rng() % (std::abs(a - b) + 1));
    // Both ends, 0 and 102400, can occur, as they are valid fractions.
    const int64_t fl = rng() % 102401, fh = rng() % 102401;
    ASSERT_EQ(HistogramLevels(heap.heap(), s.data(), static_cast<uint32_t>(s.size()), fl, fh, &lo,
                              &hi, &med),
              ZB_OK);
    const Levels want = RefLevels(s, fl, fh);
    EXPECT_EQ(lo, want.low);
    EXPECT_EQ(hi, want.high);
    EXPECT_EQ(med, want.median);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(HistogramLevels, Failures) {
  TestHeap heap;
  uint8_t s[4] = {1, 2, 3, 4}, lo, hi, med;
  EXPECT_EQ(HistogramLevels(heap.heap(), nullptr, 4, 0, 0, &lo, &hi, &med), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(HistogramLevels(heap.heap(), s, 0, 0, 0, &lo, &hi, &med), ZB_INVALID_ARGUMENT);
  // One more than the whole, the smallest fraction that is refused.
  EXPECT_EQ(HistogramLevels(heap.heap(), s, 4, 102401, 0, &lo, &hi, &med), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(HistogramLevels(heap.heap(), s, 4, 0, 102401, &lo, &hi, &med), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(HistogramLevels(heap.heap(), s, 4, 0, 0, &lo, nullptr, &med), ZB_INVALID_ARGUMENT);
  heap.FailAt(1);
  EXPECT_EQ(HistogramLevels(heap.heap(), s, 4, 0, 0, &lo, &hi, &med), ZB_NO_MEMORY);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// RectLumaPercentile

int Luma(const GtImage& img, int x, int y) {
  // Packed formats hold two bytes per pixel: luma is at the even offsets in YUYV and at the odd
  // ones in UYVY. The other layouts used here have a separate luma plane.
  if (img.format == GT_FORMAT_YUYV) return Px(img, 0, 2 * x, y);
  if (img.format == GT_FORMAT_UYVY) return Px(img, 0, 2 * x + 1, y);
  return Px(img, 0, x, y);
}

TEST(RectLumaPercentile, MatchesReferenceForEveryFormat) {
  std::mt19937 rng(42);
  // The image size is odd in both directions, so the rectangles include an unpaired last column
  // and row, odd offsets and the single pixel in the bottom right corner.
  const GtRect rects[] = {{0, 0, 13, 9}, {3, 2, 5, 7}, {12, 8, 1, 1}, {0, 4, 13, 5}};
  for (GtFormat f : imgtest::kYuvFormats) {
    OwnedImage img = MakeImage(f, 13, 9, &rng);
    for (const GtRect& r : rects) {
      for (int p : {0, 1, 10, 50, 99, 100}) {
        TestHeap heap;
        Heap* h = heap.heap();
        int32_t level = -1;
        ASSERT_EQ(RectLumaPercentile(&h, &img.img, &r, p, &level), ZB_OK);
        const int64_t area = int64_t{r.width} * r.height;
        int want = 0;
        // Zero percent gives level 0 without a search. Otherwise the level is the smallest v from
        // 1 such that at least p percent of the pixels are darker than v, and 255 if there is
        // none.
        if (p * area != 0) {
          want = 255;
          for (int v = 1; v <= 255; ++v) {
            int64_t below = 0;
            for (int y = r.y; y < r.y + r.height; ++y)
              for (int x = r.x; x < r.x + r.width; ++x) below += Luma(img.img, x, y) < v;
            if (100 * below >= p * area) {
              want = v;
              break;
            }
          }
        }
        ASSERT_EQ(level, want) << std::hex << f << std::dec << " p " << p;
        EXPECT_EQ(heap.liveBlocks(), 0);
      }
    }
  }
}

TEST(RectLumaPercentile, WorkedExamplesAndFailures) {
  OwnedImage img = MakeImage(GT_FORMAT_GRAY, 8, 8, nullptr);
  std::fill(img.planes[0].begin(), img.planes[0].end(), 50);
  TestHeap heap;
  Heap* h = heap.heap();
  const GtRect r = {1, 1, 6, 6};
  int32_t level = -1;
  ASSERT_EQ(RectLumaPercentile(&h, &img.img, &r, 0, &level), ZB_OK);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(RectLumaPercentile(&h, &img.img, &r, 100, &level), ZB_OK);
  // All pixels are 50, and 51 is the first level that has every one of them strictly below it.
  EXPECT_EQ(level, 51);
  level = -7;
  // Columns 4 to 8 leave an image of width 8 by one pixel. The rectangle is refused, not clipped,
  // and level keeps its value.
  const GtRect outside = {4, 4, 5, 4};
  EXPECT_EQ(RectLumaPercentile(&h, &img.img, &outside, 50, &level), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(level, -7);
  OwnedImage rgb = MakeImage(GT_FORMAT_RGB24, 8, 8, nullptr);
  EXPECT_EQ(RectLumaPercentile(&h, &rgb.img, &r, 50, &level), ZB_UNSUPPORTED);
  heap.FailAt(1);
  EXPECT_EQ(RectLumaPercentile(&h, &img.img, &r, 50, &level), ZB_NO_MEMORY);
  EXPECT_EQ(level, -7);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// Filtered colour statistics

struct Stats {
  // Channels are in the order Y, U, V, and covariance (a, b) is at 3 * a + b.
  int32_t means[3];
  int32_t cov[9];
  int32_t result;
};

// Plain reference: collect the kept pixels, then the integer formulas.
Stats RefStats(const GtImage& img, const GtRect& r) {
  std::vector<std::array<int64_t, 3>> kept;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      int64_t Y, U, V;
      const int hx = x / 2, hy = y / 2;
      // Two neighbouring pixels share chroma in all these layouts but planar 4:4:4. I420 and the
      // default case, NV12, also share it between two rows, and NV12 stores U and V alternately in
      // one plane.
      switch (img.format) {
        case GT_FORMAT_YUYV: Y = Px(img, 0, 2 * x, y); U = Px(img, 0, 4 * hx + 1, y); V = Px(img, 0, 4 * hx + 3, y); break;
        case GT_FORMAT_UYVY: Y = Px(img, 0, 2 * x + 1, y); U = Px(img, 0, 4 * hx, y); V = Px(img, 0, 4 * hx + 2, y); break;
        case GT_FORMAT_YUV444_PLANAR: Y = Px(img, 0, x, y); U = Px(img, 1, x, y); V = Px(img, 2, x, y); break;
        case GT_FORMAT_YUV422_PLANAR: Y = Px(img, 0, x, y); U = Px(img, 1, hx, y); V = Px(img, 2, hx, y); break;
        case GT_FORMAT_I420: Y = Px(img, 0, x, y); U = Px(img, 1, hx, hy); V = Px(img, 2, hx, hy); break;
        default: Y = Px(img, 0, x, y); U = Px(img, 1, 2 * hx, hy); V = Px(img, 1, 2 * hx + 1, hy); break;
      }
      // Two groups of pixels are left out: strong U with V within 24 of the neutral 128, and
      // pixels whose U and V are both within 9 of 128. Luma plays no part in the choice.
      const bool blue = U > 168 && V >= 104 && V <= 152;
      const bool grey = U >= 119 && U <= 137 && V >= 119 && V <= 137;
      if (!blue && !grey) kept.push_back({Y, U, V});
    }
  }
  Stats s{};
  // With no pixel kept there is no mean to form, and the divisions below would be by 0.
  if (kept.empty()) {
    s.result = ZB_NOT_APPLICABLE;
    return s;
  }
  const __int128 n = static_cast<__int128>(kept.size());
  for (int a = 0; a < 3; ++a) {
    int64_t sa = 0;
    for (auto& k : kept) sa += k[a];
    s.means[a] = static_cast<int32_t>(sa / static_cast<int64_t>(kept.size()));
    for (int b = 0; b < 3; ++b) {
      int64_t sb = 0, sab = 0;
      for (auto& k : kept) {
        sb += k[b];
        sab += k[a] * k[b];
      }
      // Covariance from plain sums, truncated once at the end. For the values 1 and 3 it is (2 *
      // 10 - 4 * 4) / 4 = 1. Using the truncated means instead would give other results.
      s.cov[3 * a + b] = static_cast<int32_t>((n * sab - static_cast<__int128>(sa) * sb) / (n * n));
    }
  }
  s.result = ZB_OK;
  return s;
}

TEST(FilteredColourStats, MatchReferenceAndCountBothLumasOfAPair) {
  std::mt19937 rng(43);
  const GtFormat formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                              GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY};
  // Corners and sizes are even, so a rectangle never splits a pair or a 2 x 2 block that shares
  // chroma.
  const GtRect rects[] = {{0, 0, 16, 12}, {2, 2, 6, 8}, {14, 10, 2, 2}};
  for (GtFormat f : formats) {
    OwnedImage img = MakeImage(f, 16, 12, &rng);
    for (const GtRect& r : rects) {
      Stats got{};
      const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
      got.result = packed ? FilteredColourStatsPacked(&img.img, &r, got.means, got.cov)
                          : FilteredColourStatsPlanar(&img.img, &r, got.means, got.cov);
      const Stats want = RefStats(img.img, r);
      ASSERT_EQ(got.result, want.result);
      // If the filter removes everything, only the status is defined, so means and covariances are
      // not compared.
      if (want.result != ZB_OK) continue;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(got.means[i], want.means[i]) << std::hex << f;
      for (int i = 0; i < 9; ++i) EXPECT_EQ(got.cov[i], want.cov[i]) << std::hex << f << " " << i;
    }
  }
}

TEST(FilteredColourStats, GreyCountsNothingAndFormatsAreChecked) {
  OwnedImage img = MakeImage(GT_FORMAT_I420, 8, 8, nullptr);
  std::fill(img.planes[0].begin(), img.planes[0].end(), 90);
  // Chroma 128 sits in the middle of the excluded grey range, so each pixel is dropped.
  std::fill(img.planes[1].begin(), img.planes[1].end(), 128);
  std::fill(img.planes[2].begin(), img.planes[2].end(), 128);
  const GtRect r = {0, 0, 8, 8};
  int32_t m[3], c[9];
  EXPECT_EQ(FilteredColourStatsPlanar(&img.img, &r, m, c), ZB_NOT_APPLICABLE);
  OwnedImage nv21 = MakeImage(GT_FORMAT_NV21, 8, 8, nullptr);
  // The planar function has its own status for a format it does not handle, while the packed one
  // reports an invalid argument.
  EXPECT_EQ(FilteredColourStatsPlanar(&nv21.img, &r, m, c), kGtStatsWrongFormat);
  EXPECT_EQ(FilteredColourStatsPacked(&img.img, &r, m, c), ZB_INVALID_ARGUMENT);
  const GtRect outside = {4, 4, 8, 8};
  EXPECT_EQ(FilteredColourStatsPlanar(&img.img, &outside, m, c), ZB_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------------------
// MeasureImageRectColour

TEST(MeasureImageRectColour, UniformRectangle) {
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                     GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_YVYU,
                     GT_FORMAT_YUV444}) {
    OwnedImage img = MakeImage(f, 12, 8, nullptr);
    // Y 100, U 110, V 150 in every layout.
    const int bpp = GtBytesPerPixel(f);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 12; ++x) {
        if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY || f == GT_FORMAT_YVYU) {
          // A packed group of four bytes covers two pixels, so it is written twice with the same
          // content. The three arrays differ only in byte order.
          uint8_t* p = &img.at(0, 4 * (x / 2), y);
          const uint8_t yuyv[4] = {100, 110, 100, 150}, uyvy[4] = {110, 100, 150, 100},
                        yvyu[4] = {100, 150, 100, 110};
          memcpy(p, f == GT_FORMAT_YUYV ? yuyv : (f == GT_FORMAT_UYVY ? uyvy : yvyu), 4);
        } else if (bpp == 3) {
          img.at(0, 3 * x, y) = 100;
          img.at(0, 3 * x + 1, y) = 110;
          img.at(0, 3 * x + 2, y) = 150;
        } else {
          // Sets luma only; chroma in separate planes is filled after the loop.
          img.at(0, x, y) = 100;
        }
      }
    }
    if (f == GT_FORMAT_NV12) {
      for (size_t i = 0; i < img.planes[1].size(); i += 2) {
        img.planes[1][i] = 110;
        img.planes[1][i + 1] = 150;
      }
    } else if (GtFormatPlaneCount(f) == 3) {
      std::fill(img.planes[1].begin(), img.planes[1].end(), 110);
      std::fill(img.planes[2].begin(), img.planes[2].end(), 150);
    }
    const GtRect r = {2, 2, 8, 6};
    int32_t cov[9] = {}, means[3] = {};
    ASSERT_EQ(MeasureImageRectColour(&img.img, &r, cov, means), ZB_OK) << std::hex << f;
    // Means carry 7 fraction bits: 100 * 128 = 12800, 110 * 128 = 14080 and 150 * 128 = 19200.
    EXPECT_EQ(means[0], 12800);
    EXPECT_EQ(means[1], 14080);
    EXPECT_EQ(means[2], 19200);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cov[i], 0);
  }
}

TEST(MeasureImageRectColour, MatchesReferenceAndRefusesOtherFormats) {
  std::mt19937 rng(44);
  for (GtFormat f : {GT_FORMAT_I420, GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
    OwnedImage img = MakeImage(f, 16, 10, &rng);
    // The area is 10 x 10, which is where the divisor 100 below comes from. The left edge is even,
    // so chroma pairs are whole.
    const GtRect r = {2, 0, 10, 10};
    int32_t cov[9] = {}, means[3] = {};
    ASSERT_EQ(MeasureImageRectColour(&img.img, &r, cov, means), ZB_OK);
    // Reference: per pixel, chroma of the pair (NV12: of the 2 x 2 block).
    std::vector<std::array<int32_t, 3>> px;
    int64_t sy = 0, su = 0, sv = 0, visits = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 2; x < 12; ++x) {
        int32_t Y, U, V;
        // Both pixels of a pair use the chroma of the even one. This holds for planar 4:4:4 too,
        // where the odd pixel's own chroma is ignored.
        const int fx = x & ~1;
        switch (f) {
          case GT_FORMAT_I420: Y = Px(img.img, 0, x, y); U = Px(img.img, 1, fx / 2, y / 2); V = Px(img.img, 2, fx / 2, y / 2); break;
          case GT_FORMAT_NV12: Y = Px(img.img, 0, x, y); U = Px(img.img, 1, fx, y / 2); V = Px(img.img, 1, fx + 1, y / 2); break;
          case GT_FORMAT_YUYV: Y = Px(img.img, 0, 2 * x, y); U = Px(img.img, 0, 2 * fx + 1, y); V = Px(img.img, 0, 2 * fx + 3, y); break;
          default: Y = Px(img.img, 0, x, y); U = Px(img.img, 1, fx, y); V = Px(img.img, 2, fx, y); break;
        }
        px.push_back({Y, U, V});
        sy += Y;
        // Chroma is added once per pair, and for NV12 once per 2 x 2 block, giving 50 or 25
        // visits. I420 is visited on each row, so a chroma row counts twice.
        const bool visit = (x & 1) == 0 && (f != GT_FORMAT_NV12 || (y & 1) == 0);
        if (visit) {
          su += U;
          sv += V;
          ++visits;
        }
      }
    }
    const int32_t mY = static_cast<int32_t>((sy << 7) / 100);
    const int32_t mU = static_cast<int32_t>((su << 7) / visits);
    const int32_t mV = static_cast<int32_t>((sv << 7) / visits);
    EXPECT_EQ(means[0], mY);
    EXPECT_EQ(means[1], mU);
    EXPECT_EQ(means[2], mV);
    int64_t acc[9] = {};
    for (auto& p : px) {
      // Deviations have 7 fraction bits, their products 14. Each product is shifted back to 7 bits
      // before it is added, so the rounding happens per pixel; shifting the finished sum would
      // give slightly different values.
      const int32_t d[3] = {128 * p[0] - mY, 128 * p[1] - mU, 128 * p[2] - mV};
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c <= a; ++c) acc[3 * c + a] += (d[a] * d[c]) >> 7;
    }
    const int idx[6] = {0, 1, 2, 4, 5, 8};
    for (int i : idx) EXPECT_EQ(cov[i], acc[i] / 100) << std::hex << f << " " << i;
    // Only one triangle is accumulated, and the other has to be its mirror image.
    EXPECT_EQ(cov[3], cov[1]);
    EXPECT_EQ(cov[6], cov[2]);
    EXPECT_EQ(cov[7], cov[5]);
  }
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_GRAY, GT_FORMAT_RGB24}) {
    OwnedImage img = MakeImage(f, 16, 10, &rng);
    const GtRect r = {2, 0, 10, 10};
    int32_t cov[9] = {}, means[3] = {};
    EXPECT_EQ(MeasureImageRectColour(&img.img, &r, cov, means), ZB_UNSUPPORTED);
  }
}

// 50 megapixels of bright, strongly saturated colour: 32-bit sums would wrap.
TEST(ColourStatistics, FiftyMegapixelsDoNotOverflow) {
  // 50 million pixels of luma 250 add up to 12.5e9, beyond 2^32, and their squares to about
  // 3.1e12. Multiplying that by the pixel count, as the covariance formula in RefStats does,
  // exceeds 64 bits as well.
  const int W = 8000, H = 6250;
  OwnedImage img = MakeImage(GT_FORMAT_NV12, W, H, nullptr);
  std::fill(img.planes[0].begin(), img.planes[0].end(), 250);
  for (size_t i = 0; i < img.planes[1].size(); i += 2) {
    img.planes[1][i] = 200;
    img.planes[1][i + 1] = 60;
  }
  const GtRect all = {0, 0, W, H};
  int32_t m[3], c[9];
  // V = 60 is outside both excluded ranges, so every pixel passes the filter and contributes to
  // the sums.
  ASSERT_EQ(FilteredColourStatsPlanar(&img.img, &all, m, c), ZB_OK);
  EXPECT_EQ(m[0], 250);
  EXPECT_EQ(m[1], 200);
  EXPECT_EQ(m[2], 60);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], 0);
  TestHeap heap;
  Heap* h = heap.heap();
  int32_t level = 0;
  ASSERT_EQ(RectLumaPercentile(&h, &img.img, &all, 100, &level), ZB_OK);
  EXPECT_EQ(level, 251);
  int32_t cov[9] = {}, means[3] = {};
  ASSERT_EQ(MeasureImageRectColour(&img.img, &all, cov, means), ZB_OK);
  EXPECT_EQ(means[0], 250 * 128);
  EXPECT_EQ(means[1], 200 * 128);
  EXPECT_EQ(means[2], 60 * 128);
}

}  // namespace
