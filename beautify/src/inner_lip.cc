// Landmark completion: the six inner-lip points 62..67. Where the face's
// mouth analysis is available the inner-lip edges are measured in a rotated
// mouth patch and the points picked from them; the points it cannot give,
// and faces without a usable analysis, are filled from a cubic spline
// through the mouth corners and the points found.
#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "gt/eyepolygons.h"
#include "gt/facepoints.h"
#include "gt/facerecords.h"
#include "zbkit/facerecords.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/masks.h"
#include "gt/rect.h"
#include "gt/rotate.h"
#include "gt/spline.h"

namespace {

// The outer-lip pairs that place the inner-lip points: (33, 42) for 62 and
// 65, (35, 41) for 63 and 66, (37, 40) for 64 and 67.
constexpr int32_t kLipPairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
constexpr int32_t kMaxKnots = 5;

int32_t DivideByScale(int64_t v, int32_t k) {
  return static_cast<int32_t>(RoundShift64((v << 10) / k, 10));
}

bool EyeInsideAndTouching(const GtRect& e, const GtRect& f, int32_t W, int32_t H) {
  if (e.width == 0 || e.height == 0) return true;
  if (RectInImage(&e, W, H) == 0) return false;
  return std::max<int64_t>(e.x, f.x) <= std::min<int64_t>(int64_t{e.x} + e.width, int64_t{f.x} + f.width) &&
         std::max<int64_t>(e.y, f.y) <= std::min<int64_t>(int64_t{e.y} + e.height, int64_t{f.y} + f.height);
}

// The conditions of the measured path on the scaled record f.
bool MeasurablePath(const ZbBeautifier* b, const FaceWork& w, const ZbFaceInput& f,
                    const FaceAnalysis* a) {
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  const GtRect& r = f.face;
  if (r.x < 0 || r.x > W - 1 || r.y < 0 || r.y > H - 1) return false;
  if (r.width < 0 || r.width > W - r.x || r.height < 0 || r.height > H - r.y) return false;
  if (!EyeInsideAndTouching(f.leftEye, r, W, H) || !EyeInsideAndTouching(f.rightEye, r, W, H)) {
    return false;
  }
  if (GtImageIsValid(&b->boundImage) == 0) return false;
  if (a == nullptr || a->teethFound != 1 || a->mouthUpperPath == nullptr ||
      a->mouthLowerPath == nullptr || a->mouthCentrePath == nullptr || a->teethLeft >= a->teethRight ||
      a->mouthPatchWidth < 1 || a->mouthFaceWidth == 0) {
    return false;
  }
  return w.isFace == 1 && f.leftEye.width != 0 && f.leftEye.height != 0 && f.rightEye.width != 0 &&
         f.rightEye.height != 0;
}

// The inner-lip points measured in the mouth patch. Fills knot lists A
// (upper) and B (lower) from the points found; false when a step failed
// (the caller then uses the corner line).
bool MeasureInnerLip(ZbBeautifier* b, const ZbFaceInput& f, const FaceAnalysis& a, GtPoint* lm,
                     GtPoint* knotsA, int32_t* nA, GtPoint* knotsB, int32_t* nB) {
  Heap* heap = b->heap;
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  const int32_t k = MouthPatchScale(W, H);
  const int32_t angle = MouthPatchAngle(f.leftEye, f.rightEye, f.roll);
  GtPoint C = {0, 0}, size = {0, 0};
  EstimateMouthFromEyes(&f.face, &f.leftEye, &f.rightEye, angle, &C, &size);
  const int32_t Wm = size.x, Hm = size.y;
  const GtPoint Cs = {DivideByScale(C.x, k), DivideByScale(C.y, k)};
  const GtPatchSize ps = {DivideByScale(Wm, k), DivideByScale(Hm, k)};
  const int32_t faceWidthScaled = DivideByScale(f.face.width, k);
  if (Wm < 1 || Hm < 1 || ps.width < 1 || ps.height < 1) return false;
  const uint64_t cells = static_cast<uint64_t>(ps.width) * static_cast<uint64_t>(ps.height);
  const uint64_t edgeBytes = 2 * static_cast<uint64_t>(ps.width) * 4;
  const uint64_t curveBytes = 2 * static_cast<uint64_t>(Wm) * (4 + sizeof(GtPoint));
  if (cells > UINT32_MAX || edgeBytes > UINT32_MAX || curveBytes > UINT32_MAX) return false;

  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
  int32_t* edges = nullptr;
  uint8_t* mask = nullptr;
  uint8_t* curves = nullptr;
  bool ok = false;
  if (ExtractRotatedPatch(&b->heap, &b->boundImage, &Cs, &ps, angle, k, &luma, &chroma) != ZB_OK) {
    goto done;
  }
  edges = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(edgeBytes)));
  mask = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(cells)));
  if (edges == nullptr || mask == nullptr) goto done;
  {
    const LipCurves lip = {a.mouthUpperPath, a.mouthLowerPath, a.mouthCentrePath, a.teethLeft,
                           a.teethRight,     a.mouthPatchWidth, a.mouthFaceWidth};
    const int32_t patchSize[2] = {ps.width, ps.height};
    Heap* holder = heap;
    // The opening is found on the Cr patch (its edges are the steps from the
    // red lips to the pale teeth), its dark parts cleared by the luma patch:
    // the Cr patch goes where the routine reads the step, the luma patch
    // where it applies its lower limit.
    const int32_t r = FindMouthOpening(&holder, &faceWidthScaled, patchSize, luma, chroma, &lip,
                                       mask, edges, edges + ps.width);
    HeapFree(heap, mask);
    mask = nullptr;
    HeapFree(heap, luma);
    luma = nullptr;
    HeapFree(heap, chroma);
    chroma = nullptr;
    if (r != ZB_OK) goto done;
  }
  curves = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(curveBytes)));
  if (curves == nullptr) goto done;
  {
    int32_t* upper = reinterpret_cast<int32_t*>(curves);
    int32_t* lower = upper + Wm;
    GtPoint* upperCurve = reinterpret_cast<GtPoint*>(lower + Wm);
    GtPoint* lowerCurve = upperCurve + Wm;
    for (int32_t i = 0; i < 2 * ps.width; ++i) edges[i] *= k;
    ResampleIntArray(edges, ps.width, upper, Wm);
    ResampleIntArray(edges + ps.width, ps.width, lower, Wm);
    if (ps.width == 1 && Wm > 1) {
      // One measured column stands for the whole width.
      for (int32_t i = 0; i < Wm; ++i) {
        upper[i] = edges[0];
        lower[i] = edges[1];
      }
    }
    for (int32_t i = 0; i < Wm; ++i) {
      const int32_t x = C.x - Wm / 2 + i;
      upperCurve[i] = {x, C.y - Hm / 2 + upper[i]};
      lowerCurve[i] = {x, C.y - Hm / 2 + lower[i]};
    }
    RotatePoints(upperCurve, Wm, &C, -angle, upperCurve);
    RotatePoints(lowerCurve, Wm, &C, -angle, lowerCurve);
    for (int32_t p = 0; p < 3; ++p) {
      PickInnerLipPoints(&lm, kLipPairs[p][0], kLipPairs[p][1], Wm, upperCurve, lowerCurve,
                         &lm[kLmInnerLipBegin + p], &lm[kLmInnerLipBegin + 3 + p]);
    }
  }
  *nA = 0;
  *nB = 0;
  knotsA[(*nA)++] = lm[kLmLipCornerA];
  knotsB[(*nB)++] = lm[kLmLipCornerA];
  for (int32_t p = 0; p < 3; ++p) {
    const GtPoint& u = lm[kLmInnerLipBegin + p];
    const GtPoint& l = lm[kLmInnerLipBegin + 3 + p];
    if (u.x != 0 && u.y != 0) knotsA[(*nA)++] = u;
    if (l.x != 0 && l.y != 0) knotsB[(*nB)++] = l;
  }
  knotsA[(*nA)++] = lm[kLmLipCornerB];
  knotsB[(*nB)++] = lm[kLmLipCornerB];
  ok = true;

