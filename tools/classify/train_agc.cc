// Trains the ten cell tables of the age and gender classifier.
//
// Each of the five scores is boosted on its own task, over gradient-share
// cells of the run time's own patches (same eye refinement, patch sampling,
// gradients and cell arithmetic, to the bit):
//   score 1: adult (13..59) against the rest       -> age class 4
//   score 2: senior (60 and over) against the rest -> age class 2
//   score 3: child (0..12) against the rest        -> age class 1
//   score 4: female against male among adults      -> gender of age class 4
//   score 5: female against male among seniors     -> gender of age class 2
// A score is (G + H + offset) >> 1 with G the sum over its 32x32 table and H
// over its 16x16 table; the offsets and the first record of every table are
// fixed. Boosting is Newton boosting on the logistic loss with F / 131072
// taken as the logit. Each round draws random candidate cells, fits bonus,
// threshold and weight of each by weighted least squares over 65 share
// buckets, and keeps the best; tables fill up to their fixed cell counts.
//
// usage: agc_train DATA_FOLDER OUT_TABLES.cc [--seed N] [--limit N] [--rate R]
//                  [--candidates N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agc_data.h"

namespace {

constexpr double kLogitScale = 131072.0;
constexpr int kBuckets = 65;
double gRate = 0.5;       // shrinkage of each fitted cell
int gCandidates32 = 1000;  // candidate cells drawn per round
int gCandidates16 = 400;

struct Integrals {
  // 10 channels (9 bins, then the total) of (N + 1)^2 running sums.
  std::vector<int32_t> i32;  // 10 * 33 * 33
  std::vector<int32_t> i16;  // 10 * 17 * 17
};

void BuildIntegral(const uint16_t* mag, const uint8_t* bin, int N, int32_t* out) {
  const int S = N + 1;
  std::fill(out, out + 10 * S * S, 0);
  for (int ch = 0; ch < 10; ++ch) {
    int32_t* I = out + ch * S * S;
    for (int y = 0; y < N; ++y) {
      int32_t row = 0;
      for (int x = 0; x < N; ++x) {
        const int i = y * N + x;
        if (ch == 9 || bin[i] == ch) row += mag[i];
        I[(y + 1) * S + x + 1] = I[y * S + x + 1] + row;
      }
    }
  }
}

inline int32_t RectSum(const int32_t* I, int S, int r, int c, int h, int w) {
  return I[(r + h) * S + c + w] - I[r * S + c + w] - I[(r + h) * S + c] + I[r * S + c];
}

// The share exactly as the run time forms it.
inline int32_t ShareOf(const Integrals& in, const AgcCell& cell, int N) {
  const int S = N + 1;
  const int32_t* base = N == 32 ? in.i32.data() : in.i16.data();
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

struct Fit {
  double gain = -1;
  AgcCell cell{};
};

struct Task {
  std::vector<int> samples;  // indices into the sample list
  std::vector<uint8_t> label;
};

// Fits one candidate cell to the Newton targets of the task's samples.
Fit FitCell(const std::vector<Integrals>& ints, const Task& task, const std::vector<double>& g,
            const std::vector<double>& h, AgcCell cell, int N, double lambda) {
  double H[kBuckets] = {}, Hs[kBuckets] = {}, Hss[kBuckets] = {}, G[kBuckets] = {},
         Gs[kBuckets] = {};
  for (size_t k = 0; k < task.samples.size(); ++k) {
    const int32_t share = ShareOf(ints[task.samples[k]], cell, N);
    const int b = std::clamp(share >> 10, 0, kBuckets - 1);
    const double s = share / 65536.0;
    H[b] += h[k];
    Hs[b] += h[k] * s;
    Hss[b] += h[k] * s * s;
    G[b] += g[k];
    Gs[b] += g[k] * s;
  }
  double tH = 0, tHs = 0, tHss = 0, tG = 0, tGs = 0;
  for (int b = 0; b < kBuckets; ++b) {
    tH += H[b];
    tHs += Hs[b];
    tHss += Hss[b];
    tG += G[b];
    tGs += Gs[b];
  }
  Fit best;
  // The step at bucket k: share > ((k + 1) << 10) - 1; k = kBuckets - 1 means
  // no step (weight only).
  double aH = 0, aHs = 0, aG = 0;  // sums over buckets above the step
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
      // beta, omega are in logit units; stored in F units at the learning rate.
      c.bonus = static_cast<int16_t>(std::clamp(std::lround(beta * kLogitScale * gRate), -32767L, 32767L));
      c.weight = static_cast<int16_t>(
          std::clamp(std::lround(omega * kLogitScale * gRate * 32 / 65536), -32767L, 32767L));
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

void TrainScore(int score, const std::vector<Integrals>& ints, const Task& task, uint32_t seed,
                std::vector<AgcCell>* t32, std::vector<AgcCell>* t16) {
  const int n32 = kAgcTableCells[score], n16 = kAgcTableCells[score + 5];
  t32->assign(1, kAgcFirstCells[score]);
  t16->assign(1, kAgcFirstCells[score + 5]);
  const size_t n = task.samples.size();
  std::vector<int64_t> F(n);
  for (size_t k = 0; k < n; ++k) {
    const Integrals& in = ints[task.samples[k]];
    F[k] = kAgcScoreOffset[score] + CellValue(ShareOf(in, (*t32)[0], 32), (*t32)[0]) +
           CellValue(ShareOf(in, (*t16)[0], 16), (*t16)[0]);
  }
  if (n == 0) return;  // nothing to learn from: the tables keep their first records
  std::mt19937 rng(seed);
  std::vector<double> g(n), h(n);
  const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  while (static_cast<int>(t32->size()) < n32 || static_cast<int>(t16->size()) < n16) {
    double sumH = 0, loss = 0;
    for (size_t k = 0; k < n; ++k) {
      const double z = F[k] / kLogitScale;
      const double p = 1 / (1 + std::exp(-z));
      g[k] = task.label[k] - p;
      h[k] = std::max(p * (1 - p), 1e-4);
      sumH += h[k];
      loss += task.label[k] ? -std::log(std::max(p, 1e-12)) : -std::log(std::max(1 - p, 1e-12));
    }
    const double lambda = 0.01 * sumH;
    // Candidates: drawn in one fixed order, evaluated in parallel slices.
    std::vector<std::pair<AgcCell, int>> cands;
    for (int i = 0; i < gCandidates32 && static_cast<int>(t32->size()) < n32; ++i) cands.push_back({RandomCell(rng, 32), 32});
    for (int i = 0; i < gCandidates16 && static_cast<int>(t16->size()) < n16; ++i) cands.push_back({RandomCell(rng, 16), 16});
    std::vector<Fit> fits(cands.size());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (size_t i = t; i < cands.size(); i += threads)
          fits[i] = FitCell(ints, task, g, h, cands[i].first, cands[i].second, lambda);
      });
    }
    for (auto& th : pool) th.join();
    size_t bestI = 0;
    for (size_t i = 1; i < fits.size(); ++i)
      if (fits[i].gain > fits[bestI].gain) bestI = i;
    const AgcCell c = fits[bestI].cell;
    const int N = cands[bestI].second;
    (N == 32 ? t32 : t16)->push_back(c);
    for (size_t k = 0; k < n; ++k) F[k] += CellValue(ShareOf(ints[task.samples[k]], c, N), c);
    const size_t round = t32->size() + t16->size() - 2;
    if (round % 25 == 0) {
      std::printf("  score %d round %zu: loss %.4f\n", score + 1, round, loss / n);
      std::fflush(stdout);
    }
  }
}

