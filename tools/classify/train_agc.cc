// Trains the ten cell tables of the age and gender classifier.
//
// Training faces are the labelled pictures of the shared split's train part
// (faces/utk200 and faces/utkmore), each also mirrored, seen the way the run
// time sees them: set in a frame, the face and its eyes found by the engine's
// BexEngineDetectFaces, the patch made by the run time's own eye refinement
// and patch code on the engine's 640-pixel gray copy. Faces the detector does
// not find are not used. Each face adds --jitter further patches whose input
// eyes carry an error drawn from the detector's own eye errors (measured on
// the train part's utk200 faces against their teacher eyes): around the
// teacher eyes where a face has them, around the detector's eyes otherwise.
//
// Each of the five scores is boosted on its own task:
//   score 1: adult (13..59) against the rest       -> age class 4
//   score 2: senior (60 and over) against the rest -> age class 2
//   score 3: child (0..12) against the rest        -> age class 1
//   score 4: female against male, faces of --g4 ages -> gender of age class 4
//   score 5: female against male, faces of --g5 ages -> gender of age class 2
// A score is (G + H + offset) >> 1 with G the sum over its 32x32 table and H
// over its 16x16 table; the offsets and the first record of every table are
// fixed. Newton boosting on the logistic loss with F / 131072 as the logit:
// each round draws random candidate cells, fits threshold, bonus and weight
// of each by weighted least squares over 65 share buckets, and keeps the
// best; the tables fill up to their fixed cell counts.
//
// The bucket sums are integers (gradients and Hessians in fixed point), so
// the tables do not depend on the number of threads. The validation part is
// classified at the end with the trained tables and the run time's decision;
// the test part is never read.
//
// usage: agc_train DATA_ROOT OUT_TABLES.cc [--seed N] [--threads N]
//          [--jitter N] [--candidates N] [--rate R] [--limit N]
//          [--g4 MIN-MAX] [--g5 MIN-MAX] [--age-loss separate|joint]
//          [--age-anchor A] [--scores DIGITS] [--cache FILE]
//          [--refine TOPxSTEPS] [--refit N] [--refit-ridge R] [--refit-every K]
//          [--keep TABLES.cc]
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agc_data.h"
#include "agc_report.h"

namespace {

constexpr double kLogitScale = 131072.0;
constexpr int kBuckets = 65;
// Fixed-point scales of the Newton gradients and Hessians in the bucket sums.
constexpr double kGradScale = 16777216.0;  // 2^24
constexpr double kHessScale = 67108864.0;  // 2^26

struct Options {
  uint32_t seed = 20261221;
  int threads = 6;
  int jitter = 1;
  int candidates32 = 1000, candidates16 = 400;
  double rate = 0.5;
  int limit = 0;
  int g4min = 13, g4max = 200, g5min = 13, g5max = 200;
  int refineTop = 0;    // best candidates whose neighbours are tried
  int refineSteps = 0;  // rounds of trying neighbours
  int refit = 0;            // Newton steps refitting all cells of a score together
  double refitRidge = 1e-3;  // ridge of the refit, times the Hessian sum
  int refitEvery = 0;        // also refit after every this many rounds
  int scores = 31;        // bit s: train score s + 1 (the others keep their first records)
  bool ageJoint = false;  // the three age scores on one softmax loss
  std::string cache;      // file keeping the samples between runs
  std::string keep;       // tables of the scores this run does not train
  double ageAnchor = 1.0;
};

struct Sample {
  AgcPatchMaps maps;
  int16_t age;
  uint8_t gender;
};

// Running sums of the ten channels (nine bins, then the total magnitude) of
// one patch at both sides.
struct Integrals {
  int32_t i32[10 * 33 * 33];
  int32_t i16[10 * 17 * 17];
};

void BuildIntegral(const uint16_t* mag, const uint8_t* bin, int N, int32_t* out) {
  const int S = N + 1;
  std::fill(out, out + 10 * S * S, 0);
  for (int y = 0; y < N; ++y) {
    int32_t row[10] = {};
    for (int x = 0; x < N; ++x) {
      const int i = y * N + x;
      row[bin[i]] += mag[i];
      row[9] += mag[i];
      for (int ch = 0; ch < 10; ++ch) {
        int32_t* I = out + ch * S * S;
        I[(y + 1) * S + x + 1] = I[y * S + x + 1] + row[ch];
      }
    }
  }
}

void BuildIntegrals(const AgcPatchMaps& m, Integrals* in) {
  BuildIntegral(m.mag32, m.bin32, 32, in->i32);
  BuildIntegral(m.mag16, m.bin16, 16, in->i16);
}

inline int32_t RectSum(const int32_t* I, int S, int r, int c, int h, int w) {
  return I[(r + h) * S + c + w] - I[r * S + c + w] - I[(r + h) * S + c] + I[r * S + c];
}

// The share exactly as the run time forms it (the 32-bit product wraps).
inline int32_t ShareOf(const Integrals& in, const AgcCell& cell, int N) {
  const int S = N + 1;
  const int32_t* base = N == 32 ? in.i32 : in.i16;
  const int r = cell.start / N, c = cell.start % N;
  const int32_t total = RectSum(base + 9 * S * S, S, r, c, cell.height, cell.width);
  if (total == 0) return 0;
  const int32_t inBin = RectSum(base + cell.bin * S * S, S, r, c, cell.height, cell.width);
  return static_cast<int32_t>(static_cast<uint32_t>(inBin) << 16) / total;
}

inline int32_t CellValue(int32_t share, const AgcCell& c) {
  int32_t v = 0;
  if (static_cast<uint32_t>(c.threshold) < static_cast<uint32_t>(share)) v += c.bonus;
  return v + ((share * c.weight) >> 5);
}

struct Task {
  std::vector<int32_t> samples;  // indices into the sample list
  std::vector<uint8_t> label;
};

// Integer bucket sums of one candidate: Hessian, Hessian x share,
// Hessian x share^2 / 2^16, gradient, gradient x share.
struct Bucket {
  int64_t H, Hs, Hss, G, Gs;
};

struct Candidate {
  AgcCell cell;
  int N;
};

struct Fit {
  double gain = -1;
  AgcCell cell{};
};

// The best step and weight of one candidate from its bucket sums.
Fit FitCell(const Bucket* b, AgcCell cell, double lambda, double rate) {
  double H[kBuckets], Hs[kBuckets], Hss[kBuckets], G[kBuckets], Gs[kBuckets];
  for (int k = 0; k < kBuckets; ++k) {
    H[k] = b[k].H / kHessScale;
    Hs[k] = b[k].Hs / (kHessScale * 65536.0);
    Hss[k] = b[k].Hss / (kHessScale * 65536.0);
    G[k] = b[k].G / kGradScale;
    Gs[k] = b[k].Gs / (kGradScale * 65536.0);
  }
  double tHs = 0, tHss = 0, tGs = 0;
  for (int k = 0; k < kBuckets; ++k) {
    tHs += Hs[k];
    tHss += Hss[k];
    tGs += Gs[k];
  }
  (void)tHs;
  Fit best;
  // A step at bucket k: share > ((k + 1) << 10) - 1; k = kBuckets - 1 means
  // no step (weight only).
  double aH = 0, aHs = 0, aG = 0;  // sums over the buckets above the step
  for (int k = kBuckets - 1; k >= 0; --k) {
    double beta = 0, omega = 0, gain = 0;
    if (k == kBuckets - 1) {
      omega = tGs / (tHss + lambda);
      gain = omega * tGs;
    } else {
      const double a11 = aH + lambda, a12 = aHs, a22 = tHss + lambda;
      const double det = a11 * a22 - a12 * a12;
      if (det > 1e-12) {
        beta = (aG * a22 - tGs * a12) / det;
        omega = (a11 * tGs - a12 * aG) / det;
        gain = beta * aG + omega * tGs;
      }
    }
    if (gain > best.gain) {
      best.gain = gain;
      AgcCell c = cell;
      c.threshold = k == kBuckets - 1 ? 65535 : static_cast<uint16_t>(((k + 1) << 10) - 1);
      // beta and omega are logits; the cell holds them in score units.
      c.bonus = static_cast<int16_t>(
          std::clamp(std::lround(beta * kLogitScale * rate), -32767L, 32767L));
      c.weight = static_cast<int16_t>(
          std::clamp(std::lround(omega * kLogitScale * rate * 32 / 65536), -32767L, 32767L));
      if (k == kBuckets - 1) c.bonus = 0;
      best.cell = c;
    }
    if (k > 0) {
      aH += H[k];
      aHs += Hs[k];
      aG += G[k];
    }
  }
  return best;
}

AgcCell RandomCell(std::mt19937& rng, int N) {
  const int maxSide = std::min(20, N - 1);
  AgcCell c{};
  c.width = static_cast<int8_t>(4 + rng() % (maxSide - 3));
  c.height = static_cast<int8_t>(4 + rng() % (maxSide - 3));
  const int row = 1 + static_cast<int>(rng() % (N - c.height));
  const int col = 1 + static_cast<int>(rng() % (N - c.width));
  c.start = static_cast<uint16_t>(row * N + col);
  c.bin = static_cast<uint8_t>(rng() % 9);
  return c;
}

// One score being boosted: its two tables and the current score F (in
// score units before the final shift) of every sample of its task.
struct Booster {
  int score = 0;
  std::vector<AgcCell> t32, t16;
  std::vector<int64_t> F;
  std::mt19937 rng;
  int rounds = 0;

