// The blemish support routines against plain references written here: the
// bilinear resize (pinned ramps, random sizes, a side past 16 bits), the
// contrast stretch, the blurred channel and the grid blend in every layout
// and cell size, with its lift tables and the grids it refuses.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "blemish_support.h"
#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"
#include "gt/gridblend.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "test_heap.h"
#include "zbkit/boxfilter.h"

namespace {

using fxkit::Image;

// A gray image in a vector of exactly its size (reads past it fault under
// ASan).
struct Gray {
  // The image header points into this vector, so px must keep its buffer: anything that
  // reallocates it leaves planes[0].data dangling.
  std::vector<uint8_t> px;
  GtImage img{};
  Gray(int32_t w, int32_t h, uint8_t fill = 0) : px(static_cast<size_t>(w) * h, fill) {
    img.format = GT_FORMAT_GRAY;
    img.width = w;
    img.height = h;
    img.planes[0].stride = w;
    img.planes[0].data = px.data();
  }
  // A memberwise copy would leave the new header pointing at the source's pixels. Declaring this
  // constructor also suppresses the implicit move, so moves come through here as well.
  Gray(const Gray& o) : px(o.px), img(o.img) { img.planes[0].data = px.data(); }
  uint8_t& At(int64_t x, int64_t y) { return px[static_cast<size_t>(y * img.width + x)]; }
  uint8_t At(int64_t x, int64_t y) const { return px[static_cast<size_t>(y * img.width + x)]; }
};

// A nonzero zeroEvery plants runs of three zeros, counted over the whole buffer and not per row:
// with 4, pixels 0 to 2 and 12 to 14 are zero and 3 to 11 random. The fixed seed makes each grid
// repeatable.
Gray RandomGray(int32_t w, int32_t h, uint32_t seed, int zeroEvery = 0) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, 255);
  Gray g(w, h);
  for (size_t i = 0; i < g.px.size(); ++i) {
    g.px[i] = zeroEvery != 0 && (i / 3) % zeroEvery == 0 ? 0 : static_cast<uint8_t>(v(rng));
  }
  return g;
}

// ---------------------------------------------------------------------------
// ResizeGrayBilinear.

// Plain per-pixel form: destination column k reads source position
// k * ((sw << 16) / dw); it interpolates toward the next column while its
// index is below ci = ((dw << 16) / sw) * (sw - 1) >> 16 (all of them when
// ci > dw) and repeats the last column after; rows alike; with ci = 0 every
// pixel takes column 0.
Gray ReferenceResize(const Gray& s, int32_t dw, int32_t dh) {
  const int64_t sw = s.img.width, sh = s.img.height;
  // Source positions carry 16 fraction bits: 10 columns stretched to 40 give a step of 16384, a
  // quarter of a column.
  const int64_t stepX = (sw << 16) / dw, stepY = (sh << 16) / dh;
  // For 10 to 40 columns this is (262144 * 9) >> 16 = 36. Stopping there keeps the right neighbour
  // c + 1 within the source, since every x below ci maps to a position before the last column; ri
  // does the same for row r + 1.
  const int64_t ci = std::min<int64_t>((((int64_t{dw} << 16) / sw) * (sw - 1)) >> 16, dw);
  const int64_t ri = std::min<int64_t>((((int64_t{dh} << 16) / sh) * (sh - 1)) >> 16, dh);
  Gray d(dw, dh);
  for (int64_t y = 0; y < dh; ++y) {
    for (int64_t x = 0; x < dw; ++x) {
      const bool interpRow = y < ri;
      const int64_t r = interpRow ? (y * stepY) >> 16 : sh - 1;
      const int64_t fy = interpRow ? (y * stepY) & 0xFFFF : 0;
      // The vertical step is floored before the horizontal one, and the bytes depend on that
      // order. The shift floors negative differences too: from 10 toward 5 at one half, -2.5
      // becomes -3 and the result is 7.
      auto column = [&](int64_t c) {
        const int64_t a = s.At(c, r);
        return interpRow ? a + (((s.At(c, r + 1) - a) * fy) >> 16) : a;
      };
      int64_t v;
      // This happens for a source of one column, but also when 5 columns shrink to 1: (13107 * 4)
      // >> 16 is 0. In a 5 x 5 to 1 x 1 resize the single pixel thus comes from column 0 of the
      // last row.
      if (ci == 0) {
        v = column(0);
      } else if (x < ci) {
        const int64_t c = (x * stepX) >> 16, fx = (x * stepX) & 0xFFFF;
        const int64_t left = column(c), right = column(c + 1);
        v = left + (((right - left) * fx) >> 16);
      } else {
        v = column(sw - 1);
      }
      d.At(x, y) = static_cast<uint8_t>(v);
    }
  }
  return d;
}

