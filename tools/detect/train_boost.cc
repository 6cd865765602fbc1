// The feature pool and the boosting rounds.
#include "train.h"

#include <algorithm>

namespace dqtrain {

// Builds the candidate features, fits the rectangle shifts to sample windows and adds one
// classifier per call to the boosting state. MakePool points the features at this table, so
// evaluating one yields its bin; ChooseShifts must settle the shifts before the trainer's bin
// columns are taken, since a new shift changes the bins. BoostRound then works from those stored
// columns alone, and its sums and thresholds carry over from round to round.
int16_t gProbe[256];

namespace {

// The rectangle reaches w left of and h above (x, y), then a1 * w right and b1 * h down. For kind
// 11 with side 22 and w = 5, x may run from 5 to 12.
bool RectFits(uint8_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t side) {
  int32_t a1 = 1, b1 = 0;
  switch (kind) {
    case 10: a1 = 0; b1 = 1; break;
    case 11: a1 = 2; break;
    case 12: a1 = 0; b1 = 2; break;
    case 13: b1 = 1; break;
    case 14: a1 = 2; b1 = 2; break;
    case 16: a1 = 0; b1 = 3; break;
    default: break;
  }
  return x - w >= 0 && y - h >= 0 && x + a1 * w <= side && y + b1 * h <= side;
}

}  // namespace

Pool MakePool(const Spec& s, Rng* rng, size_t rectCap) {
  Pool p;
  const bool eye = s.id == 2;
  std::vector<uint8_t> rk = eye ? std::vector<uint8_t>{10, 12, 14, 16}
                                : std::vector<uint8_t>{9, 10, 11, 12, 13};
  std::vector<uint8_t> bk = eye ? std::vector<uint8_t>{0, 1, 2, 3, 5, 6, 7, 8}
                                : std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<DqRectClassifier> all;
  for (uint8_t k : rk) {
    for (int32_t w = 1; w <= s.side / 2; ++w) {
      for (int32_t h = 1; h <= s.side / 2; ++h) {
        for (int32_t x = 0; x <= s.side; ++x) {
          for (int32_t y = 0; y <= s.side; ++y) {
            if (!RectFits(k, x, y, w, h, s.side)) continue;
            DqRectClassifier r{};
            r.kind = k;
            r.x = uint8_t(x); r.y = uint8_t(y); r.w = uint8_t(w); r.h = uint8_t(h);
            r.shift = 6;
            r.lut = gProbe;
            all.push_back(r);
          }
        }
      }
    }
  }
  // Shuffling before the cut makes the kept features a random draw over all kinds and sizes;
  // cutting the list in loop order would keep mostly the first kind.
  for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[rng->Next() % i]);
  if (all.size() > rectCap) all.resize(rectCap);
  p.rects = all;
  for (uint8_t k : bk) {
    // Block positions keep one pixel clear of the window's edge: side 22 gives 20 x 20 positions
    // per kind.
    for (int32_t x = 1; x <= s.side - 2; ++x) {
      for (int32_t y = 1; y <= s.side - 2; ++y) {
        DqBlockClassifier b{};
        b.kind = k;
        b.x = uint8_t(x); b.y = uint8_t(y);
        b.lut = gProbe;
        p.blocks.push_back(b);
      }
    }
  }
  return p;
}

// Chooses each rectangle feature's shift so that the values of a sample of
// windows spread over the 64 bins without saturating.
void ChooseShifts(Pool* p, const std::vector<const Sample*>& probe) {
  ParallelFor(static_cast<int32_t>(p->rects.size()), [&](int32_t i) {
    DqRectClassifier r = p->rects[i];
    int32_t best = 6;
    double bestScore = -1e9;
    for (int32_t sh = 2; sh <= 9; ++sh) {
      r.shift = uint8_t(sh);
      int32_t hist[64] = {};
      for (const Sample* s : probe) {
        const DqWindowContext c = ContextOf(s->win, &DqFeatureTableRoll0);
        ++hist[EvalRect(c, r)];
      }
      const double n = static_cast<double>(probe.size());
      const double sat = (hist[0] + hist[63]) / n;
      double ent = 0;
      for (int32_t b = 0; b < 64; ++b) {
        if (hist[b]) ent -= hist[b] / n * log(hist[b] / n);
      }
      // The entropy is at most log(64), about 4.16, so 10% of the values in the end bins costs
      // 0.8. Ties keep the smaller shift, and an empty probe leaves 6 because its score is not a
      // number.
      const double score = ent - 8 * sat;
      if (score > bestScore) {
        bestScore = score;
        best = sh;
      }
    }
    p->rects[i].shift = uint8_t(best);
  });
}