  Booster(int s, const std::vector<Sample>& samples, const Task& task, uint32_t seed)
      : score(s), rng(seed + 977u * static_cast<uint32_t>(s)) {
    t32.assign(1, kAgcFirstCells[s]);
    t16.assign(1, kAgcFirstCells[s + 5]);
    F.resize(task.samples.size());
    for (size_t k = 0; k < F.size(); ++k) {
      const AgcPatchMaps& m = samples[task.samples[k]].maps;
      F[k] = kAgcScoreOffset[s] + AgcCellFeatureSum(m.mag32, m.bin32, 32, t32.data(), 1) +
             AgcCellFeatureSum(m.mag16, m.bin16, 16, t16.data(), 1);
    }
  }
  // Recomputes every sample's score from the tables.
  void Rescore(const std::vector<Sample>& samples, const Task& task) {
    for (size_t k = 0; k < F.size(); ++k) {
      const AgcPatchMaps& m = samples[task.samples[k]].maps;
      F[k] = static_cast<int64_t>(kAgcScoreOffset[score]) +
             AgcCellFeatureSum(m.mag32, m.bin32, 32, t32.data(), static_cast<int32_t>(t32.size())) +
             AgcCellFeatureSum(m.mag16, m.bin16, 16, t16.data(), static_cast<int32_t>(t16.size()));
    }
  }
  bool Full() const {
    return static_cast<int>(t32.size()) >= kAgcTableCells[score] &&
           static_cast<int>(t16.size()) >= kAgcTableCells[score + 5];
  }
  // Share of the cells placed so far, for interleaving several boosters.
  double Filled() const {
    return static_cast<double>(t32.size() + t16.size()) /
           (kAgcTableCells[score] + kAgcTableCells[score + 5]);
  }
};

// Fits every candidate cell to the fixed-point gradients gq and Hessians hq
// of the task's samples. Sample-major: each thread builds one patch's running
// sums at a time and adds it to the share buckets of every candidate; the
// integer sums do not depend on how the samples are spread over threads.
std::vector<Fit> EvaluateCandidates(const std::vector<Candidate>& cands,
                                    const std::vector<Sample>& samples, const Task& task,
                                    const std::vector<int64_t>& gq,
                                    const std::vector<int64_t>& hq, const Options& o,
                                    double lambda, std::vector<std::vector<Bucket>>* acc) {
  const size_t n = task.samples.size();
  const size_t width = cands.size() * kBuckets;
  acc->resize(static_cast<size_t>(o.threads));
  AgcParallelFor(o.threads, o.threads, [&](int32_t t) {
    std::vector<Bucket>& a = (*acc)[static_cast<size_t>(t)];
    a.assign(width, Bucket{0, 0, 0, 0, 0});
    Integrals in;
    for (size_t k = static_cast<size_t>(t); k < n; k += static_cast<size_t>(o.threads)) {
      BuildIntegrals(samples[task.samples[k]].maps, &in);
      const int64_t g = gq[k], h = hq[k];
      for (size_t c = 0; c < cands.size(); ++c) {
        const int64_t s = ShareOf(in, cands[c].cell, cands[c].N);
        Bucket& bk = a[c * kBuckets + std::clamp<int64_t>(s >> 10, 0, kBuckets - 1)];
        bk.H += h;
        bk.Hs += h * s;
        bk.Hss += (h * s * s) >> 16;
        bk.G += g;
        bk.Gs += g * s;
      }
    }
  });
  std::vector<Bucket>& sum = (*acc)[0];
  for (int t = 1; t < o.threads; ++t) {
    const std::vector<Bucket>& a = (*acc)[static_cast<size_t>(t)];
    for (size_t i = 0; i < width; ++i) {
      sum[i].H += a[i].H;
      sum[i].Hs += a[i].Hs;
      sum[i].Hss += a[i].Hss;
      sum[i].G += a[i].G;
      sum[i].Gs += a[i].Gs;
    }
  }
  std::vector<Fit> fits(cands.size());
  for (size_t c = 0; c < cands.size(); ++c)
    fits[c] = FitCell(&sum[c * kBuckets], cands[c].cell, lambda, o.rate);
  return fits;
}

// Cells near a cell in an N x N map: moved by one or two pixels, grown or
// shrunk by one or two on a side, or the same rectangle on another bin; only
// cells the tables allow (inside the map, clear of row and column 0, sides 4
// to 20).
std::vector<AgcCell> Neighbours(const AgcCell& c, int N) {
  const int row = c.start / N, col = c.start % N, w = c.width, h = c.height;
  struct Geo {
    int r, c, w, h;
  };
  std::vector<Geo> geos = {{row - 1, col, w, h},     {row + 1, col, w, h},
                           {row, col - 1, w, h},     {row, col + 1, w, h},
                           {row - 2, col, w, h},     {row + 2, col, w, h},
                           {row, col - 2, w, h},     {row, col + 2, w, h},
                           {row, col, w + 1, h},     {row, col, w - 1, h},
                           {row, col, w, h + 1},     {row, col, w, h - 1},
                           {row, col, w + 2, h},     {row, col, w - 2, h},
                           {row, col, w, h + 2},     {row, col, w, h - 2},
                           {row - 1, col, w, h + 1}, {row + 1, col, w, h - 1},
                           {row, col - 1, w + 1, h}, {row, col + 1, w - 1, h}};
  const int maxSide = std::min(20, N - 1);
  std::vector<AgcCell> out;
  for (const Geo& g : geos) {
    if (g.r < 1 || g.c < 1 || g.w < 4 || g.h < 4 || g.w > maxSide || g.h > maxSide) continue;
    if (g.r + g.h > N || g.c + g.w > N) continue;
    AgcCell n = c;
    n.start = static_cast<uint16_t>(g.r * N + g.c);
    n.width = static_cast<int8_t>(g.w);
    n.height = static_cast<int8_t>(g.h);
    out.push_back(n);
  }
  for (uint8_t bin = 0; bin < 9; ++bin) {
    if (bin == c.bin) continue;
    AgcCell n = c;
    n.bin = bin;
    out.push_back(n);
  }
  return out;
}

// One boosting round: draws the candidates, sums every sample's fixed-point
// gradient gq and Hessian hq into their share buckets, keeps the best fitted
// cell and adds it to the sample scores.
void BoostRound(Booster* b, const std::vector<Sample>& samples, const Task& task,
                const std::vector<int64_t>& gq, const std::vector<int64_t>& hq,
                const Options& o, std::vector<std::vector<Bucket>>* acc) {
  const size_t n = task.samples.size();
  int64_t sumHq = 0;
  for (size_t k = 0; k < n; ++k) sumHq += hq[k];
  const double lambda = 0.01 * static_cast<double>(sumHq) / kHessScale;
  const int n32 = kAgcTableCells[b->score], n16 = kAgcTableCells[b->score + 5];
  std::vector<Candidate> cands;
  for (int i = 0; i < o.candidates32 && static_cast<int>(b->t32.size()) < n32; ++i)
    cands.push_back({RandomCell(b->rng, 32), 32});
  for (int i = 0; i < o.candidates16 && static_cast<int>(b->t16.size()) < n16; ++i)
    cands.push_back({RandomCell(b->rng, 16), 16});
  std::vector<Fit> fits = EvaluateCandidates(cands, samples, task, gq, hq, o, lambda, acc);
  // Hill climbing from the best candidates: their neighbours (moved, resized,
  // other bins) are fitted in turn, o.refineSteps times.
  for (int step = 0; step < o.refineSteps && o.refineTop > 0; ++step) {
    std::vector<size_t> order(cands.size());
    for (size_t c = 0; c < order.size(); ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return fits[x].gain > fits[y].gain; });
    std::vector<Candidate> next;
    for (size_t r = 0; r < order.size() && r < static_cast<size_t>(o.refineTop); ++r) {
      for (const AgcCell& c : Neighbours(cands[order[r]].cell, cands[order[r]].N))
        next.push_back({c, cands[order[r]].N});
    }
    const std::vector<Fit> more = EvaluateCandidates(next, samples, task, gq, hq, o, lambda, acc);
    cands.insert(cands.end(), next.begin(), next.end());
    fits.insert(fits.end(), more.begin(), more.end());
  }
  size_t bestI = 0;
  for (size_t c = 1; c < fits.size(); ++c)
    if (fits[c].gain > fits[bestI].gain) bestI = c;
  const Fit best = fits[bestI];
  const int N = cands[bestI].N;
  (N == 32 ? b->t32 : b->t16).push_back(best.cell);
  for (size_t k = 0; k < n; ++k) {
    const AgcPatchMaps& m = samples[task.samples[k]].maps;
    b->F[k] += N == 32 ? AgcCellFeatureSum(m.mag32, m.bin32, 32, &best.cell, 1)
                       : AgcCellFeatureSum(m.mag16, m.bin16, 16, &best.cell, 1);
  }
  ++b->rounds;
}