done:
  HeapFree(heap, curves);
  HeapFree(heap, mask);
  HeapFree(heap, edges);
  HeapFree(heap, luma);
  HeapFree(heap, chroma);
  return ok;
}

// The curve through prepared knots at an abscissa. Through the two corners
// alone it is the straight line between them (rounded half away from zero):
// the spline's zero end slope would bend that line by several pixels on a
// tilted mouth.
int64_t CurveAt(const int64_t* x, const int64_t* y, const int64_t* y2, int32_t n, int64_t at) {
  if (n == 2 && x[2] != x[1]) {
    const int64_t num = (y[2] - y[1]) * (at - x[1]), den = x[2] - x[1];
    const int64_t q = (2 * num + (num < 0 ? -den : den)) / (2 * den);
    return y[1] + q;
  }
  int64_t v = 0;
  SplineEvaluate(x, y, y2, n, at, &v);
  return v;
}

// Fills every inner-lip point whose x is 0 from the splines through the
// knot lists: 0, or the spline's error.
int32_t FillFromSplines(ZbBeautifier* b, GtPoint* lm, const GtPoint* knotsA, int32_t nA,
                        const GtPoint* knotsB, int32_t nB) {
  const GtPoint c0 = lm[kLmLipCornerA], c1 = lm[kLmLipCornerB];
  const int64_t ddx = int64_t{c0.x} - c1.x, ddy = int64_t{c0.y} - c1.y;
  const bool horizontal = (ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy);
  int64_t xa[kMaxKnots + 1], ya[kMaxKnots + 1], y2a[kMaxKnots + 1];
  int64_t xb[kMaxKnots + 1], yb[kMaxKnots + 1], y2b[kMaxKnots + 1];
  if (horizontal) {
    nA = PrepareSplineKnotsXY(knotsA, xa, ya, nA);
    nB = PrepareSplineKnotsXY(knotsB, xb, yb, nB);
  } else {
    nA = PrepareSplineKnotsYX(knotsA, xa, ya, nA);
    nB = PrepareSplineKnotsYX(knotsB, xb, yb, nB);
  }
  Heap* holder = b->heap;
  int32_t r = SplineSecondDerivatives(&holder, xa, ya, nA, y2a);
  if (r != ZB_OK) return r;
  r = SplineSecondDerivatives(&holder, xb, yb, nB, y2b);
  if (r != ZB_OK) return r;
  for (int32_t i = 0; i < 6; ++i) {
    GtPoint& p = lm[kLmInnerLipBegin + i];
    if (p.x != 0) continue;
    const GtPoint& pa = lm[kLipPairs[i % 3][0]];
    const GtPoint& pb = lm[kLipPairs[i % 3][1]];
    const bool upper = i < 3;
    const int64_t* kx = upper ? xa : xb;
    const int64_t* ky = upper ? ya : yb;
    const int64_t* k2 = upper ? y2a : y2b;
    const int32_t n = upper ? nA : nB;
    const int64_t at = horizontal ? (int64_t{pa.x} + pb.x) / 2 : (int64_t{pa.y} + pb.y) / 2;
    const int64_t v = CurveAt(kx, ky, k2, n, at);
    p = horizontal ? GtPoint{static_cast<int32_t>(at), static_cast<int32_t>(v)}
                   : GtPoint{static_cast<int32_t>(v), static_cast<int32_t>(at)};
  }
  return ZB_OK;
}

}  // namespace

