// Evaluation of the face detector on a folder of images with ground truth.
//
//   dq_eval make-validation DATA DIR   writes the held-out validation set
//   dq_eval run DIR [WORK]             figures of the compiled-in models (or of the
//                                      saved models in WORK), and
//                                      of OpenCV's frontal cascades when built
//                                      with OpenCV (a yardstick only)
//   dq_eval make-between DATA DIR      rolled faces between the engine's angles
//                                      (calibration split) as DIR/rolled
//   dq_eval diagnose DIR [WORK]        where the rolled faces are lost (the
//                                      compiled-in models, or those saved in
//                                      WORK)
//   dq_eval eyes DATA DIR              where the eye positions of the found
//                                      upright faces go wrong
//   dq_eval run-saved DIR WORK         the same figures for the saved models
//                                      of WORK (no rebuild)
//   dq_eval compare DIR WORK_A WORK_B  what changes between two saved model
//                                      sets, face by face: view, box and eyes
//                                      of the frontal faces of 24 px and more
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <math.h>

#include "dq_common.h"
#include "dq_model_io.h"
#include "dq_synth.h"

#ifdef DQ_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

// The models under test: the compiled-in set, or the saved models of a
// training folder named by DQ_MODELS (so designs can be compared without
// writing the tables).
const DqModelSet* gModels = nullptr;

// Subsets of the validation set, each made from held-out faces and scenes.
struct Subset {
  const char* name;
  SynthSetOptions o;
};

std::vector<Subset> Subsets() {
  std::vector<Subset> s;
  SynthSetOptions up;
  up.images = 300; up.seed = 101; up.minSize = 16; up.maxSize = 120; up.photos = 300;
  s.push_back({"upright", up});
  SynthSetOptions rolled = up;
  rolled.photos = 0; rolled.seed = 202; rolled.images = 200; rolled.minSize = 24;
  rolled.rolls = {30, -30, 45, -45};
  s.push_back({"rolled", rolled});
  SynthSetOptions half = rolled;
  half.seed = 303; half.images = 120; half.rolls = {0}; half.views = {kViewHalf};
  s.push_back({"half", half});
  SynthSetOptions prof = half;
  prof.seed = 404; prof.views = {kViewProfile};
  s.push_back({"profile", prof});
  SynthSetOptions neg = up;
  neg.seed = 505; neg.images = 100; neg.photos = 0; neg.facesPerImage = 1; neg.minSize = 9999;
  s.push_back({"empty", neg});
  return s;
}

int MakeValidation(const std::string& data, const std::string& dir) {
  const auto labels = LoadFaceLabels(data);
  const auto scenes = LoadSceneList(data);
  for (const Subset& s : Subsets()) {
    const std::string sub = dir + "/" + s.name;
    mkdir(dir.c_str(), 0755);
    mkdir(sub.c_str(), 0755);
    std::vector<SynthImage> set = MakeSynthSet(labels, scenes, data, s.o);
    if (!SaveSynthSet(sub, set)) {
      fprintf(stderr, "cannot write %s\n", sub.c_str());
      return 1;
    }
    size_t faces = 0;
    for (const auto& im : set) faces += im.truths.size();
    fprintf(stderr, "%s: %zu images, %zu faces\n", s.name, set.size(), faces);
  }
  return 0;
}

// Rolled faces between the engine's angles, from the calibration split only
// (faces and scenes), as DIR/rolled: for choosing the roll models' jitter
// without looking at the held-out faces.
int MakeBetween(const std::string& data, const std::string& dir) {
  const auto labels = LoadFaceLabels(data);
  const auto scenes = LoadSceneList(data);
  SynthSetOptions o;
  o.split = kCalib;
  o.images = 200;
  o.seed = 606;
  o.minSize = 24;
  o.maxSize = 120;
  o.rolls = {15, -15, 20, -20, 25, -25, 35, -35, 40, -40, 50, -50, 55, -55};
  const std::string sub = dir + "/rolled";
  mkdir(dir.c_str(), 0755);
  mkdir(sub.c_str(), 0755);
  std::vector<SynthImage> set = MakeSynthSet(labels, scenes, data, o);
  if (!SaveSynthSet(sub, set)) {
    fprintf(stderr, "cannot write %s\n", sub.c_str());
    return 1;
  }
  size_t faces = 0;
  for (const auto& im : set) faces += im.truths.size();
  fprintf(stderr, "rolled (calibration split, between the angles): %zu images, %zu faces\n", set.size(), faces);
  return 0;
}

#ifdef DQ_HAVE_OPENCV
std::vector<ImageResult> RunOpenCv(const std::string& cascadeFile, const std::vector<SynthImage>& set,
                                   int32_t minNeighbors) {
  std::vector<ImageResult> res(set.size());
  cv::setNumThreads(1);
  ParallelFor(static_cast<int32_t>(set.size()), [&](int32_t i) {
    cv::CascadeClassifier c;
    if (!c.load(cascadeFile)) return;
    const Gray& g = set[i].image;
    cv::Mat m(g.h, g.w, CV_8UC1, const_cast<uint8_t*>(g.p.data()));
    std::vector<cv::Rect> faces;
    c.detectMultiScale(m, faces, 1.1, minNeighbors, 0, cv::Size(16, 16));
    for (const cv::Rect& r : faces) {
      Detection d;
      d.x = r.x; d.y = r.y; d.side = (r.width + r.height) / 2.0;
      res[i].dets.push_back(d);
    }
  });
  return res;
}
#endif

#ifdef DQ_HAVE_OPENCV
// OpenCV's frontal cascades over a range of minNeighbors, and for each of our
// operating points the best recall a cascade reaches with no more false
// positives per image than ours: the comparison at the same false-positive
// rate.
void CompareWithOpenCv(const std::vector<SynthImage>& set, const EvalFigures& full,
                       const EvalFigures& upright, const EvalFigures& engine) {
  const char* files[2] = {"/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
                          "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml"};
  const char* names[2] = {"OpenCV Haar frontal", "OpenCV LBP frontal"};
  const struct {
    const char* name;
    const EvalFigures* e;
  } oursAt[3] = {{"full schedule", &full}, {"upright schedule", &upright},
                 {"engine's angle list", &engine}};
  for (int k = 0; k < 2; ++k) {
    double best[3] = {-1, -1, -1};
    int32_t bestMn[3] = {0, 0, 0};
    for (int32_t mn = 1; mn <= 12; ++mn) {
      char title[128];
      snprintf(title, sizeof(title), "%s (minNeighbors %d), 24 px and more", names[k], mn);
      const EvalFigures f = Score(set, RunOpenCv(files[k], set, mn), 24);
      PrintFigures(stdout, title, f);
      for (int j = 0; j < 3; ++j) {
        if (f.fpPerImage <= oursAt[j].e->fpPerImage && f.recall > best[j]) {
          best[j] = f.recall;
          bestMn[j] = mn;
        }
      }
    }
    for (int j = 0; j < 3; ++j) {
      if (best[j] < 0) {
        printf("%s at <= %.3f false positives per image (ours, %s, recall %.3f): no setting "
               "up to minNeighbors 12 is that low\n",
               names[k], oursAt[j].e->fpPerImage, oursAt[j].name, oursAt[j].e->recall);
      } else {
        printf("%s at <= %.3f false positives per image (ours, %s, recall %.3f): best recall "
               "%.3f (minNeighbors %d): ours is %s\n",
               names[k], oursAt[j].e->fpPerImage, oursAt[j].name, oursAt[j].e->recall, best[j],
               bestMn[j], oursAt[j].e->recall >= best[j] ? "at least theirs" : "below theirs");
      }
    }
  }
}
#endif

