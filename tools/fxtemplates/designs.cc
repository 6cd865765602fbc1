// The template pictures (contract in designs.h).
//
// Eye templates are drawn in the first eye's frame, as the record layouts
// place them: the outer eye corner (landmark 15) on the left, the inner
// corner (12) on the right, the upper lid through 16 and 17, the lower lid
// through 14 and 13, all at the control points the template record pins to
// the face. Lids are the same Catmull-Rom curves through those points that
// the record's curve points lie on. Every eye picture is cut to 0 inside the
// eye opening and faded to 0 toward the four borders. Sizes are given in
// units of the template's corner distance D, so that a stroke keeps its
// share of the eye on every face.
#include "designs.h"

#include <math.h>

#include <algorithm>

#include "draw.h"
#include "fx/template_render.h"

namespace fxdesign {

using fxdraw::Canvas;
using fxdraw::Clamp01;
using fxdraw::Path;
using fxdraw::SmoothStep;
using fxdraw::Vec;

namespace {

// Golden-angle sequence: a deterministic, evenly spread variation in -1..1.
double Wobble(int32_t i, double phase = 0) { return sin(2.39996323 * i + phase); }

double Gauss(double v, double centre, double sigma) {
  const double d = (v - centre) / sigma;
  return exp(-0.5 * d * d);
}

// ---------------------------------------------------------------------------
// The eye frame of a template.
struct EyeFrame {
  int32_t w, h;
  Vec outer, inner;  // corners 15 and 12
  double D;          // corner distance
  Path upper{{}};    // outer (fraction 0) to inner corner (fraction 1)
  Path lower{{}};
  std::vector<Vec> opening;

  // Outward normals: up from the upper lid, down from the lower lid.
  Vec Up(double f) const {
    const Vec t = upper.TangentAtFraction(f);
    return {t.y, -t.x};
  }
  Vec Down(double f) const {
    const Vec t = lower.TangentAtFraction(f);
    return {-t.y, t.x};
  }

  // The lids continued straight past both corners along their end
  // directions, for lid coordinates that stay smooth beyond the corners.
  Path upperLong{{}}, lowerLong{{}};
  double extension = 0;  // length added before each lid