double Sigmoid(double z) { return 1 / (1 + std::exp(-z)); }

// The loss of sample k at score z (logits): writes minus its derivative,
// its second derivative and its value.
using LossFn = std::function<void(size_t k, double z, double* g, double* h, double* l)>;
void RefitScore(int score, const std::vector<Sample>& samples, const Task& task,
                const Options& o, const LossFn& loss, std::vector<AgcCell>* t32,
                std::vector<AgcCell>* t16);
LossFn LogisticLoss(const Task& task);

// A score boosted alone on the logistic loss of its task (its cells then
// refitted together when o.refit asks).
void TrainScore(int score, const std::vector<Sample>& samples, const Task& task,
                const Options& o, std::vector<AgcCell>* t32, std::vector<AgcCell>* t16) {
  Booster b(score, samples, task, o.seed);
  const size_t n = task.samples.size();
  std::vector<int64_t> gq(n), hq(n);
  std::vector<std::vector<Bucket>> acc;
  while (n > 0 && !b.Full()) {
    double loss = 0;
    for (size_t k = 0; k < n; ++k) {
      const double p = Sigmoid(static_cast<double>(b.F[k]) / kLogitScale);
      gq[k] = std::llround((task.label[k] - p) * kGradScale);
      hq[k] = std::llround(std::max(p * (1 - p), 1e-4) * kHessScale);
      loss += task.label[k] ? -std::log(std::max(p, 1e-12)) : -std::log(std::max(1 - p, 1e-12));
    }
    BoostRound(&b, samples, task, gq, hq, o, &acc);
    if (b.rounds % 25 == 0) {
      std::printf("  score %d round %d: loss %.4f\n", score + 1, b.rounds, loss / n);
      std::fflush(stdout);
    }
    if (o.refit > 0 && o.refitEvery > 0 && b.rounds % o.refitEvery == 0 && !b.Full()) {
      // Totally corrective: the cells so far refitted together, and the
      // following rounds boost from the refitted scores.
      RefitScore(score, samples, task, o, LogisticLoss(task), &b.t32, &b.t16);
      b.Rescore(samples, task);
    }
  }
  *t32 = b.t32;
  *t16 = b.t16;
  if (o.refit > 0) RefitScore(score, samples, task, o, LogisticLoss(task), t32, t16);
}

