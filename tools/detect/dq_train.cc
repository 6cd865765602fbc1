// Trains the face detector's models from the data packs and writes the
// generated model tables.
//
//   dq_train DATA WORKDIR train ID [ID ...]   trains models, saves WORKDIR/model<ID>.txt
//   dq_train DATA WORKDIR calibrate ID [ID ...]  calibrates saved models again
//   dq_train DATA WORKDIR precheck ID [ID ...]   where the roll pre-check sends a model's positives
//   dq_train DATA WORKDIR write OUT.cc        writes the tables of every saved model
//
// Every feature value comes from the detector's own evaluators and every
// cascade decision from its own cascade and window evaluation, so training
// and run time agree to the bit. A fixed seed gives the same tables.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dq_common.h"
#include "dq_model_io.h"
#include "dq_synth.h"

namespace {

constexpr uint64_t kSeed = 20240611;

struct Spec {
  uint32_t id;
  int32_t side;
  int32_t nRect, nBlock;
  FaceView view;
  double roll;         // trained roll (detector convention)
  double rollJitter;   // +- degrees
  int32_t nMin, nMax;  // window sizes in pixels of the training windows
  int32_t oop;         // out-of-plane angle the model is evaluated at in mining
  double lossBudget;   // share of the training positives the soft-cascade thresholds may drop
  int32_t frontalNegatives = 0;  // turned views: frontal training faces scanned for hard negatives
  // The upright models only (0 elsewhere: the jitter in model units above).
  double shiftPx = 0;       // +- pixels of shift at the rendered window size
  double sizeJitter = 0.07; // +- share of size (log)
  int32_t copies = 0;       // windows per face (0: one, mirrored at random)
  bool turnedNegatives = false;  // also mine turned scenes and turned faces
  // Share of the negative refills taken from misfit windows of training
  // faces (windows at the wrong size or place on a face, see MakeMisfitFrame);
  // 0 for none.
  double misfitShare = 0;
  // Mean of the positives' size jitter (log of the face size in the window,
  // so above 0 the face fills more of the window); 0 keeps it centred.
  double sizeBias = 0;
  // Shift of the face in the positives, units of the 22-unit window, in x
  // and y (below 0 the face sits up and left of the window centre).
  double placeShift = 0;
};

// The level scan goes from the largest windows down and skips smaller
// windows on a face it has found, so the reported box is about the largest
// window that the upright models accept on the face. With positives centred
// on the true box they accepted windows up to 1.2 to 1.3 times the face, and
// the boxes came out 1.1 times too large on average.
//
// Misfit negatives (windows of training faces too large or off the face) as
// a share of the refills: 0.25 made the boxes fit (geometric mean 0.98 of the
// true side) but cost held-out upright recall (0.87 against 0.90), so the
// upright models do not use them.
constexpr double kMisfitShare = 0.0;
// The upright models' positives show the face 0 to 14% larger than the true
// box (in place of +-7%), so the windows they accept are about 7% smaller:
// boxes 1.02 of the true side, with the same recall.
constexpr double kSizeBias = 0.07;
// The scan creates a face at the first window in row order whose evidence is
// enough, so the boxes sat up and left of the faces (0.03 of the side in x
// and y). The upright models' positives hold the face that much up and left
// of the window centre, so the windows they accept sit that much down and
// right.
constexpr double kPlaceShift = -0.6;
// Misfit windows: size relative to the true face box within [lo, max], and
// either above hi or with the centre off by more than kMisfitShift of the
// side. Smaller windows are not taken: the scan keeps the largest window that
// passes, and its second look at the next smaller ladder size (1/1.1 of the
// window) must still pass on the face.
constexpr double kMisfitLo = 0.87, kMisfitHi = 1.15, kMisfitMax = 1.35;
constexpr double kMisfitShift = 0.15, kMisfitShiftMax = 0.4;

const Spec kSpecs[] = {
    // The upright and roll models keep every training positive: held-out
    // faces are more varied than the training windows, and a tighter soft
    // cascade rejected them (upright recall 0.88 with a 4% budget, 0.90
    // with none; roll-30 calibration recall 0.66 and 0.77).
    //
    // The turned views also learn to reject frontal faces: a frontal face
    // that a turned model accepts as well is kept by the frontal models, but
    // the turned record still pulls the frontal box in the merge (a trial of
    // model 9 without them moved 48 of 597 frontal boxes of the held-out
    // upright set by 4% of the side on average, and the eye figure fell).
    // Of 1000, 3000 and all 6747 clearly frontal training faces, 3000 gave
    // model 9 the best calibration recall at a scale that keeps the frontal
    // boxes (0.659, 0.724, 0.600); with all of them the frontal windows crowd
    // out the scene negatives.
    //
    // The upright models 4 and 7: every frontal training face twice (plain
    // and mirrored), shifted by up to a pixel (1.5 for the small window) at
    // the rendered size, since the scan tries windows on a grid of 5 pixels
    // and a face is only searched around a grid window that both cascades
    // accept; and they also mine turned scenes and faces, since they serve
    // the views at 90, 180 and 270 degrees. Model 7 keeps every positive
    // too (with the 4% budget it found 0.34 of the held-out faces under 24
    // pixels).
    {4, 22, 100, 60, kViewFrontal, 0, 12, 20, 40, 0, 0.0, 0, 1.0, 0.08, 2, true, kMisfitShare, kSizeBias, kPlaceShift},
    // Model 5 serves the views 30 and 60 degrees from the upright ones and
    // model 6 those 45 degrees off: the faces between the engine's angles
    // leave a model up to 15 degrees towards the upright views and 7.5
    // towards the other roll model, so model 5's jitter spans -38 to -18
    // and model 6's -52.5 to -37.5.
    {5, 22, 100, 60, kViewFrontal, -28, 10, 20, 40, 0, 0.0, 0},
    {6, 22, 100, 60, kViewFrontal, -45, 7.5, 20, 40, 0, 0.0, 0},
    {7, 14, 100, 60, kViewFrontal, 0, 12, 13, 21, 0, 0.0, 0, 1.5, 0.09, 2, true, kMisfitShare, kSizeBias, kPlaceShift},
    {9, 22, 100, 60, kViewHalf, 0, 10, 20, 40, 45, 0.04, 3000},
    {13, 22, 100, 60, kViewProfile, 0, 10, 20, 40, 90, 0.04, 1000},
    {2, 14, 10, 30, kViewFrontal, 0, 6, 14, 20, 0, 0.04, 0},
};

// Model geometry of the 22-unit face window: eye centres at (6.5, 7.5) and
// (15.5, 7.5); the eye-mouth distance is 1.07 eye distances.
constexpr double kEyeDist22 = 9.0, kEyeY22 = 7.5, kMouthDist22 = 9.65;
// Eye windows whose centre lies within this share of the eye distance of an
// eye are not taken as negatives.
constexpr double kEyeNegativeRadius = 0.12;
// Roll of the faces in the eye search's patches of the negatives (+- degrees).
constexpr double kEyeBandRoll = 12.0;
// Eye patches drawn per training face for the negatives.
constexpr int32_t kEyeBandsPerFace = 1;
// Positives of the eye model, cut from the eye search's own patches: the
// share of the usual found-box error their patches are cut with, the roll
// of their faces (+- degrees), the jitter of the eye about its place (+- eye
// distances), and how far up and left of the point that the search's mapping
// back to the frame reports for the window the eye sits (patch pixels: the
// vote map and the mean over the candidates round down there).
constexpr double kEyePositiveBoxError = 0.5;
constexpr double kEyePositiveRoll = 4.0;
constexpr double kEyePositiveJitter = 0.03;
constexpr double kEyePositiveLead = 0.7;

// ---------------------------------------------------------------------------
// Image cache.
struct Images {
  std::map<std::string, std::unique_ptr<Gray>> cache;
  const Gray* Get(const std::string& path) {
    auto it = cache.find(path);
    if (it != cache.end()) return it->second.get();
    auto g = std::make_unique<Gray>();
    if (!LoadImageGray(path, g.get())) g.reset();
    const Gray* r = g.get();
    cache[path] = std::move(g);
    return r;
  }
};

// The image turned clockwise by quarter turns (1, 2 or 3).
Gray TurnGray(const Gray& g, int32_t quarters) {
  Gray o;
  const bool swap = quarters & 1;
  o.w = swap ? g.h : g.w;
  o.h = swap ? g.w : g.h;
  o.p.assign(g.p.size(), 0);
  for (int32_t y = 0; y < o.h; ++y) {
    for (int32_t x = 0; x < o.w; ++x) {
      int32_t sx, sy;
      if (quarters == 1) { sx = y; sy = g.h - 1 - x; }
      else if (quarters == 2) { sx = g.w - 1 - x; sy = g.h - 1 - y; }
      else { sx = g.w - 1 - y; sy = x; }
      o.p[static_cast<size_t>(y) * o.w + x] = g.at(sx, sy);
    }
  }
  return o;
}

// The placement of a labelled face for a model, before jitter.
bool BasePlacement(const Spec& s, const FaceLabel& f, Placement* pl) {
  const double u = s.side / 22.0;
  *pl = Placement{};
  if (f.pack == 2) {
    pl->ax = f.bx;
    pl->ay = f.by;
    pl->theta = 0;
    pl->srcLength = f.bs;
    pl->modelLength = 22.0 * u;
    pl->tx = pl->ty = 11.0 * u;
    pl->mirror = !f.noseRight;
    return true;
  }
  if (!f.hasEyes) return false;
  const double ex = (f.lx + f.rx) / 2, ey = (f.ly + f.ry) / 2;
  pl->ax = ex;
  pl->ay = ey;
  pl->tx = 11.0 * u;
  pl->ty = kEyeY22 * u;
  if (s.view == kViewFrontal) {
    pl->theta = atan2(f.ry - f.ly, f.rx - f.lx);
    pl->srcLength = hypot(f.rx - f.lx, f.ry - f.ly);
    pl->modelLength = kEyeDist22 * u;
  } else {
    // Turned faces: scale and angle from the eye-mouth line.
    pl->theta = atan2(f.my - ey, f.mx - ex) - M_PI / 2;
    pl->srcLength = hypot(f.mx - ex, f.my - ey);
    pl->modelLength = kMouthDist22 * u;
    pl->mirror = !f.noseRight;
  }
  return pl->srcLength > 4;
}

// ---------------------------------------------------------------------------
// Training samples: a window patch and its evaluation context.
struct Sample {
  std::vector<uint8_t> patch;
  PatchWindow win;
};

bool FinishSample(Sample* s, int32_t n, int32_t side, uint32_t scale) {
  MakePatchWindow(s->patch.data(), n, side, scale, &s->win);
  return s->win.contrast >= 0;
}

// Mirrors a patch of (n+2)^2 pixels left to right (the window with its border).
void MirrorPatch(std::vector<uint8_t>* patch, int32_t n) {
  const int32_t P = n + 2;
  for (int32_t y = 0; y < P; ++y) {
    uint8_t* row = patch->data() + size_t(y) * P;
    std::reverse(row, row + P);
  }
}

// The side the run time's side test gives a turned-view window (its sign:
// +1 for the side evaluated as it is, -1 for the mirrored side).
int32_t TurnedSide(const Sample& p, int32_t side, int32_t oop) {
  static const DqModelSet kEmpty = {};
  PlaneEval pe;
  pe.Set(p.patch.data(), p.win.n + 2, p.win.n + 2, 0);
  pe.d.models = &kEmpty;
  pe.SetScale(side, p.win.scale);
  pe.d.viewRoll = 0;
  pe.d.viewOutOfPlane = oop;
  DqEvaluateWindow(&pe.d, 1, 1, DQ_EVAL_MEASURE_CONTRAST);
  return pe.d.viewOutOfPlane > 0 ? 1 : -1;
}

// One positive window to draw: the face, its eye (eye model) and its copy.
struct PositiveJob {
  const FaceLabel* f;
  int32_t eye;
  int32_t copy;
};

// Thins the jobs to the cap by a fixed-seed shuffle, loads their images and
// draws a sample per job on the worker threads (draw answers false when a
// job gives none); the samples drawn, in job order.
template <class Draw>
std::vector<Sample> DrawPositives(std::vector<PositiveJob> jobs, size_t cap, Images* images, uint64_t seed,
                                  const Draw& draw) {
  Rng pick(seed ^ 0x51);
  for (size_t i = jobs.size(); i > 1; --i) std::swap(jobs[i - 1], jobs[pick.Next() % i]);
  if (jobs.size() > cap) jobs.resize(cap);
  for (const PositiveJob& j : jobs) images->Get(j.f->path);
  std::vector<Sample> out(jobs.size());
  std::vector<char> ok(jobs.size(), 0);
  ParallelFor(static_cast<int32_t>(jobs.size()), [&](int32_t i) {
    const Gray* g = images->cache.at(jobs[i].f->path).get();
    if (g) ok[i] = draw(jobs[i], *g, &out[i]);
  });
  std::vector<Sample> kept;
  for (size_t i = 0; i < out.size(); ++i) {
    if (ok[i]) kept.push_back(std::move(out[i]));
  }
  return kept;
}

// Positive windows of a face model, with jitter and mirrored copies where the
// model is symmetric (the eye model's come from MakeEyePositives).
std::vector<Sample> MakePositives(const Spec& s, const std::vector<FaceLabel>& labels,
                                  Split split, int32_t copies, size_t cap, Images* images,
                                  bool flip, uint64_t seed) {
  std::vector<PositiveJob> jobs;
  for (const FaceLabel& f : labels) {
    if (f.split != split || f.view != s.view) continue;
    for (int32_t c = 0; c < copies; ++c) jobs.push_back({&f, 0, c});
  }
  return DrawPositives(std::move(jobs), cap, images, seed, [&](const PositiveJob& j, const Gray& g, Sample* out) {
    Placement pl;
    if (!BasePlacement(s, *j.f, &pl)) return false;
    Rng r(seed ^ (HashText(j.f->name) + 7919ull * j.copy));
    const double u = s.side / 22.0;
    const double jt = 0.6 * u;
    const double lo = s.nMin * 1024.0 / s.side, hi = s.nMax * 1024.0 / s.side;
    uint32_t scale;
    if (s.shiftPx > 0) {
      // Every face of the split, plainly and mirrored; the shift covers the
      // scan's grid at the window's own size (pixels, not model units).
      const double jx = r.Range(-1, 1), jy = r.Range(-1, 1);
      pl.modelLength *= exp(s.sizeBias + r.Range(-s.sizeJitter, s.sizeJitter));
      pl.roll = s.roll + r.Range(-s.rollJitter, s.rollJitter);
      pl.mirror = s.copies > 1 ? (j.copy & 1) != 0 : r.Uniform() < 0.5;
      if (flip) pl.mirror = !pl.mirror;
      scale = static_cast<uint32_t>(r.Range(lo, hi));
      const double unitsPerPixel = 1024.0 / scale;
      pl.tx += s.placeShift * u + jx * s.shiftPx * unitsPerPixel;
      pl.ty += s.placeShift * u + jy * s.shiftPx * unitsPerPixel;
    } else {
      pl.tx += s.placeShift * u + r.Range(-jt, jt);
      pl.ty += s.placeShift * u + r.Range(-jt, jt);
      pl.modelLength *= exp(s.sizeBias + r.Range(-0.07, 0.07));
      pl.roll = s.roll + r.Range(-s.rollJitter, s.rollJitter);
      if (s.view == kViewFrontal && s.roll != 0) {
        // A rolled view is the upright window turned about its centre: the
        // track's upright re-check turns the window's patch back about the
        // window centre, so the face must sit where that turn brings it to
        // the upright model's place (rolling about the eye midpoint instead
        // leaves it 1.8 units off at 30 degrees and 2.7 at 45).
        const double c = 11.0 * u, a = pl.roll * M_PI / 180.0;
        const double dx = pl.tx - c, dy = pl.ty - c;
        pl.tx = c + dx * cos(a) - dy * sin(a);
        pl.ty = c + dx * sin(a) + dy * cos(a);
      }
      if (s.view == kViewFrontal) {
        if (r.Uniform() < 0.5) pl.mirror = true;
      }
      if (flip) pl.mirror = !pl.mirror;
      scale = static_cast<uint32_t>(r.Range(lo, hi));
    }
    const int32_t n = static_cast<int32_t>((static_cast<uint64_t>(s.side) * scale) >> 10);
    RenderWindow(g, pl, n, scale, &out->patch);
    return FinishSample(out, n, s.side, scale);
  });
}

// ---------------------------------------------------------------------------
// The eye search's patch of a training face, for the eye model's negatives:
// the face is rendered into a frame at a face size of the detector's range,
// a found face box is drawn near its true box (the detector's boxes are off
// by about 0.15 eye distances and 15% of their size), and the patch is cut
// from the frame by the run time's own rotation with the eye search's
// normalisation and window sizes.
struct EyeBand {
  Gray patch;                   // We x He
  int32_t fx = 0, fy = 0, w = 0; // found face box (square)
  int32_t s = 1024, bandTop = 0;
  uint32_t scales[4] = {0, 0, 0, 0};
  int32_t levels = 0;
  double ex[2] = {0, 0}, ey[2] = {0, 0};  // true eyes, frame pixels
  double ed = 0;                          // true eye distance, frame pixels
};

int32_t R10(int64_t v) { return static_cast<int32_t>((v + 512) >> 10); }

// How an eye patch is drawn. The defaults are the negatives' patches.
struct EyeBandShape {
  double faceDx = 0, faceDy = 0;  // the face moved by this much, the box kept (frame pixels)
  double boxError = 1.0;          // share of the usual found-box error
  double roll = kEyeBandRoll;     // roll range of the face (+- degrees)
};

bool MakeEyeBand(const Gray& src, const FaceLabel& f, Rng* r, EyeBand* b,
                 const EyeBandShape& shape = EyeBandShape{}) {
  if (!f.hasEyes) return false;
  const double srcEd = hypot(f.rx - f.lx, f.ry - f.ly);
  if (srcEd <= 4) return false;
  const double B = exp(r->Range(log(22.0), log(110.0)));
  // The eye search cuts the patch at the found view's angle, which can be
  // some degrees off the face's roll (rolled faces found at a neighbouring
  // view, or by a roll model trained with jitter).
  const double roll = r->Range(-shape.roll, shape.roll);
  const bool mirror = r->Uniform() < 0.5;
  const int32_t P = static_cast<int32_t>(2.0 * B) + 8;
  const double ox = 0.5 * B + r->Uniform(), oy = 0.5 * B + r->Uniform();
  const double k = B / 22.0;
  const double emx = ox + 11 * k + shape.faceDx, emy = oy + kEyeY22 * k + shape.faceDy;
  b->ed = kEyeDist22 * k;
  Placement pl{};
  pl.ax = (f.lx + f.rx) / 2;
  pl.ay = (f.ly + f.ry) / 2;
  pl.theta = atan2(f.ry - f.ly, f.rx - f.lx);
  pl.srcLength = srcEd;
  pl.modelLength = b->ed;
  // Pixel i of the rendering is centred on i - 0.5 model units; frame pixel
  // i (the rendering without its border) is centred on i + 0.5.
  pl.tx = emx - 1;
  pl.ty = emy - 1;
  pl.roll = roll;
  pl.mirror = mirror;
  Gray frame;
  RenderWindow(src, pl, P - 2, 1024, &frame.p);
  frame.w = frame.h = P;
  const double a = roll * M_PI / 180.0;
  for (int32_t e = 0; e < 2; ++e) {
    const double sg = e == 0 ? -0.5 : 0.5;
    b->ex[e] = emx + sg * b->ed * cos(a);
    b->ey[e] = emy + sg * b->ed * sin(a);
  }
  // The found box.
  const double be = shape.boxError;
  const int32_t w = static_cast<int32_t>(lround(B * exp(be * r->Range(-0.15, 0.15))));
  const double cx = ox + B / 2 + be * r->Range(-0.07, 0.07) * B, cy = oy + B / 2 + be * r->Range(-0.07, 0.07) * B;
  b->w = w;
  b->fx = static_cast<int32_t>(lround(cx - w / 2.0));
  b->fy = static_cast<int32_t>(lround(cy - w / 2.0));
  if (b->fx < 1 || b->fy < 1 || b->fx + w + 1 >= P || b->fy + w + 1 >= P) return false;
  // The eye search's patch (still mode, brightness class 0, upright view).
  const int32_t h = w;
  int32_t sN = 1024, rN = 1024;
  if (static_cast<int64_t>(w) * h > 5202 || w <= 50) {
    sN = 52224 / w;
    rN = (w << 10) / 51;
  }
  const int32_t Wu = R10(static_cast<int64_t>(w) * sN);
  const int32_t Hu = R10(static_cast<int64_t>(R10(717LL * h)) * sN);
  if (Wu < 16 || Hu < 16) return false;
  const int32_t We = (Wu + 1) & ~1, He = (Hu + 1) & ~1;
  b->s = sN;
  b->bandTop = R10(280LL * h) - ((717 * h + 512) >> 11);
  b->patch.w = We;
  b->patch.h = He;
  b->patch.p.assign(static_cast<size_t>(We) * He, 0);
  DqBuffer sb{}, db{};
  sb.width = static_cast<uint32_t>(P);
  sb.height = static_cast<uint32_t>(P);
  sb.pixels = frame.p.data();
  db.width = static_cast<uint32_t>(We);
  db.height = static_cast<uint32_t>(He);
  db.pixels = b->patch.p.data();
  DqRotatePatch(&sb, &db, 0, b->fx, b->fy + b->bandTop, b->fx + w / 2, b->fy + h / 2, rN);
  b->levels = 0;
  if (sN != 1024) {
    for (uint32_t sc : {1390u, 1243u, 1097u, 1024u}) b->scales[b->levels++] = sc;
  } else {
    const int32_t e = (341 * w + 512) >> 10;
    const int32_t e2 = R10(931LL * e);
    auto q = [](int64_t v) { return static_cast<uint32_t>(R10(74898 * v)); };
    b->scales[b->levels++] = q(R10(1126LL * e));
    b->scales[b->levels++] = q(e);
    b->scales[b->levels++] = q(e2);
    b->scales[b->levels++] = q(R10(931LL * e2));
  }
  return true;
}

// Where the eye search reports the centre of a lone candidate window at
// (bx, by) of recorded size S (frame pixels; upright patch).
void ReportedEye(const EyeBand& b, int32_t bx, int32_t by, int32_t S, double* X, double* Y) {
  int32_t xe = bx, ye = by, we = S;
  if (b.s != 1024) {
    xe = static_cast<int32_t>((static_cast<int64_t>(bx) << 10) / b.s);
    ye = static_cast<int32_t>((static_cast<int64_t>(by) << 10) / b.s);
    we = static_cast<int32_t>((static_cast<uint32_t>(S) << 10) / static_cast<uint32_t>(b.s));
  }
  const int64_t fX = b.fx + xe, fY = b.fy + b.bandTop + ye;
  const int64_t Z = static_cast<int64_t>(b.ed) * 512;
  const int64_t side = (Z + 512) >> 10;
  const int64_t nx = (we * 512LL + fX * 1024 - Z / 2 + 512) >> 10;
  const int64_t ny = (we * 512LL + fY * 1024 - Z / 2 + 512) >> 10;
  *X = nx + side / 2.0;
  *Y = ny + side / 2.0;
}

// The eye window of a band at one level whose reported centre is nearest
// the true eye (ties broken by the random source among those within 0.04
// eye distances): the windows around it are left out of the negatives.
// Returns false when the level's window does not fit.
bool BestEyeWindow(const EyeBand& b, int32_t eye, int32_t level, Rng* r, int32_t* bx, int32_t* by) {
  const uint32_t scale = b.scales[level];
  const int32_t S = static_cast<int32_t>((14ull * scale + 512) >> 10);
  const int32_t z = static_cast<int32_t>((14ull * scale) >> 10);
  const double px = (b.ex[eye] - b.fx) * b.s / 1024.0, py = (b.ey[eye] - b.fy - b.bandTop) * b.s / 1024.0;
  const int32_t x0 = static_cast<int32_t>(lround(px - S / 2.0)), y0 = static_cast<int32_t>(lround(py - S / 2.0));
  struct Cand { int32_t x, y; double err; };
  std::vector<Cand> c;
  double best = 1e9;
  for (int32_t y = y0 - 3; y <= y0 + 3; ++y) {
    for (int32_t x = x0 - 3; x <= x0 + 3; ++x) {
      if (x < 1 || y < 1 || x + z + 1 > b.patch.w || y + z + 1 > b.patch.h) continue;
      double X, Y;
      ReportedEye(b, x, y, S, &X, &Y);
      const double err = hypot(X - b.ex[eye], Y - b.ey[eye]);
      c.push_back({x, y, err});
      best = std::min(best, err);
    }
  }
  if (c.empty()) return false;
  const double lim = std::max(best, 0.04 * b.ed);
  std::vector<Cand> ok;
  for (const Cand& k : c) {
    if (k.err <= lim) ok.push_back(k);
  }
  const Cand& k = ok[r->Next() % ok.size()];
  *bx = k.x;
  *by = k.y;
  return true;
}

// Positive windows of the eye model, cut from the eye search's own patches
// with the eye where the search would report it. For every training eye a
// patch is made as the search makes it (a face size of the detector's range,
// a found box drawn off the true one, normalised and cut by the run time's
// rotation). At one of the search's levels the window nearest the eye is
// taken, and the face is drawn again moved by the fraction of a pixel that
// puts its eye on the point the search's integer mapping back to the frame
// reports for that window (less the lead, plus jitter). The windows rendered
// straight from the source at the window scale placed every eye the same way
// in the window, while that mapping loses part of a frame pixel on the faces
// the search scales up and none on the others.
std::vector<Sample> MakeEyePositives(const std::vector<FaceLabel>& labels, size_t cap, Images* images,
                                     uint64_t seed) {
  std::vector<PositiveJob> jobs;
  for (const FaceLabel& f : labels) {
    if (f.split != kTrain || f.view != kViewFrontal || !f.hasEyes) continue;
    for (int32_t e = 0; e < 2; ++e) jobs.push_back({&f, e, 0});
  }
  return DrawPositives(std::move(jobs), cap, images, seed, [&](const PositiveJob& j, const Gray& g, Sample* out) {
    const uint64_t rs = seed ^ 0xE7Eull ^ (HashText(j.f->name) + 7919ull * (16 * j.eye));
    EyeBandShape shape;
    shape.boxError = kEyePositiveBoxError;
    shape.roll = kEyePositiveRoll;
    EyeBand b;
    {
      Rng r(rs);
      if (!MakeEyeBand(g, *j.f, &r, &b, shape) || b.levels <= 0) return false;
    }
    Rng r2(rs ^ 0x5EEDull);
    const int32_t level = static_cast<int32_t>(r2.Next() % static_cast<uint64_t>(b.levels));
    const uint32_t scale = b.scales[level];
    const int32_t S = static_cast<int32_t>((14ull * scale + 512) >> 10);
    const int32_t n = static_cast<int32_t>((14ull * scale) >> 10);
    if (n < 14) return false;
    const double px = (b.ex[j.eye] - b.fx) * b.s / 1024.0, py = (b.ey[j.eye] - b.fy - b.bandTop) * b.s / 1024.0;
    const int32_t x = static_cast<int32_t>(lround(px - S / 2.0)), y = static_cast<int32_t>(lround(py - S / 2.0));
    double X, Y;
    ReportedEye(b, x, y, S, &X, &Y);
    const double lead = kEyePositiveLead * 1024.0 / b.s;
    shape.faceDx = X - b.ex[j.eye] - lead + r2.Range(-kEyePositiveJitter, kEyePositiveJitter) * b.ed;
    shape.faceDy = Y - b.ey[j.eye] - lead + r2.Range(-kEyePositiveJitter, kEyePositiveJitter) * b.ed;
    EyeBand m;
    {
      Rng r(rs);
      if (!MakeEyeBand(g, *j.f, &r, &m, shape) || m.levels != b.levels) return false;
    }
    if (x < 1 || y < 1 || x + n + 1 > m.patch.w || y + n + 1 > m.patch.h) return false;
    // The window with its border, as the search evaluates it at (x, y).
    const int32_t P = n + 2;
    out->patch.assign(static_cast<size_t>(P) * P, 0);
    for (int32_t yy = 0; yy < P; ++yy) {
      memcpy(&out->patch[static_cast<size_t>(yy) * P],
             &m.patch.p[static_cast<size_t>(y - 1 + yy) * m.patch.w + (x - 1)], static_cast<size_t>(P));
    }
    return FinishSample(out, n, 14, scale);
  });
}

// ---------------------------------------------------------------------------
// Feature pool.
struct Pool {
  std::vector<DqRectClassifier> rects;
  std::vector<DqBlockClassifier> blocks;
};

int16_t gProbe[256];

bool RectFits(uint8_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t side) {
  int32_t a1 = 1, b1 = 0;
  switch (kind) {
    case 10: a1 = 0; b1 = 1; break;
    case 11: a1 = 2; break;
    case 12: a1 = 0; b1 = 2; break;
    case 13: b1 = 1; break;
    case 14: a1 = 2; b1 = 2; break;
    case 16: a1 = 0; b1 = 3; break;
    default: break;
  }
  return x - w >= 0 && y - h >= 0 && x + a1 * w <= side && y + b1 * h <= side;
}

Pool MakePool(const Spec& s, Rng* rng, size_t rectCap) {
  Pool p;
  const bool eye = s.id == 2;
  std::vector<uint8_t> rk = eye ? std::vector<uint8_t>{10, 12, 14, 16}
                                : std::vector<uint8_t>{9, 10, 11, 12, 13};
  std::vector<uint8_t> bk = eye ? std::vector<uint8_t>{0, 1, 2, 3, 5, 6, 7, 8}
                                : std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<DqRectClassifier> all;
  for (uint8_t k : rk) {
    for (int32_t w = 1; w <= s.side / 2; ++w) {
      for (int32_t h = 1; h <= s.side / 2; ++h) {
        for (int32_t x = 0; x <= s.side; ++x) {
          for (int32_t y = 0; y <= s.side; ++y) {
            if (!RectFits(k, x, y, w, h, s.side)) continue;
            DqRectClassifier r{};
            r.kind = k;
            r.x = uint8_t(x); r.y = uint8_t(y); r.w = uint8_t(w); r.h = uint8_t(h);
            r.shift = 6;
            r.lut = gProbe;
            all.push_back(r);
          }
        }
      }
    }
  }
  for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[rng->Next() % i]);
  if (all.size() > rectCap) all.resize(rectCap);
  p.rects = all;
  for (uint8_t k : bk) {
    for (int32_t x = 1; x <= s.side - 2; ++x) {
      for (int32_t y = 1; y <= s.side - 2; ++y) {
        DqBlockClassifier b{};
        b.kind = k;
        b.x = uint8_t(x); b.y = uint8_t(y);
        b.lut = gProbe;
        p.blocks.push_back(b);
      }
    }
  }
  return p;
}

