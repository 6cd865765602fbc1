// The 136 feature evaluators: 17 kinds (0-8 block patterns, 9-16 rectangle
// features) in 8 orientations. An evaluator of orientation o reads the window
// as if its content were turned or mirrored by o, so one trained model serves
// several rolls and the mirror views.
//
// Each evaluator is instantiated from one description per kind and one corner
// map per orientation; the layout arithmetic is resolved at compile time, so
// every instance is straight-line code.
#include <string.h>

#include "dq_internal.h"

namespace {

// Corner map of an orientation, per image axis: the model coordinate it comes
// from (u = column, v = row), its sign, and whether W is added.
struct Axis {
  bool fromV;
  int32_t sign;
  int32_t addW;
};
struct CornerMap {
  Axis col, row;
};

constexpr CornerMap kMaps[8] = {
    {{false, 1, 0}, {true, 1, 0}},    // Roll0:          (u, v)
    {{false, -1, 1}, {true, 1, 0}},   // Roll0Mirror:    (W - u, v)
    {{true, -1, 1}, {false, 1, 0}},   // Roll90:         (W - v, u)
    {{true, -1, 1}, {false, -1, 1}},  // Roll90Mirror:   (W - v, W - u)
    {{false, -1, 1}, {true, -1, 1}},  // Roll180:        (W - u, W - v)
    {{false, 1, 0}, {true, -1, 1}},   // Roll180Mirror:  (u, W - v)
    {{true, 1, 0}, {false, -1, 1}},   // Roll270:        (v, W - u)
    {{true, 1, 0}, {false, 1, 0}},    // Roll270Mirror:  (v, u)
};

// Upright cells of a rectangle kind relative to its reference point (x, y):
// columns [x + a0 w, x + a1 w), rows [y + b0 h, y + b1 h), and the weight of
// the cell's sum in the difference D.
struct Cell {
  int32_t a0, a1, b0, b1, weight;
};
struct RectKind {
  int32_t count;
  Cell cells[4];
};

constexpr RectKind RectKindOf(int32_t k) {
  switch (k) {
    case 9: return {2, {{-1, 0, -1, 0, 1}, {0, 1, -1, 0, -1}}};
    case 10: return {2, {{-1, 0, -1, 0, 1}, {-1, 0, 0, 1, -1}}};
    case 11: return {2, {{-1, 2, -1, 0, 1}, {0, 1, -1, 0, -3}}};
    case 12: return {2, {{-1, 0, -1, 2, 1}, {-1, 0, 0, 1, -3}}};
    case 13: return {4, {{-1, 0, -1, 0, 1}, {0, 1, -1, 0, -1}, {-1, 0, 0, 1, -1}, {0, 1, 0, 1, 1}}};
    case 14: return {2, {{-1, 2, -1, 2, 1}, {0, 1, 0, 1, -9}}};
    case 15: return {2, {{-1, 3, -1, 0, 1}, {0, 2, -1, 0, -2}}};
    default: return {2, {{-1, 0, -1, 3, 1}, {-1, 0, 0, 2, -2}}};  // 16
  }
}

// The image layout of a rectangle kind in one orientation: per image axis the
// reference coordinate c W + sign src + refMult dim (src x or y, dim w or h),
// and each cell's edges as multiples of the scaled dim from the reference.
struct AxisLayout {
  bool fromY;  // src = y, dim = h (else x and w)
  int32_t sign;
  int32_t addW;
  int32_t refMult;
};
struct ImageCell {
  int32_t c0, c1, r0, r1, weight;
};
struct RectLayout {
  AxisLayout col, row;
  int32_t count;
  ImageCell cells[4];
};

constexpr void MapRange(const Axis& ax, const Cell& c, int32_t* m0, int32_t* m1) {
  const int32_t lo = ax.fromV ? c.b0 : c.a0;
  const int32_t hi = ax.fromV ? c.b1 : c.a1;
  if (ax.sign > 0) {
    *m0 = lo;
    *m1 = hi;
  } else {
    *m0 = -hi;
    *m1 = -lo;
  }
}

constexpr RectLayout MakeRectLayout(int32_t kind, int32_t o) {
  const RectKind rk = RectKindOf(kind);
  const CornerMap m = kMaps[o];
  RectLayout L{};
  L.count = rk.count;
  int32_t minC = 1000, minR = 1000;
  int32_t mc[4][2] = {}, mr[4][2] = {};
  for (int32_t i = 0; i < rk.count; ++i) {
    MapRange(m.col, rk.cells[i], &mc[i][0], &mc[i][1]);
    MapRange(m.row, rk.cells[i], &mr[i][0], &mr[i][1]);
    if (mc[i][0] < minC) minC = mc[i][0];
    if (mr[i][0] < minR) minR = mr[i][0];
  }
  // The image layout's reference point lies one cell in from its top-left
  // corner, for every kind.
  L.col = {m.col.fromV, m.col.sign, m.col.addW, minC + 1};
  L.row = {m.row.fromV, m.row.sign, m.row.addW, minR + 1};
  for (int32_t i = 0; i < rk.count; ++i) {
    L.cells[i] = {mc[i][0] - (minC + 1), mc[i][1] - (minC + 1), mr[i][0] - (minR + 1),
                  mr[i][1] - (minR + 1), rk.cells[i].weight};
  }
  return L;
}

struct BlockLayout {
  AxisLayout col, row;  // refMult unused; anchor = c W + sign src - (sign < 0)
  int32_t cellCol[9];   // image cell of upright cell (i, j), index j * 3 + i
  int32_t cellRow[9];
};

constexpr BlockLayout MakeBlockLayout(int32_t o) {
  const CornerMap m = kMaps[o];
  BlockLayout L{};
  L.col = {m.col.fromV, m.col.sign, m.col.addW, 0};
  L.row = {m.row.fromV, m.row.sign, m.row.addW, 0};
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t ci = m.col.fromV ? j : i;
      const int32_t ri = m.row.fromV ? j : i;
      L.cellCol[j * 3 + i] = m.col.sign > 0 ? ci : 2 - ci;
      L.cellRow[j * 3 + i] = m.row.sign > 0 ? ri : 2 - ri;
    }
  }
  return L;
}