TEST(ResizeGrayBilinear, TenToFortyColumns) {
  Gray s(10, 2);
  // Both rows are equal, so the vertical interpolation cannot affect the expected values.
  for (int32_t x = 0; x < 10; ++x) s.At(x, 0) = s.At(x, 1) = static_cast<uint8_t>(10 * x);
  Gray d(40, 2);
  ASSERT_EQ(ResizeGrayBilinear(&s.img, &d.img), ZB_OK);
  // 36 columns interpolate (10 c + 2.5 (k % 4), floored), the last 4 repeat
  // the last source column.
  const uint8_t head[8] = {0, 2, 5, 7, 10, 12, 15, 17};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(d.At(k, 0), head[k]) << k;
  // Column 35 reads position 8.75: 80 + 7.5, floored to 87. Column 36 would land exactly on source
  // column 9, where the repetition starts.
  EXPECT_EQ(d.At(35, 0), 87);
  for (int k = 36; k < 40; ++k) EXPECT_EQ(d.At(k, 0), 90) << k;
}

TEST(ResizeGrayBilinear, MatchesTheReference) {
  // The sizes cover growing, shrinking, a single source column, a single source row, an unchanged
  // size, a single destination pixel and sides that change by one.
  const int32_t sizes[][4] = {{10, 7, 40, 21}, {40, 21, 10, 7}, {1, 5, 9, 9},  {7, 1, 3, 30},
                              {33, 17, 100, 80}, {80, 80, 80, 80}, {5, 5, 1, 1}, {64, 48, 63, 49}};
  uint32_t seed = 1;
  for (const auto& z : sizes) {
    const Gray s = RandomGray(z[0], z[1], seed++);
    // The 0xEE fill makes a pixel that the resize never writes stand out against the reference.
    Gray d(z[2], z[3], 0xEE);
    ASSERT_EQ(ResizeGrayBilinear(&s.img, &d.img), ZB_OK);
    EXPECT_EQ(d.px, ReferenceResize(s, z[2], z[3]).px)
        << z[0] << "x" << z[1] << " -> " << z[2] << "x" << z[3];
  }
}

TEST(ResizeGrayBilinear, RefusesOtherSources) {
  Image nv = Image::Make(GT_FORMAT_NV12, 8, 8);
  Gray d(4, 4, 7);
  EXPECT_EQ(ResizeGrayBilinear(&nv.img, &d.img), ZB_UNSUPPORTED);
  for (uint8_t v : d.px) EXPECT_EQ(v, 7);
}

// The count of interpolated columns is taken in 64 bits: held in 16 bits
// (0 once sw - 1 has bit 15 set) a source of 40,000 columns would give every
// destination pixel the value of column 0.
TEST(ResizeGrayBilinear, SidesPastSixteenBits) {
  const int32_t W = 40000;
  Gray s(W, 2);
  // Dividing by 157 keeps the ramp within a byte (39999 / 157 = 254) and far from column 0 at the
  // places checked below: column 20000 holds 127, the last one 254.
  for (int32_t x = 0; x < W; ++x) s.At(x, 0) = s.At(x, 1) = static_cast<uint8_t>(x / 157);
  Gray d(W, 3);
  ASSERT_EQ(ResizeGrayBilinear(&s.img, &d.img), ZB_OK);
  EXPECT_EQ(d.px, ReferenceResize(s, W, 3).px);
  EXPECT_EQ(d.At(W - 1, 2), s.At(W - 1, 1));
  EXPECT_EQ(d.At(20000, 1), s.At(20000, 0));
}

// ---------------------------------------------------------------------------
// StretchGrayContrast.

