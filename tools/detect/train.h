// Internal pieces of the detector's training program, shared by its stage
// files: the training record of each model, positive windows, the eye
// search's patches, the feature pool and boosting state, the mining of hard
// negatives, the second cascade's order and the calibration.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "degrade.h"
#include "dq_common.h"
#include "dq_model_io.h"
#include "dq_synth.h"

namespace dqtrain {

constexpr uint64_t kSeed = 20240611;

// Face packs by FaceLabel::pack: the packs with marked points or a fixed
// face square (cuhk80, utk200, umist), the web crops (caltech36) and the
// photos of people (wider400).
inline constexpr uint32_t kLabelledPacks = 0x7, kWebCrops = 1u << 3, kPhotosOfPeople = 1u << 4;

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
  // Face packs whose training faces are positives (bit i: FaceLabel pack i).
  uint32_t packs = kLabelledPacks;
  // Share of the positive windows degraded the way real pictures are.
  double degradeShare = 0;
  // Share of the training scenes mined once more, degraded.
  double degradedScenes = 0;
  // Also mine the face-free parts of the training photos of people.
  bool facePhotoNegatives = false;
  // Negative slots of the boosting.
  int32_t negatives = 10000;
};

// The training record of every model, in training order.
extern const Spec kSpecs[7];
// The training record of a model id, or null.
const Spec* FindSpec(uint32_t id);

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
// Misfit windows: size relative to the true face box within [lo, max], and
// either above hi or with the centre off by more than kMisfitShift of the
// side. Smaller windows are not taken: the scan keeps the largest window that
// passes, and its second look at the next smaller ladder size (1/1.1 of the
// window) must still pass on the face.
constexpr double kMisfitLo = 0.87, kMisfitHi = 1.15, kMisfitMax = 1.35;
constexpr double kMisfitShift = 0.15, kMisfitShiftMax = 0.4;

// ---------------------------------------------------------------------------
// Positive windows (train_positives.cc).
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
Gray TurnGray(const Gray& g, int32_t quarters);
// The placement of a labelled face for a model, before jitter.
bool BasePlacement(const Spec& s, const FaceLabel& f, Placement* pl);

// Training samples: a window patch and its evaluation context.
struct Sample {
  std::vector<uint8_t> patch;
  PatchWindow win;
};

bool FinishSample(Sample* s, int32_t n, int32_t side, uint32_t scale);
// Renders a window with its border as RenderWindow does, with a margin
// around it that the degradation chain reads (blur, resampling), applies the
// chain to the whole and keeps the window with its border.
void RenderDegraded(const Gray& src, Placement pl, int32_t n, uint32_t scale, const DegradeChain& c,
                    uint64_t seed, std::vector<uint8_t>* patch);
// Mirrors a patch of (n+2)^2 pixels left to right (the window with its border).
void MirrorPatch(std::vector<uint8_t>* patch, int32_t n);
// The side the run time's side test gives a turned-view window (its sign:
// +1 for the side evaluated as it is, -1 for the mirrored side).
int32_t TurnedSide(const Sample& p, int32_t side, int32_t oop);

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
                                  bool flip, uint64_t seed);

// ---------------------------------------------------------------------------
// The eye search's patches (train_eye.cc).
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

// How an eye patch is drawn. The defaults are the negatives' patches.
struct EyeBandShape {
  double faceDx = 0, faceDy = 0;  // the face moved by this much, the box kept (frame pixels)
  double boxError = 1.0;          // share of the usual found-box error
  double roll = kEyeBandRoll;     // roll range of the face (+- degrees)
};

bool MakeEyeBand(const Gray& src, const FaceLabel& f, Rng* r, EyeBand* b,
                 const EyeBandShape& shape = EyeBandShape{});
// Where the eye search reports the centre of a lone candidate window at
// (bx, by) of recorded size S (frame pixels; upright patch).
void ReportedEye(const EyeBand& b, int32_t bx, int32_t by, int32_t S, double* X, double* Y);
// The eye window of a band at one level whose reported centre is nearest
// the true eye (ties broken by the random source among those within 0.04
// eye distances): the windows around it are left out of the negatives.
// Returns false when the level's window does not fit.
bool BestEyeWindow(const EyeBand& b, int32_t eye, int32_t level, Rng* r, int32_t* bx, int32_t* by);
// Positive windows of the eye model, cut from the eye search's own patches
// with the eye where the search would report it.
std::vector<Sample> MakeEyePositives(const std::vector<FaceLabel>& labels, size_t cap, Images* images,
                                     uint64_t seed);

// ---------------------------------------------------------------------------
// Feature pool and boosting (train_boost.cc).
struct Pool {
  std::vector<DqRectClassifier> rects;
  std::vector<DqBlockClassifier> blocks;
};

// The response table the pool's features point at while their values are
// taken (entry i is i, so a feature's value is its bin).
extern int16_t gProbe[256];
Pool MakePool(const Spec& s, Rng* rng, size_t rectCap);

