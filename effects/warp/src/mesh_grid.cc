// The mesh grid: the regular lattice, the displacement of every slimmable
// face, the rectangle mapping and the item tests (contracts in
// fx/mesh_warp.h).
#include <string.h>

#include <initializer_list>

#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/rect.h"
#include "gt/spline.h"
#include "mesh_internal.h"
#include "zbkit/facerecords.h"

namespace {

// Shape of the displacement down the face, Q10, from the eye line (entry 0)
// to the full depth (entry 15).
constexpr int32_t kSlimContourWeights[16] = {0,   61,  123, 184, 246, 358, 492,  645,
                                             768, 840, 891, 942, 983, 1004, 1014, 1024};

// Linear scan that returns the first record with this id, or null when there is none. The pointer
// goes into the beautifier's own array, so the caller must not free it.
const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

// The ratio in Q10: processed 1280 over detection 640 gives 2048, that is 2.0. The widening to 64
// bits comes before the shift so that large sizes do not wrap, and a detection size of zero or
// less gives 0 instead of a division by zero.
int32_t Q10Ratio(int32_t processed, int32_t detection) {
  if (detection <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(processed)) << 10) /
                              static_cast<uint32_t>(detection));
}

// v / 2^20 rounded, as the displacement rounds its Q20 products.
int64_t Round20(int64_t v) { return ((((v >> 10) + (v < 0 ? -1 : 0)) >> 9) + 1) >> 1; }

// Strictly inside the contour quadrilateral p0 p1 p2 p3 (top-left,
// top-right, bottom-right, bottom-left of the upright face).
bool InsideQuad(const GtPoint q[4], const GtPoint& P) {
  const auto mul = [](int64_t a, int64_t b) { return a * b; };
  const int64_t px = P.x, py = P.y;
  // Each comparison is the sign of a cross product: one edge against the vector from a corner to
  // P. For the square (0,0) (10,0) (10,10) (0,10) and P = (5,5) the first test is 0 * 5 < 5 * 10.
  // The comparisons are strict, so a point on an edge is outside and a quad collapsed to one point
  // contains nothing. The corner order matters: reversed corners would reject interior points.
  return mul(q[1].y - static_cast<int64_t>(q[0].y), px - q[0].x) <
             mul(py - q[0].y, q[1].x - static_cast<int64_t>(q[0].x)) &&
         mul(q[3].y - static_cast<int64_t>(q[0].y), px - q[0].x) >
             mul(q[3].x - static_cast<int64_t>(q[0].x), py - q[0].y) &&
         mul(q[3].y - static_cast<int64_t>(q[2].y), px - q[2].x) <
             mul(py - q[2].y, q[3].x - static_cast<int64_t>(q[2].x)) &&
         mul(q[2].y - static_cast<int64_t>(q[1].y), px - q[1].x) <
             mul(py - q[1].y, q[2].x - static_cast<int64_t>(q[1].x));
}

// The face's contour mapped onto its rectangle in processed coordinates.
ContourQuad MappedContour(const ContourQuad& stored, const GtRect& face) {
  // RescaleQuad takes its target from the reference size and centre set here, so they must be
  // filled before the call. The centre is summed in 64 bits because x plus half the width may
  // exceed 32.
  ContourQuad q;
  memset(&q, 0, sizeof(q));
  q.refWidth = face.width;
  q.refHeight = face.height;
  q.refCentreX = static_cast<int32_t>(static_cast<int64_t>(face.x) + face.width / 2);
  q.refCentreY = static_cast<int32_t>(static_cast<int64_t>(face.y) + face.height / 2);
  RescaleQuad(&stored, &q);
  return q;
}

