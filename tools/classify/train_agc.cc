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
//          [--g4 MIN-MAX] [--g5 MIN-MAX]
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

void TrainScore(int score, const std::vector<Sample>& samples, const Task& task,
                const Options& o, std::vector<AgcCell>* t32, std::vector<AgcCell>* t16) {
  const int n32 = kAgcTableCells[score], n16 = kAgcTableCells[score + 5];
  t32->assign(1, kAgcFirstCells[score]);
  t16->assign(1, kAgcFirstCells[score + 5]);
  const size_t n = task.samples.size();
  if (n == 0) return;  // nothing to learn from: the tables keep their first records
  std::vector<int64_t> F(n);
  for (size_t k = 0; k < n; ++k) {
    const AgcPatchMaps& m = samples[task.samples[k]].maps;
    F[k] = kAgcScoreOffset[score] + AgcCellFeatureSum(m.mag32, m.bin32, 32, t32->data(), 1) +
           AgcCellFeatureSum(m.mag16, m.bin16, 16, t16->data(), 1);
  }
  std::mt19937 rng(o.seed + 977u * static_cast<uint32_t>(score));
  std::vector<int64_t> gq(n), hq(n);
  std::vector<std::vector<Bucket>> acc(static_cast<size_t>(o.threads));
  int round = 0;
  while (static_cast<int>(t32->size()) < n32 || static_cast<int>(t16->size()) < n16) {
    double loss = 0;
    int64_t sumHq = 0;
    for (size_t k = 0; k < n; ++k) {
      const double z = static_cast<double>(F[k]) / kLogitScale;
      const double p = 1 / (1 + std::exp(-z));
      gq[k] = std::llround((task.label[k] - p) * kGradScale);
      hq[k] = std::llround(std::max(p * (1 - p), 1e-4) * kHessScale);
      sumHq += hq[k];
      loss += task.label[k] ? -std::log(std::max(p, 1e-12)) : -std::log(std::max(1 - p, 1e-12));
    }
    const double lambda = 0.01 * static_cast<double>(sumHq) / kHessScale;
    std::vector<Candidate> cands;
    for (int i = 0; i < o.candidates32 && static_cast<int>(t32->size()) < n32; ++i)
      cands.push_back({RandomCell(rng, 32), 32});
    for (int i = 0; i < o.candidates16 && static_cast<int>(t16->size()) < n16; ++i)
      cands.push_back({RandomCell(rng, 16), 16});
    const size_t width = cands.size() * kBuckets;
    // Sample-major: each thread builds one patch's running sums at a time and
    // adds it to the buckets of every candidate.
    AgcParallelFor(o.threads, o.threads, [&](int32_t t) {
      std::vector<Bucket>& a = acc[static_cast<size_t>(t)];
      a.assign(width, Bucket{0, 0, 0, 0, 0});
      Integrals in;
      for (size_t k = static_cast<size_t>(t); k < n; k += static_cast<size_t>(o.threads)) {
        BuildIntegrals(samples[task.samples[k]].maps, &in);
        const int64_t g = gq[k], h = hq[k];
        for (size_t c = 0; c < cands.size(); ++c) {
          const int64_t s = ShareOf(in, cands[c].cell, cands[c].N);
          Bucket& b = a[c * kBuckets + std::clamp<int64_t>(s >> 10, 0, kBuckets - 1)];
          b.H += h;
          b.Hs += h * s;
          b.Hss += (h * s * s) >> 16;
          b.G += g;
          b.Gs += g * s;
        }
      }
    });
    for (int t = 1; t < o.threads; ++t) {
      for (size_t i = 0; i < width; ++i) {
        Bucket& d = acc[0][i];
        const Bucket& s = acc[static_cast<size_t>(t)][i];
        d.H += s.H;
        d.Hs += s.Hs;
        d.Hss += s.Hss;
        d.G += s.G;
        d.Gs += s.Gs;
      }
    }
    size_t bestI = 0;
    Fit best;
    for (size_t c = 0; c < cands.size(); ++c) {
      const Fit f = FitCell(&acc[0][c * kBuckets], cands[c].cell, lambda, o.rate);
      if (f.gain > best.gain) {
        best = f;
        bestI = c;
      }
    }
    const int N = cands[bestI].N;
    (N == 32 ? t32 : t16)->push_back(best.cell);
    for (size_t k = 0; k < n; ++k) {
      const AgcPatchMaps& m = samples[task.samples[k]].maps;
      F[k] += N == 32 ? AgcCellFeatureSum(m.mag32, m.bin32, 32, &best.cell, 1)
                      : AgcCellFeatureSum(m.mag16, m.bin16, 16, &best.cell, 1);
    }
    if (++round % 25 == 0) {
      std::printf("  score %d round %d: loss %.4f\n", score + 1, round, loss / n);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s DATA_ROOT OUT_TABLES.cc [--seed N] [--threads N] [--jitter N]\n"
                 "         [--candidates N] [--rate R] [--limit N] [--g4 MIN-MAX] [--g5 MIN-MAX]\n",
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

  std::vector<Sample> train;
  std::vector<Sample> valid;
  std::vector<size_t> validPicture;  // picture of each validation sample
  AgcTally validTally;               // detection and patch outcomes of the validation part
  std::vector<int> validFound(pics.size(), 0);
  for (size_t j = 0; j < seen.size(); ++j) {
    const AgcPicture& p = pics[j / 2];
    for (int c = 0; c < perPicture; ++c) {
      const Slot& sl = slots[j * perPicture + c];
      if (!sl.ok) continue;
      Sample smp{sl.maps, static_cast<int16_t>(p.age), static_cast<uint8_t>(p.gender)};
      if (p.part == toolsplit::kTrain) {
        train.push_back(smp);
      } else if (p.part == toolsplit::kValidation && c == 0 && j % 2 == 0) {
        valid.push_back(smp);
        validPicture.push_back(j / 2);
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
  std::printf("train part: %zu pictures, %zu faces found by the detector; %zu patches "
              "(mirrored and %d jittered copies); validation: %zu patches\n",
              trainPictures, trainFound, train.size(), o.jitter, valid.size());

  Task tasks[5];
  for (size_t i = 0; i < train.size(); ++i) {
    const int age = train[i].age;
    const int ac = AgcAgeClassOfAge(age);
    const bool female = train[i].gender == 1;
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
  const auto t1 = std::chrono::steady_clock::now();
  std::vector<AgcCell> tables[10];
  for (int s = 0; s < 5; ++s) {
    std::printf("score %d: %zu samples\n", s + 1, tasks[s].samples.size());
    std::fflush(stdout);
    TrainScore(s, train, tasks[s], o, &tables[s], &tables[s + 5]);
  }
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
      if (!seen[2 * p].found) ++t->notFound;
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
               "jitter %d, gender ages %d-%d and %d-%d); do not edit.\n"
               "// Trained cell tables of the age and gender classifier; see MODEL.md.\n"
               "#include \"agc_internal.h\"\n\nnamespace {\n\n",
               o.seed, o.rate, o.candidates32, o.jitter, o.g4min, o.g4max, o.g5min, o.g5max);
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