// The saved models of a work folder (model<ID>.txt of the known ids).
std::vector<TrainedModel> LoadSavedSet(const std::string& work) {
  std::vector<TrainedModel> out;
  for (uint32_t id : {4u, 5u, 6u, 7u, 9u, 13u, 2u}) {
    TrainedModel m;
    if (LoadTrainedModel(work + "/model" + std::to_string(id) + ".txt", &m)) out.push_back(m);
  }
  return out;
}

std::string SetIds(const std::vector<TrainedModel>& set) {
  std::string ids;
  for (const TrainedModel& m : set) {
    char buf[16];
    snprintf(buf, sizeof(buf), ids.empty() ? "%u" : " %u", m.id);
    ids += buf;
  }
  return ids;
}

int Run(const std::string& dir, const DqModelSet* models) {
  for (const Subset& s : Subsets()) {
    std::vector<SynthImage> set;
    if (!LoadSynthSet(dir + "/" + s.name, &set)) {
      fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), s.name);
      return 1;
    }
    EvalOptions o;
    const auto ours = RunDetector(models, set, o);
    PrintFigures(stdout, (std::string("ours, ") + s.name).c_str(), Score(set, ours, 0));
    if (std::string(s.name) != "upright") {
      EvalOptions e;
      e.engineAngles = true;
      PrintFigures(stdout, (std::string("ours, engine's angle list, ") + s.name).c_str(),
                   Score(set, RunDetector(models, set, e), 0));
    }
    if (std::string(s.name) == "upright") {
      const EvalFigures full24 = Score(set, ours, 24);
      PrintFigures(stdout, "ours, upright, faces of 24 px and more", full24);
      EvalOptions u;
      u.uprightOnly = true;
      const EvalFigures upright24 = Score(set, RunDetector(models, set, u), 24);
      PrintFigures(stdout, "ours, upright schedule only, 24 px and more", upright24);
      EvalOptions e;
      e.engineAngles = true;
      const EvalFigures engine24 = Score(set, RunDetector(models, set, e), 24);
      PrintFigures(stdout, "ours, engine's angle list, 24 px and more", engine24);
#ifdef DQ_HAVE_OPENCV
      CompareWithOpenCv(set, full24, upright24, engine24);
#endif
    }
    fflush(stdout);
  }
  return 0;
}


// ---------------------------------------------------------------------------
// Diagnosis of the rolled subset with the engine's angle list: for every
// face, the furthest stage that some window on it reaches. The stages follow
// the level scan: the first cascade of a view accepts a window whose box
// matches the face; its second-cascade and neighbour sum reaches the face
// threshold (directly or in the fine search of its cell); the track's
// upright re-check on the turned-back patch keeps it; a track exists before
// merging; the final list has it. The scan is walked again on the
// detector's own frame state after the detection, with the same ladder,
// grid, views and window evaluation.
enum Stage { kNone, kFirst, kVerified, kUpright, kTrack, kFinal, kStages };
const char* const kStageNames[kStages] = {"no first-cascade accept", "first cascade only",
                                          "verified, upright re-check drops",
                                          "kept, lost before the track list",
                                          "track, lost in merging", "found"};

struct FaceDiag {
  int32_t stage = kNone;
  bool nearMiss = false;      // a final detection near it fails the box rule
  int32_t firstRoll = 9999;   // view roll of the first accepted window
  int32_t rejectSum = -1;     // best upright re-check: windows that got this far
  int32_t maxPairSum = 0;     // largest verification sum on it
  int32_t recheck[3] = {-1, -1, -1};
  int32_t preempted = 9999;  // view that ended the position before a view that keeps the face
  int32_t preemptKind = 0;   // 0 fine search, 1 track made or rejected  // upright re-check score on the two true boxes, 0 rejected
};

struct DiagRun {
  std::vector<Detection> tracks;  // before merging (viewRoll in roll)
};

int32_t SnapshotTracks(void* data, int32_t phase, int32_t) {
  if (phase != 1) return 0;
  auto* p = static_cast<std::pair<DqDetector*, DiagRun*>*>(data);
  p->second->tracks.clear();
  for (DqListNode* n = p->first->faces.next; n != &p->first->faces; n = n->next) {
    const DqFaceTrack* t = DqTrackOf(n);
    Detection det;
    det.x = t->rect.x;
    det.y = t->rect.y;
    det.side = (t->rect.width + t->rect.height) / 2.0;
    det.roll = t->viewRoll;
    p->second->tracks.push_back(det);
  }
  return 0;
}

bool Near(const Truth& t, double x, double y, double side) {
  const double dx = x + side / 2 - (t.x + t.side / 2), dy = y + side / 2 - (t.y + t.side / 2);
  return hypot(dx, dy) <= 0.7 * t.side && side >= 0.4 * t.side && side <= 2.5 * t.side;
}

bool Upright(int32_t roll) { return roll == 0 || roll == 90 || roll == 180 || roll == -90; }

