// Fitting levels 2, 3 and 4 and the shape constraints they share.
#include <string.h>

#include "lmx_internal.h"

namespace {

// Fits the 62 landmarks on patches of 128, 192 and 320 pixels. Each level takes histograms once at
// the incoming positions, moves the landmarks by regression (and at levels 2 and 3 by displacement
// search), then alternates shape constraints with stump refinement, so that single points cannot
// drift from a plausible form. The points are updated in place with 10 fraction bits, 1024 being
// one pixel. A level fails only when its histogram buffer cannot be allocated; the searches and
// StumpGroup simply skip their step when short of memory.
constexpr int kP = kLmxPointCount;

// The limit must not be negative, as it serves for both signs.
int32_t Clamp(int32_t v, int32_t lim) { return v > lim ? lim : (v < -lim ? -lim : v); }

// Histograms of all 62 landmarks; variant[i] 0 selects the shifted grouping.
void Histograms(const uint8_t* patch, int32_t side, const int32_t* points,
                const uint8_t* variant, uint16_t* H) {
  uint8_t block[144];
  for (int i = 0; i < kP; ++i) {
    LmxCopyBlock(patch, side, (points[2 * i] >> 10) - 5, (points[2 * i + 1] >> 10) - 5, block);
    if (variant[i] == 0) LmxOrientationHistogramShifted(block, H + 72 * i);
    else LmxOrientationHistogram(block, H + 72 * i);
  }
}

// Predicts the position error from 72 histogram words, with the weights for x first and those for
// y after them. Each axis is limited on its own before it is subtracted.
void Regress(const int32_t* w, const uint16_t* h, int32_t lim, int32_t* p) {
  int32_t dx = 0, dy = 0;
  for (int j = 0; j < 72; ++j) {
    dx = LmxAdd(dx, LmxMul(w[j], h[j]) >> 10);
    dy = LmxAdd(dy, LmxMul(w[72 + j], h[j]) >> 10);
  }
  p[0] = LmxSub(p[0], Clamp(dx, lim));
  p[1] = LmxSub(p[1], Clamp(dy, lim));
}

enum class Rule { kUnchanged, kClamp, kDamp };

// Projects the landmarks onto K shape coefficients, adjusts these by the rule and rebuilds all
// points from them. The limits are read unless the rule is kUnchanged, and prev only for kDamp, so
// it may be null otherwise.
void ShapeSpaceStep(int32_t* points, const int32_t* table, const int32_t* limits, int32_t K,
                    Rule rule, const int32_t* prev) {
  // Room for 36 coefficients, the count level 3 uses; K must not exceed it.
  int32_t q[36];
  LmxShapeSpaceProject(points, table, kP, K, q);
  for (int32_t k = 0; k < K; ++k) {
    if (rule == Rule::kDamp) {
      const int64_t pv = prev[k], d = static_cast<int64_t>(q[k]) - pv;
      const int64_t ad = d < 0 ? -d : d, ap = pv < 0 ? -pv : pv;
      const int64_t div = k < 2 ? 2 : 3;
      // Too large a change from the previous frame is shortened. From 900 to 1500 the step 600
      // exceeds 300, a third of 900, so the result is 1100; for the first two coefficients the
      // divisor is 2 and it is 1200.
      if (ad > ap / div) q[k] = static_cast<int32_t>(pv + d / div);
    }
    if (rule != Rule::kUnchanged) q[k] = Clamp(q[k], limits[k]);
  }
  LmxRegress62(points, q, table, K);
}

// The per-landmark updates of levels 2 and 3.
void UpdateLandmarks(Heap* heap, const uint8_t* patch, int32_t side, int32_t* points,
                     const uint16_t* H, const uint8_t* mode, const uint8_t* active,
                     const uint8_t* variant, const int32_t* regression, const int32_t* search,
                     const int32_t* windows, int32_t lim, int32_t step, bool inactiveRegressionRow) {
  int r = 0, s = 0;
  for (int i = 0; i < kP; ++i) {
    if (mode[i] != 0) {
      if (active[i]) Regress(regression + 144 * r, H + 72 * i, lim, points + 2 * i);
      // Level 2 stores regression rows for active landmarks only, level 3 for inactive ones as
      // well. If the first regressed landmark is inactive, the second uses row 0 at level 2 and
      // row 1 at level 3.
      if (active[i] || inactiveRegressionRow) ++r;
    } else {
      if (active[i]) {
        LmxLevelSearch(heap, patch, side, points + 2 * i, search + 72 * s, windows[2 * s],
               windows[2 * s + 1], variant[i], step);
      }
      // Search rows exist for inactive landmarks at both levels, so this counter advances
      // regardless.
      ++s;
    }
  }
}

// A stump search of one group on a fresh integral image of the patch.
void StumpGroup(Heap* heap, const LmxStumpSet* set, const uint8_t* patch, int32_t side,
                int32_t group, int32_t* points) {
  // A level without stumps leaves the points as they are.
  if (!set) return;
  // One 32-bit word per pixel, 147456 bytes for the 192-pixel patch.
  uint32_t* I = static_cast<uint32_t*>(HeapAlloc(heap, static_cast<uint32_t>(side * side * 4)));
  if (!I) return;
  LmxIntegralImage(patch, side, side, I);
  LmxSearchGroup(I, set, side, 9, group, points);
  HeapFree(heap, I);
}

}  // namespace