// What the displacement of one face needs, in processed coordinates.
struct SlimFace {
  // Pivot of both rotations in DisplaceFace, into the upright frame and back.
  GtPoint centre;
  GtPoint quad[4];
  int32_t angle;
  int32_t middle;   // m, the middle line between the eyes (upright frame)
  int32_t eyeLine;  // y of the left eye (upright frame)
  // Columns on each side counted from the middle line, which is included: offsets 0 to count - 1
  // are valid profile indexes. leftCount may be zero or negative, which means no left side.
  int32_t leftCount, rightCount;  // nL, nR
  int32_t strength;               // A, Q10 pixels
  int32_t span;                   // depth of the displacement below the eye line
  int32_t overlapRows;            // rows the displacement reaches up or down
};

// False when the face cannot be slimmed: no analysis record, a contour whose
// valid word is not exactly 1, rectangles outside the processed image, an
// empty left-eye box, or eyes whose centres coincide (no depth to shape the
// displacement over).
bool PrepareFace(const ZbBeautifier* b, const FaceWork& w, SlimFace* out) {
  const FaceAnalysis* a = FindAnalysis(b, w.input.id);
  if (a == nullptr) return false;
  ZbFaceInput f;
  ScaleFaceRecord(&w.input, &f, Q10Ratio(b->processedWidth, b->detectionWidth),
                  Q10Ratio(b->processedHeight, b->detectionHeight));
  // Stricter than the non-zero test in ApplyFaceSlimming and MeshWarpFaceRegion: another non-zero
  // value passes there but gets no displacement here.
  if (a->contour.contourValid != 1) return false;
  const ContourQuad q = MappedContour(a->contour, f.face);
  if (q.contourValid == 0) return false;
  if (!ValidateRects(&f.face, &f.leftEye, &f.rightEye, b->processedWidth, b->processedHeight) ||
      f.leftEye.width == 0 || f.leftEye.height == 0) {
    return false;
  }
  int32_t angle = f.roll;
  RectPairAngle(&f.leftEye, &f.rightEye, f.roll, &angle, nullptr);
  const GtPoint C{q.refCentreX, q.refCentreY};
  const GtPoint eL{static_cast<int32_t>(static_cast<int64_t>(f.leftEye.x) + f.leftEye.width / 2),
                   static_cast<int32_t>(static_cast<int64_t>(f.leftEye.y) + f.leftEye.height / 2)};
  const GtPoint eR{static_cast<int32_t>(static_cast<int64_t>(f.rightEye.x) + f.rightEye.width / 2),
                   static_cast<int32_t>(static_cast<int64_t>(f.rightEye.y) + f.rightEye.height / 2)};
  GtPoint uL, uR;
  // Both eye centres are turned into the upright frame, where the displacement is purely
  // horizontal and the depth is a plain difference in y.
  RotatePoint(&eL, &C, &uL, angle);
  RotatePoint(&eR, &C, &uR, angle);
  const int64_t ex = static_cast<int64_t>(uR.x) - uL.x, ey = static_cast<int64_t>(uR.y) - uL.y;
  const int64_t d = Isqrt64(ex * ex + ey * ey);
  if (d == 0) return false;
  const int64_t m = (static_cast<int64_t>(uL.x) + uR.x) / 2;
  // Each side reaches at least three quarters of the eye distance, or further if the contour does.
  // With m = 300 and d = 80 the reach is 60: a leftExtent of -90 gives leftEnd 210 and 91 columns,
  // while -40 gives 240 and 61 columns.
  const int64_t reach = 3 * d / 4;
  const int64_t q0 = static_cast<int64_t>(q.leftExtent) + m;
  int64_t leftEnd = q0 < m - reach ? q0 : m - reach;
  // The left end is held at column 2, so a middle line at column 1 or less leaves a leftCount of
  // zero or below.
  if (leftEnd < 2) leftEnd = 2;
  int64_t q1 = static_cast<int64_t>(q.rightExtent) + m;
  if (q1 < 2) q1 = 2;
  const int64_t rightEnd = q1 > m + reach ? q1 : m + reach;
  // Strength grows with the eye distance, so a larger face moves by more pixels. With d = 80 and
  // level 50 it is 640000 >> 8 = 2500, about 2.4 pixels in Q10; D below rounds that to 2 whole
  // pixels.
  int64_t A = d * static_cast<int64_t>(b->slimmingLevel) * 160 >> 8;
  if (A > INT32_MAX) A = INT32_MAX;
  const int64_t D = ((A >> 9) + 1) >> 1;
  const int32_t t = NegatedAngleStep(angle);
  // Only the magnitude counts, because the same overlap is read above and below a band.
  const int64_t sine = kSin5Percent[t] < 0 ? -static_cast<int64_t>(kSin5Percent[t]) : kSin5Percent[t];

  out->centre = C;
  memcpy(out->quad, q.corners, sizeof(out->quad));
  out->angle = angle;
  out->middle = static_cast<int32_t>(m);
  out->eyeLine = uL.y;
  out->leftCount = static_cast<int32_t>(m - leftEnd + 1);
  out->rightCount = static_cast<int32_t>(rightEnd - m + 1);
  out->strength = static_cast<int32_t>(A);
  // Two and a half eye distances: 200 rows for d = 80. Since d is at least 1 here, the span is at
  // least 2 and DisplaceFace can divide by it.
  out->span = static_cast<int32_t>(5 * d / 2);
  // A horizontal move in the upright frame gains a vertical part of D times the sine once it is
  // turned back. The table value is divided by 100, and the low bit is cleared so that the overlap
  // stays even, as 4:2:0 bands need for their half-height chroma.
  out->overlapRows = static_cast<int32_t>((sine * D / 100) & ~int64_t{1});
  return true;
}

