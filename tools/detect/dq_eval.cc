// Evaluation of the face detector on a folder of images with ground truth.
//
//   dq_eval make-validation DATA DIR   writes the held-out validation set
//   dq_eval run DIR                    figures of the compiled-in models, and
//                                      of OpenCV's frontal cascades when built
//                                      with OpenCV (a yardstick only)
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
#include <string>
#include <vector>

#include "dq_common.h"
#include "dq_model_io.h"
#include "dq_synth.h"

#ifdef DQ_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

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
      PrintFigures(stdout, "ours, upright, faces of 24 px and more", Score(set, ours, 24));
      EvalOptions u;
      u.uprightOnly = true;
      PrintFigures(stdout, "ours, upright schedule only, 24 px and more",
                   Score(set, RunDetector(models, set, u), 24));
      EvalOptions e;
      e.engineAngles = true;
      PrintFigures(stdout, "ours, engine's angle list, 24 px and more",
                   Score(set, RunDetector(models, set, e), 24));
#ifdef DQ_HAVE_OPENCV
      const char* files[2] = {"/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
                              "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml"};
      const char* names[2] = {"OpenCV Haar frontal", "OpenCV LBP frontal"};
      for (int k = 0; k < 2; ++k) {
        for (int32_t mn : {1, 2, 3, 5}) {
          char title[128];
          snprintf(title, sizeof(title), "%s (minNeighbors %d), 24 px and more", names[k], mn);
          PrintFigures(stdout, title, Score(set, RunOpenCv(files[k], set, mn), 24));
        }
      }
#endif
    }
    fflush(stdout);
  }
  return 0;
}

// The detection matched to each truth, with the matching rule of Score
// (first unused detection in list order), or -1.
std::vector<int32_t> MatchTruths(const SynthImage& im, const ImageResult& r) {
  std::vector<int32_t> hit(im.truths.size(), -1);
  std::vector<char> used(r.dets.size(), 0);
  for (size_t t = 0; t < im.truths.size(); ++t) {
    for (size_t k = 0; k < r.dets.size(); ++k) {
      if (!used[k] && Matches(im.truths[t], r.dets[k])) {
        hit[t] = static_cast<int32_t>(k);
        used[k] = 1;
        break;
      }
    }
  }
  return hit;
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make-validation") return MakeValidation(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "run") return Run(argv[2], nullptr);
  if (argc == 4 && std::string(argv[1]) == "run-saved") {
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
  fprintf(stderr, "usage: dq_eval make-validation DATA DIR | run DIR | run-saved DIR WORK | "
                  "compare DIR WORK_A WORK_B\n");
  return 2;
}
