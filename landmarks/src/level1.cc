// Level-1 fit: the 37-point shape on the 96-pixel patch, moved by point
// regressors, displacement searches, group regressors and the shape models.
#include <string.h>

#include "lmx_internal.h"

namespace {

// Refines a 37-point shape on the 96-pixel patch from histograms taken around each point.
// LmxLevel1Fit converts the 62-point shape, then chooses between two paths: EyeStartPath when eyes
// but no mouth are given, ModelPath otherwise. Both work in one WorkArea and finish by rebuilding
// the shape from nine model coefficients, after which the result is converted back to 62 points.
// Coordinates carry 10 fraction bits, so 1024 is one pixel.
constexpr int kN = kLmxShape37Points;
constexpr int kSide = 96;
constexpr int32_t kGroupSizes[4] = {20, 13, 17, 8};
// Five pixels, the most a point regressor may move a point along one axis.
constexpr int32_t kMaxMove = 5120;

struct WorkArea {
  // The three parts must stay adjacent and in this order, because Score passes the block as one
  // pointer and ModelPath finds R at twice the feature length.
  uint16_t block[3 * kLmxFeatureLength];  // histograms H, reconstruction P, residual R
  int32_t updates[6];
  int32_t coeffs[6];
  int32_t shape[2 * kN];
  int32_t score;
};

int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

void HistogramsAt(const LmxLevel1Model* m, const uint8_t* patch, const int32_t* S, uint16_t* H) {
  uint8_t block[144];
  for (int i = 0; i < kN; ++i) {
    // The block starts five pixels before the point: pixel 40 gives columns 35 to 46.
    LmxCopyBlock(patch, kSide, (S[2 * i] >> 10) - 5, (S[2 * i + 1] >> 10) - 5, block);
    if (m->histogramKinds[i] == 1) LmxOrientationHistogram(block, H + 72 * i);
    else LmxOrientationHistogramShifted(block, H + 72 * i);
  }
}

void PointPass(Heap* heap, const LmxLevel1Model* m, const uint8_t* patch, const uint16_t* H,
               int32_t* S, bool capRange) {
  // The weights are packed by kind, so r counts regressed points and s searched ones. Each must
  // advance only for its own kind, or later points would read another point's weights.
  int r = 0, s = 0;
  for (int i = 0; i < kN; ++i) {
    if (m->pointKinds[i] == 1) {
      const int32_t* W = m->pointRegressors + 144 * r;
      ++r;
      int32_t dx = 0, dy = 0;
      for (int b = 0; b < 72; ++b) {
        dx = LmxAdd(dx, LmxMul(W[b], H[72 * i + b]) >> 10);
        dy = LmxAdd(dy, LmxMul(W[72 + b], H[72 * i + b]) >> 10);
      }
      // The regressor predicts the error of the position, so its limited value is subtracted.
      S[2 * i] = LmxSub(S[2 * i], Clamp(dx, -kMaxMove, kMaxMove));
      S[2 * i + 1] = LmxSub(S[2 * i + 1], Clamp(dy, -kMaxMove, kMaxMove));
    } else {
      int32_t rx = m->searchRanges[2 * s], ry = m->searchRanges[2 * s + 1];
      // Caps the horizontal search at three pixels either side; only the eye path asks for this.
      if (capRange && rx > 3072) rx = 3072;
      LmxDisplacementSearch(heap, patch, S + 2 * i, m->searchWeights + 72 * s, rx, ry,
                            m->histogramKinds[i]);
      ++s;
    }
  }
}

// Moves the points of one group together, each from the histogram words of the whole group. The
// row of feature f holds n weights for x, then n for y. Unlike in PointPass, the result is added.
void GroupRegression(const LmxLevel1Model* m, int g, const uint16_t* H, int32_t* S) {
  const LmxGroupRegressor& gr = m->groups[g];
  const int32_t n = kGroupSizes[g];
  const int t = g == 1 ? 8 : 4;
  for (int32_t j = 0; j < n; ++j) {
    int32_t sx = 0, sy = 0;
    for (int32_t f = 0; f < 72 * n; ++f) {
      const int32_t h = H[gr.features[f]];
      sx = LmxAdd(sx, LmxMul(h, gr.weights[f * 2 * n + j]) >> t);
      sy = LmxAdd(sy, LmxMul(h, gr.weights[f * 2 * n + n + j]) >> t);
    }
    const int32_t p = gr.points[j];
    S[2 * p] = LmxAdd(S[2 * p], sx >> 2);
    S[2 * p + 1] = LmxAdd(S[2 * p + 1], sy >> 2);
  }
}

// Requires every coordinate to lie between pixel 5 and pixel 91, both included.
bool InBounds(const int32_t* S) {
  for (int i = 0; i < 2 * kN; ++i) {
    if (S[i] < 5120 || S[i] > 93184) return false;
  }
  return true;
}

// Besides giving the score, this refreshes the residual part of the block, which ModelPath reads
// next.
int32_t Score(Heap* heap, const LmxLevel1Model* m, uint16_t* block) {
  LmxShapeConstrain(heap, block, m->featureModel);
  return static_cast<int32_t>(LmxFeatureResidual(block) >> 11);
}

void EyeStartPath(Heap* heap, const LmxLevel1Model* m, const uint8_t* patch, WorkArea* w,
                  int32_t* undo, int32_t passIndex) {
  int32_t* S = w->shape;
  uint16_t* H = w->block;
  HistogramsAt(m, patch, S, H);
  memcpy(undo, S, sizeof(w->shape));
  if (passIndex == 0) {
    GroupRegression(m, 0, H, S);
    GroupRegression(m, 1, H, S);
  } else {
    GroupRegression(m, 2, H, S);
    GroupRegression(m, 3, H, S);
  }
  if (!InBounds(S)) {
    // H was taken at the shape being restored, so it still fits and need not be computed again.
    memcpy(S, undo, sizeof(w->shape));
  } else {
    // Points 28 to 36, the last nine of the shape.
    if (passIndex != 0) LmxConstrainGroup(heap, S + 2 * 28, m->contourModel, 9, 6);
    HistogramsAt(m, patch, S, H);
  }
  PointPass(heap, m, patch, H, S, true);
  if (passIndex != 0) LmxConstrainGroup(heap, S + 2 * 18, m->mouthModel, 10, 4);
  int32_t e[9];
  LmxShapeCoefficients(S, m->shapeModel, 9, e);
  LmxRegress37(S, e, m->shapeModel, 9);
  // This path computes no residual, so it reports 0.
  w->score = 0;
}

void ModelPath(LmxFaceNode* node, const LmxLevel1Model* m, const uint8_t* patch, WorkArea* w,
               const int32_t* centredMean, int32_t passIndex, int32_t trackById) {
  Heap* heap = node->heap;
  int32_t* S = w->shape;
  uint16_t* H = w->block;
  HistogramsAt(m, patch, S, H);
  // Keeps the transform between patch and mean shape, used below to bring the updated model shape
  // back onto the patch.
  const LmxSimilarity sim = LmxAlignToMean(heap, S, centredMean);
  w->score = Score(heap, m, w->block);
  if (passIndex != 0 || node->outOfPlane != 0 || node->outOfPlane2 != 0) {
    LmxShapeCoefficients(S, m->shapeModel, 6, w->coeffs);
  } else {
    // A first pass on a face with no out-of-plane angle starts from the mean shape; otherwise the
    // coefficients come from the current shape.
    memset(w->coeffs, 0, sizeof(w->coeffs));
  }
  const int16_t* R = reinterpret_cast<const int16_t*>(w->block + 2 * kLmxFeatureLength);
  for (int k = 0; k < 6; ++k) {
    const int32_t* F = m->featureRegressors + k * kLmxFeatureLength;
    int64_t sum = 0;
    for (int i = 0; i < kLmxFeatureLength; ++i) sum += static_cast<int64_t>(R[i]) * F[i];
    // The sum is formed in 64 bits and its low 32 bits are kept before the limit is applied.
    int32_t D = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
    const int32_t lim = m->updateLimits[k];
    if (D > lim) D = lim;
    else if (D < -lim) D = -lim;
    w->updates[k] = D;
    w->coeffs[k] = LmxAdd(w->coeffs[k], D);
  }
  // Without an alignment (no memory for its copy) the shape stays where it
  // started.
  if (sim.valid) {
    int32_t U[2 * kN];
    LmxCentredShape(m->shapeModel, m->centreX, m->centreY, w->coeffs, U);
    LmxMapFromMean(U, sim.a, sim.b, sim.cx, sim.cy, S);
  }
  // Later passes skip the point moves and go straight to the coefficients.
  if (passIndex == 0 || passIndex == 1) {
    HistogramsAt(m, patch, S, H);
    PointPass(heap, m, patch, H, S, false);
    if (passIndex == 0) {
      LmxConstrainGroup(heap, S + 2 * 18, m->mouthModel, 10, 4);
      LmxConstrainGroup(heap, S + 2 * 28, m->contourModel, 9, 6);
    }
  }
  int32_t e[9];
  LmxShapeCoefficients(S, m->shapeModel, 9, e);
  const int32_t* prev = node->state->coeffs12;
  for (int k = 0; k < 9; ++k) {
    // A zero first coefficient means there is no earlier frame to compare with.
    if (trackById && prev[0] != 0) {
      const int64_t p = prev[k], d = static_cast<int64_t>(e[k]) - p;
      const int64_t ad = d < 0 ? -d : d, ap = p < 0 ? -p : p;
      if (k < 2) {
        // A change over half the old value is halved: from 1000 to 1800 gives 1400. From the third
        // coefficient on the threshold and step are a quarter: 1000 to 1400 gives 1100.
        if (ad > ap / 2) e[k] = static_cast<int32_t>(p + d / 2);
      } else if (ad > ap / 4) {
        e[k] = static_cast<int32_t>(p + d / 4);
      }
    }
    const int32_t lim = m->coefficientLimits[k];
    if (e[k] > lim) e[k] = lim;
    else if (e[k] < -lim) e[k] = -lim;
  }
  LmxRegress37(S, e, m->shapeModel, 9);
  w->score = Score(heap, m, w->block);
}

}  // namespace