// Displacement search of one landmark at levels 2 (column step 1024) and 3
// (2048: only the even map columns are scored and boxes start only there).
void LmxLevelSearch(Heap* heap, const uint8_t* patch, int32_t side, int32_t* p,
                    const int32_t* w, int32_t rx, int32_t ry, uint8_t variant, int32_t step) {
  // Ranges beyond 64 pixels are refused, which also keeps the map size well inside 32 bits.
  if (rx < 0 || ry < 0 || rx > (64 << 10) || ry > (64 << 10)) return;
  // The map has one cell per pixel of offset: a range of 3072 gives 7 columns, for -3 to +3
  // pixels.
  const int32_t W = (rx >> 9) + 1, H = (ry >> 9) + 1;
  const uint32_t mapBytes = static_cast<uint32_t>(W * H * 4);
  int32_t* map = static_cast<int32_t*>(HeapAlloc(heap, mapBytes));
  uint8_t* block = static_cast<uint8_t*>(HeapAlloc(heap, 144));
  uint16_t* h = static_cast<uint16_t*>(HeapAlloc(heap, 72 * sizeof(uint16_t)));
  if (map && block && h) {
    // Zero marks a cell that was not scored; the final choice skips such cells.
    memset(map, 0, mapBytes);
    // The blocks' gradients once for the whole window when it lies inside
    // the patch (a block position is whole pixels from the first).
    LmxGradientWindow win;
    const int32_t cols = ((2 * rx) >> 10) + 2, rows = ((2 * ry) >> 10) + 2;
    // The return value is not needed, as the loop tests win.ok and copies single blocks when the
    // window reaches outside the patch.
    win.Build(patch, side, (LmxAdd(p[0], -rx) >> 10) - 5, (LmxAdd(p[1], -ry) >> 10) - 5, cols, rows);
    for (int32_t oy = -ry; oy <= ry; oy += 1024) {
      for (int32_t ox = -rx; ox <= rx; ox += step) {
        const int32_t bx = (LmxAdd(p[0], ox) >> 10) - 5, by = (LmxAdd(p[1], oy) >> 10) - 5;
        if (win.ok && bx >= win.left && by >= win.top && bx - win.left < cols && by - win.top < rows) {
          win.Histogram(bx, by, variant != 0, h);
        } else {
          LmxCopyBlock(patch, side, bx, by, block);
          if (variant == 0) LmxOrientationHistogramShifted(block, h);
          else LmxOrientationHistogram(block, h);
        }
        int32_t s = 0;
        // A lower score is a better match.
        for (int j = 0; j < 72; ++j) s = LmxAdd(s, LmxMul(w[j], h[j]) >> 10);
        map[((oy + ry) >> 10) * W + ((ox + rx) >> 10)] = s;
      }
    }
    int32_t bc = 0, br = 0;
    // First the 3 by 3 box with the lowest sum is found, so that one stray low cell cannot win
    // alone. Smaller maps skip this and search from the corner cell.
    if (W > 2 && H > 2) {
      int64_t best = 1000000;
      // With a step of 2048 the boxes start on even columns only, so each of them covers two
      // scored columns.
      for (int32_t c = 0; c <= W - 3; c += step >> 10) {
        for (int32_t r = 0; r <= H - 3; ++r) {
          int64_t sum = 0;
          for (int32_t j = 0; j < 3; ++j) {
            for (int32_t i = 0; i < 3; ++i) sum += map[(r + j) * W + c + i];
          }
          if (sum < best) {
            best = sum;
            bc = c;
            br = r;
          }
        }
      }
    }
    int32_t best = 1000000, ox = 0, oy = 0;
    bool won = false;
    for (int32_t c = bc; c < bc + 3 && c < W; ++c) {
      for (int32_t r = br; r < br + 3 && r < H; ++r) {
        const int32_t v = map[r * W + c];
        if (v != 0 && v < best) {
          best = v;
          // Turns the cell back into an offset: column 5 with a range of 3072 gives 2048, two
          // pixels to the right.
          ox = (c << 10) - rx;
          oy = (r << 10) - ry;
          won = true;
        }
      }
    }
    // Without a winning cell, or with the centre as winner, the landmark stays put.
    if (won && (ox != 0 || oy != 0)) {
      p[0] = LmxAdd(p[0], ox);
      p[1] = LmxAdd(p[1], oy);
    }
  }
  if (h) HeapFree(heap, h);
  if (block) HeapFree(heap, block);
  if (map) HeapFree(heap, map);
}

