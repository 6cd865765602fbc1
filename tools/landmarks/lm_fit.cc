#include "lm_fit.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "shape_rules.h"

namespace lmt {
namespace {

constexpr int kQ = kLmxShape37Points;
constexpr int kF = kLmxFeatureLength;

int32_t Q(double v) {
  if (v > 2147483647.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(llround(v));
}

// ---------------------------------------------------------------------------
// Linear algebra on sample rows.

// Ridge regression: rows of x (n x d), targets y (n x k); returns W (d x k).
// lambda is relative to the mean diagonal of X^T X.
std::vector<double> Ridge(const std::vector<double>& x, const std::vector<double>& y, int n, int d,
                          int k, double lambda, int threads) {
  std::vector<double> A(static_cast<size_t>(d) * d, 0), B(static_cast<size_t>(d) * k, 0);
  ParallelFor(d, threads, [&](int i) {
    double* Ai = &A[static_cast<size_t>(i) * d];
    double* Bi = &B[static_cast<size_t>(i) * k];
    for (int r = 0; r < n; ++r) {
      const double* xr = &x[static_cast<size_t>(r) * d];
      const double xi = xr[i];
      if (xi == 0) continue;
      for (int j = 0; j <= i; ++j) Ai[j] += xi * xr[j];
      const double* yr = &y[static_cast<size_t>(r) * k];
      for (int c = 0; c < k; ++c) Bi[c] += xi * yr[c];
    }
  });
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < i; ++j) A[static_cast<size_t>(j) * d + i] = A[static_cast<size_t>(i) * d + j];
  double tr = 0;
  for (int i = 0; i < d; ++i) tr += A[static_cast<size_t>(i) * d + i];
  const double lam = std::max(1e-9, lambda * tr / d);
  if (!RidgeSolve(A, d, B, k, lam)) {
    fprintf(stderr, "ridge: matrix not positive definite\n");
    std::fill(B.begin(), B.end(), 0.0);
  }
  return B;
}

// Principal component model of point sets (each n points, Q10 patch
// pixels): the table of the fitter's component and shape models: mean x[n],
// mean y[n] (Q16), then `modes` rows of n x and n y weights of unit length
// (Q16). sigma receives each mode's standard deviation in coefficient units.
void ComponentModel(const std::vector<std::vector<double>>& sets, int n, int modes,
                    int32_t* table, std::vector<double>* sigma, uint64_t seed) {
  const int dim = 2 * n;
  std::vector<double> mean(dim, 0);
  for (const auto& s : sets)
    for (int p = 0; p < n; ++p) mean[p] += s[2 * p], mean[n + p] += s[2 * p + 1];
  for (double& v : mean) v /= std::max<size_t>(1, sets.size());
  std::vector<double> X(sets.size() * dim);
  for (size_t r = 0; r < sets.size(); ++r)
    for (int p = 0; p < n; ++p) {
      X[r * dim + p] = sets[r][2 * p] - mean[p];
      X[r * dim + n + p] = sets[r][2 * p + 1] - mean[n + p];
    }
  std::vector<double> out, var;
  PrincipalModes(X, static_cast<int>(sets.size()), dim, modes, &out, &var, seed);
  for (int i = 0; i < dim; ++i) table[i] = Q(mean[i] * 64);
  for (int m = 0; m < modes; ++m)
    for (int i = 0; i < dim; ++i) table[(m + 1) * dim + i] = Q(out[static_cast<size_t>(m) * dim + i] * 65536);
  if (sigma) {
    sigma->resize(modes);
    // Coefficients are 64 x the projection in Q10 (Q16 pixels).
    for (int m = 0; m < modes; ++m) (*sigma)[m] = sqrt(var[m]) * 64;
  }
}

// Histograms of a 62- or 37-point set on a patch, with the variants given.
void Histograms(const uint8_t* patch, int side, const int32_t* pts, int n, const uint8_t* variant,
                uint16_t* H) {
  uint8_t block[144];
  for (int i = 0; i < n; ++i) {
    LmxCopyBlock(patch, side, (pts[2 * i] >> 10) - 5, (pts[2 * i + 1] >> 10) - 5, block);
    if (variant[i]) LmxOrientationHistogram(block, H + 72 * i);
    else LmxOrientationHistogramShifted(block, H + 72 * i);
  }
}

// Regressor rows of one point: x weights then y weights (72 each) such that
// (sum w h) >> 10 per term predicts current - truth.
struct PointData {
  std::vector<double> x;  // n x 72
  std::vector<double> y;  // n x 2
  void Add(const uint16_t* h, double dx, double dy) {
    for (int j = 0; j < 72; ++j) x.push_back(h[j] / 1024.0);
    y.push_back(dx);
    y.push_back(dy);
  }
  int Count() const { return static_cast<int>(y.size() / 2); }
};

void FitPointRegressor(const PointData& d, double lambda, int32_t* row) {
  if (d.Count() == 0) return;
  auto W = Ridge(d.x, d.y, d.Count(), 72, 2, lambda, 1);
  for (int j = 0; j < 72; ++j) {
    row[j] = Q(W[j * 2 + 0]);
    row[72 + j] = Q(W[j * 2 + 1]);
  }
}

// Scorer of a displacement search: (sum w h) >> 10 small at the truth and
// growing with the distance from it.
struct SearchData {
  std::vector<double> x;
  std::vector<double> y;
  void Add(const uint16_t* h, double distPx) {
    for (int j = 0; j < 72; ++j) x.push_back(h[j] / 1024.0);
    y.push_back(2000 + 1500 * distPx);
  }
  int Count() const { return static_cast<int>(y.size()); }
};

void FitSearch(const SearchData& d, double lambda, int32_t* row) {
  if (d.Count() == 0) return;
  auto W = Ridge(d.x, d.y, d.Count(), 72, 1, lambda, 1);
  for (int j = 0; j < 72; ++j) row[j] = Q(W[j]);
}

// Histogram of the block at a Q10 position of a patch.
void HistAt(const uint8_t* patch, int side, double x, double y, uint8_t variant, uint16_t* h) {
  uint8_t block[144];
  LmxCopyBlock(patch, side, (static_cast<int32_t>(floor(x)) >> 10) - 5,
               (static_cast<int32_t>(floor(y)) >> 10) - 5, block);
  if (variant) LmxOrientationHistogram(block, h);
  else LmxOrientationHistogramShifted(block, h);
}

// Search training candidates for one point: offsets over the window the
// run time scores (every column step, every row), relative to the current
// position.
void AddSearchCandidates(const uint8_t* patch, int side, const int32_t* p, const double* truth,
                         int32_t rx, int32_t ry, int32_t step, uint8_t variant, SearchData* d) {
  uint16_t h[72];
  for (int32_t oy = -ry; oy <= ry; oy += 1024) {
    for (int32_t ox = -rx; ox <= rx; ox += step) {
      const double cx = p[0] + ox, cy = p[1] + oy;
      HistAt(patch, side, cx, cy, variant, h);
      d->Add(h, hypot(cx - truth[0], cy - truth[1]) / 1024.0);
    }
  }
}

std::vector<double> Group(const double* pts, int first, int n) {
  return std::vector<double>(pts + 2 * first, pts + 2 * (first + n));
}


// Truth of a crop as the 37-point reduction (Q10, rounded).
void Truth37(const Crop& c, int32_t* q) {
  int32_t t62[124];
  for (int i = 0; i < 124; ++i) t62[i] = Q(c.truth[i]);
  LmxShape62To37(t62, q);
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

// Limits: 4 standard deviations of each coefficient, at least 1.
void Limits(const std::vector<double>& sigma, int32_t* out, int count) {
  for (int k = 0; k < count; ++k) out[k] = std::max(1, Q(4 * sigma[k]));
}

}  // namespace

// ---------------------------------------------------------------------------

void FitMeanShapes(std::vector<Sample*>& train, ModelData& m, const FitSettings& fs) {
  // Reference face: truth shapes brought by a similarity onto eye centres
  // (-0.5, 0) and (0.5, 0), averaged.
  std::vector<double> ref(124, 0);
  int nref = 0;
  for (Sample* s : train) {
    double lx, ly, rx, ry;
    EyeCentres(s->truth, &lx, &ly, &rx, &ry);
    const double dx = rx - lx, dy = ry - ly, d2 = dx * dx + dy * dy;
    const double mx = (lx + rx) / 2, my = (ly + ry) / 2;
    for (int i = 0; i < kP; ++i) {
      const double px = s->truth[2 * i] - mx, py = s->truth[2 * i + 1] - my;
      ref[2 * i] += (px * dx + py * dy) / d2;
      ref[2 * i + 1] += (-px * dy + py * dx) / d2;
    }
    ++nref;
  }
  for (double& v : ref) v /= std::max(1, nref);

  // Patch mean shapes: the reference face with its bounding square filling
  // the part of the patch a level's crop gives the face, centroid at the
  // level's constant.
  const int sides[4] = {96, 128, 192, 320};
  const double margins[4] = {0.5, 0.5, 0.25, 0.125};
  std::vector<int32_t>* patches[4] = {&m.l1Patch, &m.l2Patch, &m.l3Patch, &m.l4Patch};
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9, cx = 0, cy = 0;
  for (int i = 0; i < kP; ++i) {
    minX = std::min(minX, ref[2 * i]), maxX = std::max(maxX, ref[2 * i]);
    minY = std::min(minY, ref[2 * i + 1]), maxY = std::max(maxY, ref[2 * i + 1]);
    cx += ref[2 * i] / kP, cy += ref[2 * i + 1] / kP;
  }
  const double box = std::max(maxX - minX, maxY - minY);
  for (int l = 0; l < 4; ++l) {
    const double scale = sides[l] / (1 + 2 * margins[l]) / box;
    std::vector<int32_t>& p = *patches[l];
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < kP; ++i) {
      p[2 * i] = Q(((ref[2 * i] - cx) * scale) * 65536 + kLmxPatchCentres[l][0]);
      p[2 * i + 1] = Q(((ref[2 * i + 1] - cy) * scale) * 65536 + kLmxPatchCentres[l][1]);
      sx += p[2 * i], sy += p[2 * i + 1];
    }
    // Rounding: the stored centroid is the shape's mean.
    const int32_t ex = static_cast<int32_t>(kLmxPatchCentres[l][0] - sx / kP);
    const int32_t ey = static_cast<int32_t>(kLmxPatchCentres[l][1] - sy / kP);
    for (int i = 0; i < kP; ++i) p[2 * i] += ex, p[2 * i + 1] += ey;
  }

