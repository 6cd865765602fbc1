// Upsample-blend kernels and the tables of skin smoothing: pinned cases of
// the blend rules, a plain reference over random bands for every member, the
// kernel choice, and the generated tables against their rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "skin_smoothing.h"
#include "skin_tables.h"

namespace {

// One band: weight and low planes of two rows and n + 1 columns, a
// destination of R rows, step 1 or 2 bytes per pixel (packed chroma bytes
// in between hold 77).
struct Band {
  int32_t n, R, step;
  std::vector<uint32_t> counts;
  // The upper sample row fills entries 0 to n and the lower row starts at n + 1. The extra column
  // gives the last block a right-hand neighbour to index.
  std::vector<uint8_t> weight, low;  // 2 x (n + 1)
  std::vector<uint8_t> dst;          // R x stride
  int32_t stride;
  uint8_t toneNear[256], toneFar[256];
  int32_t dark = 0;

  // Members initialise in declaration order, so n reads c.size() before counts takes the vector by
  // move. Declaring counts ahead of n would leave n reading a moved-from vector.
  Band(std::vector<uint32_t> c, int32_t rows, int32_t s) : n(static_cast<int32_t>(c.size())), R(rows), step(s), counts(std::move(c)) {
    weight.assign(2 * (n + 1), 0);
    low.assign(2 * (n + 1), 0);
    int32_t pixels = 0;
    for (uint32_t k : counts) pixels += static_cast<int32_t>(k);
    stride = pixels * step;
    dst.assign(static_cast<size_t>(R) * stride, 77);
    // With both limits and dark at 0, a tone kernel gives a nonzero pixel below its target the
    // full weight, so tests that ignore tone can leave the tables alone.
    for (int j = 0; j < 256; ++j) {
      toneNear[j] = 0;
      toneFar[j] = 0;
    }
  }
  int32_t ps() const { return n + 1; }
  uint8_t& px(int32_t row, int32_t col) { return dst[static_cast<size_t>(row) * stride + col * step]; }
  void Run(UpsampleBlendFn f) {
    f(weight.data(), low.data(), dst.data(), n, R, counts.data(), stride, ps(), dark, toneNear,
      toneFar);
  }
  // Writes only the first byte of each pixel, so with step 2 the bytes in between keep their 77.
  void Fill(uint8_t v) {
    for (int32_t r = 0; r < R; ++r) {
      for (int32_t c = 0; c < stride / step; ++c) px(r, c) = v;
    }
  }
};

// Adds (t - p) * u / 128 rounded to nearest, halves away from zero. The extra 1 taken off a
// negative x makes both signs round alike: x = 64 gives 1 and x = -64 gives -1, where the plain
// shifts would give 0. A weight of 128 lands exactly on t.
int32_t Blend(int32_t p, int32_t t, int32_t u) {
  const int32_t x = (t - p) * u;
  return p + ((((x - (x < 0 ? 1 : 0)) >> 6) + 1) >> 1);
}

TEST(UpsampleBlend, ZeroWeightBlockIsUntouched) {
  for (UpsampleBlendFn f : {UpsampleBlendPlanar45, UpsampleBlendTonePlanarFixed}) {
    // Only the upper-left weight of block 1 is 0; its right and lower neighbours are 128. The test
    // thus pins that this one sample decides the skip, even for a kernel that interpolates
    // weights.
    Band b({4, 4, 4}, 3, 1);
    b.Fill(100);
    b.weight = {128, 0, 128, 128, 128, 128, 128, 128};  // block 1 has weight 0
    b.low = {200, 200, 200, 200, 200, 200, 200, 200};
    b.Run(f);
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t c = 4; c < 8; ++c) EXPECT_EQ(b.px(r, c), 100) << r << "," << c;
      EXPECT_NE(b.px(r, 0), 100);
    }
  }
}

