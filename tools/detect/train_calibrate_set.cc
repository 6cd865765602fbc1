// The last step of the training: the second cascades of the face models
// (the upright models 4 and 7, whose false positives add to every view and
// every picture, the roll models 5 and 6, which serve eight and four views,
// and the turned models 9 and 13), calibrated once more beside the whole
// trained set through the engine's own path on the validation part: the
// photos of people and composites (upright and rolled faces, half profiles
// and profiles, scenes without faces, half of them degraded). Each model was
// calibrated on its own before; here only their second cascades' scales
// move, by a factor of a grid, one model at a time (5, 6, 9, 13, 4, 7, twice
// over). A setting is worth the mean recall over the photos' three size
// bands and the composites' upright (24 px and more) and rolled faces, less
// ten times its false positives per photo and per composite above kSetFpCap;
// each step keeps the better setting, and the last one must lie within the
// cap.
#include "train.h"

#include <algorithm>

#include "dq_internal.h"
#include "engine_path.h"
#include "wider.h"

namespace dqtrain {

namespace {

// The cap on false positives per picture, kept below the target of 0.1 so
// that the test part's spread leaves room.
constexpr double kSetFpCap = 0.08;

double Rate(const Band& b) { return b.total ? double(b.found) / b.total : 0.0; }

struct SetFigures {
  double photoBands[3] = {0, 0, 0};  // 14-23, 24-39, 40+
  double fpPhoto = 0;
  double upright24 = 0, rolled = 0, fpComposite = 0;
  double Recall() const { return (photoBands[0] + photoBands[1] + photoBands[2]) / 3 + (upright24 + rolled) / 2; }
  bool Within() const { return fpPhoto <= kSetFpCap && fpComposite <= kSetFpCap; }
  // Recall, less ten times what lies over the cap: the walk moves towards
  // the cap from either side.
  double Merit() const {
    return Recall() - 10 * (std::max(0.0, fpPhoto - kSetFpCap) + std::max(0.0, fpComposite - kSetFpCap));
  }
};

}  // namespace

int CalibrateSet(const std::string& dataRoot, const std::string& workDir) {
  const double t0 = Seconds();
  std::vector<TrainedModel> models;
  // The models whose second cascade moves, in the order of the walk.
  constexpr int32_t kMovedCount = 6;
  const uint32_t kMoved[kMovedCount] = {5, 6, 9, 13, 4, 7};
  int32_t at[kMovedCount] = {-1, -1, -1, -1, -1, -1};
  for (const Spec& k : kSpecs) {
    TrainedModel m;
    if (!LoadTrainedModel(workDir + "/model" + std::to_string(k.id) + ".txt", &m)) continue;
    for (int32_t j = 0; j < kMovedCount; ++j) {
      if (k.id == kMoved[j]) at[j] = static_cast<int32_t>(models.size());
    }
    models.push_back(m);
  }
  if (at[4] < 0 || at[5] < 0) {
    fprintf(stderr, "calibrate-set needs the saved models 4 and 7\n");
    return 1;
  }
  const std::vector<FaceLabel> labels = LoadFaceLabels(dataRoot);
  const std::vector<SceneFile> scenes = LoadSceneList(dataRoot);
  std::vector<SynthImage> upright, rolled, empty, turned;
  {
    SynthSetOptions o;
    o.split = kValidation;
    o.images = 200;
    o.photos = 100;
    o.seed = kSeed + 4000;
    o.minSize = 16;
    o.maxSize = 120;
    o.degradeShare = 0.5;
    upright = MakeSynthSet(labels, scenes, dataRoot, o);
    o.images = 120;
    o.photos = 0;
    o.seed = kSeed + 4001;
    o.minSize = 24;
    o.rolls = {30, -30, 45, -45};
    rolled = MakeSynthSet(labels, scenes, dataRoot, o);
    o.images = 60;
    o.seed = kSeed + 4002;
    o.rolls = {0};
    o.minSize = 9999;
    o.facesPerImage = 1;
    empty = MakeSynthSet(labels, scenes, dataRoot, o);
    // Half profiles and profiles: their false positives count too.
    o.images = 80;
    o.seed = kSeed + 4003;
    o.minSize = 24;
    o.facesPerImage = 2;
    o.views = {kViewHalf, kViewProfile};
    turned = MakeSynthSet(labels, scenes, dataRoot, o);
  }
  std::vector<YuyvImage> yu, yr, ye, yt;
  for (const auto& im : upright) yu.push_back(YuyvOfGray(im.image));
  for (const auto& im : rolled) yr.push_back(YuyvOfGray(im.image));
  for (const auto& im : empty) ye.push_back(YuyvOfGray(im.image));
  for (const auto& im : turned) yt.push_back(YuyvOfGray(im.image));
  auto ptrs = [](const std::vector<YuyvImage>& v) {
    std::vector<const YuyvImage*> p;
    for (const YuyvImage& y : v) p.push_back(&y);
    return p;
  };
  PhotoSet photos;
  if (!LoadPhotoPart(dataRoot, kValidation, &photos)) {
    fprintf(stderr, "calibrate-set needs the validation photos of people\n");
    return 1;
  }
  uint32_t base[kMovedCount] = {0, 0, 0, 0, 0, 0};
  for (int32_t j = 0; j < kMovedCount; ++j) base[j] = at[j] >= 0 ? models[at[j]].cascade[1].scale : 0;
  auto evaluate = [&](const double* f) {
    std::vector<TrainedModel> all = models;
    for (int32_t j = 0; j < kMovedCount; ++j) {
      if (at[j] >= 0) all[at[j]].cascade[1].scale = static_cast<uint32_t>(lround(base[j] * f[j]));
    }
    BuiltSet* b = BuildModelSet(all);
    DqSetModelSetForTesting(BuiltSetModels(b));
    SetFigures s;
    const PhotoFigures p = ScorePhotos(photos.photos, EngineDetectAll(photos.Images()));
    for (int32_t k = 0; k < 3; ++k) s.photoBands[k] = Rate(p.band[k + 1]);
    s.fpPhoto = p.FpPerPhoto();
    const EvalFigures u = Score(upright, EngineDetectAll(ptrs(yu)), 24);
    const EvalFigures r = Score(rolled, EngineDetectAll(ptrs(yr)), 0);
    const EvalFigures e = Score(empty, EngineDetectAll(ptrs(ye)), 0);
    const EvalFigures t = Score(turned, EngineDetectAll(ptrs(yt)), 0);
    DqSetModelSetForTesting(nullptr);
    FreeBuiltSet(b);
    s.upright24 = u.recall;
    s.rolled = r.recall;
    s.fpComposite = double(u.falsePositives + r.falsePositives + e.falsePositives + t.falsePositives) /
                    std::max(1, u.images + r.images + e.images + t.images);
    fprintf(stderr,
            "  second scales x%.2f (5) x%.2f (6) x%.2f (9) x%.2f (13) x%.2f (4) x%.2f (7): photos %.3f / %.3f / %.3f "
            "at %.3f per photo; composites upright %.3f, rolled %.3f, turned %.3f at %.3f per picture; merit %.4f%s\n",
            f[0], f[1], f[2], f[3], f[4], f[5], s.photoBands[0], s.photoBands[1], s.photoBands[2], s.fpPhoto,
            s.upright24, s.rolled, t.recall, s.fpComposite, s.Merit(), s.Within() ? "" : " (over the cap)");
    return s;
  };
  const std::vector<double> grids[kMovedCount] = {{0.3, 0.4, 0.5, 0.6, 0.75, 0.9, 1.15},
                                                  {0.3, 0.4, 0.5, 0.6, 0.75, 0.9, 1.15},
                                                  {0.3, 0.5, 0.7, 0.85, 1.15},
                                                  {0.3, 0.5, 0.7, 0.85, 1.15},
                                                  {0.85, 0.92, 1.1, 1.2, 1.35},
                                                  {0.85, 1.15, 1.3, 1.5, 1.75, 2.0}};
  double best[kMovedCount] = {1, 1, 1, 1, 1, 1};
  SetFigures bestFig = evaluate(best);
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t j = 0; j < kMovedCount; ++j) {
      if (at[j] < 0) continue;
      for (double v : grids[j]) {
        if (v == best[j]) continue;
        double f[kMovedCount];
        std::copy(best, best + kMovedCount, f);
        f[j] = v;
        const SetFigures s = evaluate(f);
        if (s.Merit() > bestFig.Merit()) {
          best[j] = v;
          bestFig = s;
        }
      }
    }
  }
  if (!bestFig.Within()) {
    fprintf(stderr, "calibrate-set: no setting within the cap; the models keep their scales\n");
    return 1;
  }
  char figures[300];
  snprintf(figures, sizeof(figures),
           "photos %.3f / %.3f / %.3f (14-23 / 24-39 / 40+ px) at %.3f false positives per photo, composites "
           "upright %.3f, rolled %.3f at %.3f per picture (%.0f s)",
           bestFig.photoBands[0], bestFig.photoBands[1], bestFig.photoBands[2], bestFig.fpPhoto,
           bestFig.upright24, bestFig.rolled, bestFig.fpComposite, Seconds() - t0);
  for (int32_t j = 0; j < kMovedCount; ++j) {
    if (at[j] < 0) continue;
    TrainedModel& m = models[at[j]];
    m.cascade[1].scale = static_cast<uint32_t>(lround(base[j] * best[j]));
    char buf[500];
    snprintf(buf, sizeof(buf),
             "set calibration (engine path, validation part, beside the whole set): second cascade scale x%.2f, "
             "now %u; %s\n",
             best[j], m.cascade[1].scale, figures);
    m.notes += buf;
    fputs(buf, stderr);
    if (!SaveTrainedModel(workDir + "/model" + std::to_string(m.id) + ".txt", m)) return 1;
  }
  return 0;
}

}  // namespace dqtrain
