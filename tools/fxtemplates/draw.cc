// Drawing primitives of the template generator (contract in draw.h).
#include "draw.h"

#include <math.h>

namespace fxdraw {

// Strokes and outlines are handled as polylines: CatmullRom and Bezier sample curves into points,
// and a Path tabulates arc length over them, so that At, Tangent and Distance share one measure,
// the distance from the first point. Inside and DistanceToPolygon treat a point list as a closed
// outline instead. Coverage gathers in a Canvas as doubles and is rounded only in Bytes.
double Length(Vec a) { return sqrt(a.x * a.x + a.y * a.y); }

Vec Normalized(Vec a) {
  const double l = Length(a);
  return l > 0 ? Vec{a.x / l, a.y / l} : Vec{0, 0};
}

Vec Lerp(Vec a, Vec b, double t) { return a + t * (b - a); }

Vec Rotated(Vec a, double degrees) {
  const double r = degrees * M_PI / 180.0;
  // With y pointing down, a positive angle turns a leftward direction up: (-1, 0) by 90 degrees
  // gives (0, -1).
  return {a.x * cos(r) - a.y * sin(r), a.x * sin(r) + a.y * cos(r)};
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double SmoothStep(double e0, double e1, double v) {
  // Equal or reversed edges become a hard step at e0, which also avoids dividing by zero.
  if (e1 <= e0) return v < e0 ? 0.0 : 1.0;
  const double t = Clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

void Canvas::Over(int32_t x, int32_t y, double a) {
  double& s = at(x, y);
  // Overlaps build up without passing 1: 0.5 over 0.5 gives 0.75, in either order.
  s = 1.0 - (1.0 - s) * (1.0 - Clamp01(a));
}

void Canvas::Max(int32_t x, int32_t y, double a) {
  double& s = at(x, y);
  if (a > s) s = a;
}

std::vector<uint8_t> Canvas::Bytes(double scale) const {
  std::vector<uint8_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const double b = floor(Clamp01(v[i]) * scale + 0.5);
    out[i] = static_cast<uint8_t>(b);
  }
  return out;
}

std::vector<Vec> CatmullRom(const std::vector<Vec>& anchors, int32_t perSegment) {
  std::vector<Vec> q;
  // Both end anchors are doubled so that the first and last spans have four neighbours; four
  // anchors make six entries and three spans. The list must not be empty.
  q.push_back(anchors.front());
  for (const Vec& a : anchors) q.push_back(a);
  q.push_back(anchors.back());
  std::vector<Vec> out;
  for (size_t s = 0; s + 3 < q.size(); ++s) {
    for (int32_t i = 0; i < perSegment; ++i) {
      const double t = static_cast<double>(i) / perSegment;
      const double t2 = t * t, t3 = t2 * t;
      // The weights sum to 2, hence the 0.5 below. At t = 0 only w1 is non-zero, so the curve
      // passes through its anchors.
      const double w0 = -t3 + 2 * t2 - t, w1 = 3 * t3 - 5 * t2 + 2, w2 = -3 * t3 + 4 * t2 + t,
                   w3 = t3 - t2;
      out.push_back(0.5 * Vec{w0 * q[s].x + w1 * q[s + 1].x + w2 * q[s + 2].x + w3 * q[s + 3].x,
                              w0 * q[s].y + w1 * q[s + 1].y + w2 * q[s + 2].y + w3 * q[s + 3].y});
    }
  }
  out.push_back(anchors.back());
  return out;
}

Path::Path(std::vector<Vec> points) : p(std::move(points)) {
  s.resize(p.size());
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (i > 0) a += Length(p[i] - p[i - 1]);
    s[i] = a;
  }
}

Vec Path::At(double a) const {
  if (p.empty()) return {};
  if (a <= 0) return p.front();
  for (size_t i = 1; i < p.size(); ++i) {
    if (s[i] >= a) {
      const double seg = s[i] - s[i - 1];
      return seg > 0 ? Lerp(p[i - 1], p[i], (a - s[i - 1]) / seg) : p[i];
    }
  }
  return p.back();
}

Vec Path::Tangent(double a) const {
  if (p.size() < 2) return {1, 0};
  size_t i = 1;
  while (i + 1 < p.size() && s[i] < a) ++i;
  // On a vertex past the first, this is the direction of the segment ending there.
  return Normalized(p[i] - p[i - 1]);
}

double Path::Distance(Vec q, double* along) const {
  double best = 1e300, bestAlong = 0;
  for (size_t k = 0; k + 1 < p.size(); ++k) {
    double t = 0;
    const double d = detail::SegmentDistance(p[k], p[k + 1], q, &t);
    // On a tie the earlier segment wins.
    if (d < best) {
      best = d;
      bestAlong = s[k] + t * (s[k + 1] - s[k]);
    }
  }
  if (along != nullptr) *along = bestAlong;
  return best;
}

std::vector<Vec> Bezier(Vec a, Vec k, Vec b, int32_t n) {
  std::vector<Vec> out;
  for (int32_t i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    out.push_back((1 - t) * (1 - t) * a + 2 * (1 - t) * t * k + t * t * b);
  }
  return out;
}

bool Inside(const std::vector<Vec>& poly, Vec q) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Vec a = poly[i], b = poly[j];
    // The half-open test counts a shared vertex consistently and skips horizontal edges, so the
    // division is never by zero.
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double DistanceToPolygon(const std::vector<Vec>& poly, Vec q) {
  double best = 1e300;
  // Starting j at the last point includes the closing edge.
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    double t = 0;
    const double d = detail::SegmentDistance(poly[j], poly[i], q, &t);
    if (d < best) best = d;
  }
  return best;
}

double RoundedRect(double x0, double y0, double x1, double y1, double r, double feather, Vec q) {
  // Signed distance to the rounded rectangle (negative inside).
  const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1);
  // The core is shrunk by r and grown back in sd. For 46..160 by 20..38 with r = 8, hx is 49 and
  // hy is 1; at (160, 29) dx is 8, so sd is 0 and coverage is one half.
  const double hx = 0.5 * (x1 - x0) - r, hy = 0.5 * (y1 - y0) - r;
  const double dx = fabs(q.x - cx) - hx, dy = fabs(q.y - cy) - hy;
  const double ox = dx > 0 ? dx : 0, oy = dy > 0 ? dy : 0;
  const double outside = sqrt(ox * ox + oy * oy);
  const double inside = dx > dy ? (dx < 0 ? dx : 0) : (dy < 0 ? dy : 0);
  const double sd = outside + inside - r;
  return 1.0 - SmoothStep(-0.5 * feather, 0.5 * feather, sd);
}

}  // namespace fxdraw
