// The eye search's own patches of training faces: the eye model's positives
// (the eye where the search reports it) and its negatives.
#include "train.h"

#include <string.h>

#include <algorithm>

namespace dqtrain {

namespace {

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

int32_t R10(int64_t v) { return static_cast<int32_t>((v + 512) >> 10); }

}  // namespace

bool MakeEyeBand(const Gray& src, const FaceLabel& f, Rng* r, EyeBand* b,
                 const EyeBandShape& shape) {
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
    if (f.split != kTrain || f.view != kViewFrontal || !f.markedEyes) continue;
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

}  // namespace dqtrain