// The nodes of one face, with its profiles and weight table.
void DisplaceFace(const ZbBeautifier* b, const SlimFace& s, const int32_t* profileL,
                  const int32_t* profileR, const int32_t* weight, int32_t* gridX, int32_t* gridY,
                  int32_t columns, int32_t rows) {
  int64_t fL, fR;
  const int64_t nL = s.leftCount, nR = s.rightCount;
  SlimSideFactors(nL, nR, &fL, &fR);
  // The nodes hold source positions, so pushing a node away from the middle line makes the output
  // sample further out and draws the picture inward. Nodes are read as earlier faces left them, so
  // displacements of overlapping faces add up.
  for (int64_t k = 0; k < static_cast<int64_t>(columns) * rows; ++k) {
    const GtPoint P{RoundShift(gridX[k], 8), RoundShift(gridY[k], 8)};
    // Nodes outside the processed image keep their place. This includes the outer ring of the
    // lattice, which MeshWarpBuildGrid extrapolates afterwards.
    if (P.x < 0 || P.y < 0 || P.x >= b->processedWidth || P.y >= b->processedHeight) continue;
    if (!InsideQuad(s.quad, P)) continue;
    GtPoint R;
    RotatePoint(&P, &s.centre, &R, s.angle);
    // Nothing at or above the eye line moves, which also keeps v from going negative.
    if (R.y <= s.eyeLine) continue;
    // Depth below the eye line as a Q10 fraction of the span: 100 rows of 200 give 512. Past the
    // span v exceeds 1024, the index becomes 0 and so does the weight, so the displacement ends
    // there.
    const int64_t v = (static_cast<int64_t>(R.y) - s.eyeLine) * 1024 / s.span;
    const int64_t k8 = SlimWeightIndex(v);
    const int64_t dx = static_cast<int64_t>(R.x) - s.middle;
    // The count check keeps the profile index within 1 to count - 1. A node on the middle line
    // fits neither branch and is not shifted.
    if (dx < 0 && -dx < nL && profileL != nullptr) {
      // A Q10 weight times a Q10 profile value gives Q20, which Round20 brings to whole pixels:
      // weight 949 and profile 2500 at factor 1024 give 2372500, a shift of 2.
      R.x = static_cast<int32_t>(R.x - Round20(weight[k8] * ((profileL[-dx] * fL) >> 10)));
    } else if (dx > 0 && dx < nR && profileR != nullptr) {
      R.x = static_cast<int32_t>(R.x + Round20(weight[k8] * ((profileR[dx] * fR) >> 10)));
    }
    GtPoint out;
    RotatePoint(&R, &s.centre, &out, -s.angle);
    // Back to Q8 with a zero fraction: a node that gets this far lands on a whole pixel, even when
    // its shift was 0.
    gridX[k] = out.x * 256;
    gridY[k] = out.y * 256;
  }
}

}  // namespace