int32_t CompleteLandmarks(ZbBeautifier* b, FaceWork* records, int32_t count, int32_t sx,
                          int32_t sy) {
  if (b == nullptr || records == nullptr) return ZB_NOT_APPLICABLE;
  int32_t s = ZB_NOT_APPLICABLE;
  for (int32_t i = 0; i < count; ++i) {
    FaceWork& w = records[i];
    const FaceAnalysis* a = FindFaceAnalysis(b, w.input.id);
    if (w.landmarksUsable == 0) continue;
    // The buffer must hold the inner-lip points themselves.
    GtPoint* lm = w.input.landmarks;
    if (lm == nullptr || w.input.landmarkCount < kLmInnerLipEnd) continue;
    int32_t recordResult = ZB_OK;
    bool complete = false;
    for (int32_t k = kLmInnerLipBegin; k < kLmInnerLipEnd; ++k) {
      if (lm[k].x != 0 || lm[k].y != 0) complete = true;
    }
    if (!complete) {
      GtPoint knotsA[kMaxKnots], knotsB[kMaxKnots];
      int32_t nA = 2, nB = 2;
      knotsA[0] = knotsB[0] = lm[kLmLipCornerA];
      knotsA[1] = knotsB[1] = lm[kLmLipCornerB];
      ZbFaceInput f;
      ScaleFaceRecord(&w.input, &f, sx, sy);
      if (MeasurablePath(b, w, f, a)) {
        if (!MeasureInnerLip(b, f, *a, lm, knotsA, &nA, knotsB, &nB)) {
          nA = nB = 2;
          knotsA[0] = knotsB[0] = lm[kLmLipCornerA];
          knotsA[1] = knotsB[1] = lm[kLmLipCornerB];
        }
      }
      recordResult = FillFromSplines(b, lm, knotsA, nA, knotsB, nB);
      if (recordResult != ZB_OK) return recordResult;
    }
    if (s != ZB_OK) s = recordResult;
  }
  return s;
}
