// Calibration of the models' cascades on the validation part: the whole
// detector on composites of validation faces in validation scenes, and for
// the frontal models through the engine's own path, with the validation
// photos of people.
#include "train.h"

#include <stdlib.h>

#include <algorithm>

#include "dq_internal.h"
#include "engine_path.h"
#include "wider.h"

namespace dqtrain {

namespace {

// Weight of the false positives per image against recall in the upright
// models' merit (design trials may set DQ_FP_WEIGHT and DQ_FP_WEIGHT_SMALL).
constexpr double kUprightFpWeight = 1.0, kSmallWindowFpWeight = 4.0;

// One setting of a model's calibration: the scales of its two cascades and
// what is added to the second cascade's trained offset (and so to its last
// threshold, which the format keeps equal to the offset).
struct Setting {
  uint32_t scale0 = 2000, scale1 = 2000;
  int32_t raise = 0;
};

int32_t* LastThreshold(TrainedCascade* c) {
  return c->thresholds[1].empty() ? &c->thresholds[0].back() : &c->thresholds[1].back();
}

void Apply(const Setting& st, TrainedModel* m) {
  TrainedCascade& second = m->cascade[1];
  const int32_t trained = second.offset - second.offsetRaise;
  second.offset = trained + st.raise;
  *LastThreshold(&second) = second.offset;
  second.offsetRaise = st.raise;
  m->cascade[0].scale = st.scale0;
  second.scale = st.scale1;
}

// The first cascade only gates a window (its score must reach 1, that is the
// sum must pass its offset by 65536 / scale); the second cascade's scores of
// the window, its neighbours and the next smaller size make the evidence
// that must reach the face threshold. So the two are calibrated apart: both
// scales together over the grid, then the first cascade's scale alone, then
// the second's alone on a finer grid, then the second cascade's offset
// raised. merit answers a higher value for a better setting (a refused one
// -1e9); the first best setting in this order wins.
template <class Merit>
Setting SearchSetting(TrainedModel* m, const std::vector<uint32_t>& grid, const Merit& merit) {
  Setting best;
  double bestMerit = -1e18;
  auto tryOne = [&](const Setting& st) {
    Apply(st, m);
    const double v = merit(*m);
    fprintf(stderr, "  model %u: first scale %u, second scale %u, offset raise %d: merit %.4f\n", m->id,
            st.scale0, st.scale1, st.raise, v);
    if (v > bestMerit) {
      bestMerit = v;
      best = st;
    }
    return v;
  };
  // Along the grid the merit rises to its best and falls again; two
  // settings in a row well below the best end the walk.
  int32_t worse = 0;
  for (uint32_t sc : grid) {
    const double v = tryOne({sc, sc, 0});
    worse = bestMerit - v > 0.25 ? worse + 1 : 0;
    if (worse >= 2) break;
  }
  const Setting joint = best;
  for (uint32_t sc : {500u, 1000u, 2000u, 4000u, 8000u, 16000u, 32000u, 65535u}) {
    if (sc != joint.scale0) tryOne({sc, joint.scale1, 0});
  }
  const Setting gate = best;
  for (double f : {0.7, 0.8, 0.9, 1.1, 1.25, 1.4}) {
    tryOne({gate.scale0, static_cast<uint32_t>(lround(gate.scale1 * f)), 0});
  }
  const Setting second = best;
  const int32_t trained = m->cascade[1].offset - m->cascade[1].offsetRaise;
  for (double r : {0.0005, 0.001, 0.002, 0.004}) {
    tryOne({second.scale0, second.scale1, static_cast<int32_t>(lround(trained * r))});
  }
  Apply(best, m);
  return best;
}

std::string SettingNote(const Setting& st) {
  char buf[160];
  snprintf(buf, sizeof(buf), "first cascade scale %u, second cascade scale %u, second offset raised by %d",
           st.scale0, st.scale1, st.raise);
  return buf;
}

// Recall over the bands of a model's window sizes (copy sides 14-23 for the
// small window, 24 and more for the others) and false positives per photo.
double PhotoRecall(const PhotoFigures& f, bool small) {
  int32_t found = 0, total = 0;
  for (int32_t b = small ? 1 : 2; b <= (small ? 1 : 3); ++b) {
    found += f.band[b].found;
    total += f.band[b].total;
  }
  return total ? double(found) / total : 0.0;
}

}  // namespace

// Calibration of the frontal models through the engine's own path on the
// validation part: composites of validation faces in validation scenes (half
// of them degraded), and for the upright models also the validation photos
// of people. Rolled frontal faces are kept only when the upright model
// accepts them in the track's local search on the patch turned upright, so
// the roll models are calibrated beside the upright models (companions,
// left unchanged).
void Calibrate(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
               const std::vector<SceneFile>& scenes, const std::string& dataRoot,
               const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kValidation;
  o.images = 120;
  o.seed = kSeed + s.id;
  o.views = {s.view};
  o.rolls = {s.view == kViewFrontal ? static_cast<int32_t>(-s.roll) : 0};
  // The roll models at the roll of their view (model 5's jitter is centred
  // off its view, towards the upright model's range).
  if (s.id == 5 || s.id == 6) o.rolls = {static_cast<int32_t>(lround(s.roll / 15.0) * 15)};
  o.minSize = s.id == 7 ? 14 : 24;
  o.maxSize = s.id == 7 ? 22 : 90;
  o.degradeShare = 0.5;
  const std::vector<SynthImage> set = MakeSynthSet(labels, scenes, dataRoot, o);
  std::vector<YuyvImage> yuyv(set.size());
  for (size_t i = 0; i < set.size(); ++i) yuyv[i] = YuyvOfGray(set[i].image);
  std::vector<const YuyvImage*> composites;
  for (const YuyvImage& y : yuyv) composites.push_back(&y);
  const bool upright = s.id == 4 || s.id == 7;
  PhotoSet photos;
  if (upright && !LoadPhotoPart(dataRoot, kValidation, &photos)) {
    fprintf(stderr, "model %u: no validation photos of people; calibrated on composites only\n", s.id);
    photos.photos.clear();
  }
  QuietPlatformLog();
  // Scale grids: the face threshold of the evidence is 350.
  const std::vector<uint32_t> coarseScales = {600,   900,   1300,  1800,  2500,  3500,  5000,
                                              7000,  10000, 14000, 20000, 28000, 40000, 56000};
  const std::vector<uint32_t> fineScales = {500,  600,  700,  800,  900,  1000, 1150, 1300, 1500,
                                            1800, 2100, 2500, 3000, 3500, 5000, 7000, 10000};
  std::vector<TrainedModel> all = {*m};
  all.insert(all.end(), companions.begin(), companions.end());
  EvalFigures lastC;
  PhotoFigures lastP;
  auto merit = [&](const TrainedModel& cand) {
    all[0] = cand;
    BuiltSet* b = BuildModelSet(all);
    DqSetModelSetForTesting(BuiltSetModels(b));
    const EvalFigures c = Score(set, EngineDetectAll(composites), 0);
    PhotoFigures p;
    if (!photos.photos.empty()) p = ScorePhotos(photos.photos, EngineDetectAll(photos.Images()));
    DqSetModelSetForTesting(nullptr);
    FreeBuiltSet(b);
    lastC = c;
    lastP = p;
    fprintf(stderr, "    composites recall %.3f fp/image %.3f", c.recall, c.fpPerImage);
    if (!photos.photos.empty()) {
      fprintf(stderr, "; photos recall %.3f fp/photo %.3f", PhotoRecall(p, s.id == 7), p.FpPerPhoto());
    }
    fprintf(stderr, "\n");
    if (upright) {
      // Their false positives add to every view's and every subset's; the
      // small window scans many more positions per face, so its weigh more.
      double k = s.id == 7 ? kSmallWindowFpWeight : kUprightFpWeight;
      if (const char* e = getenv(s.id == 7 ? "DQ_FP_WEIGHT_SMALL" : "DQ_FP_WEIGHT")) k = atof(e);
      double v = c.recall - k * c.fpPerImage;
      if (!photos.photos.empty()) v += PhotoRecall(p, s.id == 7) - k * p.FpPerPhoto();
      return v;
    }
    // The roll models: the best recall at no more than 0.3 false positives
    // per image (their windows must also pass the upright re-check).
    return c.fpPerImage <= 0.3 ? c.recall : -1e9;
  };
  const Setting best = SearchSetting(m, upright ? fineScales : coarseScales, merit);
  merit(*m);
  char buf[400];
  snprintf(buf, sizeof(buf),
           "calibration (engine path, validation part): %s; composites recall %.3f, %.3f false positives per "
           "image on %zu images",
           SettingNote(best).c_str(), lastC.recall, lastC.fpPerImage, set.size());
  m->notes += buf;
  if (!photos.photos.empty()) {
    snprintf(buf, sizeof(buf), "; photos recall %.3f, %.3f false positives per photo on %zu photos",
             PhotoRecall(lastP, s.id == 7), lastP.FpPerPhoto(), photos.photos.size());
    m->notes += buf;
  }
  m->notes += "\n";
}

// Calibration of a turned view beside the frontal models (4, 7, 5, 6 and the
// eye model 2; model 13 also beside model 9). A turned record that overlaps
// a frontal one never wins the merge, but it pulls the frontal box by its
// score, and a face found only by the turned model adds to the found frontal
// faces; so a setting is taken only when, on validation composites and
// pictures of frontal faces, the frontal faces found and the eye pairs within
// 0.15 of the eye distance are no fewer than without the model, at most 2%
// of the frontal faces found before are now reported at a turned view or
// with a box moved by more than 2% of its side (the eye figure itself moves
// by a face or two on this set, the boxes show the cause), and when it adds
// at most 0.05 false positives per image on either set. Among those, the
// best recall of the turned validation faces wins.
void CalibrateTurned(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
                     const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                     const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kValidation;
  o.images = 120;
  o.seed = kSeed + s.id;
  o.views = {s.view};
  o.rolls = {0};
  o.minSize = 24;
  o.maxSize = 90;
  o.degradeShare = 0.5;
  const std::vector<SynthImage> turned = MakeSynthSet(labels, scenes, dataRoot, o);
  SynthSetOptions f;
  f.split = kValidation;
  f.images = 120;
  f.photos = 120;
  f.seed = kSeed + s.id + 1000;
  f.minSize = 24;
  f.maxSize = 120;
  f.degradeShare = 0.5;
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
  const std::vector<uint32_t> scales = {600,   900,   1300,  1800,  2500,  3500,  5000,
                                        7000,  10000, 14000, 20000, 28000, 40000, 56000};
  std::vector<TrainedModel> all = {*m};
  all.insert(all.end(), companions.begin(), companions.end());
  double lastRecall = 0;
  auto merit = [&](const TrainedModel& cand) {
    all[0] = cand;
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
            "    turned recall %.3f fp/image %.3f; frontal found %d, eyes within 0.15 %d (%.3f), fp/image %.3f, "
            "of %d found before %d turned and %d moved%s\n",
            t.recall, t.fpPerImage, e.eyeFaces, e.eyeWithin15, share(e), e.fpPerImage, bc.both, bc.turned,
            bc.moved, ok ? "" : " (refused)");
    lastRecall = t.recall;
    return ok ? t.recall : -1e9;
  };
  const Setting best = SearchSetting(m, scales, merit);
  const bool fit = merit(*m) > -1e9;
  if (!fit) m->notes += "calibration: no setting keeps the frontal figures; not fit to ship\n";
  std::string ids;
  for (const TrainedModel& c : companions) {
    ids += ' ';
    ids += std::to_string(c.id);
  }
  char buf[400];
  snprintf(buf, sizeof(buf),
           "calibration beside models%s (validation part): %s; turned recall %.3f (%.3f without) on %zu "
           "images\n",
           ids.c_str(), SettingNote(best).c_str(), lastRecall, t0.recall, turned.size());
  m->notes += buf;
}

// Calibration of the eye model's scale: the whole detector with the upright
// models finds the faces of calibration composites and pictures; the scale
// that puts the most eye pairs within 0.15 of the eye distance wins.
void CalibrateEye(TrainedModel* m, const std::vector<FaceLabel>& labels,
                  const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                  const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kValidation;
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
  // Back to the trained offset before calibrating again.
  Setting trained;
  trained.scale0 = m.cascade[0].scale;
  trained.scale1 = m.cascade[1].scale;
  if (s.id != 2) Apply(trained, &m);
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