int32_t SlimWeightIndex(int64_t v) {
  // The index climbs over the first two thirds of the depth and falls back over the last third.
  // For v = 512, w is 768 and the index 191; v = 682 gives the peak of 255. Depths beyond 1024
  // turn negative and are clamped to 0.
  int64_t w = v <= 681 ? v * 1024 / 682 : (1024 - v) * 1024 / 342;
  if (w < 0) w = 0;
  if (w > 1024) w = 1024;
  return static_cast<int32_t>(((w * 255 >> 9) + 1) >> 1);
}

void SlimWeightTable(int32_t weight[256]) {
  const int32_t* T = kSlimContourWeights;
  for (int32_t e = 0; e < 256; ++e) {
    // Linear interpolation between the 16 shape entries. Entry 191 sits at 11460, so j = 11 with a
    // remainder of 196, giving 942 + 7 = 949. The last entry has j = 14, so T[j + 1] stays inside
    // the table.
    const int32_t j = (60 * e) >> 10;
    weight[e] = T[j] + (((T[j + 1] - T[j]) * (60 * e - 1024 * j)) >> 10);
  }
}

void SlimSideFactors(int64_t leftCount, int64_t rightCount, int64_t* left, int64_t* right) {
  if (rightCount <= 0) {  // never: the right side spans at least its middle column
    *left = *right = 1024;
    return;
  }
  // The wider side keeps the full factor 1024 and the narrower one is reduced by the ratio of the
  // counts. For 91 left and 71 right columns the ratio is 1312, so left is 1024 and right 798. In
  // the other branch leftCount must be positive, so its division is sound.
  if (leftCount * 1024 / rightCount <= 1024) {
    *left = leftCount * 1024 / rightCount;
    *right = 1024;
  } else {
    *left = 1024;
    *right = rightCount * 1024 / leftCount;
  }
}

int32_t MeshWarpDisplaceFromFaces(ZbBeautifier* b, int32_t* gridX, int32_t* gridY,
                                  int32_t columns, int32_t rows) {
  // Reset on each build, then raised to the largest need of the faces; MeshWarpApply reads it to
  // size its bands, so it has to run after the grid is built.
  b->warpOverlapRows = 0;
  if (b->faceWork == nullptr) return ZB_OK;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (w.isFace == 0) continue;
    SlimFace s;
    // A face that cannot be prepared is skipped without an error, and the others are still
    // processed.
    if (!PrepareFace(b, w, &s)) continue;
    // Rows a band must read beyond itself: the largest over the faces.
    if (s.overlapRows > b->warpOverlapRows) b->warpOverlapRows = s.overlapRows;
    // A side of no columns (the middle line at the image's left edge) has no
    // profile and moves nothing.
    int32_t* profileL = s.leftCount >= 1 ? BuildSlimProfile(b->heap, s.leftCount, s.strength)
                                         : nullptr;
    int32_t* profileR = s.rightCount >= 1 ? BuildSlimProfile(b->heap, s.rightCount, s.strength)
                                          : nullptr;
    int32_t* weight = static_cast<int32_t*>(HeapAlloc(b->heap, 256 * sizeof(int32_t)));
    if (weight == nullptr || (s.leftCount >= 1 && profileL == nullptr) ||
        (s.rightCount >= 1 && profileR == nullptr)) {
      HeapFree(b->heap, profileL);
      HeapFree(b->heap, profileR);
      HeapFree(b->heap, weight);
      // Faces handled before this one have already moved nodes, so the grid is incomplete. The
      // caller stores the status, and MeshWarpApply refuses to warp with it.
      return ZB_NO_MEMORY;  // no further face is processed
    }
    SlimWeightTable(weight);
    DisplaceFace(b, s, profileL, profileR, weight, gridX, gridY, columns, rows);
    HeapFree(b->heap, profileL);
    HeapFree(b->heap, profileR);
    HeapFree(b->heap, weight);
  }
  return ZB_OK;
}