// Constrains twelve landmarks to a component model: 12 to 23 for the eyes, 32 to 43 for the mouth.
// Other component values change nothing.
void LmxComponentUpdate(Heap** heapHolder, const int32_t* model, int32_t* points,
                        int32_t component, int32_t modes) {
  const int32_t first = component == kLmxComponentEyes ? 12 : 32;
  if (component != kLmxComponentEyes && component != kLmxComponentMouth) return;
  LmxConstrainGroup(*heapHolder, points + 2 * first, model, 12, modes);
}

// Rebuilds the points as the mean plus the weighted modes. The table holds 62 x words and 62 y
// words of the mean, then the same layout for each mode.
void LmxRegress62(int32_t* out, const int32_t* c, const int32_t* table, int32_t count) {
  for (int i = 0; i < kP; ++i) {
    int64_t tx = static_cast<int64_t>(table[i]) << 8, ty = static_cast<int64_t>(table[kP + i]) << 8;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t* wx = table + 2 * kP * (k + 1);
      // Both factors drop four bits, which matches the mean's shift by 8. A coefficient of 65536
      // times a weight of 65536 adds 4096 * 4096 = 2^24, as much as a mean word of 65536, and the
      // shift by 14 makes that 1024, one pixel.
      tx += LmxMul(c[k] >> 4, wx[i] >> 4);
      ty += LmxMul(c[k] >> 4, wx[kP + i] >> 4);
    }
    out[2 * i] = static_cast<int32_t>(LmxRound64(tx, 14));
    out[2 * i + 1] = static_cast<int32_t>(LmxRound64(ty, 14));
  }
}

// Level 2 on the 128-pixel patch. The face must have its state, which supplies the previous
// coefficients.
int32_t LmxLevel2Fit(LmxFaceNode* face, const LmxLevel2Model* m, const uint8_t* patch,
                     int32_t* points, int32_t smooth) {
  Heap* heap = face->heap;
  uint16_t* H = static_cast<uint16_t*>(HeapAlloc(heap, kP * 72 * sizeof(uint16_t)));
  if (!H) return ZB_NO_MEMORY;
  Histograms(patch, 128, points, m->histogramVariant, H);
  UpdateLandmarks(heap, patch, 128, points, H, m->updateMode, m->active, m->histogramVariant,
                  m->regressionWeights, m->searchWeights, m->searchWindows, 5120, 1024, false);
  LmxComponentUpdate(&face->heap, m->eyeModel, points, kLmxComponentEyes, 10);
  const int32_t* prev = face->state->coeffs24;
  // Damping needs both the caller's wish and a nonzero first coefficient from before; otherwise
  // only the limits apply.
  ShapeSpaceStep(points, m->shapeSpace, m->coefficientLimits, 24,
                 smooth && prev[0] != 0 ? Rule::kDamp : Rule::kClamp, prev);
  LmxRefinePoints(heap, m->stumps, patch, 128, 128, points, 1, 1);
  // The stump search moves points singly, so eyes and mouth are constrained again afterwards.
  LmxComponentUpdate(&face->heap, m->eyeModel, points, kLmxComponentEyes, 10);
  LmxComponentUpdate(&face->heap, m->mouthModel, points, kLmxComponentMouth, 6);
  HeapFree(heap, H);
  return ZB_OK;
}

