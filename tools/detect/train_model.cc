// Training of one model: its positives, negative sources, boosting with
// hard-negative refills, the two cascades and the calibration.
#include "train.h"

#include <stdlib.h>

#include <algorithm>

namespace dqtrain {

int TrainOne(const Spec& spec, const std::string& dataRoot, const std::string& workDir) {
  // Design trials may override a few settings of the training record from
  // the environment; the notes record what was used.
  Spec s = spec;
  std::string overrides;
  auto over = [&](const char* name, double* v) {
    if (const char* e = getenv(name)) {
      *v = atof(e);
      overrides += std::string(" ") + name + "=" + e;
    }
  };
  over("DQ_LOSS_BUDGET", &s.lossBudget);
  over("DQ_DEGRADE_SHARE", &s.degradeShare);
  over("DQ_DEGRADED_SCENES", &s.degradedScenes);
  if (s.shiftPx > 0) over("DQ_SHIFT_PX", &s.shiftPx);
  if (const char* e = getenv("DQ_NEGATIVES")) {
    s.negatives = atoi(e);
    overrides += std::string(" DQ_NEGATIVES=") + e;
  }
  if (const char* e = getenv("DQ_PACKS")) {
    s.packs = static_cast<uint32_t>(strtoul(e, nullptr, 0));
    overrides += std::string(" DQ_PACKS=") + e;
  }
  if (const char* e = getenv("DQ_FACE_PHOTO_NEGATIVES")) {
    s.facePhotoNegatives = atoi(e) != 0;
    overrides += std::string(" DQ_FACE_PHOTO_NEGATIVES=") + e;
  }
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
  // Diagnostics: DQ_SHEET=FILE.png (or .pgm) writes 400 of the positive windows as a
  // contact sheet (each scaled to 32 pixels), for a person to look at.
  if (const char* sheet = getenv("DQ_SHEET")) {
    constexpr int32_t kCell = 32, kCols = 20;
    Gray g;
    g.w = g.h = kCell * kCols;
    g.p.assign(static_cast<size_t>(g.w) * g.h, 0);
    for (int32_t k = 0; k < kCols * kCols && !pos.empty(); ++k) {
      const Sample& sm = pos[static_cast<size_t>(k) * pos.size() / (kCols * kCols)];
      const int32_t n = sm.win.n;
      for (int32_t y = 0; y < kCell; ++y) {
        for (int32_t x = 0; x < kCell; ++x) {
          const int32_t sx = 1 + x * n / kCell, sy = 1 + y * n / kCell;
          g.p[static_cast<size_t>((k / kCols) * kCell + y) * g.w + (k % kCols) * kCell + x] =
              sm.patch[static_cast<size_t>(sy) * (n + 2) + sx];
        }
      }
    }
    SavePgm(sheet, g);
  }

  // Negative images: training scenes (and their mirrors); for the eye model
  // also the eye bands of training faces with the eyes left out.
  Miner miner;
  std::vector<std::unique_ptr<Gray>> owned;
  std::vector<const SceneFile*> sceneFiles;
  for (const SceneFile& f : scenes) {
    if (f.split != kTrain || (f.hasFaces && !s.facePhotoNegatives)) continue;
    const Gray* g = images.Get(f.path);
    if (!g || g->w < 24 || g->h < 24) continue;
    NegImage ni{g, {0, 0}, {0, 0}, 0};
    if (f.hasFaces) ni.faces = &f.faceBoxes;
    miner.images.push_back(ni);
    sceneFiles.push_back(&f);
  }
  // A share of the scenes once more, degraded the way real pictures are
  // (the chain drawn per scene from the seed).
  if (s.degradedScenes > 0) {
    const size_t nScenes = miner.images.size();
    std::vector<std::unique_ptr<Gray>> degraded(nScenes);
    ParallelFor(static_cast<int32_t>(nScenes), [&](int32_t i) {
      Rng r(kSeed ^ 0xDE6ull ^ HashText(sceneFiles[i]->name));
      if (r.Uniform() >= s.degradedScenes) return;
      const DegradeChain c = DrawDegradeChain(&r, false);
      if (!c.Any()) return;
      degraded[i] = std::make_unique<Gray>(*miner.images[i].g);
      ApplyDegradeChain(c, r.Next(), degraded[i].get());
    });
    size_t added = 0;
    for (size_t i = 0; i < nScenes; ++i) {
      if (!degraded[i]) continue;
      NegImage ni = miner.images[i];
      ni.g = degraded[i].get();
      miner.images.push_back(ni);
      owned.push_back(std::move(degraded[i]));
      ++added;
    }
    fprintf(stderr, "model %u: %zu degraded scenes for mining\n", s.id, added);
  }
  if (eye) {
    // The eye search's patches of training faces (a face size and a found
    // box drawn for each), with the windows near the eyes left out: what
    // the eye search accepts there elsewhere (eyebrows, eye corners, the
    // sides of the nose, hair, frames of glasses) becomes a negative.
    std::vector<const FaceLabel*> faces;
    for (const FaceLabel& f : labels) {
      if (f.split == kTrain && f.view == kViewFrontal && f.markedEyes) faces.push_back(&f);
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
      if (f.split != kTrain || f.view != kViewFrontal || !f.markedEyes) continue;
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
      if (f.split == kTrain && f.view == kViewFrontal && f.markedEyes) faces.push_back(&f);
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
  const int32_t nNeg = s.negatives;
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
  if (!overrides.empty()) m.notes += "settings overridden:" + overrides + "\n";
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

}  // namespace dqtrain