TEST(StretchGrayContrast, Cases) {
  // With all pixels equal the range hi - lo is 0, so the stretch cannot divide by it; the expected
  // output is all zeros.
  Gray flat(5, 3, 77);
  StretchGrayContrast(&flat.img, 200);
  for (uint8_t v : flat.px) EXPECT_EQ(v, 0);

  Gray two(4, 1);
  // The list has as many elements as the vector, so the assignment reuses the buffer and the image
  // header stays valid.
  two.px = {10, 20, 10, 20};
  StretchGrayContrast(&two.img, 255);
  EXPECT_EQ(two.px, (std::vector<uint8_t>{0, 255, 0, 255}));

  const Gray r = RandomGray(17, 9, 3);
  Gray g = r;
  StretchGrayContrast(&g.img, 131);
  int32_t lo = 255, hi = 0;
  for (uint8_t v : r.px) {
    lo = std::min<int32_t>(lo, v);
    hi = std::max<int32_t>(hi, v);
  }
  for (size_t i = 0; i < g.px.size(); ++i) {
    // The product is formed before the division, which truncates; the darkest pixel becomes 0 and
    // the brightest exactly 131.
    EXPECT_EQ(g.px[i], static_cast<uint8_t>((r.px[i] - lo) * 131 / (hi - lo))) << i;
  }

  GtImage invalid{};
  StretchGrayContrast(&invalid, 10);  // nothing happens, nothing read
}

// ---------------------------------------------------------------------------
// BlurredChannelRect.

TEST(BlurredChannelRect, ExtractsAndBlurs) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> v(0, 255);
  Image src = Image::Make(GT_FORMAT_YUV444_PLANAR, 40, 30);
  for (auto& p : src.planes) {
    for (auto& b : p) b = static_cast<uint8_t>(v(rng));
  }
  for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_I420, GT_FORMAT_YUV444_PLANAR}) {
    const Image im = fxkit::ConvertTo(src, f);
    for (int32_t channel = 0; channel < 3; ++channel) {
      // Chroma is half as wide in every layout of this list except planar 4:4:4. Only NV12 and
      // I420 halve the height as well, so a YUYV chroma channel is 20 x 30 and an NV12 one 20 x
      // 15.
      const int32_t div = channel == 0 || f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
      const int32_t w = 40 / div, h = (f == GT_FORMAT_NV12 || f == GT_FORMAT_I420) && channel ? 15 : 30;
      const GtRect rect = {0, 0, 40, 30};
      TestHeap heap;
      // The record needs some bound image, but this one takes no part in the result: the image
      // under test is passed separately, and the record supplies the heap.
      Image scratch = Image::Make(GT_FORMAT_NV12, 16, 16);
      fxkit::HandBuiltBeautifier b(heap.heap(), &scratch.img, {});
      GtImage out{};
      ASSERT_EQ(BlurredChannelRect(b.get(), &im.img, channel, w, h, &rect, 5, &out), ZB_OK);
      // The reference runs the two stages separately, extraction and then the box filter of size
      // 5, and uses the default heap so that the test heap sees only the routine's own
      // allocations.
      Gray want(w, h);
      ExtractChannel(&im.img, channel, &rect, &want.img);
      ASSERT_EQ(BoxFilterPlaneWithHeap(&DefaultHeap, &want.img, nullptr, 5), ZB_OK);
      // The w * h bytes are read in one run, so the comparison also requires output rows without
      // padding.
      EXPECT_EQ(std::vector<uint8_t>(out.planes[0].data, out.planes[0].data + w * h), want.px)
          << fxkit::FormatName(f) << " channel " << channel;
      // The output belongs to the caller, who must release it through the heap of the record that
      // made it.
      GtImageFree(heap.heap(), &out);
    }
  }
  // The image cannot be made: its failure, nothing handed out.
  const Image im = fxkit::ConvertTo(src, GT_FORMAT_NV12);
  TestHeap heap;
  Image scratch = Image::Make(GT_FORMAT_NV12, 16, 16);
  fxkit::HandBuiltBeautifier b(heap.heap(), &scratch.img, {});
  heap.FailAt(1);
  GtImage out{};
  const GtRect rect = {0, 0, 40, 30};
  EXPECT_EQ(BlurredChannelRect(b.get(), &im.img, 0, 40, 30, &rect, 5, &out), ZB_NO_MEMORY);
  // After the failed allocation the output must still be empty and no block may remain, since the
  // caller has nothing to free.
  EXPECT_EQ(out.planes[0].data, nullptr);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// BlendColourGrids.

