// The 136 feature evaluators against a brute-force computation on the pixels,
// and the orientation relations: an oriented evaluator on a window gives what
// the upright evaluator gives on the window turned and mirrored back.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dq_internal.h"

namespace {

// Checks the feature evaluators against slow references that add up pixels one by one. A Plane
// holds random pixels and their integral image, Context points the evaluator's window at that
// integral, and the brute-force functions read the same pixels directly. Both sides end in a
// lookup table whose entries are all different, so equal results mean equal table indices. Pixels
// must be filled before Integrate is called, and Integrate before any evaluator runs. The
// generators are seeded with constants, so a failing trial can be repeated.
struct Plane {
  int32_t W, H;
  std::vector<uint8_t> px;
  std::vector<uint32_t> I;
  Plane(int32_t w, int32_t h) : W(w), H(h), px(static_cast<size_t>(w) * h), I(static_cast<size_t>(w) * h) {}
  void Integrate() {
    const GtRect all = {0, 0, W, H};
    DqBuildIntegral(W, px.data(), W, I.data(), nullptr, &all, 0);
  }
  // Sum of pixels [c0, c1) x [r0, r1) in window coordinates from (x, y).
  int64_t Sum(int32_t x, int32_t y, int32_t c0, int32_t c1, int32_t r0, int32_t r1) const {
    // No bounds check is made here, so callers must keep the rectangle inside the plane; an empty
    // range gives 0.
    int64_t s = 0;
    for (int32_t r = r0; r < r1; ++r) {
      for (int32_t c = c0; c < c1; ++c) s += px[static_cast<size_t>(y + r) * W + x + c];
    }
    return s;
  }
};

DqWindowContext Context(const Plane& p, int32_t x, int32_t y, uint32_t scale, int32_t side,
                        int32_t n1, const DqFeatureTable* table) {
  DqWindowContext c{};
  // Points one row above and one column left of the window, because a rectangle sum needs the
  // integral just outside its top and left edges. So x and y must be at least 1; a window at (1,
  // 1) starts at I[0]. The context keeps a pointer into p, which must outlive it.
  c.integral = p.I.data() + static_cast<int64_t>(y - 1) * p.W + (x - 1);
  c.stride = static_cast<uint32_t>(p.W);
  c.scale = scale;
  // The scale is a fixed-point factor with 1024 for 1.0, and the cell step drops the fraction:
  // 1500 gives 1 and 2048 gives 2.
  c.cellStep = static_cast<int32_t>(scale >> 10);
  c.cellRowStep = p.W * c.cellStep;
  c.windowSide = side;
  c.contrastNorm = n1;
  c.areaNorm = DqAreaNorm(scale);
  c.features = table;
  return c;
}

// Turns a raw cell difference into a lookup index from 0 to 63, with 32 as the entry for zero. The
// products wrap at 32 bits rather than widen, so the order multiply, shift, multiply is part of
// the result and cannot be rearranged.
int32_t Quantise(int64_t D, int32_t n1, uint32_t n2, uint8_t shift) {
  const int32_t t = WrapMul32(n1, static_cast<int32_t>(D));
  // C++ leaves a shift of a 32-bit value by 32 or more undefined, so such shifts are spelled out
  // as the sign: -1 for negative, otherwise 0.
  const int32_t sh = shift >= 32 ? (t < 0 ? -1 : 0) : t >> shift;
  const int32_t v = WrapMul32(static_cast<int32_t>(n2), sh);
  // The right shift rounds down, not towards zero, so v = -1 gives 31 while v = 1 gives 32.
  const int32_t idx = 32 + (v >> 15);
  return idx < 0 ? 0 : idx > 63 ? 63 : idx;
}

// Upright rectangle feature straight from the pixel sums.
int32_t BruteRect(const Plane& p, int32_t x0, int32_t y0, uint32_t scale, int32_t n1,
                  const DqRectClassifier& r) {
  // Each coordinate and size is scaled on its own and rounded down, so scaled parts need not add
  // up to the scaled whole. At scale 1500, f(1) = 1, f(2) = 2 and f(3) = 4. Scaling an edge such
  // as x + w in one go would therefore give other rectangles.
  auto f = [scale](int32_t v) { return WrapMul32(static_cast<int32_t>(scale), v) >> 10; };
  const int32_t x = f(r.x), y = f(r.y), w = f(r.w), h = f(r.h);
  auto S = [&](int32_t c0, int32_t c1, int32_t r0, int32_t r1) { return p.Sum(x0, y0, c0, c1, r0, r1); };
  int64_t D = 0;
  // The point (x, y) is a corner shared by the cells, with the first cell to its left and above.
  // Where a sum covers the whole shape, the part to be subtracted is already in it once, so its
  // factor is one higher than its weight: kind 14 takes 9 centres from nine cells, leaving eight
  // outer cells against eight centres. Every kind balances to D = 0 on uniform pixels.
  switch (r.kind) {
    case 9: D = S(x - w, x, y - h, y) - S(x, x + w, y - h, y); break;
    case 10: D = S(x - w, x, y - h, y) - S(x - w, x, y, y + h); break;
    case 11: D = S(x - w, x + 2 * w, y - h, y) - 3 * S(x, x + w, y - h, y); break;
    case 12: D = S(x - w, x, y - h, y + 2 * h) - 3 * S(x - w, x, y, y + h); break;
    case 13: D = S(x - w, x, y - h, y) + S(x, x + w, y, y + h) - S(x, x + w, y - h, y) - S(x - w, x, y, y + h); break;
    case 14: D = S(x - w, x + 2 * w, y - h, y + 2 * h) - 9 * S(x, x + w, y, y + h); break;
    case 15: D = S(x - w, x + 3 * w, y - h, y) - 2 * S(x, x + 2 * w, y - h, y); break;
    default: D = S(x - w, x, y - h, y + 3 * h) - 2 * S(x - w, x, y, y + 2 * h); break;
  }
  return r.lut[Quantise(D, n1, DqAreaNorm(scale), r.shift)];
}

int32_t BruteBlock(const Plane& p, int32_t x0, int32_t y0, uint32_t scale, const DqBlockClassifier& b) {
  auto f = [scale](int32_t v) { return WrapMul32(static_cast<int32_t>(scale), v) >> 10; };
  // The position is scaled with its fraction but the cell side uses whole steps only. At scale
  // 1500 a cell stays 1 pixel wide while x = 10 moves to 14. The point (a, bb) is the top left
  // corner of the middle cell.
  const int32_t a = f(b.x), bb = f(b.y), s = static_cast<int32_t>(scale >> 10);
  int64_t cell[9], T = 0;
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t i = 0; i < 3; ++i) {
      cell[j * 3 + i] = p.Sum(x0, y0, a + (i - 1) * s, a + i * s, bb + (j - 1) * s, bb + j * s);
      // The kind, 0 to 8, names the one cell left out of both the total and the code.
      if (j * 3 + i != b.kind) T += cell[j * 3 + i];
    }
  }
  uint32_t code = 0;
  for (int32_t k = 0; k < 9; ++k) {
    if (k == b.kind) continue;
    // Compares a cell with the mean of the eight used cells without dividing. The test is strict,
    // so equal cells give 0 bits. The first cell used ends up as the highest of eight bits: with
    // kind 4 and only cell 0 above the mean, the code is 128.
    code = (code << 1) | (T < 8 * cell[k] ? 1u : 0u);
  }
  return b.lut[code];
}

