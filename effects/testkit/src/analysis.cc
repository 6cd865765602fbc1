// Face-analysis records from annotations (contract in fxkit/analysis.h).
#include "fxkit/analysis.h"

#include <string.h>

#include <initializer_list>

#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/rect.h"

namespace fxkit {

namespace {

// Integer division drops the half pixel: x 10 with width 5 gives 12.
GtPoint BoxCentre(const GtRect& r) { return GtPoint{r.x + r.width / 2, r.y + r.height / 2}; }

// Rebases the eye box and iris from image coordinates to the face box's top-left corner. The
// radius is a length, so it is copied unshifted. Fields not set here, the lid rows among them,
// stay zero from the memset.
EyeRecord EyeOf(const Circle& iris, const GtRect& box, const GtRect& face) {
  EyeRecord e;
  memset(&e, 0, sizeof(e));
  e.regionX = box.x - face.x;
  e.regionY = box.y - face.y;
  e.regionWidth = box.width;
  e.regionHeight = box.height;
  e.found = 1;
  e.irisX = iris.x - face.x;
  e.irisY = iris.y - face.y;
  e.irisRadius = iris.radius;
  return e;
}

// The x of the segment p..q at row y (the nearer end beyond it).
double SideAt(const GtPoint& p, const GtPoint& q, double y) {
  // A level segment has no single x per row and would divide by zero below, so p's x is taken.
  if (q.y == p.y) return p.x;
  double t = (y - p.y) / (q.y - p.y);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return p.x + t * (q.x - p.x);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

FaceAnalysis AnnotatedFaceAnalysis(const Annotation& a, int32_t id) {
  FaceAnalysis r;
  memset(&r, 0, sizeof(r));
  r.id = id;
  r.leftEye = EyeOf(a.leftIris, a.leftEye, a.face);
  r.rightEye = EyeOf(a.rightIris, a.rightEye, a.face);
  r.eyesFaceWidth = a.face.width;
  r.eyesValid = 1;

  const GtRect& f = a.face;
  const GtPoint eA = BoxCentre(a.leftEye), eB = BoxCentre(a.rightEye);
  const int64_t ex = eB.x - eA.x, ey = eB.y - eA.y;
  // Distance between the eye centres in image pixels. The face box below is sized from it, and the
  // products are 64-bit so the squares do not overflow.
  const int32_t E = static_cast<int32_t>(Isqrt64(ex * ex + ey * ey));
  // Starts at the annotated roll, so angle holds a usable value even if the call leaves it alone.
  int32_t angle = a.roll;
  RectPairAngle(&a.leftEye, &a.rightEye, a.roll, &angle, nullptr);
  const GtPoint centre{f.x + f.width / 2, f.y + f.height / 2};

  // The turned face box.
  const int32_t dx = (4 * E - f.width) / 2, dy = (5 * E - f.height) / 3;
  // Corners relative to the centre, so they can be turned about it. The width grows or shrinks to
  // about 4E: with E 60 and a 200 by 240 face, dx and dy are both 20, left is -120 and right is
  // 119.
  const int32_t left = f.x - dx - centre.x, right = f.x + f.width - 1 + dx - centre.x;
  const int32_t top = f.y - dy - centre.y, bottom = f.y + f.height - 1 + dy - centre.y;
  const int32_t k = AngleStep(angle);
  const int64_t c = kCos5Q16[k], s = kSin5Q16[k];
  const GtPoint box[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  for (int32_t i = 0; i < 4; ++i) {
    r.contour.corners[i].x =
        centre.x + static_cast<int32_t>(RoundShift64(box[i].x * c - box[i].y * s, 16));
    r.contour.corners[i].y =
        centre.y + static_cast<int32_t>(RoundShift64(box[i].x * s + box[i].y * c, 16));
  }

  // The skin reach: the annotated contour's sides at the eye line, in the
  // upright frame about the face centre.
  GtPoint up[4];
  for (int32_t i = 0; i < 4 && i < static_cast<int32_t>(a.contour.size()); ++i) {
    RotatePoint(&a.contour[i], &centre, &up[i], angle);
  }
  GtPoint uA, uB;
  RotatePoint(&eA, &centre, &uA, angle);
  RotatePoint(&eB, &centre, &uB, angle);
  const int32_t midX = (uA.x + uB.x) / 2, midY = (uA.y + uB.y) / 2;
  const int32_t e = static_cast<int32_t>(
      Isqrt64((int64_t{uB.x} - uA.x) * (uB.x - uA.x) + (int64_t{uB.y} - uA.y) * (uB.y - uA.y)));
  // The reach is held between 1.5 and 2.2 eye distances either side of the eye midpoint; e 60
  // gives 90 and 132.
  const int32_t inner = 3 * e / 2, outer = 11 * e / 5;
  int32_t L = midX - outer, R = midX + outer;
  // Points 0 and 3 form the left side and 1 and 2 the right, so the contour must list its corners
  // in that order. Without four points the outer limits stand.
  if (a.contour.size() == 4) {
    L = static_cast<int32_t>(SideAt(up[0], up[3], midY));
    R = static_cast<int32_t>(SideAt(up[1], up[2], midY));
  }
  const int32_t Lc = Clamp(L, midX - outer, midX - inner);
  const int32_t Rc = Clamp(R, midX + inner, midX + outer);
  // Averages the clamped side with the inner limit, as an offset from midX. With midX 200, e 60
  // and L 90, Lc stays 90 and the result is (200 + 90 - 90) / 2 - 200 = -100. Left extents are
  // negative, right ones positive.
  r.contour.leftExtent = (midX + Lc - inner) / 2 - midX;
  r.contour.rightExtent = (midX + Rc + inner) / 2 - midX;
  r.contour.refWidth = f.width;
  r.contour.refHeight = f.height;
  r.contour.refCentreX = centre.x;
  r.contour.refCentreY = centre.y;
  r.contour.contourValid = 1;
  r.contour.quadSet = 1;
  // The catchlight's copy of the eye pair, the whole annotated iris as its
  // visible part.
  r.catchlightLeftEye = r.leftEye;
  r.catchlightRightEye = r.rightEye;
  // Only the copies get lid rows; leftEye and rightEye keep theirs at zero.
  for (EyeRecord* copy : {&r.catchlightLeftEye, &r.catchlightRightEye}) {
    copy->upperLid = copy->irisY - copy->irisRadius;
    copy->lowerLid = copy->irisY + copy->irisRadius;
  }
  r.catchlightFaceWidth = a.face.width;
  r.catchlightDone = 1;
  r.catchlightValid = 1;
  return r;
}

}  // namespace fxkit