  // Base mean shape in model units: the average of the truth brought back
  // through the run time's own placement of each face (initial pose from the
  // engine's eyes and mouth). Frontal faces (out-of-plane 0) give the base;
  // faces with an out-of-plane value give the first correction shape.
  auto inverse = [&](Sample* s, std::vector<double>* out) {
    if (!PlaceStart(*s, m)) return false;
    const LmxFaceState* st = s->node.state;
    const double c = LmxCos(st->roll) / 65536.0, sn = LmxSin(st->roll) / 65536.0;
    const double kx = st->scaleX / 33554432.0, ky = st->scaleY / 33554432.0;  // px per unit
    if (kx <= 0 || ky <= 0) return false;
    out->resize(124);
    for (int i = 0; i < kP; ++i) {
      const double u = (s->truth[2 * i] - st->offsetX / 1024.0) / kx;
      const double v = (s->truth[2 * i + 1] - st->offsetY / 1024.0) / ky;
      (*out)[2 * i] = c * u + sn * v;
      (*out)[2 * i + 1] = -sn * u + c * v;
    }
    return true;
  };
  for (int iter = 0; iter < 2; ++iter) {
    std::vector<double> base(124, 0), corr(124, 0), pitch(124, 0);
    std::vector<std::vector<double>> frontal;
    std::vector<double> z;
    double aa = 0;
    int nb = 0;
    std::vector<std::pair<double, std::vector<double>>> turned;
    for (Sample* s : train) {
      std::vector<double> u;
      if (!inverse(s, &u)) continue;
      if (s->node.outOfPlane == 0) {
        for (int i = 0; i < 124; ++i) base[i] += u[i];
        ++nb;
        // Pitch proxy: where the nose tip lies between the eye line and the
        // mouth (model frame).
        const double ey = (u[2 * 12 + 1] + u[2 * 15 + 1] + u[2 * 18 + 1] + u[2 * 21 + 1]) / 4;
        const double my = (u[2 * 32 + 1] + u[2 * 38 + 1] + u[2 * 35 + 1] + u[2 * 41 + 1]) / 4;
        z.push_back((u[2 * 26 + 1] - ey) / std::max(1.0, my - ey));
        frontal.push_back(u);
      } else {
        turned.push_back({s->node.outOfPlane / 10.0, u});
      }
    }
    for (double& v : base) v /= std::max(1, nb);
    for (auto& t : turned) {
      for (int i = 0; i < 124; ++i) corr[i] += t.first * (t.second[i] - base[i]);
      aa += t.first * t.first;
    }
    if (aa > 0)
      for (double& v : corr) v /= aa;
    // Second correction: the shape change per standard deviation of the
    // pitch proxy, for an outOfPlane2 of 10 (subtracted by the run time).
    const double zm = Mean(z);
    double zv = 0;
    for (double v : z) zv += (v - zm) * (v - zm);
    zv = sqrt(zv / std::max<size_t>(1, z.size()));
    double zz = 0;
    for (size_t r = 0; r < frontal.size(); ++r) {
      const double w = zv > 0 ? (z[r] - zm) / zv : 0;
      for (int i = 0; i < 124; ++i) pitch[i] -= w * (frontal[r][i] - base[i]);
      zz += w * w;
    }
    if (zz > 0)
      for (double& v : pitch) v /= zz;
    for (int i = 0; i < 124; ++i) {
      m.meanShapes[i] = Q(base[i]);
      m.meanShapes[124 + i] = Q(corr[i]);
      m.meanShapes[248 + i] = Q(pitch[i]);
    }
    m.Bind();
    if (fs.verbose)
      fprintf(stderr, "mean shapes, round %d: %d frontal, %zu turned faces\n", iter, nb,
              turned.size());
  }
  // The base shape's eye and eye-to-mouth distances as the run time measures
  // them (the level record keeps 4728 and 5197).
  const int32_t* b = m.meanShapes.data();
  auto ring = [b](int first, int c) {
    int32_t s = 0;
    for (int k = 0; k < 6; ++k) s += b[2 * (first + k) + c];
    return (171 * (s >> 4)) >> 6;
  };
  const int32_t lx = ring(12, 0), ly = ring(12, 1), rx = ring(18, 0), ry = ring(18, 1);
  int32_t mx = 0, my = 0;
  for (int i = 32; i <= 43; ++i) mx += b[2 * i], my += b[2 * i + 1];
  mx /= 12, my /= 12;
  const double E = hypot(rx - lx, ry - ly), M = hypot(mx - (lx + rx) / 2.0, my - (ly + ry) / 2.0);
  if (fs.verbose) fprintf(stderr, "base mean shape: eye distance %.0f, eye-to-mouth %.0f\n", E, M);
}

// ---------------------------------------------------------------------------
// Level 1.

namespace {

struct L1Data {
  std::vector<double> R;       // n x 2664 residual features
  std::vector<double> target;  // n x 6 coefficient updates
  PointData points[28];
  SearchData search[9];
};

// One pass of level-1 data from the current crops. Uses the shape, feature
// and component models; gathers what the feature regressors, the point
// regressors and the searches learn from.
void GatherL1(std::vector<Sample*>& train, ModelData& m, int pass, bool withPointPass, L1Data* d,
              const FitSettings& fs) {
  const LmxLevel1Model& l1 = m.levels[0].l1;
  std::vector<int32_t> centred(2 * kQ);
  for (int j = 0; j < kQ; ++j) {
    centred[2 * j] = m.shapeModel[j] - kLmxModelCentreX * 64;
    centred[2 * j + 1] = m.shapeModel[kQ + j] - kLmxModelCentreY * 64;
  }
  const size_t n = train.size();
  std::vector<std::vector<double>> Rs(n), Ts(n);
  std::vector<PointData> pd(n * 28);
  std::vector<SearchData> sd(n * 9);
  ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
    Sample& s = *train[k];
    Crop c = CropAt(s, m, 1);
    if (!c.ok) return;
    int32_t S0[2 * kQ], T[2 * kQ];
    LmxShape62To37(c.pts, S0);
    Truth37(c, T);
    std::vector<uint16_t> block(3 * kF, 0);
    Histograms(c.patch.data(), 96, S0, kQ, l1.histogramKinds, block.data());
    const LmxSimilarity sim = LmxAlignToMean(&DefaultHeap, S0, centred.data());
    LmxShapeConstrain(&DefaultHeap, block.data(), l1.featureModel);
    LmxFeatureResidual(block.data());
    const int16_t* R = reinterpret_cast<const int16_t*>(block.data() + 2 * kF);
    int32_t cs[6] = {0};
    if (pass != 0 || s.node.outOfPlane != 0 || s.node.outOfPlane2 != 0)
      LmxShapeCoefficients(S0, l1.shapeModel, 6, cs);
    // Wanted coefficients: the truth in the centred model frame of the
    // alignment, projected on the modes.
    std::vector<double> U(2 * kQ);
    for (int j = 0; j < kQ; ++j) {
      const double dx = T[2 * j] - sim.cx, dy = T[2 * j + 1] - sim.cy;
      U[2 * j] = (sim.a * dx - sim.b * dy) / 1024.0;
      U[2 * j + 1] = (sim.b * dx + sim.a * dy) / 1024.0;
    }
    std::vector<double> tgt(6);
    for (int k2 = 0; k2 < 6; ++k2) {
      const int32_t* mode = l1.shapeModel + (k2 + 1) * 2 * kQ;
      double p = 0;
      for (int j = 0; j < kQ; ++j) {
        p += mode[j] / 65536.0 * (U[2 * j] - (l1.shapeModel[j] / 64.0 - kLmxModelCentreX));
        p += mode[kQ + j] / 65536.0 * (U[2 * j + 1] - (l1.shapeModel[kQ + j] / 64.0 - kLmxModelCentreY));
      }
      tgt[k2] = 64 * p - cs[k2];
    }
    if (!s.partial) {
      Rs[k].assign(R, R + kF);
      Ts[k] = tgt;
    }
    if (!withPointPass) return;
    // The shape after the feature-regressed update, as the run time makes it.
    int32_t cc[6];
    for (int k2 = 0; k2 < 6; ++k2) {
      int64_t sum = 0;
      const int32_t* F = l1.featureRegressors + k2 * kF;
      for (int i = 0; i < kF; ++i) sum += static_cast<int64_t>(R[i]) * F[i];
      int32_t D = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
      D = std::max(-l1.updateLimits[k2], std::min(l1.updateLimits[k2], D));
      cc[k2] = LmxAdd(cs[k2], D);
    }
    int32_t S[2 * kQ];
    memcpy(S, S0, sizeof(S));
    if (sim.valid) {
      int32_t Uc[2 * kQ];
      LmxCentredShape(l1.shapeModel, kLmxModelCentreX, kLmxModelCentreY, cc, Uc);
      LmxMapFromMean(Uc, sim.a, sim.b, sim.cx, sim.cy, S);
    }
    uint16_t H1[kF];
    Histograms(c.patch.data(), 96, S, kQ, l1.histogramKinds, H1);
    for (int i = 0; i < 28; ++i) {
      if (s.partial && i != 18 && i != 22) continue;  // only the mouth corners are known
      const double dx = std::clamp(S[2 * i] - static_cast<double>(T[2 * i]), -5120.0, 5120.0);
      const double dy = std::clamp(S[2 * i + 1] - static_cast<double>(T[2 * i + 1]), -5120.0, 5120.0);
      pd[k * 28 + i].Add(H1 + 72 * i, dx, dy);
    }
    for (int i = 28; i < 37 && !s.partial; ++i) {
      const double t[2] = {static_cast<double>(T[2 * i]), static_cast<double>(T[2 * i + 1])};
      AddSearchCandidates(c.patch.data(), 96, S + 2 * i, t, l1.searchRanges[2 * (i - 28)],
                          l1.searchRanges[2 * (i - 28) + 1], 2048, 0, &sd[k * 9 + i - 28]);
    }
  });
  for (size_t k = 0; k < n; ++k) {
    d->R.insert(d->R.end(), Rs[k].begin(), Rs[k].end());
    d->target.insert(d->target.end(), Ts[k].begin(), Ts[k].end());
    for (int i = 0; i < 28; ++i) {
      d->points[i].x.insert(d->points[i].x.end(), pd[k * 28 + i].x.begin(), pd[k * 28 + i].x.end());
      d->points[i].y.insert(d->points[i].y.end(), pd[k * 28 + i].y.begin(), pd[k * 28 + i].y.end());
    }
    for (int i = 0; i < 9; ++i) {
      d->search[i].x.insert(d->search[i].x.end(), sd[k * 9 + i].x.begin(), sd[k * 9 + i].x.end());
      d->search[i].y.insert(d->search[i].y.end(), sd[k * 9 + i].y.begin(), sd[k * 9 + i].y.end());
    }
  }
}

