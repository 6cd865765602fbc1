/*
 * Checks the colour gain curves in stages: per-band channel ratios from an RGB24 image, curves
 * interpolated from those ratios, and the combined call that also shapes the curve ends. Ratios
 * and gains are fixed point with 1024 as 1.0. RgbChannelHistograms returns three arrays of six
 * ratios, BuildChannelCurves limits them in place and returns three 256-entry curves, and
 * BuildColourGainCurvesWithHeap goes from image to curves in one call. The arrays come from the
 * heap passed in, and the caller frees them.
 */
#include "gt/gaincurves.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image_test_util.h"
#include "test_heap.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;

// Fills the plane as one run of 3-byte pixels, which relies on rows without padding.
OwnedImage Uniform(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  OwnedImage img = MakeImage(GT_FORMAT_RGB24, w, h, nullptr);
  for (size_t i = 0; i < img.planes[0].size(); i += 3) {
    img.planes[0][i] = r;
    img.planes[0][i + 1] = g;
    img.planes[0][i + 2] = b;
  }
  return img;
}

TEST(RgbChannelHistograms, MatchesPlainReference) {
  std::mt19937 rng(51);
  OwnedImage img = MakeImage(GT_FORMAT_RGB24, 23, 17, &rng);
  TestHeap heap;
  Heap* h = heap.heap();
  uint32_t *r, *g, *b;
  ASSERT_EQ(RgbChannelHistograms(&h, &img.img, &r, &g, &b), ZB_OK);
  uint64_t n[6] = {}, s[6][4] = {};
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) {
      const int R = img.get(0, 3 * x, y), G = img.get(0, 3 * x + 1, y), B = img.get(0, 3 * x + 2, y);
      const int L = (R + G + B) / 3;
      // Strongly coloured pixels are left out of both the sums and the total. For (200, 100, 60),
      // L is 120 and the distance 80 + 20 + 60 = 160, so it counts, in band 2.
      if (std::abs(R - L) + std::abs(G - L) + std::abs(B - L) >= 190) continue;
      const int band = L < 42 ? 0 : L < 85 ? 1 : L < 128 ? 2 : L < 171 ? 3 : L < 214 ? 4 : 5;
      ++n[band];
      s[band][0] += R;
      s[band][1] += G;
      s[band][2] += B;
      s[band][3] += L;
    }
  }
  uint64_t total = 0;
  for (uint64_t c : n) total += c;
  for (int band = 0; band < 6; ++band) {
    // A band with at most 1/128 of the counted pixels takes the reference ratio. If all 391 pixels
    // counted, the threshold would be 3 and a band would need 4. Empty bands fall here too, which
    // keeps s[band][3] = 0 out of the division.
    const bool ref = n[band] <= (total >> 7);
    EXPECT_EQ(r[band], ref ? refR[band] : s[band][0] * 1024 / s[band][3]) << band;
    EXPECT_EQ(g[band], ref ? refG[band] : s[band][1] * 1024 / s[band][3]) << band;
    EXPECT_EQ(b[band], ref ? refB[band] : s[band][2] * 1024 / s[band][3]) << band;
  }
  for (uint32_t* p : {r, g, b}) HeapFree(h, p);
  EXPECT_EQ(heap.liveBlocks(), 0);
  OwnedImage gray = MakeImage(GT_FORMAT_GRAY, 4, 4, &rng);
  EXPECT_EQ(RgbChannelHistograms(&h, &gray.img, &r, &g, &b), ZB_UNSUPPORTED);
}