void MeshWarpBuildGrid(ZbBeautifier* b, MeshWarper* w, int32_t width, int32_t height) {
  const int32_t C = w->columns, R = w->rows;
  // The lattice has one ring of nodes outside the image, so C - 3 intervals cover its width and C
  // must exceed 3. For width 641 and 13 columns the spacing is 16384, or 64 pixels, with columns
  // at -64, 0, up to 640 and 704.
  const int32_t sx = static_cast<int32_t>((static_cast<uint32_t>(w->width - 1) << 8) /
                                          static_cast<uint32_t>(C - 3));
  const int32_t sy = static_cast<int32_t>((static_cast<uint32_t>(w->height - 1) << 8) /
                                          static_cast<uint32_t>(R - 3));
  int32_t* X = w->gridX;
  int32_t* Y = w->gridY;
  for (int32_t r = 0; r < R; ++r) {
    for (int32_t c = 0; c < C; ++c) {
      X[r * C + c] = (c - 1) * sx;
      Y[r * C + c] = (r - 1) * sy;
    }
  }
  w->gridStatus = MeshWarpDisplaceFromFaces(b, X, Y, C, R);
  // Border nodes continue their neighbours.
  for (int32_t* G : {X, Y}) {
    // The top and bottom rows come first, without their corners. The loop over all rows then
    // derives the corners from those new border nodes, so the two loops cannot be swapped.
    for (int32_t c = 1; c <= C - 2; ++c) {
      G[c] = 2 * G[C + c] - G[2 * C + c];
      G[(R - 1) * C + c] = 2 * G[(R - 2) * C + c] - G[(R - 3) * C + c];
    }
    for (int32_t r = 0; r < R; ++r) {
      G[r * C] = 2 * G[r * C + 1] - G[r * C + 2];
      G[r * C + C - 1] = 2 * G[r * C + C - 2] - G[r * C + C - 3];
    }
  }
  // Set even when the displacement failed: gridStatus carries the failure, and later calls at the
  // same size return it without building again.
  w->gridValid = 1;
  w->builtWidth = width;
  w->builtHeight = height;
  const int32_t spacingX = static_cast<int32_t>((static_cast<int64_t>(width - 1) << 8) / (C - 3));
  const int32_t spacingY = static_cast<int32_t>((static_cast<int64_t>(height - 1) << 8) / (R - 3));
  // Reciprocal of the Q8 spacing, in Q20 per pixel: 64 pixels are 16384 and give 2^28 / 16384 =
  // 16384. It uses the built size, whereas the nodes use the warper's own size. A one-pixel side
  // has no spacing and gets 0.
  w->invSpacingX = spacingX > 0 ? (1 << 28) / spacingX : 0;
  w->invSpacingY = spacingY > 0 ? (1 << 28) / spacingY : 0;
}