// A flat tone-protecting block with a weight of 38 or less changes only the
// pixels between the far limit and the block's value.
TEST(UpsampleBlend, FlatToneBlockChangesOnlyDarkerPixelsAboveTheFarLimit) {
  Band b({8}, 2, 1);
  b.weight = {30, 0};
  b.low = {150, 0};
  b.toneNear[150] = 140;
  b.toneFar[150] = 110;
  b.dark = 120;
  const uint8_t pixels[8] = {100, 110, 111, 130, 139, 145, 150, 170};
  for (int32_t c = 0; c < 8; ++c) b.px(0, c) = b.px(1, c) = pixels[c];
  b.Run(UpsampleBlendTonePlanar45);
  for (int32_t c = 0; c < 8; ++c) {
    const int32_t p = pixels[c];
    int32_t want = p;
    // Between the limits: below the near limit 30 - 26, above it (and above
    // the dark limit) the block's 30.
    if (p > 110 && p < 150) want = Blend(p, 150, p < 140 ? 30 - 26 : 30);
    EXPECT_EQ(b.px(0, c), want) << "pixel " << p;
  }
  // With a larger weight the pixels at or above the target take min(w - 38, 38).
  Band c2({4}, 1, 1);
  // A weight of 100 is over the threshold of 45, but a band's only block is also its last, so it
  // still takes the flat path and blends towards 150 everywhere.
  c2.weight = {100, 0};
  c2.low = {150, 0};
  c2.toneNear[150] = 140;
  c2.toneFar[150] = 110;
  c2.dark = 145;
  const uint8_t p2[4] = {120, 142, 147, 180};
  for (int32_t c = 0; c < 4; ++c) c2.px(0, c) = p2[c];
  c2.Run(UpsampleBlendTonePlanar45);
  EXPECT_EQ(c2.px(0, 0), Blend(120, 150, 100 - 26));  // below near
  EXPECT_EQ(c2.px(0, 1), Blend(142, 150, 100 - 13));  // between near and dark
  EXPECT_EQ(c2.px(0, 2), Blend(147, 150, 100));       // above both
  // min(100 - 38, 38) is 38, so the pixel is pulled down by 30 * 38 / 128, rounded to 9, and ends
  // at 171.
  EXPECT_EQ(c2.px(0, 3), Blend(180, 150, 38));        // at or above the target
}

// An interpolated weight of 125 or more replaces the pixel by the
// interpolated value; the last block is flat and blends, whatever its weight.
TEST(UpsampleBlend, InterpolatedReplacesFlatBlends) {
  Band b({4, 4}, 2, 1);
  b.Fill(10);
  b.weight = {126, 126, 126, 126, 126, 126};
  b.low = {200, 200, 200, 200, 200, 200};
  b.Run(UpsampleBlendPlanar45);
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(b.px(0, c), 200);
  // Blending at 126 stops at 197 rather than 200, which is what tells the flat path from
  // replacement here.
  for (int32_t c = 4; c < 8; ++c) EXPECT_EQ(b.px(0, c), Blend(10, 200, 126));
}

// A block of c pixels ramps by (b - a) / (c + 1) per pixel (the table entry
// of c, not c - 1), so its last pixel stops short of b; rows ramp the same
// way between the two rows.
TEST(UpsampleBlend, RampsStopShortOfTheNextSample) {
  for (uint32_t c : {3u, 7u, 19u, 20u, 30u, 150u}) {
    const int32_t R = c > 40 ? 40 : static_cast<int32_t>(c);
    // The one-pixel second block is there so that the first is not the last block, which would be
    // flat and show no ramp.
    Band b({c, 1}, R, 1);
    b.Fill(0);
    // Weights of 128 at all four corners keep the interpolated weight above the replacement limit,
    // so the output is the ramp itself, whatever the pixel held.
    b.weight = {128, 128, 0, 128, 128, 0};
    b.low = {40, 240, 0, 140, 40, 0};  // a = 40, b = 240, e = 140, g = 40
    b.Run(UpsampleBlendPlanar64);
    // For c = 3 the step is 200 * 256 / 1024 = 50, so row 0 reads 40, 90, 140. Long blocks fall
    // shorter still because the reciprocal is truncated: c = 150 gives 6, not 6.78.
    const int64_t rc = 1024 / (c + 1), rr = 1024 / (R + 1);
    for (int32_t k = 0; k < R; ++k) {
      const int64_t S = 40 * 1024 + k * (140 - 40) * rr;
      // The horizontal slope itself changes from row to row. The shift comes before the
      // multiplication by k, and moving it would change the rounding.
      const int64_t H = (240 - 40) * rc + k * (((40 + 40 - 240 - 140) * rc * rr) >> 10);
      for (uint32_t j = 0; j < c; ++j) {
        ASSERT_EQ(b.px(k, static_cast<int32_t>(j)), static_cast<uint8_t>((S + j * H) >> 10))
            << "c " << c << " row " << k << " pixel " << j;
      }
    }
    EXPECT_LT(b.px(0, static_cast<int32_t>(c) - 1), 240);
  }
}

