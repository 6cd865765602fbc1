// Eye polygons, eye-template patch polygons, eye meshes and inner-lip points.
#include "gt/eyepolygons.h"

#include <string.h>

#include "geom_internal.h"
#include "gt/facepoints.h"

using gtgeom::StepNearestNegated;
using gtgeom::WrapAbs32;

// Vertex 8 closes the end formed by 0 and 9, as in the first eye of BuildEyePolygons, where point
// 8 lies beside points 0 and 9. Indices run from 0 to 30.
const int32_t kEyeMeshTopologyA[kEyeMeshTriangles][3] = {
    {0, 8, 9},    {0, 9, 1},    {1, 9, 10},   {1, 10, 2},   {2, 10, 11},  {2, 11, 3},
    {3, 11, 12},  {3, 12, 4},   {4, 12, 13},  {4, 13, 5},   {5, 13, 14},  {5, 14, 6},
    {6, 14, 15},  {6, 15, 7},   {7, 15, 16},  {9, 10, 17},  {10, 17, 11}, {11, 17, 18},
    {11, 18, 12}, {12, 18, 19}, {12, 19, 13}, {13, 19, 20}, {13, 20, 14}, {14, 20, 21},
    {14, 21, 15}, {15, 21, 22}, {15, 16, 22}, {8, 9, 23},   {9, 23, 24},  {9, 17, 24},
    {17, 24, 25}, {17, 18, 25}, {18, 25, 26}, {18, 19, 26}, {19, 26, 27}, {19, 20, 27},
    {20, 27, 28}, {20, 21, 28}, {21, 28, 29}, {21, 22, 29}, {22, 29, 16}, {16, 29, 30},
};

// The counterpart with vertex 8 at the other end, tied to 7 and 16, as in the second eye of
// BuildEyePolygons.
const int32_t kEyeMeshTopologyB[kEyeMeshTriangles][3] = {
    {0, 9, 10},   {0, 10, 1},   {1, 10, 11},  {1, 11, 2},   {2, 11, 12},  {2, 12, 3},
    {3, 12, 13},  {3, 13, 4},   {4, 13, 14},  {4, 14, 5},   {5, 14, 15},  {5, 15, 6},
    {6, 15, 16},  {6, 16, 7},   {7, 8, 16},   {9, 10, 17},  {10, 17, 11}, {11, 17, 18},
    {11, 18, 12}, {12, 18, 19}, {12, 19, 13}, {13, 19, 20}, {13, 20, 14}, {14, 20, 21},
    {14, 21, 15}, {15, 21, 22}, {15, 16, 22}, {9, 23, 24},  {9, 24, 17},  {17, 24, 18},
    {18, 24, 25}, {18, 25, 19}, {19, 25, 26}, {19, 26, 20}, {20, 26, 27}, {20, 27, 21},
    {21, 27, 28}, {21, 28, 22}, {22, 28, 29}, {22, 16, 29}, {16, 29, 30}, {16, 8, 30},
};

