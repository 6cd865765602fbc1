/*
 * Integer rectangle and point geometry in pixel coordinates, where a rectangle's right and bottom
 * edges are x + width and y + height. Rectangles are tested, clipped, scaled or grown against an
 * image of W by H; both expansions share one edge calculation and differ only in which fields they
 * then round to even. Points are rotated with Q16 tables in 5-degree steps, and the triangle
 * interpolation returns Q16 values. The functions keep no state, and the predicates return 1 or 0.
 */
#include "gt/rect.h"

#include <algorithm>

#include "gt/fixmath.h"

namespace {

// Clearing the low bit rounds down for negative values too: 7 gives 6 and -3 gives -4.
inline int32_t MakeEven(int32_t v) { return v & ~1; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Edge arithmetic shared by the two expansions.
GtRect ExpandEdges(const GtRect& in, int32_t top, int32_t left, int32_t bottom, int32_t right,
                   int32_t W, int32_t H) {
  // The four offsets are signed movements of the edges, so growing takes negative top and left but
  // positive bottom and right. With x 10, width 20, left -4, right 6 and W 100, x becomes 6 and
  // the width 20 + 4 + 6 = 30, which puts the right edge at 36.
  const int32_t l = in.x + left;
  const int32_t t = in.y + top;
  GtRect r;
  r.x = std::max(l, 0);
  r.y = std::max(t, 0);
  // The limit uses the clamped r.x, so x + width cannot pass W.
  r.width = std::min(in.width - left + right, W - r.x);
  r.height = std::min(in.height - top + bottom, H - r.y);
  return r;
}

}  // namespace

int32_t RectInImage(const GtRect* rect, int32_t W, int32_t H) {
  if (!rect) return 0;
  if (rect->x < 0 || rect->y < 0 || rect->width < 1 || rect->height < 1) return 0;
  // The sums are made in 64 bits because x near INT32_MAX plus a width would overflow 32 bits and
  // could pass the test.
  return (static_cast<int64_t>(rect->x) + rect->width <= W &&
          static_cast<int64_t>(rect->y) + rect->height <= H)
             ? 1
             : 0;
}

// Shared edges count as inside, so a rectangle is inside itself. Unlike RectInImage, this reads
// both pointers without a null test.
int32_t RectInsideRect(const GtRect* a, const GtRect* b) {
  return (a->x >= b->x && a->y >= b->y &&
          static_cast<int64_t>(a->x) + a->width <= static_cast<int64_t>(b->x) + b->width &&
          static_cast<int64_t>(a->y) + a->height <= static_cast<int64_t>(b->y) + b->height)
             ? 1
             : 0;
}

void ClipRect(GtRect* rect, int32_t W, int32_t H) {
  // The position must be clamped before the size, since the size limits use the new x and y. With
  // W 100, x 120 and width 30, x becomes 99 and the width 1.
  rect->x = Clamp(rect->x, 0, W - 1);
  rect->y = Clamp(rect->y, 0, H - 1);
  rect->width = Clamp(rect->width, 0, W - rect->x);
  rect->height = Clamp(rect->height, 0, H - rect->y);
}

void ScaleRectQ10(const GtRect* in, GtRect* out, int32_t sx, int32_t sy) {
  // Working from a copy lets out be the same rectangle as in.
  const GtRect r = *in;
  out->x = RoundShift(WrapMul32(r.x, sx), 10);
  // Scales are Q10, so 1024 means 1.0. Position and size are rounded separately, so the far edge
  // can differ from the scaled far edge: x 1 and width 1 at scale 512 both round from 0.5 to 1,
  // giving a right edge of 2.
  out->width = RoundShift(WrapMul32(r.width, sx), 10);
  out->y = RoundShift(WrapMul32(r.y, sy), 10);
  out->height = RoundShift(WrapMul32(r.height, sy), 10);
}

void ExpandRectEven(GtRect* out, const GtRect* in, int32_t top, int32_t left, int32_t bottom,
                    int32_t right, int32_t W, int32_t H) {
  GtRect r = ExpandEdges(*in, top, left, bottom, right, W, H);
  // Rounding down after the clamp keeps x at 0 or more and the far edge within W. The far edge can
  // move inwards: x 7 and width 5 end at 12, but become 6 and 4, ending at 10.
  r.x = MakeEven(r.x);
  r.y = MakeEven(r.y);
  r.width = MakeEven(r.width);
  r.height = MakeEven(r.height);
  *out = r;
}

void ExpandRectAligned(GtRect* out, const GtRect* in, int32_t top, int32_t left, int32_t bottom,
                       int32_t right, int32_t W, int32_t H, GtFormat format) {
  GtRect r = ExpandEdges(*in, top, left, bottom, right, W, H);
  const uint32_t family = GtFormatFamilyOf(format);
  // 4:2:2 and 4:2:0 share one chroma sample between two columns, so x and width must be even;
  // 4:2:0 also shares it between two rows, which the next test handles. Other families keep odd
  // values.
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) {
    r.x = MakeEven(r.x);
    r.width = MakeEven(r.width);
  }
  if (family == GT_FAMILY_YUV420) {
    r.y = MakeEven(r.y);
    r.height = MakeEven(r.height);
  }
  *out = r;
}