int32_t LmxLevel1Fit(LmxFaceNode* node, const LmxLevel1Model* m, const uint8_t* patch,
                     int32_t* shape, int32_t passIndex, int32_t trackById) {
  Heap* heap = node->heap;
  WorkArea* w = static_cast<WorkArea*>(HeapAlloc(heap, sizeof(WorkArea)));
  int32_t* undo = static_cast<int32_t*>(HeapAlloc(heap, 2 * kN * sizeof(int32_t)));
  int32_t* centred = static_cast<int32_t*>(HeapAlloc(heap, 2 * kN * sizeof(int32_t)));
  int32_t result = ZB_NO_MEMORY;
  // A node without state is reported as out of memory too, and the caller's shape stays unchanged.
  if (w && undo && centred && node->state) {
    memset(w, 0, sizeof(*w));
    LmxShape62To37(shape, w->shape);
    for (int j = 0; j < kN; ++j) {
      // The factor 64 brings the centre to the scale of the mean, which stores all x words before
      // the y words.
      centred[2 * j] = m->shapeModel[j] - m->centreX * 64;
      centred[2 * j + 1] = m->shapeModel[kN + j] - m->centreY * 64;
    }
    const LmxFaceInput& in = node->input;
    const bool eyes = in.leftEyeX != 0 && in.leftEyeY != 0 && in.rightEyeX != 0 && in.rightEyeY != 0;
    const bool mouth = in.mouthX != 0 && in.mouthY != 0;
    if (eyes && !mouth) EyeStartPath(heap, m, patch, w, undo, passIndex);
    else ModelPath(node, m, patch, w, centred, passIndex, trackById);
    node->state->residualScore = w->score;
    LmxShape37To62(w->shape, shape);
    result = ZB_OK;
  }
  // Reached on success and failure alike, so each buffer is tested before it is freed.
  if (centred) HeapFree(heap, centred);
  if (undo) HeapFree(heap, undo);
  if (w) HeapFree(heap, w);
  return result;
}