TEST(UpsampleBlend, PackedKernelsKeepChroma) {
  for (UpsampleBlendFn f : {UpsampleBlendPacked45, UpsampleBlendTonePacked64,
                            UpsampleBlendTonePackedFixed, UpsampleBlendFlatPacked,
                            UpsampleBlendFlatTonePacked}) {
    Band b({4, 4, 4}, 3, 2);
    b.Fill(100);
    b.weight = {128, 100, 90, 80, 128, 100, 90, 80};
    b.low = {180, 30, 200, 90, 180, 30, 200, 90};
    // Pixels of 100 lie above both limits and the dark limit of 0, so the tone kernels use the
    // full weight wherever the target is brighter.
    for (int j = 0; j < 256; ++j) b.toneFar[j] = 20;
    for (int j = 0; j < 256; ++j) b.toneNear[j] = 60;
    b.Run(f);
    // Without this flag a kernel that wrote nothing would pass the chroma check.
    bool changed = false;
    for (size_t i = 0; i < b.dst.size(); ++i) {
      if (i % 2 == 1) {
        ASSERT_EQ(b.dst[i], 77) << "chroma byte " << i;
      } else {
        changed = changed || b.dst[i] != 100;
      }
    }
    EXPECT_TRUE(changed);
  }
}

// A plain reference of every member: per pixel, the closed forms of the
// interpolation and the blend rules.
struct Member {
  UpsampleBlendFn f;
  int32_t step;
  // When interpWeight is false, a ramped block still interpolates its values but keeps its
  // upper-left weight throughout. When allFlat is set, the threshold has no effect.
  bool tone, interpWeight, allFlat;
  int32_t threshold;
};

// Starts from a copy of the band's destination and writes each pixel at most once, so p is still
// the input value when it is read.
void Reference(const Member& m, const Band& in, std::vector<uint8_t>* out) {
  *out = in.dst;
  int32_t col = 0;
  const int32_t ps = in.n + 1;
  for (int32_t i = 0; i < in.n; ++i) {
    const int32_t c = static_cast<int32_t>(in.counts[i]);
    const int32_t w = in.weight[i], v = in.low[i];
    const int32_t N = in.toneNear[v], F = in.toneFar[v];
    // Tone weight of pixel p against target q. The limits come from the block's upper-left value
    // even when q is interpolated. The result can be zero or negative, which callers must treat as
    // no change: a negative weight would push the pixel away from the target.
    auto tw = [&](int32_t p, int32_t q, int32_t wt) {
      if (F < p && p < q) return p < N ? wt - 26 : (p < in.dark ? wt - 13 : wt);
      return wt - 38 < 38 ? wt - 38 : 38;
    };
    if (w != 0) {
      // The comparison is inclusive: a weight of 45 is flat for a threshold of 45, while 46 ramps
      // unless the block is the last.
      const bool flat = m.allFlat || w <= m.threshold || i == in.n - 1;
      const int64_t rc = 1024 / (c + 1), rr = 1024 / (in.R + 1);
      const int32_t a = in.low[i], bb = in.low[i + 1], e = in.low[ps + i], g = in.low[ps + i + 1];
      const int32_t w1 = in.weight[i + 1], w2 = in.weight[ps + i], w3 = in.weight[ps + i + 1];
      for (int32_t k = 0; k < in.R; ++k) {
        for (int32_t j = 0; j < c; ++j) {
          uint8_t& px = (*out)[static_cast<size_t>(k) * in.stride + (col + j) * m.step];
          const int32_t p = px;
          if (flat) {
            const int32_t u = m.tone ? tw(p, v, w) : w;
            // Without tone the weight is at least 1 here, since blocks of weight 0 were skipped
            // above.
            if (!m.tone || u >= 1) px = static_cast<uint8_t>(Blend(p, v, u));
            continue;
          }
          const int64_t S = (int64_t{a} << 10) + k * ((e - a) * rr);
          const int64_t H = (bb - a) * rc + k * (((a + g - bb - e) * rc * rr) >> 10);
          const int32_t t = static_cast<int32_t>((S + j * H) >> 10);
          int32_t wt = w;
          if (m.interpWeight) {
            const int64_t WS = (int64_t{w} << 10) + k * ((w2 - w) * rr);
            const int64_t WH = (w1 - w) * rc + k * (((w + w3 - w1 - w2) * rc * rr) >> 10);
            wt = static_cast<int32_t>((WS + j * WH) >> 10);
          }
          // The tone rule compares the pixel with the row's value at the block's left edge, not
          // with the interpolated t that it blends towards.
          const int32_t u = m.tone ? tw(p, static_cast<int32_t>(S >> 10), wt) : wt;
          // With weights up to 128, a tone kernel gets here only at full weight, as the reduced
          // ones reach at most 128 - 13 = 115.
          if (u >= 125) {
            px = static_cast<uint8_t>(t);
          } else if (u >= 1) {
            px = static_cast<uint8_t>(Blend(p, t, u));
          }
        }
      }
    }
    // Skipped blocks must advance the column too, or later blocks would be compared at the wrong
    // pixels.
    col += c;
  }
}

