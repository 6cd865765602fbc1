// Drawing primitives of the template generator: a float canvas, curves
// through a template's control points and strokes with smooth profiles.
// Everything is computed in double precision from formulas; nothing is
// random.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace fxdraw {

struct Vec {
  double x = 0, y = 0;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double Length(Vec a);
Vec Normalized(Vec a);
Vec Lerp(Vec a, Vec b, double t);
Vec Rotated(Vec a, double degrees);  // positive turns x toward y (down in image space)

double Clamp01(double v);
// 0 below e0, 1 above e1, Hermite in between.
double SmoothStep(double e0, double e1, double v);

// A picture of w x h samples, 0..1.
struct Canvas {
  int32_t w = 0, h = 0;
  std::vector<double> v;
  Canvas(int32_t width, int32_t height) : w(width), h(height), v(static_cast<size_t>(width) * height, 0.0) {}
  double& at(int32_t x, int32_t y) { return v[static_cast<size_t>(y) * w + x]; }
  double at(int32_t x, int32_t y) const { return v[static_cast<size_t>(y) * w + x]; }
  // Composites a coverage a over sample (x, y): 1 - (1 - old)(1 - a).
  void Over(int32_t x, int32_t y, double a);
  // Keeps the larger of the two.
  void Max(int32_t x, int32_t y, double a);
  // Every sample times f(x, y) (pixel centres).
  template <typename F>
  void Multiply(F&& f) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) at(x, y) *= f(x + 0.5, y + 0.5);
  }
  // The canvas as bytes, rounded.
  std::vector<uint8_t> Bytes(double scale = 255.0) const;
};

// A uniform Catmull-Rom curve through the anchors (end anchors doubled),
// sampled at n points per segment, the anchors themselves included.
std::vector<Vec> CatmullRom(const std::vector<Vec>& anchors, int32_t perSegment = 64);

// A polyline with arc-length positions.
struct Path {
  std::vector<Vec> p;
  std::vector<double> s;  // arc length at each point
  explicit Path(std::vector<Vec> points);
  double length() const { return s.empty() ? 0 : s.back(); }
  // Point and unit tangent at arc length a (clamped to the path).
  Vec At(double a) const;
  Vec Tangent(double a) const;
  // Point at a fraction 0..1 of the length.
  Vec AtFraction(double f) const { return At(f * length()); }
  Vec TangentAtFraction(double f) const { return Tangent(f * length()); }
  // Distance from q to the path, the arc-length position of the nearest
  // point in *along (when given).
  double Distance(Vec q, double* along = nullptr) const;
};

// A stroke along a path: at arc fraction f its half width is halfWidth(f)
// and its peak coverage peak(f); the cross profile is flat inside the half
// width and falls to 0 over `feather` pixels (Hermite), and the two ends are
// rounded. Composited with Over.
template <typename HalfWidth, typename Peak>
void Stroke(Canvas& c, const Path& path, HalfWidth&& halfWidth, Peak&& peak, double feather);
// A soft stroke: coverage peak(f) * exp(-d^2 / (2 sigma(f)^2)) at distance
// d, composited with Over; cut at 3 sigma.
template <typename Sigma, typename Peak>
void SoftStroke(Canvas& c, const Path& path, Sigma&& sigma, Peak&& peak);

// A quadratic Bezier from a to b bent toward control point k, n samples.
std::vector<Vec> Bezier(Vec a, Vec k, Vec b, int32_t n = 24);

// Inside test of a closed polygon (even-odd).
bool Inside(const std::vector<Vec>& polygon, Vec q);
// Distance from q to a closed polygon's outline.
double DistanceToPolygon(const std::vector<Vec>& polygon, Vec q);

// Hermite-feathered coverage of a rounded rectangle (corner radius r)
// from x0, y0 to x1, y1.
double RoundedRect(double x0, double y0, double x1, double y1, double r, double feather, Vec q);

}  // namespace fxdraw

#include "draw_impl.h"