// Refits the bonus and the weight of every trained cell of a score together
// (the cells' places, bins and thresholds stay, and so do the fixed first
// records): Newton steps on the logistic loss of the task with a ridge of
// o.refitRidge times the Hessian sum, the bonuses kept within their 16-bit
// range. The sums run over fixed blocks of samples added in block order, so
// the result does not depend on the thread count.
LossFn LogisticLoss(const Task& task) {
  return [&task](size_t k, double z, double* g, double* h, double* l) {
    const double p = Sigmoid(z);
    *g = task.label[k] - p;
    *h = p * (1 - p);
    *l = -std::log(std::max(task.label[k] ? p : 1 - p, 1e-12));
  };
}

void RefitScore(int score, const std::vector<Sample>& samples, const Task& task,
                const Options& o, const LossFn& lossFn, std::vector<AgcCell>* t32,
                std::vector<AgcCell>* t16) {
  struct Ref {
    int N;
    AgcCell* cell;
  };
  std::vector<Ref> cells;
  for (size_t i = 1; i < t32->size(); ++i) cells.push_back({32, &(*t32)[i]});
  for (size_t i = 1; i < t16->size(); ++i) cells.push_back({16, &(*t16)[i]});
  const size_t n = task.samples.size(), M = cells.size(), P = 2 * M;
  if (n == 0 || M == 0) return;
  std::vector<int32_t> share(n * M);
  std::vector<double> z0(n);
  AgcParallelFor(static_cast<int32_t>(n), o.threads, [&](int32_t k) {
    const AgcPatchMaps& m = samples[task.samples[static_cast<size_t>(k)]].maps;
    int64_t f = kAgcScoreOffset[score] +
                AgcCellFeatureSum(m.mag32, m.bin32, 32, &(*t32)[0], 1) +
                AgcCellFeatureSum(m.mag16, m.bin16, 16, &(*t16)[0], 1);
    z0[static_cast<size_t>(k)] = static_cast<double>(f) / kLogitScale;
    for (size_t j = 0; j < M; ++j) {
      share[static_cast<size_t>(k) * M + j] =
          cells[j].N == 32 ? AgcCellShare(m.mag32, m.bin32, 32, *cells[j].cell)
                           : AgcCellShare(m.mag16, m.bin16, 16, *cells[j].cell);
    }
  });
  // Parameters: bonus / 131072 and weight / 64 (logits per full share).
  std::vector<double> theta(P);
  for (size_t j = 0; j < M; ++j) {
    theta[2 * j] = cells[j].cell->bonus / kLogitScale;
    theta[2 * j + 1] = cells[j].cell->weight / 64.0;
  }
  const double bonusMax = 32767 / kLogitScale;
  auto features = [&](size_t k, double* x) {
    for (size_t j = 0; j < M; ++j) {
      const int32_t sh = share[k * M + j];
      x[2 * j] = static_cast<uint32_t>(cells[j].cell->threshold) < static_cast<uint32_t>(sh);
      x[2 * j + 1] = sh / 65536.0;
    }
  };
  constexpr size_t kBlock = 1024;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  auto lossOf = [&](const std::vector<double>& th) {
    std::vector<double> part(blocks, 0);
    AgcParallelFor(static_cast<int32_t>(blocks), o.threads, [&](int32_t bi) {
      std::vector<double> x(P);
      double l = 0;
      for (size_t k = bi * kBlock; k < std::min(n, (bi + 1) * kBlock); ++k) {
        features(k, x.data());
        double z = z0[k];
        for (size_t q = 0; q < P; ++q) z += th[q] * x[q];
        double g, h, lk;
        lossFn(k, z, &g, &h, &lk);
        l += lk;
      }
      part[static_cast<size_t>(bi)] = l;
    });
    double l = 0;
    for (double v : part) l += v;
    return l;
  };
  for (int it = 0; it < o.refit; ++it) {
    std::vector<std::vector<double>> bg(blocks), bh(blocks);
    std::vector<double> bsumH(blocks, 0);
    AgcParallelFor(static_cast<int32_t>(blocks), o.threads, [&](int32_t bi) {
      std::vector<double>& g = bg[static_cast<size_t>(bi)];
      std::vector<double>& H = bh[static_cast<size_t>(bi)];
      g.assign(P, 0);
      H.assign(P * P, 0);
      std::vector<double> x(P);
      for (size_t k = bi * kBlock; k < std::min(n, (bi + 1) * kBlock); ++k) {
        features(k, x.data());
        double z = z0[k];
        for (size_t q = 0; q < P; ++q) z += theta[q] * x[q];
        double r, w, lk;
        lossFn(k, z, &r, &w, &lk);
        w = std::max(w, 1e-6);
        bsumH[static_cast<size_t>(bi)] += w;
        for (size_t q = 0; q < P; ++q) {
          if (x[q] == 0) continue;
          g[q] += r * x[q];
          const double wq = w * x[q];
          double* row = &H[q * P];
          for (size_t u = q; u < P; ++u) row[u] += wq * x[u];
        }
      }
    });
    std::vector<double> g(P, 0), H(P * P, 0);
    double sumH = 0;
    for (size_t bi = 0; bi < blocks; ++bi) {
      for (size_t q = 0; q < P; ++q) g[q] += bg[bi][q];
      for (size_t q = 0; q < P * P; ++q) H[q] += bh[bi][q];
      sumH += bsumH[bi];
    }
    const double lambda = o.refitRidge * sumH;
    for (size_t q = 0; q < P; ++q) {
      for (size_t u = 0; u < q; ++u) H[q * P + u] = H[u * P + q];
      H[q * P + q] += lambda;
      g[q] -= lambda * theta[q];
    }
    // Cholesky solve of H d = g.
    std::vector<double> L(P * P, 0);
    bool spd = true;
    for (size_t q = 0; q < P && spd; ++q) {
      for (size_t u = 0; u <= q; ++u) {
        double v = H[q * P + u];
        for (size_t t = 0; t < u; ++t) v -= L[q * P + t] * L[u * P + t];
        if (u == q) {
          if (v <= 0) spd = false;
          else L[q * P + q] = std::sqrt(v);
        } else {
          L[q * P + u] = v / L[u * P + u];
        }
      }
    }
    if (!spd) break;
    std::vector<double> d(P);
    for (size_t q = 0; q < P; ++q) {
      double v = g[q];
      for (size_t t = 0; t < q; ++t) v -= L[q * P + t] * d[t];
      d[q] = v / L[q * P + q];
    }
    for (size_t q = P; q-- > 0;) {
      double v = d[q];
      for (size_t t = q + 1; t < P; ++t) v -= L[t * P + q] * d[t];
      d[q] = v / L[q * P + q];
    }
    const double before = lossOf(theta);
    bool moved = false;
    for (double step = 1; step > 0.05 && !moved; step /= 2) {
      std::vector<double> next = theta;
      for (size_t q = 0; q < P; ++q) next[q] += step * d[q];
      for (size_t j = 0; j < M; ++j) next[2 * j] = std::clamp(next[2 * j], -bonusMax, bonusMax);
      const double after = lossOf(next);
      if (after < before) {
        theta = next;
        moved = true;
        std::printf("  score %d refit %d: loss %.4f -> %.4f\n", score + 1, it + 1, before / n,
                    after / n);
        std::fflush(stdout);
      }
    }
    if (!moved) break;
  }
  for (size_t j = 0; j < M; ++j) {
    AgcCell& c = *cells[j].cell;
    c.bonus = static_cast<int16_t>(
        std::clamp(std::lround(theta[2 * j] * kLogitScale), -32767L, 32767L));
    c.weight = static_cast<int16_t>(std::clamp(std::lround(theta[2 * j + 1] * 64), -32767L, 32767L));
  }
}