TEST(UpsampleBlend, EveryMemberMatchesAPlainReference) {
  // The plain Fixed rows carry the same rules as the plain 45 rows, so both kernels must match the
  // same reference byte for byte.
  const Member members[] = {
      {UpsampleBlendTonePlanar45, 1, true, false, false, 45},
      {UpsampleBlendTonePlanar64, 1, true, false, false, 64},
      {UpsampleBlendTonePlanarFixed, 1, true, true, false, 45},
      {UpsampleBlendTonePacked45, 2, true, false, false, 45},
      {UpsampleBlendTonePacked64, 2, true, false, false, 64},
      {UpsampleBlendTonePackedFixed, 2, true, true, false, 45},
      {UpsampleBlendPlanar45, 1, false, true, false, 45},
      {UpsampleBlendPlanar64, 1, false, true, false, 64},
      {UpsampleBlendPlanarFixed, 1, false, true, false, 45},
      {UpsampleBlendPacked45, 2, false, true, false, 45},
      {UpsampleBlendPacked64, 2, false, true, false, 64},
      {UpsampleBlendPackedFixed, 2, false, true, false, 45},
      {UpsampleBlendFlatTonePlanar, 1, true, false, true, 0},
      {UpsampleBlendFlatTonePacked, 2, true, false, true, 0},
      {UpsampleBlendFlatPlanar, 1, false, false, true, 0},
      {UpsampleBlendFlatPacked, 2, false, false, true, 0},
  };
  // The fixed seed makes failures repeatable. All members draw from one generator, so adding or
  // reordering rows changes the bands of those that follow.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255), weight(0, 128), count(1, 24), rows(1, 24);
  for (const Member& m : members) {
    for (int trial = 0; trial < 30; ++trial) {
      // One to seven blocks; with a single block only the flat last-block path runs.
      std::vector<uint32_t> counts(1 + trial % 7);
      for (auto& c : counts) c = static_cast<uint32_t>(count(rng));
      Band b(counts, rows(rng), m.step);
      // Random bytes fill the chroma positions too, so comparing the whole buffer also catches
      // stray writes there.
      for (auto& v : b.dst) v = static_cast<uint8_t>(byte(rng));
      for (auto& v : b.weight) v = static_cast<uint8_t>(weight(rng));
      for (auto& v : b.low) v = static_cast<uint8_t>(byte(rng));
      for (int j = 0; j < 256; ++j) {
        // Far is at most 127 and near adds at most 63, so near never falls below far and the sum
        // of 190 at most fits a byte.
        b.toneFar[j] = static_cast<uint8_t>(byte(rng) / 2);
        b.toneNear[j] = static_cast<uint8_t>(b.toneFar[j] + byte(rng) / 4);
      }
      b.dark = byte(rng);
      std::vector<uint8_t> want;
      // The reference has to run first, because Run overwrites the destination in place.
      Reference(m, b, &want);
      b.Run(m.f);
      ASSERT_EQ(b.dst, want) << "member " << (&m - members) << " trial " << trial;
    }
  }
}

