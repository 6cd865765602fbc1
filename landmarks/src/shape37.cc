// The 37-point level-1 shape, its shape, component and feature models, and
// the similarity that aligns a shape with the model mean.
#include <string.h>

#include "lmx_internal.h"
#include "shape_rules.h"

namespace {

// Moves faces between point shapes and a compact linear model. Projecting a shape onto the model's
// modes gives coefficients, and the mean plus weighted modes rebuilds points from them; feature
// blocks are treated the same way and then scored by what the model leaves unexplained.
// LmxAlignToMean yields the centre, scale and rotation that LmxMapFromMean needs to undo the
// alignment. Shapes interleave x and y, while model rows hold all x values before the y values.
constexpr int kN = kLmxShape37Points;
constexpr int kRow = 2 * kN;  // 74 values per shape-model row

}  // namespace

void LmxShape62To37(const int32_t* in, int32_t* out) { lmx::Shape62To37(in, out); }
void LmxShape37To62(const int32_t* in, int32_t* out) { lmx::Shape37To62(in, out); }

// Row 0 is the mean, with 6 more fraction bits than a shape, hence the >> 6. A mode entry of 65536
// and a difference of 100 give 6553600 >> 10 = 6400, so coefficients are 64 times shape units.
void LmxShapeCoefficients(const int32_t* shape, const int32_t* model, int32_t count,
                          int32_t* out) {
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t* mode = model + k * kRow;
    int64_t S = 0;
    for (int j = 0; j < kN; ++j) {
      S += LmxMul(mode[j], shape[2 * j] - (model[j] >> 6));
      S += LmxMul(mode[kN + j], shape[2 * j + 1] - (model[kN + j] >> 6));
    }
    out[k - 1] = static_cast<int32_t>(LmxRound64(S, 10));
  }
}

// The two >> 4 take 8 bits off each product, and << 8 brings the mean to the same scale. A feature
// of 6400 on an entry of 65536 adds 400 * 4096 >> 14 = 100.
void LmxRegress37(int32_t* out, const int32_t* features, const int32_t* table, int32_t n) {
  for (int j = 0; j < kN; ++j) {
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t f = features[i] >> 4;
      sx += LmxMul(table[(i + 1) * kRow + j] >> 4, f);
      sy += LmxMul(table[(i + 1) * kRow + kN + j] >> 4, f);
    }
    out[2 * j] = static_cast<int32_t>(LmxRound64(sx + (static_cast<int64_t>(table[j]) << 8), 14));
    out[2 * j + 1] =
        static_cast<int32_t>(LmxRound64(sy + (static_cast<int64_t>(table[kN + j]) << 8), 14));
  }
}

// Replaces the n points by their projection onto at most 16 modes, the capacity of c. Rows are 2 *
// n long here. If the copy cannot be allocated, the points stay as they were.
void LmxConstrainGroup(Heap* heap, int32_t* points, const int32_t* model, int32_t n, int32_t m) {
  int32_t* copy = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(8 * n)));
  if (!copy) return;
  memcpy(copy, points, static_cast<size_t>(8 * n));
  const int32_t* meanX = model;
  const int32_t* meanY = model + n;
  int32_t c[16];
  if (m > 16) m = 16;
  for (int32_t k = 0; k < m; ++k) {
    const int32_t* wx = model + (k + 1) * 2 * n;
    const int32_t* wy = wx + n;
    int64_t S = 0;
    for (int32_t p = 0; p < n; ++p) {
      S += LmxMul(wx[p], copy[2 * p] - (meanX[p] >> 6));
      S += LmxMul(wy[p], copy[2 * p + 1] - (meanY[p] >> 6));
    }
    c[k] = static_cast<int32_t>(LmxRound64(S, 10));
  }
  for (int32_t p = 0; p < n; ++p) {
    int64_t tx = static_cast<int64_t>(meanX[p]) << 8, ty = static_cast<int64_t>(meanY[p]) << 8;
    for (int32_t k = 0; k < m; ++k) {
      const int32_t* wx = model + (k + 1) * 2 * n;
      tx += LmxMul(c[k] >> 4, wx[p] >> 4);
      ty += LmxMul(c[k] >> 4, wx[n + p] >> 4);
    }
    points[2 * p] = static_cast<int32_t>(LmxRound64(tx, 14));
    points[2 * p + 1] = static_cast<int32_t>(LmxRound64(ty, 14));
  }
  HeapFree(heap, copy);
}

// The block holds measured, rebuilt and residual values in turn, kLmxFeatureLength each. This
// fills the second run, so it must precede LmxFeatureResidual; a failed allocation leaves that run
// unwritten.
void LmxShapeConstrain(Heap* heap, uint16_t* block, const int32_t* model) {
  int64_t* c = static_cast<int64_t*>(HeapAlloc(heap, 6 * sizeof(int64_t)));
  if (!c) return;
  memset(c, 0, 6 * sizeof(int64_t));
  const uint16_t* H = block;
  uint16_t* P = block + kLmxFeatureLength;
  const int32_t* F0 = model;
  for (int k = 1; k <= 6; ++k) {
    const int32_t* Fk = model + k * kLmxFeatureLength;
    int64_t S = 0;
    for (int i = 0; i < kLmxFeatureLength; ++i) {
      S += static_cast<int64_t>(H[i] - (F0[i] >> 16)) * Fk[i];
    }
    // Divides by 65536 to the nearest integer with halves away from zero: 32768 gives 1 and -32768
    // gives -1.
    c[k - 1] = (((S + (S < 0 ? -1 : 0)) >> 15) + 1) >> 1;
  }
  for (int i = 0; i < kLmxFeatureLength; ++i) {
    int64_t T = 0;
    for (int k = 1; k <= 6; ++k) T += c[k - 1] * model[k * kLmxFeatureLength + i];
    const int64_t v = ((((T + (T < 0 ? -1 : 0)) >> 15) + 1) >> 1) + (F0[i] >> 16);
    P[i] = static_cast<uint16_t>(v);
  }
  HeapFree(heap, c);
}