TEST(BlendColourGrids, LiftTables) {
  using fxskin::kCbLift;
  using fxskin::kCrLift;
  using fxskin::kLumaLift;
  // The checks sit on both sides of each bend: luma 25 is unchanged and 26 is the first value
  // raised, while 249 reaches 254 and 250 reaches 255. The entry 128 to 131 is used again by the
  // expected values of EdgeCases.
  EXPECT_EQ(kLumaLift.v[25], 25);
  EXPECT_EQ(kLumaLift.v[26], 27);
  EXPECT_EQ(kLumaLift.v[128], 131);
  EXPECT_EQ(kLumaLift.v[250], 255);
  EXPECT_EQ(kLumaLift.v[249], 254);
  // Cb starts to rise later than luma, at 32, and gains 2 at the neutral value 128.
  EXPECT_EQ(kCbLift.v[31], 31);
  EXPECT_EQ(kCbLift.v[32], 33);
  EXPECT_EQ(kCbLift.v[128], 130);
  EXPECT_EQ(kCbLift.v[251], 255);
  EXPECT_EQ(kCbLift.v[250], 254);
  // Cr starts earliest, at 21, gains 3 at 128 and is already at 255 for an input of 249.
  EXPECT_EQ(kCrLift.v[20], 20);
  EXPECT_EQ(kCrLift.v[21], 22);
  EXPECT_EQ(kCrLift.v[128], 131);
  EXPECT_EQ(kCrLift.v[249], 255);
  EXPECT_EQ(kCrLift.v[248], 254);
}

// The grids of one blend: luma and weight one node per cell, chroma one per
// chroma cell.
struct Grids {
  // The four grids use consecutive seeds, so a routine that mixes up two of them gives different
  // bytes. Only the weight grid has runs of zeros.
  Gray luma, cb, cr, weight;
  Grids(int32_t cols, int32_t rows, int32_t hx, int32_t vy, uint32_t seed)
      : luma(RandomGray(cols, rows, seed)),
        cb(RandomGray(cols / hx, rows / vy, seed + 1)),
        cr(RandomGray(cols / hx, rows / vy, seed + 2)),
        weight(RandomGray(cols, rows, seed + 3, 4)) {
    // A block of zero weights, so that whole cells are skipped.
    for (int32_t y = 0; y < rows / 2; ++y) {
      // For 12 x 10 nodes this clears the left 4 columns of the top 5 rows. The random runs of
      // zeros alone would seldom clear all four corners of a cell.
      for (int32_t x = 0; x < cols / 3; ++x) weight.At(x, y) = 0;
    }
  }
};

// A is the top left node, B its right neighbour, C the one below and D the diagonal one. The sum
// is scaled by p * p and floored once at the end, so p must be a power of two for the shift to
// divide exactly.
int32_t Bilinear(int32_t A, int32_t B, int32_t C, int32_t D, int32_t p, int32_t x, int32_t y) {
  int32_t L = 0;
  while ((1 << L) < p) ++L;
  // With p = 4, corners 0, 8, 16 and 24, x = 1 and y = 2, the sum is 32 + 128 + 0 = 160, and 160
  // >> 4 = 10.
  return (p * p * A + x * p * (B - A) + y * p * (C - A) + x * y * (D - B - C + A)) >> (2 * L);
}

// The table is applied to the grid value and not to the sample. The weight is out of 256, so even
// 255 keeps a trace of the sample, and 0 returns it unchanged.
uint8_t Lift(uint8_t s, int32_t w, int32_t g, const fxskin::LiftTable& t) {
  return static_cast<uint8_t>((s * (256 - w) + t.v[g] * w) >> 8);
}