namespace {

// Offsets across (N) and along (T) the eye line, from the cosine and sine of
// the table step nearest to minus the eye-line angle.
struct EyeFrame {
  // Both are in Q16. With cosv = 65536 and sinv = 0, N(k) is (0, k) and T(k) is (k, 0), so a
  // negative k in N moves towards smaller y.
  int32_t cosv, sinv;
  GtPoint N(int32_t k) const {
    return {RoundShift(WrapMul32(k, sinv), 16), RoundShift(WrapMul32(k, cosv), 16)};
  }
  GtPoint T(int32_t k) const {
    return {RoundShift(WrapMul32(k, cosv), 16), -RoundShift(WrapMul32(k, sinv), 16)};
  }
};

GtPoint Add(GtPoint a, GtPoint b) { return {WrapAdd32(a.x, b.x), WrapAdd32(a.y, b.y)}; }

// The squares are summed in 32 bits, so the distance is exact while the sum stays below 2^32;
// beyond that it wraps.
int32_t CornerDistance(GtPoint a, GtPoint b) {
  const int32_t dx = WrapSub32(a.x, b.x), dy = WrapSub32(a.y, b.y);
  return static_cast<int32_t>(
      Isqrt32(static_cast<uint32_t>(WrapAdd32(WrapMul32(dx, dx), WrapMul32(dy, dy)))));
}

// P1..P6 and P10..P15 at sevenths between P0 and P7, and P9 and P16.
void FillSevenths(GtPoint* p) {
  // The end points 0, 7, 9 and 16 must be set beforehand; point 8 is left alone. 9362 is 65536 / 7
  // rounded down, and the extra 2 brings each pair of weights to exactly 65536, so equal end
  // coordinates are reproduced unchanged. For k = 1 the weights are 56174 and 9362.
  for (int32_t k = 1; k <= 6; ++k) {
    const int32_t w0 = (7 - k) * 9362 + 2, w1 = k * 9362;
    p[k].x = RoundShift(WrapAdd32(WrapMul32(w0, p[0].x), WrapMul32(w1, p[7].x)), 16);
    p[k].y = RoundShift(WrapAdd32(WrapMul32(w0, p[0].y), WrapMul32(w1, p[7].y)), 16);
    p[9 + k].x = RoundShift(WrapAdd32(WrapMul32(w0, p[9].x), WrapMul32(w1, p[16].x)), 16);
    p[9 + k].y = RoundShift(WrapAdd32(WrapMul32(w0, p[9].y), WrapMul32(w1, p[16].y)), 16);
  }
}

// Copies a table into one block from heap, three consecutive indices per triangle, and hands it to
// the caller. Without a heap or memory the outputs become null and 0. Both topologies have the
// same array type, so the size of table A serves for either.
void BuildMesh(Heap* heap, const int32_t (*topology)[3], int32_t** table, uint8_t* count) {
  if (!table || !count) return;
  int32_t* block = heap ? static_cast<int32_t*>(HeapAlloc(heap, sizeof(kEyeMeshTopologyA)))
                        : nullptr;
  if (!block) {
    *table = nullptr;
    *count = 0;
    return;
  }
  memcpy(block, topology, sizeof(kEyeMeshTopologyA));
  *table = block;
  *count = static_cast<uint8_t>(kEyeMeshTriangles);
}

bool InBuffer(int32_t i) { return i >= 0 && i < kLmBufferPoints; }

// One side of PickInnerLipPoints on the array as it is now.
void PickOne(const GtPoint* lm, int32_t a, int32_t b, int32_t n, const GtPoint* cand,
             GtPoint* out) {
  const GtPoint Pa = lm[a], Pb = lm[b];
  const GtPoint c0 = lm[kLmLipCornerA], c1 = lm[kLmLipCornerB];
  // The mouth counts as horizontal when its corners differ more in x than in y; a tie is treated
  // as vertical.
  const bool horizontal = WrapAbs32(WrapSub32(c0.x, c1.x)) > WrapAbs32(WrapSub32(c0.y, c1.y));
  // Along: the coordinate the mouth runs along; across: the other one.
  const int64_t alongA = horizontal ? Pa.x : Pa.y, alongB = horizontal ? Pb.x : Pb.y;
  const int64_t acrossA = horizontal ? Pa.y : Pa.x, acrossB = horizontal ? Pb.y : Pb.x;
  const int64_t mid = (alongA + alongB) / 2;
  const int64_t tolDiff = acrossA - acrossB;
  // Only candidates closer to the middle than a tenth of the gap between a and b are averaged. For
  // Pa = (100, 200) and Pb = (104, 260) in a horizontal mouth, mid is 102 and tol is 6, so x from
  // 97 to 107 qualifies. A gap below 10 gives tol 0 and accepts none.
  const int64_t tol = (tolDiff < 0 ? -tolDiff : tolDiff) / 10;
  int64_t sum = 0, used = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t along = horizontal ? cand[i].x : cand[i].y;
    const int64_t d = along - mid;
    if ((d < 0 ? -d : d) < tol) {
      sum += horizontal ? cand[i].y : cand[i].x;
      ++used;
    }
  }
  const int64_t mean = used ? sum / used : 0;
  const int64_t lo = acrossA < acrossB ? acrossA : acrossB;
  const int64_t hi = acrossA < acrossB ? acrossB : acrossA;
  // The mean must lie strictly between the two points, otherwise out keeps its old value. With
  // non-negative coordinates this also rejects the 0 that stands for no accepted candidate.
  if (mean > lo && mean < hi) {
    if (horizontal) {
      *out = {static_cast<int32_t>(mid), static_cast<int32_t>(mean)};
    } else {
      *out = {static_cast<int32_t>(mean), static_cast<int32_t>(mid)};
    }
  }
}

}  // namespace

