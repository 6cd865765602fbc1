// The order and thresholds of the second cascade.
#include "train.h"

#include <algorithm>

namespace dqtrain {

// Orders the second cascade: within each stage, greedily the classifier
// that, with a threshold keeping the same positives, rejects the most hard
// negatives (windows that passed the first cascade's early part).
void OrderSecond(const Trainer& T, int32_t nr, int32_t nb, TrainedCascade* second,
                 const std::vector<int32_t>& posIdx, const std::vector<int32_t>& negIdx,
                 int32_t lossPerRound, int32_t finalTh) {
  const size_t total = T.chosen.size();
  std::vector<int32_t> sums(T.N, 0);
  std::vector<char> negAlive(T.N, 1), posAlive(T.N, 1);
  int32_t prevTh = 0;
  std::vector<char> used(total, 0);
  for (int32_t stage = 0; stage < 2; ++stage) {
    const int32_t begin = stage == 0 ? 0 : nr, end = stage == 0 ? nr : nr + nb;
    for (int32_t pos = begin; pos < end; ++pos) {
      int32_t best = -1, bestRej = -1, bestTh = 0;
      for (int32_t t = begin; t < end; ++t) {
        if (used[t]) continue;
        const uint8_t* v = &T.vals[size_t(T.chosen[t]) * T.N];
        std::vector<int32_t> ps;
        for (int32_t i : posIdx) {
          if (posAlive[i]) ps.push_back(sums[i] + T.luts[t][v[i]]);
        }
        std::sort(ps.begin(), ps.end());
        int32_t th = ps.empty() ? 0 : ps[std::min<size_t>(lossPerRound, ps.size() - 1)];
        th = std::max(th, prevTh);
        int32_t rej = 0;
        for (int32_t i : negIdx) {
          if (negAlive[i] && sums[i] + T.luts[t][v[i]] < th) ++rej;
        }
        if (rej > bestRej) {
          bestRej = rej;
          best = t;
          bestTh = th;
        }
      }
      used[best] = 1;
      const uint8_t* v = &T.vals[size_t(T.chosen[best]) * T.N];
      for (int32_t i = 0; i < T.N; ++i) sums[i] += T.luts[best][v[i]];
      if (pos == nr + nb - 1) bestTh = std::max(bestTh, finalTh);
      for (int32_t i : posIdx) {
        if (sums[i] < bestTh) posAlive[i] = 0;
      }
      for (int32_t i : negIdx) {
        if (sums[i] < bestTh) negAlive[i] = 0;
      }
      prevTh = bestTh;
      second->order[stage].push_back(stage == 0 ? best : best - nr);
      second->thresholds[stage].push_back(bestTh);
    }
  }
  second->offset = prevTh;
}

}  // namespace dqtrain