// The three age scores boosted together: the loss of a sample is the
// cross-entropy of the softmax over its three scores (the decision takes the
// largest) plus ageAnchor times the logistic loss of each score against its
// own class (which keeps each score's sign meaningful: a child needs a
// positive child score and a negative adult score). Rounds go to the score
// whose tables are least filled.
void TrainAgeJoint(const std::vector<Sample>& samples, const Task* tasks, const Options& o,
                   std::vector<AgcCell>* tables) {
  std::vector<Booster> b;
  for (int s = 0; s < 3; ++s) b.emplace_back(s, samples, tasks[s], o.seed);
  const size_t n = tasks[0].samples.size();
  std::vector<int64_t> gq(n), hq(n);
  std::vector<std::vector<Bucket>> acc;
  int round = 0;
  while (n > 0 && !(b[0].Full() && b[1].Full() && b[2].Full())) {
    int s = -1;
    for (int k = 0; k < 3; ++k)
      if (!b[k].Full() && (s < 0 || b[k].Filled() < b[s].Filled())) s = k;
    double loss = 0;
    for (size_t k = 0; k < n; ++k) {
      double z[3], mx = -1e300;
      for (int c = 0; c < 3; ++c) {
        z[c] = static_cast<double>(b[c].F[k]) / kLogitScale;
        mx = std::max(mx, z[c]);
      }
      double e[3], se = 0;
      for (int c = 0; c < 3; ++c) se += (e[c] = std::exp(z[c] - mx));
      const double p = e[s] / se;
      const double q = Sigmoid(z[s]);
      const double y = tasks[s].label[k];
      gq[k] = std::llround(((y - p) + o.ageAnchor * (y - q)) * kGradScale);
      hq[k] = std::llround(
          std::max(p * (1 - p) + o.ageAnchor * q * (1 - q), 1e-4) * kHessScale);
      int truth = 0;
      for (int c = 0; c < 3; ++c)
        if (tasks[c].label[k]) truth = c;
      loss -= std::log(std::max(e[truth] / se, 1e-12));
    }
    BoostRound(&b[static_cast<size_t>(s)], samples, tasks[s], gq, hq, o, &acc);
    if (++round % 25 == 0) {
      std::printf("  age scores round %d: softmax loss %.4f\n", round, loss / n);
      std::fflush(stdout);
    }
    const bool full = b[0].Full() && b[1].Full() && b[2].Full();
    if (o.refit > 0 && ((o.refitEvery > 0 && round % o.refitEvery == 0) || full)) {
      // Each score refitted in turn with the other two held.
      for (int r = 0; r < 3; ++r) {
        const LossFn lossFn = [&](size_t k, double z, double* g, double* h, double* l) {
          double zz[3], mx = -1e300;
          for (int c = 0; c < 3; ++c) {
            zz[c] = c == r ? z : static_cast<double>(b[c].F[k]) / kLogitScale;
            mx = std::max(mx, zz[c]);
          }
          double e[3], se = 0;
          for (int c = 0; c < 3; ++c) se += (e[c] = std::exp(zz[c] - mx));
          const double p = e[r] / se, q = Sigmoid(z), y = tasks[r].label[k];
          *g = (y - p) + o.ageAnchor * (y - q);
          *h = p * (1 - p) + o.ageAnchor * q * (1 - q);
          int truth = 0;
          for (int c = 0; c < 3; ++c)
            if (tasks[c].label[k]) truth = c;
          *l = -std::log(std::max(e[truth] / se, 1e-12)) -
               o.ageAnchor * std::log(std::max(y ? q : 1 - q, 1e-12));
        };
        RefitScore(r, samples, tasks[r], o, lossFn, &b[r].t32, &b[r].t16);
        b[r].Rescore(samples, tasks[r]);
      }
    }
  }
  for (int s = 0; s < 3; ++s) {
    tables[s] = b[static_cast<size_t>(s)].t32;
    tables[s + 5] = b[static_cast<size_t>(s)].t16;
  }
}

// Reads the ten tables of a file this tool wrote.
bool ReadTables(const std::string& path, std::vector<AgcCell>* tables) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[256];
  int t = -1;
  while (std::fgets(line, sizeof line, f)) {
    int k = 0, count = 0;
    unsigned start = 0, bin = 0, reserved = 0, threshold = 0;
    int w = 0, h = 0, bonus = 0, weight = 0;
    if (std::sscanf(line, "const AgcCell kTable%d[%d]", &k, &count) == 2 && k >= 1 && k <= 10) {
      t = k - 1;
      tables[t].clear();
    } else if (t >= 0 && std::sscanf(line, " {%u, %d, %d, %u, %u, %u, %d, %d}", &start, &w, &h,
                                     &bin, &reserved, &threshold, &bonus, &weight) == 8) {
      tables[t].push_back({static_cast<uint16_t>(start), static_cast<int8_t>(w),
                           static_cast<int8_t>(h), static_cast<uint8_t>(bin), 0,
                           static_cast<uint16_t>(threshold), static_cast<int16_t>(bonus),
                           static_cast<int16_t>(weight)});
    }
  }
  std::fclose(f);
  for (int k = 0; k < 10; ++k)
    if (tables[k].empty()) return false;
  return true;
}

void WriteTable(FILE* f, const char* name, const std::vector<AgcCell>& t) {
  std::fprintf(f, "const AgcCell %s[%zu] = {\n", name, t.size());
  for (const AgcCell& c : t) {
    std::fprintf(f, "    {%u, %d, %d, %u, 0, %u, %d, %d},\n", c.start, c.width, c.height, c.bin,
                 c.threshold, c.bonus, c.weight);
  }
  std::fprintf(f, "};\n\n");
}