// One plane of single samples, cells of p x p samples between neighbouring
// nodes of both grids (the last column flat, at least one row of cells).
void ReferencePlane(uint8_t* data, int32_t stride, int32_t planeW, int32_t planeH, int32_t x0,
                    int32_t y0, const Gray& value, const Gray& weight, int32_t cols, int32_t rows,
                    int32_t p, const fxskin::LiftTable& t) {
  // Each cell reads node row j + 1, so the last row of nodes only closes the cells above it. The
  // minimum of one means that the grids must have at least two rows.
  const int32_t cellRows = std::max(rows - 1, 1);
  for (int32_t j = 0; j < cellRows; ++j) {
    for (int32_t i = 0; i < cols; ++i) {
      // The last column has no right neighbour and uses its own nodes twice. Its cells are still
      // drawn at full width, unlike the last row, which has none.
      const int32_t i1 = i == cols - 1 ? i : i + 1;
      const int32_t wA = weight.At(i, j), wB = weight.At(i1, j), wC = weight.At(i, j + 1),
                    wD = weight.At(i1, j + 1);
      if ((wA | wB | wC | wD) == 0) continue;
      for (int32_t yy = 0; yy < p; ++yy) {
        for (int32_t xx = 0; xx < p; ++xx) {
          const int32_t x = x0 + i * p + xx, y = y0 + j * p + yy;
          // Cells may run past the right or bottom edge of the plane; those samples are dropped.
          if (x >= planeW || y >= planeH) continue;
          // A nonzero corner does not guarantee a positive weight at every sample, because the
          // interpolation floors.
          const int32_t w = Bilinear(wA, wB, wC, wD, p, xx, yy);
          if (w <= 0) continue;
          const int32_t g = Bilinear(value.At(i, j), value.At(i1, j), value.At(i, j + 1),
                                     value.At(i1, j + 1), p, xx, yy);
          uint8_t* s = data + static_cast<size_t>(y) * stride + x;
          *s = Lift(*s, w, g, t);
        }
      }
    }
  }
}