void FitFeatureRegressors(const L1Data& d, ModelData& m, const FitSettings& fs) {
  const int n = static_cast<int>(d.target.size() / 6);
  auto W = Ridge(d.R, d.target, n, kF, 6, fs.ridge, fs.threads);
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < kF; ++i) m.featureRegressors[k * kF + i] = Q(W[static_cast<size_t>(i) * 6 + k]);
  if (fs.verbose) {
    // Fit quality in pixels of the 96 patch (coefficients are Q16 pixels).
    double err = 0, base = 0;
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < 6; ++k) {
        double p = 0;
        for (int i = 0; i < kF; ++i) p += d.R[static_cast<size_t>(r) * kF + i] * m.featureRegressors[k * kF + i];
        err += (p - d.target[r * 6 + k]) * (p - d.target[r * 6 + k]);
        base += d.target[r * 6 + k] * d.target[r * 6 + k];
      }
    fprintf(stderr, "  feature regressors: rms update %.2f px, residual %.2f px (%d samples)\n",
            sqrt(base / n) / 65536, sqrt(err / n) / 65536, n);
  }
}

void FitPointAndSearch(const L1Data& d, ModelData& m, const FitSettings& fs) {
  ParallelFor(28, fs.threads, [&](int i) {
    FitPointRegressor(d.points[i], fs.ridge, &m.pointRegressors[144 * i]);
  });
  ParallelFor(9, fs.threads, [&](int i) { FitSearch(d.search[i], fs.ridge, &m.searchWeights[72 * i]); });
}

}  // namespace