// The run time's answer for a patch with the given tables (fresh mode).
AgcAnswer Answer(const AgcPatchMaps& m, const std::vector<AgcCell>* tables) {
  AgcCellTable t[kAgcTableCount];
  for (int k = 0; k < kAgcTableCount; ++k)
    t[k] = {tables[k].data(), static_cast<int32_t>(tables[k].size())};
  AgcResult r{};
  r.pending = 1;
  int32_t scores[kAgcScoreCount];
  AgcScoreMaps(m, t, scores);
  for (int s = 0; s < kAgcScoreCount; ++s) r.rings[s][0] = scores[s];
  AgcDecide(&r, false);
  AgcAnswer a;
  a.classified = 1;
  a.ageClass = r.ageClass;
  a.ageConfidence = r.ageConfidence;
  a.genderClass = r.genderClass;
  a.genderConfidence = r.genderConfidence;
  return a;
}

// The five tasks of a sample list: three age classes against the rest, and
// female against male over each gender score's ages.
void MakeTasks(const std::vector<Sample>& samples, const Options& o, Task tasks[5]) {
  for (size_t i = 0; i < samples.size(); ++i) {
    const int age = samples[i].age;
    const int ac = AgcAgeClassOfAge(age);
    const bool female = samples[i].gender == 1;
    for (int s = 0; s < 3; ++s) {
      tasks[s].samples.push_back(static_cast<int32_t>(i));
      tasks[s].label.push_back(ac == (s == 0 ? 4 : s == 1 ? 2 : 1));
    }
    if (age >= o.g4min && age <= o.g4max) {
      tasks[3].samples.push_back(static_cast<int32_t>(i));
      tasks[3].label.push_back(female);
    }
    if (age >= o.g5min && age <= o.g5max) {
      tasks[4].samples.push_back(static_cast<int32_t>(i));
      tasks[4].label.push_back(female);
    }
  }
}

// Each score on its own task over the validation patches: the share of
// samples on the right side of 0, and the logistic loss.
void ReportScore(int s, const std::vector<Sample>& samples, const Task& task,
                 const std::vector<AgcCell>* tables) {
  AgcCellTable t[kAgcTableCount];
  for (int k = 0; k < kAgcTableCount; ++k)
    t[k] = {tables[k].data(), static_cast<int32_t>(tables[k].size())};
  int ok = 0;
  double loss = 0;
  for (size_t k = 0; k < task.samples.size(); ++k) {
    int32_t v[kAgcScoreCount];
    AgcScoreMaps(samples[task.samples[k]].maps, t, v);
    const bool y = task.label[k];
    ok += (v[s] > 0) == y;
    const double p = 1 / (1 + std::exp(-2.0 * v[s] / kLogitScale));
    loss -= std::log(std::max(y ? p : 1 - p, 1e-12));
  }
  const size_t n = task.samples.size();
  std::printf("validation, score %d on its own task: %.4f right side of 0, loss %.4f (%zu)\n",
              s + 1, n ? double(ok) / n : 0.0, n ? loss / n : 0.0, n);
}

bool ParseRange(const char* s, int* lo, int* hi) {
  return std::sscanf(s, "%d-%d", lo, hi) == 2 && *lo <= *hi;
}

// Per-picture seed of the eye jitter: fixed by the picture and the copy, not
// by the order in which threads reach it.
uint32_t JitterSeed(uint32_t seed, size_t picture, int mirror) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (uint64_t v : {static_cast<uint64_t>(picture), static_cast<uint64_t>(mirror)}) {
    h = (h ^ v) * 1099511628211ull;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h);
}

