// Template members of draw.h.
#pragma once

#include <math.h>

#include <algorithm>

namespace fxdraw {

namespace detail {

// Distance from q to segment a-b and the fraction 0..1 of the nearest point.
inline double SegmentDistance(Vec a, Vec b, Vec q, double* t) {
  const Vec ab = b - a, aq = q - a;
  const double len2 = ab.x * ab.x + ab.y * ab.y;
  double u = len2 > 0 ? (aq.x * ab.x + aq.y * ab.y) / len2 : 0.0;
  u = u < 0 ? 0 : (u > 1 ? 1 : u);
  *t = u;
  const Vec n = a + u * ab;
  return Length(q - n);
}

// Calls cover(d, f) for every pixel of the path's box grown by margin, with
// the distance d to the path's nearest segment point of fraction f, for each
// segment, and composites the largest coverage Over the canvas.
template <typename Cover>
void Paint(Canvas& c, const Path& path, double margin, Cover&& cover) {
  if (path.p.size() < 2) return;
  double x0 = path.p[0].x, x1 = x0, y0 = path.p[0].y, y1 = y0;
  for (const Vec& v : path.p) {
    x0 = std::min(x0, v.x);
    x1 = std::max(x1, v.x);
    y0 = std::min(y0, v.y);
    y1 = std::max(y1, v.y);
  }
  const int32_t ix0 = std::max(0, static_cast<int32_t>(floor(x0 - margin)));
  const int32_t iy0 = std::max(0, static_cast<int32_t>(floor(y0 - margin)));
  const int32_t ix1 = std::min(c.w - 1, static_cast<int32_t>(ceil(x1 + margin)));
  const int32_t iy1 = std::min(c.h - 1, static_cast<int32_t>(ceil(y1 + margin)));
  const double L = path.length() > 0 ? path.length() : 1.0;
  for (int32_t y = iy0; y <= iy1; ++y) {
    for (int32_t x = ix0; x <= ix1; ++x) {
      const Vec q{x + 0.5, y + 0.5};
      double best = 0;
      for (size_t k = 0; k + 1 < path.p.size(); ++k) {
        double t = 0;
        const double d = SegmentDistance(path.p[k], path.p[k + 1], q, &t);
        if (d > margin) continue;
        const double f = (path.s[k] + t * (path.s[k + 1] - path.s[k])) / L;
        best = std::max(best, cover(d, f));
      }
      if (best > 0) c.Over(x, y, best);
    }
  }
}

}  // namespace detail

template <typename HalfWidth, typename Peak>
void Stroke(Canvas& c, const Path& path, HalfWidth&& halfWidth, Peak&& peak, double feather) {
  double widest = 0;
  for (int32_t i = 0; i <= 64; ++i) widest = std::max(widest, halfWidth(i / 64.0));
  detail::Paint(c, path, widest + feather + 1, [&](double d, double f) {
    const double hw = halfWidth(f);
    if (hw <= 0) return 0.0;
    return Clamp01(peak(f)) * (1.0 - SmoothStep(hw - 0.5 * feather, hw + 0.5 * feather, d));
  });
}

template <typename Sigma, typename Peak>
void SoftStroke(Canvas& c, const Path& path, Sigma&& sigma, Peak&& peak) {
  double widest = 0;
  for (int32_t i = 0; i <= 64; ++i) widest = std::max(widest, sigma(i / 64.0));
  detail::Paint(c, path, 3 * widest + 1, [&](double d, double f) {
    const double s = sigma(f);
    if (s <= 0) return 0.0;
    return Clamp01(peak(f)) * exp(-d * d / (2 * s * s));
  });
}

}  // namespace fxdraw
