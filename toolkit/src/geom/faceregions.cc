// Face regions from the eyes.
#include "gt/faceregions.h"

#include "geom_internal.h"

using gtgeom::StepNearestNegated;
using gtgeom::WrapAbs32;

namespace {

// Half of width - 1 picks the lower of two middle pixels: x = 20 with width 10 gives 24.
GtPoint EyeCentre(const GtRect& e) {
  return {WrapAdd32(e.x, (e.width - 1) / 2), WrapAdd32(e.y, (e.height - 1) / 2)};
}

// Eye distance of two centres: Isqrt of the 32-bit square sum, 0 when that
// sum is not positive.
int32_t EyeDistance(int32_t dx, int32_t dy) {
  const int32_t sum = WrapAdd32(WrapMul32(dx, dx), WrapMul32(dy, dy));
  return sum > 0 ? static_cast<int32_t>(Isqrt64(sum)) : 0;
}

// Centre below the eye midpoint by the roll quadrant; (0, 0) outside
// -180..180. factor is 1142 (mouth) or 1132 (skin sample).
GtPoint CentreByQuadrant(GtPoint cA, GtPoint cB, int32_t roll, int32_t factor) {
  // Steps from the eye midpoint at right angles to the eye line, by factor / 1024 of the eye
  // distance. Centres (100, 100) and (160, 100) with roll 0 and factor 1142 give an offset of
  // about 67 and a result near (130, 167).
  const int32_t dx = WrapSub32(cB.x, cA.x), dy = WrapSub32(cB.y, cA.y);
  const int32_t sx = WrapAdd32(cA.x, cB.x), sy = WrapAdd32(cA.y, cB.y);
  // Magnitudes only: the roll quadrant below supplies the signs. The offset in x comes from dy and
  // the one in y from dx, which makes it perpendicular.
  const int32_t ox = RoundShift(WrapMul32(factor, WrapAbs32(dy)), 10);
  const int32_t oy = RoundShift(WrapMul32(factor, WrapAbs32(dx)), 10);
  // (s + 1) / 2 computed without overflowing at INT32_MAX
  const int32_t upX = static_cast<int32_t>((static_cast<int64_t>(sx) + 1) / 2);
  const int32_t upY = static_cast<int32_t>((static_cast<int64_t>(sy) + 1) / 2);
  // In all four quadrants a midpoint half is rounded up where the offset is subtracted and
  // truncated where it is added.
  if (roll >= 0 && roll <= 89) return {WrapSub32(upX, ox), WrapAdd32(sy / 2, oy)};
  if (roll >= 90 && roll <= 180) return {WrapSub32(upX, ox), WrapSub32(upY, oy)};
  if (roll >= -90 && roll <= -1) return {WrapAdd32(sx / 2, ox), WrapAdd32(sy / 2, oy)};
  if (roll >= -180 && roll <= -91) return {WrapAdd32(sx / 2, ox), WrapSub32(upY, oy)};
  return {0, 0};
}

// Clears the lowest bit, so 37 becomes 36.
int32_t MakeEven(int32_t v) { return v & ~1; }

}  // namespace

void EstimateMouthFromEyes(const GtRect* face, const GtRect* eyeA, const GtRect* eyeB, int32_t roll,
                           GtPoint* centre, GtPoint* size) {
  if (!face || !eyeA || !eyeB || !centre || !size) return;
  // An empty rectangle leaves centre and size untouched. The face takes part in this test alone,
  // not in the estimate.
  if (face->width == 0 || face->height == 0 || eyeA->width == 0 || eyeA->height == 0 ||
      eyeB->width == 0 || eyeB->height == 0) {
    return;
  }
  const GtPoint cA = EyeCentre(*eyeA), cB = EyeCentre(*eyeB);
  const int32_t D = EyeDistance(WrapSub32(cB.x, cA.x), WrapSub32(cB.y, cA.y));
  *centre = CentreByQuadrant(cA, cB, roll, 1142);
  // An eye distance of 60 gives a mouth 66 wide and 42 high.
  size->x = 11 * D / 10;          // D < 2^16
  size->y = 70 * D / 100;
}

void SkinSampleRect(const int32_t* W, const int32_t* H, const GtRect* eyeA, const GtRect* eyeB,
                    int32_t roll, GtRect* out) {
  if (!W || !H || !eyeA || !eyeB || !out) return;
  const GtPoint cA = EyeCentre(*eyeA), cB = EyeCentre(*eyeB);
  const int32_t D = EyeDistance(WrapSub32(cB.x, cA.x), WrapSub32(cB.y, cA.y));
  const GtPoint c = CentreByQuadrant(cA, cB, roll, 1132);
  // Unrotated size: an eye distance of 100 gives 110 by 60.
  const int32_t w0 = 11 * D / 10, h0 = 60 * D / 100;
  const int32_t i = StepNearestNegated(roll);
  const int32_t cp = WrapAbs32(kCos5Percent[i]), sp = WrapAbs32(kSin5Percent[i]);
  // Upright box around the rotated rectangle. For 110 by 60, cp = 100 and sp = 0 keep the size,
  // while cp = 0 and sp = 100 swap it to 60 by 110.
  const int32_t width = (w0 * cp + h0 * sp) / 100;
  const int32_t height = (h0 * cp + w0 * sp) / 100;
  int64_t x = static_cast<int64_t>(c.x) - width / 2;
  int64_t y = static_cast<int64_t>(c.y) - height / 2;
  // A negative corner moves to 0 without shortening the rectangle: x = -10 with width 110 becomes
  // 0 with width 110. The size is cut only by the right and bottom limits that follow.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int64_t w = width, h = height;
  if (w > *W - x) w = *W - x;
  if (h > *H - y) h = *H - y;
  out->x = static_cast<int32_t>(x);
  out->y = static_cast<int32_t>(y);
  out->width = MakeEven(static_cast<int32_t>(w));
  out->height = MakeEven(static_cast<int32_t>(h));
}

// Angle and distance between the centres of two rectangles; either output may be null.
void RectPairAngle(const GtRect* a, const GtRect* b, int32_t defaultAngle, int32_t* angle,
                   int32_t* distance) {
  // The defaults are stored first, so each early return leaves a defined result.
  if (angle) *angle = defaultAngle;
  if (distance) *distance = 0;
  if (!a || !b || a->width == 0 || b->width == 0) return;
  const int64_t ax = static_cast<int64_t>(a->x) + a->width / 2;
  const int64_t ay = static_cast<int64_t>(a->y) + a->height / 2;
  const int64_t bx = static_cast<int64_t>(b->x) + b->width / 2;
  const int64_t by = static_cast<int64_t>(b->y) + b->height / 2;
  const int64_t dx = ax - bx, dy = ay - by;
  // The angle routine needs the squared distance below 2^31.
  if (dx > 46340 || dx < -46340 || dy > 46340 || dy < -46340) return;
  const int64_t L = dx * dx + dy * dy;
  // Coinciding centres have no direction and keep the defaults. The upper test is still needed
  // after the one per axis: 40000 on both axes passes that one, yet L is 3200000000.
  if (L == 0 || L > INT32_MAX) return;
  if (distance) *distance = static_cast<int32_t>(Isqrt32(static_cast<uint32_t>(L)));
  int32_t v = defaultAngle;
  VectorAngle(GtPoint{static_cast<int32_t>(ax), static_cast<int32_t>(ay)},
              GtPoint{static_cast<int32_t>(bx), static_cast<int32_t>(by)}, &v);
  if (angle) *angle = v;
}
