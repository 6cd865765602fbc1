// Figures of the whole detector on the validation set, beside OpenCV's
// frontal cascades at the same false-positive rate when built with OpenCV.
#include "eval.h"

#ifdef DQ_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace dqeval {

namespace {

#ifdef DQ_HAVE_OPENCV
// Each worker writes only res[i] for its own image, so no lock is needed and the results stay in
// the order of set, as Score expects when it pairs the two. An image whose cascade does not load
// keeps an empty result.
std::vector<ImageResult> RunOpenCv(const std::string& cascadeFile, const std::vector<SynthImage>& set,
                                   int32_t minNeighbors) {
  std::vector<ImageResult> res(set.size());
  // ParallelFor already spreads the images over workers, so OpenCV is kept from starting threads
  // of its own inside them.
  cv::setNumThreads(1);
  ParallelFor(static_cast<int32_t>(set.size()), [&](int32_t i) {
    // A CascadeClassifier keeps working state while it detects, so each call has its own instance,
    // at the price of loading the file once per image.
    cv::CascadeClassifier c;
    if (!c.load(cascadeFile)) return;
    const Gray& g = set[i].image;
    // The Mat wraps the pixels without copying them: rows must be packed at g.w bytes, and the
    // image must outlive m. The cast is there because the constructor takes a non-const pointer.
    cv::Mat m(g.h, g.w, CV_8UC1, const_cast<uint8_t*>(g.p.data()));
    std::vector<cv::Rect> faces;
    c.detectMultiScale(m, faces, 1.1, minNeighbors, 0, cv::Size(16, 16));
    for (const cv::Rect& r : faces) {
      Detection d;
      // A Detection is square, so width and height are averaged: a 40 by 44 rectangle gets side 42
      // and keeps its top left corner.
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
    // -1 marks that no setting has qualified yet; a qualifying recall of 0 still replaces it.
    double best[3] = {-1, -1, -1};
    int32_t bestMn[3] = {0, 0, 0};
    for (int32_t mn = 1; mn <= 12; ++mn) {
      char title[128];
      snprintf(title, sizeof(title), "%s (minNeighbors %d), 24 px and more", names[k], mn);
      // The floor of 24 has to be the one Run used for the figures passed in, or the recalls would
      // cover different faces.
      const EvalFigures f = Score(set, RunOpenCv(files[k], set, mn), 24);
      PrintFigures(stdout, title, f);
      for (int j = 0; j < 3; ++j) {
        // The strict comparison keeps the smallest minNeighbors among equal recalls. With ours at
        // 0.050 false positives, a setting at 0.080 is passed over whatever its recall, and one at
        // 0.040 competes.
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

}  // namespace

// Reads the subsets that MakeSets saved under the same names. The first unreadable one ends the
// run with 1, after the figures of the earlier ones have been printed.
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
    // The upright subset gets its figures for the engine's angles further down, where they are
    // scored from 24 px on.
    if (std::string(s.name) != "upright") {
      EvalOptions e;
      e.engineAngles = true;
      PrintFigures(stdout, (std::string("ours, engine's angle list, ") + s.name).c_str(),
                   Score(set, RunDetector(models, set, e), 0));
    }
    if (std::string(s.name) == "upright") {
      // The detections are reused from the full schedule above; only the size floor of the scoring
      // changes, from 0 to 24.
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
    // Shows the finished subset's figures before the next one starts, also when the output goes to
    // a file or pipe.
    fflush(stdout);
  }
  return 0;
}

}  // namespace dqeval