int32_t MeshItemsTouchRow(const MeshWarper* w, int32_t x0, int32_t x1, int32_t y) {
  if (w == nullptr) return 0;
  // Q8 factor from the built size to the warper's size, in which the items are given. Multiplying
  // a whole pixel by it yields a Q8 position; without a built size the factor is 1.0.
  const int64_t sX = w->builtWidth > 0 ? (static_cast<int64_t>(w->width) << 8) / w->builtWidth : 256;
  const int64_t sY = w->builtHeight > 0 ? (static_cast<int64_t>(w->height) << 8) / w->builtHeight : 256;
  const int64_t X0 = x0 * sX, X1 = x1 * sX, Y = y * sY;
  for (const MeshWarpItem* it = w->items; it != nullptr; it = it->next) {
    const int64_t CX = static_cast<int64_t>(it->params.centreX) * 256;
    const int64_t CY = static_cast<int64_t>(it->params.centreY) * 256;
    const int64_t dy = Y - CY;
    const bool type1 = it->params.type == 1;
    const int64_t R = static_cast<int64_t>(it->params.radius) * 256;
    const int64_t up = type1 ? it->extentUp : R, down = type1 ? it->extentDown : R;
    const int64_t left = type1 ? it->extentLeft : R, right = type1 ? it->extentRight : R;
    // Cheap box test first. Type 1 items have a separate extent in each direction, the others use
    // the radius all round. The comparisons are strict, so merely touching the rim does not count.
    if (!(-up < dy && dy < down && X0 < CX + right && CX - left < X1)) continue;
    int64_t dx, limit;
    if (X1 < CX) {
      dx = CX - X1;
      limit = dy < 0 ? it->limitUpLeft : it->limitDownLeft;
    } else if (X0 <= CX) {
      // The segment passes straight above or below the centre, and the box test has already shown
      // that the vertical distance is within reach.
      return 1;
    } else {
      dx = X0 - CX;
      limit = dy < 0 ? it->limitUpRight : it->limitDownRight;
    }
    if (!type1) limit = it->radiusSquared * 256;
    // Distance from the centre to the nearer end of the segment, as a squared value in Q8. For a
    // radius of 10 with radiusSquared 100 the limit is 25600: an end 6 pixels across and 6 up
    // gives 18432 and touches, while 9 across gives 29952 and does not.
    if ((dx * dx >> 8) + (dy * dy >> 8) < limit) return 1;
  }
  return 0;
}

int32_t MeshItemsTouchColumn(const MeshWarper* w, int32_t x, int32_t y0, int32_t y1) {
  if (w == nullptr) return 0;
  const int64_t sX = w->builtWidth > 0 ? (static_cast<int64_t>(w->width) << 8) / w->builtWidth : 256;
  const int64_t sY = w->builtHeight > 0 ? (static_cast<int64_t>(w->height) << 8) / w->builtHeight : 256;
  const int64_t Y0 = y0 * sY, Y1 = y1 * sY, X = x * sX;
  for (const MeshWarpItem* it = w->items; it != nullptr; it = it->next) {
    const int64_t CX = static_cast<int64_t>(it->params.centreX) * 256;
    const int64_t CY = static_cast<int64_t>(it->params.centreY) * 256;
    const int64_t dx = X - CX;
    const bool type1 = it->params.type == 1;
    const int64_t R = static_cast<int64_t>(it->params.radius) * 256;
    const int64_t up = type1 ? it->extentUp : R, down = type1 ? it->extentDown : R;
    const int64_t left = type1 ? it->extentLeft : R, right = type1 ? it->extentRight : R;
    // The same test as MeshItemsTouchRow with the axes exchanged: the segment is now vertical, so
    // its ends are compared in y and dx picks the left or right quadrant limit.
    if (!(-left < dx && dx < right && Y0 < CY + down && CY - up < Y1)) continue;
    int64_t dy, limit;
    if (Y1 < CY) {
      dy = CY - Y1;
      limit = dx < 0 ? it->limitUpLeft : it->limitUpRight;
    } else if (Y0 <= CY) {
      return 1;
    } else {
      dy = Y0 - CY;
      limit = dx < 0 ? it->limitDownLeft : it->limitDownRight;
    }
    if (!type1) limit = it->radiusSquared * 256;
    if ((dx * dx >> 8) + (dy * dy >> 8) < limit) return 1;
  }
  return 0;
}

