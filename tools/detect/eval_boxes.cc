// Why found boxes have the size they have.
#include "eval.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

namespace dqeval {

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
  // The scan needs a real pointer, so the null that stands for the compiled-in set is resolved
  // here.
  const DqModelSet* models = gModels ? gModels : &kDqModelSet;
  // Window size ratios 0.70 .. 1.60.
  constexpr int32_t kRatios = 19;
  struct Acc {
    int64_t centred = 0, any = 0, faces = 0, windows = 0, passed = 0;
  };
  struct FaceAcc {
    Acc a[kRatios];
  };
  // One accumulator per image lets the parallel tasks count without locks; the totals are summed
  // after they finish.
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
        // Sizes from 22 pixels up are scaled from the 22-pixel base window, smaller ones from the
        // 14-pixel base.
        const int32_t side = n >= 22 ? 22 : 14;
        // The 10-bit fixed-point scale is rounded up so that the truncation in nn gives back
        // exactly n. For n = 40 and side 22 it is 1862, and 22 * 1862 >> 10 is 40; rounded down to
        // 1861 it would give 39.
        const uint32_t scale = static_cast<uint32_t>(((static_cast<uint64_t>(n) << 10) + side - 1) / side);
        pe.SetScale(side, scale);
        const int32_t nn = static_cast<int32_t>((static_cast<uint64_t>(side) * scale) >> 10);
        const double cx = t.x + t.side / 2, cy = t.y + t.side / 2;
        bool centred = false, any = false;
        int64_t win = 0, pass = 0;
        // Offsets run over a square around the true centre: a side of 50 gives a reach of 17, so
        // 35 by 35 positions.
        const int32_t reach = static_cast<int32_t>(0.35 * t.side);
        for (int32_t dy = -reach; dy <= reach; ++dy) {
          for (int32_t dx = -reach; dx <= reach; ++dx) {
            const int32_t x = static_cast<int32_t>(lround(cx - nn / 2.0)) + dx;
            const int32_t y = static_cast<int32_t>(lround(cy - nn / 2.0)) + dy;
            // Windows without a one-pixel margin inside the image are skipped before win is
            // counted, so they do not lower the passing share.
            if (x < 1 || y < 1 || x + nn + 1 >= im.image.w || y + nn + 1 >= im.image.h) continue;
            // Set again for every window, so each is judged as upright frontal whatever an earlier
            // call left here.
            pe.d.viewRoll = 0;
            pe.d.viewOutOfPlane = 0;
            ++win;
            int32_t v = DqEvaluateWindow(&pe.d, x, y, DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK);
            // The second cascade runs only on windows the first accepts, and a window passes only
            // when both return at least 1.
            if (v >= 1) v = DqEvaluateWindow(&pe.d, x, y, DQ_EVAL_SECOND_CASCADE | DQ_EVAL_SKIP_PRECHECK);
            if (v < 1) continue;
            ++pass;
            any = true;
            // The larger of the two offsets decides: for a side of 50, up to 5 pixels each way
            // still counts as centred.
            if (std::max(abs(dx), abs(dy)) <= 0.1 * t.side) centred = true;
          }
        }
        Acc& a = per[i].a[k];
        // The face counts even when no window fitted into the image, so it stays in the
        // denominator of both face shares.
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
    // Skipping a ratio without faces also avoids a division by zero below.
    if (!a.faces) continue;
    fprintf(stdout, "  %.2f  centred %.3f  any %.3f  windows %.4f  (%lld faces)\n", 0.70 + 0.05 * k,
            double(a.centred) / a.faces, double(a.any) / a.faces, double(a.passed) / std::max<int64_t>(1, a.windows),
            static_cast<long long>(a.faces));
  }
  // The reported boxes.
  EvalOptions o;
  // Only box geometry is reported from here on, so the eye search is left out.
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
        // Among the matching boxes the one nearest in size wins. The logarithm treats too small
        // and too large alike: ratios 0.8 and 1.25 are equally far from 1, and on a tie the
        // earlier one stays.
        if (Matches(t, d) && (!best || fabs(log(d.side / t.side)) < fabs(log(best->side / t.side)))) best = &d;
      }
      if (!best) continue;
      ++found;
      const double r = best->side / t.side;
      int32_t b = 0;
      while (b < 6 && r >= edges[b]) ++b;
      // A ratio equal to an edge goes to the upper bin: 0.95 passes two edges and lands in bin 2,
      // "0.95-1.05".
      ++hist[b];
      // Offsets are divided by the true side so that faces of different sizes can be averaged;
      // positive means the found box lies to the right.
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
    // Averaging logarithms keeps ratios such as 0.8 and 1.25 balanced at 1. The factor 22/9 takes
    // the eye distance as 9/22 of the side, so an error of 0.09 sides prints as 0.22 eye
    // distances.
    fprintf(stdout, "  geometric mean size ratio %.3f; mean centre error %.3f of the side (%.3f eye distances), "
                    "mean shift x %+.3f y %+.3f of the side\n",
            exp(logr / found), cerr / found, cerr / found * 22.0 / 9.0, sdx / found, sdy / found);
  }
  return 0;
}

}  // namespace dqeval
