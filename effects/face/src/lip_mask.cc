// The lip mask, its geometry and the lip rectangle (contracts in fx/face.h
// and lip_internal.h).
#include <string.h>

#include "fx/face.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "gt/spline.h"
#include "lip_internal.h"
#include "zbkit/boxfilter.h"

namespace fxlip {

// All four curves start at corner 32 and end at corner 38, so they span the same stretch of the
// free axis. BuildLipMask relies on this when it scans over A's knots and evaluates the other
// three at the same positions.
const int32_t kCurveA[7] = {32, 33, 34, 35, 36, 37, 38};
const int32_t kCurveB[7] = {32, 43, 42, 41, 40, 39, 38};
const int32_t kCurveC[5] = {32, 62, 63, 64, 38};
const int32_t kCurveD[5] = {32, 65, 66, 67, 38};

namespace {

constexpr int64_t kAreaLimit = 4194304;

}  // namespace

bool FaceUsable(const FaceWork* f, bool needEyes) {
  if (f->isFace == 0 || f->landmarksUsable == 0 || f->input.landmarks == nullptr ||
      f->input.landmarkCount == 0) {
    return false;
  }
  if (!needEyes) return true;
  return f->input.leftEye.width != 0 && f->input.leftEye.height != 0 &&
         f->input.rightEye.width != 0 && f->input.rightEye.height != 0;
}

bool MakeSelection(Heap* heap, TemplateRecord* record) {
  // Clearing first means that a failed allocation leaves a null list and a count of 0, a state
  // that ApplyLipSharpening still hands to the release.
  memset(record, 0, sizeof(*record));
  uint8_t* list = static_cast<uint8_t*>(HeapAlloc(heap, kOuterLipCount));
  if (list == nullptr) return false;
  for (int32_t k = 0; k < kOuterLipCount; ++k) list[k] = static_cast<uint8_t>(kOuterLipFirst + k);
  record->outlineIndices = list;
  record->outlineCount = kOuterLipCount;
  return true;
}

void LipMaskGeometry(const ZbBeautifier* b, const FaceWork* face, const TemplateRecord* selection,
                     MaskGeometry* out) {
  const GtPoint* lm = face->input.landmarks;
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  // Extent of the upper outer lip, 64-bit against wild points.
  int64_t minX = lm[32].x, maxX = lm[32].x, minY = lm[32].y, maxY = lm[32].y;
  for (int32_t k = 33; k <= 38; ++k) {
    if (lm[k].x < minX) minX = lm[k].x;
    if (lm[k].x > maxX) maxX = lm[k].x;
    if (lm[k].y < minY) minY = lm[k].y;
    if (lm[k].y > maxY) maxY = lm[k].y;
  }
  const int64_t X = maxX - minX, Y = maxY - minY;
  const int32_t lipStep = LipMaskLipStep(static_cast<int32_t>(X > INT32_MAX ? INT32_MAX : X),
                                         static_cast<int32_t>(Y > INT32_MAX ? INT32_MAX : Y));
  const int32_t areaStep = LipMaskAreaStep(W, H);
  // The coarser of the two steps wins. A 3000 x 2000 image with an upper lip 260 pixels wide gets
  // 2 from the area and 4 from the lip, so the mask is 750 x 500.
  const int32_t step = lipStep > areaStep ? lipStep : areaStep;
  out->step = step;
  out->maskWidth = W / step;
  out->maskHeight = H / step;
  out->landscape = Y < X;
  // True when curve A should have the smaller cross coordinate: above B for an upright face, left
  // of B when corner 32 lies below corner 38. The fill order in BuildLipMask depends on it.
  out->natural = out->landscape ? lm[32].x < lm[38].x : lm[32].y > lm[38].y;

  // The softening rectangle: the box of the selected landmarks, grown by a
  // fifth (of its even size) on each side, in mask pixels, made even.
  int64_t bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
  const int32_t n = selection != nullptr ? selection->outlineCount : 0;
  for (int32_t k = 0; k < n; ++k) {
    const GtPoint p = lm[selection->outlineIndices[k]];
    if (k == 0 || p.x < bx0) bx0 = p.x;
    if (k == 0 || p.x > bx1) bx1 = p.x;
    if (k == 0 || p.y < by0) by0 = p.y;
    if (k == 0 || p.y > by1) by1 = p.y;
  }
  if (bx0 < 0) bx0 = 0;
  if (by0 < 0) by0 = 0;
  if (bx1 > W) bx1 = W;
  if (by1 > H) by1 = H;
  const int64_t x0 = bx0 / step, y0 = by0 / step;
  // bx1 is the last pixel of the box, hence the + 1. With step 2, bx0 = 100 and bx1 = 299: w =
  // 100, dx = 20, x = 50 - 20 = 30 and sw = 140.
  const int64_t w = (bx1 + 1 - bx0) / step, h = (by1 + 1 - by0) / step;
  const int64_t dx = (w & ~int64_t{1}) / 5, dy = (h & ~int64_t{1}) / 5;
  int64_t x = (x0 & ~int64_t{1}) - dx, y = (y0 & ~int64_t{1}) - dy;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int64_t sw = (w & ~int64_t{1}) + 2 * dx, sh = (h & ~int64_t{1}) + 2 * dy;
  if (sw > out->maskWidth - x) sw = out->maskWidth - x;
  if (sh > out->maskHeight - y) sh = out->maskHeight - y;
  // A box of points outside the image comes out with a negative size, which
  // the filter refuses; it is kept as it is (callers skip such faces first).
  auto narrow = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  };
  out->smoothing = GtRect{narrow(x) & ~1, narrow(y) & ~1, narrow(sw) & ~1, narrow(sh) & ~1};
}