void FitLevel1(std::vector<Sample*>& train, ModelData& m, const FitSettings& fs) {
  // Crops of the placed start shapes.
  const size_t n = train.size();
  std::vector<std::vector<double>> t37(n);
  std::vector<std::vector<uint16_t>> H0(n);
  ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
    Sample& s = *train[k];
    if (!PlaceStart(s, m) || s.partial) return;
    Crop c = CropAt(s, m, 1);
    if (!c.ok) return;
    int32_t T[2 * kQ], S0[2 * kQ];
    Truth37(c, T);
    LmxShape62To37(c.pts, S0);
    t37[k].assign(T, T + 2 * kQ);
    H0[k].resize(kF);
    Histograms(c.patch.data(), 96, S0, kQ, m.kinds37.data(), H0[k].data());
  });
  std::vector<std::vector<double>> sets, mouth, contour;
  for (size_t k = 0; k < n; ++k) {
    if (t37[k].empty()) continue;
    sets.push_back(t37[k]);
    mouth.push_back(Group(t37[k].data(), 18, 10));
    contour.push_back(Group(t37[k].data(), 28, 9));
  }
  std::vector<double> sigma;
  ComponentModel(sets, kQ, 12, m.shapeModel.data(), &sigma, fs.seed);
  {
    // The first nine coefficient limits are fixed; the modes (largest
    // variance first) go to the slots in decreasing order of their limit, so
    // that no limit cuts a mode far inside its spread. The feature-regressed
    // update limits of slots 0 to 5 follow the same order.
    const int slots[9] = {0, 2, 1, 7, 4, 6, 8, 3, 5};
    std::vector<int32_t> sorted(m.shapeModel.begin() + 74, m.shapeModel.end());
    std::vector<double> sg = sigma;
    for (int r = 0; r < 9; ++r) {
      std::copy(sorted.begin() + 74 * r, sorted.begin() + 74 * (r + 1),
                m.shapeModel.begin() + 74 * (1 + slots[r]));
      sigma[slots[r]] = sg[r];
    }
  }
  for (int k = 9; k < 12; ++k) m.coefLimits1[k] = std::max(1, Q(4 * sigma[k]));
  if (fs.verbose) {
    fprintf(stderr, "level 1: %zu crops; shape-mode sigmas (px):", sets.size());
    for (double v : sigma) fprintf(stderr, " %.2f", v / 65536);
    fprintf(stderr, "\n");
  }
  ComponentModel(mouth, 10, 4, m.mouthModel.data(), nullptr, fs.seed + 1);
  ComponentModel(contour, 9, 6, m.contourModel.data(), nullptr, fs.seed + 2);
  // Feature model: mean and six modes of the start histograms.
  {
    std::vector<double> mean(kF, 0);
    int cnt = 0;
    for (auto& h : H0) {
      if (h.empty()) continue;
      for (int i = 0; i < kF; ++i) mean[i] += h[i];
      ++cnt;
    }
    for (double& v : mean) v /= std::max(1, cnt);
    std::vector<double> X;
    X.reserve(static_cast<size_t>(cnt) * kF);
    for (auto& h : H0)
      if (!h.empty())
        for (int i = 0; i < kF; ++i) X.push_back(h[i] - floor(mean[i]));
    std::vector<double> modes, var;
    PrincipalModes(X, cnt, kF, 6, &modes, &var, fs.seed + 3);
    for (int i = 0; i < kF; ++i) m.featureModel[i] = Q(mean[i] * 65536);
    for (int k = 0; k < 6; ++k)
      for (int i = 0; i < kF; ++i) m.featureModel[(k + 1) * kF + i] = Q(modes[static_cast<size_t>(k) * kF + i] * 65536);
  }
  m.Bind();
  // Pass 0: feature regressors, then the point regressors and searches on
  // the shapes they give.
  L1Data d0;
  GatherL1(train, m, 0, false, &d0, fs);
  FitFeatureRegressors(d0, m, fs);
  m.Bind();
  L1Data d0b;
  GatherL1(train, m, 0, true, &d0b, fs);
  FitPointAndSearch(d0b, m, fs);
  m.Bind();
  // Pass 1 from the shapes pass 0 leaves; both passes share the tables, so
  // they are fitted again on the data of both.
  ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
    Sample& s = *train[k];
    if (PlaceStart(s, m)) Step(s, m, 1, 0);
  });
  L1Data d1;
  GatherL1(train, m, 1, false, &d1, fs);
  d1.R.insert(d1.R.end(), d0.R.begin(), d0.R.end());
  d1.target.insert(d1.target.end(), d0.target.begin(), d0.target.end());
  FitFeatureRegressors(d1, m, fs);
  m.Bind();
  L1Data d1b;
  GatherL1(train, m, 1, true, &d1b, fs);
  for (int i = 0; i < 28; ++i) {
    d1b.points[i].x.insert(d1b.points[i].x.end(), d0b.points[i].x.begin(), d0b.points[i].x.end());
    d1b.points[i].y.insert(d1b.points[i].y.end(), d0b.points[i].y.begin(), d0b.points[i].y.end());
  }
  for (int i = 0; i < 9; ++i) {
    d1b.search[i].x.insert(d1b.search[i].x.end(), d0b.search[i].x.begin(), d0b.search[i].x.end());
    d1b.search[i].y.insert(d1b.search[i].y.end(), d0b.search[i].y.begin(), d0b.search[i].y.end());
  }
  FitPointAndSearch(d1b, m, fs);
  m.Bind();
}