// Takes the four eye corners from landmarks and writes two polygons of 17 points back into the
// same array. Points 0 to 7 form the upper edge, 9 to 16 the lower edge, and 8 sits at the outer
// corner's end. The angle of the first eye orients both polygons.
void BuildEyePolygons(GtPoint* landmarks) {
  if (!landmarks) return;
  const GtPoint A = landmarks[kLmFirstEyeOuter], B = landmarks[kLmFirstEyeInner];
  // The angle routine needs the squared corner distance below 2^31.
  const int64_t cdx = static_cast<int64_t>(B.x) - A.x, cdy = static_cast<int64_t>(B.y) - A.y;
  // Leaving here keeps both polygons as they were, since nothing has been written yet.
  if (cdx >= 32768 || cdx <= -32768 || cdy >= 32768 || cdy <= -32768) return;
  int32_t theta = 0;
  VectorAngle(A, B, &theta);
  const int32_t i = StepNearestNegated(theta);
  const EyeFrame f{kCos5Q16[i], kSin5Q16[i]};

  GtPoint p[17];
  const int32_t D = CornerDistance(A, B);
  // Offsets scale with the eye width: a corner distance of 100 gives 58 up, 23 outwards and 35
  // down. The first eye extends outwards at points 0, 8 and 9.
  const int32_t up = (-58 * D) / 100, back = (-23 * D) / 100, down = (35 * D) / 100;
  p[0] = Add(Add(A, f.N(up)), f.T(back));
  p[7] = Add(B, f.N(up));
  p[8] = Add(A, f.T(back));
  p[9] = Add(Add(A, f.T(back)), f.N(down));
  p[16] = Add(B, f.N(down));
  FillSevenths(p);
  memcpy(landmarks + kLmFirstEyePolygon, p, sizeof(p));

  const GtPoint E = landmarks[kLmSecondEyeInner], F = landmarks[kLmSecondEyeOuter];
  const int32_t D2 = CornerDistance(E, F);
  const int32_t up2 = WrapMul32(-58, D2) / 100, down2 = WrapMul32(35, D2) / 100,
                ahead2 = WrapMul32(23, D2) / 100;
  // The second eye mirrors the first: its outer corner F is at the far end, so points 7, 8 and 16
  // get the outward offset, with a positive sign.
  p[0] = Add(E, f.N(up2));
  p[7] = Add(Add(F, f.N(up2)), f.T(ahead2));
  p[8] = Add(F, f.T(ahead2));
  p[9] = Add(E, f.N(down2));
  p[16] = Add(Add(F, f.N(down2)), f.T(ahead2));
  FillSevenths(p);
  memcpy(landmarks + kLmSecondEyePolygon, p, sizeof(p));
}

// Same numbering as BuildEyePolygons, laid on the border of a width by height patch. Coordinates
// end at width - 1 and height - 1, the last pixel; rightPatch chooses the side that carries point
// 8.
void BuildEyePatchPolygon(int32_t width, int32_t height, bool rightPatch, GtPoint* polygon) {
  if (!polygon) return;
  const int32_t W1 = width - 1, H1 = height - 1;
  GtPoint* p = polygon;
  p[0] = {0, 0};
  p[7] = {W1, 0};
  p[8] = {rightPatch ? W1 : 0, height >> 1};
  p[9] = {0, H1};
  p[16] = {W1, H1};
  for (int32_t k = 1; k <= 6; ++k) {
    // Sevenths of the top edge: for width 71, W1 is 70 and k = 1 gives 655340 / 65536, just under
    // 10.
    const int32_t xk = RoundShift(WrapMul32(k * 9362, W1), 16);
    p[k] = {xk, 0};
    p[9 + k] = {xk, H1};
  }
}

void BuildEyeMeshTrianglesA(Heap* heap, int32_t** table, uint8_t* count) {
  BuildMesh(heap, kEyeMeshTopologyA, table, count);
}

void BuildEyeMeshTrianglesB(Heap* heap, int32_t** table, uint8_t* count) {
  BuildMesh(heap, kEyeMeshTopologyB, table, count);
}

void PickInnerLipPoints(GtPoint** landmarks, int32_t a, int32_t b, int32_t n, const GtPoint* candA,
                        const GtPoint* candB, GtPoint* outA, GtPoint* outB) {
  if (!landmarks || !*landmarks || !candA || !candB || !outA || !outB || n < 1) return;
  if (!InBuffer(a) || !InBuffer(b)) return;
  const GtPoint Pa = (*landmarks)[a], Pb = (*landmarks)[b];
  // A zero coordinate in either point ends the call with both outputs untouched.
  if (Pa.x == 0 || Pa.y == 0 || Pb.x == 0 || Pb.y == 0) return;
  PickOne(*landmarks, a, b, n, candA, outA);
  // outA may lie in the landmark array: read it again.
  PickOne(*landmarks, a, b, n, candB, outB);
}
