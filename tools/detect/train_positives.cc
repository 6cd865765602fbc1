// Positive windows of the face models: the placement of a labelled face in
// the window, jitter, mirrored copies, and the side test of the turned views.
#include "train.h"

#include <string.h>

#include <algorithm>

namespace dqtrain {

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

void RenderDegraded(const Gray& src, Placement pl, int32_t n, uint32_t scale, const DegradeChain& c,
                    uint64_t seed, std::vector<uint8_t>* patch) {
  constexpr int32_t kMargin = 6;
  const double unit = 1024.0 / scale;
  pl.tx += kMargin * unit;
  pl.ty += kMargin * unit;
  Gray big;
  RenderWindow(src, pl, n + 2 * kMargin, scale, &big.p);
  big.w = big.h = n + 2 + 2 * kMargin;
  ApplyDegradeChain(c, seed, &big);
  const int32_t P = n + 2;
  patch->assign(static_cast<size_t>(P) * P, 0);
  for (int32_t y = 0; y < P; ++y) {
    memcpy(patch->data() + static_cast<size_t>(y) * P, big.p.data() + static_cast<size_t>(y + kMargin) * big.w + kMargin,
           static_cast<size_t>(P));
  }
}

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

// Positive windows of a face model, with jitter and mirrored copies where the
// model is symmetric (the eye model's come from MakeEyePositives).
std::vector<Sample> MakePositives(const Spec& s, const std::vector<FaceLabel>& labels,
                                  Split split, int32_t copies, size_t cap, Images* images,
                                  bool flip, uint64_t seed) {
  std::vector<PositiveJob> jobs;
  for (const FaceLabel& f : labels) {
    if (f.split != split || f.view != s.view || !((s.packs >> f.pack) & 1)) continue;
    for (int32_t c = 0; c < copies; ++c) jobs.push_back({&f, 0, c});
  }
  return DrawPositives(std::move(jobs), cap, images, seed, [&](const PositiveJob& j, const Gray& g, Sample* out) {
    Placement pl;
    if (!BasePlacement(s, *j.f, &pl)) return false;
    Rng r(seed ^ (HashText(j.f->name) + 7919ull * j.copy));
    const double u = s.side / 22.0;
    const double jt = 0.6 * u;
    const double lo = s.nMin * 1024.0 / s.side;
    double hi = s.nMax * 1024.0 / s.side;
    // Faces of photos and web crops are drawn at most a little larger than
    // they are.
    if (j.f->sourceSide > 0) {
      hi = std::min(hi, kMaxUpscale * j.f->sourceSide * 1024.0 / s.side);
      if (hi < lo) return false;
    }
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
    if (s.degradeShare > 0 && r.Uniform() < s.degradeShare) {
      const DegradeChain c = DrawDegradeChain(&r, true);
      RenderDegraded(g, pl, n, scale, c, r.Next(), &out->patch);
    } else {
      RenderWindow(g, pl, n, scale, &out->patch);
    }
    return FinishSample(out, n, s.side, scale);
  });
}

}  // namespace dqtrain