void FitLevel1Groups(std::vector<Sample*>& train, ModelData& m, const FitSettings& fs) {
  // Faces with eyes and no mouth take the eye-start path.
  const size_t n = train.size();
  std::vector<FaceInputWords> saved(n);
  for (size_t k = 0; k < n; ++k) {
    saved[k] = train[k]->input;
    train[k]->input.mx = train[k]->input.my = 0;
  }
  const int shifts[4] = {4, 8, 4, 4};
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::vector<uint16_t>> Hs(n);
    std::vector<std::vector<double>> Ds(n);
    ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
      Sample& s = *train[k];
      if (!PlaceStart(s, m)) return;
      if (pass == 1 && !Step(s, m, 1, 0)) return;
      Crop c = CropAt(s, m, 1);
      if (!c.ok) return;
      int32_t S0[2 * kQ], T[2 * kQ];
      LmxShape62To37(c.pts, S0);
      Truth37(c, T);
      Hs[k].resize(kF);
      Histograms(c.patch.data(), 96, S0, kQ, m.kinds37.data(), Hs[k].data());
      Ds[k].resize(2 * kQ);
      for (int i = 0; i < 2 * kQ; ++i) Ds[k][i] = std::clamp(static_cast<double>(T[i] - S0[i]), -8192.0, 8192.0);
    });
    for (int g = 2 * pass; g < 2 * pass + 2; ++g) {
      const std::vector<int32_t>& pts = m.groupPoints[g];
      const int np = static_cast<int>(pts.size());
      const int d = 72 * np;
      std::vector<double> X, Y;
      int rows = 0;
      for (size_t k = 0; k < n; ++k) {
        if (Hs[k].empty()) continue;
        for (int f = 0; f < d; ++f) X.push_back(Hs[k][m.groupFeatures[g][f]] / 1024.0);
        for (int j = 0; j < np; ++j) Y.push_back(Ds[k][2 * pts[j]]);
        for (int j = 0; j < np; ++j) Y.push_back(Ds[k][2 * pts[j] + 1]);
        ++rows;
      }
      auto W = Ridge(X, Y, rows, d, 2 * np, fs.ridge, fs.threads);
      // move = ((sum h w) >> t) >> 2, so w = 2^(t + 2) / 1024 of the weight on h / 1024.
      const double scale = static_cast<double>(1 << (shifts[g] + 2)) / 1024.0;
      int clipped = 0;
      for (int f = 0; f < d; ++f)
        for (int o = 0; o < 2 * np; ++o) {
          double v = W[static_cast<size_t>(f) * 2 * np + o] * scale;
          if (v > 32767 || v < -32768) ++clipped;
          m.groupWeights[g][static_cast<size_t>(f) * 2 * np + o] =
              static_cast<int16_t>(std::clamp(llround(v), -32768LL, 32767LL));
        }
      if (fs.verbose) fprintf(stderr, "  group %d: %d samples, %d weights clipped\n", g, rows, clipped);
    }
    m.Bind();
  }
  for (size_t k = 0; k < n; ++k) train[k]->input = saved[k];
}