// The whole blend, grids starting at the region's first node.
void ReferenceBlend(Image* im, const Grids& g, int32_t imX, int32_t imY, int32_t cols,
                    int32_t rows, int32_t p) {
  using fxskin::kCbLift;
  using fxskin::kCrLift;
  using fxskin::kLumaLift;
  const GtFormat f = im->img.format;
  const int32_t W = im->width(), H = im->height();
  if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
    const int32_t yAt = f == GT_FORMAT_UYVY ? 1 : 0, cbAt = f == GT_FORMAT_UYVY ? 0 : 1;
    // Cells of one pixel need no interpolation, so every row of nodes is used, including the last.
    // Each pixel has its own node and weight: the first pixel's weight drives Cb and the second's
    // drives Cr.
    if (p < 2) {
      for (int32_t j = 0; j < rows; ++j) {
        for (int32_t q = 0; q < std::max(cols / 2, 1); ++q) {
          uint8_t* pair = im->Row(0, imY + j) + 2 * (imX + 2 * q);
          const int32_t x = 2 * q;
          const int32_t w0 = g.weight.At(x, j), w1 = g.weight.At(x + 1, j);
          if (w0 > 0) {
            pair[yAt] = Lift(pair[yAt], w0, g.luma.At(x, j), kLumaLift);
            pair[cbAt] = Lift(pair[cbAt], w0, g.cb.At(q, j), kCbLift);
          }
          if (w1 > 0) {
            pair[yAt + 2] = Lift(pair[yAt + 2], w1, g.luma.At(x + 1, j), kLumaLift);
            pair[cbAt + 2] = Lift(pair[cbAt + 2], w1, g.cr.At(q, j), kCrLift);
          }
        }
      }
      return;
    }
    const int32_t cellRows = std::max(rows - 1, 1);
    for (int32_t j = 0; j < cellRows; ++j) {
      for (int32_t i = 0; i < cols; ++i) {
        const int32_t i1 = i == cols - 1 ? i : i + 1;
        const Gray& w = g.weight;
        if ((w.At(i, j) | w.At(i1, j) | w.At(i, j + 1) | w.At(i1, j + 1)) == 0) continue;
        // Two luma columns share one chroma node: i = 4 and i = 5 both give c = 2. The clamp keeps
        // c1 inside the chroma grid for the last columns.
        const int32_t c = i / 2, c1 = std::min(c + 1, g.cb.img.width - 1);
        for (int32_t yy = 0; yy < p; ++yy) {
          uint8_t* row = im->Row(0, imY + j * p + yy);
          for (int32_t q = 0; q < p / 2; ++q) {
            const int32_t px = imX + i * p + 2 * q;
            // A pair that does not fit entirely is skipped, so its shared chroma is never blended
            // for half a pair.
            if (px + 1 >= W) continue;
            auto at = [&](const Gray& gr, int32_t x0, int32_t x1, int32_t x) {
              return Bilinear(gr.At(x0, j), gr.At(x1, j), gr.At(x0, j + 1), gr.At(x1, j + 1), p, x, yy);
            };
            const int32_t w0 = at(w, i, i1, 2 * q), w1 = at(w, i, i1, 2 * q + 1);
            // Here the first pixel's weight decides for the whole pair, unlike the one-pixel cells
            // above, which test each weight. If only w1 is 0, Lift leaves the second pixel's bytes
            // as they are.
            if (w0 <= 0) continue;
            uint8_t* pair = row + 2 * px;
            pair[yAt] = Lift(pair[yAt], w0, at(g.luma, i, i1, 2 * q), kLumaLift);
            pair[cbAt] = Lift(pair[cbAt], w0, at(g.cb, c, c1, q), kCbLift);
            pair[yAt + 2] = Lift(pair[yAt + 2], w1, at(g.luma, i, i1, 2 * q + 1), kLumaLift);
            pair[cbAt + 2] = Lift(pair[cbAt + 2], w1, at(g.cr, c, c1, q), kCrLift);
          }
        }
      }
    }
    return;
  }
  ReferencePlane(im->planes[0].data(), im->img.planes[0].stride, W, H, imX, imY, g.luma, g.weight,
                 cols, rows, p, kLumaLift);
  // Full-resolution chroma has one node per luma node, so it shares the luma geometry and weights
  // and differs only in grid and table.
  if (f == GT_FORMAT_YUV444_PLANAR) {
    ReferencePlane(im->planes[1].data(), im->img.planes[1].stride, W, H, imX, imY, g.cb, g.weight,
                   cols, rows, p, kCbLift);
    ReferencePlane(im->planes[2].data(), im->img.planes[2].stride, W, H, imX, imY, g.cr, g.weight,
                   cols, rows, p, kCrLift);
  } else if (f == GT_FORMAT_NV12) {
    // Chroma nodes lie two luma nodes apart, and a cell still covers p x p chroma samples, which
    // is 2p x 2p pixels. As with luma, the last row of nodes gets no cells.
    const int32_t cellCols = cols / 2, cellRows = rows / 2 - 1;
    for (int32_t j = 0; j < cellRows; ++j) {
      for (int32_t i = 0; i < cellCols; ++i) {
        const bool last = i == cellCols - 1;
        // The weight is read at every second luma node: chroma cell 3 interpolates between weight
        // columns 6 and 8.
        const int32_t wx = 2 * i, wx1 = last ? wx : wx + 2, wy = 2 * j;
        const Gray& w = g.weight;
        const int32_t wA = w.At(wx, wy), wB = w.At(wx1, wy), wC = w.At(wx, wy + 2),
                      wD = w.At(wx1, wy + 2);
        if ((wA | wB | wC | wD) == 0) continue;
        const int32_t c1 = last ? i : i + 1;
        for (int32_t yy = 0; yy < p; ++yy) {
          for (int32_t xx = 0; xx < p; ++xx) {
            // The origin is halved to chroma units, which is exact only for even positions.
            const int32_t x = imX / 2 + i * p + xx, y = imY / 2 + j * p + yy;
            if (x >= W / 2 || y >= H / 2) continue;
            const int32_t wt = Bilinear(wA, wB, wC, wD, p, xx, yy);
            if (wt <= 0) continue;
            // Both bytes of the interleaved pair take the same weight; only the grid and the table
            // differ.
            uint8_t* pair = im->Row(1, y) + 2 * x;
            pair[0] = Lift(pair[0], wt,
                           Bilinear(g.cb.At(i, j), g.cb.At(c1, j), g.cb.At(i, j + 1),
                                    g.cb.At(c1, j + 1), p, xx, yy),
                           kCbLift);
            pair[1] = Lift(pair[1], wt,
                           Bilinear(g.cr.At(i, j), g.cr.At(c1, j), g.cr.At(i, j + 1),
                                    g.cr.At(c1, j + 1), p, xx, yy),
                           kCrLift);
          }
        }
      }
    }
  } else {
    // Planar 4:2:2 and I420 chroma: the toolkit's grid blend with weight
    // nodes every chroma step (its own tests hold its interpolation).
    for (int32_t plane = 1; plane <= 2; ++plane) {
      const Gray& value = plane == 1 ? g.cb : g.cr;
      // The grid widths serve as row lengths, which holds because a Gray has no padding between
      // rows.
      const int32_t valueLen = value.img.width, weightLen = g.weight.img.width;
      uint8_t* valueData = const_cast<uint8_t*>(value.px.data());
      uint8_t* weightData = const_cast<uint8_t*>(g.weight.px.data());
      const GtRect region = {0, 0, cols, rows};
      // For these planes the comparison shows that the right grid, table, position and cell size
      // reach the toolkit routine, not that the routine interpolates correctly. ASSERT_EQ returns
      // from this helper only, so the calling test goes on after a failure.
      ASSERT_EQ(BlendPlaneByGrid(plane, &im->img, &valueLen, &valueData, &weightLen, &weightData,
                                 &imX, &imY, &region, &region,
                                 plane == 1 ? kCbLift.v : kCrLift.v, p),
                ZB_OK);
    }
  }
}