inline int32_t EvalRect(const DqWindowContext& c, const DqRectClassifier& r) {
  return c.features->eval[r.kind](&c, reinterpret_cast<const DqWeakClassifier*>(&r));
}
inline int32_t EvalBlock(const DqWindowContext& c, const DqBlockClassifier& b) {
  return c.features->eval[b.kind](&c, reinterpret_cast<const DqWeakClassifier*>(&b));
}

// Chooses each rectangle feature's shift so that the values of a sample of
// windows spread over the 64 bins without saturating.
void ChooseShifts(Pool* p, const std::vector<const Sample*>& probe) {
  ParallelFor(static_cast<int32_t>(p->rects.size()), [&](int32_t i) {
    DqRectClassifier r = p->rects[i];
    int32_t best = 6;
    double bestScore = -1e9;
    for (int32_t sh = 2; sh <= 9; ++sh) {
      r.shift = uint8_t(sh);
      int32_t hist[64] = {};
      for (const Sample* s : probe) {
        const DqWindowContext c = ContextOf(s->win, &DqFeatureTableRoll0);
        ++hist[EvalRect(c, r)];
      }
      const double n = static_cast<double>(probe.size());
      const double sat = (hist[0] + hist[63]) / n;
      double ent = 0;
      for (int32_t b = 0; b < 64; ++b) {
        if (hist[b]) ent -= hist[b] / n * log(hist[b] / n);
      }
      const double score = ent - 8 * sat;
      if (score > bestScore) {
        bestScore = score;
        best = sh;
      }
    }
    p->rects[i].shift = uint8_t(best);
  });
}