// ---------------------------------------------------------------------------
// Levels 2 to 4.

namespace {

constexpr int kEyeOrder[16] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};

// A rectangle feature of a stump and its value at an anchor, as
// LmxHaarStumpSum computes it: floor(f * 32768 / total), or INT32_MIN when
// the stump is skipped there.
struct Rect {
  uint16_t dx, dy, w, h;
  uint8_t type;
};

int32_t FeatureAt(const uint32_t* I, int32_t size, int32_t x, int32_t y, const Rect& r) {
  auto Sum = [I, size](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
    auto at = [I, size](int32_t xx, int32_t yy) { return I[yy * size + xx]; };
    return static_cast<int32_t>(at(xb, yb) - at(xa, yb) - at(xb, ya) + at(xa, ya));
  };
  const int32_t x0 = x + r.dx, x1 = x0 + r.w, yT = y + r.dy, yB = yT + r.h;
  if (x1 + 1 >= size || yB + 1 >= size || x0 < 0 || yT < 0) return INT32_MIN;
  const int32_t total = Sum(x0, x1, yT, yB);
  if (total == 0) return INT32_MIN;
  const int32_t w = r.w, h = r.h, hw = (w + 1) >> 1, hh = (h + 1) >> 1, w3 = w / 3, w23 = (2 * w) / 3;
  int32_t f;
  switch (r.type) {
    case 1: f = Sum(x0 + hw, x1, yT, yB) - Sum(x0, x1 - hw, yT, yB); break;
    case 2: f = Sum(x0, x1, yT + hh, yB) - Sum(x0, x1, yT, yB - hh); break;
    case 3:
      f = Sum(x0 + hw, x1, yT, yT + hh) + Sum(x0, x0 + hw, yT + hh, yB) -
          Sum(x0, x1 - hw, yT, yB - hh) - Sum(x1 - hw, x1, yB - hh, yB);
      break;
    default: f = total - 2 * Sum(x0 + w3, x0 + w23, yT, yB); break;
  }
  return static_cast<int32_t>(floor(static_cast<double>(f) * 32768.0 / total));
}

struct StumpCase {
  const uint8_t* patch;
  int32_t px, py;  // current point, whole pixels (R10)
  int32_t tx, ty;  // truth, whole pixels
};

// Boosts the 35 stumps of one point: positives at the truth, negatives at
// other candidate positions of the window; gentle boosting of "feature at
// least threshold" stumps. Writes the stumps and the base.
void BoostPoint(const std::vector<StumpCase>& cases, int side, int radius, LmxStump* out,
                int32_t* base, uint64_t seed, int pool) {
  std::mt19937_64 rng(seed);
  // Feature pool.
  std::vector<Rect> rects;
  while (static_cast<int>(rects.size()) < pool) {
    Rect r;
    r.type = static_cast<uint8_t>(1 + rng() % 4);
    r.w = static_cast<uint16_t>(1 + rng() % 8);
    r.h = static_cast<uint16_t>(1 + rng() % 8);
    if ((r.type == 1 || r.type == 3) && r.w < 2) continue;
    if ((r.type == 2 || r.type == 3) && r.h < 2) continue;
    if (r.type == 4 && r.w < 3) continue;
    r.dx = static_cast<uint16_t>(rng() % (9 - r.w));
    r.dy = static_cast<uint16_t>(rng() % (9 - r.h));
    rects.push_back(r);
  }
  // Candidates: anchor = landmark - 5.
  struct Cand {
    int c;
    int dx, dy;
    double y;
  };
  std::vector<Cand> cands;
  const int span = 2 * radius + 1;
  for (int c = 0; c < static_cast<int>(cases.size()); ++c) {
    cands.push_back({c, 0, 0, 1.0});
    for (int k = 0; k < 6; ++k) {
      int dx = 0, dy = 0;
      while (dx == 0 && dy == 0) {
        dx = static_cast<int>(rng() % (2 * span + 1)) - span;
        dy = static_cast<int>(rng() % (2 * span + 1)) - span;
      }
      cands.push_back({c, dx, dy, -1.0});
    }
  }
  const int nc = static_cast<int>(cands.size());
  std::vector<int32_t> val(static_cast<size_t>(nc) * pool);
  std::vector<uint32_t> I(static_cast<size_t>(side) * side);
  int last = -1;
  for (int i = 0; i < nc; ++i) {
    const Cand& cd = cands[i];
    if (cd.c != last) {
      LmxIntegralImage(cases[cd.c].patch, side, side, I.data());
      last = cd.c;
    }
    const int32_t ax = cases[cd.c].tx + cd.dx - 5, ay = cases[cd.c].ty + cd.dy - 5;
    for (int f = 0; f < pool; ++f) val[static_cast<size_t>(i) * pool + f] = FeatureAt(I.data(), side, ax, ay, rects[f]);
  }
  std::vector<double> w(nc);
  double wp = 0, wn = 0;
  for (int i = 0; i < nc; ++i) (cands[i].y > 0 ? wp : wn) += 1;
  for (int i = 0; i < nc; ++i) w[i] = cands[i].y > 0 ? 0.5 / wp : 0.5 / wn;
  constexpr double kScale = 20000;
  double baseSum = 0;
  std::vector<int32_t> thr(33);
  for (int k = 0; k < kLmxStumpsPerPoint; ++k) {
    double bestGain = -1;
    int bestF = 0;
    int32_t bestT = 0;
    double bestA = 0, bestB = 0;
    for (int f = 0; f < pool; ++f) {
      // Thresholds at quantiles of the feature over the candidates.
      std::vector<int32_t> vs;
      vs.reserve(nc / 8 + 1);
      for (int i = 0; i < nc; i += 8) {
        const int32_t v = val[static_cast<size_t>(i) * pool + f];
        if (v != INT32_MIN) vs.push_back(v);
      }
      if (vs.size() < 8) continue;
      std::sort(vs.begin(), vs.end());
      for (int q = 1; q < 32; ++q) thr[q] = vs[vs.size() * q / 32];
      // Weighted sums per threshold.
      double SF[33] = {0}, WF[33] = {0};
      double ST = 0, WT = 0;
      for (int i = 0; i < nc; ++i) {
        const int32_t v = val[static_cast<size_t>(i) * pool + f];
        const double wy = w[i] * cands[i].y;
        ST += wy;
        WT += w[i];
        if (v == INT32_MIN) continue;
        // Fires for every threshold t' <= v.
        for (int q = 1; q < 32; ++q) {
          if (v >= thr[q] + (thr[q] >= 0 ? 1 : 0)) {
            SF[q] += wy;
            WF[q] += w[i];
          }
        }
      }
      for (int q = 1; q < 32; ++q) {
        const double WN = WT - WF[q], SN = ST - SF[q];
        if (WF[q] < 1e-9 || WN < 1e-9) continue;
        const double gain = SF[q] * SF[q] / WF[q] + SN * SN / WN;
        if (gain > bestGain) {
          bestGain = gain;
          bestF = f;
          bestT = thr[q];
          bestA = SF[q] / WF[q];
          bestB = SN / WN;
        }
      }
    }
    // The stored threshold t fires when t' = t (+1 for t >= 0) <= value.
    const Rect& r = rects[bestF];
    LmxStump& st = out[k];
    memset(&st, 0, sizeof(st));
    st.dx = r.dx, st.dy = r.dy, st.w = r.w, st.h = r.h, st.type = r.type;
    st.threshold = bestT;
    st.value = Q((bestA - bestB) * kScale);
    baseSum += bestB;
    const int32_t tp = bestT >= 0 ? bestT + 1 : bestT;
    double sw = 0;
    for (int i = 0; i < nc; ++i) {
      const int32_t v = val[static_cast<size_t>(i) * pool + bestF];
      const double h = (v != INT32_MIN && v >= tp) ? bestA : bestB;
      w[i] *= exp(-cands[i].y * h);
      sw += w[i];
    }
    for (double& v : w) v /= sw;
  }
  *base = Q(baseSum * kScale);
}