// The views of one scan position, as the level scan tries them (no face
// skip), recording per face the stages reached.
struct Shadow {
  DqDetector* d;
  const std::vector<Truth>* truths;
  std::vector<FaceDiag>* diag;
  uint32_t A, B, normA, normB;
  int32_t side, n, nB, u, step, dd, d2, a, b, a2, b2, m;
  std::vector<char> keptNow;  // faces whose re-check passed in the current view
  void RestoreA() {
    d->scale = A; d->areaNorm = normA; d->shiftA = a; d->shiftB = b;
  }
  void Mark(int32_t x, int32_t y, int32_t size, int32_t stage, int32_t roll, int32_t sum) {
    for (size_t k = 0; k < truths->size(); ++k) {
      Detection det;
      det.x = x; det.y = y; det.side = size;
      if (!Matches((*truths)[k], det)) continue;
      FaceDiag& f = (*diag)[k];
      if (stage == kFirst && f.firstRoll == 9999) f.firstRoll = roll;
      if (sum > f.maxPairSum) f.maxPairSum = sum;
      if (stage > f.stage) f.stage = stage;
    }
  }
  // Returns 1 when the recorded view reaches the threshold, 0 when it is
  // promising (start a local search), -1 otherwise.
  int32_t Try(int32_t x, int32_t y, int32_t roll, int32_t oop, bool local, int32_t* outRoll,
              int32_t* outOop, int32_t faceThresholdOf) {
    d->viewRoll = roll;
    d->viewOutOfPlane = oop;
    RestoreA();
    const int32_t T = faceThresholdOf;
    d->faceThreshold = T;
    const int32_t r1 = DqEvaluateWindow(d, x, y, DQ_EVAL_MEASURE_CONTRAST | 8);
    if (r1 < 1) return r1 == -103 ? -103 : -1;
    const int32_t vr = d->viewRoll;
    if (!Upright(vr)) Mark(x, y, n, kFirst, vr, 0);
    const int32_t r2 = DqEvaluateWindow(d, x, y, 9);
    if (r2 < 1) return -1;
    int32_t sum = r2, hits = 1;
    int32_t bx = x, by = y, bs = n, best = r2;
    auto acc = [&](int32_t px, int32_t py, uint32_t mode, int32_t size) {
      const int32_t r = DqEvaluateWindow(d, px, py, mode);
      if (r < 1) return;
      sum += r; ++hits;
      if (r > best) { best = r; bx = px; by = py; bs = size; }
    };
    const int32_t na[4][2] = {{x - dd, y - dd}, {x + dd, y - dd}, {x - dd, y + dd}, {x + dd, y + dd}};
    for (const auto& p : na) acc(p[0], p[1], 9, n);
    if (d->effort & 2) {
      const int32_t nb[4][2] = {{x, y - dd}, {x - dd, y}, {x, y + dd}, {x + dd, y}};
      for (const auto& p : nb) acc(p[0], p[1], 9, n);
    }
    d->scale = B; d->areaNorm = normB; d->shiftA = a2; d->shiftB = b2;
    const int32_t cx = bx, cy = by;
    acc(cx, cy, DQ_EVAL_SECOND_CASCADE | DQ_EVAL_MEASURE_CONTRAST | 8, nB);
    const int32_t nc[4][2] = {{cx, cy - d2}, {cx - d2, cy}, {cx + d2, cy}, {cx, cy + d2}};
    for (const auto& p : nc) acc(p[0], p[1], 9, nB);
    if (d->effort & 2) {
      const int32_t ne[4][2] = {{cx - d2, cy - d2}, {cx - d2, cy + d2}, {cx + d2, cy - d2}, {cx + d2, cy + d2}};
      for (const auto& p : ne) acc(p[0], p[1], 9, nB);
    }
    if (m < 120) sum = static_cast<int32_t>((static_cast<int64_t>(sum) * (1024 + (m * 1024) / 120) + 512) >> 10);
    *outRoll = d->viewRoll;
    *outOop = d->viewOutOfPlane;
    if (!Upright(vr)) Mark(bx, by, bs, kFirst, vr, sum);
    if (sum >= T) {
      if (!Upright(vr) && oop == 0) {
        Mark(bx, by, bs, kVerified, vr, sum);
        // The track's upright re-check, through the detector's own creation.
        d->viewRoll = vr;
        d->viewOutOfPlane = 0;
        const GtRect rect = {bx, by, bs, bs};
        const int32_t c = DqCreateFaceTrack(d, &rect, static_cast<uint32_t>(sum), 0, 0, hits);
        if (c == DQ_OK) {
          DqFaceTrack* t = DqTrackOf(d->faces.prev);
          Mark(t->rect.x, t->rect.y, t->rect.width, kUpright, vr, sum);
          for (size_t k = 0; k < truths->size(); ++k) {
            Detection det;
            det.x = t->rect.x; det.y = t->rect.y; det.side = t->rect.width;
            if (Matches((*truths)[k], det)) keptNow[k] = 1;
          }
          DqFreeFaceTrack(d, t);
        }
      }
      RestoreA();
      return 1;
    }
    RestoreA();
    (void)local;
    return 0;
  }
};

int32_t ThresholdOf(int32_t n, int32_t roll) {
  int32_t T = 350;
  if (n < 22) {
    const int32_t mm = std::max(n, 12);
    const int32_t q = ((66 - mm) * 1024) / 54;
    const int32_t t = (205 * q + 512) >> 10;
    T = ((1024 - t) * 350 + 512) >> 10;
  }
  if (roll != 0 && roll != 30 && roll != -30 && roll != 45 && roll != -45) {
    if (roll == 120 || roll == -120) T = (T * (n < 42 ? 1536 : 1434)) >> 10;
    int32_t f = 1536;
    if (n >= 42) f = (roll == 135 || roll == -135) ? 1434 : (roll == 60 || roll == -60) ? 1331 : 1229;
    T = (T * f) >> 10;
  }
  return T;
}

void ShadowScan(DqDetector* d, const std::vector<Truth>& truths, std::vector<FaceDiag>* diag) {
  const GtRect reg = d->searchRegion;
  for (int32_t i = 0; i < d->ladderCount / 2; ++i) {
    Shadow s{};
    s.d = d; s.truths = &truths; s.diag = diag;
    s.side = i < d->ladder22Count / 2 ? 22 : 14;
    d->windowSide = s.side;
    s.A = d->ladder[2 * i]; s.B = d->ladder[2 * i + 1];
    s.normA = DqAreaNorm(s.A); s.normB = DqAreaNorm(s.B);
    d->precheck = 1;
    s.n = static_cast<int32_t>((static_cast<uint64_t>(s.A) * s.side) >> 10);
    s.nB = static_cast<int32_t>((static_cast<uint64_t>(s.side) * s.B) >> 10);
    s.u = static_cast<int32_t>((s.A + 512) >> 10);
    const int32_t stepMin = std::max(2, (s.n * 49 + 512) >> 10);
    s.step = std::max(d->currentStep, stepMin);
    s.m = std::max(d->frameWidth, d->frameHeight);
    DqShiftPair(d, static_cast<uint32_t>(s.n), &s.a, &s.b);
    DqShiftPair(d, static_cast<uint32_t>(s.nB), &s.a2, &s.b2);
    s.dd = std::max(1, stepMin >> 1);
    s.d2 = std::max(1, (s.nB * 49 + 512) >> 11);
    const int32_t x0 = reg.x + 1 + stepMin, y0 = reg.y + 1 + stepMin;
    const int32_t xEnd = reg.x + reg.width - 1 - s.n - stepMin, yEnd = reg.y + reg.height - 1 - s.n - stepMin;
    if (xEnd - x0 < 2 || yEnd - y0 < 2) continue;
    for (int32_t y = y0; y < yEnd; y += s.step) {
      for (int32_t x = x0; x < xEnd; x += s.step) {
        // The first view that ends this position in the level scan (a fine
        // search, or a track made or rejected, after which the scan moves on
        // past the window).
        int32_t consumer = 9999, consumerKind = 0;
        for (int32_t v = 0; v < d->viewCount; ++v) {
          const int32_t roll = d->viewRolls[v], oop = d->viewOutOfPlanes[v];
          if (oop != 0) continue;
          if (s.side == 14 && !Upright(roll)) continue;
          int32_t vr = roll, vo = oop;
          s.keptNow.assign(truths.size(), 0);
          auto settle = [&](int32_t r) {
            for (size_t k = 0; k < truths.size(); ++k) {
              if (s.keptNow[k] && consumer != 9999 && (*diag)[k].preempted == 9999) {
                (*diag)[k].preempted = consumer;
                (*diag)[k].preemptKind = consumerKind;
              }
            }
            if (r >= 0 && consumer == 9999) {
              consumer = vr;
              consumerKind = r;
            }
          };
          const int32_t r = s.Try(x, y, roll, oop, false, &vr, &vo, ThresholdOf(s.n, roll));
          if (r == -103) break;
          if (r != 0) {
            settle(r);
            continue;
          }
          // Fine search of the cell at the recorded view.
          bool ended = false;
          for (int32_t ly = y; ly < y + s.step && !ended; ly += s.u) {
            for (int32_t lx = ly == y ? x + s.u : x; lx < x + s.step; lx += s.u) {
              int32_t r2o, r2p;
              const int32_t lr = s.Try(lx, ly, vr, vo, true, &r2o, &r2p, ThresholdOf(s.n, roll));
              if (lr != 0) { ended = true; break; }
            }
          }
          settle(0);
        }
      }
    }
  }
}