// Dividing before the fit puts the curve in mask pixels. Knots are read from index 1, so the
// arrays of 8 have room for 7. At needs the second derivatives and may be called only after this
// returned 0.
int32_t LipCurve::Fit(ZbBeautifier* b, const GtPoint* landmarks, const int32_t* indices,
                      int32_t count, int32_t step, bool landscape) {
  GtPoint p[7];
  for (int32_t k = 0; k < count; ++k) {
    p[k] = GtPoint{landmarks[indices[k]].x / step, landmarks[indices[k]].y / step};
  }
  n = count == 7 ? PrepareSplineKnots7(p, x, y, landscape ? 1 : 0)
                 : PrepareSplineKnots5(p, x, y, landscape ? 1 : 0);
  return SplineSecondDerivatives(&b->heap, x, y, n, y2);
}

int32_t LipCurve::At(int64_t t, int32_t extent) const {
  int64_t v = 0;
  SplineEvaluate(x, y, y2, n, t, &v);
  // The upper limit goes first, so an extent below 3 always gives 1, which may lie outside the
  // mask; callers check the extent before. With extent 100, 120 becomes 98 and -5 becomes 1.
  if (v > extent - 2) v = extent - 2;
  if (v < 1) v = 1;
  return static_cast<int32_t>(v);
}

}  // namespace fxlip

using fxlip::LipCurve;
using fxlip::MaskGeometry;

int32_t LipMaskAreaStep(int32_t W, int32_t H) {
  // The product is taken in 64 bits because it can exceed 32. 2048 x 2048 just meets the limit and
  // keeps step 1; 8000 x 6000 tries 2 (12,000,000 pixels), then settles on 4 (3,000,000).
  if (static_cast<int64_t>(W) * H <= fxlip::kAreaLimit) return 1;
  int32_t s = 2;
  while (static_cast<int64_t>(H / s) * (W / s) > fxlip::kAreaLimit) s *= 2;
  return s;
}

int32_t LipMaskLipStep(int32_t X, int32_t Y) {
  // Integer division sets the thresholds: below 100 pixels the step is 1, from 100 to 199 it is 2,
  // from 200 on it is 4.
  const int32_t q = (X > Y ? X : Y) / 50;
  if (q < 2) return 1;
  if (q < 4) return 2;
  return 4;
}

bool LipRect(const ZbBeautifier* b, const FaceWork* face, GtRect* out) {
  *out = GtRect{0, 0, 0, 0};
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  static const uint8_t kRing[fxlip::kOuterLipCount] = {32, 33, 34, 35, 36, 37,
                                                       38, 39, 40, 41, 42, 43};
  GtRect r;
  LandmarkBoundingRect(&W, &H, kRing, fxlip::kOuterLipCount, face->input.landmarks, &r);
  // Lip points wholly left of, above, right of or below the image leave an
  // empty box, which the growth below would turn into a rectangle of
  // negative size or one beside the lips.
  if (r.width < 1 || r.height < 1 || r.x > W - 1 || r.y > H - 1) return false;
  GtRect e;
  ExpandRectEven(&e, &r, -(r.height / 5), -(r.width / 5), r.height / 5, r.width / 5,
                 b->processedWidth, b->processedHeight);
  if (e.width < 2 || e.height < 2) return false;
  *out = e;
  return true;
}

