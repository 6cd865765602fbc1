// Trains the slimming trees of the recommended settings (run by hand):
//
//   slim_train DATA_ROOT OUT.cc [--train teacher|engine|both] [--sweep] [--test]
//
// A face counts as "wide" when its jaw width over its eye-to-chin height
// (teacher points) is in the top 30 % of the training adults. Twenty trees
// are boosted on the 24 slimming features (the run time's own
// SlimmingFeatures) of the training part of the shared split, from the
// teacher's points mapped to the fitter's 62 (--train teacher), from the
// engine's own detection and analysis of each photo (--train engine) or
// both (the default). --sweep compares tree sizes, shrinkages and leaf sizes on
// the validation part, with the engine's features (what the run time
// reads); --test scores the written tables once on the test part with them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gbdt.h"
#include "slim_data.h"

namespace {

using gbdt::Features;

struct Sample {
  const slim::Face* face;
  Features x;
  int y;
  int32_t ageClass;
  bool fromTeacher;
};

// Features of every face by one source, cached in WORK so that the slow
// engine path runs once.
std::map<std::string, std::pair<Features, int32_t>> FeaturesOf(const std::vector<slim::Face>& faces,
                                                               const std::string& dataRoot,
                                                               bool engine,
                                                               const std::string& cachePath) {
  std::map<std::string, std::pair<Features, int32_t>> out;
  {
    std::ifstream in(cachePath);
    std::string file;
    while (in >> file) {
      std::pair<Features, int32_t> v;
      for (int32_t& f : v.first) in >> f;
      in >> v.second;
      out[file] = v;
    }
  }
  std::ofstream append(cachePath, std::ios::app);
  int done = 0, missing = 0;
  for (const slim::Face& f : faces) {
    if (out.count(f.file)) continue;
    std::pair<Features, int32_t> v;
    v.second = 4;
    const bool ok =
        engine ? slim::EngineFeatures(dataRoot + "/faces/utk200/" + f.file, &v.first, &v.second)
               : slim::TeacherFeatures(f, &v.first);
    if (!ok) {
      v.second = -1;  // no features: remembered so the file is not read again
      ++missing;
    }
    out[f.file] = v;
    append << f.file;
    for (int32_t x : v.first) append << ' ' << x;
    append << ' ' << v.second << '\n';
    if (++done % 500 == 0) std::fprintf(stderr, "  %d faces\n", done);
  }
  if (done) std::fprintf(stderr, "features of %d faces (%d without)\n", done, missing);
  return out;
}

std::vector<Sample> Samples(const std::vector<slim::Face>& faces,
                            const std::map<std::string, std::pair<Features, int32_t>>& features,
                            toolsplit::Part part, double threshold, bool fromTeacher) {
  std::vector<Sample> out;
  for (const slim::Face& f : faces) {
    if (f.part != part) continue;
    auto it = features.find(f.file);
    if (it == features.end() || it->second.second < 0) continue;
    out.push_back(
        {&f, it->second.first, f.widthRatio > threshold ? 1 : 0, it->second.second, fromTeacher});
  }
  return out;
}

struct Score {
  int tp = 0, fp = 0, tn = 0, fn = 0;
  int n() const { return tp + fp + tn + fn; }
  double accuracy() const { return n() ? double(tp + tn) / n() : 0; }
};

// Scores the integer tables the way the run time reads them.
Score Evaluate(const std::vector<SlimmingTree>& trees, const std::vector<Sample>& s,
               bool adultsOnly = false) {
  Score r;
  for (const Sample& x : s) {
    if (adultsOnly && x.ageClass != 4) continue;
    const bool wide = SlimmingScore(trees.data(), static_cast<int32_t>(trees.size()), x.x.data()) >
                      kSlimmingSumThreshold;
    (wide ? (x.y ? r.tp : r.fp) : (x.y ? r.fn : r.tn))++;
  }
  return r;
}

gbdt::Tables Fit(const std::vector<Sample>& train, const gbdt::Settings& s) {
  std::vector<Features> x;
  std::vector<int> y;
  for (const Sample& t : train) {
    x.push_back(t.x);
    y.push_back(t.y);
  }
  return gbdt::ToTables(gbdt::Train(x, y, s), kSlimmingSumThreshold);
}

void Print(const char* what, const Score& s) {
  std::printf("%-44s n %4d  accuracy %.3f  wide found %d/%d  not wide kept %d/%d\n", what, s.n(),
              s.accuracy(), s.tp, s.tp + s.fn, s.tn, s.tn + s.fp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: slim_train DATA_ROOT OUT.cc [--train teacher|engine|both] [--sweep] "
                 "[--test] [--work DIR]\n");
    return 2;
  }
  const std::string dataRoot = argv[1], outPath = argv[2];
  std::string source = "both", work = ".";
  bool sweep = false, test = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--train" && i + 1 < argc) source = argv[++i];
    if (a == "--work" && i + 1 < argc) work = argv[++i];
    if (a == "--sweep") sweep = true;
    if (a == "--test") test = true;
  }
  const std::vector<slim::Face> faces = slim::LoadFaces(dataRoot);
  std::vector<double> ratios;
  for (const slim::Face& f : faces) {
    if (f.part == toolsplit::kTrain) ratios.push_back(f.widthRatio);
  }
  std::sort(ratios.begin(), ratios.end());
  const double threshold = ratios[ratios.size() * 7 / 10];
  std::printf("adults %zu (train %zu); wide: width ratio above %.4f\n", faces.size(), ratios.size(),
              threshold);

  // Training samples from the teacher's points, from the engine's own
  // analysis, or both; the settings are chosen on the validation part with
  // the engine's features, which are what the run time reads.
  const auto teacher = FeaturesOf(faces, dataRoot, false, work + "/slim_teacher.txt");
  const auto engine = FeaturesOf(faces, dataRoot, true, work + "/slim_engine.txt");
  std::vector<Sample> train;
  if (source != "engine") train = Samples(faces, teacher, toolsplit::kTrain, threshold, true);
  if (source != "teacher") {
    const std::vector<Sample> more = Samples(faces, engine, toolsplit::kTrain, threshold, false);
    train.insert(train.end(), more.begin(), more.end());
  }
  const std::vector<Sample> valid =
      Samples(faces, engine, toolsplit::kValidation, threshold, false);
  std::printf("training on %s features: train %zu, validation %zu (engine features)\n",
              source.c_str(), train.size(), valid.size());

  gbdt::Settings chosen;
  chosen.maxLeaves = 8;
  chosen.shrinkage = 0.3;
  chosen.minLeafSamples = 20;
  if (sweep) {
    double best = -1;
    for (int32_t leaves : {2, 4, 8, 16, 32, 64, 136}) {
      for (double nu : {0.1, 0.3, 0.6}) {
        for (int32_t minLeaf : {5, 20, 50}) {
          gbdt::Settings s;
          s.maxLeaves = leaves;
          s.shrinkage = nu;
          s.minLeafSamples = minLeaf;
          const gbdt::Tables t = Fit(train, s);
          const Score v = Evaluate(gbdt::View(t), valid);
          std::printf(
              "leaves %3d shrinkage %.1f min leaf %2d: validation accuracy %.3f "
              "(wide %d/%d, not wide %d/%d)\n",
              leaves, nu, minLeaf, v.accuracy(), v.tp, v.tp + v.fn, v.tn, v.tn + v.fp);
          if (v.accuracy() > best) best = v.accuracy(), chosen = s;
        }
      }
    }
  }
  std::printf("chosen: %d leaves, shrinkage %.2f, min leaf %d\n", chosen.maxLeaves,
              chosen.shrinkage, chosen.minLeafSamples);
  const gbdt::Tables tables = Fit(train, chosen);
  Print("train", Evaluate(gbdt::View(tables), train));
  Print("validation, engine features", Evaluate(gbdt::View(tables), valid));
  Print("validation, teacher features",
        Evaluate(gbdt::View(tables),
                 Samples(faces, teacher, toolsplit::kValidation, threshold, true)));

  size_t fromTeacher = 0;
  for (const Sample& t : train) fromTeacher += t.fromTeacher ? 1 : 0;
  char header[700];
  std::snprintf(header, sizeof(header),
                "// Generated by tools/recommend/slim_train; do not edit.\n"
                "// The 20 slimming trees of the recommended settings: gradient-boosted on the\n"
                "// 24 slimming features of the adults of the training part of faces/utk200\n"
                "// (%zu samples from the teacher's points, %zu from the engine's own analysis),\n"
                "// %d leaves per tree, shrinkage %.2f, at least %d samples per leaf.\n"
                "// A leaf sum above %d means a probability of \"wide\" above one half.\n",
                fromTeacher, train.size() - fromTeacher, chosen.maxLeaves, chosen.shrinkage,
                chosen.minLeafSamples, kSlimmingSumThreshold);
  if (!gbdt::WriteTables(tables, outPath, header)) {
    std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("wrote %s\n", outPath.c_str());

  if (test) {
    const auto views = gbdt::View(tables);
    int total = 0;
    for (const slim::Face& f : faces) total += f.part == toolsplit::kTest;
    const std::vector<Sample> testEngine =
        Samples(faces, engine, toolsplit::kTest, threshold, false);
    const std::vector<Sample> testTeacher =
        Samples(faces, teacher, toolsplit::kTest, threshold, true);
    std::printf("test part: %d adults, %zu with engine features\n", total, testEngine.size());
    Print("test, engine features (the run time's)", Evaluate(views, testEngine));
    Print("test, engine features, classified age 4", Evaluate(views, testEngine, true));
    Print("test, teacher features (diagnostic)", Evaluate(views, testTeacher));
    int wide = 0;
    for (const Sample& s : testEngine) wide += s.y;
    std::printf("test base rate: %.3f wide (always 'not wide' scores %.3f)\n",
                testEngine.empty() ? 0.0 : double(wide) / testEngine.size(),
                testEngine.empty() ? 0.0 : 1 - double(wide) / testEngine.size());
  }
  return 0;
}
