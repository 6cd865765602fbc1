// Face records between image sizes, upright landmarks and face bounding
// rectangles (contracts in zbkit/facerecords.h).
#include "zbkit/facerecords.h"

#include "gt/facepoints.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"

namespace {

// Multiplies by a Q10 factor, where 1024 is 1.0, and rounds: 3 at 512 is 1.5 and gives 2. The
// product wraps at 32 bits, so very large coordinates do not scale correctly.
int32_t Scale10(int32_t v, int32_t s) { return RoundShift(WrapMul32(v, s), 10); }

GtRect ScaleRect(const GtRect& r, int32_t sx, int32_t sy) {
  return {Scale10(r.x, sx), Scale10(r.y, sy), Scale10(r.width, sx), Scale10(r.height, sy)};
}

// Q10 ratio, cut towards zero: 200 over 100 gives 2048. A zero source yields 0 instead of a
// division by zero.
int32_t RatioOrZero(int32_t target, int32_t source) {
  if (source == 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(target) << 10) / source);
}

}  // namespace

void ScaleFaceRecord(const ZbFaceInput* src, ZbFaceInput* dst, int32_t sx, int32_t sy) {
  if (!src || !dst) return;
  // The local copy lets src and dst be the same record. The landmarks pointer is copied as it is,
  // so both records share one array whose points keep the source scale.
  const ZbFaceInput s = *src;
  *dst = s;
  dst->size = kZbFaceInputSize;
  dst->face = ScaleRect(s.face, sx, sy);
  dst->leftEye = ScaleRect(s.leftEye, sx, sy);
  dst->rightEye = ScaleRect(s.rightEye, sx, sy);
  dst->mouth = ScaleRect(s.mouth, sx, sy);
}

// The reference size and centre in dst are inputs and must be filled in before the call. Each
// corner keeps its scaled offset from the centre: corner 150 about centre 200, at ratio 2048 and
// new centre 50, becomes 50 - 100 = -50.
void RescaleQuad(const ContourQuad* src, ContourQuad* dst) {
  if (!src || !dst || src->refWidth == 0 || src->refHeight == 0) return;
  const ContourQuad s = *src;
  const int32_t sx = RatioOrZero(dst->refWidth, s.refWidth);
  const int32_t sy = RatioOrZero(dst->refHeight, s.refHeight);
  dst->contourValid = s.contourValid;
  dst->quadSet = s.quadSet;
  dst->leftExtent = Scale10(s.leftExtent, sx);
  dst->rightExtent = Scale10(s.rightExtent, sy);
  for (int32_t k = 0; k < 4; ++k) {
    dst->corners[k].x =
        WrapAdd32(dst->refCentreX, Scale10(WrapSub32(s.corners[k].x, s.refCentreX), sx));
    dst->corners[k].y =
        WrapAdd32(dst->refCentreY, Scale10(WrapSub32(s.corners[k].y, s.refCentreY), sy));
  }
}

void FaceBoundingRect(const ZbBeautifier* beautifier, const ZbFaceInput* face, GtRect* out) {
  if (!out) return;
  *out = GtRect{0, 0, 0, 0};
  if (!beautifier || !face || !beautifier->faceAnalysis) return;
  const FaceAnalysis* record = nullptr;
  for (int32_t i = 0; i < beautifier->faceAnalysisCount; ++i) {
    if (beautifier->faceAnalysis[i].id == face->id) {
      record = &beautifier->faceAnalysis[i];
      break;
    }
  }
  if (!record || record->contour.contourValid == 0) return;
  if (record->contour.refWidth == 0 || record->contour.refHeight == 0) return;
  // The current face rectangle serves as the new reference, so a contour stored for another face
  // size or place is moved and scaled onto this one.
  ContourQuad q{};
  q.refWidth = face->face.width;
  q.refHeight = face->face.height;
  q.refCentreX = static_cast<int32_t>(static_cast<int64_t>(face->face.x) + face->face.width / 2);
  q.refCentreY = static_cast<int32_t>(static_cast<int64_t>(face->face.y) + face->face.height / 2);
  RescaleQuad(&record->contour, &q);
  int32_t minX = q.corners[0].x, maxX = minX, minY = q.corners[0].y, maxY = minY;
  for (int32_t k = 1; k < 4; ++k) {
    if (q.corners[k].x < minX) minX = q.corners[k].x;
    if (q.corners[k].x > maxX) maxX = q.corners[k].x;
    if (q.corners[k].y < minY) minY = q.corners[k].y;
    if (q.corners[k].y > maxY) maxY = q.corners[k].y;
  }
  const int32_t PW = beautifier->processedWidth, PH = beautifier->processedHeight;
  const int64_t x = minX > 0 ? minX : 0;
  const int64_t y = minY > 0 ? minY : 0;
  // The far edges are inclusive, hence the + 1 in the sizes: x 150 and maxX 250 in an image 200
  // wide give right 199 and width 50.
  const int64_t right = maxX < PW ? maxX : static_cast<int64_t>(PW) - 1;
  const int64_t bottom = maxY < PH ? maxY : static_cast<int64_t>(PH) - 1;
  out->x = static_cast<int32_t>(x);
  out->y = static_cast<int32_t>(y);
  out->width = static_cast<int32_t>(right - x + 1);
  out->height = static_cast<int32_t>(bottom - y + 1);
}

// Returns a new array of kLmFittedCount points turned upright about the face centre. The caller
// frees it with the same heap; out is written on success alone.
int32_t DerotateLandmarks(Heap* heap, const ZbFaceInput* face, GtPoint** out) {
  if (!face || !face->landmarks || !out || face->landmarkCount < kLmFittedCount) {
    return ZB_INVALID_ARGUMENT;
  }
  if (!heap) return ZB_INVALID_ARGUMENT;
  GtPoint* points =
      static_cast<GtPoint*>(HeapAlloc(heap, kLmFittedCount * sizeof(GtPoint)));
  if (!points) return ZB_NO_MEMORY;
  // The roll is the starting value and stays in force when the eye rectangles give no angle of
  // their own.
  int32_t a = face->roll, distance = 0;
  RectPairAngle(&face->leftEye, &face->rightEye, face->roll, &a, &distance);
  const GtPoint c{
      static_cast<int32_t>(static_cast<int64_t>(face->face.x) + face->face.width / 2),
      static_cast<int32_t>(static_cast<int64_t>(face->face.y) + face->face.height / 2)};
  const int32_t i = NegatedAngleStep(a % 360);  // any 32-bit angle, reduced first
  const int32_t cosv = kCos5Q16[i], sinv = kSin5Q16[i];
  for (int32_t k = 0; k < kLmFittedCount; ++k) {
    const GtPoint p = face->landmarks[k];
    const int32_t dx = WrapSub32(p.x, c.x), dy = WrapSub32(p.y, c.y);
    // Q16 rotation about c: a cosine of 65536 with sine 0 returns the point itself. The sums wrap,
    // so a rotated offset must stay below 32768 to come out right.
    points[k].x = WrapAdd32(
        c.x, RoundShift(WrapSub32(WrapMul32(cosv, dx), WrapMul32(sinv, dy)), 16));
    points[k].y = WrapAdd32(
        c.y, RoundShift(WrapAdd32(WrapMul32(cosv, dy), WrapMul32(sinv, dx)), 16));
  }
  *out = points;
  return ZB_OK;
}