const GtFormat kBlendLayouts[] = {GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_NV12,
                                  GT_FORMAT_I420, GT_FORMAT_YUV422_PLANAR,
                                  GT_FORMAT_YUV444_PLANAR};

// These are the numbers of luma nodes per chroma node across and down: 2 and 1 for YUYV, 2 and 2
// for I420.
void Steps(GtFormat f, int32_t* hx, int32_t* vy) {
  *hx = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
  *vy = f == GT_FORMAT_NV12 || f == GT_FORMAT_I420 ? 2 : 1;
}

Image RandomImage(GtFormat f, int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, 255);
  Image im = Image::Make(f, w, h);
  for (auto& p : im.planes) {
    for (auto& b : p) b = static_cast<uint8_t>(v(rng));
  }
  return im;
}

TEST(BlendColourGrids, MatchesTheReference) {
  struct Case {
    int32_t W, H, x, y, cols, rows, p;
  };
  // All origins and node counts are even, so halving them for chroma loses nothing. The cases
  // include a region covering the whole image and one ending exactly at its bottom right corner.
  const Case cases[] = {
      {64, 48, 4, 6, 40, 30, 1},   {96, 80, 8, 4, 20, 18, 4},  {100, 70, 2, 2, 24, 16, 2},
      {64, 64, 0, 0, 32, 32, 2},   {120, 90, 10, 8, 12, 10, 8}, {40, 40, 20, 20, 10, 10, 2},
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    for (GtFormat f : kBlendLayouts) {
      int32_t hx, vy;
      Steps(f, &hx, &vy);
      const Grids g(c.cols, c.rows, hx, vy, seed);
      Image im = RandomImage(f, c.W, c.H, seed + 9);
      const Image before = im;
      Image want = im;
      ++seed;
      ReferenceBlend(&want, g, c.x, c.y, c.cols, c.rows, c.p);
      const GtRect imageRect = {c.x, c.y, c.cols * c.p, c.rows * c.p};
      // The same rectangle is passed as grid and as blend region, so no nodes are cropped and the
      // reference can start at node 0.
      const GtRect grid = {c.x / c.p, c.y / c.p, c.cols, c.rows};
      EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img,
                                 &imageRect, &grid, &grid, c.p),
                ZB_OK)
          << fxkit::FormatName(f) << " cell " << c.p;
      EXPECT_TRUE(fxkit::SameBytes(im, want)) << fxkit::FormatName(f) << " cell " << c.p << " at "
                                              << c.x << "," << c.y;
      // Without this check a blend that did nothing would pass whenever the reference also did
      // nothing.
      EXPECT_GT(fxkit::ChangedPixels(before, im), c.cols * c.rows / 4) << fxkit::FormatName(f);
    }
  }
}