// Picks the classifier of the next round among features [f0, f1).
void BoostRound(Trainer* T, int32_t f0, int32_t f1) {
  const int32_t N = T->N;
  std::vector<double> w(N, 0.0);
  double wp = 0, wn = 0;
  for (int32_t i = 0; i < N; ++i) {
    if (!T->alive[i]) continue;
    w[i] = exp(-T->y[i] * T->Fx[i]);
    (T->y[i] > 0 ? wp : wn) += w[i];
  }
  // When the mining found no window that the cascade still accepts (the
  // profile model, with few positives, gets there), the negatives it last
  // held keep the boosting going; without them the weights would divide by
  // zero.
  if (wn <= 0) {
    for (int32_t i = 0; i < N; ++i) {
      if (T->y[i] > 0) continue;
      w[i] = exp(T->Fx[i]);
      wn += w[i];
    }
  }
  if (wp <= 0 || wn <= 0) wp = wn = 1;
  // Each class gets half of the total weight, however many windows it has.
  for (int32_t i = 0; i < N; ++i) w[i] *= T->y[i] > 0 ? 0.5 / wp : 0.5 / wn;
  const int32_t nf = f1 - f0;
  std::vector<double> Z(nf, 1e30);
  ParallelFor(nf, [&](int32_t k) {
    const int32_t f = f0 + k;
    const int32_t bins = T->Bins(f);
    double hp[256] = {}, hn[256] = {};
    const uint8_t* v = &T->vals[size_t(f) * N];
    for (int32_t i = 0; i < N; ++i) {
      if (T->y[i] > 0) hp[v[i]] += w[i];
      else hn[v[i]] += w[i];
    }
    double z = 0;
    // The sum is 0 when no bin holds both classes and at most 0.5. Positives of 0.4 and 0.1
    // against negatives of 0.1 and 0.4 give 0.2 + 0.2 = 0.4; lower is better.
    for (int32_t b = 0; b < bins; ++b) z += sqrt(hp[b] * hn[b]);
    // A small cost for tables that fit a handful of windows.
    Z[k] = z;
  });
  int32_t best = 0;
  // Ties go to the lowest index, so the choice doesn't depend on thread timing.
  for (int32_t k = 1; k < nf; ++k) {
    if (Z[k] < Z[best]) best = k;
  }
  const int32_t f = f0 + best;
  const int32_t bins = T->Bins(f);
  std::vector<double> hp(bins, 0.0), hn(bins, 0.0);
  const uint8_t* v = &T->vals[size_t(f) * N];
  for (int32_t i = 0; i < N; ++i) {
    if (T->y[i] > 0) hp[v[i]] += w[i];
    else hn[v[i]] += w[i];
  }
  // Keeps the logarithm finite when a bin holds only one class; a bin with neither gets response
  // 0.
  const double eps = 1.0 / (4.0 * N);
  std::vector<double> h(bins);
  std::vector<int32_t> qi(bins);
  int32_t lo = 1 << 30;
  for (int32_t b = 0; b < bins; ++b) {
    h[b] = std::clamp(0.5 * log((hp[b] + eps) / (hn[b] + eps)), -2.5, 2.5);
    qi[b] = static_cast<int32_t>(lround(h[b] * T->K));
    lo = std::min(lo, qi[b]);
  }
  std::vector<int16_t> lut(bins);
  std::vector<double> real(bins);
  for (int32_t b = 0; b < bins; ++b) {
    // Subtracting the lowest response makes the table non-negative. With K = 256, weights 0.4
    // against 0.1 give about 0.693, stored as 177; the mirrored bin gives -177, so the entries
    // become 354 and 0. The clamp limits an entry to 1280, well within 16 bits.
    lut[b] = static_cast<int16_t>(qi[b] - lo);
    real[b] = qi[b] / T->K;
  }
  T->chosen.push_back(f);
  T->luts.push_back(lut);
  T->realLuts.push_back(real);
  // Update sums, then the cumulative threshold: it may drop at most
  // lossPerRound of the positives still accepted.
  std::vector<int32_t> posSums;
  for (int32_t i = 0; i < N; ++i) {
    const uint8_t b = v[i];
    // Rejected windows are updated too, because the fallback above weighs dead negatives by their
    // current Fx.
    T->Fx[i] += real[b];
    T->S[i] += lut[b];
    if (T->y[i] > 0 && T->alive[i]) posSums.push_back(T->S[i]);
  }
  std::sort(posSums.begin(), posSums.end());
  // Sums of 100, 120 and 130 with a loss of 1 give 120, dropping one positive. Equal sums can make
  // the loss smaller.
  int32_t th = posSums.empty() ? 0 : posSums[std::min<size_t>(T->lossPerRound, posSums.size() - 1)];
  if (T->lossPerRound == 0 && !posSums.empty()) th = posSums[0];
  // When no positive is left the threshold starts from 0, and this holds it at the previous value.
  if (!T->thresholds.empty()) th = std::max(th, T->thresholds.back());
  T->thresholds.push_back(th);
  for (int32_t i = 0; i < N; ++i) {
    if (T->alive[i] && T->S[i] < th) T->alive[i] = 0;
  }
}

}  // namespace dqtrain
