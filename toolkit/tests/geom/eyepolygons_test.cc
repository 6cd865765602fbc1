/*
 * Checks the geometry built around the two eyes and between the lips, held in one landmark buffer
 * addressed by fixed indices. Exact-value tests pin the 17-point eye and patch polygons, the
 * heap-allocated triangle tables and the inner-lip points. The mesh tests put the pieces together:
 * control points go into slots 12 to 23, LidCurves derives lid samples from them, a polygon
 * builder fills the outer points, and ExpectTiling gathers the 31 mesh vertices through an outline
 * table. Lid samples and polygon must both be in the buffer before ExpectTiling reads them.
 */
#include "gt/eyepolygons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gt/spline.h"
#include "gt/facepoints.h"
#include "test_heap.h"

namespace {

std::vector<GtPoint> Buffer() { return std::vector<GtPoint>(kLmBufferPoints, GtPoint{0, 0}); }

void ExpectPoint(const GtPoint& got, int32_t x, int32_t y, const char* what) {
  EXPECT_EQ(got.x, x) << what;
  EXPECT_EQ(got.y, y) << what;
}

TEST(EyePolygons, LevelEyes) {
  auto lm = Buffer();
  lm[15] = {100, 200};
  lm[12] = {200, 200};
  lm[18] = {300, 200};
  lm[21] = {400, 200};
  BuildEyePolygons(lm.data());
  // With corners 100 apart the polygon reaches 23 past the outer corner, 58 above the eye line and
  // 35 below it. The top row runs from 77 to 200 in seven steps, so P1 is 77 + 123 / 7 = 94.57,
  // rounded to 95.
  ExpectPoint(lm[112 + 0], 77, 142, "P0");
  ExpectPoint(lm[112 + 1], 95, 142, "P1");
  ExpectPoint(lm[112 + 7], 200, 142, "P7");
  ExpectPoint(lm[112 + 8], 77, 200, "P8");
  ExpectPoint(lm[112 + 9], 77, 235, "P9");
  ExpectPoint(lm[112 + 16], 200, 235, "P16");
  ExpectPoint(lm[162 + 0], 300, 142, "second P0");
  ExpectPoint(lm[162 + 7], 423, 142, "second P7");
  // P8 lies at eye-line height on the outer side, which is the right side for the second eye. The
  // rows still run left to right, so here the extra 23 widens P7 and P16 instead of P0 and P9.
  ExpectPoint(lm[162 + 8], 423, 200, "second P8");
  ExpectPoint(lm[162 + 9], 300, 235, "second P9");
  ExpectPoint(lm[162 + 16], 423, 235, "second P16");
  // The polygons own slots 112 to 128 and 162 to 178. The slots next to them must keep their zero
  // fill; 111 holds a lid sample in the mesh tests.
  EXPECT_EQ(lm[111].x, 0);
  EXPECT_EQ(lm[129].x, 0);
  EXPECT_EQ(lm[179].x, 0);
}

TEST(EyePolygons, TurnedEyesStayAroundTheEyes) {
  // Eye line turned by 90 degrees (outer corner above the inner one): the
  // normal of a downward eye line points left, so the upper row lies right.
  auto lm = Buffer();
  lm[15] = {200, 100};
  lm[12] = {200, 200};
  lm[18] = {200, 300};
  lm[21] = {200, 400};
  BuildEyePolygons(lm.data());
  // D = 100: up = -58 moves to +58 in x, back = -23 moves up by 23.
  ExpectPoint(lm[112 + 0], 258, 77, "P0");
  ExpectPoint(lm[112 + 7], 258, 200, "P7");
  // The lower row, 35 below a level eye line, turns to x = 200 - 35 = 165, and y is again 100 - 23
  // = 77.
  ExpectPoint(lm[112 + 9], 165, 77, "P9");
}

TEST(EyePolygons, DegenerateCorners) {
  // Coincident corners: the polygon collapses onto the corners.
  auto lm = Buffer();
  lm[15] = lm[12] = {50, 60};
  lm[18] = lm[21] = {90, 60};
  BuildEyePolygons(lm.data());
  for (int k = 0; k < 17; ++k) {
    ExpectPoint(lm[112 + k], 50, 60, "first");
    ExpectPoint(lm[162 + k], 90, 60, "second");
  }
  // Corners too far apart for the angle routine: nothing is written.
  auto far = Buffer();
  far[15] = {-30000, 0};
  far[12] = {30000, 0};
  BuildEyePolygons(far.data());
  EXPECT_EQ(far[112].x, 0);
  // A null buffer has no result to compare; the call passes by returning.
  BuildEyePolygons(nullptr);
}

TEST(EyePatchPolygons, Template150x100) {
  // Filled with -1 because 0 is a valid patch coordinate, so an untouched slot can be told from a
  // written one.
  std::vector<GtPoint> pts(kLmBufferPoints, GtPoint{-1, -1});
  BuildEyePatchPolygon(150, 100, false, &pts[112]);
  ExpectPoint(pts[112], 0, 0, "P0");
  ExpectPoint(pts[113], 21, 0, "P1");
  ExpectPoint(pts[119], 149, 0, "P7");
  ExpectPoint(pts[120], 0, 50, "P8");
  ExpectPoint(pts[121], 0, 99, "P9");
  ExpectPoint(pts[122], 21, 99, "P10");
  ExpectPoint(pts[128], 149, 99, "P16");
  EXPECT_EQ(pts[111].x, -1);
  EXPECT_EQ(pts[129].x, -1);
  BuildEyePatchPolygon(150, 100, true, &pts[162]);
  // Mirroring moves only the side point P8 to the right edge; the row points keep their
  // left-to-right order, so P1 stays at 21.
  ExpectPoint(pts[170], 149, 50, "right P8");
  ExpectPoint(pts[163], 21, 0, "right P1");
  // The mascara picture of 415 x 310: sevenths 59, 118, 177, 237, 296, 355.
  BuildEyePatchPolygon(415, 310, false, &pts[112]);
  // The last pixel is 414, and 414 * 4 / 7 = 236.57, so the expected 237 rules out truncating
  // sevenths of the last pixel.
  const int32_t e[6] = {59, 118, 177, 237, 296, 355};
  for (int k = 0; k < 6; ++k) ExpectPoint(pts[113 + k], e[k], 0, "seventh");
  ExpectPoint(pts[120], 0, 155, "P8");
  BuildEyePatchPolygon(415, 310, false, nullptr);  // nothing to write
}

TEST(EyeMesh, TablesAndHeapFailure) {
  TestHeap th;
  int32_t* table = nullptr;
  uint8_t count = 0;
  BuildEyeMeshTrianglesA(th.heap(), &table, &count);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 8);
  // The table is flat, three vertex numbers per triangle, so this is the last entry of the 42nd
  // triangle, and 30 is the highest vertex number.
  EXPECT_EQ(table[41 * 3 + 2], 30);
  HeapFree(th.heap(), table);
  BuildEyeMeshTrianglesB(th.heap(), &table, &count);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[41 * 3 + 1], 8);
  HeapFree(th.heap(), table);
  th.FailAt(1);
  // Start from a non-null pointer and a non-zero count, so the checks below prove that a failed
  // allocation clears both outputs.
  table = reinterpret_cast<int32_t*>(&th);
  count = 9;
  BuildEyeMeshTrianglesA(th.heap(), &table, &count);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(th.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// The meshes cover their polygon without overlap.

int64_t Cross(GtPoint o, GtPoint a, GtPoint b) {
  // Twice the signed area of triangle o, a, b; the sign gives its orientation. The first factor is
  // widened so that the product is formed in 64 bits.
  return static_cast<int64_t>(a.x - o.x) * (b.y - o.y) - static_cast<int64_t>(a.y - o.y) * (b.x - o.x);
}

// Shoelace sum, left doubled like Cross so that the two compare exactly in integers. The absolute
// value makes the direction of the outline irrelevant.
int64_t PolygonArea2(const std::vector<GtPoint>& poly) {
  int64_t s = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const GtPoint a = poly[i], b = poly[(i + 1) % poly.size()];
    s += static_cast<int64_t>(a.x) * b.y - static_cast<int64_t>(b.x) * a.y;
  }
  return s < 0 ? -s : s;
}