// ---------------------------------------------------------------------------
// Boosting state.
struct Trainer {
  Spec spec;
  Pool pool;
  int32_t F = 0;  // features: rects then blocks
  std::vector<uint8_t> vals;  // [feature][sample]
  int32_t N = 0, nPos = 0;
  std::vector<int8_t> y;       // +1 / -1
  std::vector<double> Fx;      // real-valued strong classifier
  std::vector<int32_t> S;      // integer running sum of the stored tables
  std::vector<char> alive;     // positives still accepted; negatives present
  std::vector<Sample> negSamples;  // the negatives' windows (for re-evaluation)
  // Chosen classifiers.
  std::vector<int32_t> chosen;
  std::vector<std::vector<int16_t>> luts;       // stored (non-negative) tables
  std::vector<std::vector<double>> realLuts;    // real responses
  std::vector<int32_t> thresholds;
  int32_t lossPerRound = 1;
  double K = 256.0;

  int32_t Bins(int32_t f) const { return f < static_cast<int32_t>(pool.rects.size()) ? 64 : 256; }

  void Column(const Sample& s, int32_t i) {
    const DqWindowContext c = ContextOf(s.win, &DqFeatureTableRoll0);
    const int32_t nr = static_cast<int32_t>(pool.rects.size());
    for (int32_t f = 0; f < nr; ++f) vals[size_t(f) * N + i] = uint8_t(EvalRect(c, pool.rects[f]));
    for (int32_t f = nr; f < F; ++f) vals[size_t(f) * N + i] = uint8_t(EvalBlock(c, pool.blocks[f - nr]));
  }