namespace {

// The source position of pixel (x, y), truncated to whole pixels.
GtPoint SourceOf(const MeshWarper* w, int32_t x, int32_t y) {
  // A cursor walks along a row, so a pixel taken from a column needs one of its own.
  MeshRowCursor c;
  MeshGridBeginRow(w, x, y, &c);
  int32_t sx, sy;
  MeshRowNext(&c, &sx, &sy);
  return GtPoint{sx >> 8, sy >> 8};
}

struct Bounds {
  int64_t x0, y0, x1, y1;  // inclusive
  void Add(const GtPoint& p) {
    if (p.x < x0) x0 = p.x;
    if (p.x > x1) x1 = p.x;
    if (p.y < y0) y0 = p.y;
    if (p.y > y1) y1 = p.y;
  }
};

}  // namespace

int32_t MeshWarpMapRect(ZbBeautifier* b, MeshWarper* w, const int32_t size[2], const GtRect* in,
                        GtRect* out) {
  if (b == nullptr || w == nullptr || size == nullptr || in == nullptr || out == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  // The grid is cached per target size. MeshWarpPrepareItems follows each rebuild, and the item
  // tests below depend on both steps.
  if (w->builtWidth != size[0] || w->builtHeight != size[1]) w->gridValid = 0;
  if (w->gridValid == 0) {
    MeshWarpBuildGrid(b, w, size[0], size[1]);
    MeshWarpPrepareItems(w);
  }
  // Copied before anything is written, so in and out may be the same rectangle.
  const GtRect r = *in;
  const int64_t right = static_cast<int64_t>(r.x) + r.width, bottom = static_cast<int64_t>(r.y) + r.height;
  // The box starts as the rectangle itself and can only grow, so the result covers the input as
  // far as that lies inside the image. Just the four edges are mapped, not the interior.
  Bounds box{r.x, r.y, right - 1, bottom - 1};
  if (r.width > 0 && r.height > 0) {
    const int32_t xe = static_cast<int32_t>(right - 1), ye = static_cast<int32_t>(bottom - 1);
    for (int32_t edge = 0; edge < 2; ++edge) {
      const int32_t y = edge == 0 ? r.y : ye;
      // An edge that no item touches adds nothing beyond its own pixels, which saves the walk.
      if (!MeshItemsTouchRow(w, r.x, xe, y)) continue;
      // The edge walked as the row warp walks a row.
      MeshRowCursor c;
      MeshGridBeginRow(w, r.x, y, &c);
      for (int32_t x = r.x; x <= xe; ++x) {
        int32_t sx, sy;
        MeshRowNext(&c, &sx, &sy);
        const GtPoint p{sx >> 8, sy >> 8};
        box.Add(p);
        // A mapped top edge reaches two rows further up, a bottom edge two
        // rows further down.
        box.Add(GtPoint{p.x, edge == 0 ? p.y - 2 : p.y + 2});
      }
    }
    for (int32_t x : {r.x, xe}) {
      if (!MeshItemsTouchColumn(w, x, r.y, ye)) continue;
      for (int32_t y = r.y; y <= ye; ++y) box.Add(SourceOf(w, x, y));
    }
  }
  // The inclusive box becomes an origin and a size clipped to the image: x from -3 to 645 in a
  // width of 640 gives x 0 and width 640. An empty input, or a box wholly outside, ends with a
  // size of 0 rather than a negative one.
  int64_t x0 = box.x0 < 0 ? 0 : box.x0, y0 = box.y0 < 0 ? 0 : box.y0;
  int64_t x1 = box.x1 + 1 > size[0] ? size[0] : box.x1 + 1;
  int64_t y1 = box.y1 + 1 > size[1] ? size[1] : box.y1 + 1;
  out->x = static_cast<int32_t>(x0);
  out->y = static_cast<int32_t>(y0);
  out->width = static_cast<int32_t>(x1 > x0 ? x1 - x0 : 0);
  out->height = static_cast<int32_t>(y1 > y0 ? y1 - y0 : 0);
  return ZB_OK;
}
