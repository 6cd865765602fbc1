// Evaluation of the face detector on a folder of images with ground truth.
//
//   dq_eval make-validation DATA DIR   writes the held-out validation set
//   dq_eval run DIR [WORK]             figures of the compiled-in models (or of the
//                                      saved models in WORK), and
//                                      of OpenCV's frontal cascades when built
//                                      with OpenCV (a yardstick only)
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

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

// The models measured: the compiled-in set unless a WORK folder was given.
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

int Run(const std::string& dir) {
  for (const Subset& s : Subsets()) {
    std::vector<SynthImage> set;
    if (!LoadSynthSet(dir + "/" + s.name, &set)) {
      fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), s.name);
      return 1;
    }
    EvalOptions o;
    const auto ours = RunDetector(gModels, set, o);
    PrintFigures(stdout, (std::string("ours, ") + s.name).c_str(), Score(set, ours, 0));
    if (std::string(s.name) != "upright") {
      EvalOptions e;
      e.engineAngles = true;
      PrintFigures(stdout, (std::string("ours, engine's angle list, ") + s.name).c_str(),
                   Score(set, RunDetector(gModels, set, e), 0));
    }
    if (std::string(s.name) == "upright") {
      const EvalFigures full24 = Score(set, ours, 24);
      PrintFigures(stdout, "ours, upright, faces of 24 px and more", full24);
      EvalOptions u;
      u.uprightOnly = true;
      const EvalFigures upright24 = Score(set, RunDetector(gModels, set, u), 24);
      PrintFigures(stdout, "ours, upright schedule only, 24 px and more", upright24);
      EvalOptions e;
      e.engineAngles = true;
      const EvalFigures engine24 = Score(set, RunDetector(gModels, set, e), 24);
      PrintFigures(stdout, "ours, engine's angle list, 24 px and more", engine24);
#ifdef DQ_HAVE_OPENCV
      CompareWithOpenCv(set, full24, upright24, engine24);
#endif
    }
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make-validation") return MakeValidation(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "run") return Run(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "run") {
    // The saved models of a training folder instead of the compiled-in set.
    std::vector<TrainedModel> models;
    for (uint32_t id : {4u, 5u, 6u, 7u, 9u, 13u, 2u}) {
      TrainedModel m;
      if (LoadTrainedModel(std::string(argv[3]) + "/model" + std::to_string(id) + ".txt", &m)) models.push_back(m);
    }
    BuiltSet* built = BuildModelSet(models);
    gModels = BuiltSetModels(built);
    const int r = Run(argv[2]);
    FreeBuiltSet(built);
    return r;
  }
  fprintf(stderr, "usage: dq_eval make-validation DATA DIR | run DIR [WORK]\n");
  return 2;
}