TEST(BlendColourGrids, EdgeCases) {
  for (GtFormat f : kBlendLayouts) {
    int32_t hx, vy;
    Steps(f, &hx, &vy);
    const char* name = fxkit::FormatName(f);
    // Zero weights: nothing changes, 0.
    {
      // The colour grids stay random, so any sample blended despite its zero weight would very
      // likely change the image.
      Grids g(16, 12, hx, vy, 3);
      std::fill(g.weight.px.begin(), g.weight.px.end(), 0);
      Image im = RandomImage(f, 64, 48, 1);
      const Image before = im;
      const GtRect r = {0, 0, 32, 24}, grid = {0, 0, 16, 12};
      EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img, &r,
                                 &grid, &grid, 2),
                ZB_OK) << name;
      EXPECT_TRUE(fxkit::SameBytes(im, before)) << name;
    }
    // A weight of 255 toward a grid value of 128 moves a luma sample to
    // (s + 131 * 255) >> 8; with cells of 2 the last 2 rows of the region
    // stay (only the first rows - 1 rows of nodes are walked).
    {
      // Constant grids interpolate to the same constants everywhere, so each luma sample reached
      // becomes (60 + 33405) >> 8 = 130 wherever it lies in its cell.
      Grids g(8, 6, hx, vy, 5);
      std::fill(g.weight.px.begin(), g.weight.px.end(), 255);
      std::fill(g.luma.px.begin(), g.luma.px.end(), 128);
      Image im = Image::Make(f, 16, 12);
      for (auto& p : im.planes) std::fill(p.begin(), p.end(), 60);
      const GtRect r = {0, 0, 16, 12}, grid = {0, 0, 8, 6};
      EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img, &r,
                                 &grid, &grid, 2),
                ZB_OK) << name;
      // Converting to 4:4:4 lets the same luma checks read every layout.
      const Image v = fxkit::As444(im);
      EXPECT_EQ(v.Row(0, 0)[3], (60 + 131 * 255) >> 8) << name;
      // Six rows of nodes give five rows of cells, 10 pixel rows in all: row 9 is the last one
      // changed and row 10 the first one kept.
      EXPECT_EQ(v.Row(0, 9)[3], (60 + 131 * 255) >> 8) << name;
      EXPECT_EQ(v.Row(0, 10)[3], 60) << name;
      EXPECT_EQ(v.Row(0, 11)[3], 60) << name;
    }
    // Grids of a single row: the cell walk would read the row below them.
    // Refused with nothing changed.
    {
      // The vertical chroma step is given as 1 for every layout, because 1 / 2 would give the
      // 4:2:0 layouts chroma grids without any rows.
      Grids g(8, 1, hx, 1, 6);
      Image im = RandomImage(f, 32, 8, 2);
      const Image before = im;
      const GtRect r = {0, 0, 16, 2}, grid = {0, 0, 8, 1};
      EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img, &r,
                                 &grid, &grid, 2),
                ZB_INVALID_ARGUMENT) << name;
      EXPECT_TRUE(fxkit::SameBytes(im, before)) << name;
    }
    // A blend rectangle outside the grid rectangle, a grid rectangle outside
    // the image: refused.
    {
      Grids g(8, 8, hx, vy, 8);
      Image im = RandomImage(f, 32, 32, 3);
      const Image before = im;
      // The wide rectangle asks for 9 columns of a grid rectangle of 8. The outside one starts at
      // 30 and spans 8, past a side of 32 even before the cell size is applied.
      const GtRect r = {0, 0, 16, 16}, grid = {0, 0, 8, 8}, wide = {0, 0, 9, 8},
                   outside = {30, 0, 8, 8};
      EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img, &r,
                                 &grid, &wide, 2),
                ZB_INVALID_ARGUMENT) << name;
      EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img, &r,
                                 &outside, &outside, 2),
                ZB_INVALID_ARGUMENT) << name;
      // One comparison covers both refusals, since neither may write anything.
      EXPECT_TRUE(fxkit::SameBytes(im, before)) << name;
    }
  }
  // Layouts without a blend: 97, nothing changed.
  for (GtFormat f : {GT_FORMAT_YVYU, GT_FORMAT_YUV444, GT_FORMAT_GRAY, GT_FORMAT_RGB24}) {
    Grids g(8, 8, 2, 2, 9);
    Image im = RandomImage(f, 32, 32, 4);
    const Image before = im;
    // The rectangles and grid sizes are ones that the supported layouts accept, so the layout
    // alone causes the refusal, and it has a status of its own, distinct from that of bad
    // rectangles.
    const GtRect r = {0, 0, 16, 16}, grid = {0, 0, 8, 8};
    EXPECT_EQ(BlendColourGrids(&im.img, &g.luma.img, &g.cb.img, &g.cr.img, &g.weight.img, &r,
                               &grid, &grid, 2),
              ZB_NOT_APPLICABLE) << fxkit::FormatName(f);
    EXPECT_TRUE(fxkit::SameBytes(im, before));
  }
}

}  // namespace