namespace {

bool TouchesFace(const GtRect& e, const GtRect& f) {
  const int64_t left = std::max(e.x, f.x);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(e.x) + e.width,
                                          static_cast<int64_t>(f.x) + f.width);
  const int64_t top = std::max(e.y, f.y);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(e.y) + e.height,
                                           static_cast<int64_t>(f.y) + f.height);
  // The comparison includes equality, so boxes that only share an edge or a corner touch: one
  // ending at x 10 and one starting at x 10 give left = right = 10.
  return left <= right && top <= bottom;
}

bool EyeBoxOk(const GtRect& e, const GtRect& face, int32_t W, int32_t H) {
  // Only a size of exactly 0 means absent; a negative size goes on to RectInImage and is rejected
  // there.
  if (e.width == 0 || e.height == 0) return true;  // absent box: not tested
  return RectInImage(&e, W, H) && TouchesFace(e, face);
}

}  // namespace

int32_t ValidateRects(const GtRect* face, const GtRect* a, const GtRect* b, int32_t W, int32_t H) {
  if (!face || !a || !b) return 0;
  const GtRect& f = *face;
  if (f.x < 0 || f.x > W - 1 || f.y < 0 || f.y > H - 1) return 0;
  // Comparing with W - f.x avoids an overflowing sum, and relies on the line above having put f.x
  // in 0..W - 1. A face of zero width or height is accepted here.
  if (f.width < 0 || f.width > W - f.x || f.height < 0 || f.height > H - f.y) return 0;
  return (EyeBoxOk(*a, f, W, H) && EyeBoxOk(*b, f, W, H)) ? 1 : 0;
}

void RotatePoint(const GtPoint* p, const GtPoint* centre, GtPoint* out, int32_t degrees) {
  // The index is for the negated angle, rounded to a 5-degree step. For 90 degrees it is 54 (270
  // degrees), so c is 0 and s is -65536, and an offset of (10, 0) becomes (0, -10).
  const int32_t i = NegatedAngleStep(degrees);
  const int32_t c = kCos5Q16[i];
  const int32_t s = kSin5Q16[i];
  // 64-bit products: the same result as the 32-bit arithmetic wherever that
  // does not overflow (offsets below 16384), and no overflow beyond.
  const int64_t dx = static_cast<int64_t>(p->x) - centre->x;
  const int64_t dy = static_cast<int64_t>(p->y) - centre->y;
  // All inputs are read before out is written, so out may be the same point as p or centre.
  const int64_t cx = centre->x, cy = centre->y;
  out->x = static_cast<int32_t>(cx + RoundShift64(c * dx - s * dy, 16));
  out->y = static_cast<int32_t>(cy + RoundShift64(c * dy + s * dx, 16));
}

void RotatePoints(const GtPoint* points, int32_t count, const GtPoint* centre, int32_t degrees,
                  GtPoint* out) {
  // The centre is copied because it may be one of the points being overwritten when out and points
  // are the same array.
  const GtPoint c = *centre;
  for (int32_t k = 0; k < count; ++k) {
    const GtPoint p = points[k];
    RotatePoint(&p, &c, &out[k], degrees);
  }
}

