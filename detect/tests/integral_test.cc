// Integral builders, the rectangle-sum test, the brightness curves, skin
// measurement and map, and the square root.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "dq_internal.h"
#include "gt/fixmath.h"
#include "test_heap.h"

namespace {

// Checks the integral image builders, the brightness curves, the fixed-point maths and the skin
// detection steps against numbers worked out by hand or by a second implementation. Tests that
// need a detector use Frame, which creates one, fills an image with a single colour and imports
// it. After that the brightness measurement fills the statistics and the skin threshold, which the
// skin map then uses.
TEST(Integral, OneRowAndTheShiftOfTheRunningSum) {
  const uint8_t row[5] = {18, 19, 20, 21, 22};
  uint32_t I[5], Q[5];
  const GtRect r = {0, 0, 5, 1};
  DqBuildPatchIntegrals(5, row, 5, I, Q, 3, nullptr, &r, 0);
  const uint32_t wantI[5] = {18, 37, 57, 78, 100};
  // The squares are summed first and the running total is shifted by 3: 2010 >> 3 = 251. Shifting
  // each square before adding would give 250, and only this last entry shows the difference.
  const uint32_t wantQ[5] = {40, 85, 135, 190, 251};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(I[i], wantI[i]);
    EXPECT_EQ(Q[i], wantQ[i]);
  }
}

TEST(Integral, RectangleStartAndContinuation) {
  std::vector<uint8_t> src(6 * 4, 2);
  std::vector<uint32_t> dst(6 * 4, 7777);
  const GtRect r = {1, 1, 5, 3};
  // Stands in for an earlier row of results. A last argument of 1 adds to the row above the
  // rectangle, while 0 starts again from nothing.
  for (int32_t x = 0; x < 6; ++x) dst[x] = 1000;
  DqBuildIntegral(6, src.data(), 6, dst.data(), nullptr, &r, 1);
  EXPECT_EQ(dst[6 + 0], 7777u);       // column 0 untouched
  EXPECT_EQ(dst[6 + 1], 1000u + 2);   // continues from row 0
  EXPECT_EQ(dst[6 + 5], 1000u + 10);
  // Three rows of five pixels of value 2 add 30 to the 1000.
  EXPECT_EQ(dst[3 * 6 + 5], 1000u + 30);
  DqBuildIntegral(6, src.data(), 6, dst.data(), nullptr, &r, 0);
  EXPECT_EQ(dst[6 + 5], 10u);
}

TEST(Integral, RectSumTestAndCurves) {
  std::vector<uint32_t> I(16, 0);
  DqBuffer b{4, 4, 1, 1, I.data(), nullptr};
  // A sum of zero passes a threshold of zero, so the comparison includes equality.
  EXPECT_EQ(DqRectSumTest(&b, 0, 1, 4, 100, 0), 1);
  I[5] = 10;
  // The sum 10 over an area of 4 is a mean of 2.5. Thresholds are in units of 1 / 65536, so 2
  // passes and 3 fails.
  EXPECT_EQ(DqRectSumTest(&b, 0, 1, 4, 4, 65536 * 2), 1);
  EXPECT_EQ(DqRectSumTest(&b, 0, 1, 4, 4, 65536 * 3), 0);
  const uint8_t* c1 = kDqLumaCurves[0];
  const uint8_t pins1[][2] = {{0, 0}, {1, 31}, {2, 50}, {3, 63}, {4, 73}, {5, 82}, {10, 110}, {20, 139}, {50, 180}, {100, 212}, {200, 243}, {254, 254}, {255, 255}};
  for (const auto& p : pins1) EXPECT_EQ(c1[p[0]], p[1]) << int(p[0]);
  const uint8_t* c4 = kDqLumaCurves[3];
  const uint8_t pins4[][2] = {{0, 0}, {1, 15}, {5, 30}, {8, 36}, {32, 63}, {64, 83}, {99, 99}, {100, 100}, {128, 111}, {192, 146}, {224, 173}, {240, 194}, {250, 215}, {253, 227}, {254, 234}, {255, 255}};
  for (const auto& p : pins4) EXPECT_EQ(c4[p[0]], p[1]) << int(p[0]);
  for (int32_t v = 0; v < 256; ++v) {
    // The small addition keeps a whole result from being floored one too low when pow lands just
    // under it.
    EXPECT_EQ(kDqLumaCurves[1][v], static_cast<int32_t>(floor(255 * pow(v / 255.0, 0.4) + 1e-9)));
    EXPECT_EQ(kDqLumaCurves[2][v], static_cast<int32_t>(floor(255 * pow(v / 255.0, 0.5) + 1e-9)));
  }
  // Class 0 has no curve, so callers must expect null, and class 7 maps to entry 3, so the class
  // is not a plain index.
  EXPECT_EQ(DqCurveForClass(0), nullptr);
  EXPECT_EQ(DqCurveForClass(7), kDqLumaCurves[3]);
}

TEST(Skin, SquareRootSineTableAndArcSine) {
  EXPECT_EQ(DqIsqrt(0), 0u);
  EXPECT_EQ(DqIsqrt(1), 1u);
  EXPECT_EQ(DqIsqrt(3), 1u);
  EXPECT_EQ(DqIsqrt(4), 2u);
  // The largest input: 65536 squared would no longer fit in 32 bits, so 65535 is the highest root.
  EXPECT_EQ(DqIsqrt(0xFFFFFFFFu), 65535u);
  for (uint32_t v = 0; v < 200000; v += 7) EXPECT_EQ(DqIsqrt(v), Isqrt32(v));
  for (int32_t i = 0; i <= 90; ++i) EXPECT_EQ(kDqSinQ16[i], kSinQ16[i]);
  for (int32_t s = 0; s <= 65536; s += 97) EXPECT_EQ(DqArcSinDegrees(s), AngleFromSine(s));
}

