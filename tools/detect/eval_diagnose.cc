// Where the rolled faces are lost, stage by stage of the level scan.
#include "eval.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <utility>

namespace dqeval {

namespace {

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

}  // namespace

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

}  // namespace dqeval