// The windows of one point: symmetric, covering the residual of most
// samples, at most `cap` candidates across.
void Window(const std::vector<StumpCase>& cases, int cap, int* radius) {
  std::vector<int> dev;
  for (const auto& c : cases) dev.push_back(std::max(abs(c.px - c.tx), abs(c.py - c.ty)));
  std::sort(dev.begin(), dev.end());
  const int p90 = dev.empty() ? 1 : dev[dev.size() * 9 / 10];
  const int rmax = (cap - 1) / 2;
  *radius = std::max(1, std::min(rmax, p90));
}

void FitStumps(int side, int cap, const std::vector<std::vector<uint8_t>>& patches,
               const std::vector<std::vector<int32_t>>& pts, const std::vector<std::vector<double>>& truth,
               const std::vector<bool>& partial, LmxStumpSet* set, const FitSettings& fs) {
  ParallelFor(28, fs.threads, [&](int g) {
    const bool eye = g < 16;
    const int idx = eye ? kEyeOrder[g] : 32 + (g - 16);
    std::vector<StumpCase> cases;
    for (size_t k = 0; k < patches.size() && static_cast<int>(cases.size()) < fs.stumpSamples; ++k) {
      if (patches[k].empty()) continue;
      if (partial[k] && idx != 32 && idx != 38) continue;
      StumpCase c;
      c.patch = patches[k].data();
      c.px = LmxRound10(pts[k][2 * idx]);
      c.py = LmxRound10(pts[k][2 * idx + 1]);
      c.tx = static_cast<int32_t>(lround(truth[k][2 * idx] / 1024));
      c.ty = static_cast<int32_t>(lround(truth[k][2 * idx + 1] / 1024));
      cases.push_back(c);
    }
    int r = 1;
    Window(cases, cap, &r);
    const int slot = eye ? g : g - 16;
    int32_t* rows = eye ? set->eyeRows : set->lipRows;
    int32_t* cols = eye ? set->eyeCols : set->lipCols;
    int32_t* up = eye ? set->eyeUp : set->lipUp;
    int32_t* left = eye ? set->eyeLeft : set->lipLeft;
    rows[slot] = cols[slot] = 2 * r + 1;
    up[slot] = left[slot] = r + 1;
    BoostPoint(cases, side, r, eye ? set->eyeStumps[slot] : set->lipStumps[slot],
               eye ? &set->eyeBases[slot] : &set->lipBases[slot], fs.seed + 1000 * side + g,
               fs.stumpPool);
  });
}

}  // namespace

