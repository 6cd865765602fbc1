// The composites through the engine's own path: each picture handed to
// BexEngineDetectFaces as YUYV with neutral chroma (the composites are gray,
// so the detector's skin map stays off, as for any gray picture).
#include "eval.h"

#include "dq_internal.h"
#include "engine_path.h"

namespace dqeval {

namespace {

std::vector<ImageResult> RunEngine(const std::vector<SynthImage>& set) {
  std::vector<YuyvImage> yuyv(set.size());
  ParallelFor(static_cast<int32_t>(set.size()), [&](int32_t i) { yuyv[i] = YuyvOfGray(set[i].image); });
  std::vector<const YuyvImage*> v;
  for (const YuyvImage& y : yuyv) v.push_back(&y);
  return EngineDetectAll(v);
}

// The images of a set (and their results) that are degraded or not.
void Part(const std::vector<SynthImage>& set, const std::vector<ImageResult>& res, bool degraded,
          std::vector<SynthImage>* s, std::vector<ImageResult>* r) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i].degraded != degraded) continue;
    s->push_back(set[i]);
    r->push_back(res[i]);
  }
}

}  // namespace

int EngineComposites(const std::string& dir) {
  QuietPlatformLog();
  if (gModels) DqSetModelSetForTesting(gModels);
  for (const Subset& sub : Subsets()) {
    std::vector<SynthImage> set;
    if (!LoadSynthSet(dir + "/" + sub.name, &set)) {
      fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), sub.name);
      return 1;
    }
    const std::vector<ImageResult> res = RunEngine(set);
    const std::string name = sub.name;
    const int32_t minSize = name == "upright" ? 24 : 0;
    PrintFigures(stdout, ("engine path, " + name + (minSize ? ", 24 px and more" : "")).c_str(),
                 Score(set, res, minSize));
    if (minSize) PrintFigures(stdout, ("engine path, " + name + ", all sizes").c_str(), Score(set, res, 0));
    for (int32_t d = 0; d < 2; ++d) {
      std::vector<SynthImage> s;
      std::vector<ImageResult> r;
      Part(set, res, d != 0, &s, &r);
      if (s.empty()) continue;
      const std::string t = "engine path, " + name + (d ? ", degraded" : ", plain") + (minSize ? ", 24 px and more" : "");
      const EvalFigures e = Score(s, r, minSize);
      printf("%s: recall %.3f (%d/%d), false positives per image %.3f (%d on %d images)\n", t.c_str(), e.recall,
             e.found, e.total, e.fpPerImage, e.falsePositives, e.images);
    }
    fflush(stdout);
  }
  return 0;
}

}  // namespace dqeval
