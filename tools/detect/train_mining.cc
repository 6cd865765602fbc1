// Hard negatives: scenes, turned scenes and faces and the eye search's patches
// scanned with the partial cascade through the detector's own window
// evaluation.
#include "train.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

namespace dqtrain {

// A frame holding a training face at a known upright box of side B (the
// 22-unit window), rolled and mirrored like the positives, for misfit
// negatives. The frame is 2B + 8 pixels wide with the box in its middle.
bool OnPhotoFace(const NegImage& ni, int32_t x, int32_t y, int32_t n) {
  const std::vector<double>& f = *ni.faces;
  for (size_t i = 0; i + 2 < f.size(); i += 3) {
    const double side = f[i + 2];
    if (side < kFaceExclusionShare * n) continue;
    const double grow = 0.25 * side;
    if (x < f[i] + side + grow && f[i] - grow < x + n && y < f[i + 1] + side + grow && f[i + 1] - grow < y + n) {
      return true;
    }
  }
  return false;
}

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
        if (ni.faces && OnPhotoFace(ni, x, y, n)) continue;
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

}  // namespace dqtrain
