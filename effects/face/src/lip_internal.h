// What the lip effects share besides the public lip mask: the mask's
// geometry for a face, the curves fitted to the lip landmarks, the selection
// record of the outer lip ring and the used-face tests.
#pragma once

#include <stdint.h>

#include "fx/face.h"
#include "fx/template_record.h"
#include "gt/heap.h"
#include "zb/beautifier.h"

namespace fxlip {

inline constexpr int32_t kOuterLipFirst = 32;
inline constexpr int32_t kOuterLipCount = 12;  // 32..43

// The geometry of a face's lip mask.
struct MaskGeometry {
  int32_t step;        // image pixels per mask pixel
  int32_t maskWidth;   // W / step
  int32_t maskHeight;  // H / step
  GtRect smoothing;    // the softening rectangle, mask pixels (may be empty)
  bool landscape;      // curves are functions of x (else of y)
  bool natural;        // corner 32 before corner 38 along the free axis
};
void LipMaskGeometry(const ZbBeautifier* b, const FaceWork* face, const TemplateRecord* selection,
                     MaskGeometry* out);

// A cubic spline fitted to lip points (divided by the step), evaluated along
// the free axis.
struct LipCurve {
  int32_t n = 0;
  int64_t x[8] = {};
  int64_t y[8] = {};
  int64_t y2[8] = {};
  // Fits the n (5 or 7) landmarks named by indices. 0 or the failure of the
  // second-derivative step (ZB_NO_MEMORY).
  int32_t Fit(ZbBeautifier* b, const GtPoint* landmarks, const int32_t* indices, int32_t count,
              int32_t step, bool landscape);
  // The curve's position across the scan line at t, limited to 1..extent-2.
  int32_t At(int64_t t, int32_t extent) const;
};

// The outer lip ring's curves: A upper (32, 33..37, 38), B lower (32,
// 43..39, 38).
extern const int32_t kCurveA[7];
extern const int32_t kCurveB[7];
extern const int32_t kCurveC[5];
extern const int32_t kCurveD[5];

// A cleared record whose point list holds 32..43. False when the list cannot
// be allocated (the record stays cleared).
bool MakeSelection(Heap* heap, TemplateRecord* record);

// The result of an effect over its faces: the last used face's result, except
// that a failure for want of memory or of a step (ZB_NO_MEMORY, ZB_FAILED)
// stays once it happened: the faces before and after it may have changed the
// image, and a later success must not report the whole call as done.
struct FaceResults {
  int32_t last = ZB_NOT_APPLICABLE;
  int32_t failure = ZB_OK;
  void Add(int32_t r) {
    last = r;
    if (r == ZB_NO_MEMORY || r == ZB_FAILED) failure = r;
  }
  int32_t Result() const { return failure != ZB_OK ? failure : last; }
};

// Used-face tests: the lip effects' (isFace, landmarksUsable, a landmark
// buffer with a count) with or without the eye boxes.
bool FaceUsable(const FaceWork* f, bool needEyes);

}  // namespace fxlip