void LandmarkBoundingRect(const int32_t* W, const int32_t* H, const uint8_t* indices,
                          uint32_t count, const GtPoint* landmarks, GtRect* out) {
  // The first landmark seeds the limits, so count must be at least 1.
  GtPoint first = landmarks[indices[0]];
  int32_t minX = first.x, maxX = first.x, minY = first.y, maxY = first.y;
  for (uint32_t k = 1; k < count; ++k) {
    const GtPoint& p = landmarks[indices[k]];
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  out->x = std::max(minX, 0);
  out->y = std::max(minY, 0);
  // Landmarks are pixel positions and the far one is included, hence the + 1: x from 10 to 20
  // gives width 11. With W 100 and a largest x of 150, the width is 99 + 1 - 10 = 90.
  out->width = std::min(maxX, *W - 1) + 1 - out->x;
  out->height = std::min(maxY, *H - 1) + 1 - out->y;
}

namespace {

// Linear interpolation along a collapsed triangle's segment (p1, V1)-(p2, V2).
void SegmentInterpolate(const GtPoint& p1, const GtPoint& V1, const GtPoint& p2, const GtPoint& V2,
                        const GtPoint& P, int32_t* out0, int32_t* out1) {
  // Where the pair shares an x (or y) coordinate the value of that axis is
  // taken from the first point, so that the output is always written.
  int64_t o0 = static_cast<int64_t>(V1.x) << 16;
  int64_t o1 = static_cast<int64_t>(V1.y) << 16;
  // Each axis is interpolated by its own coordinate, and the test prevents a division by zero.
  // With p1.x 0, p2.x 10, values 100 and 200, and P.x 5, the result is 150 in Q16.
  if (p1.x != p2.x) {
    o0 += ((static_cast<int64_t>(V1.x - V2.x) * (P.x - p1.x)) << 16) / (p1.x - p2.x);
  }
  if (p1.y != p2.y) {
    o1 += ((static_cast<int64_t>(V1.y - V2.y) * (P.y - p1.y)) << 16) / (p1.y - p2.y);
  }
  *out0 = static_cast<int32_t>(o0);
  *out1 = static_cast<int32_t>(o1);
}

}  // namespace

int32_t BarycentricInterpolate(const GtPoint* T1, const GtPoint* T2, const GtPoint* T3,
                               const GtPoint* U1, const GtPoint* U2, const GtPoint* U3,
                               const GtPoint* P, int32_t* out0, int32_t* out1) {
  // det is twice the signed area of triangle T, and is zero when its corners lie on one line or
  // coincide.
  const int64_t det = static_cast<int64_t>(T3->x - T2->x) * (T1->y - T3->y) +
                      static_cast<int64_t>(T1->x - T3->x) * (T2->y - T3->y);
  if (det != 0) {
    const int64_t n1 = static_cast<int64_t>(T3->x - T2->x) * (P->y - T3->y) +
                       static_cast<int64_t>(P->x - T3->x) * (T2->y - T3->y);
    const int64_t n2 = static_cast<int64_t>(P->y - T3->y) * (T1->x - T3->x) -
                       static_cast<int64_t>(T1->y - T3->y) * (P->x - T3->x);
    // Weights are Q20. For T1 (0,0), T2 (4,0), T3 (0,4) and P (1,1), det is 16, n1 is 8 and n2 is
    // 4, so the weights are 1/2, 1/4 and 1/4. A point outside the triangle gets a negative weight
    // and is extrapolated.
    const int64_t l1 = n1 * (int64_t{1} << 20) / det;
    const int64_t l2 = n2 * (int64_t{1} << 20) / det;
    // Taking the third weight as the remainder makes the sum exactly 1 << 20 despite the truncated
    // divisions, so three equal U values come back unchanged.
    const int64_t l3 = (int64_t{1} << 20) - l1 - l2;
    const int64_t sx = U1->x * l1 + U2->x * l2 + U3->x * l3;
    const int64_t sy = U1->y * l1 + U2->y * l2 + U3->y * l3;
    *out0 = static_cast<int32_t>(RoundShift64(sx, 4));
    *out1 = static_cast<int32_t>(RoundShift64(sy, 4));
    return 1;
  }
  // A collapsed triangle uses the first pair with any length: T1-T2, or T1-T3 when T1 equals T2.
  // If all three coincide, the result is U1.
  const bool t12 = T1->x != T2->x || T1->y != T2->y;
  const bool t32 = T3->x != T2->x || T3->y != T2->y;
  if (t12) {
    SegmentInterpolate(*T1, *U1, *T2, *U2, *P, out0, out1);
  } else if (t32) {
    SegmentInterpolate(*T1, *U1, *T3, *U3, *P, out0, out1);
  } else {
    *out0 = static_cast<int32_t>(static_cast<uint32_t>(U1->x) << 16);
    *out1 = static_cast<int32_t>(static_cast<uint32_t>(U1->y) << 16);
  }
  return 1;
}