  // Sums of the chosen classifiers for sample i.
  void Rescore(int32_t i) {
    double fx = 0;
    int32_t sum = 0;
    bool pass = true;
    for (size_t t = 0; t < chosen.size(); ++t) {
      const uint8_t v = vals[size_t(chosen[t]) * N + i];
      fx += realLuts[t][v];
      sum += luts[t][v];
      if (sum < thresholds[t]) pass = false;
    }
    Fx[i] = fx;
    S[i] = sum;
    alive[i] = pass;
  }
};

// Picks the classifier of the next round among features [f0, f1).
void BoostRound(Trainer* T, int32_t f0, int32_t f1) {
  const int32_t N = T->N;
  std::vector<double> w(N, 0.0);
  double wp = 0, wn = 0;
  for (int32_t i = 0; i < N; ++i) {
    if (!T->alive[i]) continue;
    w[i] = exp(-T->y[i] * T->Fx[i]);
    (T->y[i] > 0 ? wp : wn) += w[i];
  }
  // When the mining found no window that the cascade still accepts (the
  // profile model, with few positives, gets there), the negatives it last
  // held keep the boosting going; without them the weights would divide by
  // zero.
  if (wn <= 0) {
    for (int32_t i = 0; i < N; ++i) {
      if (T->y[i] > 0) continue;
      w[i] = exp(T->Fx[i]);
      wn += w[i];
    }
  }
  if (wp <= 0 || wn <= 0) wp = wn = 1;
  for (int32_t i = 0; i < N; ++i) w[i] *= T->y[i] > 0 ? 0.5 / wp : 0.5 / wn;
  const int32_t nf = f1 - f0;
  std::vector<double> Z(nf, 1e30);
  ParallelFor(nf, [&](int32_t k) {
    const int32_t f = f0 + k;
    const int32_t bins = T->Bins(f);
    double hp[256] = {}, hn[256] = {};
    const uint8_t* v = &T->vals[size_t(f) * N];
    for (int32_t i = 0; i < N; ++i) {
      if (T->y[i] > 0) hp[v[i]] += w[i];
      else hn[v[i]] += w[i];
    }
    double z = 0;
    for (int32_t b = 0; b < bins; ++b) z += sqrt(hp[b] * hn[b]);
    // A small cost for tables that fit a handful of windows.
    Z[k] = z;
  });
  int32_t best = 0;
  for (int32_t k = 1; k < nf; ++k) {
    if (Z[k] < Z[best]) best = k;
  }
  const int32_t f = f0 + best;
  const int32_t bins = T->Bins(f);
  std::vector<double> hp(bins, 0.0), hn(bins, 0.0);
  const uint8_t* v = &T->vals[size_t(f) * N];
  for (int32_t i = 0; i < N; ++i) {
    if (T->y[i] > 0) hp[v[i]] += w[i];
    else hn[v[i]] += w[i];
  }
  const double eps = 1.0 / (4.0 * N);
  std::vector<double> h(bins);
  std::vector<int32_t> qi(bins);
  int32_t lo = 1 << 30;
  for (int32_t b = 0; b < bins; ++b) {
    h[b] = std::clamp(0.5 * log((hp[b] + eps) / (hn[b] + eps)), -2.5, 2.5);
    qi[b] = static_cast<int32_t>(lround(h[b] * T->K));
    lo = std::min(lo, qi[b]);
  }
  std::vector<int16_t> lut(bins);
  std::vector<double> real(bins);
  for (int32_t b = 0; b < bins; ++b) {
    lut[b] = static_cast<int16_t>(qi[b] - lo);
    real[b] = qi[b] / T->K;
  }
  T->chosen.push_back(f);
  T->luts.push_back(lut);
  T->realLuts.push_back(real);
  // Update sums, then the cumulative threshold: it may drop at most
  // lossPerRound of the positives still accepted.
  std::vector<int32_t> posSums;
  for (int32_t i = 0; i < N; ++i) {
    const uint8_t b = v[i];
    T->Fx[i] += real[b];
    T->S[i] += lut[b];
    if (T->y[i] > 0 && T->alive[i]) posSums.push_back(T->S[i]);
  }
  std::sort(posSums.begin(), posSums.end());
  int32_t th = posSums.empty() ? 0 : posSums[std::min<size_t>(T->lossPerRound, posSums.size() - 1)];
  if (T->lossPerRound == 0 && !posSums.empty()) th = posSums[0];
  if (!T->thresholds.empty()) th = std::max(th, T->thresholds.back());
  T->thresholds.push_back(th);
  for (int32_t i = 0; i < N; ++i) {
    if (T->alive[i] && T->S[i] < th) T->alive[i] = 0;
  }
}

// ---------------------------------------------------------------------------
// Negative sources: scenes scanned with the partial cascade.
struct NegImage {
  const Gray* g;
  double ex[2], ey[2], er;  // excluded points (eye model: the eyes), er = 0 none
  // Eye patches: the eye search's own window scales, scanned at its step.
  uint32_t scales[4] = {0, 0, 0, 0};
  int32_t levels = 0;
  // Misfit frames: the true face box (centre and side, frame pixels); only
  // windows of the wrong size or place on it are taken. fs = 0: none.
  double fx = 0, fy = 0, fs = 0;
};

// A frame holding a training face at a known upright box of side B (the
// 22-unit window), rolled and mirrored like the positives, for misfit
// negatives. The frame is 2B + 8 pixels wide with the box in its middle.
bool MakeMisfitFrame(const Spec& s, const Gray& src, const FaceLabel& f, Rng* r, Gray* frame,
                     NegImage* ni) {
  if (!f.hasEyes) return false;
  const double srcEd = hypot(f.rx - f.lx, f.ry - f.ly);
  if (srcEd <= 4) return false;
  // The window of either side covers the whole face box, so the box sizes
  // are the model's window sizes.
  const double B = exp(r->Range(log(s.nMin), log(s.nMax)));
  const int32_t P = static_cast<int32_t>(2.0 * B) + 8;
  const double ox = 0.5 * B + 4 + r->Uniform(), oy = 0.5 * B + 4 + r->Uniform();
  const double k = B / 22.0;
  Placement pl{};
  pl.ax = (f.lx + f.rx) / 2;
  pl.ay = (f.ly + f.ry) / 2;
  pl.theta = atan2(f.ry - f.ly, f.rx - f.lx);
  pl.srcLength = srcEd;
  pl.modelLength = kEyeDist22 * k;
  // Pixel i of the rendering is centred on i - 0.5 model units; frame pixel
  // i (the rendering without its border) is centred on i + 0.5.
  pl.tx = ox + 11 * k - 1;
  pl.ty = oy + kEyeY22 * k - 1;
  pl.roll = s.roll + r->Range(-s.rollJitter, s.rollJitter);
  pl.mirror = r->Uniform() < 0.5;
  RenderWindow(src, pl, P - 2, 1024, &frame->p);
  frame->w = frame->h = P;
  *ni = NegImage{};
  ni->fx = ox + B / 2;
  ni->fy = oy + B / 2;
  ni->fs = B;
  return true;
}

