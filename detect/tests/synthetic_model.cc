/*
 * Draws simple dark-on-bright face and eye patterns and derives from the same drawings a set of
 * cascades that respond to them. For each of seven model specs, BuildModel renders jittered
 * windows, keeps rectangle features whose response stays steady, and turns their ranges into
 * look-up tables and thresholds. Build then files pointers to the finished cascades under their
 * tables, rolls and window sides. Models and drawn targets both go through DrawPattern and
 * PatternValue, so a change to a pattern changes both together. The set is linked by raw pointers
 * into its storage, which therefore stays allocated at a fixed place.
 */
#include "synthetic_model.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "dq_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Luma of a pattern at normalised face coordinates (u, v) in [0, 1).
int32_t PatternValue(SyntheticPattern p, double u, double v) {
  auto disc = [](double u0, double v0, double cx, double cy, double rx, double ry) {
    const double a = (u0 - cx) / rx, b = (v0 - cy) / ry;
    return a * a + b * b <= 1.0;
  };
  // A dark border of 7 percent on each side, about 1.5 pixels in a 22-pixel window, gives the face
  // patterns strong outer edges. The eye pattern has no border.
  const bool ring = u < 0.07 || u > 0.93 || v < 0.07 || v > 0.93;
  if (p != kPatternEye && ring) return 45;
  switch (p) {
    case kPatternFace:
      if (disc(u, v, 0.30, 0.38, 0.10, 0.08) || disc(u, v, 0.70, 0.38, 0.10, 0.08)) return 40;
      if (u > 0.30 && u < 0.70 && v > 0.70 && v < 0.80) return 60;
      if (u > 0.44 && u < 0.56 && v > 0.45 && v < 0.62) return 130;
      return 185;
    case kPatternHalfProfile:
      if (disc(u, v, 0.22, 0.38, 0.09, 0.08) || disc(u, v, 0.55, 0.38, 0.09, 0.08)) return 40;
      if (u > 0.18 && u < 0.50 && v > 0.70 && v < 0.80) return 60;
      if (u > 0.80) return 90;
      return 185;
    case kPatternProfile:
      if (disc(u, v, 0.35, 0.38, 0.10, 0.08)) return 40;
      if (u > 0.62) return 70;
      if (u > 0.15 && u < 0.45 && v > 0.70 && v < 0.80) return 60;
      return 185;
    case kPatternEye:
    default:
      if (disc(u, v, 0.5, 0.5, 0.30, 0.24)) return 35;
      return 180;
  }
}

// Side and canonical roll and pattern of each model.
struct ModelSpec {
  uint32_t id;
  int32_t side;
  double roll;
  SyntheticPattern pattern;
};


// Classifiers, stages and tables of one model. The cascades point at the stages inside this
// object, so a Built must not be copied or moved once BuildModel has filled it. Index 0 or 1
// selects one of two orders of the same classifiers.
struct Built {
  std::vector<DqRectClassifier> rects[2];
  std::vector<DqBlockClassifier> blocks[2];
  DqStage stages[2][2];
  DqCascade cascades[2];
  std::vector<int16_t> luts;
};

// A candidate rectangle with the lowest and highest table index it gave over the jittered samples.
// The strength only ranks candidates; lo and hi later shape its table.
struct Feature {
  DqRectClassifier rec;
  int32_t target;
  int32_t strength;
  int32_t lo = 0, hi = 0;
};

// A rendered sample window with its integral and contrast normaliser, as the
// window evaluation sees it at scale 1024.
struct Sample {
  std::vector<uint32_t> I, Q;
  DqWindowContext c;
};