inline int32_t F(uint32_t scale, int32_t v) { return WrapMul32(static_cast<int32_t>(scale), v) >> 10; }

inline uint32_t At(const DqWindowContext* c, int32_t col, int32_t row) {
  return c->integral[static_cast<int64_t>(row) * c->stride + col];
}

template <int32_t kKind, int32_t kOrient>
int32_t EvalRect(const DqWindowContext* c, const DqWeakClassifier* record) {
  static constexpr RectLayout L = MakeRectLayout(kKind, kOrient);
  const DqRectClassifier* r = reinterpret_cast<const DqRectClassifier*>(record);
  const int32_t W = c->windowSide;
  const int32_t srcC = L.col.fromY ? r->y : r->x, dimC = L.col.fromY ? r->h : r->w;
  const int32_t srcR = L.row.fromY ? r->y : r->x, dimR = L.row.fromY ? r->h : r->w;
  const int32_t refC = F(c->scale, L.col.addW * W + L.col.sign * srcC + L.col.refMult * dimC);
  const int32_t refR = F(c->scale, L.row.addW * W + L.row.sign * srcR + L.row.refMult * dimR);
  const int32_t dC = F(c->scale, dimC), dR = F(c->scale, dimR);
  uint32_t D = 0;
  for (int32_t i = 0; i < L.count; ++i) {
    const ImageCell& e = L.cells[i];
    const int32_t c0 = refC + e.c0 * dC, c1 = refC + e.c1 * dC;
    const int32_t r0 = refR + e.r0 * dR, r1 = refR + e.r1 * dR;
    const uint32_t s = At(c, c1, r1) - At(c, c0, r1) - At(c, c1, r0) + At(c, c0, r0);
    D += static_cast<uint32_t>(e.weight) * s;
  }
  const int32_t t = WrapMul32(c->contrastNorm, static_cast<int32_t>(D));
  const int32_t shifted = r->shift >= 32 ? (t < 0 ? -1 : 0) : t >> r->shift;
  const int32_t v = WrapMul32(static_cast<int32_t>(c->areaNorm), shifted);
  int32_t index = 32 + (v >> 15);
  index = index < 0 ? 0 : index > 63 ? 63 : index;
  return r->lut[index];
}