int32_t LmxLevel3Fit(LmxFaceNode* face, const LmxLevel3Model* m, const uint8_t* patch,
                     int32_t* points) {
  Heap* heap = face->heap;
  uint16_t* H = static_cast<uint16_t*>(HeapAlloc(heap, kP * 72 * sizeof(uint16_t)));
  if (!H) return ZB_NO_MEMORY;
  Histograms(patch, 192, points, m->histogramVariant, H);
  UpdateLandmarks(heap, patch, 192, points, H, m->updateMode, m->active, m->histogramVariant,
                  m->regressionWeights, m->searchWeights, m->searchWindows, 6144, 2048, true);
  LmxComponentUpdate(&face->heap, m->eyeModel, points, kLmxComponentEyes, 16);
  // Landmarks 24 to 31, between the eye and mouth groups.
  LmxConstrainGroup(heap, points + 2 * 24, m->noseModel, 8, 6);
  LmxComponentUpdate(&face->heap, m->mouthModel, points, kLmxComponentMouth, 12);
  // The first pass through shape space applies no limits; the second, after the group 1 stumps and
  // the mouth constraint, does.
  ShapeSpaceStep(points, m->shapeSpace, m->coefficientLimits, 36, Rule::kUnchanged, nullptr);
  StumpGroup(heap, m->stumps, patch, 192, 1, points);
  LmxComponentUpdate(&face->heap, m->mouthModel, points, kLmxComponentMouth, 8);
  ShapeSpaceStep(points, m->shapeSpace, m->coefficientLimits, 36, Rule::kClamp, nullptr);
  // Group 0 comes after the last full shape step, so only the eye constraint follows it.
  StumpGroup(heap, m->stumps, patch, 192, 0, points);
  LmxComponentUpdate(&face->heap, m->eyeModel, points, kLmxComponentEyes, 16);
  HeapFree(heap, H);
  return ZB_OK;
}

// Level 4 on the 320-pixel patch makes only small corrections: regression of at most three pixels
// per axis, with no displacement search and no full shape step.
int32_t LmxLevel4Fit(LmxFaceNode* face, const LmxLevel4Model* m, const uint8_t* patch,
                     int32_t* points) {
  Heap* heap = face->heap;
  uint16_t* H = static_cast<uint16_t*>(HeapAlloc(heap, kP * 72 * sizeof(uint16_t)));
  if (!H) return ZB_NO_MEMORY;
  Histograms(patch, 320, points, m->histogramVariant, H);
  int r = 0;
  for (int i = 0; i < kP; ++i) {
    // Inactive landmarks have no row in the weights, so r must not advance for them.
    if (!m->active[i]) continue;
    Regress(m->regressionWeights + 144 * r, H + 72 * i, 3072, points + 2 * i);
    ++r;
  }
  LmxComponentUpdate(&face->heap, m->eyeModel, points, kLmxComponentEyes, 10);
  LmxComponentUpdate(&face->heap, m->mouthModel, points, kLmxComponentMouth, 12);
  LmxRefinePoints(heap, m->stumps, patch, 320, 320, points, 1, 1);
  LmxComponentUpdate(&face->heap, m->eyeModel, points, kLmxComponentEyes, 10);
  LmxComponentUpdate(&face->heap, m->mouthModel, points, kLmxComponentMouth, 10);
  HeapFree(heap, H);
  return ZB_OK;
}