void MakeSample(const ModelSpec& m, double dx, double dy, double scale, double droll, Sample* s) {
  // One spare pixel on each side supplies the row and column before the window that the integral
  // corners need, hence the centre at 1 + side / 2.
  const int32_t side = m.side, W = side + 2;
  std::vector<uint8_t> img(static_cast<size_t>(W) * W, 100);
  DrawPattern(img.data(), W, W, W, 1 + side / 2.0 + dx, 1 + side / 2.0 + dy, side * scale,
              m.roll + droll, m.pattern);
  s->I.assign(static_cast<size_t>(W) * W, 0);
  s->Q.assign(static_cast<size_t>(W) * W, 0);
  const GtRect all = {0, 0, W, W};
  DqBuildPatchIntegrals(W, img.data(), W, s->I.data(), s->Q.data(), 0, nullptr, &all, 0);
  const uint32_t A = static_cast<uint32_t>(side * side);
  auto box = [&](const std::vector<uint32_t>& v) {
    return v[static_cast<size_t>(side) * W + side] - v[side] - v[static_cast<size_t>(side) * W] + v[0];
  };
  int32_t bits = 0;
  for (uint32_t v = A; v; v >>= 1) ++bits;
  // With S and Q the sums of pixels and squares, V is (A * Q - S * S) / 2^20, so A / sqrt(V) comes
  // to about 1024 / deviation. For side 22, A is 484, a is 0 and b is 18. The product then peaks
  // at 121 * 31,472,100, about 3.81e9, which fits 32 bits. S is rounded down before squaring, so
  // the unsigned difference cannot wrap.
  const int32_t a = 2 * std::max(0, bits - 9), b = 18 - a;
  const uint32_t T = box(s->I) >> 10;
  const uint32_t V = (((A >> 2) * (box(s->Q) >> a)) >> b) - T * T;
  s->c = DqWindowContext{};
  s->c.integral = s->I.data();
  s->c.stride = static_cast<uint32_t>(W);
  s->c.scale = 1024;
  s->c.cellStep = 1;
  s->c.cellRowStep = W;
  s->c.windowSide = side;
  // A flat window has V = 0; the floor of 1 avoids a division by zero.
  s->c.contrastNorm = static_cast<int32_t>(A / std::max(1u, DqIsqrt(V)));
  s->c.areaNorm = 1024;
  s->c.features = &DqFeatureTableRoll0;
}

