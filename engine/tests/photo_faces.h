// Matching the engine's detections to a fixture's annotated face, shared by
// the end-to-end photo tests.
#pragma once

#include <stdint.h>

#include <algorithm>

#include "bex/engine.h"

namespace photo_faces {

// Intersection over union of two boxes (0 when they do not meet).
inline double Overlap(const GtRect& a, const GtRect& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return 0;
  const double i = (x1 - x0) * (y1 - y0);
  return i / (double(a.width) * a.height + double(b.width) * b.height - i);
}

// The detection overlapping the annotated face most, above a quarter; -1
// when none does.
inline int32_t BestDetection(const BexFaceRecord* faces, int32_t n, const GtRect& annotated) {
  int32_t best = -1;
  double bestOverlap = 0.25;
  for (int32_t i = 0; i < n; ++i) {
    const double o = Overlap(faces[i].face, annotated);
    if (o > bestOverlap) {
      bestOverlap = o;
      best = i;
    }
  }
  return best;
}

}  // namespace photo_faces