// Fills the lips between the outer and inner curves, leaves the mouth opening at 0, then softens
// the result. The caller frees the mask on failure too, since a failed fit or filter returns with
// it allocated.
int32_t BuildLipMask(ZbBeautifier* b, const FaceWork* face, const TemplateRecord* selection,
                     GtImage* mask) {
  if (b == nullptr || face == nullptr || face->input.landmarks == nullptr || mask == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  MaskGeometry g;
  fxlip::LipMaskGeometry(b, face, selection, &g);
  int32_t r = CreateGrayImage(b->heap, mask, g.maskWidth, g.maskHeight);
  if (r != ZB_OK) return r;
  memset(mask->planes[0].data, 0, static_cast<size_t>(g.maskWidth) * g.maskHeight);

  const GtPoint* lm = face->input.landmarks;
  LipCurve A, B, C, D;
  if ((r = A.Fit(b, lm, fxlip::kCurveA, 7, g.step, g.landscape)) != ZB_OK) return r;
  if ((r = B.Fit(b, lm, fxlip::kCurveB, 7, g.step, g.landscape)) != ZB_OK) return r;
  if ((r = C.Fit(b, lm, fxlip::kCurveC, 5, g.step, g.landscape)) != ZB_OK) return r;
  if ((r = D.Fit(b, lm, fxlip::kCurveD, 5, g.step, g.landscape)) != ZB_OK) return r;

  // Scan along the free axis over curve A's knots, inside the mask; across
  // it the lines need room for the 1 .. extent - 2 limits.
  const int32_t along = g.landscape ? g.maskWidth : g.maskHeight;
  const int32_t extent = g.landscape ? g.maskHeight : g.maskWidth;
  uint8_t* data = mask->planes[0].data;
  const int32_t stride = mask->planes[0].stride;
  int64_t t0 = A.x[1], t1 = A.x[A.n];
  if (t0 < 0) t0 = 0;
  if (t1 > along - 1) t1 = along - 1;
  if (extent >= 3) {
    for (int64_t t = t0; t <= t1; ++t) {
      const int32_t vA = A.At(t, extent), vB = B.At(t, extent);
      const int32_t vC = C.At(t, extent), vD = D.At(t, extent);
      int32_t ranges[2][2];
      int32_t count;
      // Where the inner curves meet there is no opening, and a single range across both lips
      // avoids a line of unfilled pixels between them.
      const bool closed = vC == vD;
      if (g.natural) {
        if (closed) {
          ranges[0][0] = vA; ranges[0][1] = vB; count = 1;
        } else {
          // Range ends are exclusive. With vA = 20, vC = 30, vD = 36 and vB = 50 this fills 20..28
          // and 37..49 and leaves 29..36 open.
          ranges[0][0] = vA; ranges[0][1] = vC - 1;
          ranges[1][0] = vD + 1; ranges[1][1] = vB; count = 2;
        }
      } else {
        if (closed) {
          ranges[0][0] = vB; ranges[0][1] = vA; count = 1;
        } else {
          // Here the curves follow each other as B, D, C, A by rising coordinate, so C now bounds
          // its lip from below and D from above.
          ranges[0][0] = vC + 1; ranges[0][1] = vA;
          ranges[1][0] = vB; ranges[1][1] = vD - 1; count = 2;
        }
      }
      for (int32_t k = 0; k < count; ++k) {
        int32_t first = ranges[k][0], end = ranges[k][1];
        if (first < 0) first = 0;
        if (end > extent) end = extent;
        // Near the corners, or where fitted curves cross, a range can be empty or reversed.
        // Skipping it also keeps a negative length from reaching the memset as a huge size.
        if (end <= first) continue;
        if (g.landscape) {
          uint8_t* p = data + static_cast<size_t>(first) * stride + t;
          for (int32_t v = first; v < end; ++v, p += stride) *p = 255;
        } else {
          memset(data + static_cast<size_t>(t) * stride + first, 255,
                 static_cast<size_t>(end - first));
        }
      }
    }
  }
  r = BoxFilterPlane(b, mask, &g.smoothing, 3);
  if (r != ZB_OK) return r;
  return BoxFilterPlane(b, mask, &g.smoothing, 3);
}
