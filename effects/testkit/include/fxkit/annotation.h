// Hand annotations of the fixture photos: one small text file per photo in
// effects/testkit/data/ (see README.md for the format).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gt/types.h"

namespace fxkit {

struct Circle {
  int32_t x = 0, y = 0, radius = 0;
};

struct Annotation {
  std::string image;                 // file name in examples/data/
  GtRect face{}, leftEye{}, rightEye{}, mouth{};
  int32_t roll = 0;
  std::vector<GtPoint> leftEyeRing;  // 6 points, landmark order 12..17
  std::vector<GtPoint> rightEyeRing; // 6 points, landmark order 18..23
  Circle leftIris, rightIris;
  std::vector<GtPoint> leftBrow, rightBrow;  // outlines
  std::vector<GtPoint> outerLip;     // 12 points, landmark order 32..43
  std::vector<GtPoint> innerLip;     // 6 points, landmark order 62..67
  std::vector<GtPoint> mouthUpper, mouthLower;  // inner edges, left to right
  GtRect leftCheek{}, rightCheek{}, forehead{};
  GtRect leftUnderEye{}, rightUnderEye{};
  std::vector<GtPoint> contour;      // top-left, top-right, bottom-right, bottom-left
  GtPoint nose{-1, -1};              // the nose tip (x -1: none)
  // The visible outline of the face against what lies beside it, from the
  // eye line down to the mouth, top to bottom, on the image's left and right.
  std::vector<GtPoint> faceEdgeLeft, faceEdgeRight;
  std::vector<GtRect> background;    // plain areas far from the face
  std::vector<GtRect> hair;          // patches of hair clear of the skin
  GtRect crop{};                     // the area of the 2x fixture (width 0: none)
  // Synthetic spots a test painted onto the photo (fxkit/paint.h); not in
  // the files.
  std::vector<Circle> spots;
};

// Parses an annotation file. False with the line and reason on failure.
bool LoadAnnotation(const std::string& path, Annotation* out, std::string* error);

// The annotation of rect enlarged by factor: every coordinate c becomes
// factor * (c - rect origin), sizes factor * size, radii factor * radius.
Annotation CropAndScale(const Annotation& a, const GtRect& rect, int32_t factor);

// The annotation of a photo scaled by a real factor and moved: every
// coordinate c becomes round(scale * c) + offset, sizes and radii
// round(scale * size).
Annotation MapAnnotation(const Annotation& a, double scale, int32_t dx, int32_t dy);

// A 250-point landmark buffer with the annotated points at their landmark
// places (eye rings 12..23, outer lip 32..43, inner lip 62..67); the rest 0.
std::vector<GtPoint> LandmarkBuffer(const Annotation& a);

}  // namespace fxkit