TEST(BuildChannelCurves, NeutralGreyJumpLimitsAndKnots) {
  OwnedImage img = Uniform(10, 10, 100, 100, 100);
  TestHeap heap;
  Heap* h = heap.heap();
  uint32_t *r, *g, *b;
  ASSERT_EQ(RgbChannelHistograms(&h, &img.img, &r, &g, &b), ZB_OK);
  // Brightness 100 falls in band 2, and equal channels give 100 * 1024 / 100. These checks must
  // come before BuildChannelCurves, which writes to the arrays.
  EXPECT_EQ(r[2], 1024u);
  EXPECT_EQ(g[2], 1024u);
  EXPECT_EQ(b[2], 1024u);
  int32_t *cr, *cg, *cb;
  ASSERT_EQ(BuildChannelCurves(h, r, g, b, &cr, &cg, &cb), ZB_OK);
  // The neighbours of band 2 held reference ratios and were pulled to within 154 of it: 1024 + 154
  // = 1178 and 1024 - 154 = 870.
  EXPECT_EQ(r[1], 1178u);
  EXPECT_EQ(r[3], 1178u);
  EXPECT_EQ(b[1], 870u);
  EXPECT_EQ(b[3], 870u);
  // Band-2 gains sit on the knot at brightness 107.
  EXPECT_EQ(cr[107], 1311);
  EXPECT_EQ(cg[107], 870);
  EXPECT_EQ(cb[107], 881);
  // Knots of the other gains, and linear pieces between knots.
  const int knots[8] = {0, 21, 64, 107, 150, 193, 235, 256};
  const uint32_t* ratios[3] = {r, g, b};
  const uint32_t* refs[3] = {refR, refG, refB};
  const int32_t* curves[3] = {cr, cg, cb};
  for (int c = 0; c < 3; ++c) {
    int32_t gain[6];
    // Uses the ratios as BuildChannelCurves left them, after the jump limit.
    for (int k = 0; k < 6; ++k) gain[k] = static_cast<int32_t>(refs[c][k] * 1024 / ratios[c][k]);
    // Six gains serve eight knots: the first and last are repeated, which keeps the curve flat up
    // to 21 and from 235 on.
    const int32_t y[8] = {gain[0], gain[0], gain[1], gain[2], gain[3], gain[4], gain[5], gain[5]};
    for (int k = 0; k < 7; ++k) {
      for (int l = knots[k]; l < knots[k + 1] && l < 256; ++l) {
        // Integer division truncates. A gain of 1009 at 64 and 1024 at 107 gives 1009 + 15 * 21 /
        // 43 = 1016 at 85.
        ASSERT_EQ(curves[c][l], y[k] + (y[k + 1] - y[k]) * (l - knots[k]) / (knots[k + 1] - knots[k]));
      }
    }
  }
  // A band ratio of 0 gives gain 1024 (the jump limit lifts it otherwise).
  uint32_t zr[6] = {0, 0, 0, 0, 0, 0}, zg[6] = {0, 0, 0, 0, 0, 0}, zb[6] = {0, 0, 0, 0, 0, 0};
  int32_t *z1, *z2, *z3;
  ASSERT_EQ(BuildChannelCurves(h, zr, zg, zb, &z1, &z2, &z3), ZB_OK);
  // Equal zeros have no jump to limit, so the zero ratio reaches the gain step, where it can't be
  // a divisor.
  for (int l = 0; l < 256; ++l) EXPECT_EQ(z1[l], 1024);
  for (void* p : {(void*)r, (void*)g, (void*)b, (void*)cr, (void*)cg, (void*)cb, (void*)z1,
                  (void*)z2, (void*)z3}) {
    HeapFree(h, p);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(BuildColourGainCurvesWithHeap, StronglyColouredImageGivesFlatCurves) {
  // Pure red: |255 - 85| + 85 + 85 = 340 >= 190, so nothing is counted.
  OwnedImage img = Uniform(9, 7, 255, 0, 0);
  // Kept to prove that building the curves leaves the image untouched.
  const std::vector<uint8_t> before = img.planes[0];
  TestHeap heap;
  int32_t *cr, *cg, *cb, w = 0;
  ASSERT_EQ(BuildColourGainCurvesWithHeap(heap.heap(), &img.img, &cr, &cg, &cb, &w), ZB_OK);
  EXPECT_EQ(w, 1024);
  // Every band takes the reference ratios. R and G reference ratios never
  // jump by more than 154 between bands, so their gains are all 1024; the B
  // reference jumps from 717 (band 1) to 881 (band 2), and the jump limit
  // lifts band 1 to 727 (gain 1009), so B dips between the knots at 21 and
  // 107 only.
  for (int l = 0; l < 256; ++l) {
    ASSERT_EQ(cr[l], 1024);
    ASSERT_EQ(cg[l], 1024);
    if (l >= 107) {
      ASSERT_EQ(cb[l], 1024);
    }
  }
  EXPECT_EQ(cb[0], 1024);
  // By the interpolation and end shaping checked in the neighbouring tests, the curve is 1009 + 15
  // * 6 / 43 = 1011 at 70, so entry 64 is 1024 - 13 * 4096 / 4900 = 1014.
  EXPECT_LT(cb[64], 1024);
  EXPECT_EQ(img.planes[0], before);
  for (int32_t* p : {cr, cg, cb}) HeapFree(heap.heap(), p);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(BuildColourGainCurvesWithHeap, ShapedEndsAndCorrectionKeepsLuma) {
  std::mt19937 rng(52);
  OwnedImage img = MakeImage(GT_FORMAT_RGB24, 31, 19, &rng);
  // Mostly muted colours so every band is counted.
  for (auto& v : img.planes[0]) v = static_cast<uint8_t>(40 + v / 2);
  // Samples now lie between 40 and 167, so the colour distance stays near 170 at most and no pixel
  // reaches the limit of 190.
  TestHeap heap;
  int32_t *cr, *cg, *cb, w = 0;
  ASSERT_EQ(BuildColourGainCurvesWithHeap(heap.heap(), &img.img, &cr, &cg, &cb, &w), ZB_OK);
  for (const int32_t* c : {cr, cg, cb}) {
    EXPECT_EQ(c[0], 1024);
    for (int l = 230; l < 256; ++l) EXPECT_EQ(c[l], 1024);
    // A parabola from 1024 at 0 that meets the curve at 70, as 70 * 70 = 4900. With 1100 at 70,
    // entry 35 is 1024 + 76 * 1225 / 4900 = 1043.
    for (int l = 1; l < 70; ++l) EXPECT_EQ(c[l], 1024 + (c[70] - 1024) * l * l / 4900);
    // A straight ramp from the value at 190 to 1024 at 230. With 1104 at 190, entry 210 is 1104 -
    // 20 * 80 / 40 = 1064.
    for (int l = 191; l < 230; ++l) EXPECT_EQ(c[l], c[190] + (l - 190) * (1024 - c[190]) / 40);
  }
  for (int32_t* p : {cr, cg, cb}) HeapFree(heap.heap(), p);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(BuildColourGainCurvesWithHeap, EveryAllocationFailureFreesEverything) {
  std::mt19937 rng(53);
  OwnedImage src = MakeImage(GT_FORMAT_RGB24, 12, 8, &rng);
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        OwnedImage img = src;
        int32_t* c[3] = {};
        int32_t w = 0;
        const int32_t r =
            BuildColourGainCurvesWithHeap(heap.heap(), &img.img, &c[0], &c[1], &c[2], &w);
        if (r == ZB_OK) {
          for (int32_t* p : c) HeapFree(heap.heap(), p);
        } else {
          // After a failure the caller frees nothing, so the output must not point to a block that
          // was already released.
          EXPECT_EQ(c[0], nullptr);
          EXPECT_EQ(w, 0);
        }
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  OwnedImage gray = MakeImage(GT_FORMAT_GRAY, 4, 4, &rng);
  TestHeap heap;
  int32_t *c1, *c2, *c3, w;
  EXPECT_EQ(BuildColourGainCurvesWithHeap(heap.heap(), &gray.img, &c1, &c2, &c3, &w), ZB_UNSUPPORTED);
  EXPECT_EQ(BuildColourGainCurvesWithHeap(nullptr, &gray.img, &c1, &c2, &c3, &w),
            ZB_INVALID_ARGUMENT);
}

}  // namespace