void FitLevel(int level, std::vector<Sample*>& train, ModelData& m, const FitSettings& fs) {
  const int sides[5] = {0, 96, 128, 192, 320};
  const int side = sides[level];
  const size_t n = train.size();
  // Carry the samples through the levels before this one.
  std::vector<Crop> crops(n);
  ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
    Sample& s = *train[k];
    RunEngine(s, m, level - 1);
    if (!s.alive || s.reached != level - 1) return;
    crops[k] = CropAt(s, m, level);
  });
  std::vector<std::vector<double>> sets, eyes, mouths, noses, browA, browB;
  for (size_t k = 0; k < n; ++k) {
    if (!crops[k].ok || train[k]->partial) continue;
    const double* t = crops[k].truth;
    sets.push_back(std::vector<double>(t, t + 124));
    eyes.push_back(Group(t, 12, 12));
    mouths.push_back(Group(t, 32, 12));
    noses.push_back(Group(t, 24, 8));
    browA.push_back(Group(t, 0, 6));
    browB.push_back(Group(t, 6, 6));
  }
  if (fs.verbose) fprintf(stderr, "level %d: %zu crops\n", level, sets.size());
  if (sets.size() < 50) return;
  std::vector<double> sigma;
  int32_t *eyeT, *mouthT, *regT, *searchT = nullptr, *windows = nullptr, *sixA, *sixB;
  int eyeModes, mouthModes, regRows;
  int32_t lim;
  if (level == 2) {
    ComponentModel(sets, kP, 24, m.l2Space.data(), &sigma, fs.seed + 10);
    Limits(sigma, m.l2Limits.data(), 24);
    eyeT = m.l2Eye.data(), mouthT = m.l2Mouth.data(), eyeModes = 10, mouthModes = 6;
    regT = m.l2Reg.data(), searchT = m.l2Search.data(), windows = m.l2Windows.data();
    sixA = m.l2SixA.data(), sixB = m.l2SixB.data();
    regRows = 50, lim = 5120;
  } else if (level == 3) {
    ComponentModel(sets, kP, 36, m.l3Space.data(), &sigma, fs.seed + 20);
    Limits(sigma, m.l3Limits.data(), 36);
    ComponentModel(noses, 8, 6, m.l3Nose.data(), nullptr, fs.seed + 21);
    eyeT = m.l3Eye.data(), mouthT = m.l3Mouth.data(), eyeModes = 16, mouthModes = 16;
    regT = m.l3Reg.data(), searchT = m.l3Search.data(), windows = m.l3Windows.data();
    sixA = m.l3SixA.data(), sixB = m.l3SixB.data();
    regRows = 50, lim = 6144;
  } else {
    eyeT = m.l4Eye.data(), mouthT = m.l4Mouth.data(), eyeModes = 16, mouthModes = 16;
    regT = m.l4Reg.data();
    sixA = m.l4SixA.data(), sixB = m.l4SixB.data();
    regRows = 24, lim = 3072;
  }
  ComponentModel(eyes, 12, eyeModes, eyeT, nullptr, fs.seed + 30 + level);
  ComponentModel(mouths, 12, mouthModes, mouthT, nullptr, fs.seed + 40 + level);
  ComponentModel(browA, 6, 4, sixA, nullptr, fs.seed + 50 + level);
  ComponentModel(browB, 6, 4, sixB, nullptr, fs.seed + 60 + level);
  m.Bind();
  // Regressions and searches from the crop's histograms.
  std::vector<PointData> pd(regRows);
  std::vector<SearchData> sd(12);
  std::vector<int> regIdx, searchIdx;
  for (int i = 0; i < kP; ++i) {
    if (level == 4) {
      if (m.active4[i]) regIdx.push_back(i);
    } else if (m.mode62[i]) {
      regIdx.push_back(i);
    } else {
      searchIdx.push_back(i);
    }
  }
  {
    std::vector<std::vector<PointData>> ppd(n);
    std::vector<std::vector<SearchData>> psd(n);
    ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
      if (!crops[k].ok) return;
      const Crop& c = crops[k];
      std::vector<uint16_t> H(kP * 72);
      Histograms(c.patch.data(), side, c.pts, kP, m.variant62.data(), H.data());
      ppd[k].resize(regIdx.size());
      const bool partial = train[k]->partial;
      for (size_t r = 0; r < regIdx.size(); ++r) {
        const int i = regIdx[r];
        if (partial && i != 32 && i != 38) continue;  // only the mouth corners are known
        const double dx = std::clamp(c.pts[2 * i] - c.truth[2 * i], -double(lim), double(lim));
        const double dy = std::clamp(c.pts[2 * i + 1] - c.truth[2 * i + 1], -double(lim), double(lim));
        ppd[k][r].Add(&H[72 * i], dx, dy);
      }
      if (level == 4 || partial) return;
      psd[k].resize(searchIdx.size());
      for (size_t r = 0; r < searchIdx.size(); ++r) {
        const int i = searchIdx[r];
        AddSearchCandidates(c.patch.data(), side, c.pts + 2 * i, c.truth + 2 * i, windows[2 * r],
                            windows[2 * r + 1], level == 2 ? 1024 : 2048, m.variant62[i], &psd[k][r]);
      }
    });
    for (size_t k = 0; k < n; ++k) {
      for (size_t r = 0; r < ppd[k].size(); ++r) {
        pd[r].x.insert(pd[r].x.end(), ppd[k][r].x.begin(), ppd[k][r].x.end());
        pd[r].y.insert(pd[r].y.end(), ppd[k][r].y.begin(), ppd[k][r].y.end());
      }
      for (size_t r = 0; r < psd[k].size(); ++r) {
        sd[r].x.insert(sd[r].x.end(), psd[k][r].x.begin(), psd[k][r].x.end());
        sd[r].y.insert(sd[r].y.end(), psd[k][r].y.begin(), psd[k][r].y.end());
      }
    }
  }
  ParallelFor(static_cast<int>(regIdx.size()), fs.threads,
              [&](int r) { FitPointRegressor(pd[r], fs.ridge, regT + 144 * r); });
  if (searchT)
    ParallelFor(static_cast<int>(searchIdx.size()), fs.threads,
                [&](int r) { FitSearch(sd[r], fs.ridge, searchT + 72 * r); });
  m.Bind();
  // Stumps: on the points the level leaves without its stump search.
  LmxStumpSet* set = level == 2 ? &m.stumps128 : level == 3 ? &m.stumps192 : &m.stumps320;
  memset(set, 0, sizeof(*set));
  m.Bind();
  std::vector<std::vector<uint8_t>> patches(n);
  std::vector<std::vector<int32_t>> pts(n);
  std::vector<std::vector<double>> truth(n);
  // The first stump samples of each kind (full truth; mouth corners only).
  std::vector<bool> keep(n, false), partial(n, false);
  for (size_t k = 0, kept = 0, keptP = 0; k < n; ++k) {
    if (!crops[k].ok) continue;
    partial[k] = train[k]->partial;
    size_t& c = partial[k] ? keptP : kept;
    if (c < static_cast<size_t>(fs.stumpSamples)) keep[k] = true, ++c;
  }
  ParallelFor(static_cast<int>(n), fs.threads, [&](int k) {
    if (!crops[k].ok || !keep[k]) return;
    Crop& c = crops[k];
    std::vector<int32_t> p(c.pts, c.pts + 124);
    LmxFaceNode& node = train[k]->node;
    if (level == 2) LmxLevel2Fit(&node, &m.levels[1].l2, c.patch.data(), p.data(), 0);
    else if (level == 3) LmxLevel3Fit(&node, &m.levels[2].l3, c.patch.data(), p.data());
    else LmxLevel4Fit(&node, &m.levels[3].l4, c.patch.data(), p.data());
    patches[k] = c.patch;
    pts[k] = p;
    truth[k].assign(c.truth, c.truth + 124);
  });
  crops.clear();
  FitStumps(side, level == 2 ? 6 : 9, patches, pts, truth, partial, set, fs);
  m.Bind();
}

}  // namespace lmt
