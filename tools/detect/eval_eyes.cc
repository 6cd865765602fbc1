// Where the eye positions of the found upright faces go wrong.
#include "eval.h"

#include <math.h>

#include <algorithm>

namespace dqeval {

namespace {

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

}  // namespace

// The upright subset again from the packs (the same seed gives the same
// images), with the pack of every face, checked against the saved set.
int EyeReport(const std::string& data, const std::string& dir) {
  std::vector<SynthImage> saved;
  if (!LoadSynthSet(dir + "/upright", &saved)) {
    fprintf(stderr, "cannot read %s/upright\n", dir.c_str());
    return 1;
  }
  Subset up = Subsets()[0];
  up.o.split = kValidation;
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

}  // namespace dqeval