// A detector holding a frame of the given luma and chroma, ready for the
// brightness measurement.
struct Frame {
  TestHeap heap;
  DqDetector* d = nullptr;
  std::vector<uint8_t> px;
  Frame(int32_t W, int32_t H, uint32_t flags, uint8_t luma, uint8_t cb = 128, uint8_t cr = 128) {
    DqParams p{};
    p.size = sizeof(DqParams);
    p.flags = flags;
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    // The destructor therefore checks d for null.
    EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
    px.assign(static_cast<size_t>(W) * H * 2, 0);
    for (int32_t i = 0; i < W * H; ++i) {
      px[2 * i] = luma;
      // YUYV alternates Cb and Cr after each luma byte. The parity of i runs on across rows, so W
      // must be even for each row to begin with Cb.
      px[2 * i + 1] = (i & 1) ? cr : cb;
    }
    DqImage im{};
    im.size = sizeof(DqImage);
    im.width = static_cast<uint32_t>(W);
    im.height = static_cast<uint32_t>(H);
    im.stride = 2 * W;
    im.format = DQ_FORMAT_YUYV;
    im.data = px.data();
    EXPECT_EQ(DqImportFrame(d, &im, nullptr, nullptr), 0);
  }
  ~Frame() {
    if (d) DqOps(d)->Destroy(d);
  }
};

TEST(Skin, UniformFrames) {
  {
    Frame f(64, 48, 0x2, 128);
    ASSERT_EQ(DqMeasureBrightness(f.d), 1);
    const DqFrameStats* s = f.d->stats;
    // All three values come out one below the uniform luma of 128.
    EXPECT_EQ(s->lumaLow, 127);
    EXPECT_EQ(s->lumaMedian, 127);
    EXPECT_EQ(s->lumaHigh, 127);
    EXPECT_EQ(s->brightnessClass, 0);
    EXPECT_EQ(s->varianceShift, 14);
    EXPECT_EQ(s->skinThreshold1, 41287);
    EXPECT_EQ(s->skinThreshold2, 82574);
    EXPECT_EQ(s->chromaSpread, 0);
    EXPECT_EQ(f.d->skinT, 0);
  }
  {
    Frame f(64, 48, 0, 0);
    DqMeasureBrightness(f.d);
    // An all-black frame reports a median of 255, although the high value is 0, so 255 here does
    // not mean bright.
    EXPECT_EQ(f.d->stats->lumaMedian, 255);
    EXPECT_EQ(f.d->stats->brightnessClass, 0);
    EXPECT_EQ(f.d->stats->lumaHigh, 0);
    EXPECT_EQ(f.d->stats->varianceShift, 19);
    EXPECT_EQ(f.d->stats->darkShare, 1024);
  }
  // Luma 10 and 30 give classes 1 and 2, but luma 0 above gave class 0, so the class does not
  // simply follow the darkness.
  for (const auto& c : {std::pair<uint8_t, int32_t>{10, 1}, {30, 2}}) {
    Frame f(64, 48, 0, c.first);
    DqMeasureBrightness(f.d);
    EXPECT_EQ(f.d->stats->brightnessClass, c.second);
    EXPECT_EQ(f.d->workingTolerance, 70);
  }
}

TEST(Skin, MapLabels) {
  Frame f(8, 4, 0x2, 100);
  uint8_t* luma = static_cast<uint8_t*>(f.d->cur.frame->pixels);
  uint8_t* chroma = luma + 8 * 4;
  // Blocks: (Cb 4, Cr 4) at luma 240 and 241; (100, 148) and (140, 148) with T = 17.
  const uint8_t pairs[4][3] = {{4, 4, 240}, {4, 4, 241}, {100, 148, 100}, {140, 148, 100}};
  for (int32_t i = 0; i < 4; ++i) {
    chroma[2 * i] = pairs[i][0];
    chroma[2 * i + 1] = pairs[i][1];
    // Blocks 0 and 1 differ only in this byte, 240 against 241, which alone moves the label from 0
    // to 2.
    luma[2 * i] = pairs[i][2];
  }
  f.d->skinT = 17;
  // Two pixel rows are one row of four blocks, so the second map row must keep its fill value of
  // 9.
  f.d->cur.skinRegion = GtRect{0, 0, 8, 2};
  memset(f.d->cur.skinMap->pixels, 9, 4 * 2);
  DqBuildSkinMap(f.d);
  const uint8_t* map = static_cast<const uint8_t*>(f.d->cur.skinMap->pixels);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 2);
  EXPECT_EQ(map[2], 2);
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(map[4], 9);  // outside the region
  // An empty histogram gives 255 and not 0.
  EXPECT_EQ(DqHistogramPercentile(std::vector<uint32_t>(256, 0).data(), 0, 0), 255);
}

TEST(Skin, SpreadToThreshold) {
  // Spread 0 is a case of its own, since the formula would give 3. For 27 it is (1431 + 345) / 100
  // = 17 after truncation, and the cap of 25 first takes effect at spread 43.
  auto T = [](int32_t spread) { return spread == 0 ? 0 : std::min(25, (53 * spread + 345) / 100); };
  EXPECT_EQ(T(27), 17);
  EXPECT_EQ(T(11), 9);
  EXPECT_EQ(T(40), 24);
  EXPECT_EQ(T(41), 25);
  // Through the measurement: Cb = 128 + 27, Cr = 128 gives spread 27.
  Frame f(64, 48, 0x2, 128, 155, 128);
  DqMeasureBrightness(f.d);
  EXPECT_EQ(f.d->stats->chromaSpread, 27);
  EXPECT_EQ(f.d->skinT, 17);
}

}  // namespace