// The partial cascade of the trainer as a model set for the window evaluation.
struct Partial {
  std::vector<DqRectClassifier> rects;
  std::vector<DqBlockClassifier> blocks;
  DqStage stages[2];
  DqCascade cascade{};
  DqModelSet set{};
};

void MakePartial(const Trainer& T, Partial* p) {
  const int32_t nr = static_cast<int32_t>(T.pool.rects.size());
  p->rects.clear();
  p->blocks.clear();
  for (size_t t = 0; t < T.chosen.size(); ++t) {
    const int32_t f = T.chosen[t];
    if (f < nr) {
      DqRectClassifier r = T.pool.rects[f];
      r.threshold = T.thresholds[t];
      r.lut = T.luts[t].data();
      p->rects.push_back(r);
    } else {
      DqBlockClassifier b = T.pool.blocks[f - nr];
      b.threshold = T.thresholds[t];
      b.lut = T.luts[t].data();
      p->blocks.push_back(b);
    }
  }
  p->stages[0] = DqStage{p->rects.data(), uint32_t(p->rects.size()), kDqRectStride};
  p->stages[1] = DqStage{p->blocks.data(), uint32_t(p->blocks.size()), kDqBlockStride};
  p->cascade.stages = p->stages;
  p->cascade.stageCount = p->blocks.empty() ? 1 : 2;
  p->cascade.offset = T.thresholds.empty() ? 0 : T.thresholds.back();
  p->cascade.scale = 1;
  p->cascade.weakCount = uint32_t(T.chosen.size());
  p->set = DqModelSet{};
  const int32_t table = DqCascadeTableIndex(T.spec.oop);
  p->set.cascades[table][DqCascadeSlot(0, T.spec.side, 0)] = &p->cascade;
  // A turned view covers both sides: the run time's side test sends a window
  // to the mirrored side, which evaluates the same cascade on mirrored features.
  if (T.spec.oop != 0) {
    p->set.cascades[DqCascadeTableIndex(-T.spec.oop)][DqCascadeSlot(0, T.spec.side, 0)] = &p->cascade;
  }
}

struct Miner {
  std::vector<NegImage> images;
  size_t cursor = 0;
  int32_t pass = 0;
  int64_t windowsTried = 0;
};

// Scans one image with the partial cascade and returns up to cap accepted
// windows as samples.
void MineImage(const Trainer& T, const Partial& part, const NegImage& ni, int32_t pass,
               size_t cap, uint64_t seed, std::vector<Sample>* out, int64_t* tried) {
  const Gray& g = *ni.g;
  const Spec& s = T.spec;
  PlaneEval pe;
  pe.Set(g.p.data(), g.w, g.h, 0);
  pe.d.models = &part.set;
  Rng r(seed);
  struct Hit { int32_t x, y, n; uint32_t scale; bool mirrored; };
  std::vector<Hit> hits;
  const int32_t maxN = std::min(g.w, g.h) - 3;
  if (ni.fs > 0) {
    // Misfit frame: every window size from kMisfitLo to kMisfitMax of the
    // face box at a step of one pixel, positions within kMisfitShiftMax of
    // the box centre; windows that fit the face are left out.
    const int32_t nLo = static_cast<int32_t>(ceil(kMisfitLo * ni.fs));
    const int32_t nHi = static_cast<int32_t>(floor(kMisfitMax * ni.fs));
    for (int32_t n = std::max(nLo, 8); n <= std::min(nHi, maxN); ++n) {
      const uint32_t scale = static_cast<uint32_t>(((static_cast<uint64_t>(n) << 10) + s.side - 1) / s.side);
      if (static_cast<int32_t>((static_cast<uint64_t>(s.side) * scale) >> 10) != n) continue;
      pe.SetScale(s.side, scale);
      const double ratio = n / ni.fs;
      const bool sizeFits = ratio <= kMisfitHi;
      const double box = n;
      for (int32_t y = 1; y + n + 1 < g.h; ++y) {
        for (int32_t x = 1; x + n + 1 < g.w; ++x) {
          const double dx = (x + box / 2 - ni.fx) / ni.fs, dy = (y + box / 2 - ni.fy) / ni.fs;
          const double off = std::max(fabs(dx), fabs(dy));
          if (off > kMisfitShiftMax) continue;
          if (sizeFits && off <= kMisfitShift) continue;
          pe.d.viewRoll = 0;
          pe.d.viewOutOfPlane = s.oop;
          ++*tried;
          const int32_t v = DqEvaluateWindow(&pe.d, x, y, DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK);
          if (v >= 0) hits.push_back({x, y, n, scale, false});
        }
      }
    }
  }
  double n0 = s.nMin * exp(r.Range(0, log(1.15)));
  int32_t level = 0;
  for (double nf = n0; ni.fs > 0 ? false : ni.levels > 0 ? level < ni.levels : nf <= maxN; nf *= 1.15, ++level) {
    const uint32_t scale = ni.levels > 0 ? ni.scales[level] : static_cast<uint32_t>(nf * 1024.0 / s.side);
    pe.SetScale(s.side, scale);
    const int32_t n = static_cast<int32_t>((static_cast<uint64_t>(s.side) * scale) >> 10);
    if (n < 8 || n + 3 > std::min(g.w, g.h)) continue;
    const int32_t step = ni.levels > 0 ? 1 : std::max(2, (n * 49 + 512) >> 10) + (pass & 1);
    const int32_t ox = 1 + r.Int(step), oy = 1 + r.Int(step);
    for (int32_t y = oy; y + n + 1 < g.h; y += step) {
      for (int32_t x = ox; x + n + 1 < g.w; x += step) {
        if (ni.er > 0) {
          const double cx = x + n / 2.0, cy = y + n / 2.0;
          bool near = false;
          for (int32_t e = 0; e < 2; ++e) {
            near |= hypot(cx - ni.ex[e], cy - ni.ey[e]) < ni.er;
          }
          if (near) continue;
        }
        pe.d.viewRoll = 0;
        pe.d.viewOutOfPlane = s.oop;
        ++*tried;
        // Turned views: the run time's side test picks the side (and so the
        // mirrored or plain features); the window is kept as it is evaluated.
        const uint32_t mode = s.oop != 0 ? uint32_t(DQ_EVAL_MEASURE_CONTRAST)
                                         : uint32_t(DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK);
        const int32_t v = DqEvaluateWindow(&pe.d, x, y, mode);
        if (v >= 0) hits.push_back({x, y, n, scale, pe.d.viewOutOfPlane < 0});
      }
    }
  }
  for (size_t i = hits.size(); i > 1; --i) std::swap(hits[i - 1], hits[r.Next() % i]);
  if (hits.size() > cap) hits.resize(cap);
  for (const Hit& h : hits) {
    Sample sm;
    const int32_t P = h.n + 2;
    sm.patch.assign(size_t(P) * P, 0);
    for (int32_t yy = 0; yy < P; ++yy) {
      memcpy(&sm.patch[size_t(yy) * P], &g.p[size_t(h.y - 1 + yy) * g.w + (h.x - 1)], size_t(P));
    }
    if (h.mirrored) MirrorPatch(&sm.patch, h.n);
    if (FinishSample(&sm, h.n, s.side, h.scale)) out->push_back(std::move(sm));
  }
}

// Refills the dead negative slots with windows the partial cascade accepts.
// Returns the number of slots filled.
// Mines up to want windows that the partial cascade accepts from the images
// of a miner, continuing where its last call stopped.
void MineWindows(const Trainer& T, const Partial& part, Miner* M, size_t want, uint64_t seed,
                 std::vector<Sample>* got) {
  if (M->images.empty() || want == 0) return;
  const size_t goal = got->size() + want;
  const size_t baseCap = std::max<size_t>(3, want / 400);
  const int32_t batch = 32;
  size_t visited = 0;
  // At most DQ_SWEEPS (default 3) sweeps over the images per refill; later
  // sweeps take more windows of each image.
  const char* sw = getenv("DQ_SWEEPS");
  const size_t sweeps = sw ? std::clamp<size_t>(size_t(atoi(sw)), 1, 3) : 3;
  while (got->size() < goal && visited < sweeps * M->images.size()) {
    const size_t cap = baseCap * (1 + 3 * (visited / M->images.size()));
    std::vector<std::vector<Sample>> res(batch);
    std::vector<int64_t> tried(batch, 0);
    const size_t base = M->cursor;
    ParallelFor(batch, [&](int32_t b) {
      const size_t idx = (base + size_t(b)) % M->images.size();
      MineImage(T, part, M->images[idx], M->pass, cap,
                seed ^ (idx * 1000003ull + M->pass * 7ull + T.chosen.size() * 131ull), &res[b], &tried[b]);
    });
    for (int32_t b = 0; b < batch; ++b) {
      M->windowsTried += tried[b];
      for (auto& s : res[b]) {
        if (got->size() < goal) got->push_back(std::move(s));
      }
    }
    M->cursor += batch;
    visited += batch;
    if (M->cursor >= M->images.size()) {
      M->cursor = 0;
      ++M->pass;
    }
  }
}

// Refills the dead negative slots with windows the partial cascade accepts:
// the model's share of misfit windows of training faces first, the rest
// from the scenes. Returns the number of slots filled.
int32_t RefillNegatives(Trainer* T, Miner* M, Miner* misfits, uint64_t seed) {
  std::vector<int32_t> free;
  for (int32_t i = T->nPos; i < T->N; ++i) {
    if (!T->alive[i]) free.push_back(i);
  }
  if (free.empty()) return 0;
  Partial part;
  MakePartial(*T, &part);
  std::vector<Sample> got;
  const size_t want = free.size();
  const size_t wantMisfit = static_cast<size_t>(T->spec.misfitShare * static_cast<double>(want));
  MineWindows(*T, part, misfits, wantMisfit, seed ^ 0x4D15ull, &got);
  MineWindows(*T, part, M, want - got.size(), seed, &got);
  const int32_t filled = static_cast<int32_t>(got.size());
  ParallelFor(filled, [&](int32_t k) { T->Column(got[k], free[k]); });
  for (int32_t k = 0; k < filled; ++k) {
    const int32_t i = free[k];
    T->Rescore(i);
    T->negSamples[i - T->nPos] = std::move(got[k]);
  }
  return filled;
}