inline int32_t EvalRect(const DqWindowContext& c, const DqRectClassifier& r) {
  return c.features->eval[r.kind](&c, reinterpret_cast<const DqWeakClassifier*>(&r));
}
inline int32_t EvalBlock(const DqWindowContext& c, const DqBlockClassifier& b) {
  return c.features->eval[b.kind](&c, reinterpret_cast<const DqWeakClassifier*>(&b));
}

// Chooses each rectangle feature's shift so that the values of a sample of
// windows spread over the 64 bins without saturating.
void ChooseShifts(Pool* p, const std::vector<const Sample*>& probe);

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
void BoostRound(Trainer* T, int32_t f0, int32_t f1);

// ---------------------------------------------------------------------------
// Negative sources and hard-negative mining (train_mining.cc).
struct NegImage {
  const Gray* g;
  double ex[2], ey[2], er;  // excluded points (eye model: the eyes), er = 0 none
  // Eye patches: the eye search's own window scales, scanned at its step.
  uint32_t scales[4] = {0, 0, 0, 0};
  int32_t levels = 0;
  // Misfit frames: the true face box (centre and side, frame pixels); only
  // windows of the wrong size or place on it are taken. fs = 0: none.
  double fx = 0, fy = 0, fs = 0;
  // Photos of people: the face boxes (x, y, side); no window that overlaps
  // a face of at least kFaceExclusionShare of its size (the box grown by a
  // quarter of its side on every side) is taken.
  const std::vector<double>* faces = nullptr;
};
inline constexpr double kFaceExclusionShare = 0.35;
// True when a window at (x, y) of side n overlaps a face of a photo.
bool OnPhotoFace(const NegImage& ni, int32_t x, int32_t y, int32_t n);

// A frame holding a training face at a known upright box of side B (the
// 22-unit window), rolled and mirrored like the positives, for misfit
// negatives. The frame is 2B + 8 pixels wide with the box in its middle.
bool MakeMisfitFrame(const Spec& s, const Gray& src, const FaceLabel& f, Rng* r, Gray* frame,
                     NegImage* ni);

// The partial cascade of the trainer as a model set for the window evaluation.
struct Partial {
  std::vector<DqRectClassifier> rects;
  std::vector<DqBlockClassifier> blocks;
  DqStage stages[2];
  DqCascade cascade{};
  DqModelSet set{};
};

void MakePartial(const Trainer& T, Partial* p);

struct Miner {
  std::vector<NegImage> images;
  size_t cursor = 0;
  int32_t pass = 0;
  int64_t windowsTried = 0;
};

// Scans one image with the partial cascade and returns up to cap accepted
// windows as samples.
void MineImage(const Trainer& T, const Partial& part, const NegImage& ni, int32_t pass,
               size_t cap, uint64_t seed, std::vector<Sample>* out, int64_t* tried);
// Mines up to want windows that the partial cascade accepts from the images
// of a miner, continuing where its last call stopped.
void MineWindows(const Trainer& T, const Partial& part, Miner* M, size_t want, uint64_t seed,
                 std::vector<Sample>* got);
// Refills the dead negative slots with windows the partial cascade accepts:
// the model's share of misfit windows of training faces first, the rest
// from the scenes. Returns the number of slots filled.
int32_t RefillNegatives(Trainer* T, Miner* M, Miner* misfits, uint64_t seed);
// Monotonic clock, seconds.
double Seconds();

// ---------------------------------------------------------------------------
// The second cascade (train_second.cc): within each stage, greedily the
// classifier that, with a threshold keeping the same positives, rejects the
// most hard negatives.
void OrderSecond(const Trainer& T, int32_t nr, int32_t nb, TrainedCascade* second,
                 const std::vector<int32_t>& posIdx, const std::vector<int32_t>& negIdx,
                 int32_t lossPerRound, int32_t finalTh);

// ---------------------------------------------------------------------------
// Calibration (train_calibrate.cc): the whole detector on composites of
// calibration faces in calibration scenes, beside the saved models a model
// is calibrated with (its companions).
void Calibrate(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
               const std::vector<SceneFile>& scenes, const std::string& dataRoot,
               const std::vector<TrainedModel>& companions);
void CalibrateTurned(const Spec& s, TrainedModel* m, const std::vector<FaceLabel>& labels,
                     const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                     const std::vector<TrainedModel>& companions);
void CalibrateEye(TrainedModel* m, const std::vector<FaceLabel>& labels,
                  const std::vector<SceneFile>& scenes, const std::string& dataRoot,
                  const std::vector<TrainedModel>& companions);
// The saved models a model is calibrated beside.
bool LoadCompanions(const Spec& s, const std::string& workDir, std::vector<TrainedModel>* out);
// Calibrates a saved model again.
int RecalibrateOne(const Spec& s, const std::string& dataRoot, const std::string& workDir);
// The upright models' second cascades calibrated beside the whole saved set
// (train_calibrate_set.cc).
int CalibrateSet(const std::string& dataRoot, const std::string& workDir);

// ---------------------------------------------------------------------------
// Training of one model (train_model.cc) and the pre-check report
// (train_precheck.cc).
int TrainOne(const Spec& s, const std::string& dataRoot, const std::string& workDir);
int PrecheckReport(const Spec& s, const std::string& dataRoot);

}  // namespace dqtrain