// The patches of the train part (each picture and its mirror image, with the
// jittered copies) and of the validation part (the picture as the engine
// sees it), and whether the detector found each picture's face.
void BuildSamples(const std::string& root, const std::vector<AgcPicture>& pics, const Options& o,
                  std::vector<Sample>* train, std::vector<Sample>* valid,
                  std::vector<uint32_t>* validPicture, std::vector<uint8_t>* found) {
  // Pass 1: the engine's detection of every train and validation picture
  // (train pictures also mirrored).
  struct Seen {
    bool found = false;
    AgcFaceInput input{};
    // Teacher eyes in the copy's pixels (mirrored with the picture).
    double tlx = 0, tly = 0, trx = 0, try_ = 0;
  };
  std::vector<Seen> seen(pics.size() * 2);
  AgcParallelFor(static_cast<int32_t>(seen.size()), o.threads, [&](int32_t j) {
    const AgcPicture& p = pics[static_cast<size_t>(j) / 2];
    const int mirror = j % 2;
    if (p.part == toolsplit::kTest) return;
    if (mirror && p.part != toolsplit::kTrain) return;
    AgcYuyv photo;
    int32_t frame = 0;
    if (!AgcLoadPhoto(root, p, mirror != 0, &photo, &frame)) return;
    AgcEngineView view;
    if (!AgcEngineViewOf(photo, &view) || view.chosen < 0) return;
    Seen& s = seen[static_cast<size_t>(j)];
    s.found = true;
    s.input = view.inputs[static_cast<size_t>(view.chosen)];
    if (p.hasTeacher) {
      const double q = static_cast<double>(view.toCopyQ10) / 1024.0;
      double lx = p.tlx + frame, ly = p.tly + frame, rx = p.trx + frame, ry = p.try_ + frame;
      if (mirror) {
        // Mirrored, the person's other eye becomes the image-left one.
        const double W = photo.w - 1;
        const double nlx = W - rx, nrx = W - lx;
        std::swap(ly, ry);
        lx = nlx;
        rx = nrx;
      }
      s.tlx = lx * q;
      s.tly = ly * q;
      s.trx = rx * q;
      s.try_ = ry * q;
    }
  });

  // The detector's eye errors on the train part's faces with teacher eyes,
  // as fractions of the teacher eye distance: (left dx, dy, right dx, dy).
  std::vector<std::array<double, 4>> errors;
  for (size_t j = 0; j < seen.size(); ++j) {
    const Seen& s = seen[j];
    if (!s.found || pics[j / 2].part != toolsplit::kTrain || !pics[j / 2].hasTeacher) continue;
    const double d = std::hypot(s.trx - s.tlx, s.try_ - s.tly);
    if (d <= 0 || s.input.leftEyeX == 0 || s.input.rightEyeX == 0) continue;
    errors.push_back({(s.input.leftEyeX - s.tlx) / d, (s.input.leftEyeY - s.tly) / d,
                      (s.input.rightEyeX - s.trx) / d, (s.input.rightEyeY - s.try_) / d});
  }
  std::printf("detector eye errors from %zu train faces with teacher eyes\n", errors.size());

  // Pass 2: patches. Each found face gives its detector-eye patch and
  // o.jitter patches with drawn eye errors.
  const int perPicture = 1 + o.jitter;
  struct Slot {
    bool ok = false;
    AgcPatchMaps maps;
  };
  std::vector<Slot> slots(seen.size() * static_cast<size_t>(perPicture));
  AgcParallelFor(static_cast<int32_t>(seen.size()), o.threads, [&](int32_t j) {
    const Seen& s = seen[static_cast<size_t>(j)];
    if (!s.found) return;
    const AgcPicture& p = pics[static_cast<size_t>(j) / 2];
    const int mirror = j % 2;
    AgcYuyv photo;
    int32_t frame = 0;
    std::vector<uint8_t> gray;
    int32_t w = 0, h = 0;
    int64_t q = 0;
    if (!AgcLoadPhoto(root, p, mirror != 0, &photo, &frame) ||
        !AgcGrayCopyOf(photo, &gray, &w, &h, &q)) {
      return;
    }
    const AgcFaceInput& in = s.input;
    Slot* out = &slots[static_cast<size_t>(j) * perPicture];
    out[0].ok = AgcMapsOf(gray.data(), w, h, in.width, in.leftEyeX, in.leftEyeY, in.rightEyeX,
                          in.rightEyeY, &out[0].maps);
    if (p.part != toolsplit::kTrain || errors.empty()) return;
    std::mt19937 rng(JitterSeed(o.seed, static_cast<size_t>(j) / 2, mirror));
    for (int c = 1; c < perPicture; ++c) {
      const auto& e = errors[rng() % errors.size()];
      double lx, ly, rx, ry;
      if (p.hasTeacher) {
        lx = s.tlx;
        ly = s.tly;
        rx = s.trx;
        ry = s.try_;
      } else {
        lx = in.leftEyeX;
        ly = in.leftEyeY;
        rx = in.rightEyeX;
        ry = in.rightEyeY;
      }
      const double d = std::hypot(rx - lx, ry - ly);
      auto R = [](double v) { return static_cast<int32_t>(std::lround(v)); };
      out[c].ok = AgcMapsOf(gray.data(), w, h, in.width, R(lx + e[0] * d), R(ly + e[1] * d),
                            R(rx + e[2] * d), R(ry + e[3] * d), &out[c].maps);
    }
  });

  for (size_t j = 0; j < seen.size(); ++j) {
    const AgcPicture& p = pics[j / 2];
    for (int c = 0; c < perPicture; ++c) {
      const Slot& sl = slots[j * perPicture + c];
      if (!sl.ok) continue;
      Sample smp{sl.maps, static_cast<int16_t>(p.age), static_cast<uint8_t>(p.gender)};
      if (p.part == toolsplit::kTrain) {
        train->push_back(smp);
      } else if (p.part == toolsplit::kValidation && c == 0 && j % 2 == 0) {
        valid->push_back(smp);
        validPicture->push_back(static_cast<uint32_t>(j / 2));
      }
    }
  }
  std::vector<Slot>().swap(slots);
  size_t trainPictures = 0, trainFound = 0;
  for (size_t j = 0; j < seen.size(); j += 2) {
    if (pics[j / 2].part != toolsplit::kTrain) continue;
    ++trainPictures;
    trainFound += seen[j].found;
  }
  for (size_t j = 0; j < seen.size(); j += 2) found->push_back(seen[j].found ? 1 : 0);
  std::printf("train part: %zu pictures, %zu faces found by the detector; ", trainPictures,
              trainFound);

}

// The samples of a run are kept in a cache file between runs with the same
// sampling options (the boosting options may differ).
constexpr uint32_t kCacheMagic = 0x41474331;  // layout version of the cache

struct CacheKey {
  uint32_t magic, seed, jitter, limit, pictures, sampleBytes;
};

template <typename T>
bool ReadVector(FILE* f, std::vector<T>* v) {
  uint64_t n = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1 || n > (1ull << 32)) return false;
  v->resize(n);
  return n == 0 || std::fread(v->data(), sizeof(T), n, f) == n;
}

template <typename T>
bool WriteVector(FILE* f, const std::vector<T>& v) {
  const uint64_t n = v.size();
  return std::fwrite(&n, sizeof n, 1, f) == 1 &&
         (n == 0 || std::fwrite(v.data(), sizeof(T), n, f) == n);
}

CacheKey KeyOf(const Options& o, size_t pictures) {
  return {kCacheMagic, o.seed, static_cast<uint32_t>(o.jitter), static_cast<uint32_t>(o.limit),
          static_cast<uint32_t>(pictures), static_cast<uint32_t>(sizeof(Sample))};
}

bool LoadCache(const std::string& path, const CacheKey& key, std::vector<Sample>* train,
               std::vector<Sample>* valid, std::vector<uint32_t>* validPicture,
               std::vector<uint8_t>* found) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  CacheKey k{};
  const bool ok = std::fread(&k, sizeof k, 1, f) == 1 && std::memcmp(&k, &key, sizeof k) == 0 &&
                  ReadVector(f, train) && ReadVector(f, valid) && ReadVector(f, validPicture) &&
                  ReadVector(f, found);
  std::fclose(f);
  return ok;
}