// Every entry differs from the others in its table, so an index that is off by one shows up as a
// wrong value. Records keep pointers to these arrays, so the object must outlive them.
struct Luts {
  int16_t rect[64];
  int16_t block[256];
  Luts() {
    for (int32_t i = 0; i < 64; ++i) rect[i] = static_cast<int16_t>(1000 + i);
    for (int32_t i = 0; i < 256; ++i) block[i] = static_cast<int16_t>(-300 + 7 * i);  // also negative
  }
};

// A random record whose cells lie inside the window (model units 0..W).
DqRectClassifier RandomRect(std::mt19937& rng, uint8_t kind, int32_t W, const int16_t* lut) {
  // The extent of the shape around (x, y), in cell widths (a0 to a1) and cell heights (b0 to b1).
  // It must agree with the rectangles in BruteRect; kind 15, for example, runs from x - w to x + 3
  // * w.
  int32_t a0 = -1, a1 = 1, b0 = -1, b1 = 0;
  switch (kind) {
    case 10: a1 = 0; b1 = 1; break;
    case 11: a1 = 2; break;
    case 12: a1 = 0; b1 = 2; break;
    case 13: b1 = 1; break;
    case 14: a1 = 2; b1 = 2; break;
    case 15: a1 = 3; break;
    case 16: a1 = 0; b1 = 3; break;
    default: break;
  }
  // Draws until a record fits. Small cells always have room, so the loop ends; for kind 15, four
  // widths must fit, which limits w to 5 in a window of 22.
  for (;;) {
    DqRectClassifier r{};
    r.kind = kind;
    r.w = static_cast<uint8_t>(1 + rng() % (W / 2));
    r.h = static_cast<uint8_t>(1 + rng() % (W / 2));
    r.x = static_cast<uint8_t>(rng() % (W + 1));
    r.y = static_cast<uint8_t>(rng() % (W + 1));
    r.shift = static_cast<uint8_t>(2 + rng() % 8);
    // About one record in sixteen gets a shift of 32 to 35, to reach the sign-only branch of
    // Quantise.
    if (rng() % 16 == 0) r.shift = 32 + rng() % 4;
    r.lut = lut;
    // Checking in model units is enough at larger scales too: rounding down never makes separately
    // scaled parts exceed the scaled sum, so the scaled shape stays inside the scaled window.
    if (r.x + a0 * r.w >= 0 && r.x + a1 * r.w <= W && r.y + b0 * r.h >= 0 && r.y + b1 * r.h <= W) return r;
  }
}

