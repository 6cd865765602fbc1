// Trains every table of the landmark fitter's four levels from the utk200
// teacher points and writes them as generated C++ (run by hand; see
// landmarks/MODEL.md):
//   lm_train DATA WORK OUT.cc [threads [maxFaces [options]]]
// DATA is the data-pack folder, WORK a folder for the detection cache, OUT
// the generated source (landmarks/src/model_tables.cc). Options of trials
// that were not kept (see the model card): "corners" adds the cuhk80 mouth
// corners as supervision of those two points, "softer" makes half of the
// softened views at a quarter of their size.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "lm_fit.h"
#include "model_check.h"

using namespace lmt;

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Mean error of all 62 points over the validation samples after `levels`
// levels (faces the engine would fit), and the share above 0.10.
void Report(const char* what, std::vector<Sample*>& val, const ModelData& m, int levels, int threads) {
  std::vector<double> err(val.size(), -1);
  std::vector<int> all(kP);
  for (int i = 0; i < kP; ++i) all[i] = i;
  ParallelFor(static_cast<int>(val.size()), threads, [&](int k) {
    Sample& s = *val[k];
    RunEngine(s, m, levels);
    if (!s.node.state || !s.start) return;
    err[k] = NormError(Current(s), s.truth, all);
  });
  double sum = 0;
  int n = 0, over = 0;
  for (double e : err) {
    if (e < 0) continue;
    sum += e;
    ++n;
    over += e > 0.10;
  }
  fprintf(stderr, "  validation %-28s mean %.4f  above 0.10: %.3f  (%d faces)\n", what,
          n ? sum / n : 0, n ? double(over) / n : 0, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: lm_train DATA WORK OUT.cc [threads] [maxFaces]\n");
    return 2;
  }
  const std::string data = argv[1], work = argv[2], out = argv[3];
  FitSettings fs;
  if (argc > 4) fs.threads = std::max(1, std::min(6, atoi(argv[4])));
  const int maxFaces = argc > 5 && atoi(argv[5]) > 0 ? atoi(argv[5]) : 1 << 30;
  bool corners = false, softer = false;
  for (int a = 6; a < argc; ++a) {
    corners = corners || std::string(argv[a]) == "corners";
    softer = softer || std::string(argv[a]) == "softer";
  }
  mkdir(work.c_str(), 0755);
  const auto t0 = std::chrono::steady_clock::now();
  toolsplit::Splitter split(data);
  std::vector<Face> faces = LoadUtk200(data, split);
  std::vector<int> trainIdx, valIdx;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].part == toolsplit::kTrain && static_cast<int>(trainIdx.size()) < maxFaces) trainIdx.push_back(static_cast<int>(i));
    if (faces[i].part == toolsplit::kValidation && static_cast<int>(valIdx.size()) < maxFaces / 4) valIdx.push_back(static_cast<int>(i));
  }
  fprintf(stderr, "utk200 with teacher points: %zu; train %zu, validation %zu\n", faces.size(),
          trainIdx.size(), valIdx.size());
  // Training views: each face as it is and mirrored, and twice as large
  // (for the 192 and 320 patches); validation views as they are and twice
  // as large.
  std::vector<Sample> trainS, valS, valS2;
  std::vector<int> thirdIdx;
  for (size_t k = 0; k < trainIdx.size(); k += 3) thirdIdx.push_back(trainIdx[k]);
  BuildSamples(data, faces, trainIdx, {{1, false, 0}, {1, true, 0}}, work + "/detections.txt",
               &trainS, fs.threads);
  BuildSamples(data, faces, thirdIdx, {{2, false, 0}}, work + "/detections.txt", &trainS,
               fs.threads);
  // Turned faces (5 to 30 degrees either way) and small faces enlarged (made
  // at 0.4 of their size, then enlarged back).
  {
    ViewSpec rolled;
    rolled.rollMin = 5, rolled.rollMax = 30;
    ViewSpec soft;
    std::vector<int> halfA, halfB;
    for (size_t k = 0; k < trainIdx.size(); ++k) (k % 2 ? halfB : halfA).push_back(trainIdx[k]);
    BuildSamples(data, faces, trainIdx, {rolled}, work + "/detections.txt", &trainS, fs.threads);
    soft.blur = 0.4;
    BuildSamples(data, faces, halfA, {soft}, work + "/detections.txt", &trainS, fs.threads);
    soft.mirror = true;
    soft.blur = softer ? 0.25 : 0.4;
    BuildSamples(data, faces, halfB, {soft}, work + "/detections.txt", &trainS, fs.threads);
  }
  BuildSamples(data, faces, valIdx, {{1, false, 0}}, work + "/detections.txt", &valS, fs.threads);
  BuildSamples(data, faces, valIdx, {{2, false, 0}}, work + "/detections.txt", &valS2, fs.threads);
  std::vector<Sample> valR;
  {
    ViewSpec rolled;
    rolled.rollMin = 15, rolled.rollMax = 30;
    BuildSamples(data, faces, valIdx, {rolled}, work + "/detections.txt", &valR, fs.threads);
  }
  // cuhk80 training pictures, four times enlarged, as they are and
  // mirrored: supervision of the two mouth corners only.
  std::vector<Face> cuhk = LoadCuhk80(data, split);
  std::vector<int> cuhkIdx;
  for (size_t i = 0; i < cuhk.size() && corners; ++i)
    if (cuhk[i].part == toolsplit::kTrain && static_cast<int>(cuhkIdx.size()) < maxFaces) cuhkIdx.push_back(static_cast<int>(i));
  std::vector<Sample> cornerS;
  BuildSamples(data, cuhk, cuhkIdx, {{4, false, 0}, {4, true, 0}}, work + "/detections.txt", &cornerS,
               fs.threads);
  std::vector<Sample*> train, full, val, val2;
  for (auto& s : trainS) if (s.start) train.push_back(&s), full.push_back(&s);
  for (auto& s : cornerS) if (s.start) train.push_back(&s);
  if (corners)
    fprintf(stderr, "cuhk80 mouth-corner views: %zu of %zu with the engine's eyes\n",
            train.size() - full.size(), cornerS.size());
  for (auto& s : valS) if (s.start) val.push_back(&s);
  for (auto& s : valS2) if (s.start) val2.push_back(&s);
  std::vector<Sample*> valRolled;
  for (auto& s : valR) if (s.start) valRolled.push_back(&s);
  fprintf(stderr, "views with the engine's eyes: train %zu of %zu, validation %zu of %zu (%.0f s)\n",
          train.size(), trainS.size(), val.size(), valS.size(), Seconds(t0));

  ModelData m;
  FitMeanShapes(full, m, fs);
  Report("placed mean shape", val, m, 0, fs.threads);
  FitLevel1(train, m, fs);
  Report("level 1", val, m, 1, fs.threads);
  FitLevel1Groups(full, m, fs);
  fprintf(stderr, "level 1 done (%.0f s)\n", Seconds(t0));
  FitLevel(2, train, m, fs);
  Report("levels 1-2", val, m, 2, fs.threads);
  fprintf(stderr, "level 2 done (%.0f s)\n", Seconds(t0));
  FitLevel(3, train, m, fs);
  Report("levels 1-3", val, m, 3, fs.threads);
  Report("levels 1-3, 2x faces", val2, m, 3, fs.threads);
  Report("levels 1-3, turned faces", valRolled, m, 3, fs.threads);
  fprintf(stderr, "level 3 done (%.0f s)\n", Seconds(t0));
  FitLevel(4, train, m, fs);
  Report("levels 1-4, 2x faces", val2, m, 4, fs.threads);
  fprintf(stderr, "level 4 done (%.0f s)\n", Seconds(t0));

  std::string err;
  if (!LmxCheckModel(&m.bundle, &err)) {
    fprintf(stderr, "model check failed: %s\n", err.c_str());
    return 1;
  }
  char header[512], views[160];
  if (corners)
    snprintf(views, sizeof(views), "%zu training views of %zu utk200 faces and %zu cuhk80 mouth-corner views",
             full.size(), trainIdx.size(), train.size() - full.size());
  else
    snprintf(views, sizeof(views), "%zu training views of %zu utk200 faces", full.size(), trainIdx.size());
  snprintf(header, sizeof(header),
           "// The landmark fitter's trained model: see landmarks/MODEL.md.\n"
           "// %s, seed %llu.\n",
           views, static_cast<unsigned long long>(fs.seed));
  if (!WriteModelSource(m, out, header)) {
    fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  fprintf(stderr, "wrote %s (%.0f s)\n", out.c_str(), Seconds(t0));
  return 0;
}