// Twice the point (px, py) / 2 strictly inside triangle abc (points doubled).
bool StrictlyInside(GtPoint a, GtPoint b, GtPoint c, GtPoint p2) {
  // The corners are doubled to match p2, which lets a pixel centre such as (3.5, 4.5) be passed as
  // the whole numbers (7, 9).
  const GtPoint A{2 * a.x, 2 * a.y}, B{2 * b.x, 2 * b.y}, C{2 * c.x, 2 * c.y};
  const int64_t d1 = Cross(A, B, p2), d2 = Cross(B, C, p2), d3 = Cross(C, A, p2);
  // Either orientation counts. A zero means the point lies on an edge line and is rejected, so a
  // point on an edge shared by two triangles is counted for neither.
  return (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
}

bool InsidePolygon(const std::vector<GtPoint>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    // Even-odd rule: each edge crossed by the ray towards larger x flips the state. The first test
    // is false for horizontal edges, which also keeps the division away from zero.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

void ExpectTiling(const std::vector<GtPoint>& pts, const uint8_t (&outline)[31],
                  const int32_t (*tri)[3], const std::vector<int>& boundary, const char* what) {
  std::vector<GtPoint> v(31);
  for (int i = 0; i < 31; ++i) v[i] = pts[outline[i]];
  std::vector<GtPoint> poly;
  // The outline is taken from the same rounded vertices as the triangles, so rounding of the
  // points cannot upset the exact area comparison.
  for (int i : boundary) poly.push_back(v[i]);
  int64_t sum = 0;
  for (int t = 0; t < kEyeMeshTriangles; ++t) {
    // Absolute areas are summed, so a flipped triangle that overlaps others adds to the total
    // instead of cancelling out. An overlap and a gap of equal size could still balance, hence the
    // point samples below.
    const int64_t a = Cross(v[tri[t][0]], v[tri[t][1]], v[tri[t][2]]);
    sum += a < 0 ? -a : a;
  }
  EXPECT_EQ(sum, PolygonArea2(poly)) << what;
  // Every sample point strictly inside some triangle is inside the polygon
  // and inside exactly one triangle; sample points at half-pixel offsets.
  int minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
  for (const auto& p : poly) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  int covered = 0;
  for (int y = minY; y < maxY; ++y) {
    for (int x = minX; x < maxX; ++x) {
      const GtPoint p2{2 * x + 1, 2 * y + 1};
      int n = 0;
      for (int t = 0; t < kEyeMeshTriangles; ++t) {
        n += StrictlyInside(v[tri[t][0]], v[tri[t][1]], v[tri[t][2]], p2) ? 1 : 0;
      }
      // Zero is allowed, because a pixel centre may lie on a triangle edge or in the part of the
      // bounding box outside the polygon.
      ASSERT_LE(n, 1) << what << " overlap at " << x << "," << y;
      if (n == 1) {
        ++covered;
        ASSERT_TRUE(InsidePolygon(poly, x + 0.5, y + 0.5)) << what << " outside at " << x << "," << y;
      }
    }
  }
  // Without this, a mesh that covers no sample at all would pass the loop.
  EXPECT_GT(covered, 0) << what;
}

// Mesh vertex numbers 0..30 to points, and the polygon boundary in vertex
// numbers, for the first eye (topology A) and the second (topology B).
const uint8_t kOutlineFirst[31] = {112, 113, 114, 115, 116, 117, 118, 119, 120, 15,  100,
                                   101, 102, 103, 104, 105, 12,  106, 107, 108, 109, 110,
                                   111, 121, 122, 123, 124, 125, 126, 127, 128};
// Both tables share one layout: 0 to 8 are P0 to P8, 9 and 16 the eye corners, 10 to 15 the upper
// lid, 17 to 22 the lower lid, and 23 to 30 are P9 to P16.
const uint8_t kOutlineSecond[31] = {162, 163, 164, 165, 166, 167, 168, 169, 170, 18,  150,
                                    151, 152, 153, 154, 155, 21,  156, 157, 158, 159, 160,
                                    161, 171, 172, 173, 174, 175, 176, 177, 178};
// The polygon has a side point only at the outer corner, so the inner corner itself closes the
// other side: vertex 16 (landmark 12) here, vertex 9 (landmark 18) for the second eye.
const std::vector<int> kBoundaryA = {0, 1, 2, 3, 4, 5, 6, 7, 16, 30, 29, 28, 27, 26, 25, 24, 23, 8};
const std::vector<int> kBoundaryB = {0, 1, 2, 3, 4, 5, 6, 7, 8, 30, 29, 28, 27, 26, 25, 24, 23, 9};

void LidCurves(std::vector<GtPoint>& pts, TestHeap& th) {
  Heap* heap = th.heap();
  // Both lids run from the left corner to the right one, matching the vertex order of the outline
  // tables. The lower lids therefore read their landmarks backwards.
  const GtPoint up1[4] = {pts[15], pts[16], pts[17], pts[12]};
  const GtPoint low1[4] = {pts[15], pts[14], pts[13], pts[12]};
  const GtPoint up2[4] = {pts[18], pts[19], pts[20], pts[21]};
  const GtPoint low2[4] = {pts[18], pts[23], pts[22], pts[21]};
  ASSERT_EQ(ResampleCurve(&heap, up1, &pts[100], 6), 0);
  ASSERT_EQ(ResampleCurve(&heap, low1, &pts[106], 6), 0);
  ASSERT_EQ(ResampleCurve(&heap, up2, &pts[150], 6), 0);
  ASSERT_EQ(ResampleCurve(&heap, low2, &pts[156], 6), 0);
}

TEST(EyeMesh, CoversTheTemplatePatchWithoutOverlap) {
  TestHeap th;
  auto pts = Buffer();
  // The mascara template's control points, first eye and mirrored.
  const GtPoint first[6] = {{414, 215}, {289, 215}, {165, 213}, {71, 192}, {161, 149}, {300, 151}};
  // The inner corners, landmarks 12 and 18, lie on the patch edges x = 414 and x = 0, where the
  // boundary lists expect them.
  const GtPoint second[6] = {{0, 215}, {115, 151}, {253, 149}, {343, 192}, {249, 213}, {125, 215}};
  for (int k = 0; k < 6; ++k) {
    pts[12 + k] = first[k];
    pts[18 + k] = second[k];
  }
  LidCurves(pts, th);
  BuildEyePatchPolygon(415, 310, false, &pts[kLmFirstEyePolygon]);
  BuildEyePatchPolygon(415, 310, true, &pts[kLmSecondEyePolygon]);
  ExpectTiling(pts, kOutlineFirst, kEyeMeshTopologyA, kBoundaryA, "template A");
  ExpectTiling(pts, kOutlineSecond, kEyeMeshTopologyB, kBoundaryB, "template B");
}

TEST(EyeMesh, CoversTheFacePolygonWithoutOverlap) {
  for (int32_t degrees : {0, 10, -15}) {
    TestHeap th;
    auto pts = Buffer();
    // Two eye rings, turned about (250, 200) by the given angle.
    const GtPoint ring[12] = {{200, 200}, {180, 208}, {160, 209}, {140, 200}, {160, 190}, {180, 189},
                              {260, 200}, {280, 189}, {300, 190}, {320, 200}, {300, 209}, {280, 208}};
    const double a = degrees * M_PI / 180;
    for (int k = 0; k < 12; ++k) {
      const double dx = ring[k].x - 250, dy = ring[k].y - 200;
      pts[12 + k] = {static_cast<int32_t>(std::lround(250 + dx * std::cos(a) - dy * std::sin(a))),
                     static_cast<int32_t>(std::lround(200 + dx * std::sin(a) + dy * std::cos(a)))};
    }
    LidCurves(pts, th);
    BuildEyePolygons(pts.data());
    ExpectTiling(pts, kOutlineFirst, kEyeMeshTopologyA, kBoundaryA, "face A");
    ExpectTiling(pts, kOutlineSecond, kEyeMeshTopologyB, kBoundaryB, "face B");
  }
}

// ---------------------------------------------------------------------------
// Inner-lip points.

TEST(InnerLip, Examples) {
  auto lm = Buffer();
  lm[32] = {60, 110};
  lm[38] = {140, 110};
  lm[33] = {100, 90};
  lm[42] = {100, 130};
  GtPoint* holder = lm.data();
  const GtPoint candA[3] = {{99, 100}, {101, 104}, {130, 95}};
  const GtPoint candB[3] = {{100, 90}, {98, 90}, {0, 0}};  // mean 90: on the lip point
  GtPoint outA{0, 0}, outB{7, 7};
  // The third candidate is 30 away from the lip points in x and is dropped; the y values 100 and
  // 104 average to 102, between the lips at 90 and 130.
  PickInnerLipPoints(&holder, 33, 42, 3, candA, candB, &outA, &outB);
  ExpectPoint(outA, 100, 102, "outA");
  ExpectPoint(outB, 7, 7, "outB unchanged");
  // Writing into the landmark array itself, as landmark completion does.
  PickInnerLipPoints(&holder, 33, 42, 3, candA, candA, &lm[62], &lm[65]);
  ExpectPoint(lm[62], 100, 102, "62");
  ExpectPoint(lm[65], 100, 102, "65");
  // No candidate within the tolerance: the mean is 0, outside the lip.
  const GtPoint farCand[1] = {{10, 100}};
  outA = {5, 5};
  PickInnerLipPoints(&holder, 33, 42, 1, farCand, farCand, &outA, &outB);
  ExpectPoint(outA, 5, 5, "no candidate");
}

TEST(InnerLip, VerticalMouthAndRefusals) {
  auto lm = Buffer();
  lm[32] = {110, 60};  // corners above each other: the face is turned
  lm[38] = {110, 140};
  lm[33] = {90, 100};
  lm[42] = {130, 100};
  GtPoint* holder = lm.data();
  const GtPoint cand[2] = {{104, 99}, {108, 101}};
  GtPoint outA{}, outB{};
  PickInnerLipPoints(&holder, 33, 42, 2, cand, cand, &outA, &outB);
  // With the corners one above the other the axes swap roles: the candidates are near the lip
  // points in y, and their x values 104 and 108 average to 106.
  ExpectPoint(outA, 106, 100, "vertical");
  // A lip point with a zero coordinate, indices outside the buffer, nulls.
  lm[42] = {0, 100};
  outA = {1, 1};
  PickInnerLipPoints(&holder, 33, 42, 2, cand, cand, &outA, &outB);
  ExpectPoint(outA, 1, 1, "unset lip point");
  // The lip point is restored so that the bad index or null holder is the only reason left for the
  // refusals below.
  lm[42] = {130, 100};
  PickInnerLipPoints(&holder, 33, 250, 2, cand, cand, &outA, &outB);
  PickInnerLipPoints(&holder, -1, 42, 2, cand, cand, &outA, &outB);
  PickInnerLipPoints(nullptr, 33, 42, 2, cand, cand, &outA, &outB);
  ExpectPoint(outA, 1, 1, "refused");
}

}  // namespace