void WriteTable(FILE* f, const char* name, const std::vector<AgcCell>& t) {
  std::fprintf(f, "const AgcCell %s[%zu] = {\n", name, t.size());
  for (const AgcCell& c : t) {
    std::fprintf(f, "    {%u, %d, %d, %u, 0, %u, %d, %d},\n", c.start, c.width, c.height, c.bin,
                 c.threshold, c.bonus, c.weight);
  }
  std::fprintf(f, "};\n\n");
}

int32_t Score(const AgcPatchMaps& m, const std::vector<AgcCell>* tables, int s) {
  const int32_t G = AgcCellFeatureSum(m.mag32, m.bin32, 32, tables[s].data(),
                                      static_cast<int32_t>(tables[s].size()));
  const int32_t H = AgcCellFeatureSum(m.mag16, m.bin16, 16, tables[s + 5].data(),
                                      static_cast<int32_t>(tables[s + 5].size()));
  return static_cast<int32_t>((static_cast<int64_t>(G) + H + kAgcScoreOffset[s]) >> 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER OUT_TABLES.cc [--seed N] [--limit N] [--rate R] [--candidates N]\n", argv[0]);
    return 2;
  }
  uint32_t seed = 20261221;
  int limit = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seed")) seed = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    if (!std::strcmp(argv[i], "--limit")) limit = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rate")) gRate = std::stod(argv[i + 1]);
    if (!std::strcmp(argv[i], "--candidates")) {
      gCandidates32 = std::stoi(argv[i + 1]);
      gCandidates16 = gCandidates32 * 2 / 5;
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<AgcSample> samples = AgcLoadSamples(argv[1], 20, true, limit);
  std::vector<Integrals> ints(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    ints[i].i32.resize(10 * 33 * 33);
    ints[i].i16.resize(10 * 17 * 17);
    BuildIntegral(samples[i].maps.mag32, samples[i].maps.bin32, 32, ints[i].i32.data());
    BuildIntegral(samples[i].maps.mag16, samples[i].maps.bin16, 16, ints[i].i16.data());
  }
  size_t train = 0;
  for (const auto& s : samples) train += !s.heldOut;
  std::printf("%zu patches (%zu for training, %zu held out)\n", samples.size(), train,
              samples.size() - train);

  Task tasks[5];
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].heldOut) continue;
    const int ac = AgcAgeClassOfAge(samples[i].age);
    const bool female = samples[i].gender == 1;
    for (int s = 0; s < 3; ++s) {
      tasks[s].samples.push_back(static_cast<int>(i));
      tasks[s].label.push_back(ac == (s == 0 ? 4 : s == 1 ? 2 : 1));
    }
    // Each gender score learns from the age class that reads it.
    if (ac == 4) {
      tasks[3].samples.push_back(static_cast<int>(i));
      tasks[3].label.push_back(female);
    }
    if (ac == 2) {
      tasks[4].samples.push_back(static_cast<int>(i));
      tasks[4].label.push_back(female);
    }
  }
  std::vector<AgcCell> tables[10];
  for (int s = 0; s < 5; ++s) {
    std::printf("score %d: %zu samples\n", s + 1, tasks[s].samples.size());
    TrainScore(s, ints, tasks[s], seed + 977u * s, &tables[s], &tables[s + 5]);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // Held-out figures with the trained tables (fresh-mode decision).
  int ageConf[3][4] = {}, genderOk = 0, genderN = 0;
  auto idx = [](int c) { return c == 4 ? 0 : c == 2 ? 1 : c == 1 ? 2 : 3; };
  for (const auto& s : samples) {
    if (!s.heldOut) continue;
    int32_t V[5];
    for (int k = 0; k < 5; ++k) V[k] = Score(s.maps, tables, k);
    const int32_t Mx = std::max({V[0], V[1], V[2]});
    int ac = 0;
    if (V[0] == Mx) ac = 4;
    else if (V[1] == Mx) ac = 2;
    else if (Mx > 0 && V[0] < 0) ac = 1;
    const int truth = AgcAgeClassOfAge(s.age);
    ageConf[idx(truth)][idx(ac)]++;
    if (truth == 4 || truth == 2) {
      const int gc = truth == 4 ? (V[3] > 0 ? 16 : 8) : (V[4] >= 1 ? 16 : 8);
      genderOk += gc == AgcGenderClassOfLabel(s.gender);
      ++genderN;
    }
  }
  int ok = 0, all = 0;
  std::printf("held-out age confusion (rows truth 4/2/1, columns 4/2/1/undecided):\n");
  for (int r = 0; r < 3; ++r) {
    std::printf("  %d: %5d %5d %5d %5d\n", r == 0 ? 4 : r == 1 ? 2 : 1, ageConf[r][0],
                ageConf[r][1], ageConf[r][2], ageConf[r][3]);
    ok += ageConf[r][r];
    for (int c = 0; c < 4; ++c) all += ageConf[r][c];
  }
  std::printf("held-out age accuracy %.3f (%d faces), gender accuracy %.3f (%d faces)\n",
              all ? double(ok) / all : 0.0, all, genderN ? double(genderOk) / genderN : 0.0,
              genderN);
  std::printf("training time %.0f s\n", seconds);

  FILE* f = std::fopen(argv[2], "w");
  if (!f) return 1;
  std::fprintf(f,
               "// Generated by tools/classify/agc_train (seed %u, rate %g, %d candidates);\n"
               "// do not edit.\n"
               "// Trained cell tables of the age and gender classifier; see MODEL.md.\n"
               "#include \"agc_internal.h\"\n\nnamespace {\n\n",
               seed, gRate, gCandidates32);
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