TEST(UpsampleBlend, KernelChoice) {
  struct Case {
    GtFormat format;
    uint32_t type, quality;
    UpsampleBlendFn main, last;
  };
  // Type 1 selects the tone kernels, and types 2 and 3 the plain ones. Quality 1, 2 and 3 select
  // the 64, 45 and Fixed variants of the main kernel, while the last kernel depends only on type
  // and layout.
  const Case cases[] = {
      {GT_FORMAT_YUYV, 1, 1, UpsampleBlendTonePacked64, UpsampleBlendFlatTonePacked},
      {GT_FORMAT_UYVY, 1, 2, UpsampleBlendTonePacked45, UpsampleBlendFlatTonePacked},
      {GT_FORMAT_YUYV, 1, 3, UpsampleBlendTonePackedFixed, UpsampleBlendFlatTonePacked},
      {GT_FORMAT_YUYV, 2, 1, UpsampleBlendPacked64, UpsampleBlendFlatPacked},
      {GT_FORMAT_UYVY, 3, 3, UpsampleBlendPackedFixed, UpsampleBlendFlatPacked},
      {GT_FORMAT_NV12, 1, 1, UpsampleBlendTonePlanar64, UpsampleBlendFlatTonePlanar},
      {GT_FORMAT_I420, 1, 2, UpsampleBlendTonePlanar45, UpsampleBlendFlatTonePlanar},
      {GT_FORMAT_YUV444_PLANAR, 1, 3, UpsampleBlendTonePlanarFixed, UpsampleBlendFlatTonePlanar},
      {GT_FORMAT_YUV422_PLANAR, 2, 2, UpsampleBlendPlanar45, UpsampleBlendFlatPlanar},
      {GT_FORMAT_NV12, 3, 1, UpsampleBlendPlanar64, UpsampleBlendFlatPlanar},
  };
  for (const Case& c : cases) {
    UpsampleBlendFn main = nullptr, last = nullptr;
    ASSERT_TRUE(ChooseUpsampleKernels(c.format, c.type, c.quality, &main, &last));
    EXPECT_EQ(main, c.main);
    EXPECT_EQ(last, c.last);
  }
  UpsampleBlendFn main = nullptr, last = nullptr;
  // Each call has a single argument outside the accepted set, so each refusal is pinned on its
  // own.
  EXPECT_FALSE(ChooseUpsampleKernels(GT_FORMAT_YVYU, 1, 1, &main, &last));
  EXPECT_FALSE(ChooseUpsampleKernels(GT_FORMAT_YUV444, 1, 1, &main, &last));
  EXPECT_FALSE(ChooseUpsampleKernels(GT_FORMAT_NV12, 0, 1, &main, &last));
  EXPECT_FALSE(ChooseUpsampleKernels(GT_FORMAT_NV12, 1, 4, &main, &last));
  EXPECT_FALSE(ChooseUpsampleKernels(GT_FORMAT_NV12, 4, 1, &main, &last));
}

// The generated tables against their rules and pinned rows.
TEST(SmoothTables, StrengthRuleAndPinnedRows) {
  const int32_t pinned[][2] = {{0, 0},     {8, 3},     {16, 8},     {64, 129},
                               {100, 315}, {128, 516}, {200, 1260}, {255, 2048}};
  for (const auto& p : pinned) EXPECT_EQ(kSmoothStrength[p[0]], p[1]) << p[0];
  for (int l = 0; l < 256; ++l) {
    const double rule = 2048.0 * l * l / (255.0 * 255.0);
    // The tolerance is a whole unit because entries are not simply rounded to nearest: at level 8
    // the rule gives about 2.02 and the table holds 3.
    EXPECT_LE(std::abs(kSmoothStrength[l] - rule), 1.0) << l;
    if (l > 0) {
      // A tolerance of 1 alone would let neighbouring entries dip, so the order is checked
      // separately.
      EXPECT_GE(kSmoothStrength[l], kSmoothStrength[l - 1]) << l;
    }
  }
  // Levels past 255 take the last entry.
  EXPECT_EQ(SmoothStrengthOfLevel(300), 2048);
}

TEST(SmoothTables, ReciprocalsFollowTheirRulePastTwenty) {
  const int32_t first[20] = {1024, 512, 341, 256, 204, 170, 146, 128, 113, 102,
                             93,   85,  78,  73,  68,  64,  60,  56,  53,  51};
  for (int k = 0; k < 20; ++k) EXPECT_EQ(kRecipQ10[k], first[k]);
  for (uint32_t k = 0; k < kRecipQ10Entries; ++k) ASSERT_EQ(RecipQ10(k), 1024 / int32_t(k + 1));
  // 1024 / 1024 is the last nonzero reciprocal; from index 1024 on the truncated quotient is 0.
  EXPECT_EQ(RecipQ10(1023), 1);
  EXPECT_EQ(RecipQ10(1024), 0);
  EXPECT_EQ(RecipQ10(40000), 0);
}

}  // namespace
