// Evaluation of the face detector on a folder of images with ground truth.
//
//   dq_eval make-validation DATA DIR   writes the held-out validation set
//   dq_eval run DIR                    figures of the compiled-in models, and
//                                      of OpenCV's frontal cascades when built
//                                      with OpenCV (a yardstick only)
//   dq_eval eyes DATA DIR              where the eye positions of the found
//                                      upright faces go wrong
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
      PrintFigures(stdout, "ours, upright, faces of 24 px and more", Score(set, ours, 24));
      EvalOptions u;
      u.uprightOnly = true;
      PrintFigures(stdout, "ours, upright schedule only, 24 px and more",
                   Score(set, RunDetector(gModels, set, u), 24));
      EvalOptions e;
      e.engineAngles = true;
      PrintFigures(stdout, "ours, engine's angle list, 24 px and more",
                   Score(set, RunDetector(gModels, set, e), 24));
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
    std::vector<char> used(dets.size(), 0);
    for (const Truth& t : im.truths) {
      int32_t hit = -1;
      for (size_t k = 0; k < dets.size(); ++k) {
        if (!used[k] && Matches(t, dets[k])) {
          hit = static_cast<int32_t>(k);
          break;
        }
      }
      if (hit >= 0) used[hit] = 1;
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
  if (argc == 3 && std::string(argv[1]) == "run") return Run(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "eyes") return EyeReport(argv[2], argv[3]);
  fprintf(stderr, "usage: dq_eval make-validation DATA DIR | run DIR | eyes DATA DIR\n");
  return 2;
}