int Diagnose(const std::string& dir, const std::string& work) {
  std::vector<SynthImage> set;
  if (!LoadSynthSet(dir + "/rolled", &set)) {
    fprintf(stderr, "cannot read %s/rolled\n", dir.c_str());
    return 1;
  }
  BuiltSet* built = nullptr;
  if (!work.empty()) {
    std::vector<TrainedModel> ms;
    for (uint32_t id : {4u, 7u, 5u, 6u, 2u}) {
      TrainedModel m;
      if (LoadTrainedModel(work + "/model" + std::to_string(id) + ".txt", &m)) ms.push_back(m);
    }
    built = BuildModelSet(ms);
  }
  const DqModelSet* models = built ? BuiltSetModels(built) : nullptr;
  static const int16_t kEngine[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                    kDqAngleListEnd};
  std::vector<std::vector<FaceDiag>> diags(set.size());
  std::vector<ImageResult> finals(set.size());
  ParallelFor(static_cast<int32_t>(set.size()), [&](int32_t i) {
    const SynthImage& im = set[i];
    diags[i].resize(im.truths.size());
    DqParams p{};
    p.size = sizeof(DqParams);
    p.flags = DQ_FLAG_EYE_SEARCH;
    p.angles = kEngine;
    DqDetector* d = nullptr;
    if (DqDetectorCreate(&DefaultHeap, &p, &d) < 0 || !d) return;
    if (models) d->models = models;
    DqImage img = FrameOf(im.image);
    DiagRun run;
    std::pair<DqDetector*, DiagRun*> cb(d, &run);
    DqOps(d)->Detect(d, &img, SnapshotTracks, &cb);
    for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
      Detection det;
      det.x = f->rect.x; det.y = f->rect.y; det.side = (f->rect.width + f->rect.height) / 2.0;
      det.roll = f->roll;
      det.hasEyes = f->firstEye.width > 0 && f->secondEye.width > 0;
      if (det.hasEyes) {
        det.lx = f->eyeCentres[0] / 1024.0; det.ly = f->eyeCentres[1] / 1024.0;
        det.rx = f->eyeCentres[2] / 1024.0; det.ry = f->eyeCentres[3] / 1024.0;
        if (det.lx > det.rx) { std::swap(det.lx, det.rx); std::swap(det.ly, det.ry); }
      }
      finals[i].dets.push_back(det);
    }
    if (d->cur.frame && static_cast<int32_t>(d->cur.frame->width) == (im.image.w & ~1) &&
        !d->stats->skinMapOn) {
      ShadowScan(d, im.truths, &diags[i]);
      // The upright re-check alone, on two boxes of the true face: the
      // upright box of the face (the eye midpoint fixed, as the face was
      // rolled) and the same box moved to the rolled face's centre.
      for (size_t k = 0; k < im.truths.size(); ++k) {
        const Truth& t = im.truths[k];
        const double a = t.roll * M_PI / 180.0, sc = t.side / 22.0;
        const double ex = t.x + 11 * sc, ey = t.y + 7.5 * sc;
        const double cx[2] = {t.x + t.side / 2, ex - 3.5 * sc * sin(a)};
        const double cy[2] = {t.y + t.side / 2, ey + 3.5 * sc * cos(a)};
        for (int32_t b = 0; b < 3; ++b) {
          // The third box: the centred one enlarged so that the turned-back
          // patch (the box and its margin over 25 patch steps) shows the face
          // at the upright model's own size.
          const int32_t side = static_cast<int32_t>(lround(b == 2 ? t.side * 25.0 / 22.0 / 1.048 : t.side));
          const int32_t at = b == 2 ? 1 : b;
          const GtRect rect = {static_cast<int32_t>(lround(cx[at] - side / 2.0)),
                               static_cast<int32_t>(lround(cy[at] - side / 2.0)), side, side};
          d->viewRoll = t.roll;
          d->viewOutOfPlane = 0;
          const int32_t c = DqCreateFaceTrack(d, &rect, 1000, 0, 0, 1);
          if (c == DQ_OK) {
            diags[i][k].recheck[b] = DqTrackOf(d->faces.prev)->score;
            DqFreeFaceTrack(d, DqTrackOf(d->faces.prev));
          } else {
            diags[i][k].recheck[b] = c == DQ_NO_FACE ? 0 : -1;
          }
        }
      }
    } else {
      fprintf(stderr, "%s: frame differs from the image or skin map on; shadow scan skipped\n",
              im.name.c_str());
    }
    for (size_t k = 0; k < im.truths.size(); ++k) {
      FaceDiag& f = diags[i][k];
      const Truth& t = im.truths[k];
      for (const Detection& det : run.tracks) {
        if (Matches(t, det) && !Upright(det.roll)) f.stage = std::max<int32_t>(f.stage, kTrack);
      }
      for (const Detection& det : finals[i].dets) {
        if (Matches(t, det)) f.stage = kFinal;
        else if (Near(t, det.x, det.y, det.side)) f.nearMiss = true;
      }
    }
    DqOps(d)->Destroy(d);
  });
  // Tables: stage by roll and by size band.
  int32_t byRoll[2][kStages] = {}, bySize[3][kStages] = {}, near[2] = {}, total[2] = {};
  std::map<int32_t, int32_t> firstRolls[2];
  for (size_t i = 0; i < set.size(); ++i) {
    for (size_t k = 0; k < set[i].truths.size(); ++k) {
      const Truth& t = set[i].truths[k];
      const FaceDiag& f = diags[i][k];
      const int32_t r = std::abs(t.roll) >= 38 ? 1 : 0;
      const int32_t b = t.side < 40 ? 0 : t.side < 80 ? 1 : 2;
      ++byRoll[r][f.stage];
      ++bySize[b][f.stage];
      ++total[r];
      if (f.stage != kFinal && f.nearMiss) ++near[r];
      if (f.stage >= kFirst) ++firstRolls[r][f.firstRoll * (t.roll < 0 ? 1 : -1)];
    }
  }
  printf("rolled faces, engine's angle list: furthest stage reached\n");
  printf("%-36s %8s %8s %8s %8s %8s\n", "stage", "roll 30", "roll 45", "24-39", "40-79", ">=80");
  for (int32_t s = 0; s < kStages; ++s) {
    printf("%-36s %8d %8d %8d %8d %8d\n", kStageNames[s], byRoll[0][s], byRoll[1][s], bySize[0][s],
           bySize[1][s], bySize[2][s]);
  }
  {
    std::map<int32_t, std::pair<int32_t, int32_t>> perRoll;
    for (size_t i = 0; i < set.size(); ++i) {
      for (size_t k = 0; k < set[i].truths.size(); ++k) {
        auto& pr = perRoll[std::abs(set[i].truths[k].roll)];
        pr.first += diags[i][k].stage == kFinal;
        ++pr.second;
      }
    }
    printf("found per roll:");
    for (const auto& kv : perRoll) printf(" %d: %d/%d", kv.first, kv.second.first, kv.second.second);
    printf("\n");
  }
  {
    std::map<std::string, int32_t> pre;
    int32_t count = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      for (size_t k = 0; k < set[i].truths.size(); ++k) {
        const FaceDiag& f = diags[i][k];
        const Truth& t = set[i].truths[k];
        if (f.stage == kFinal || f.preempted == 9999) continue;
        ++count;
        char key[80];
        snprintf(key, sizeof(key), "face %d by view %d (%s)", std::abs(t.roll),
                 f.preempted * (t.roll < 0 ? 1 : -1), f.preemptKind ? "track" : "fine search");
        ++pre[key];
      }
    }
    printf("missed faces that a later view would keep where an earlier view ended the position: %d\n", count);
    for (const auto& kv : pre) printf("  %s: %d\n", kv.first.c_str(), kv.second);
  }
  printf("faces of 30 / 45: %d / %d; missed with a final detection near them that fails the box rule: %d / %d\n",
         total[0], total[1], near[0], near[1]);
  for (int32_t r = 0; r < 2; ++r) {
    printf("view of the first accepted window (sign: same side as the face), roll %s:", r ? "45" : "30");
    for (const auto& kv : firstRolls[r]) printf(" %d:%d", kv.first, kv.second);
    printf("\n");
  }
  {
    int32_t pass[2][3] = {}, tried[2][3] = {}, passBand[3][3] = {}, triedBand[3][3] = {};
    for (size_t i = 0; i < set.size(); ++i) {
      for (size_t k = 0; k < set[i].truths.size(); ++k) {
        const Truth& t = set[i].truths[k];
        const int32_t r = std::abs(t.roll) >= 38 ? 1 : 0;
        const int32_t bb = t.side < 40 ? 0 : t.side < 80 ? 1 : 2;
        for (int32_t b = 0; b < 3; ++b) {
          if (diags[i][k].recheck[b] < 0) continue;
          ++tried[r][b];
          pass[r][b] += diags[i][k].recheck[b] > 0;
          ++triedBand[bb][b];
          passBand[bb][b] += diags[i][k].recheck[b] > 0;
        }
      }
    }
    printf("upright re-check on the true box (eye midpoint fixed) / the box at the rolled face's centre"
           " / that box 1.085 times larger:\n");
    const char* rn[2] = {"roll 30", "roll 45"};
    for (int32_t r = 0; r < 2; ++r) {
      printf("  %-8s %d/%d  %d/%d  %d/%d\n", rn[r], pass[r][0], tried[r][0], pass[r][1], tried[r][1],
             pass[r][2], tried[r][2]);
    }
    const char* bn[3] = {"24-39", "40-79", ">=80"};
    for (int32_t r = 0; r < 3; ++r) {
      printf("  %-8s %d/%d  %d/%d  %d/%d\n", bn[r], passBand[r][0], triedBand[r][0], passBand[r][1],
             triedBand[r][1], passBand[r][2], triedBand[r][2]);
    }
  }
  EvalOptions e;
  e.engineAngles = true;
  PrintFigures(stdout, "ours, engine's angle list, rolled", Score(set, finals, 0));
  // The same models on the empty scenes and the upright set, with the
  // engine's angles and with the default schedule, when those subsets are
  // there.
  for (const char* sub : {"empty", "upright"}) {
    std::vector<SynthImage> other;
    if (!LoadSynthSet(dir + "/" + sub, &other)) continue;
    const bool up = std::string(sub) == "upright";
    for (int32_t engine = 1; engine >= 0; --engine) {
      EvalOptions oo;
      oo.engineAngles = engine != 0;
      const std::string title = std::string("ours, ") + (engine ? "engine's angle list, " : "default schedule, ") +
                                sub + (up ? ", 24 px and more" : "");
      PrintFigures(stdout, title.c_str(), Score(other, RunDetector(models, other, oo), up ? 24 : 0));
    }
  }
  if (built) FreeBuiltSet(built);
  return 0;
}