DqBlockClassifier RandomBlock(std::mt19937& rng, uint8_t kind, int32_t W, const int16_t* lut) {
  DqBlockClassifier b{};
  b.kind = kind;
  // The range 1 to W - 2 leaves one cell before and two cells from this corner onwards, which is
  // what the 3 x 3 grid needs.
  b.x = static_cast<uint8_t>(1 + rng() % (W - 2));
  b.y = static_cast<uint8_t>(1 + rng() % (W - 2));
  b.lut = lut;
  return b;
}

TEST(FeatureEvaluators, UprightMatchesPixelSumsOverRandomWindows) {
  std::mt19937 rng(7);
  const Luts luts;
  Plane p(160, 120);
  for (auto& v : p.px) v = static_cast<uint8_t>(rng());
  p.Integrate();
  for (int32_t trial = 0; trial < 3000; ++trial) {
    // The side alternates with period 2 and the kind with period 17, so the 34 pairings all recur
    // through the 3000 trials.
    const int32_t side = trial % 2 ? 22 : 14;
    const uint32_t scale = 1024 + rng() % 3000;
    // The window side in pixels, at most (22 * 4023) >> 10 = 86, which still leaves room in the
    // height of 120.
    const int32_t n = static_cast<int32_t>((side * scale) >> 10);
    // Starts at 1 because Context steps back one row and one column.
    const int32_t x = 1 + static_cast<int32_t>(rng() % (p.W - n - 1));
    const int32_t y = 1 + static_cast<int32_t>(rng() % (p.H - n - 1));
    const int32_t n1 = 14 + static_cast<int32_t>(rng() % 200);
    const DqWindowContext c = Context(p, x, y, scale, side, n1, &DqFeatureTableRoll0);
    const uint8_t kind = static_cast<uint8_t>(trial % 17);
    if (kind >= 9) {
      const DqRectClassifier r = RandomRect(rng, kind, side, luts.rect);
      // The table is indexed by kind and takes a common record type, so the record behind the cast
      // must match: rectangles for 9 to 16, blocks for 0 to 8.
      ASSERT_EQ(DqFeatureTableRoll0.eval[kind](&c, reinterpret_cast<const DqWeakClassifier*>(&r)),
                BruteRect(p, x, y, scale, n1, r)) << "kind " << int(kind) << " trial " << trial;
    } else {
      const DqBlockClassifier b = RandomBlock(rng, kind, side, luts.block);
      ASSERT_EQ(DqFeatureTableRoll0.eval[kind](&c, reinterpret_cast<const DqWeakClassifier*>(&b)),
                BruteBlock(p, x, y, scale, b)) << "kind " << int(kind) << " trial " << trial;
    }
  }
}