// Passing rate of the partial cascade over the mined windows so far.
double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// ---------------------------------------------------------------------------
// Orders the second cascade: within each stage, greedily the classifier
// that, with a threshold keeping the same positives, rejects the most hard
// negatives (windows that passed the first cascade's early part).
void OrderSecond(const Trainer& T, int32_t nr, int32_t nb, TrainedCascade* second,
                 const std::vector<int32_t>& posIdx, const std::vector<int32_t>& negIdx,
                 int32_t lossPerRound, int32_t finalTh) {
  const size_t total = T.chosen.size();
  std::vector<int32_t> sums(T.N, 0);
  std::vector<char> negAlive(T.N, 1), posAlive(T.N, 1);
  int32_t prevTh = 0;
  std::vector<char> used(total, 0);
  for (int32_t stage = 0; stage < 2; ++stage) {
    const int32_t begin = stage == 0 ? 0 : nr, end = stage == 0 ? nr : nr + nb;
    for (int32_t pos = begin; pos < end; ++pos) {
      int32_t best = -1, bestRej = -1, bestTh = 0;
      for (int32_t t = begin; t < end; ++t) {
        if (used[t]) continue;
        const uint8_t* v = &T.vals[size_t(T.chosen[t]) * T.N];
        std::vector<int32_t> ps;
        for (int32_t i : posIdx) {
          if (posAlive[i]) ps.push_back(sums[i] + T.luts[t][v[i]]);
        }
        std::sort(ps.begin(), ps.end());
        int32_t th = ps.empty() ? 0 : ps[std::min<size_t>(lossPerRound, ps.size() - 1)];
        th = std::max(th, prevTh);
        int32_t rej = 0;
        for (int32_t i : negIdx) {
          if (negAlive[i] && sums[i] + T.luts[t][v[i]] < th) ++rej;
        }
        if (rej > bestRej) {
          bestRej = rej;
          best = t;
          bestTh = th;
        }
      }
      used[best] = 1;
      const uint8_t* v = &T.vals[size_t(T.chosen[best]) * T.N];
      for (int32_t i = 0; i < T.N; ++i) sums[i] += T.luts[best][v[i]];
      if (pos == nr + nb - 1) bestTh = std::max(bestTh, finalTh);
      for (int32_t i : posIdx) {
        if (sums[i] < bestTh) posAlive[i] = 0;
      }
      for (int32_t i : negIdx) {
        if (sums[i] < bestTh) negAlive[i] = 0;
      }
      prevTh = bestTh;
      second->order[stage].push_back(stage == 0 ? best : best - nr);
      second->thresholds[stage].push_back(bestTh);
    }
  }
  second->offset = prevTh;
}

// ---------------------------------------------------------------------------
// Calibration: the whole detector on composites of calibration faces in
// calibration scenes.
// Rolled frontal faces are kept only when the upright model accepts them in
// the track's local search on the patch turned upright, so the roll models
// are calibrated beside the upright models (companions, left unchanged).
void Calibrate(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
               const std::vector<SceneFile>& scenes, const std::string& dataRoot,
               const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kCalib;
  o.images = 120;
  o.seed = kSeed + s.id;
  o.views = {s.view};
  o.rolls = {s.view == kViewFrontal ? static_cast<int32_t>(-s.roll) : 0};
  // The roll models at the roll of their view (model 5's jitter is centred
  // off its view, towards the upright model's range).
  if (s.id == 5 || s.id == 6) o.rolls = {static_cast<int32_t>(lround(s.roll / 15.0) * 15)};
  o.minSize = s.id == 7 ? 14 : 24;
  o.maxSize = s.id == 7 ? 22 : 90;
  std::vector<SynthImage> set = MakeSynthSet(labels, scenes, dataRoot, o);
  // Scale grid: the face threshold of a window sum is 350; try scales and
  // keep the one with the best recall at no more than 0.3 false positives
  // per image.
  const std::vector<uint32_t> coarseScales = {600,   900,   1300,  1800,  2500,  3500,  5000,
                                              7000,  10000, 14000, 20000, 28000, 40000, 56000};
  // The upright models: a finer grid, and the scale that maximises recall
  // less false positives per image. Their false positives add to every
  // view's and every subset's, and the models they serve (eyes, roll) are
  // calibrated beside them.
  const bool upright = s.id == 4 || s.id == 7;
  const std::vector<uint32_t> fineScales = {500,  600,  700,  800,  900,  1000, 1150, 1300, 1500,
                                            1800, 2100, 2500, 3000, 3500, 5000, 7000, 10000};
  const std::vector<uint32_t>& scales = upright ? fineScales : coarseScales;
  double bestRecall = -1, bestMerit = -1e9;
  uint32_t bestScale = 2000;
  std::vector<TrainedModel> one = {*m};
  one.insert(one.end(), companions.begin(), companions.end());
  for (uint32_t sc : scales) {
    one[0].cascade[0].scale = sc;
    one[0].cascade[1].scale = sc;
    BuiltSet* b = BuildModelSet(one);
    EvalOptions eo;
    eo.eyes = false;
    // The default still schedule has no view at 30 degrees (only the roll
    // pre-check at 0 leads there); the engine's angle list has them.
    eo.engineAngles = s.id == 5 || s.id == 6;
    EvalFigures fig = EvaluateDetector(BuiltSetModels(b), set, eo);
    FreeBuiltSet(b);
    fprintf(stderr, "  calibrate model %u scale %u: recall %.3f fp/image %.3f\n", s.id, sc,
            fig.recall, fig.fpPerImage);
    // The turned views run on every image beside the frontal ones, so their
    // false positives add to every subset's: they get a tighter cap.
    const double fpCap = s.view == kViewFrontal ? 0.3 : 0.05;
    if (upright) {
      // The small window scans many more positions per face; its false
      // positives weigh more.
      const double merit = fig.recall - (s.id == 7 ? 4.0 : 1.0) * fig.fpPerImage;
      if (merit > bestMerit) {
        bestMerit = merit;
        bestRecall = fig.recall;
        bestScale = sc;
      }
    } else if (fig.fpPerImage <= fpCap && fig.recall > bestRecall) {
      bestRecall = fig.recall;
      bestScale = sc;
    }
  }
  m->cascade[0].scale = bestScale;
  m->cascade[1].scale = bestScale;
  char buf[200];
  snprintf(buf, sizeof(buf), "calibration: scale %u, recall %.3f on %zu calibration images\n",
           bestScale, bestRecall, set.size());
  m->notes += buf;
}

// Calibration of a turned view's scale beside the shipped frontal models (4,
// 7, 5, 6 and the eye model 2; model 13 also beside model 9). A turned record
// that overlaps a frontal one never wins the merge, but it pulls the frontal
// box by its score, and a face found only by the turned model adds to the
// found frontal faces; so a scale is taken only when, on calibration
// composites and pictures of frontal faces, the frontal faces found and the
// eye pairs within 0.15 of the eye distance are no fewer than without the
// model, at most 2% of the frontal faces found before are now reported at a
// turned view or with a box moved by more than 2% of its side (the eye figure
// itself moves by a face or two on this set, the boxes show the cause), and
// when it adds at most 0.05 false positives per image on either set. Among those, the best recall of the
// turned calibration faces wins (the lowest scale on ties).
void CalibrateTurned(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
                     const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                     const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kCalib;
  o.images = 120;
  o.seed = kSeed + s.id;
  o.views = {s.view};
  o.rolls = {0};
  o.minSize = 24;
  o.maxSize = 90;
  const std::vector<SynthImage> turned = MakeSynthSet(labels, scenes, dataRoot, o);
  SynthSetOptions f;
  f.split = kCalib;
  f.images = 120;
  f.photos = 120;
  f.seed = kSeed + s.id + 1000;
  f.minSize = 24;
  f.maxSize = 120;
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
  const uint32_t scales[] = {600,   900,   1300,  1800,  2500,  3500,  5000,
                             7000,  10000, 14000, 20000, 28000, 40000, 56000};
  double bestRecall = -1;
  uint32_t bestScale = scales[0];
  std::vector<TrainedModel> all = {*m};
  all.insert(all.end(), companions.begin(), companions.end());
  for (uint32_t sc : scales) {
    all[0].cascade[0].scale = all[0].cascade[1].scale = sc;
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
            "  calibrate model %u scale %u: turned recall %.3f fp/image %.3f; frontal found %d, eyes "
            "within 0.15 %d (%.3f), fp/image %.3f, of %d found before %d turned and %d moved%s\n",
            s.id, sc, t.recall, t.fpPerImage, e.eyeFaces, e.eyeWithin15, share(e), e.fpPerImage, bc.both,
            bc.turned, bc.moved, ok ? "" : " (refused)");
    if (ok && t.recall > bestRecall) {
      bestRecall = t.recall;
      bestScale = sc;
    }
  }
  if (bestRecall < 0) {
    // No scale keeps the frontal figures: the lowest one, and a note.
    m->notes += "calibration: no scale keeps the frontal figures; not fit to ship\n";
    bestRecall = 0;
  }
  m->cascade[0].scale = m->cascade[1].scale = bestScale;
  std::string ids;
  for (const TrainedModel& c : companions) {
    ids += ' ';
    ids += std::to_string(c.id);
  }
  char buf[300];
  snprintf(buf, sizeof(buf),
           "calibration beside models%s: scale %u, turned recall %.3f (%.3f without) on %zu calibration "
           "images\n",
           ids.c_str(),
           bestScale, bestRecall, t0.recall, turned.size());
  m->notes += buf;
}