// ---------------------------------------------------------------------------
// Eye diagnostics: for every found frontal face with known eyes, what the eye
// search gave (no eye, one eye, both but off, both within 0.15), where an
// off eye sits in the face's own frame (units of the true eye distance, x
// outwards from the face centre, y downwards), and how far the found face box
// is from the true one.
struct EyeTally {
  int32_t faces = 0, ok = 0, none = 0, one = 0, off = 0;
};

void PrintTally(const char* name, const EyeTally& t) {
  if (!t.faces) return;
  fprintf(stdout, "  %-22s faces %4d  within %.3f  none %.3f  one %.3f  both-off %.3f\n", name, t.faces,
          double(t.ok) / t.faces, double(t.none) / t.faces, double(t.one) / t.faces, double(t.off) / t.faces);
}

void EyeDiagnostics(const char* title, const std::vector<SynthImage>& set,
                    const std::vector<ImageResult>& results, int32_t minSize) {
  EyeTally all, band[4], pack[3], boxBin[4], boxPrior, ratioBin[5], ratioPic[5];
  // Off eyes by place, and signed/absolute offsets of every found eye.
  int32_t otherEye = 0, brow = 0, below = 0, outward = 0, inward = 0, offEyes = 0;
  double su = 0, sv = 0, au = 0, av = 0;
  int32_t eyes = 0;
  double bandSu[4] = {0}, bandSv[4] = {0}, bandSx[4] = {0}, bandPx[4] = {0}, bandPy[4] = {0};
  int32_t bandEyes[4] = {0};
  double packPx[3] = {0}, packPy[3] = {0}, packEd[3] = {0};
  int32_t packEyes[3] = {0};
  int32_t hist[6] = {0};
  double boxOff = 0, boxScale = 0;
  int32_t boxes = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    const SynthImage& im = set[i];
    const std::vector<Detection>& dets = results[i].dets;
    const std::vector<int32_t> hits = MatchTruths(im, results[i]);
    for (size_t ti = 0; ti < im.truths.size(); ++ti) {
      const Truth& t = im.truths[ti];
      const int32_t hit = hits[ti];
      if (hit < 0 || t.side < minSize || t.view != kViewFrontal || !t.hasEyes) continue;
      const Detection& d = dets[hit];
      const double ed = hypot(t.rx - t.lx, t.ry - t.ly);
      const double cx = (t.lx + t.rx) / 2, cy = (t.ly + t.ry) / 2;
      const double ux = (t.rx - t.lx) / ed, uy = (t.ry - t.ly) / ed;
      // Face frame: u along the eye line, v across it (downwards).
      auto frame = [&](double x, double y, double* u, double* v) {
        *u = ((x - cx) * ux + (y - cy) * uy) / ed;
        *v = (-(x - cx) * uy + (y - cy) * ux) / ed;
      };
      const int32_t b = t.side < 24 ? 0 : t.side < 40 ? 1 : t.side < 80 ? 2 : 3;
      const int32_t pk = im.photo ? 0 : t.pack == 0 ? 1 : 2;
      // Face box error in eye distances, and the size ratio.
      const double tcx = t.x + t.side / 2, tcy = t.y + t.side / 2;
      const double dcx = d.x + d.side / 2, dcy = d.y + d.side / 2;
      const double bo = hypot(dcx - tcx, dcy - tcy) / ed;
      boxOff += bo;
      boxScale += fabs(log(d.side / t.side));
      ++boxes;
      const int32_t bb = bo < 0.1 ? 0 : bo < 0.2 ? 1 : bo < 0.3 ? 2 : 3;
      // The eyes where the found box alone puts them (the window geometry).
      {
        const double k = d.side / 22.0;
        const double e1 = hypot(d.x + 6.5 * k - t.lx, d.y + 7.5 * k - t.ly);
        const double e2 = hypot(d.x + 15.5 * k - t.rx, d.y + 7.5 * k - t.ry);
        ++boxPrior.faces;
        if (std::max(e1, e2) <= 0.15 * ed) ++boxPrior.ok;
      }
      int32_t cat;  // 0 ok, 1 none, 2 one, 3 off
      const bool anyEye = d.eyeCount > 0;
      if (!d.hasEyes) {
        cat = anyEye ? 2 : 1;
      } else {
        const double e1 = hypot(d.lx - t.lx, d.ly - t.ly) / ed, e2 = hypot(d.rx - t.rx, d.ry - t.ry) / ed;
        const double mx = std::max(e1, e2);
        hist[mx < 0.1 ? 0 : mx < 0.15 ? 1 : mx < 0.2 ? 2 : mx < 0.3 ? 3 : mx < 0.5 ? 4 : 5]++;
        cat = mx <= 0.15 ? 0 : 3;
        const double fx[2] = {d.lx, d.rx}, fy[2] = {d.ly, d.ry};
        const double tu[2] = {-0.5, 0.5};
        for (int32_t e = 0; e < 2; ++e) {
          double u, v;
          frame(fx[e], fy[e], &u, &v);
          const double du = (u - tu[e]) * (e == 0 ? -1 : 1), dv = v;  // du > 0: outwards
          su += du; sv += dv; au += fabs(du); av += fabs(dv); ++eyes;
          bandSu[b] += du; bandSv[b] += dv; ++bandEyes[b];
          bandSx[b] += u - tu[e];
          bandPx[b] += fx[e] - (e == 0 ? t.lx : t.rx);
          bandPy[b] += fy[e] - (e == 0 ? t.ly : t.ry);
          packPx[pk] += fx[e] - (e == 0 ? t.lx : t.rx);
          packPy[pk] += fy[e] - (e == 0 ? t.ly : t.ry);
          packEd[pk] += ed;
          ++packEyes[pk];
          if (hypot(du, dv) <= 0.15) continue;
          ++offEyes;
          if (hypot(u - tu[1 - e], v) < 0.3) ++otherEye;
          else if (fabs(dv) >= fabs(du)) (dv < 0 ? brow : below)++;
          else (du > 0 ? outward : inward)++;
        }
      }
      // Found box side over the true one: the second peak must lie more
      // than 0.4 of the map from the first, about the true eye distance at
      // ratio 1, so boxes that are too large keep the eyes too close.
      const double ratio = d.side / t.side;
      const int32_t rb = ratio < 0.9 ? 0 : ratio < 1.0 ? 1 : ratio < 1.05 ? 2 : ratio < 1.15 ? 3 : 4;
      for (EyeTally* y : {&all, &band[b], &pack[pk], &boxBin[bb], &ratioBin[rb], pk == 0 ? &ratioPic[rb] : &boxPrior}) {
        if (y == &boxPrior) continue;
        ++y->faces;
        y->ok += cat == 0;
        y->none += cat == 1;
        y->one += cat == 2;
        y->off += cat == 3;
      }
    }
  }
  fprintf(stdout, "%s\n", title);
  PrintTally("all", all);
  const char* bands[4] = {"<24 px", "24-39 px", "40-79 px", ">=80 px"};
  for (int32_t b = 0; b < 4; ++b) PrintTally(bands[b], band[b]);
  const char* packs[3] = {"CUHK pictures", "CUHK composites", "UTK composites"};
  for (int32_t p = 0; p < 3; ++p) PrintTally(packs[p], pack[p]);
  const char* bins[4] = {"box off <0.1 ed", "box off 0.1-0.2 ed", "box off 0.2-0.3 ed", "box off >=0.3 ed"};
  for (int32_t p = 0; p < 4; ++p) PrintTally(bins[p], boxBin[p]);
  const char* ratios[5] = {"box size <0.9", "box size 0.9-1.0", "box size 1.0-1.05", "box size 1.05-1.15",
                           "box size >=1.15"};
  for (int32_t p = 0; p < 5; ++p) PrintTally(ratios[p], ratioBin[p]);
  for (int32_t p = 0; p < 5; ++p) {
    char name[64];
    snprintf(name, sizeof(name), "CUHK pic. %s", ratios[p] + 4);
    PrintTally(name, ratioPic[p]);
  }
  if (boxes) {
    fprintf(stdout, "  face box: mean centre error %.3f ed, mean |log size ratio| %.3f\n", boxOff / boxes,
            boxScale / boxes);
  }
  if (boxPrior.faces) {
    fprintf(stdout, "  eyes placed by the found box alone: within 0.15 for %.3f\n",
            double(boxPrior.ok) / boxPrior.faces);
  }
  fprintf(stdout, "  both found, worst eye error: <0.1 %d, 0.1-0.15 %d, 0.15-0.2 %d, 0.2-0.3 %d, 0.3-0.5 %d, >=0.5 %d\n",
          hist[0], hist[1], hist[2], hist[3], hist[4], hist[5]);
  if (eyes) {
    fprintf(stdout, "  eye offsets (ed; x outwards, y down): mean %+.3f %+.3f, mean abs %.3f %.3f over %d eyes\n",
            su / eyes, sv / eyes, au / eyes, av / eyes, eyes);
    for (int32_t b = 0; b < 4; ++b) {
      if (bandEyes[b]) {
        fprintf(stdout, "    %-9s mean %+.3f %+.3f; image x %+.3f ed; frame pixels x %+.2f y %+.2f\n", bands[b],
                bandSu[b] / bandEyes[b], bandSv[b] / bandEyes[b], bandSx[b] / bandEyes[b],
                bandPx[b] / bandEyes[b], bandPy[b] / bandEyes[b]);
      }
    }
    for (int32_t p = 0; p < 3; ++p) {
      if (packEyes[p]) {
        fprintf(stdout, "    %-16s frame pixels x %+.2f y %+.2f (mean eye distance %.1f px)\n", packs[p],
                packPx[p] / packEyes[p], packPy[p] / packEyes[p], packEd[p] / packEyes[p]);
      }
    }
    fprintf(stdout, "  off eyes (>0.15): %d; on the other eye %d, above (brow) %d, below %d, outwards %d, inwards %d\n",
            offEyes, otherEye, brow, below, outward, inward);
  }
}

