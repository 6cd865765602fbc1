// Calibration of the models' scales: the whole detector on composites of
// calibration faces in calibration scenes.
#include "train.h"

#include <algorithm>

namespace dqtrain {

// Calibration: the whole detector on composites of calibration faces in
// calibration scenes.
// Rolled frontal faces are kept only when the upright model accepts them in
// the track's local search on the patch turned upright, so the roll models
// are calibrated beside the upright models (companions, left unchanged).
void Calibrate(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
               const std::vector<SceneFile>& scenes, const std::string& dataRoot,
               const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kCalib;
  o.images = 120;
  o.seed = kSeed + s.id;
  o.views = {s.view};
  o.rolls = {s.view == kViewFrontal ? static_cast<int32_t>(-s.roll) : 0};
  // The roll models at the roll of their view (model 5's jitter is centred
  // off its view, towards the upright model's range).
  if (s.id == 5 || s.id == 6) o.rolls = {static_cast<int32_t>(lround(s.roll / 15.0) * 15)};
  o.minSize = s.id == 7 ? 14 : 24;
  o.maxSize = s.id == 7 ? 22 : 90;
  std::vector<SynthImage> set = MakeSynthSet(labels, scenes, dataRoot, o);
  // Scale grid: the face threshold of a window sum is 350; try scales and
  // keep the one with the best recall at no more than 0.3 false positives
  // per image.
  const std::vector<uint32_t> coarseScales = {600,   900,   1300,  1800,  2500,  3500,  5000,
                                              7000,  10000, 14000, 20000, 28000, 40000, 56000};
  // The upright models: a finer grid, and the scale that maximises recall
  // less false positives per image. Their false positives add to every
  // view's and every subset's, and the models they serve (eyes, roll) are
  // calibrated beside them.
  const bool upright = s.id == 4 || s.id == 7;
  const std::vector<uint32_t> fineScales = {500,  600,  700,  800,  900,  1000, 1150, 1300, 1500,
                                            1800, 2100, 2500, 3000, 3500, 5000, 7000, 10000};
  const std::vector<uint32_t>& scales = upright ? fineScales : coarseScales;
  double bestRecall = -1, bestMerit = -1e9;
  uint32_t bestScale = 2000;
  std::vector<TrainedModel> one = {*m};
  one.insert(one.end(), companions.begin(), companions.end());
  for (uint32_t sc : scales) {
    one[0].cascade[0].scale = sc;
    one[0].cascade[1].scale = sc;
    BuiltSet* b = BuildModelSet(one);
    EvalOptions eo;
    eo.eyes = false;
    // The default still schedule has no view at 30 degrees (only the roll
    // pre-check at 0 leads there); the engine's angle list has them.
    eo.engineAngles = s.id == 5 || s.id == 6;
    EvalFigures fig = EvaluateDetector(BuiltSetModels(b), set, eo);
    FreeBuiltSet(b);
    fprintf(stderr, "  calibrate model %u scale %u: recall %.3f fp/image %.3f\n", s.id, sc,
            fig.recall, fig.fpPerImage);
    // The turned views run on every image beside the frontal ones, so their
    // false positives add to every subset's: they get a tighter cap.
    const double fpCap = s.view == kViewFrontal ? 0.3 : 0.05;
    if (upright) {
      // The small window scans many more positions per face; its false
      // positives weigh more.
      const double merit = fig.recall - (s.id == 7 ? 4.0 : 1.0) * fig.fpPerImage;
      if (merit > bestMerit) {
        bestMerit = merit;
        bestRecall = fig.recall;
        bestScale = sc;
      }
    } else if (fig.fpPerImage <= fpCap && fig.recall > bestRecall) {
      bestRecall = fig.recall;
      bestScale = sc;
    }
  }
  m->cascade[0].scale = bestScale;
  m->cascade[1].scale = bestScale;
  char buf[200];
  snprintf(buf, sizeof(buf), "calibration: scale %u, recall %.3f on %zu calibration images\n",
           bestScale, bestRecall, set.size());
  m->notes += buf;
}

// Calibration of a turned view's scale beside the shipped frontal models (4,
// 7, 5, 6 and the eye model 2; model 13 also beside model 9). A turned record
// that overlaps a frontal one never wins the merge, but it pulls the frontal
// box by its score, and a face found only by the turned model adds to the
// found frontal faces; so a scale is taken only when, on calibration
// composites and pictures of frontal faces, the frontal faces found and the
// eye pairs within 0.15 of the eye distance are no fewer than without the
// model, at most 2% of the frontal faces found before are now reported at a
// turned view or with a box moved by more than 2% of its side (the eye figure
// itself moves by a face or two on this set, the boxes show the cause), and
// when it adds at most 0.05 false positives per image on either set. Among those, the best recall of the
// turned calibration faces wins (the lowest scale on ties).
void CalibrateTurned(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
                     const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                     const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kCalib;
  o.images = 120;
  o.seed = kSeed + s.id;
  o.views = {s.view};
  o.rolls = {0};
  o.minSize = 24;
  o.maxSize = 90;
  const std::vector<SynthImage> turned = MakeSynthSet(labels, scenes, dataRoot, o);
  SynthSetOptions f;
  f.split = kCalib;
  f.images = 120;
  f.photos = 120;
  f.seed = kSeed + s.id + 1000;
  f.minSize = 24;
  f.maxSize = 120;
  const std::vector<SynthImage> frontal = MakeSynthSet(labels, scenes, dataRoot, f);
  EvalOptions withEyes;
  EvalOptions noEyes;
  noEyes.eyes = false;
  EvalFigures t0, f0;
  std::vector<ImageResult> r0;
  {
    BuiltSet* b = BuildModelSet(companions);
    t0 = EvaluateDetector(BuiltSetModels(b), turned, noEyes);
    r0 = RunDetector(BuiltSetModels(b), frontal, withEyes);
    f0 = Score(frontal, r0, 0);
    FreeBuiltSet(b);
  }
  auto share = [](const EvalFigures& e) { return e.eyeFaces ? double(e.eyeWithin15) / e.eyeFaces : 0.0; };
  fprintf(stderr,
          "  without model %u: turned recall %.3f fp/image %.3f; frontal found %d, eyes within 0.15 %d "
          "(%.3f), fp/image %.3f\n",
          s.id, t0.recall, t0.fpPerImage, f0.eyeFaces, f0.eyeWithin15, share(f0), f0.fpPerImage);
  const uint32_t scales[] = {600,   900,   1300,  1800,  2500,  3500,  5000,
                             7000,  10000, 14000, 20000, 28000, 40000, 56000};
  double bestRecall = -1;
  uint32_t bestScale = scales[0];
  std::vector<TrainedModel> all = {*m};
  all.insert(all.end(), companions.begin(), companions.end());
  for (uint32_t sc : scales) {
    all[0].cascade[0].scale = all[0].cascade[1].scale = sc;
    BuiltSet* b = BuildModelSet(all);
    const EvalFigures t = EvaluateDetector(BuiltSetModels(b), turned, noEyes);
    const std::vector<ImageResult> r = RunDetector(BuiltSetModels(b), frontal, withEyes);
    const EvalFigures e = Score(frontal, r, 0);
    FreeBuiltSet(b);
    const BoxChanges bc = CompareBoxes(frontal, r0, r, 0);
    const bool ok = t.fpPerImage <= t0.fpPerImage + 0.05 && e.fpPerImage <= f0.fpPerImage + 0.05 &&
                    e.eyeFaces >= f0.eyeFaces && e.eyeWithin15 >= f0.eyeWithin15 &&
                    (bc.turned + bc.moved) * 50 <= bc.both;
    fprintf(stderr,
            "  calibrate model %u scale %u: turned recall %.3f fp/image %.3f; frontal found %d, eyes "
            "within 0.15 %d (%.3f), fp/image %.3f, of %d found before %d turned and %d moved%s\n",
            s.id, sc, t.recall, t.fpPerImage, e.eyeFaces, e.eyeWithin15, share(e), e.fpPerImage, bc.both,
            bc.turned, bc.moved, ok ? "" : " (refused)");
    if (ok && t.recall > bestRecall) {
      bestRecall = t.recall;
      bestScale = sc;
    }
  }
  if (bestRecall < 0) {
    // No scale keeps the frontal figures: the lowest one, and a note.
    m->notes += "calibration: no scale keeps the frontal figures; not fit to ship\n";
    bestRecall = 0;
  }
  m->cascade[0].scale = m->cascade[1].scale = bestScale;
  std::string ids;
  for (const TrainedModel& c : companions) {
    ids += ' ';
    ids += std::to_string(c.id);
  }
  char buf[300];
  snprintf(buf, sizeof(buf),
           "calibration beside models%s: scale %u, turned recall %.3f (%.3f without) on %zu calibration "
           "images\n",
           ids.c_str(),
           bestScale, bestRecall, t0.recall, turned.size());
  m->notes += buf;
}

// Calibration of the eye model's scale: the whole detector with the upright
// models finds the faces of calibration composites and pictures; the scale
// that puts the most eye pairs within 0.15 of the eye distance wins.
void CalibrateEye(TrainedModel* m, const std::vector<FaceLabel>& labels,
                  const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                  const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kCalib;
  o.images = 120;
  o.photos = 120;
  o.seed = kSeed + m->id;
  o.minSize = 24;
  o.maxSize = 120;
  std::vector<SynthImage> set = MakeSynthSet(labels, scenes, dataRoot, o);
  const uint32_t scales[] = {300, 600, 1000, 1500, 2000, 3000, 4500, 6500, 9000, 13000, 18000, 26000, 36000};
  int32_t bestWithin = -1;
  uint32_t bestScale = 3000;
  std::vector<TrainedModel> all = {*m};
  all.insert(all.end(), companions.begin(), companions.end());
  for (uint32_t sc : scales) {
    all[0].cascade[0].scale = all[0].cascade[1].scale = sc;
    BuiltSet* b = BuildModelSet(all);
    EvalOptions eo;
    EvalFigures fig = EvaluateDetector(BuiltSetModels(b), set, eo);
    FreeBuiltSet(b);
    fprintf(stderr, "  calibrate eye model scale %u: eyes within 0.15 for %d of %d found faces\n", sc,
            fig.eyeWithin15, fig.eyeFaces);
    if (fig.eyeWithin15 > bestWithin) {
      bestWithin = fig.eyeWithin15;
      bestScale = sc;
    }
  }
  m->cascade[0].scale = m->cascade[1].scale = bestScale;
  char buf[200];
  snprintf(buf, sizeof(buf), "calibration: scale %u, %d eye pairs within 0.15 on %zu calibration images\n",
           bestScale, bestWithin, set.size());
  m->notes += buf;
}

// The saved models a model is calibrated beside: the upright models 4 and 7
// for the roll models and the eye model, none for the others.
bool LoadCompanions(const Spec& s, const std::string& workDir, std::vector<TrainedModel>* out) {
  if (s.id != 5 && s.id != 6 && s.id != 2 && s.view == kViewFrontal) return true;
  const bool turned = s.view != kViewFrontal;
  std::vector<uint32_t> need = {4u, 7u}, optional;
  if (turned) {
    need.push_back(2u);
    optional = {5u, 6u};
    if (s.id == 13) optional.push_back(9u);
  }
  for (uint32_t id : need) {
    TrainedModel c;
    if (!LoadTrainedModel(workDir + "/model" + std::to_string(id) + ".txt", &c)) {
      fprintf(stderr, "model %u is calibrated beside model %u: train that first\n", s.id, id);
      return false;
    }
    out->push_back(c);
  }
  for (uint32_t id : optional) {
    TrainedModel c;
    if (LoadTrainedModel(workDir + "/model" + std::to_string(id) + ".txt", &c)) out->push_back(c);
  }
  return true;
}

// Calibrates a saved model again (the training before calibration is
// deterministic, so this equals training it again).
int RecalibrateOne(const Spec& s, const std::string& dataRoot, const std::string& workDir) {
  const double t0 = Seconds();
  const std::string path = workDir + "/model" + std::to_string(s.id) + ".txt";
  TrainedModel m;
  if (!LoadTrainedModel(path, &m)) {
    fprintf(stderr, "cannot recalibrate %s\n", path.c_str());
    return 1;
  }
  std::vector<TrainedModel> companions;
  if (!LoadCompanions(s, workDir, &companions)) return 1;
  std::string trainedIn;
  const size_t at = m.notes.find("training time");
  if (at != std::string::npos) trainedIn = m.notes.substr(at, m.notes.find('\n', at) + 1 - at);
  size_t cut = m.notes.rfind("\ncalibration");
  cut = m.notes.rfind("calibration", 0) == 0 ? 0 : cut == std::string::npos ? cut : cut + 1;
  if (cut != std::string::npos) m.notes.resize(cut);
  if (s.id == 2) CalibrateEye(&m, LoadFaceLabels(dataRoot), LoadSceneList(dataRoot), dataRoot, companions);
  else if (s.view != kViewFrontal) CalibrateTurned(s, &m, LoadFaceLabels(dataRoot), LoadSceneList(dataRoot), dataRoot, companions);
  else Calibrate(s, &m, LoadFaceLabels(dataRoot), LoadSceneList(dataRoot), dataRoot, companions);
  char buf[100];
  snprintf(buf, sizeof(buf), "calibrated again in %.0f s\n", Seconds() - t0);
  m.notes += trainedIn + buf;
  fputs(m.notes.c_str(), stderr);
  return SaveTrainedModel(path, m) ? 0 : 1;
}

}  // namespace dqtrain
