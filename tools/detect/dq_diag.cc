// Diagnosis of the compiled-in frontal models on a validation folder: where
// the false positives of each schedule come from (the view that made them),
// and why the upright faces that the upright schedule misses are missed.
//
//   dq_diag DIR [MINSIZE [WORK]]   (WORK: the saved models there instead of the
//                                  compiled-in set)
//
// For every missed face the run time's own buffers of the image are probed
// at the scan's levels and grid: the contrast test, the roll pre-check, the
// first and the second cascade at the grid points near the face and at every
// pixel near it, and for the best window how far the soft cascade got and
// whether its final sum would have passed the last threshold.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dq_common.h"
#include "dq_model_io.h"
#include "dq_synth.h"

namespace {

// Result of one cascade replayed without early exit. A window can miss a threshold halfway and
// still end with a high finalSum, and comparing the two tells an early rejection from a plainly
// low score.
struct Walk {
  int32_t depth = 0;      // classifiers passed before the first miss
  int32_t count = 0;      // classifiers in all
  int32_t finalSum = 0;   // sum over every classifier, ignoring the misses
  // Copied from the cascade; Probe treats finalSum >= offset as reaching the last threshold.
  int32_t offset = 0;
  bool passed = false;
};

int32_t ThresholdOf(const uint8_t* rec) {
  int32_t t;
  // A record begins with its threshold. The copy avoids reading an int32_t through a byte pointer
  // that may be unaligned.
  memcpy(&t, rec, sizeof(t));
  return t;
}

// Walks the view-0 cascade of the given window side at (x, y) of the
// detector's working integral (contrast measured first).
bool WalkCascade(DqDetector* d, int32_t x, int32_t y, bool second, Walk* w) {
  uint32_t mode = DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK;
  if (second) mode |= DQ_EVAL_SECOND_CASCADE;
  // Run first for its side effect: it leaves contrastNorm in d, which the context below needs. Its
  // verdict on the window is not used, only the two codes that make a walk impossible, and then w
  // stays untouched.
  const int32_t v = DqEvaluateWindow(d, x, y, mode);
  if (v == -103 || v == -101) return false;  // no contrast, or no model
  const int32_t side = d->windowSide;
  const int32_t index = DqRollIndex(0);
  const DqCascade* cascade = d->models->cascades[0][DqCascadeSlot(index, side, second ? 1 : 0)];
  const DqBuffer* ib = d->integral;
  DqWindowContext c{};
  // The context starts one row above and one column left of the window, so x and y must be at
  // least 1.
  c.integral = static_cast<const uint32_t*>(ib->pixels) + static_cast<int64_t>(y - 1) * ib->width + (x - 1);
  c.stride = ib->width;
  c.scale = d->scale;
  c.roll = 0;
  c.cellStep = static_cast<int32_t>(d->scale >> 10);
  c.cellRowStep = static_cast<int32_t>(ib->width) * c.cellStep;
  c.windowSide = side;
  c.contrastNorm = d->contrastNorm;
  c.areaNorm = d->areaNorm;
  c.tolerance = 0;
  c.features = DqFeatureTableFor(index, 0);
  int32_t sum = 0;
  bool alive = true;
  *w = Walk{};
  for (uint32_t s = 0; s < cascade->stageCount; ++s) {
    const DqStage& st = cascade->stages[s];
    const uint8_t* rec = static_cast<const uint8_t*>(st.records);
    for (uint32_t i = 0; i < st.count; ++i, rec += st.stride) {
      // The byte after the threshold selects the evaluation function. The sum runs on across
      // stages and is never reset.
      sum += c.features->eval[rec[4]](&c, reinterpret_cast<const DqWeakClassifier*>(rec));
      // Once a threshold is missed the walk stays failed, but adding continues for finalSum. With
      // thresholds 5, 9, 10 and outputs 6, 2, 7 the sums are 6, 8, 15: depth is 1, count 3 and
      // finalSum 15.
      if (alive && ThresholdOf(rec) > sum) alive = false;
      if (alive) ++w->depth;
      ++w->count;
    }
  }
  w->finalSum = sum;
  w->offset = cascade->offset;
  w->passed = alive;
  return true;
}

// Findings on one missed face. Run fills side, band, photo and edge, which have no defaults, and
// Probe then sets the flags, which only ever move away from their starting values as more windows
// are probed.
struct MissInfo {
  double side;
  int32_t band;
  bool photo;
  double edge;           // distance of the box to the image border, box sides
  bool anyLevel = false; // some scanned level matches the face's size
  bool contrastAll = true;  // every probed window failed the contrast test
  bool gridPass1 = false, gridPass12 = false;  // at a grid point, run-time view
  bool gridDiverted = false;  // the pre-check moved a grid window off roll 0
  bool gridPass1Upright = false;  // first cascade at a grid point with the pre-check skipped
  bool densePass1 = false, densePass12 = false;  // at any pixel near the face
  Walk best;             // deepest first-cascade walk over the probed windows
  // Set by any probed window whose final sum reaches the offset, not only by the one kept in best.
  bool bestFinalAbove = false;
};

const char* kBands[4] = {"<24", "24-39", "40-79", ">=80"};

// Null means the compiled-in set. main sets it before Run starts, and the probing threads only
// read it.
const DqModelSet* gModels = nullptr;

// Looks at every window position near one missed face and records how far each gets. It creates
// its own detector because evaluation changes the record, so parallel probes share only the image
// and the models.
void Probe(const SynthImage& im, const Truth& t, MissInfo* mi) {
  DqParams p{};
  p.size = sizeof(DqParams);
  p.flags = DQ_FLAG_NO_HALF_PROFILE | DQ_FLAG_NO_PROFILE;
  static const int16_t kUpright[] = {0, kDqAngleListEnd};
  p.angles = kUpright;
  DqDetector* d = nullptr;
  // On failure mi keeps its defaults, and Run then counts the face under no scanned level of its
  // size.
  if (DqDetectorCreate(&DefaultHeap, &p, &d) < 0 || !d) return;
  if (gModels) d->models = gModels;
  DqImage img = FrameOf(im.image);
  // Run for the buffers, ladder and step it leaves behind; the detections are not looked at. The
  // next lines hand the current frame's buffers to the fields used for single windows, so they
  // must come after it.
  DqOps(d)->Detect(d, &img, nullptr, nullptr);
  d->integral = d->cur.integral;
  d->squared = d->cur.squared;
  d->luma = d->cur.frame;
  d->searchRegion = d->cur.searchRegion;
  const GtRect reg = d->searchRegion;
  // Starts below 0 so that a window failing at the very first classifier is still recorded as
  // best.
  int32_t bestDepthNum = -1;
  for (int32_t i = 0; i < d->ladderCount / 2; ++i) {
    // The ladder stores two scales per level, hence the halving. Levels for the 22-unit window
    // come first and those for the 14-unit window follow.
    const int32_t side = i < d->ladder22Count / 2 ? 22 : 14;
    const uint32_t A = d->ladder[2 * i], B = d->ladder[2 * i + 1];
    const int32_t n = static_cast<int32_t>((static_cast<uint64_t>(A) * side) >> 10);
    const double ratio = n / t.side;
    // Keeps levels whose window is roughly the face's size: for a 40-pixel face, windows of 24 to
    // 68 pixels.
    if (ratio < 0.6 || ratio > 1.7) continue;
    mi->anyLevel = true;
    d->windowSide = side;
    // About 4.8 percent of the window, rounded, and at least 2. A side of 22 gives (1078 + 512) >>
    // 10 = 1, raised to 2; a side of 100 gives 5.
    const int32_t stepMin = std::max(2, (n * 49 + 512) >> 10);
    const int32_t step = std::max(d->currentStep, stepMin);
    const int32_t x0 = reg.x + 1 + stepMin, y0 = reg.y + 1 + stepMin;
    const int32_t xEnd = reg.x + reg.width - 1 - n - stepMin;
    const int32_t yEnd = reg.y + reg.height - 1 - n - stepMin;
    const double tcx = t.x + t.side / 2, tcy = t.y + t.side / 2;
    // Covers windows whose centre lies within 0.4 face sides of the face's centre on each axis.
    // The lower bound of 1 keeps the row above the window inside the image.
    for (int32_t y = std::max(1, static_cast<int32_t>(tcy - n / 2.0 - 0.4 * t.side));
         y <= static_cast<int32_t>(tcy - n / 2.0 + 0.4 * t.side); ++y) {
      for (int32_t x = std::max(1, static_cast<int32_t>(tcx - n / 2.0 - 0.4 * t.side));
           x <= static_cast<int32_t>(tcx - n / 2.0 + 0.4 * t.side); ++x) {
        Detection det;
        det.x = x; det.y = y; det.side = n;
        // The same rule decides in Run whether a face was found, so only windows that would have
        // counted as a hit are probed.
        if (!Matches(t, det)) continue;
        const bool grid = x >= x0 && y >= y0 && x < xEnd && y < yEnd && (x - x0) % step == 0 &&
                          (y - y0) % step == 0;
        d->scale = A;
        d->areaNorm = DqAreaNorm(A);
        DqShiftPair(d, static_cast<uint32_t>(n), &d->shiftA, &d->shiftB);
        Walk w;
        // A window without contrast leaves contrastAll true; the first one that can be walked
        // clears it for good.
        if (!WalkCascade(d, x, y, false, &w)) continue;
        mi->contrastAll = false;
        if (w.depth > bestDepthNum) {
          bestDepthNum = w.depth;
          mi->best = w;
        }
        if (w.finalSum >= w.offset) mi->bestFinalAbove = true;
        // If the second walk cannot run, w2 keeps passed false, and the window does not count as
        // passing both.
        Walk w2;
        WalkCascade(d, x, y, true, &w2);
        if (w.passed) mi->densePass1 = true;
        if (w.passed && w2.passed) mi->densePass12 = true;
        if (grid) {
          mi->gridPass1Upright |= w.passed;
          // The walks above skipped the pre-check; this evaluation lets it act, starting from roll
          // 0. A changed viewRoll afterwards means that the window was sent to another view.
          d->viewRoll = 0;
          d->viewOutOfPlane = 0;
          d->precheck = 1;
          const int32_t r1 = DqEvaluateWindow(d, x, y, DQ_EVAL_MEASURE_CONTRAST | 8);
          if (d->viewRoll != 0) mi->gridDiverted = true;
          if (r1 >= 1) {
            mi->gridPass1 = true;
            // viewRoll is deliberately left as the first evaluation set it, so the second cascade
            // judges the same view. It goes back to 0 only after both.
            const int32_t r2 = DqEvaluateWindow(d, x, y, 9);
            if (r2 >= 1) mi->gridPass12 = true;
          }
          d->viewRoll = 0;
        }
      }
    }
    (void)B;
  }
  DqOps(d)->Destroy(d);
}

// Reports false positives for both subsets, but the studies of found and missed faces only for
// "upright". A set that cannot be read ends the run with 1.
int Run(const std::string& dir, int32_t minSize) {
  const char* subsets[2] = {"upright", "empty"};
  for (const char* sub : subsets) {
    std::vector<SynthImage> set;
    if (!LoadSynthSet(dir + "/" + sub, &set)) {
      fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), sub);
      return 1;
    }
    // The order matters: later code takes results[1] as the upright schedule and compares entries
    // 0 and 2 with it.
    const struct {
      const char* name;
      bool upright, engine;
    } schedules[3] = {{"full still schedule", false, false},
                      {"upright schedule", true, false},
                      {"engine's angle list", false, true}};
    std::vector<std::vector<ImageResult>> results(3);
    for (int k = 0; k < 3; ++k) {
      EvalOptions o;
      o.eyes = false;
      o.uprightOnly = schedules[k].upright;
      o.engineAngles = schedules[k].engine;
      results[k] = RunDetector(gModels, set, o);
      // False positives by view (roll, out-of-plane) and size.
      std::map<std::pair<int32_t, int32_t>, int32_t> byView;
      std::map<int32_t, int32_t> bySize;
      int32_t fp = 0;
      for (size_t i = 0; i < set.size(); ++i) {
        for (const Detection& det : results[k][i].dets) {
          bool hit = false;
          // Any matching face clears a detection, so several detections on one face are not false
          // positives.
          for (const Truth& tr : set[i].truths) hit |= Matches(tr, det);
          if (hit) continue;
          ++fp;
          ++byView[{det.roll, det.outOfPlane}];
          ++bySize[det.side < 24 ? 0 : det.side < 40 ? 1 : det.side < 80 ? 2 : 3];
        }
      }
      printf("%s, %s: %d false positives on %zu images (all sizes, not matching any face)\n", sub,
             schedules[k].name, fp, set.size());
      for (const auto& kv : byView) printf("  view roll %d oop %d: %d\n", kv.first.first, kv.first.second, kv.second);
      for (const auto& kv : bySize) printf("  size %s: %d\n", kBands[kv.first], kv.second);
    }
    if (std::string(sub) != "upright") continue;
    {
      // Box placement of the found faces (upright schedule, eye search on)
      // and how often both eyes land within 0.15 of the eye distance, by
      // the box's centre error.
      EvalOptions o;
      o.uprightOnly = true;
      const std::vector<ImageResult> withEyes = RunDetector(gModels, set, o);
      double sumC = 0, sumS = 0;
      int32_t nf = 0;
      int32_t byErr[4] = {}, eyesByErr[4] = {};
      // DQ_DIAG_FACES=FILE lists every face: image, face, side, found, eyes
      // within 0.15 (to compare two model sets on the same faces).
      const char* dumpPath = getenv("DQ_DIAG_FACES");
      FILE* dump = dumpPath ? fopen(dumpPath, "w") : nullptr;
      for (size_t i = 0; i < set.size(); ++i) {
        // Each detection may serve one face only, and a face takes the first free match in list
        // order.
        std::vector<char> used(withEyes[i].dets.size(), 0);
        int32_t ti = -1;
        for (const Truth& t : set[i].truths) {
          ++ti;
          bool foundHere = false, eyesHere = false;
          for (size_t k = 0; k < withEyes[i].dets.size(); ++k) {
            const Detection& det = withEyes[i].dets[k];
            if (used[k] || !Matches(t, det)) continue;
            used[k] = 1;
            // Checked after the detection is marked used: a small face claims its detection, so no
            // larger neighbour can take it, but it stays out of the statistics and is listed as
            // not found.
            if (t.side < minSize) break;
            const double dx = det.x + det.side / 2 - (t.x + t.side / 2);
            const double dy = det.y + det.side / 2 - (t.y + t.side / 2);
            // For a 50-pixel face whose box centre is off by 3 and 4 pixels, this is 5 / 50 = 0.1,
            // which falls in the third group.
            const double ce = hypot(dx, dy) / t.side;
            sumC += ce;
            // The logarithm weighs both directions alike: a box 1.25 times too large and one 0.8
            // times the size each add 0.223.
            sumS += fabs(log(det.side / t.side));
            ++nf;
            const int32_t b = ce < 0.04 ? 0 : ce < 0.08 ? 1 : ce < 0.12 ? 2 : 3;
            ++byErr[b];
            if (det.hasEyes) {
              const double ed = hypot(t.rx - t.lx, t.ry - t.ly);
              const double e1 = hypot(det.lx - t.lx, det.ly - t.ly), e2 = hypot(det.rx - t.rx, det.ry - t.ry);
              // The worse eye decides. With eyes 40 pixels apart both must lie within 6 pixels.
              eyesByErr[b] += std::max(e1, e2) <= 0.15 * ed;
              eyesHere = std::max(e1, e2) <= 0.15 * ed;
            }
            foundHere = true;
            break;
          }
          if (dump) fprintf(dump, "%zu %d %.1f %d %d\n", i, ti, t.side, int(foundHere), int(eyesHere));
        }
      }
      if (dump) fclose(dump);
      printf("found faces >= %d px (upright schedule): %d, mean centre error %.3f of the side, mean "
             "|log size ratio| %.3f\n", minSize, nf, nf ? sumC / nf : 0, nf ? sumS / nf : 0);
      const char* eb[4] = {"< 0.04", "0.04-0.08", "0.08-0.12", ">= 0.12"};
      for (int b = 0; b < 4; ++b) {
        printf("  centre error %s: %d faces, eyes within 0.15 for %d\n", eb[b], byErr[b], eyesByErr[b]);
      }
    }
    // Faces found by one schedule and not the other.
    for (int k : {0, 2}) {
      int32_t lostHere = 0, gainedHere = 0, nearWrong = 0;
      std::map<std::pair<int32_t, int32_t>, int32_t> nearView;
      for (size_t i = 0; i < set.size(); ++i) {
        for (const Truth& t : set[i].truths) {
          if (t.side < minSize) continue;
          bool inUp = false, inK = false;
          for (const Detection& det : results[1][i].dets) inUp |= Matches(t, det);
          for (const Detection& det : results[k][i].dets) inK |= Matches(t, det);
          lostHere += inUp && !inK;
          gainedHere += !inUp && inK;
          // The face has no match in schedule k, so each detection counted here is a non-matching
          // one, centred less than a face side away.
          if (inUp && !inK) {
            // What the other schedule put there instead.
            for (const Detection& det : results[k][i].dets) {
              const double dx = det.x + det.side / 2 - (t.x + t.side / 2);
              const double dy = det.y + det.side / 2 - (t.y + t.side / 2);
              if (hypot(dx, dy) < t.side) {
                ++nearWrong;
                ++nearView[{det.roll, det.outOfPlane}];
              }
            }
          }
        }
      }
      printf("%s against the upright schedule (faces >= %d px): %d lost, %d gained; near the lost "
             "faces %d non-matching detections\n",
             schedules[k].name, minSize, lostHere, gainedHere, nearWrong);
      for (const auto& kv : nearView) printf("  view roll %d oop %d: %d\n", kv.first.first, kv.first.second, kv.second);
    }
    // Misses of the upright schedule.
    struct Job {
      size_t image;
      Truth t;
      bool nearDet;
    };
    std::vector<Job> jobs;
    int32_t total[4] = {}, missed[4] = {};
    for (size_t i = 0; i < set.size(); ++i) {
      for (const Truth& t : set[i].truths) {
        // minSize is not applied from here on; every missed face goes into its size band and is
        // probed.
        const int32_t band = t.side < 24 ? 0 : t.side < 40 ? 1 : t.side < 80 ? 2 : 3;
        ++total[band];
        bool found = false, near = false;
        for (const Detection& det : results[1][i].dets) {
          found |= Matches(t, det);
          const double dx = det.x + det.side / 2 - (t.x + t.side / 2);
          const double dy = det.y + det.side / 2 - (t.y + t.side / 2);
          near |= hypot(dx, dy) < 0.7 * t.side;
        }
        if (found) continue;
        ++missed[band];
        jobs.push_back({i, t, near});
      }
    }
    // Sized before the threads start, so each job writes only its own slot and needs no lock.
    std::vector<MissInfo> info(jobs.size());
    ParallelFor(static_cast<int32_t>(jobs.size()), [&](int32_t j) {
      const Job& jb = jobs[j];
      const SynthImage& im = set[jb.image];
      MissInfo& mi = info[j];
      mi.side = jb.t.side;
      mi.band = jb.t.side < 24 ? 0 : jb.t.side < 40 ? 1 : jb.t.side < 80 ? 2 : 3;
      mi.photo = im.photo;
      // Smallest gap to any border in face sides: 2 pixels for a 40-pixel face is 0.05. A box
      // reaching outside the image gives a negative value and so also counts as near the border.
      mi.edge = std::min({jb.t.x, jb.t.y, im.image.w - (jb.t.x + jb.t.side), im.image.h - (jb.t.y + jb.t.side)}) /
                jb.t.side;
      Probe(im, jb.t, &mi);
    });
    for (int32_t b = 0; b < 4; ++b) {
      // The counters overlap and need not add up to the misses, since a face near the border can
      // also lack contrast.
      int32_t c[16] = {};
      double depthShare = 0;
      int32_t nd = 0;
      for (size_t j = 0; j < jobs.size(); ++j) {
        const MissInfo& mi = info[j];
        if (mi.band != b) continue;
        c[0] += mi.photo;
        c[1] += mi.edge < 0.05;
        c[2] += !mi.anyLevel;
        c[3] += mi.anyLevel && mi.contrastAll;
        c[4] += mi.gridPass12;
        c[5] += mi.gridPass1 && !mi.gridPass12;
        // The grid windows failed with the pre-check active, while the dense ones were walked
        // without it, so this covers a step that jumped over the face as well as a diverted
        // window.
        c[6] += mi.gridDiverted;
        c[7] += mi.gridPass1Upright && !mi.gridPass1;
        c[8] += !mi.gridPass1 && mi.densePass12;
        c[9] += !mi.gridPass1 && mi.densePass1 && !mi.densePass12;
        // Faces where no window had contrast are kept apart in c[3], so that they are not blamed
        // on the cascade.
        c[10] += !mi.densePass1 && !mi.contrastAll;
        c[11] += !mi.densePass1 && !mi.contrastAll && mi.bestFinalAbove;
        c[12] += jobs[j].nearDet;
        if (!mi.densePass1 && !mi.contrastAll && mi.best.count) {
          // Share of classifiers passed by the deepest window: 30 of 120 gives 0.25. The mean
          // covers only faces that no window carried through the first cascade.
          depthShare += static_cast<double>(mi.best.depth) / mi.best.count;
          ++nd;
        }
      }
      printf("upright schedule misses, %s px: %d of %d\n", kBands[b], missed[b], total[b]);
      printf("  photos %d, box within 0.05 side of the border %d, no scanned level of the size %d, "
             "contrast test fails everywhere %d\n", c[0], c[1], c[2], c[3]);
      printf("  a grid window passes both cascades %d (so the face threshold, verification or a "
             "box that fails the match rule lost it); passes only the first %d\n", c[4], c[5]);
      printf("  the pre-check turned a grid window off roll 0: %d faces (%d of them would pass the "
             "first cascade upright)\n", c[6], c[7]);
      printf("  no grid window passes, but a window one pixel off the grid passes both %d, only "
             "the first %d\n", c[8], c[9]);
      printf("  no window near the face passes the first cascade %d (final sum above the last "
             "threshold for %d: early rejection); mean depth of the best window %.2f\n",
             c[10], c[11], nd ? depthShare / nd : 0.0);
      printf("  a non-matching detection near the face %d\n", c[12]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: dq_diag DIR [MINSIZE]\n");
    return 2;
  }
  BuiltSet* built = nullptr;
  if (argc > 3) {
    std::vector<TrainedModel> models;
    for (uint32_t id : {4u, 5u, 6u, 7u, 9u, 13u, 2u}) {
      TrainedModel m;
      // A model whose file does not load is left out, and the set is built from the others.
      if (LoadTrainedModel(std::string(argv[3]) + "/model" + std::to_string(id) + ".txt", &m)) models.push_back(m);
    }
    built = BuildModelSet(models);
    gModels = BuiltSetModels(built);
  }
  const int r = Run(argv[1], argc > 2 ? atoi(argv[2]) : 24);
  // Freed only after Run, because gModels points to models held by the built set.
  if (built) FreeBuiltSet(built);
  return r;
}