// Builds the two cascades of one model from the pattern rendered at the
// model's canonical view, shifted, scaled and turned a little, so that every
// chosen feature keeps its response over the jitter.
void BuildModel(const ModelSpec& m, Built* out) {
  const int32_t side = m.side;
  std::vector<Sample> samples;
  // The unshifted entry must stay first, as must scale 1.0 below, because samples[0] is used as
  // the reference window. Three scales by five shifts plus two turns make 17 samples.
  const double shifts[5][2] = {{0, 0}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const double scales[] = {1.0, 0.93, 1.07};
  for (double sc : scales) {
    for (const auto& sh : shifts) {
      samples.emplace_back();
      MakeSample(m, sh[0], sh[1], sc, 0, &samples.back());
    }
  }
  for (double dr : {-4.0, 4.0}) {
    samples.emplace_back();
    MakeSample(m, 0, 0, 1.0, dr, &samples.back());
  }
  // Taken only after the last sample is added, since growth of the vector would leave this
  // reference dangling.
  const DqWindowContext& c = samples[0].c;
  // Wrong scales and places that the chosen features should refuse.
  std::vector<Sample> negatives;
  const double negScales[] = {0.7, 0.78, 1.3, 1.45};
  for (double sc : negScales) {
    negatives.emplace_back();
    MakeSample(m, 0, 0, sc, 0, &negatives.back());
  }
  // 18 percent of the side, about 4 pixels at side 22, is well beyond the one-pixel jitter that
  // has to be accepted.
  const double negShift = side * 0.18;
  const double negShifts[4][2] = {{-negShift, 0}, {negShift, 0}, {0, -negShift}, {0, negShift}};
  for (const auto& sh : negShifts) {
    negatives.emplace_back();
    MakeSample(m, sh[0], sh[1], 1.0, 0, &negatives.back());
  }
  // An identity table: evaluating a classifier with it yields the table index itself instead of a
  // score. Its 256 entries cover the 64 rectangle indices as well as the block codes.
  static int16_t probe[256];
  for (int32_t i = 0; i < 256; ++i) probe[i] = static_cast<int16_t>(i);

  const bool eye = m.id == DQ_MODEL_EYE;
  const uint8_t faceKinds[] = {9, 10, 11, 12, 13};
  const uint8_t eyeKinds[] = {10, 12, 14, 16};
  const uint8_t* kinds = eye ? eyeKinds : faceKinds;
  const int32_t kindCount = eye ? 4 : 5;
  std::vector<Feature> cands;
  for (int32_t ki = 0; ki < kindCount; ++ki) {
    const uint8_t kind = kinds[ki];
    for (int32_t cw = 1; cw <= side / 3; cw += 1) {
      for (int32_t ch = 1; ch <= side / 3; ch += 1) {
        for (int32_t x = 0; x <= side; x += 2) {
          for (int32_t y = 0; y <= side; y += 2) {
            DqRectClassifier r{};
            r.kind = kind;
            r.x = static_cast<uint8_t>(x);
            r.y = static_cast<uint8_t>(y);
            r.w = static_cast<uint8_t>(cw);
            r.h = static_cast<uint8_t>(ch);
            // Extent of the feature in cells around its anchor (x, y), columns a0 to a1 and rows
            // b0 to b1. The initial values, two cells by one, serve kind 9.
            int32_t a0 = -1, a1 = 1, b0 = -1, b1 = 0;
            switch (kind) {
              case 10: a1 = 0; b1 = 1; break;
              case 11: a1 = 2; break;
              case 12: a1 = 0; b1 = 2; break;
              case 13: b1 = 1; break;
              case 14: a1 = 2; b1 = 2; break;
              case 16: a1 = 0; b1 = 3; break;
              default: break;
            }
            // Skips features that would leave the window. Kind 11 with cells 7 wide at side 22
            // needs x - 7 >= 0 and x + 14 <= 22, which leaves x = 8 on the even grid.
            if (x + a0 * cw < 0 || x + a1 * cw > side || y + b0 * ch < 0 || y + b1 * ch > side) continue;
            r.lut = probe;
            // The largest shift that gives enough margin wins, and the break below limits each
            // geometry to one candidate.
            for (int32_t shift = 7; shift >= 3; --shift) {
              r.shift = static_cast<uint8_t>(shift);
              int32_t lo = 63, hi = 0;
              for (const Sample& sm : samples) {
                const int32_t t = DqFeatureTableRoll0.eval[kind](&sm.c, reinterpret_cast<const DqWeakClassifier*>(&r));
                lo = std::min(lo, t);
                hi = std::max(hi, t);
              }
              // Margin: how far the whole range stays from the flat index 32.
              const int32_t margin = lo > 32 ? lo - 32 : hi < 32 ? 32 - hi : -1;
              if (margin >= 5) {
                int32_t refused = 0;
                for (const Sample& sm : negatives) {
                  const int32_t t = DqFeatureTableRoll0.eval[kind](&sm.c, reinterpret_cast<const DqWeakClassifier*>(&r));
                  refused += (t < lo - 2 || t > hi + 2);
                }
                // A range of 38 to 44 has margin 6; if five of the eight negatives fall outside 36
                // to 46, the strength is 24 - 6 + 125 = 143. Refusing wrong scales and places thus
                // outweighs a wider margin.
                Feature f{r, (lo + hi) / 2, margin * 4 - (hi - lo) + 25 * refused};
                f.lo = lo;
                f.hi = hi;
                cands.push_back(f);
                break;
              }
            }
          }
        }
      }
    }
  }
  // Stable, so equal strengths keep their generation order and the choice does not depend on the
  // sort.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Feature& l, const Feature& r) { return l.strength > r.strength; });
  std::vector<Feature> chosen;
  const size_t wantRects = eye ? 10 : 16;
  // Each round takes the strongest remaining feature of each kind, which mixes the kinds instead
  // of letting one fill the list. The bound of 64 rounds ends the loop when candidates run out, so
  // fewer than wantRects may be chosen.
  for (int32_t round = 0; round < 64 && chosen.size() < wantRects; ++round) {
    for (int32_t ki = 0; ki < kindCount; ++ki) {
      if (chosen.size() >= wantRects) break;
      for (const Feature& f : cands) {
        if (f.rec.kind != kinds[ki]) continue;
        bool close = false;
        for (const Feature& g : chosen) {
          // Anchors lie on even coordinates, so a distance below 3 means 0 or 2. Cell size is
          // ignored, and a feature already chosen rejects itself at distance 0.
          close |= std::abs(g.rec.x - f.rec.x) + std::abs(g.rec.y - f.rec.y) < 3 && g.rec.kind == f.rec.kind;
        }
        if (close) continue;
        chosen.push_back(f);
        break;
      }
    }
  }
  // Block patterns on the pattern's own codes.
  struct BlockFeature {
    DqBlockClassifier rec;
    int32_t code;
  };
  std::vector<BlockFeature> blocks;
  const uint8_t blockKinds[] = {0, 1, 2, 3, 5, 6, 7, 8};
  for (int32_t i = 0; i < 6; ++i) {
    DqBlockClassifier bk{};
    bk.kind = blockKinds[i % 8];
    // The remainder keeps the anchor between 1 and side - 2.
    bk.x = static_cast<uint8_t>(1 + (i * 5) % (side - 2));
    bk.y = static_cast<uint8_t>(1 + (i * 7) % (side - 2));
    bk.lut = probe;
    const int32_t code = DqFeatureTableRoll0.eval[bk.kind](&c, reinterpret_cast<const DqWeakClassifier*>(&bk));
    blocks.push_back(BlockFeature{bk, code});
  }
  const size_t nr = chosen.size(), nb = blocks.size();
  if (getenv("DQ_SYNTH_DEBUG")) {
    fprintf(stderr, "model %u: %zu rects:", m.id, nr);
    for (const Feature& f : chosen) fprintf(stderr, " k%u(%u,%u,%u,%u)=%d", f.rec.kind, f.rec.x, f.rec.y, f.rec.w, f.rec.h, f.target);
    fprintf(stderr, " N1 %d\n", c.contrastNorm);
  }
  // Sized once, before any pointer into it is taken; resizing later would leave the classifiers'
  // lut pointers dangling. With 16 rectangles and 6 blocks, the block tables start at entry 1024
  // and the total is 2560.
  out->luts.assign(nr * 64 + nb * 256, 0);
  for (size_t i = 0; i < nr; ++i) {
    for (int32_t k = 0; k < 64; ++k) {
      // The seen range, widened by one on each side, scores 100 and each step beyond costs 20. For
      // 38 to 44, indices 37 to 45 give 100, 36 gives 80 and 32 gives 0.
      const int32_t lo = chosen[i].lo - 1, hi = chosen[i].hi + 1;
      const int32_t off = k < lo ? lo - k : k > hi ? k - hi : 0;
      out->luts[i * 64 + k] = static_cast<int16_t>(std::max(0, 100 - 20 * off));
    }
  }
  for (size_t i = 0; i < nb; ++i) {
    for (int32_t k = 0; k < 256; ++k) {
      // The code was measured on the reference window alone and may change under jitter, so other
      // codes still earn 30.
      out->luts[nr * 64 + i * 256 + k] = static_cast<int16_t>(k == blocks[i].code ? 60 : 30);
    }
  }
  // Cumulative thresholds: each rectangle feature must give 45 on average,
  // each block pattern 25.
  for (int32_t which = 0; which < 2; ++which) {
    out->rects[which].clear();
    out->blocks[which].clear();
    int32_t threshold = 0;
    for (size_t k = 0; k < nr; ++k) {
      // The second cascade runs each stage backwards. Thresholds depend on the position k and not
      // on the feature, so both orders get the same sequence.
      const size_t i = which == 0 ? k : nr - 1 - k;
      DqRectClassifier r = chosen[i].rec;
      r.lut = &out->luts[i * 64];
      // The running sum grows by 85 per rectangle and each threshold sits 90 below it: the third
      // gets 255 - 90 = 165 out of a possible 300. The first two stay at 0 so that no early
      // feature decides alone.
      threshold += 85;
      r.threshold = k < 2 ? 0 : threshold - 90;
      out->rects[which].push_back(r);
    }
    for (size_t k = 0; k < nb; ++k) {
      const size_t i = which == 0 ? k : nb - 1 - k;
      DqBlockClassifier bk = blocks[i].rec;
      bk.lut = &out->luts[nr * 64 + i * 256];
      threshold += 25;
      bk.threshold = threshold - 90;
      out->blocks[which].push_back(bk);
    }
  }
  // The offset has to equal the last threshold, which is the same in both orders. With 16
  // rectangles and 6 blocks it is 1360 + 150 - 90 = 1420, against a perfect sum of 1960. Full
  // rectangle scores with six missed blocks still reach 1780.
  const int32_t offset = out->blocks[0].back().threshold;
  const int32_t perfect = static_cast<int32_t>(100 * nr + 60 * nb);
  for (int32_t which = 0; which < 2; ++which) {
    // The data pointers are taken after the last push_back, which could have moved the records.
    out->stages[which][0] = DqStage{out->rects[which].data(), static_cast<uint32_t>(nr), kDqRectStride};
    out->stages[which][1] = DqStage{out->blocks[which].data(), static_cast<uint32_t>(nb), kDqBlockStride};
    DqCascade& cc = out->cascades[which];
    cc.stages = out->stages[which];
    cc.stageCount = 2;
    cc.modelTag = eye ? kDqEyeModelTag : kDqFaceModelTag;
    cc.offset = offset;
    // A 16.16 factor that maps the distance from offset to perfect onto 300, or 120 for the eye:
    // 65536 * 300 / 540 = 36408.
    cc.scale = static_cast<uint32_t>((65536LL * (eye ? 120 : 300)) / (perfect - offset));
    cc.weakCount = static_cast<uint32_t>(nr + nb);
    // The table size is passed in bytes, two per entry.
    cc.lutInfo = DqMakeLutInfo(static_cast<uint32_t>((nr * 64 + nb * 256) * 2), m.id);
    cc.lutBlock = out->luts.data();
  }
}

struct Storage {
  DqModelSet set{};
  Built models[7];
};

Storage* Build() {
  // Never freed: the set is handed out as a plain pointer for the rest of the process.
  Storage* s = new Storage();
  const ModelSpec specs[7] = {
      {DQ_MODEL_FRONTAL, 22, 0, kPatternFace},
      {DQ_MODEL_FRONTAL_ROLL30, 22, 330, kPatternFace},
      {DQ_MODEL_FRONTAL_ROLL45, 22, 315, kPatternFace},
      {DQ_MODEL_FRONTAL_SMALL, 14, 0, kPatternFace},
      {DQ_MODEL_HALF_PROFILE, 22, 0, kPatternHalfProfile},
      {DQ_MODEL_PROFILE, 22, 0, kPatternProfile},
      {DQ_MODEL_EYE, 14, 0, kPatternEye},
  };
  for (int32_t i = 0; i < 7; ++i) BuildModel(specs[i], &s->models[i]);
  // Files both orders of a model under one roll; slots count in steps of 15 degrees, so 330 goes
  // to index 22.
  auto put = [&](int32_t table, int32_t roll, int32_t side, const Built& b) {
    const int32_t k = roll / 15;
    s->set.cascades[table][DqCascadeSlot(k, side, 0)] = &b.cascades[0];
    s->set.cascades[table][DqCascadeSlot(k, side, 1)] = &b.cascades[1];
  };
  const int32_t rolls4[] = {0, 90, 180, 270};
  // The model is drawn at 330 only. 60, 150 and 240 are quarter turns of that; the other four are
  // quarter turns of its mirror image, which works because kPatternFace is left-right symmetric.
  const int32_t rolls5[] = {30, 60, 120, 150, 210, 240, 300, 330};
  const int32_t rolls6[] = {45, 135, 225, 315};
  for (int32_t r : rolls4) put(0, r, 22, s->models[0]);
  for (int32_t r : rolls5) put(0, r, 22, s->models[1]);
  for (int32_t r : rolls6) put(0, r, 22, s->models[2]);
  // At side 14 all 16 rolls share the upright model. With 16 rolls at side 22 and 4 rolls in each
  // of the four other tables, that makes 48 slots in two orders, plus the eye: 97 cascades.
  for (int32_t r : rolls4) put(0, r, 14, s->models[3]);
  for (int32_t r : rolls5) put(0, r, 14, s->models[3]);
  for (int32_t r : rolls6) put(0, r, 14, s->models[3]);
  for (int32_t r : rolls4) {
    put(1, r, 22, s->models[4]);
    put(2, r, 22, s->models[4]);
    put(3, r, 22, s->models[5]);
    put(4, r, 22, s->models[5]);
  }
  s->set.eye = &s->models[6].cascades[0];
  return s;
}

}  // namespace