// Pixel maps of the orientations: window pixel (x, y) of the upright view is
// image pixel map(x, y).
void PixelMap(int32_t o, int32_t W, int32_t x, int32_t y, int32_t* mx, int32_t* my) {
  // With W = 22, DQ_ROLL90 sends (0, 0) to (21, 0) and (21, 0) to (21, 21), so the upright top row
  // runs down the right column of the image. The default case swaps the coordinates. The test also
  // uses o to index kDqFeatureTables, so these constants and the table order must agree.
  switch (o) {
    case DQ_ROLL0: *mx = x; *my = y; break;
    case DQ_ROLL0_MIRROR: *mx = W - 1 - x; *my = y; break;
    case DQ_ROLL90: *mx = W - 1 - y; *my = x; break;
    case DQ_ROLL90_MIRROR: *mx = W - 1 - y; *my = W - 1 - x; break;
    case DQ_ROLL180: *mx = W - 1 - x; *my = W - 1 - y; break;
    case DQ_ROLL180_MIRROR: *mx = x; *my = W - 1 - y; break;
    case DQ_ROLL270: *mx = y; *my = W - 1 - x; break;
    default: *mx = y; *my = x; break;
  }
}

// Runs at scale 1024, where scaling changes no coordinate, so turning the record and turning the
// pixels agree exactly.
TEST(FeatureEvaluators, OrientedEqualsUprightOnTransformedWindow) {
  std::mt19937 rng(11);
  const Luts luts;
  int32_t checked = 0;
  for (int32_t trial = 0; trial < 4000; ++trial) {
    const int32_t side = trial % 2 ? 22 : 14;
    // Window content X with a one-pixel border for the integral.
    Plane X(side + 1, side + 1), U(side + 1, side + 1);
    for (auto& v : X.px) v = static_cast<uint8_t>(rng() % 256);
    const int32_t o = static_cast<int32_t>(rng() % 8);
    for (int32_t yy = 0; yy < side; ++yy) {
      for (int32_t xx = 0; xx < side; ++xx) {
        int32_t mx, my;
        PixelMap(o, side, xx, yy, &mx, &my);
        // The + 1 skips the border. U keeps a zero border while X has a random one, so the results
        // match only if the border cancels out of the rectangle sums.
        U.px[static_cast<size_t>(yy + 1) * U.W + xx + 1] = X.px[static_cast<size_t>(my + 1) * X.W + mx + 1];
      }
    }
    X.Integrate();
    U.Integrate();
    const int32_t n1 = 14 + static_cast<int32_t>(rng() % 300);
    const DqWindowContext cx = Context(X, 1, 1, 1024, side, n1, kDqFeatureTables[o]);
    const DqWindowContext cu = Context(U, 1, 1, 1024, side, n1, &DqFeatureTableRoll0);
    const uint8_t kind = static_cast<uint8_t>(rng() % 17);
    if (kind >= 9) {
      const DqRectClassifier r = RandomRect(rng, kind, side, luts.rect);
      const auto* rec = reinterpret_cast<const DqWeakClassifier*>(&r);
      ASSERT_EQ(kDqFeatureTables[o]->eval[kind](&cx, rec), DqFeatureTableRoll0.eval[kind](&cu, rec))
          << "kind " << int(kind) << " orientation " << o;
    } else {
      const DqBlockClassifier b = RandomBlock(rng, kind, side, luts.block);
      const auto* rec = reinterpret_cast<const DqWeakClassifier*>(&b);
      ASSERT_EQ(kDqFeatureTables[o]->eval[kind](&cx, rec), DqFeatureTableRoll0.eval[kind](&cu, rec))
          << "kind " << int(kind) << " orientation " << o;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 4000);
}

// At larger scales the oriented rectangle evaluators place the image layout's
// reference point from one rounding; pinned against the worked layouts.
TEST(FeatureEvaluators, OrientedLayoutsAtScaleFollowTheWorkedExamples) {
  std::mt19937 rng(3);
  const Luts luts;
  Plane p(120, 120);
  for (auto& v : p.px) v = static_cast<uint8_t>(rng());
  p.Integrate();
  const uint32_t scale = 1500;
  const int32_t W = 22;
  auto f = [scale](int32_t v) { return (static_cast<int32_t>(scale) * v) >> 10; };
  for (int32_t t = 0; t < 200; ++t) {
    const int32_t n1 = 20 + t;
    const DqWindowContext c0m = Context(p, 5, 7, scale, W, n1, &DqFeatureTableRoll0Mirror);
    DqRectClassifier r = RandomRect(rng, 10, W, luts.rect);
    // Kind 10 mirrored: right edge f(W + w - x), left edge one w' before it.
    {
      // The mirrored edge is rounded once from the model value. With x = 8 and w = 3, R = f(17) =
      // 24 and the cell is columns 20 to 23; mirroring the scaled upright cell inside 32 pixels
      // would give 21 to 24.
      const int32_t R = f(W + r.w - r.x), w = f(r.w), y = f(r.y), h = f(r.h);
      const int64_t D = p.Sum(5, 7, R - w, R, y - h, y) - p.Sum(5, 7, R - w, R, y, y + h);
      ASSERT_EQ(DqFeatureTableRoll0Mirror.eval[10](&c0m, reinterpret_cast<const DqWeakClassifier*>(&r)),
                r.lut[Quantise(D, n1, DqAreaNorm(scale), r.shift)]);
    }
    // Kind 10 turned by 90: shared vertical edge at f(W - y), rows f(x) - w' .. f(x).
    {
      const DqWindowContext c90 = Context(p, 5, 7, scale, W, n1, &DqFeatureTableRoll90);
      // Upright rows become columns counted from the right, so the upper cell lands right of E and
      // is the positive one. For y = 10, E = f(12) = 17, whereas f(22) - f(10) would be 18.
      const int32_t E = f(W - r.y), h = f(r.h), x = f(r.x), w = f(r.w);
      const int64_t D = p.Sum(5, 7, E, E + h, x - w, x) - p.Sum(5, 7, E - h, E, x - w, x);
      ASSERT_EQ(DqFeatureTableRoll90.eval[10](&c90, reinterpret_cast<const DqWeakClassifier*>(&r)),
                r.lut[Quantise(D, n1, DqAreaNorm(scale), r.shift)]);
    }
    // Kind 9 turned by 270: columns f(y) - h' .. f(y), lower cell minus upper
    // cell about row f(W - x).
    {
      const DqRectClassifier r9 = RandomRect(rng, 9, W, luts.rect);
      const DqWindowContext c270 = Context(p, 5, 7, scale, W, n1, &DqFeatureTableRoll270);
      // Upright columns become rows counted from the bottom, so the left cell, positive in kind 9,
      // ends up below E.
      const int32_t Y = f(r9.y), h = f(r9.h), E = f(W - r9.x), w = f(r9.w);
      const int64_t D = p.Sum(5, 7, Y - h, Y, E, E + w) - p.Sum(5, 7, Y - h, Y, E - w, E);
      ASSERT_EQ(DqFeatureTableRoll270.eval[9](&c270, reinterpret_cast<const DqWeakClassifier*>(&r9)),
                r9.lut[Quantise(D, n1, DqAreaNorm(scale), r9.shift)]);
    }
  }
}

TEST(FeatureEvaluators, EdgeCases) {
  const Luts luts;
  Plane p(40, 40);
  for (auto& v : p.px) v = 77;
  p.Integrate();
  // A uniform window: block patterns give code 0, rectangle features index 32.
  for (int32_t o = 0; o < 8; ++o) {
    const DqWindowContext c = Context(p, 3, 3, 1024, 22, 50, kDqFeatureTables[o]);
    for (uint8_t k = 0; k < 9; ++k) {
      // The initialisers are positional, so reordering the fields of the record would change what
      // is tested here and in the rectangle case below.
      const DqBlockClassifier b{0, k, 10, 10, 0, luts.block};
      EXPECT_EQ(kDqFeatureTables[o]->eval[k](&c, reinterpret_cast<const DqWeakClassifier*>(&b)), luts.block[0]);
    }
    for (uint8_t k = 9; k < 17; ++k) {
      const DqRectClassifier r{0, k, 8, 8, 3, 3, 5, {0, 0}, luts.rect};
      EXPECT_EQ(kDqFeatureTables[o]->eval[k](&c, reinterpret_cast<const DqWeakClassifier*>(&r)), luts.rect[32]);
    }
  }
  // Index 31 for v in [-32768, -1], 32 for [0, 32767], 63 and 0 at saturation.
  EXPECT_EQ(Quantise(-1, 1, 1, 0), 31);
  EXPECT_EQ(Quantise(-32768, 1, 1, 0), 31);
  EXPECT_EQ(Quantise(32767, 1, 1, 0), 32);
  // This and the next case reach the ends without the clamp: 32 + 31 = 63 and 32 - 32 = 0.
  EXPECT_EQ(Quantise((1 << 20) - (1 << 15), 1, 1, 0), 63);
  EXPECT_EQ(Quantise(-(1 << 20), 1, 1, 0), 0);
  // A shift of 32 or more: index 32 for a non-negative product, 31 otherwise.
  EXPECT_EQ(Quantise(5, 3, 1000, 40), 32);
  // The product -15 becomes -1, then -1000 after the second factor, and -1000 >> 15 is -1, which
  // gives 31.
  EXPECT_EQ(Quantise(-5, 3, 1000, 32), 31);
  // Every table slot holds the evaluator of its kind; the maps hold the
  // documented orientations.
  EXPECT_EQ(DqFrontalOrientationMap[22], &DqFeatureTableRoll0);
  EXPECT_EQ(DqFrontalOrientationMap[2], &DqFeatureTableRoll0Mirror);
  EXPECT_EQ(DqFrontalOrientationMap[8], &DqFeatureTableRoll90Mirror);
  EXPECT_EQ(DqFrontalOrientationMap[14], &DqFeatureTableRoll180Mirror);
  // The maps have empty slots, so a looked-up pointer must be checked before use.
  for (int32_t k : {1, 5, 7, 11, 13, 17, 19, 23}) EXPECT_EQ(DqFrontalOrientationMap[k], nullptr);
  EXPECT_EQ(DqProfileOrientationMap[13], &DqFeatureTableRoll90Mirror);
  // Index 2 holds a table in the frontal map but none here, so the two maps cannot stand in for
  // each other.
  EXPECT_EQ(DqProfileOrientationMap[2], nullptr);
}

}  // namespace