// Calibration of the eye model's scale: the whole detector with the upright
// models finds the faces of calibration composites and pictures; the scale
// that puts the most eye pairs within 0.15 of the eye distance wins.
void CalibrateEye(TrainedModel* m, const std::vector<FaceLabel>& labels,
                  const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                  const std::vector<TrainedModel>& companions) {
  SynthSetOptions o;
  o.split = kCalib;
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

int TrainOne(const Spec& s, const std::string& dataRoot, const std::string& workDir) {
  const double t0 = Seconds();
  for (int32_t i = 0; i < 256; ++i) gProbe[i] = int16_t(i);
  Images images;
  const std::vector<FaceLabel> labels = LoadFaceLabels(dataRoot);
  const std::vector<SceneFile> scenes = LoadSceneList(dataRoot);
  Rng rng(kSeed * 31 + s.id);
  const bool eye = s.id == 2;
  // The roll models take several jittered windows of every training face:
  // their soft-cascade thresholds keep every training positive, and the
  // rolled faces they missed were mostly small ones. Model 5 takes two:
  // it serves eight views, so the false positives that looser thresholds
  // let through count eight times (three windows raised the false
  // positives by about 30%); model 6 serves four and takes three.
  const bool rolled = s.view == kViewFrontal && s.roll != 0;
  const int32_t rolledCopies = s.id == 6 ? 3 : 2;
  size_t posCap = eye ? 10000 : rolled ? 10000u * rolledCopies : (s.view == kViewFrontal ? 10000 : 6000);
  int32_t copies = rolled ? rolledCopies : s.view == kViewFrontal ? 1 : 6;
  if (s.view == kViewProfile) copies = 12;
  if (s.copies > 0) {
    copies = s.copies;
    posCap = 60000;
  }
  std::vector<Sample> pos = eye ? MakeEyePositives(labels, posCap, &images, kSeed + s.id)
                               : MakePositives(s, labels, kTrain, copies, posCap, &images, false, kSeed + s.id);
  // Turned views: the run time tells the two sides apart with a hand-made
  // test and evaluates the minus side on mirrored features. Every positive is
  // trained in the form the run time evaluates it: a window that tests as the
  // minus side is mirrored. (Mirroring all positives by the majority side
  // left 15% of the half-profile windows in a form the run time never shows
  // the model.)
  if (s.view != kViewFrontal) {
    int32_t plus = 0;
    std::vector<int32_t> sides(pos.size(), 1);
    ParallelFor(static_cast<int32_t>(pos.size()), [&](int32_t i) { sides[i] = TurnedSide(pos[i], s.side, s.oop); });
    std::vector<Sample> kept;
    for (size_t i = 0; i < pos.size(); ++i) {
      Sample m = std::move(pos[i]);
      if (sides[i] > 0) {
        ++plus;
      } else {
        // The run time reads this window through the mirrored features
        // (and does not test it again), so the model sees it mirrored.
        MirrorPatch(&m.patch, m.win.n);
        if (!FinishSample(&m, m.win.n, s.side, m.win.scale)) continue;
      }
      kept.push_back(std::move(m));
    }
    fprintf(stderr, "model %u: %d of %zu positives test as the plus side, the others are mirrored\n", s.id,
            plus, pos.size());
    pos = std::move(kept);
  }
  fprintf(stderr, "model %u: %zu positive windows\n", s.id, pos.size());

  // Negative images: training scenes (and their mirrors); for the eye model
  // also the eye bands of training faces with the eyes left out.
  Miner miner;
  std::vector<std::unique_ptr<Gray>> owned;
  for (const SceneFile& f : scenes) {
    if (f.split != kTrain) continue;
    const Gray* g = images.Get(f.path);
    if (!g || g->w < 24 || g->h < 24) continue;
    miner.images.push_back({g, {0, 0}, {0, 0}, 0});
  }
  if (eye) {
    // The eye search's patches of training faces (a face size and a found
    // box drawn for each), with the windows near the eyes left out: what
    // the eye search accepts there elsewhere (eyebrows, eye corners, the
    // sides of the nose, hair, frames of glasses) becomes a negative.
    std::vector<const FaceLabel*> faces;
    for (const FaceLabel& f : labels) {
      if (f.split == kTrain && f.view == kViewFrontal && f.hasEyes) faces.push_back(&f);
    }
    for (const FaceLabel* f : faces) images.Get(f->path);
    const int32_t perFace = kEyeBandsPerFace;
    const size_t nb = faces.size() * static_cast<size_t>(perFace);
    std::vector<EyeBand> bands(nb);
    std::vector<char> ok(nb, 0);
    ParallelFor(static_cast<int32_t>(nb), [&](int32_t i) {
      const FaceLabel* f = faces[static_cast<size_t>(i) / perFace];
      const Gray* g = images.cache.at(f->path).get();
      if (!g) return;
      Rng r(kSeed ^ 0xB4D5ull ^ (HashText(f->name) * 31ull) ^ (static_cast<uint64_t>(i % perFace) * 0x9E37ull));
      ok[i] = MakeEyeBand(*g, *f, &r, &bands[i]);
    });
    for (size_t i = 0; i < nb; ++i) {
      if (!ok[i]) continue;
      const EyeBand& b = bands[i];
      NegImage ni{};
      const double edP = b.ed * b.s / 1024.0;
      for (int32_t e = 0; e < 2; ++e) {
        // The centre of the window that reports the eye best, at a middle level.
        Rng r(i * 2 + e);
        int32_t x = 0, y = 0;
        BestEyeWindow(b, e, 1, &r, &x, &y);
        const double z = static_cast<double>((14ull * b.scales[1]) >> 10);
        ni.ex[e] = x + z / 2;
        ni.ey[e] = y + z / 2;
      }
      ni.er = kEyeNegativeRadius * edP;
      ni.levels = b.levels;
      for (int32_t l = 0; l < b.levels; ++l) ni.scales[l] = b.scales[l];
      auto g = std::make_unique<Gray>(b.patch);
      ni.g = g.get();
      miner.images.push_back(ni);
      owned.push_back(std::move(g));
    }
  }
  // Turned views: clearly frontal training faces (nose within 0.08 eye
  // distances of the eye midpoint), upright, with a face box of 30 to 44
  // pixels in a picture of 64; the mining keeps the windows on them that the
  // partial cascade accepts.
  {
    const char* fn = getenv("DQ_FRONTAL_NEGATIVES");
    const int32_t want = fn ? atoi(fn) : s.frontalNegatives;
    int32_t added = 0;
    for (const FaceLabel& f : labels) {
      if (added >= want) break;
      if (f.split != kTrain || f.view != kViewFrontal || !f.hasEyes) continue;
      const double ed = hypot(f.rx - f.lx, f.ry - f.ly);
      if (ed < 8 || fabs(f.nx - (f.lx + f.rx) / 2) > 0.08 * ed) continue;
      const Gray* g = images.Get(f.path);
      if (!g) continue;
      Rng fr(kSeed ^ HashText("frontal-negative:" + f.name));
      const double B = fr.Range(30, 44);
      Placement pl{};
      pl.ax = (f.lx + f.rx) / 2;
      pl.ay = (f.ly + f.ry) / 2;
      pl.theta = atan2(f.ry - f.ly, f.rx - f.lx);
      pl.srcLength = ed;
      pl.modelLength = kEyeDist22 / 22.0 * B;
      pl.tx = 31;
      pl.ty = 31 - (11.0 - kEyeY22) / 22.0 * B;
      pl.mirror = fr.Uniform() < 0.5;
      auto face = std::make_unique<Gray>();
      std::vector<uint8_t> patch;
      RenderWindow(*g, pl, 62, 1024, &patch);
      face->w = face->h = 64;
      face->p = patch;
      miner.images.push_back({face.get(), {0, 0}, {0, 0}, 0});
      owned.push_back(std::move(face));
      ++added;
    }
    if (want > 0) fprintf(stderr, "model %u: %d frontal faces scanned for negatives\n", s.id, added);
  }
  if (s.turnedNegatives) {
    // The upright models also serve the views at 90, 180 and 270 degrees by
    // turning the window: so they also learn to reject turned scenes and
    // turned faces (a face seen a quarter or half turn away is no face of
    // that view). Each training scene once more, turned by a quarter, half or
    // three quarters; and turned training faces.
    const size_t nScenes = miner.images.size();
    for (size_t i = 0; i < nScenes; ++i) {
      owned.push_back(std::make_unique<Gray>(TurnGray(*miner.images[i].g, 1 + static_cast<int32_t>(i % 3))));
      miner.images.push_back({owned.back().get(), {0, 0}, {0, 0}, 0});
    }
    size_t added = 0, k = 0;
    for (const FaceLabel& f : labels) {
      if (f.split != kTrain || f.view != kViewFrontal || added >= 4000) continue;
      const Gray* g = images.Get(f.path);
      if (!g || g->w < 40 || g->h < 40) continue;
      owned.push_back(std::make_unique<Gray>(TurnGray(*g, 1 + static_cast<int32_t>(k++ % 3))));
      miner.images.push_back({owned.back().get(), {0, 0}, {0, 0}, 0});
      ++added;
    }
    fprintf(stderr, "model %u: %zu turned scenes and %zu turned faces for mining\n", s.id, nScenes, added);
  }
  // Misfit frames of training frontal faces (one per face).
  Miner misfits;
  if (s.misfitShare > 0) {
    std::vector<const FaceLabel*> faces;
    for (const FaceLabel& f : labels) {
      if (f.split == kTrain && f.view == kViewFrontal && f.hasEyes) faces.push_back(&f);
    }
    for (const FaceLabel* f : faces) images.Get(f->path);
    std::vector<Gray> frames(faces.size());
    std::vector<NegImage> nis(faces.size());
    std::vector<char> ok(faces.size(), 0);
    ParallelFor(static_cast<int32_t>(faces.size()), [&](int32_t i) {
      const Gray* g = images.cache.at(faces[i]->path).get();
      if (!g) return;
      Rng r(kSeed ^ 0x3A15F17ull ^ (HashText(faces[i]->name) * 31ull) ^ s.id);
      ok[i] = MakeMisfitFrame(s, *g, *faces[i], &r, &frames[i], &nis[i]);
    });
    for (size_t i = 0; i < faces.size(); ++i) {
      if (!ok[i]) continue;
      auto g = std::make_unique<Gray>(std::move(frames[i]));
      nis[i].g = g.get();
      misfits.images.push_back(nis[i]);
      owned.push_back(std::move(g));
    }
    Rng mix(kSeed ^ 0x3A15ull ^ s.id);
    for (size_t i = misfits.images.size(); i > 1; --i) std::swap(misfits.images[i - 1], misfits.images[mix.Next() % i]);
    fprintf(stderr, "model %u: %zu misfit frames of training faces\n", s.id, misfits.images.size());
  }
  // Deterministic order mixing scenes and bands.
  for (size_t i = miner.images.size(); i > 1; --i) std::swap(miner.images[i - 1], miner.images[rng.Next() % i]);

  Trainer T;
  T.spec = s;
  T.pool = MakePool(s, &rng, eye ? 6000 : 9000);
  {
    std::vector<const Sample*> probe;
    for (size_t i = 0; i < pos.size(); i += std::max<size_t>(1, pos.size() / 600)) probe.push_back(&pos[i]);
    ChooseShifts(&T.pool, probe);
  }
  T.F = static_cast<int32_t>(T.pool.rects.size() + T.pool.blocks.size());
  T.nPos = static_cast<int32_t>(pos.size());
  const int32_t nNeg = eye ? 10000 : 10000;
  T.N = T.nPos + nNeg;
  T.vals.assign(size_t(T.F) * T.N, 0);
  T.y.assign(T.N, -1);
  T.Fx.assign(T.N, 0);
  T.S.assign(T.N, 0);
  T.alive.assign(T.N, 0);
  T.negSamples.resize(nNeg);
  // Loss budget: 4% of the positives over the whole cascade.
  T.lossPerRound = std::max(0, static_cast<int32_t>(s.lossBudget * T.nPos / (s.nRect + s.nBlock)));
  ParallelFor(T.nPos, [&](int32_t i) { T.Column(pos[i], i); });
  for (int32_t i = 0; i < T.nPos; ++i) {
    T.y[i] = 1;
    T.alive[i] = 1;
  }
  pos.clear();
  pos.shrink_to_fit();
  int32_t got = RefillNegatives(&T, &miner, &misfits, kSeed ^ s.id);
  fprintf(stderr, "model %u: %d negative windows, %d features (%.0f s)\n", s.id, got, T.F, Seconds() - t0);
  const int32_t nr = static_cast<int32_t>(T.pool.rects.size());
  const int32_t total = s.nRect + s.nBlock;
  std::string log;
  for (int32_t round = 0; round < total; ++round) {
    if (round < s.nRect) BoostRound(&T, 0, nr);
    else BoostRound(&T, nr, T.F);
    const int32_t done = round + 1;
    int32_t negAlive = 0, posAlive = 0;
    for (int32_t i = 0; i < T.N; ++i) (T.y[i] > 0 ? posAlive : negAlive) += T.alive[i];
    const bool checkpoint = done < total && (done <= 4 || done % (done < 40 ? 4 : 10) == 0);
    if (checkpoint && negAlive < nNeg * 0.6) {
      const int64_t before = miner.windowsTried;
      const int32_t filled = RefillNegatives(&T, &miner, &misfits, kSeed ^ (s.id * 977ull + done));
      const double rate = miner.windowsTried > before ? double(filled) / double(miner.windowsTried - before) : 0;
      char buf[200];
      snprintf(buf, sizeof(buf), "round %d: positives %d, negatives %d alive, refilled %d (pass rate %.2e) %.0f s\n",
               done, posAlive, negAlive, filled, rate, Seconds() - t0);
      fputs(buf, stderr);
      log += buf;
    }
  }
  // Final threshold: keep the positives still accepted, less the last
  // round's budget; the backward thresholds then never drop a positive that
  // the whole cascade would accept.
  int32_t posAlive = 0, negAlive = 0;
  for (int32_t i = 0; i < T.N; ++i) (T.y[i] > 0 ? posAlive : negAlive) += T.alive[i];
  TrainedModel m;
  m.id = s.id;
  m.side = s.side;
  for (int32_t t = 0; t < total; ++t) {
    const int32_t f = T.chosen[t];
    TrainedRecord r;
    if (f < nr) {
      const DqRectClassifier& q = T.pool.rects[f];
      r.kind = q.kind; r.x = q.x; r.y = q.y; r.w = q.w; r.h = q.h; r.shift = q.shift;
      m.rects.push_back(r);
      m.rectLuts.push_back(T.luts[t]);
    } else {
      const DqBlockClassifier& q = T.pool.blocks[f - nr];
      r.kind = q.kind; r.x = q.x; r.y = q.y;
      m.blocks.push_back(r);
      m.blockLuts.push_back(T.luts[t]);
    }
  }
  TrainedCascade& first = m.cascade[0];
  for (int32_t t = 0; t < total; ++t) {
    const int32_t stage = t < s.nRect ? 0 : 1;
    first.order[stage].push_back(stage == 0 ? t : t - s.nRect);
    first.thresholds[stage].push_back(T.thresholds[t]);
  }
  first.offset = T.thresholds.back();
  // Second cascade, ordered on the hard negatives that the first cascade's
  // first 20 classifiers let through.
  std::vector<int32_t> posIdx, negIdx;
  for (int32_t i = 0; i < T.N; ++i) {
    if (T.y[i] > 0) posIdx.push_back(i);
    else negIdx.push_back(i);
  }
  if (!eye) {
    OrderSecond(T, s.nRect, s.nBlock, &m.cascade[1], posIdx, negIdx, T.lossPerRound / 2,
                first.offset - (first.offset / 50));
  } else {
    m.cascade[1] = first;
  }
  first.scale = m.cascade[1].scale = eye ? 3000 : 2000;
  char buf[400];
  snprintf(buf, sizeof(buf),
           "model %u: side %d, %d+%d classifiers from %d features, %d positive windows (%d kept), "
           "%d negative slots (%d left), %lld negative windows scanned, seed %llu, %.0f s\n",
           s.id, s.side, s.nRect, s.nBlock, T.F, T.nPos, posAlive, nNeg, negAlive,
           static_cast<long long>(miner.windowsTried), static_cast<unsigned long long>(kSeed),
           Seconds() - t0);
  m.notes = buf + log;
  {
    std::vector<TrainedModel> companions;
    if (!LoadCompanions(s, workDir, &companions)) return 1;
    if (eye) CalibrateEye(&m, labels, scenes, dataRoot, companions);
    else if (s.view != kViewFrontal) CalibrateTurned(s, &m, labels, scenes, dataRoot, companions);
    else Calibrate(s, &m, labels, scenes, dataRoot, companions);
  }
  snprintf(buf, sizeof(buf), "training time %.0f s\n", Seconds() - t0);
  m.notes += buf;
  fputs(m.notes.c_str(), stderr);
  const std::string out = workDir + "/model" + std::to_string(s.id) + ".txt";
  if (!SaveTrainedModel(out, m)) {
    fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

// Where the roll pre-check at roll 0 sends the positive windows of a model
// (the run time reaches the roll-30 cascade only through it).
int PrecheckReport(const Spec& s, const std::string& dataRoot) {
  if (s.id == 2) {
    fprintf(stderr, "precheck: the eye model is not searched through the roll pre-check\n");
    return 1;
  }
  Images images;
  const std::vector<FaceLabel> labels = LoadFaceLabels(dataRoot);
  std::vector<Sample> pos = MakePositives(s, labels, kTrain, 1, 4000, &images, false, kSeed + s.id);
  static const DqModelSet kEmpty = {};
  if (s.view != kViewFrontal) {
    // Turned views: the side test of the run time on the positives as the
    // packs hold them (nose towards the image's right, unmirrored), and on
    // their mirrors.
    int32_t plus = 0, mirroredPlus = 0, both = 0;
    for (Sample& p : pos) {
      const bool a = TurnedSide(p, s.side, s.oop) > 0;
      MirrorPatch(&p.patch, p.win.n);
      const bool b = FinishSample(&p, p.win.n, s.side, p.win.scale) && TurnedSide(p, s.side, s.oop) > 0;
      plus += a;
      mirroredPlus += b;
      both += a == b;
    }
    fprintf(stderr,
            "model %u (out of plane %d): %zu positives (nose to the right); the side test gives +%d to %d, "
            "mirrored to %d; %d give the same side both ways\n",
            s.id, s.oop, pos.size(), s.oop, plus, mirroredPlus, both);
    return 0;
  }
  std::map<int32_t, int32_t> to;
  for (const Sample& p : pos) {
    PlaneEval pe;
    pe.Set(p.patch.data(), p.win.n + 2, p.win.n + 2, 0);
    pe.d.models = &kEmpty;
    pe.d.precheck = 1;
    pe.SetScale(s.side, p.win.scale);
    pe.d.viewRoll = 0;
    pe.d.viewOutOfPlane = 0;
    DqEvaluateWindow(&pe.d, 1, 1, DQ_EVAL_MEASURE_CONTRAST);
    ++to[pe.d.viewRoll];
  }
  fprintf(stderr, "model %u (trained roll %.0f): %zu positives; the roll-0 pre-check gives", s.id, s.roll,
          pos.size());
  for (const auto& kv : to) fprintf(stderr, " roll %d: %d", kv.first, kv.second);
  fprintf(stderr, "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: dq_train DATA WORKDIR train ID... | write OUT.cc\n");
    return 2;
  }
  const std::string data = argv[1], work = argv[2], cmd = argv[3];
  if (cmd == "train") {
    for (int i = 4; i < argc; ++i) {
      const uint32_t id = static_cast<uint32_t>(atoi(argv[i]));
      const Spec* s = nullptr;
      for (const Spec& k : kSpecs) {
        if (k.id == id) s = &k;
      }
      if (!s) {
        fprintf(stderr, "no model %u\n", id);
        return 2;
      }
      if (TrainOne(*s, data, work) != 0) return 1;
    }
    return 0;
  }
  if (cmd == "calibrate") {
    for (int i = 4; i < argc; ++i) {
      for (const Spec& k : kSpecs) {
        if (k.id == static_cast<uint32_t>(atoi(argv[i])) && RecalibrateOne(k, data, work) != 0) return 1;
      }
    }
    return 0;
  }
  if (cmd == "precheck") {
    for (int i = 4; i < argc; ++i) {
      for (const Spec& k : kSpecs) {
        if (k.id == static_cast<uint32_t>(atoi(argv[i]))) PrecheckReport(k, data);
      }
    }
    return 0;
  }
  if (cmd == "write" && argc == 5) {
    std::vector<TrainedModel> models;
    for (const Spec& k : kSpecs) {
      TrainedModel m;
      if (LoadTrainedModel(work + "/model" + std::to_string(k.id) + ".txt", &m)) models.push_back(m);
    }
    if (!WriteModelTables(argv[4], models)) return 1;
    fprintf(stderr, "wrote %zu models to %s\n", models.size(), argv[4]);
    return 0;
  }
  fprintf(stderr, "unknown command\n");
  return 2;
}