template <int32_t kKind, int32_t kOrient>
int32_t EvalBlock(const DqWindowContext* c, const DqWeakClassifier* record) {
  static constexpr BlockLayout L = MakeBlockLayout(kOrient);
  const DqBlockClassifier* r = reinterpret_cast<const DqBlockClassifier*>(record);
  const int32_t W = c->windowSide;
  const int32_t srcC = L.col.fromY ? r->y : r->x;
  const int32_t srcR = L.row.fromY ? r->y : r->x;
  const int32_t ax = L.col.addW * W + L.col.sign * srcC - (L.col.sign < 0 ? 1 : 0);
  const int32_t ay = L.row.addW * W + L.row.sign * srcR - (L.row.sign < 0 ? 1 : 0);
  const int32_t a = F(c->scale, ax), b = F(c->scale, ay);
  const int32_t s = c->cellStep;
  const int64_t rs = c->cellRowStep;
  const uint32_t* base = c->integral + static_cast<int64_t>(b) * c->stride + a;
  // Corner (ci, rj), ci and rj 0..3, at column a + (ci - 1) s, row b + (rj - 1) s.
  auto corner = [&](int32_t ci, int32_t rj) { return base[(rj - 1) * rs + (ci - 1) * s]; };
  uint32_t sums[9];
  uint32_t T = 0;
  for (int32_t k = 0; k < 9; ++k) {
    if (k == kKind) continue;
    const int32_t I = L.cellCol[k], J = L.cellRow[k];
    sums[k] = corner(I + 1, J + 1) - corner(I, J + 1) - corner(I + 1, J) + corner(I, J);
    T += sums[k];
  }
  uint32_t code = 0;
  for (int32_t k = 0; k < 9; ++k) {
    if (k == kKind) continue;
    code = (code << 1) | ((T - 8u * sums[k]) >> 31);
  }
  return r->lut[code];
}

template <int32_t kOrient>
constexpr DqFeatureTable MakeTable() {
  return DqFeatureTable{{
      EvalBlock<0, kOrient>,  EvalBlock<1, kOrient>,  EvalBlock<2, kOrient>,
      EvalBlock<3, kOrient>,  EvalBlock<4, kOrient>,  EvalBlock<5, kOrient>,
      EvalBlock<6, kOrient>,  EvalBlock<7, kOrient>,  EvalBlock<8, kOrient>,
      EvalRect<9, kOrient>,   EvalRect<10, kOrient>,  EvalRect<11, kOrient>,
      EvalRect<12, kOrient>,  EvalRect<13, kOrient>,  EvalRect<14, kOrient>,
      EvalRect<15, kOrient>,  EvalRect<16, kOrient>,
  }};
}

}  // namespace

const DqFeatureTable DqFeatureTableRoll0 = MakeTable<DQ_ROLL0>();
const DqFeatureTable DqFeatureTableRoll0Mirror = MakeTable<DQ_ROLL0_MIRROR>();
const DqFeatureTable DqFeatureTableRoll90 = MakeTable<DQ_ROLL90>();
const DqFeatureTable DqFeatureTableRoll90Mirror = MakeTable<DQ_ROLL90_MIRROR>();
const DqFeatureTable DqFeatureTableRoll180 = MakeTable<DQ_ROLL180>();
const DqFeatureTable DqFeatureTableRoll180Mirror = MakeTable<DQ_ROLL180_MIRROR>();
const DqFeatureTable DqFeatureTableRoll270 = MakeTable<DQ_ROLL270>();
const DqFeatureTable DqFeatureTableRoll270Mirror = MakeTable<DQ_ROLL270_MIRROR>();

const DqFeatureTable* const kDqFeatureTables[8] = {
    &DqFeatureTableRoll0,   &DqFeatureTableRoll0Mirror,   &DqFeatureTableRoll90,
    &DqFeatureTableRoll90Mirror, &DqFeatureTableRoll180, &DqFeatureTableRoll180Mirror,
    &DqFeatureTableRoll270, &DqFeatureTableRoll270Mirror,
};

const DqFeatureTable* const DqFrontalOrientationMap[24] = {
    &DqFeatureTableRoll0,         nullptr, &DqFeatureTableRoll0Mirror,   // 0, 15, 30
    &DqFeatureTableRoll0Mirror,   &DqFeatureTableRoll90, nullptr,        // 45, 60, 75
    &DqFeatureTableRoll90,        nullptr, &DqFeatureTableRoll90Mirror,  // 90, 105, 120
    &DqFeatureTableRoll180,       &DqFeatureTableRoll180, nullptr,       // 135, 150, 165
    &DqFeatureTableRoll180,       nullptr, &DqFeatureTableRoll180Mirror, // 180, 195, 210
    &DqFeatureTableRoll270,       &DqFeatureTableRoll270, nullptr,       // 225, 240, 255
    &DqFeatureTableRoll270,       nullptr, &DqFeatureTableRoll270Mirror, // 270, 285, 300
    &DqFeatureTableRoll0,         &DqFeatureTableRoll0, nullptr,         // 315, 330, 345
};

const DqFeatureTable* const DqProfileOrientationMap[48] = {
    &DqFeatureTableRoll0, &DqFeatureTableRoll0Mirror, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    &DqFeatureTableRoll90, &DqFeatureTableRoll90Mirror, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    &DqFeatureTableRoll180, &DqFeatureTableRoll180Mirror, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    &DqFeatureTableRoll270, &DqFeatureTableRoll270Mirror, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