void SaveCache(const std::string& path, const CacheKey& key, const std::vector<Sample>& train,
               const std::vector<Sample>& valid, const std::vector<uint32_t>& validPicture,
               const std::vector<uint8_t>& found) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  const bool ok = std::fwrite(&key, sizeof key, 1, f) == 1 && WriteVector(f, train) &&
                  WriteVector(f, valid) && WriteVector(f, validPicture) && WriteVector(f, found);
  std::fclose(f);
  if (!ok) std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s DATA_ROOT OUT_TABLES.cc [--seed N] [--threads N] [--jitter N]\n"
                 "         [--candidates N] [--rate R] [--limit N] [--g4 MIN-MAX] [--g5 MIN-MAX]\n"
                 "         [--age-loss separate|joint] [--age-anchor A] [--scores DIGITS]\n"
                 "         [--cache FILE] [--refine TOPxSTEPS] [--refit N] [--refit-ridge R]\n"
                 "         [--refit-every K] [--keep TABLES.cc]\n",
                 argv[0]);
    return 2;
  }
  Options o;
  for (int i = 3; i + 1 < argc; i += 2) {
    const char* k = argv[i];
    const char* v = argv[i + 1];
    if (!std::strcmp(k, "--seed")) o.seed = static_cast<uint32_t>(std::stoul(v));
    else if (!std::strcmp(k, "--threads")) o.threads = std::max(1, std::stoi(v));
    else if (!std::strcmp(k, "--jitter")) o.jitter = std::max(0, std::stoi(v));
    else if (!std::strcmp(k, "--rate")) o.rate = std::stod(v);
    else if (!std::strcmp(k, "--limit")) o.limit = std::stoi(v);
    else if (!std::strcmp(k, "--candidates")) {
      o.candidates32 = std::stoi(v);
      o.candidates16 = o.candidates32 * 2 / 5;
    } else if (!std::strcmp(k, "--age-loss")) {
      if (!std::strcmp(v, "joint")) o.ageJoint = true;
      else if (std::strcmp(v, "separate")) return 2;
    } else if (!std::strcmp(k, "--refine")) {
      if (std::sscanf(v, "%dx%d", &o.refineTop, &o.refineSteps) != 2) return 2;
    } else if (!std::strcmp(k, "--refit")) {
      o.refit = std::stoi(v);
    } else if (!std::strcmp(k, "--refit-every")) {
      o.refitEvery = std::stoi(v);
    } else if (!std::strcmp(k, "--refit-ridge")) {
      o.refitRidge = std::stod(v);
    } else if (!std::strcmp(k, "--keep")) {
      o.keep = v;
    } else if (!std::strcmp(k, "--cache")) {
      o.cache = v;
    } else if (!std::strcmp(k, "--scores")) {
      o.scores = 0;
      for (const char* c = v; *c; ++c)
        if (*c >= '1' && *c <= '5') o.scores |= 1 << (*c - '1');
    } else if (!std::strcmp(k, "--age-anchor")) {
      o.ageAnchor = std::stod(v);
    } else if (!std::strcmp(k, "--g4")) {
      if (!ParseRange(v, &o.g4min, &o.g4max)) return 2;
    } else if (!std::strcmp(k, "--g5")) {
      if (!ParseRange(v, &o.g5min, &o.g5max)) return 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", k);
      return 2;
    }
  }
  const std::string root = argv[1];
  AgcQuietLog();
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<AgcPicture> pics = AgcListPictures(root, o.limit);

  std::vector<Sample> train, valid;
  std::vector<uint32_t> validPicture;  // picture of each validation sample
  std::vector<uint8_t> found;          // the detector found the picture's face
  const CacheKey key = KeyOf(o, pics.size());
  if (!o.cache.empty() && LoadCache(o.cache, key, &train, &valid, &validPicture, &found)) {
    std::printf("samples from the cache %s; ", o.cache.c_str());
  } else {
    BuildSamples(root, pics, o, &train, &valid, &validPicture, &found);
    if (!o.cache.empty()) SaveCache(o.cache, key, train, valid, validPicture, found);
  }
  std::printf("%zu train patches (mirrored, %d jittered copies); %zu validation patches\n",
              train.size(), o.jitter, valid.size());
  AgcTally validTally;
  Task tasks[5], validTasks[5];
  MakeTasks(train, o, tasks);
  MakeTasks(valid, o, validTasks);
  const auto t1 = std::chrono::steady_clock::now();
  std::vector<AgcCell> tables[10], kept[10];
  if (!o.keep.empty() && !ReadTables(o.keep, kept)) {
    std::fprintf(stderr, "cannot read the tables of %s\n", o.keep.c_str());
    return 1;
  }
  if (o.ageJoint && (o.scores & 7) != 7) {
    std::fprintf(stderr, "the joint age loss trains scores 1, 2 and 3 together\n");
    return 2;
  }
  if (o.ageJoint) {
    std::printf("age scores together: %zu samples\n", tasks[0].samples.size());
    std::fflush(stdout);
    TrainAgeJoint(train, tasks, o, tables);
  }
  for (int s = o.ageJoint ? 3 : 0; s < 5; ++s) {
    if (!(o.scores & (1 << s))) {
      if (!o.keep.empty()) {
        tables[s] = kept[s];
        tables[s + 5] = kept[s + 5];
      } else {
        tables[s].assign(1, kAgcFirstCells[s]);
        tables[s + 5].assign(1, kAgcFirstCells[s + 5]);
      }
      continue;
    }
    std::printf("score %d: %zu samples\n", s + 1, tasks[s].samples.size());
    std::fflush(stdout);
    TrainScore(s, train, tasks[s], o, &tables[s], &tables[s + 5]);
  }
  for (int s = 0; s < 5; ++s) ReportScore(s, valid, validTasks[s], tables);
  const auto t2 = std::chrono::steady_clock::now();

  // Validation figures with the trained tables and the run time's decision.
  // A validation face the detector found but whose patch cannot be made
  // answers as the run time does: not classified, undecided.
  std::vector<AgcAnswer> answers(pics.size());
  std::vector<int> classified(pics.size(), 0);
  for (size_t i = 0; i < valid.size(); ++i) {
    answers[validPicture[i]] = Answer(valid[i].maps, tables);
    classified[validPicture[i]] = 1;
  }
  AgcTally packs[2];
  for (size_t p = 0; p < pics.size(); ++p) {
    if (pics[p].part != toolsplit::kValidation) continue;
    for (AgcTally* t : {&packs[pics[p].pack == "utk200" ? 0 : 1], &validTally}) {
      ++t->pictures;
      if (!found[p]) ++t->notFound;
      else t->Add(pics[p], classified[p] ? answers[p] : AgcAnswer{});
    }
  }
  AgcPrintTally("validation, utk200", packs[0]);
  AgcPrintTally("validation, utkmore", packs[1]);
  AgcPrintTally("validation, both packs", validTally);
  std::printf("time: patches %.0f s, boosting %.0f s (%d threads)\n",
              std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), o.threads);

  FILE* f = std::fopen(argv[2], "w");
  if (!f) return 1;
  std::fprintf(f,
               "// Generated by tools/classify/agc_train (seed %u, rate %g, %d candidates, "
               "jitter %d, gender ages %d-%d and %d-%d, %s age loss); do not edit.\n",
               o.seed, o.rate, o.candidates32, o.jitter, o.g4min, o.g4max, o.g5min, o.g5max,
               o.ageJoint ? "joint" : "separate");
  if (!o.keep.empty()) {
    // The scores not trained here came from an earlier run's tables.
    std::string keptScores;
    for (int s = 0; s < 5; ++s)
      if (!(o.scores & (1 << s))) keptScores += std::to_string(s + 1);
    const size_t slash = o.keep.find_last_of('/');
    std::fprintf(f, "// Scores %s (and their 16x16 tables) kept from %s.\n", keptScores.c_str(),
                 o.keep.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
  }
  std::fprintf(f,
               "// Trained cell tables of the age and gender classifier; see MODEL.md.\n"
               "#include \"agc_internal.h\"\n\nnamespace {\n\n");
  char name[32];
  for (int t = 0; t < 10; ++t) {
    std::snprintf(name, sizeof name, "kTable%d", t + 1);
    WriteTable(f, name, tables[t]);
  }
  std::fprintf(f, "}  // namespace\n\nconst AgcCellTable kAgcCellTables[kAgcTableCount] = {\n");
  for (int t = 0; t < 10; ++t) std::fprintf(f, "    {kTable%d, %zu},\n", t + 1, tables[t].size());
  std::fprintf(f, "};\n");
  std::fclose(f);
  return 0;
}
