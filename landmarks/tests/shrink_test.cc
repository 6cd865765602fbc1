// The crop's area averaging against the pixel-by-pixel loops it was first
// written as: the same bytes for every resampling path (one-to-one copy,
// fine Q8 weights, coarse Q6 weights), regions reaching past any side of the
// image, and the fallback taken when the row buffer cannot be allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lmx_internal.h"
#include "test_heap.h"

namespace {

// A square of source pixels that may start at negative coordinates or reach past the image. The
// scale is Q10 source pixels per output pixel, (side << 10) / n, so 1024 means one to one.
struct Region {
  int64_t left, top, side;
  int32_t scale;
};

// The loops as first written (allocation from malloc; the fitter's heap
// never failing here).
int32_t ReferenceShrink(const GtImage* image, const Region& rg, int32_t n, uint8_t* work) {
  // Clips the region to the image first; output pixels that fall on the clipped-off part are not
  // written, so the caller's bytes stay there.
  const int64_t c0 = rg.left > 0 ? rg.left : 0, r0 = rg.top > 0 ? rg.top : 0;
  const int64_t c1 = rg.left + rg.side < image->width ? rg.left + rg.side : image->width;
  const int64_t r1 = rg.top + rg.side < image->height ? rg.top + rg.side : image->height;
  const int64_t cols = c1 - c0, rows = r1 - r0;
  // Output position of the first clipped row: with top at -40 and a scale of 2048, the image
  // starts (40 << 10) / 2048 = 20 rows down.
  const int64_t rowOff = ((r0 - rg.top) << 10) / rg.scale;
  const int64_t colOff = ((c0 - rg.left) << 10) / rg.scale;
  const uint8_t* src = image->planes[0].data;
  const int64_t stride = image->planes[0].stride;
  if (cols <= 0 || rows <= 0) return ZB_OK;
  if (rg.scale == 1024) {
    for (int64_t r = 0; r < rows && rowOff + r < n; ++r) {
      // The column count is cut at the right edge of the output; without that a copy would run on
      // into the next row.
      const int64_t count = colOff + cols <= n ? cols : n - colOff;
      if (count > 0) memcpy(work + (rowOff + r) * n + colOff, src + (r0 + r) * stride + c0,
                            static_cast<size_t>(count));
    }
    return ZB_OK;
  }
  const int64_t outCols = (cols << 10) / rg.scale, outRows = (rows << 10) / rg.scale;
  if (outCols == 0 || outRows == 0) return ZB_OK;
  // Drops pixels outside the n by n output and clamps at 255, because a rounded-up 256 would
  // otherwise wrap to 0 in a byte.
  auto put = [&](int64_t orow, int64_t ocol, uint32_t v) {
    const int64_t y = rowOff + orow, x = colOff + ocol;
    if (y >= 0 && y < n && x >= 0 && x < n) work[y * n + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
  };
  // The steps are derived anew from the clipped counts and not taken from rg.scale. Rounding down
  // keeps outCols * sx within cols << 8, so the output columns do not ask for more source than
  // there is.
  const uint64_t sx = static_cast<uint64_t>(cols << 8) / static_cast<uint64_t>(outCols);
  const uint64_t sy = static_cast<uint64_t>(rows << 8) / static_cast<uint64_t>(outRows);
  uint32_t* acc = nullptr;
  // Areas of 258 source pixels or more go to the Q6 loop, as the 32-bit sums reach their limit
  // about there: 255 * 257 * 65536 = 4294901760. So do scales barely above one: 321 pixels onto
  // 320 give sx = sy = 256, which fails the test on sy.
  if (sx >= 256 && sy >= 257 && ((sx * sy) >> 16) <= 257) {
    acc = static_cast<uint32_t*>(malloc(static_cast<size_t>(outCols * 4)));
  }
  if (acc) {
    // Q8: a full pixel weighs 256 in each direction.
    memset(acc, 0, static_cast<size_t>(outCols * 4));
    // A Q32 reciprocal of the area replaces a division per pixel. With sx = sy = 512 it is 16384,
    // and a white block's sum of 66846720 comes back as 255.
    const uint64_t inv = (1ULL << 32) / (sx * sy);
    uint64_t rowEnd = sy;
    int64_t orow = 0;
    for (int64_t r = 0; r < rows && orow < outRows; ++r) {
      const uint8_t* p = src + (r0 + r) * stride + c0;
      const uint64_t top = static_cast<uint64_t>(r) << 8, bot = top + 256;
      const bool ends = bot >= rowEnd;
      // Splits a source row that crosses the lower edge of the output row. With sy = 384, row 1
      // spans 256 to 512, so 128 goes to this output row and 128 to the next. As sy exceeds 256,
      // one source row can end at most one output row.
      const uint32_t vin = ends ? static_cast<uint32_t>(rowEnd - top) : 256, vover = 256 - vin;
      int64_t c = 0;
      uint32_t carry = 0;
      for (int64_t oc = 0; oc < outCols; ++oc) {
        // Right edge of this output column in Q8. Whole pixels up to it are added first, then a
        // split pixel gives its left part here and the rest to the next column through carry. With
        // sx = 384, pixel 1 gives 128 to each side.
        const uint64_t end = static_cast<uint64_t>(oc + 1) * sx;
        uint32_t sum = carry;
        carry = 0;
        while (c < cols && (static_cast<uint64_t>(c + 1) << 8) <= end) sum += p[c++] * 256u;
        if (c < cols && (static_cast<uint64_t>(c) << 8) < end) {
          const uint32_t in = static_cast<uint32_t>(end - (static_cast<uint64_t>(c) << 8));
          sum += p[c] * in;
          carry = p[c] * (256 - in);
          ++c;
        }
        acc[oc] += sum * vin;
        if (ends) {
          put(orow, oc, static_cast<uint32_t>((static_cast<uint64_t>(acc[oc]) * inv) >> 32));
          // Overwrites the finished sum with this row's leftover weight, which opens the next
          // output row; it must follow the put that reads the old sum.
          acc[oc] = sum * vover;
        }
      }
      if (ends) {
        ++orow;
        rowEnd += sy;
      }
    }
    free(acc);
    return ZB_OK;
  }
  // Q6: a full pixel weighs 64; column sums are averaged first.
  const uint64_t sx6 = static_cast<uint64_t>(cols << 6) / static_cast<uint64_t>(outCols);
  const uint64_t sy6 = static_cast<uint64_t>(rows << 6) / static_cast<uint64_t>(outRows);
  // A step below 64 means less than one source pixel per output pixel. Enlarging is refused before
  // anything is allocated or written.
  if (sx6 < 64 || sy6 < 64) return ZB_UNSUPPORTED;
  uint32_t* acc6 = static_cast<uint32_t*>(malloc(static_cast<size_t>(outCols * 4)));
  if (!acc6) return ZB_OK;  // the work image keeps its zeros
  memset(acc6, 0, static_cast<size_t>(outCols * 4));
  // Q12 reciprocals of the steps, rounded down: 1920 columns onto 96 give 204, not 204.8.
  const uint64_t rx = static_cast<uint64_t>(outCols << 12) / static_cast<uint64_t>(cols);
  const uint64_t ry = static_cast<uint64_t>(outRows << 12) / static_cast<uint64_t>(rows);
  uint64_t rowEnd = sy6;
  int64_t orow = 0;
  for (int64_t r = 0; r < rows && orow < outRows; ++r) {
    const uint8_t* p = src + (r0 + r) * stride + c0;
    const uint64_t top = static_cast<uint64_t>(r) << 6, bot = top + 64;
    const bool ends = bot >= rowEnd;
    // Q6 part of this source row that lies below the output row's edge, from 0 to 63.
    const uint64_t over = ends ? bot - rowEnd : 0;
    int64_t c = 0;
    uint64_t carry = 0;
    for (int64_t oc = 0; oc < outCols; ++oc) {
      const uint64_t end = static_cast<uint64_t>(oc + 1) * sx6;
      uint64_t sum = carry;
      carry = 0;
      while (c < cols && (static_cast<uint64_t>(c + 1) << 6) <= end) sum += p[c++] * 64u;
      if (c < cols && (static_cast<uint64_t>(c) << 6) < end) {
        const uint64_t in = end - (static_cast<uint64_t>(c) << 6);
        sum += p[c] * in;
        carry = p[c] * (64 - in);
        ++c;
      }
      // Q6 weights times a Q12 reciprocal make Q18, hence the rounding term 1 << 17. In the 1920
      // onto 96 case a white run gives 254, since rx was rounded down.
      const uint64_t avg = (sum * rx + (1u << 17)) >> 18;
      if (!ends) {
        acc6[oc] += static_cast<uint32_t>(avg);
      } else {
        // The next row's part is rounded up and this row gets the remainder, so the two add up to
        // avg. With over = 16 and avg = 101 they are 26 and 75.
        const uint64_t next = (over * avg + 63) >> 6;
        const uint64_t share = avg > next ? avg - next : 0;
        put(orow, oc, static_cast<uint32_t>(((acc6[oc] + share) * ry + 2048) >> 12));
        acc6[oc] = static_cast<uint32_t>(next);
      }
    }
    if (ends) {
      ++orow;
      rowEnd += sy6;
    }
  }
  free(acc6);
  return ZB_OK;
}

// Random grey pixels with an image that points into the scene's own vector, so a copied Scene
// would still refer to the original's pixels. Bytes between width and stride are random too, which
// exposes code that steps rows by width.
struct Scene {
  std::vector<uint8_t> pixels;
  GtImage image;
  Scene(int32_t w, int32_t h, int32_t stride, std::mt19937* rng) : pixels(static_cast<size_t>(stride) * h) {
    for (auto& p : pixels) p = static_cast<uint8_t>((*rng)());
    std::memset(&image, 0, sizeof(image));
    image.format = GT_FORMAT_GRAY;
    image.width = w;
    image.height = h;
    image.planes[0].stride = stride;
    image.planes[0].data = pixels.data();
  }
};

// Compares one region; returns false (with a message) on the first mismatch.
::testing::AssertionResult Same(const Scene& s, const Region& rg, int32_t n, TestHeap* th) {
  // Both buffers start at 7, so a pixel that only one side writes shows up as a difference, unless
  // it happens to write 7.
  std::vector<uint8_t> want(static_cast<size_t>(n) * n, 7), got(want);
  const int32_t rw = ReferenceShrink(&s.image, rg, n, want.data());
  const int32_t rg2 = LmxShrinkRegion(th->heap(), &s.image, rg.left, rg.top, rg.side, rg.scale, n, got.data());
  if (rw != rg2) return ::testing::AssertionFailure() << "result " << rg2 << " want " << rw;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      return ::testing::AssertionFailure()
             << "pixel " << i % n << ", " << i / n << ": " << int(got[i]) << " want " << int(want[i])
             << " (region " << rg.left << ", " << rg.top << ", side " << rg.side << ", n " << n << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(LmxShrinkRegion, SameBytesAsThePixelLoopsOnRandomRegions) {
  std::mt19937 rng(20250101);
  const int32_t sides[4] = {96, 128, 192, 320};
  int32_t coarse = 0, fine = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t w = 40 + static_cast<int32_t>(rng() % 1400), h = 40 + static_cast<int32_t>(rng() % 1400);
    Scene s(w, h, w + static_cast<int32_t>(rng() % 5), &rng);
    const int32_t n = sides[rng() % 4];
    // Region sides from the patch side to 24 times it (past the Q8 limit).
    const int64_t side = n + static_cast<int64_t>(rng() % static_cast<uint32_t>(n * (trial % 3 == 0 ? 24 : 6)));
    // Places the region from about three quarters of its side before the image to a quarter past
    // its far edge. Some regions therefore miss the image entirely and must leave the output
    // untouched.
    const int64_t left = static_cast<int64_t>(rng() % static_cast<uint32_t>(w + side)) - side / 2 - side / 4;
    const int64_t top = static_cast<int64_t>(rng() % static_cast<uint32_t>(h + side)) - side / 2 - side / 4;
    const Region rg = {left, top, side, static_cast<int32_t>((side << 10) / n)};
    if (side * 1024 / n > 16 * 1024) ++coarse; else ++fine;
    TestHeap th;
    ASSERT_TRUE(Same(s, rg, n, &th)) << "trial " << trial;
  }
  // Guards the test itself: the random sides have to reach scales on both sides of 16, so that
  // both weightings are compared.
  EXPECT_GT(coarse, 20);
  EXPECT_GT(fine, 150);
}

TEST(LmxShrinkRegion, OneToOneCopyAndRegionsInsideTheImage) {
  std::mt19937 rng(7);
  Scene s(700, 500, 704, &rng);
  TestHeap th;
  const Region cases[] = {
      {10, 20, 96, 1024},      // scale 1: copied
      {-30, -40, 128, 1024},   // copied, clipped at the top left
      {650, 450, 192, 1024},   // copied, clipped at the bottom right
      {0, 0, 500, (500 << 10) / 192},
      {100, 50, 321, (321 << 10) / 320},  // barely above one to one
      {-200, -100, 900, (900 << 10) / 96},
      {5, 5, 97, (97 << 10) / 96},
  };
  // Output sides paired by index with the regions above; the first three equal the region's side,
  // as a one-to-one copy needs.
  const int32_t ns[] = {96, 128, 192, 192, 320, 96, 96};
  for (size_t i = 0; i < sizeof(ns) / sizeof(ns[0]); ++i) EXPECT_TRUE(Same(s, cases[i], ns[i], &th)) << i;
}

TEST(LmxShrinkRegion, FallbackWithoutTheRowBufferGivesTheSameBytes) {
  std::mt19937 rng(11);
  Scene s(1280, 960, 1280, &rng);
  // The region passes the bottom of the image, leaving 860 rows. At a scale of 4800 they fill 860
  // * 1024 / 4800 = 183 output rows, and the last nine must keep their 7.
  const Region rg = {200, 100, 900, (900 << 10) / 192};
  TestHeap th;
  th.FailAt(2);  // the column sums' buffer, after the output row's
  EXPECT_TRUE(Same(s, rg, 192, &th));
  // No memory at all: the work image keeps what it held.
  TestHeap none;
  none.FailAt(1, true);
  std::vector<uint8_t> work(192 * 192, 7);
  // Running out of memory is still reported as ZB_OK, so a caller cannot tell it from the result.
  EXPECT_EQ(LmxShrinkRegion(none.heap(), &s.image, rg.left, rg.top, rg.side, rg.scale, 192, work.data()), ZB_OK);
  EXPECT_EQ(work, std::vector<uint8_t>(192 * 192, 7));
}

// The bilinear second resampling as first written.
void ReferenceResample(const uint8_t* work, int32_t n, const LmxPatchTransform& t, uint8_t* patch) {
  // Walks the patch and looks each pixel up in the work image through the inverse of the
  // similarity (simA, simB), all in Q10 about the centre K. For simA = 1024, simB = 0 and no
  // shift, inv is 1024, X0 and Y0 are 0, dX is 1024 and dY is 0: a plain one-to-one walk.
  const int64_t K = static_cast<int64_t>(n) * 512;
  const int64_t D = static_cast<int64_t>(t.simA) * t.simA + static_cast<int64_t>(t.simB) * t.simB;
  int64_t X0, Y0, dX, dY;
  if (D != 0) {
    const int64_t inv = (1LL << 30) / D;
    const int64_t k0 = (-K * inv) >> 10, k1 = ((1024 - K) * inv) >> 10;
    const int64_t ab = (k0 * t.simB) >> 10, aa = (k0 * t.simA) >> 10;
    X0 = K + ab + aa - t.shiftX;
    Y0 = K + aa - ab - t.shiftY;
    dX = ((k1 * t.simA) >> 10) - aa;
    dY = ab - ((k1 * t.simB) >> 10);
  } else {
    // A zero transform has no inverse; with zero steps each patch pixel reads the same point.
    X0 = K - t.shiftX;
    Y0 = K - t.shiftY;
    dX = dY = 0;
  }
  for (int32_t v = 0; v < n; ++v) {
    // Going down a row uses the column step turned by 90 degrees, so two numbers describe both
    // directions.
    int64_t X = X0 - v * dY, Y = Y0 + v * dX;
    uint8_t* out = patch + static_cast<size_t>(v) * n;
    for (int32_t u = 0; u < n; ++u, X += dX, Y += dY) {
      const int64_t x = X >> 10, y = Y >> 10;
      // Interpolation also reads x + 1 and y + 1, so n - 2 is the last usable index. The shift
      // above rounds down, so X = -1 gives x = -1 and is caught here, where a division would give
      // 0.
      if (x < 0 || x > n - 2 || y < 0 || y > n - 2) {
        out[u] = 0;
        continue;
      }
      const int32_t fx = static_cast<int32_t>(X & 1023), fy = static_cast<int32_t>(Y & 1023);
      const uint8_t* p = work + y * n + x;
      const int32_t top = p[0] * 1024 + (p[1] - p[0]) * fx;
      const int32_t bottom = p[n] * 1024 + (p[n + 1] - p[n]) * fx;
      const int32_t value = (((bottom - top) * fy) >> 10) + top;
      // Rounds Q10 to the nearest integer: 1536, which is 1.5, becomes 3, then 4, then 2.
      out[u] = static_cast<uint8_t>(((value >> 9) + 1) >> 1);
    }
  }
}

// Whole crops of shapes at random places, sizes and angles (rows partly
// outside the work image included) against the area averaging above and the
// bilinear loop as first written, from the transform the crop reports.
TEST(LmxShrinkRegion, CropsSameBytesAsThePixelLoops) {
  std::mt19937 rng(3);
  Scene s(640, 480, 640, &rng);
  const LmxModel& m = kLmxBuiltinModel;
  const int32_t sides[5] = {0, 96, 128, 192, 320};
  int32_t cropped = 0;
  for (int trial = 0; trial < 120; ++trial) {
    // Levels run from 1 to 4, so the first entry of sides is only a filler.
    const int32_t level = 1 + trial % 4, side = sides[level];
    const int32_t* mean;
    int32_t cx, cy;
    switch (level) {
      case 1: mean = m.level1.patchMeanShape, cx = m.level1.patchCentreX, cy = m.level1.patchCentreY; break;
      case 2: mean = m.level2.patchMeanShape, cx = m.level2.patchCentreX, cy = m.level2.patchCentreY; break;
      case 3: mean = m.level3.patchMeanShape, cx = m.level3.patchCentreX, cy = m.level3.patchCentreY; break;
      default: mean = m.level4.patchMeanShape, cx = m.level4.patchCentreX, cy = m.level4.patchCentreY; break;
    }
    TestHeap th;
    // The state lives on the stack here and is not freed through the heap.
    LmxFaceState state{};
    LmxFaceNode node{};
    node.heap = th.heap();
    node.state = &state;
    node.input.roll = static_cast<int32_t>(rng() % 61) - 30;
    const double ox = static_cast<double>(rng() % 640), oy = static_cast<double>(rng() % 480);
    const double scale = 40 + rng() % 260, angle = (static_cast<double>(rng() % 1001) / 1000 - 0.5);
    // Builds a jittered ellipse, turned by up to half a radian and stored in Q10. Its centre can
    // be anywhere in the image, so many shapes hang over an edge.
    for (int i = 0; i < kLmxPointCount; ++i) {
      const double u = 0.8 * std::cos(2 * M_PI * i / kLmxPointCount) + (rng() % 100) / 1000.0;
      const double v = std::sin(2 * M_PI * i / kLmxPointCount) + (rng() % 100) / 1000.0;
      const double x = ox + scale * (u * std::cos(angle) - v * std::sin(angle));
      const double y = oy + scale * (u * std::sin(angle) + v * std::cos(angle));
      state.shape[2 * i] = static_cast<int32_t>(std::lround(x * 1024));
      state.shape[2 * i + 1] = static_cast<int32_t>(std::lround(y * 1024));
    }
    std::vector<uint8_t> patch(static_cast<size_t>(side) * side, 0), want(patch.size(), 0);
    int32_t pts[2 * kLmxPointCount];
    LmxPatchTransform t{};
    if (LmxCropPatch(&node, &s.image, side, patch.data(), pts, &t, mean, cx, cy, level) != ZB_OK) continue;
    int32_t left, top, regionSide, regionScale;
    // Derives the source region again from the same node, side and level, because the crop reports
    // only its transform. It overwrites pts, which is not needed any more.
    ASSERT_EQ(LmxRegionPoints(&node, side, level, pts, &left, &top, &regionSide, &regionScale), ZB_OK);
    std::vector<uint8_t> work(patch.size(), 0);
    // The first resampling uses the library's own routine, so a mismatch here points at the second
    // resampling or at how the crop joins the two.
    ASSERT_EQ(LmxShrinkRegion(th.heap(), &s.image, left, top, regionSide, regionScale, side, work.data()), ZB_OK);
    ReferenceResample(work.data(), side, t, want.data());
    ASSERT_EQ(want, patch) << "trial " << trial << " level " << level;
    ++cropped;
  }
  // Refused crops are skipped above; this bound keeps the test from passing with hardly any
  // comparison made.
  EXPECT_GT(cropped, 90);
}

}  // namespace