// The upright subset again from the packs (the same seed gives the same
// images), with the pack of every face, checked against the saved set.
int EyeReport(const std::string& data, const std::string& dir) {
  std::vector<SynthImage> saved;
  if (!LoadSynthSet(dir + "/upright", &saved)) {
    fprintf(stderr, "cannot read %s/upright\n", dir.c_str());
    return 1;
  }
  const Subset up = Subsets()[0];
  std::vector<SynthImage> set = MakeSynthSet(LoadFaceLabels(data), LoadSceneList(data), data, up.o);
  if (set.size() != saved.size()) {
    fprintf(stderr, "the upright set made again differs from %s\n", dir.c_str());
    return 1;
  }
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i].image.p != saved[i].image.p || set[i].truths.size() != saved[i].truths.size()) {
      fprintf(stderr, "the upright set made again differs from %s at %s\n", dir.c_str(), set[i].name.c_str());
      return 1;
    }
  }
  EvalOptions o;
  const auto ours = RunDetector(gModels, set, o);
  PrintFigures(stdout, "ours, upright, faces of 24 px and more", Score(set, ours, 24));
  EyeDiagnostics("eye search on the found face boxes, 24 px and more", set, ours, 24);
  EyeDiagnostics("eye search on the found face boxes, all sizes", set, ours, 0);
  o.trueBoxEyes = true;
  EyeDiagnostics("eye search on the true face boxes (faces found), 24 px and more", set,
                 RunDetector(gModels, set, o), 24);
  // The found boxes made smaller: how much a face box of the true size
  // would give.
  o.trueBoxEyes = false;
  for (double f : {0.95, 0.9, 0.85}) {
    o.eyeBoxScale = f;
    char title[100];
    snprintf(title, sizeof(title), "eye search on the found face boxes scaled by %.2f, 24 px and more", f);
    EyeDiagnostics(title, set, RunDetector(gModels, set, o), 24);
  }
  // The rolled faces with the engine's angle list (the eye search runs on
  // the patch turned by the found view).
  std::vector<SynthImage> rolled;
  if (LoadSynthSet(dir + "/rolled", &rolled)) {
    EvalOptions e;
    e.engineAngles = true;
    const auto r = RunDetector(gModels, rolled, e);
    PrintFigures(stdout, "ours, engine's angle list, rolled", Score(rolled, r, 0));
    EyeDiagnostics("eye search on the found face boxes, rolled, engine's angle list", rolled, r, 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
bool EyesWithin(const Truth& t, const Detection& d) {
  if (!d.hasEyes) return false;
  const double ed = hypot(t.rx - t.lx, t.ry - t.ly);
  return std::max(hypot(d.lx - t.lx, d.ly - t.ly), hypot(d.rx - t.rx, d.ry - t.ry)) <= 0.15 * ed;
}

// Face by face, what a second model set changes on the frontal faces of 24
// px and more of the upright subset: found or not, the view of the matched
// detection, its box against the first set's (same box, or moved by more than
// 2% of the side), and whether both eyes lie within 0.15 of the eye distance.
// Also the turned detections of the second set that lie on a frontal face.
int Compare(const std::string& dir, const std::string& workA, const std::string& workB) {
  std::vector<SynthImage> set;
  if (!LoadSynthSet(dir + "/upright", &set)) {
    fprintf(stderr, "cannot read %s/upright\n", dir.c_str());
    return 1;
  }
  const std::vector<TrainedModel> a = LoadSavedSet(workA), b = LoadSavedSet(workB);
  BuiltSet* ba = BuildModelSet(a);
  BuiltSet* bb = BuildModelSet(b);
  EvalOptions o;
  const auto ra = RunDetector(BuiltSetModels(ba), set, o);
  const auto rb = RunDetector(BuiltSetModels(bb), set, o);
  printf("A: models %s (%s)\nB: models %s (%s)\n", SetIds(a).c_str(), workA.c_str(), SetIds(b).c_str(),
         workB.c_str());
  // Counters.
  int32_t total = 0, foundA = 0, foundB = 0, eyeA = 0, eyeB = 0;
  int32_t lostFace = 0, newFace = 0, newFaceEyes = 0, bTurned = 0, bTurnedEyesLost = 0;
  int32_t sameBox = 0, sameBoxEyeLost = 0, sameBoxEyeGained = 0;
  int32_t movedBox = 0, movedEyeLost = 0, movedEyeGained = 0, movedEyeKept = 0, movedEyeNeither = 0;
  int32_t turnedOnFrontal = 0, extraDets = 0;
  double moveSum = 0, sizeSum = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    const SynthImage& im = set[i];
    const auto ha = MatchTruths(im, ra[i]), hb = MatchTruths(im, rb[i]);
    for (const Detection& d : rb[i].dets) {
      if (d.outOfPlane == 0) continue;
      bool on = false;
      for (const Truth& t : im.truths) on |= Matches(t, d);
      turnedOnFrontal += on;
    }
    extraDets += static_cast<int32_t>(rb[i].dets.size()) - static_cast<int32_t>(ra[i].dets.size());
    for (size_t t = 0; t < im.truths.size(); ++t) {
      const Truth& tr = im.truths[t];
      if (tr.side < 24 || tr.view != kViewFrontal || !tr.hasEyes) continue;
      ++total;
      const Detection* da = ha[t] >= 0 ? &ra[i].dets[ha[t]] : nullptr;
      const Detection* db = hb[t] >= 0 ? &rb[i].dets[hb[t]] : nullptr;
      const bool ea = da && EyesWithin(tr, *da), eb = db && EyesWithin(tr, *db);
      foundA += da != nullptr;
      foundB += db != nullptr;
      eyeA += ea;
      eyeB += eb;
      if (da && !db) { ++lostFace; continue; }
      if (!da && db) {
        ++newFace;
        newFaceEyes += eb;
        if (db->outOfPlane != 0) ++bTurned;
        continue;
      }
      if (!da) continue;
      if (db->outOfPlane != 0) {
        ++bTurned;
        bTurnedEyesLost += ea && !eb;
        continue;
      }
      const double move = hypot(db->x + db->side / 2 - da->x - da->side / 2,
                                db->y + db->side / 2 - da->y - da->side / 2) / da->side;
      const double size = fabs(db->side / da->side - 1);
      if (move <= 0.02 && size <= 0.02) {
        ++sameBox;
        sameBoxEyeLost += ea && !eb;
        sameBoxEyeGained += !ea && eb;
      } else {
        ++movedBox;
        moveSum += move;
        sizeSum += size;
        movedEyeLost += ea && !eb;
        movedEyeGained += !ea && eb;
        movedEyeKept += ea && eb;
        movedEyeNeither += !ea && !eb;
      }
    }
  }
  printf("frontal faces of 24 px and more: %d\n", total);
  printf("  found A %d, B %d; eyes within 0.15: A %d (%.3f of found), B %d (%.3f of found)\n", foundA,
         foundB, eyeA, foundA ? double(eyeA) / foundA : 0.0, eyeB, foundB ? double(eyeB) / foundB : 0.0);
  printf("  found by A only: %d; found by B only: %d (eyes within 0.15 on %d)\n", lostFace, newFace,
         newFaceEyes);
  printf("  matched by a turned-view detection in B: %d (eyes lost by that: %d)\n", bTurned,
         bTurnedEyesLost);
  printf("  found by both, frontal in B, same box: %d (eyes lost %d, gained %d)\n", sameBox,
         sameBoxEyeLost, sameBoxEyeGained);
  printf("  found by both, frontal in B, box moved or resized by more than 2%%: %d "
         "(mean move %.3f, mean size change %.3f of the side; eyes lost %d, gained %d, kept %d, "
         "missed in both %d)\n",
         movedBox, movedBox ? moveSum / movedBox : 0.0, movedBox ? sizeSum / movedBox : 0.0,
         movedEyeLost, movedEyeGained, movedEyeKept, movedEyeNeither);
  printf("  turned-view detections of B on a face: %d; detections B minus A: %d\n", turnedOnFrontal,
         extraDets);
  FreeBuiltSet(ba);
  FreeBuiltSet(bb);
  return 0;
}

// Why found boxes have the size they have: for every upright frontal face
// of 24 px and more, which window sizes (relative to the true box side) the
// upright models accept near the face, before any merging; and the size
// ratio and centre error of the reported boxes.
int BoxReport(const std::string& dir) {
  std::vector<SynthImage> set;
  if (!LoadSynthSet(dir + "/upright", &set)) {
    fprintf(stderr, "cannot read %s/upright\n", dir.c_str());
    return 1;
  }
  const DqModelSet* models = gModels ? gModels : &kDqModelSet;
  // Window size ratios 0.70 .. 1.60.
  constexpr int32_t kRatios = 19;
  struct Acc {
    int64_t centred = 0, any = 0, faces = 0, windows = 0, passed = 0;
  };
  struct FaceAcc {
    Acc a[kRatios];
  };
  std::vector<FaceAcc> per(set.size());
  ParallelFor(static_cast<int32_t>(set.size()), [&](int32_t i) {
    const SynthImage& im = set[i];
    PlaneEval pe;
    pe.Set(im.image.p.data(), im.image.w, im.image.h, 0);
    pe.d.models = models;
    for (const Truth& t : im.truths) {
      if (t.view != kViewFrontal || t.roll != 0 || t.side < 24) continue;
      for (int32_t k = 0; k < kRatios; ++k) {
        const double r = 0.70 + 0.05 * k;
        const int32_t n = static_cast<int32_t>(lround(r * t.side));
        const int32_t side = n >= 22 ? 22 : 14;
        const uint32_t scale = static_cast<uint32_t>(((static_cast<uint64_t>(n) << 10) + side - 1) / side);
        pe.SetScale(side, scale);
        const int32_t nn = static_cast<int32_t>((static_cast<uint64_t>(side) * scale) >> 10);
        const double cx = t.x + t.side / 2, cy = t.y + t.side / 2;
        bool centred = false, any = false;
        int64_t win = 0, pass = 0;
        const int32_t reach = static_cast<int32_t>(0.35 * t.side);
        for (int32_t dy = -reach; dy <= reach; ++dy) {
          for (int32_t dx = -reach; dx <= reach; ++dx) {
            const int32_t x = static_cast<int32_t>(lround(cx - nn / 2.0)) + dx;
            const int32_t y = static_cast<int32_t>(lround(cy - nn / 2.0)) + dy;
            if (x < 1 || y < 1 || x + nn + 1 >= im.image.w || y + nn + 1 >= im.image.h) continue;
            pe.d.viewRoll = 0;
            pe.d.viewOutOfPlane = 0;
            ++win;
            int32_t v = DqEvaluateWindow(&pe.d, x, y, DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK);
            if (v >= 1) v = DqEvaluateWindow(&pe.d, x, y, DQ_EVAL_SECOND_CASCADE | DQ_EVAL_SKIP_PRECHECK);
            if (v < 1) continue;
            ++pass;
            any = true;
            if (std::max(abs(dx), abs(dy)) <= 0.1 * t.side) centred = true;
          }
        }
        Acc& a = per[i].a[k];
        ++a.faces;
        a.centred += centred;
        a.any += any;
        a.windows += win;
        a.passed += pass;
      }
    }
  });
  Acc tot[kRatios];
  for (const FaceAcc& f : per) {
    for (int32_t k = 0; k < kRatios; ++k) {
      tot[k].faces += f.a[k].faces;
      tot[k].centred += f.a[k].centred;
      tot[k].any += f.a[k].any;
      tot[k].windows += f.a[k].windows;
      tot[k].passed += f.a[k].passed;
    }
  }
  fprintf(stdout, "window size / true side: share of faces with a passing window (both cascades) centred "
                  "within 0.1 of the side, within 0.35, and share of windows passing within 0.35\n");
  for (int32_t k = 0; k < kRatios; ++k) {
    const Acc& a = tot[k];
    if (!a.faces) continue;
    fprintf(stdout, "  %.2f  centred %.3f  any %.3f  windows %.4f  (%lld faces)\n", 0.70 + 0.05 * k,
            double(a.centred) / a.faces, double(a.any) / a.faces, double(a.passed) / std::max<int64_t>(1, a.windows),
            static_cast<long long>(a.faces));
  }
  // The reported boxes.
  EvalOptions o;
  o.eyes = false;
  const auto res = RunDetector(gModels, set, o);
  const double edges[] = {0.85, 0.95, 1.05, 1.15, 1.25, 1.35};
  int32_t hist[7] = {}, found = 0;
  double cerr = 0, logr = 0, sdx = 0, sdy = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    for (const Truth& t : set[i].truths) {
      if (t.view != kViewFrontal || t.side < 24) continue;
      const Detection* best = nullptr;
      for (const Detection& d : res[i].dets) {
        if (Matches(t, d) && (!best || fabs(log(d.side / t.side)) < fabs(log(best->side / t.side)))) best = &d;
      }
      if (!best) continue;
      ++found;
      const double r = best->side / t.side;
      int32_t b = 0;
      while (b < 6 && r >= edges[b]) ++b;
      ++hist[b];
      const double dx = (best->x + best->side / 2 - t.x - t.side / 2) / t.side;
      const double dy = (best->y + best->side / 2 - t.y - t.side / 2) / t.side;
      cerr += hypot(dx, dy);
      sdx += dx;
      sdy += dy;
      logr += log(r);
    }
  }
  fprintf(stdout, "reported boxes of found frontal faces >= 24 px: %d\n", found);
  const char* names[7] = {"<0.85", "0.85-0.95", "0.95-1.05", "1.05-1.15", "1.15-1.25", "1.25-1.35", ">=1.35"};
  for (int32_t b = 0; b < 7; ++b) fprintf(stdout, "  size ratio %-10s %4d  %.3f\n", names[b], hist[b], double(hist[b]) / std::max(1, found));
  if (found) {
    fprintf(stdout, "  geometric mean size ratio %.3f; mean centre error %.3f of the side (%.3f eye distances), "
                    "mean shift x %+.3f y %+.3f of the side\n",
            exp(logr / found), cerr / found, cerr / found * 22.0 / 9.0, sdx / found, sdy / found);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  BuiltSet* built = nullptr;
  if (const char* w = getenv("DQ_MODELS")) {
    std::vector<TrainedModel> models;
    for (uint32_t id : {2u, 4u, 5u, 6u, 7u, 9u, 13u}) {
      TrainedModel m;
      if (LoadTrainedModel(std::string(w) + "/model" + std::to_string(id) + ".txt", &m)) models.push_back(m);
    }
    built = BuildModelSet(models);
    gModels = BuiltSetModels(built);
    fprintf(stderr, "models of %s: %zu\n", w, models.size());
  }
  if (argc == 3 && std::string(argv[1]) == "boxes") return BoxReport(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "make-validation") return MakeValidation(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "make-between") return MakeBetween(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "run") return Run(argv[2], gModels);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "diagnose") {
    return Diagnose(argv[2], argc == 4 ? argv[3] : "");
  }
  if (argc == 4 && std::string(argv[1]) == "eyes") return EyeReport(argv[2], argv[3]);
  if (argc == 4 && (std::string(argv[1]) == "run-saved" || std::string(argv[1]) == "run")) {
    BuiltSet* b = BuildModelSet(LoadSavedSet(argv[3]));
    DqModelCheckReport rep{};
    const int32_t check = DqCheckModelSet(BuiltSetModels(b), 1, &rep);
    printf("model-format check of the saved set: %d (%d cascades, %d failures%s%s)\n", check,
           rep.cascadesChecked, rep.failures, rep.failures ? ", first: " : "", rep.failures ? rep.firstFailure : "");
    const int r = Run(argv[2], BuiltSetModels(b));
    FreeBuiltSet(b);
    return r;
  }
  if (argc == 5 && std::string(argv[1]) == "compare") return Compare(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: dq_eval make-validation DATA DIR | make-between DATA DIR | run DIR | "
                  "run[-saved] DIR WORK | compare DIR WORK_A WORK_B | diagnose DIR [WORK] | "
                  "eyes DATA DIR | boxes DIR (DQ_MODELS=WORK: saved models)\n");
  return 2;
}