uint32_t LmxFeatureResidual(uint16_t* block) {
  const uint16_t* H = block;
  const uint16_t* P = block + kLmxFeatureLength;
  uint16_t* R = block + 2 * kLmxFeatureLength;
  uint32_t sum = 0;
  for (int i = 0; i < kLmxFeatureLength; ++i) {
    R[i] = static_cast<uint16_t>(H[i] - P[i]);
    // The 16-bit difference wraps and is read back as signed: 10 - 13 is stored as 65533 and adds
    // 3 to the sum.
    const int32_t r = static_cast<int16_t>(R[i]);
    sum += static_cast<uint32_t>(r < 0 ? -r : r);
  }
  return sum;
}

// Here the mean is interleaved like a shape. The result a, b is the scaled cosine and sine that
// turn the centred shape onto the mean. Callers must check valid, which stays 0 when the copy
// cannot be allocated.
LmxSimilarity LmxAlignToMean(Heap* heap, const int32_t* shape, const int32_t* mean) {
  LmxSimilarity s = {0, 0, 0, 0, 0};
  int32_t* C = static_cast<int32_t*>(HeapAlloc(heap, kRow * sizeof(int32_t)));
  if (!C) return s;
  memcpy(C, shape, kRow * sizeof(int32_t));
  uint32_t sx = 0, sy = 0;
  for (int j = 0; j < kN; ++j) {
    sx += static_cast<uint32_t>(C[2 * j]);
    sy += static_cast<uint32_t>(C[2 * j + 1]);
  }
  s.cx = static_cast<int32_t>(sx / kN);
  s.cy = static_cast<int32_t>(sy / kN);
  int32_t N2 = 0, A = 0, B = 0;
  for (int j = 0; j < kN; ++j) {
    const int32_t x = C[2 * j] - s.cx, y = C[2 * j + 1] - s.cy;
    const int32_t rx = LmxRound10(x), ry = LmxRound10(y);
    N2 = LmxAdd(N2, LmxAdd(LmxMul(rx, rx), LmxMul(ry, ry)));
    const int32_t mx = mean[2 * j] >> 10, my = mean[2 * j + 1] >> 10;
    A = LmxAdd(A, LmxAdd(LmxMul(mx, x >> 4) >> 2, LmxMul(my, y >> 4) >> 2));
    B = LmxAdd(B, LmxSub(LmxMul(my, x >> 4) >> 2, LmxMul(mx, y >> 4) >> 2));
  }
  // N2 is zero when the points all round to the centroid, and dividing by it would fail.
  if (N2 != 0) {
    s.a = A / N2;
    s.b = B / N2;
  } else {
    s.a = A;
    s.b = B;
  }
  s.valid = 1;
  HeapFree(heap, C);
  return s;
}

void LmxCentredShape(const int32_t* model, int32_t centreX, int32_t centreY, const int32_t* c,
                     int32_t* out) {
  for (int j = 0; j < kN; ++j) {
    int32_t x = LmxMul(model[j], 8) - LmxMul(centreX, 512);
    int32_t y = LmxMul(model[kN + j], 8) - LmxMul(centreY, 512);
    for (int k = 0; k < 6; ++k) {
      const int32_t* mode = model + (k + 1) * kRow;
      x = LmxAdd(x, LmxMul(mode[j], c[k] >> 6) >> 7);
      y = LmxAdd(y, LmxMul(mode[kN + j], c[k] >> 6) >> 7);
    }
    out[2 * j] = x >> 9;
    out[2 * j + 1] = y >> 9;
  }
}

// Multiplies by the conjugate of (a, b) over a * a + b * b, the inverse of the alignment. With a =
// 1024 and b = 0, s is 1024 and points only shift by the centre; when s is 0 they all land on (cx,
// cy).
void LmxMapFromMean(const int32_t* points, int32_t a, int32_t b, int32_t cx, int32_t cy,
                    int32_t* out) {
  const int64_t d = static_cast<int64_t>(a) * a + static_cast<int64_t>(b) * b;
  const int32_t s = (d != 0 && d <= (1LL << 30)) ? static_cast<int32_t>((1LL << 30) / d) : 0;
  for (int j = 0; j < kN; ++j) {
    const int32_t u = LmxMul(points[2 * j], s) >> 10, v = LmxMul(points[2 * j + 1], s) >> 10;
    out[2 * j] = LmxAdd(LmxAdd(LmxMul(a, u) >> 10, LmxMul(b, v) >> 10), cx);
    out[2 * j + 1] = LmxSub(LmxAdd(LmxMul(a, v) >> 10, cy), LmxMul(b, u) >> 10);
  }
}