const DqModelSet* SyntheticModelSet() {
  static Storage* storage = Build();
  return &storage->set;
}

void DrawPattern(uint8_t* plane, int32_t width, int32_t height, int32_t stride, double cx,
                 double cy, double size, double roll, SyntheticPattern pattern, bool mirror) {
  // The angle is negated because the loop maps screen pixels back to the pattern. At roll 90 a
  // pixel below the centre reads the pattern's right half, which is a clockwise turn.
  const double a = -roll * kPi / 180.0;
  const double ca = cos(a), sa = sin(a);
  // Half the diagonal of the square is 0.707 times its size, so 0.75 covers it at any roll.
  const double reach = size * 0.75;
  const int32_t x0 = std::max(0, static_cast<int32_t>(floor(cx - reach)));
  const int32_t x1 = std::min(width - 1, static_cast<int32_t>(ceil(cx + reach)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(floor(cy - reach)));
  const int32_t y1 = std::min(height - 1, static_cast<int32_t>(ceil(cy + reach)));
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      int32_t sum = 0, inside = 0;
      for (int32_t sy = 0; sy < 4; ++sy) {
        for (int32_t sx = 0; sx < 4; ++sx) {
          // Sixteen sample points per pixel, at 1/8, 3/8, 5/8 and 7/8 in each direction, smooth
          // the edges.
          const double px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
          // Upright coordinates: turn the pixel back by the roll.
          const double ux = px * ca - py * sa, uy = px * sa + py * ca;
          double u = ux / size + 0.5;
          const double v = uy / size + 0.5;
          if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
          if (mirror) u = 1.0 - u;
          sum += PatternValue(pattern, u, v);
          ++inside;
        }
      }
      if (inside == 0) continue;
      uint8_t* p = plane + static_cast<int64_t>(y) * stride + x;
      // Samples outside the square keep the old luma. With 4 inside at 185 over a background of
      // 100: (740 + 1200 + 8) / 16 = 121.
      const int32_t outside = 16 - inside;
      *p = static_cast<uint8_t>((sum + outside * *p + 8) / 16);
    }
  }
}

void FillBackground(uint8_t* plane, int32_t width, int32_t height, int32_t stride, uint32_t seed) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Stays between 88 and 112, so the cast to a byte cannot wrap. The seed shifts the phase of
      // both waves.
      const double v = 100 + 6 * sin((x + seed) * 0.05) + 6 * cos((y + 3 * seed) * 0.07);
      plane[static_cast<int64_t>(y) * stride + x] = static_cast<uint8_t>(v);
    }
  }
}

void FaceEyeCentres(double cx, double cy, double size, double roll, double* lx, double* ly,
                    double* rx, double* ry) {
  // The forward turn, opposite in sign to the one in DrawPattern. A face of size 100 at (200, 200)
  // has its left eye at (180, 188) upright and at (212, 180) for roll 90.
  const double a = roll * kPi / 180.0;
  const double ca = cos(a), sa = sin(a);
  auto map = [&](double u, double v, double* X, double* Y) {
    const double px = (u - 0.5) * size, py = (v - 0.5) * size;
    *X = cx + px * ca - py * sa;
    *Y = cy + px * sa + py * ca;
  };
  // These must match the eye centres of kPatternFace in PatternValue.
  map(0.30, 0.38, lx, ly);
  map(0.70, 0.38, rx, ry);
}