  // Lid coordinates of q: the fraction along the lid (below 0 past the outer
  // corner, above 1 past the inner one) and the signed height above the lid
  // (upper) or below it (lower).
  void LidCoordinates(bool up, Vec q, double* f, double* height) const {
    const Path& lid = up ? upperLong : lowerLong;
    double along = 0;
    lid.Distance(q, &along);
    const Vec p = lid.At(along), t = lid.Tangent(along);
    const Vec n = up ? Vec{t.y, -t.x} : Vec{-t.y, t.x};
    const Vec d = q - p;
    *f = (along - extension) / (up ? upper : lower).length();
    *height = d.x * n.x + d.y * n.y;
  }
};

// A lid continued straight past both corners by ext along its end
// directions (taken over its first and last `chord` pixels), resampled
// every half pixel and smoothed by a moving mean over `smooth` pixels of arc
// either side. The curve through the control points bends sharply right at
// its ends (its end anchors are doubled); distances to it would fold there.
Path Extended(const Path& lid, double ext, double chord, double smooth) {
  const Vec t0 = fxdraw::Normalized(lid.At(chord) - lid.At(0.0));
  const Vec t1 = fxdraw::Normalized(lid.At(lid.length()) - lid.At(lid.length() - chord));
  std::vector<Vec> raw;
  raw.push_back(lid.p.front() - ext * t0);
  raw.insert(raw.end(), lid.p.begin(), lid.p.end());
  raw.push_back(lid.p.back() + ext * t1);
  const Path long0(raw);
  const double step = 0.5;
  const int32_t n = static_cast<int32_t>(long0.length() / step);
  std::vector<Vec> even;
  for (int32_t i = 0; i <= n; ++i) even.push_back(long0.At(i * step));
  const int32_t r = static_cast<int32_t>(smooth / step);
  std::vector<Vec> out;
  for (int32_t i = 0; i <= n; ++i) {
    Vec sum{0, 0};
    int32_t count = 0;
    for (int32_t k = i - r; k <= i + r; ++k) {
      if (k < 0 || k > n) continue;
      sum = sum + even[k];
      ++count;
    }
    // Near the far ends (on the straight parts) the window shrinks evenly.
    out.push_back((1.0 / count) * sum);
  }
  return Path(out);
}

EyeFrame MakeFrame(const GtPoint cp[6], int32_t w, int32_t h) {
  // cp[k] is landmark 12 + k.
  auto P = [&](int32_t landmark) {
    const GtPoint p = cp[landmark - 12];
    return Vec{static_cast<double>(p.x), static_cast<double>(p.y)};
  };
  EyeFrame e;
  e.w = w;
  e.h = h;
  e.outer = P(15);
  e.inner = P(12);
  e.D = fxdraw::Length(e.inner - e.outer);
  e.upper = Path(fxdraw::CatmullRom({P(15), P(16), P(17), P(12)}));
  e.lower = Path(fxdraw::CatmullRom({P(15), P(14), P(13), P(12)}));
  e.extension = 0.8 * e.D;
  e.upperLong = Extended(e.upper, e.extension, 0.1 * e.D, 0.08 * e.D);
  e.lowerLong = Extended(e.lower, e.extension, 0.1 * e.D, 0.08 * e.D);
  e.opening = e.upper.p;
  for (auto it = e.lower.p.rbegin(); it != e.lower.p.rend(); ++it) e.opening.push_back(*it);
  return e;
}

// Cut to 0 inside the eye opening (and within `near` pixels of it, rising to
// full by `far`), and faded to 0 within `border` pixels of the edges.
void FinishEye(Canvas& c, const EyeFrame& e, double nearCut, double farCut, double border) {
  c.Multiply([&](double x, double y) {
    const Vec q{x, y};
    if (fxdraw::Inside(e.opening, q)) return 0.0;
    const double d = fxdraw::DistanceToPolygon(e.opening, q);
    const double cut = SmoothStep(nearCut, farCut, d);
    const double edge = std::min(std::min(x, c.w - x), std::min(y, c.h - y));
    return cut * SmoothStep(1.0, border, edge);
  });
}

Picture ToPicture(const std::string& name, const Canvas& c) {
  Picture p;
  p.name = name;
  p.width = c.w;
  p.height = c.h;
  p.alpha = c.Bytes();
  return p;
}

// A lid line offset outward along a lid: the points lid(f) + off(f) * n(f)
// for f from f0 to f1.
template <typename Offset>
Path OffsetLid(const EyeFrame& e, bool up, double f0, double f1, Offset&& off, int32_t n = 160) {
  std::vector<Vec> pts;
  for (int32_t i = 0; i <= n; ++i) {
    const double f = f0 + (f1 - f0) * i / n;
    const Path& lid = up ? e.upper : e.lower;
    const Vec p = lid.AtFraction(f);
    const Vec nn = up ? e.Up(f) : e.Down(f);
    pts.push_back(p + off(f) * nn);
  }
  return Path(pts);
}

// ---------------------------------------------------------------------------
// Eyeshadow: soft fields over the lid, in lid coordinates.

// fn(f, height above the upper lid, f below the lower lid, height below it)
template <typename Field>
Picture ShadowPicture(const std::string& name, const EyeFrame& e, Field&& field) {
  Canvas c(e.w, e.h);
  for (int32_t y = 0; y < c.h; ++y) {
    for (int32_t x = 0; x < c.w; ++x) {
      const Vec q{x + 0.5, y + 0.5};
      double fu, hu, fl, hl;
      e.LidCoordinates(true, q, &fu, &hu);
      e.LidCoordinates(false, q, &fl, &hl);
      c.at(x, y) = Clamp01(field(fu, hu / e.D, fl, hl / e.D));
    }
  }
  FinishEye(c, e, 0.2, 1.2, 6.0);
  return ToPicture(name, c);
}

// Rises from 0 at a to 1 at b and falls back to 0 from c to d (fractions).
double Window(double v, double a, double b, double c, double d) {
  return SmoothStep(a, b, v) * (1.0 - SmoothStep(c, d, v));
}
// Full from the lid line up to h0, gone by h1; a quick fade just below the
// line (near the corners, outside the opening).
double Above(double h, double h0, double h1) {
  return SmoothStep(-0.14, 0.02, h) * (1.0 - SmoothStep(h0, h1, h));
}

}  // namespace

std::vector<Picture> EyeshadowPictures() {
  const EyeFrame e = MakeFrame(kEyeshadowControlPoints, 150, 102);
  std::vector<Picture> out;
  // Type 1, natural: a lid wash, a soft crease arc, an outer-corner accent.
  out.push_back(ShadowPicture("eyeshadow_1a", e, [](double f, double h, double, double) {
    return 0.92 * Window(f, -0.2, 0.02, 0.84, 1.04) * Above(h, 0.1, 0.27);
  }));
  out.push_back(ShadowPicture("eyeshadow_1b", e, [](double f, double h, double, double) {
    const double centre = 0.27 + 0.07 * (1 - Clamp01(f));
    return 0.82 * Window(f, -0.38, -0.05, 0.5, 0.88) * Gauss(h, centre, 0.075) *
           SmoothStep(0.02, 0.12, h);
  }));
  out.push_back(ShadowPicture("eyeshadow_1c", e, [](double f, double h, double, double) {
    const double fo = f + 0.4 * h;  // leans outward with height
    return 0.92 * Gauss(fo, 0.12, 0.16) * Gauss(h, 0.15, 0.11) * Above(h, 0.5, 0.6);
  }));
  // Type 2, smoky: a broad wash, a deep band at the lash line, a smudge
  // under the outer lower lid.
  out.push_back(ShadowPicture("eyeshadow_2a", e, [](double f, double h, double, double) {
    return 0.88 * Window(f, -0.32, -0.02, 0.8, 1.04) * Above(h, 0.2, 0.44);
  }));
  out.push_back(ShadowPicture("eyeshadow_2b", e, [](double f, double h, double, double) {
    return 0.96 * Window(f, -0.22, 0.02, 0.55, 0.86) * Above(h, 0.05, 0.19);
  }));
  out.push_back(ShadowPicture("eyeshadow_2c", e, [](double, double, double fl, double hl) {
    return 0.8 * Window(fl, -0.16, 0.05, 0.45, 0.76) * Above(hl, 0.03, 0.13);
  }));
  // Type 3, gradient: inner, middle and outer thirds of the lid.
  out.push_back(ShadowPicture("eyeshadow_3a", e, [](double f, double h, double, double) {
    return 0.86 * Gauss(f, 0.8, 0.15) * Window(f, 0.3, 0.5, 0.9, 1.04) * Above(h, 0.14, 0.3);
  }));
  out.push_back(ShadowPicture("eyeshadow_3b", e, [](double f, double h, double, double) {
    return 0.86 * Gauss(f, 0.5, 0.14) * Above(h, 0.15, 0.32);
  }));
  out.push_back(ShadowPicture("eyeshadow_3c", e, [](double f, double h, double, double) {
    return 0.9 * Gauss(f, 0.1, 0.17) * Window(f, -0.4, -0.12, 0.35, 0.55) * Above(h, 0.2, 0.38);
  }));
  // Type 4, drawn with three fixed brightnesses: a highlight on the brow
  // bone and the inner corner, a mid tone on the lid, a dark outer V.
  out.push_back(ShadowPicture("eyeshadow_4a", e, [](double f, double h, double, double) {
    const double brow = Window(f, -0.05, 0.2, 0.8, 1.0) * Gauss(h, 0.46, 0.07);
    const double corner = Gauss(f, 1.0, 0.07) * Above(h, 0.04, 0.14);
    return 0.8 * std::max(brow, corner);
  }));
  out.push_back(ShadowPicture("eyeshadow_4b", e, [](double f, double h, double, double) {
    return 0.86 * Window(f, -0.1, 0.08, 0.82, 1.0) * Above(h, 0.12, 0.24);
  }));
  out.push_back(ShadowPicture("eyeshadow_4c", e, [](double f, double h, double, double) {
    // Along a line from just past the outer corner up to the crease above
    // the lid's middle, thinning as it goes.
    const double t = Clamp01((f + 0.12) / 0.58);
    const double ridge = 0.05 + 0.2 * t;  // the V's height above the lid at f
    const double sigma = 0.12 - 0.05 * t;
    return 0.9 * Window(f, -0.3, -0.08, 0.34, 0.52) * Gauss(h, ridge, sigma) *
           SmoothStep(-0.12, 0.02, h);
  }));
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Lashes.

struct LashSet {
  int32_t count;
  double f0, f1;       // roots along the lid, fractions
  double length0;      // length at the outer end, in D
  double length1;      // length at the inner end, in D
  double lengthBulge;  // extra length in the middle, in D
  double lean0;        // lean toward the outer side at the outer end, degrees
  double lean1;        // the same at the inner end
  double curl;         // extra turn toward the tip, degrees (outward)
  double base;         // base half width, pixels
  double wobble;       // share of length varied from lash to lash
  int32_t clump;       // lashes gathered per clump (1: none)
  double rootLine;     // half width of a line along the roots (0: none), pixels
};

void DrawLashes(Canvas& c, const EyeFrame& e, bool upper, const LashSet& s) {
  const Path& lid = upper ? e.upper : e.lower;
  // Outer side: toward the outer corner along the lid, i.e. minus the
  // tangent.
  for (int32_t i = 0; i < s.count; ++i) {
    const double g = (i + 0.5) / s.count;
    const double f = s.f0 + (s.f1 - s.f0) * g;
    const Vec root = lid.AtFraction(f);
    const Vec n = upper ? e.Up(f) : e.Down(f);
    const Vec t = lid.TangentAtFraction(f);
    // Lean toward the outer side: turn the normal toward -t.
    const double lean = s.lean0 + (s.lean1 - s.lean0) * f + 5.0 * Wobble(i, 1.3);
    const double r = lean * M_PI / 180.0;
    auto turn = [&](double rad) {
      // n rotated by rad toward -t.
      return Vec{n.x * cos(rad) - t.x * sin(rad), n.y * cos(rad) - t.y * sin(rad)};
    };
    Vec d0 = turn(r);
    const Vec d1 = turn(r + s.curl * M_PI / 180.0);
    double L = (s.length0 + (s.length1 - s.length0) * f + s.lengthBulge * sin(M_PI * f)) * e.D;
    L *= 1.0 + s.wobble * Wobble(i);
    if (s.clump > 1) {
      // Tips of a clump gather toward the clump's middle lash.
      const int32_t k = i % s.clump;
      const double pull = (k - 0.5 * (s.clump - 1)) * 0.06;
      d0 = fxdraw::Normalized(d0 + pull * t);
    }
    Vec k1 = root + 0.55 * L * d0;
    Vec tip = k1 + 0.5 * L * d1;
    // Keep the tip clear of the borders.
    const double margin = 9.0;
    for (int32_t tries = 0; tries < 20; ++tries) {
      if (tip.x >= margin && tip.x <= c.w - margin && tip.y >= margin && tip.y <= c.h - margin) {
        break;
      }
      L *= 0.9;
      k1 = root + 0.55 * L * d0;
      tip = k1 + 0.5 * L * d1;
    }
    const Path lash(fxdraw::Bezier(root - 1.5 * n, k1, tip, 28));
    const double base = s.base * (1.0 + 0.12 * Wobble(i, 2.1));
    fxdraw::Stroke(
        c, lash, [&](double a) { return base * pow(1.0 - a, 0.85) + 0.3 * a; },
        [](double a) { return 1.0 - 0.25 * a; }, 1.1);
  }
  if (s.rootLine > 0) {
    const double w = s.rootLine;
    const Path line = OffsetLid(e, upper, s.f0, s.f1, [&](double) { return 0.5 * w; });
    fxdraw::Stroke(
        c, line, [&](double a) { return w * (0.55 + 0.45 * sin(M_PI * a)); },
        [](double) { return 0.9; }, 1.4);
  }
}

Picture LashPicture(const std::string& name, const EyeFrame& e, bool upper, const LashSet& s) {
  Canvas c(e.w, e.h);
  DrawLashes(c, e, upper, s);
  FinishEye(c, e, 0.3, 1.3, 6.0);
  return ToPicture(name, c);
}

}  // namespace

std::vector<Picture> MascaraPictures() {
  const EyeFrame e = MakeFrame(kMascaraControlPoints, 415, 310);
  std::vector<Picture> out;
  //                                n   f0    f1    len0  len1  bulge lean0 lean1 curl base wob  clump root
  const LashSet upper[6] = {
      /* natural     */ {46, 0.02, 0.93, 0.24, 0.12, 0.06, 38, 4, 18, 3.2, 0.10, 1, 0},
      /* lengthening */ {46, 0.02, 0.93, 0.34, 0.16, 0.08, 40, 4, 20, 3.0, 0.10, 1, 0},
      /* volume      */ {84, 0.02, 0.94, 0.26, 0.13, 0.06, 38, 4, 18, 4.4, 0.12, 1, 3.0},
      /* curled      */ {52, 0.02, 0.93, 0.28, 0.14, 0.07, 28, 0, 42, 3.4, 0.10, 1, 0},
      /* flared      */ {50, 0.01, 0.92, 0.38, 0.08, 0.0, 52, 6, 22, 3.4, 0.08, 1, 0},
      /* dramatic    */ {90, 0.01, 0.94, 0.36, 0.16, 0.08, 42, 6, 22, 4.6, 0.14, 3, 3.6},
  };
  const char* const upperNames[6] = {"natural", "long", "volume", "curl", "flare", "dramatic"};
  for (int32_t k = 0; k < 6; ++k) {
    out.push_back(LashPicture(std::string("mascara_upper_") + upperNames[k], e, true, upper[k]));
  }
  const LashSet lower[6] = {
      /* natural     */ {18, 0.04, 0.8, 0.12, 0.06, 0.02, 30, 8, 6, 2.0, 0.15, 1, 0},
      /* long        */ {18, 0.04, 0.8, 0.17, 0.08, 0.03, 32, 8, 8, 2.0, 0.15, 1, 0},
      /* dense       */ {34, 0.03, 0.84, 0.12, 0.06, 0.02, 30, 8, 6, 2.3, 0.15, 1, 0},
      /* outer       */ {16, 0.02, 0.55, 0.16, 0.08, 0.0, 40, 14, 8, 2.2, 0.12, 1, 0},
      /* clumped     */ {27, 0.04, 0.82, 0.14, 0.07, 0.02, 30, 8, 6, 2.4, 0.12, 3, 0},
      /* bold        */ {30, 0.03, 0.84, 0.15, 0.07, 0.03, 32, 8, 8, 2.8, 0.14, 1, 2.2},
  };
  const char* const lowerNames[6] = {"natural", "long", "dense", "outer", "clumped", "bold"};
  for (int32_t k = 0; k < 6; ++k) {
    out.push_back(LashPicture(std::string("mascara_lower_") + lowerNames[k], e, false, lower[k]));
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Eyeliner strokes.

// A point of a lid at fraction f, continued straight past the outer corner
// (f < 0) along the lid's direction there.
Vec LidPoint(const EyeFrame& e, bool up, double f) {
  const Path& lid = up ? e.upper : e.lower;
  if (f >= 0) return lid.AtFraction(f);
  const Vec t = lid.TangentAtFraction(0.0);
  return lid.AtFraction(0.0) + (f * lid.length()) * t;
}

// The shape of a liner along a lid: from fraction f0 (before the outer
// corner when negative, where it starts as a point) it widens to half width
// `peak` at fPeak and narrows to `inner` at f1.
struct LinerShape {
  double f0, fPeak, f1, peak, inner;
  double HalfWidth(double f) const {
    if (f < fPeak) return 0.35 + (peak - 0.35) * pow(SmoothStep(f0, fPeak, f), 0.6);
    const double g = Clamp01((f - fPeak) / (f1 - fPeak));
    return peak + (inner - peak) * pow(g, 0.8);
  }
};

// A liner hugging a lid, its inner edge on the lid line.
void Liner(Canvas& c, const EyeFrame& e, bool up, const LinerShape& s, double coverage = 1.0) {
  std::vector<Vec> pts;
  const int32_t n = 200;
  for (int32_t i = 0; i <= n; ++i) {
    const double f = s.f0 + (s.f1 - s.f0) * i / n;
    const Vec nn = up ? e.Up(f < 0 ? 0 : f) : e.Down(f < 0 ? 0 : f);
    pts.push_back(LidPoint(e, up, f) + (s.HalfWidth(f) - 1.0) * nn);
  }
  const Path centre(pts);
  fxdraw::Stroke(
      c, centre, [&](double a) { return s.HalfWidth(s.f0 + (s.f1 - s.f0) * a); },
      [&](double) { return coverage; }, 1.6);
}

// A filled wing beyond the outer corner: its lower edge runs from the corner
// along the lower lid's direction turned up by `lift` degrees to a tip
// `reach` (in D) away; its upper edge curves back from the tip to the top of
// the upper liner at fraction `join`.
void Wing(Canvas& c, const EyeFrame& e, const LinerShape& liner, double reach, double lift,
          double join) {
  const Vec corner = e.outer;
  Vec dir = fxdraw::Normalized(e.lower.AtFraction(0.0) - e.lower.AtFraction(0.1));
  dir = fxdraw::Rotated(dir, lift);  // positive lift turns a leftward direction up
  const Vec tip = corner + reach * e.D * dir;
  auto top = [&](double f) {
    return e.upper.AtFraction(f) + (2.0 * liner.HalfWidth(f) - 1.5) * e.Up(f);
  };
  std::vector<Vec> poly;
  // Lower edge, corner to tip.
  for (int32_t i = 0; i <= 20; ++i) poly.push_back(fxdraw::Lerp(corner, tip, i / 20.0));
  // Upper edge, tip back to the liner's top, arriving along the liner's own
  // top edge so that the two join without a step.
  const Vec topTangent = fxdraw::Normalized(top(join + 0.02) - top(join - 0.02));
  const Vec knee = top(join) - (0.45 * fxdraw::Length(tip - top(join))) * topTangent;
  const std::vector<Vec> upperEdge = fxdraw::Bezier(tip, knee, top(join), 30);
  poly.insert(poly.end(), upperEdge.begin() + 1, upperEdge.end());
  // Back along the liner's top edge toward the corner.
  for (int32_t i = 1; i < 30; ++i) poly.push_back(top(join * (1.0 - i / 30.0)));
  for (int32_t y = 0; y < c.h; ++y) {
    for (int32_t x = 0; x < c.w; ++x) {
      const Vec q{x + 0.5, y + 0.5};
      const bool in = fxdraw::Inside(poly, q);
      const double d = fxdraw::DistanceToPolygon(poly, q);
      if (d > 2.0 && !in) continue;
      c.Over(x, y, 1.0 - SmoothStep(-0.8, 0.8, in ? -d : d));
    }
  }
}

Picture LinerPicture(const std::string& name, const EyeFrame& e, Canvas& c) {
  FinishEye(c, e, 0.3, 1.3, 6.0);
  return ToPicture(name, c);
}

}  // namespace

std::vector<Picture> EyelinerPictures() {
  const EyeFrame e = MakeFrame(kMascaraControlPoints, 415, 310);
  const double D = e.D;
  std::vector<Picture> out;
  {  // 1: fine line, thickest a little inside the outer corner.
    Canvas c(e.w, e.h);
    Liner(c, e, true, {-0.05, 0.12, 0.93, 0.022 * D, 0.006 * D});
    out.push_back(LinerPicture("eyeliner_fine", e, c));
  }
  {  // 2: bold line.
    Canvas c(e.w, e.h);
    Liner(c, e, true, {-0.07, 0.14, 0.94, 0.05 * D, 0.012 * D});
    out.push_back(LinerPicture("eyeliner_bold", e, c));
  }
  {  // 3: winged.
    Canvas c(e.w, e.h);
    const LinerShape liner{0.0, 0.16, 0.93, 0.036 * D, 0.008 * D};
    Liner(c, e, true, liner);
    Wing(c, e, liner, 0.16, 14.0, 0.3);
    out.push_back(LinerPicture("eyeliner_winged", e, c));
  }
  {  // 4: upper and lower lines meeting at the outer corner.
    Canvas c(e.w, e.h);
    Liner(c, e, true, {-0.04, 0.12, 0.93, 0.028 * D, 0.007 * D});
    Liner(c, e, false, {0.0, 0.08, 0.62, 0.016 * D, 0.003 * D}, 0.9);
    out.push_back(LinerPicture("eyeliner_framed", e, c));
  }
  {  // 5: smoky: a soft smudge over a thin core line, and under the outer
     // lower lid.
    Canvas c(e.w, e.h);
    const Path upperSmudge =
        OffsetLid(e, true, -0.02, 0.9, [&](double f) { return 0.03 * D * (1.0 - 0.5 * f); });
    fxdraw::SoftStroke(
        c, upperSmudge, [&](double a) { return 0.035 * D * (1.0 - 0.45 * a); },
        [](double a) { return 0.8 * (1.0 - 0.3 * a); });
    Liner(c, e, true, {-0.03, 0.1, 0.9, 0.016 * D, 0.005 * D}, 0.85);
    const Path lowerSmudge = OffsetLid(e, false, 0.0, 0.55, [&](double) { return 0.012 * D; });
    fxdraw::SoftStroke(
        c, lowerSmudge, [&](double a) { return 0.02 * D * (1.0 - 0.6 * a); },
        [](double a) { return 0.55 * (1.0 - 0.7 * a); });
    out.push_back(LinerPicture("eyeliner_smoky", e, c));
  }
  {  // 6: dramatic: thick line, long wing, lower outer line up to the wing.
    Canvas c(e.w, e.h);
    const LinerShape liner{0.0, 0.18, 0.95, 0.06 * D, 0.014 * D};
    Liner(c, e, true, liner);
    Wing(c, e, liner, 0.2, 18.0, 0.36);
    Liner(c, e, false, {0.0, 0.06, 0.48, 0.02 * D, 0.003 * D});
    out.push_back(LinerPicture("eyeliner_dramatic", e, c));
  }
  return out;
}

std::vector<Picture> EyeCirclesPictures() {
  // The region below an eye, stretched over one and a half eye-box widths and
  // three quarters of its height from the lower part of the box down: a
  // crescent under the lower lid, deepest below the eye's middle, fading to
  // 0 toward the lid (top rows), the cheek (bottom) and the sides.
  Canvas c(150, 100);
  for (int32_t y = 0; y < c.h; ++y) {
    for (int32_t x = 0; x < c.w; ++x) {
      const double u = (x + 0.5 - 75.0) / 64.0;  // -1..1 across
      const double v = (y + 0.5) / 100.0;         // 0 top .. 1 bottom
      if (fabs(u) >= 1.0) continue;
      const double across = pow(1.0 - u * u, 1.3);
      // The crescent's middle line sags below the eye's middle.
      const double mid = 0.3 + 0.12 * (1.0 - u * u);
      const double half = 0.08 + 0.16 * (1.0 - u * u);
      const double d = (v - mid) / half;
      const double band = exp(-0.5 * d * d * (d < 0 ? 2.2 : 1.0));
      const double top = SmoothStep(0.06, 0.2, v);
      const double edge = std::min(std::min(x + 0.5, c.w - x - 0.5), std::min(y + 0.5, c.h - y - 0.5));
      c.at(x, y) = Clamp01(across * band * top * SmoothStep(1.0, 6.0, edge));
    }
  }
  Picture p = ToPicture("eye_circles", c);
  return {p};
}

namespace {

// A catchlight from a coverage field: alpha the coverage, luma its
// brightness field where the coverage is non-zero.
template <typename Cover, typename Bright>
Picture Catchlight(const std::string& name, int32_t w, int32_t h, Cover&& cover, Bright&& bright) {
  Canvas a(w, h), l(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const Vec q{x + 0.5, y + 0.5};
      const double edge = std::min(std::min(q.x, w - q.x), std::min(q.y, h - q.y));
      const double cv = Clamp01(cover(q)) * SmoothStep(1.0, 4.0, edge);
      a.at(x, y) = cv;
      l.at(x, y) = cv > 0 ? Clamp01(bright(q)) : 0.0;
    }
  }
  Picture p = ToPicture(name, a);
  p.luma = l.Bytes();
  return p;
}

}  // namespace

std::vector<Picture> CatchlightPictures() {
  std::vector<Picture> out;
  // The template spans the iris's width: highlights sit up and to the side
  // of the pupil, as a light above the camera puts them.
  out.push_back(Catchlight(
      "catchlight_dot", 81, 50,
      [](Vec q) {
        const double d = fxdraw::Length(q - Vec{55.0, 17.0});
        return 1.0 - SmoothStep(7.0, 10.0, d);
      },
      [](Vec q) { return 1.0 - 0.06 * Clamp01((q.y - 8.0) / 18.0); }));
  out.push_back(Catchlight(
      "catchlight_window", 180, 130,
      [](Vec q) {
        const double frame = fxdraw::RoundedRect(108, 20, 158, 66, 4, 1.6, q);
        const double barV = 1.0 - SmoothStep(1.6, 3.2, fabs(q.x - 133.0));
        const double barH = 1.0 - SmoothStep(1.6, 3.2, fabs(q.y - 43.0));
        return frame * (1.0 - std::max(barV, barH));
      },
      [](Vec q) { return 1.0 - 0.1 * Clamp01((q.y - 20.0) / 46.0); }));
  out.push_back(Catchlight(
      "catchlight_softbox", 206, 100,
      [](Vec q) { return fxdraw::RoundedRect(46, 20, 160, 38, 8, 2.4, q); },
      [](Vec q) { return 1.0 - 0.12 * Clamp01((q.y - 20.0) / 18.0); }));
  out.push_back(Catchlight(
      "catchlight_strip", 66, 97,
      [](Vec q) { return fxdraw::RoundedRect(41, 18, 51, 64, 5, 1.6, q); },
      [](Vec q) { return 1.0 - 0.1 * Clamp01((q.y - 18.0) / 46.0); }));
  out.push_back(Catchlight(
      "catchlight_ring", 137, 129,
      [](Vec q) {
        const double d = fxdraw::Length(q - Vec{68.5, 64.5});
        return SmoothStep(27.0, 30.0, d) * (1.0 - SmoothStep(36.0, 39.0, d));
      },
      [](Vec) { return 0.98; }));
  return out;
}

std::vector<uint8_t> TemplateImageBytes(const Picture& p) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    for (int32_t k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  put(static_cast<uint32_t>(p.width));
  put(static_cast<uint32_t>(p.height));
  put(p.luma.empty() ? 0 : 1);
  put(p.alpha.empty() ? 0 : 1);
  out.insert(out.end(), p.luma.begin(), p.luma.end());
  out.insert(out.end(), p.alpha.begin(), p.alpha.end());
  return out;
}

}  // namespace fxdesign
