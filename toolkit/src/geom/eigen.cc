// Symmetric 3 x 3 eigen solver in fixed point.
#include "gt/eigen.h"

#include "geom_internal.h"

using gtgeom::IsqrtWide;
using gtgeom::Wide;

namespace {

// Fixed-point arithmetic of one working format. A division by zero, which
// the method's own tests rule out, gives 0 and is remembered.
struct Fx {
  // Number of fraction bits, so the real value 1.0 is stored as 2^F.
  int32_t F;
  // Sticky: Div sets it and nothing here clears it, so one test at the end covers a whole run of
  // divisions.
  bool fault;
  int64_t One() const { return static_cast<int64_t>(1) << F; }
  int64_t Mul(int64_t a, int64_t b) const { return gtgeom::MulShift(a, b, F); }
  int64_t Div(int64_t a, int64_t b) { return gtgeom::DivShift(a, b, F, &fault); }
  // Shifting v up by F first keeps the root in the same format. With F = 12, 4.0 is 16384, and the
  // root of 16384 * 4096 is 8192, which is 2.0.
  int64_t Sqrt(int64_t v) const { return IsqrtWide(static_cast<Wide>(v) << F); }
};

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

inline int64_t& At(int64_t* V, int32_t r, int32_t c) { return V[3 * r + c]; }

// The integers of m gain inShift fraction bits. V carries that matrix into the reduction and ends
// up holding the eigenvectors, one per column. An inShift other than F rescales only the
// eigenvalues, since the directions do not depend on the matrix scale.
int32_t Solve(const int32_t* m, int32_t inShift, int32_t F, int64_t* d, int64_t* V) {
  for (int32_t i = 0; i < 9; ++i) V[i] = static_cast<int64_t>(m[i]) * (int64_t{1} << inShift);
  int64_t e[3];
  EigenTridiagonalize(V, d, e, F);
  return EigenQlIterate(V, d, e, F);
}

}  // namespace

// Splits each argument into a whole part and a remainder so that its square can be summed in F-bit
// format, then takes the root. With F = 12, a = 12288 (3.0) and b = 16384 (4.0) give s = 25 * 4096
// and a root of 20480 (5.0). The result is not 0 even for two zeros, because EigenQlIterate
// divides by it.
int64_t FixedHypot(int64_t a, int64_t b, int32_t F) {
  const int64_t ia = RoundShift64(a, F);
  const int64_t ra = a - ia * (int64_t{1} << F);
  const int64_t ib = RoundShift64(b, F);
  const int64_t rb = b - ib * (int64_t{1} << F);
  const Wide s = ((static_cast<Wide>(ia) * ia) << F) + 2 * static_cast<Wide>(ia) * ra +
                 ((static_cast<Wide>(ra) * ra) >> F) + ((static_cast<Wide>(ib) * ib) << F) +
                 2 * static_cast<Wide>(ib) * rb + ((static_cast<Wide>(rb) * rb) >> F);
  if (s > 0) {
    const int64_t root = IsqrtWide(s << F);
    if (root != 0) return root;
  }
  // Reached when the squares vanish in the shift: with F = 12, a = 30 has 900 >> 12 = 0. The
  // larger magnitude then stands in for the root.
  if (a == 0 && b == 0) return 1;
  const int64_t aa = Abs64(a), ab = Abs64(b);
  return aa > ab ? aa : ab;
}

// Householder reduction to tridiagonal form. On return d holds the diagonal, e[1] and e[2] the
// off-diagonal entries, and V the accumulated transformation. Only the lower triangle of the
// matrix is used; the upper part of V stores the reflection vectors meanwhile.
void EigenTridiagonalize(int64_t* V, int64_t* d, int64_t* e, int32_t F) {
  Fx fx{F, false};
  for (int32_t j = 0; j < 3; ++j) d[j] = At(V, 2, j);
  for (int32_t i = 2; i >= 1; --i) {
    int64_t scale = 0, h = 0;
    for (int32_t k = 0; k < i; ++k) scale += Abs64(d[k]);
    // The row is already zero left of the diagonal, so no reflection is needed; h stays 0 and
    // tells the accumulation below to skip this step.
    if (scale == 0) {
      e[i] = d[i - 1];
      for (int32_t j = 0; j < i; ++j) {
        d[j] = At(V, i - 1, j);
        At(V, i, j) = 0;
        At(V, j, i) = 0;
      }
    } else {
      for (int32_t k = 0; k < i; ++k) {
        d[k] = fx.Div(d[k], scale);
        h += fx.Mul(d[k], d[k]);
      }
      int64_t f = d[i - 1];
      int64_t g = fx.Sqrt(h);
      // Giving g the opposite sign to f makes f - g and h - f * g add magnitudes instead of
      // cancelling, which keeps the divisor h away from 0.
      if (f > 0) g = -g;
      e[i] = fx.Mul(scale, g);
      h = h - fx.Mul(f, g);
      d[i - 1] = f - g;
      for (int32_t j = 0; j < i; ++j) e[j] = 0;
      for (int32_t j = 0; j < i; ++j) {
        f = d[j];
        At(V, j, i) = f;
        g = e[j] + fx.Mul(At(V, j, j), f);
        for (int32_t k = j + 1; k <= i - 1; ++k) {
          g += fx.Mul(At(V, k, j), d[k]);
          e[k] += fx.Mul(At(V, k, j), f);
        }
        e[j] = g;
      }
      f = 0;
      for (int32_t j = 0; j < i; ++j) {
        e[j] = fx.Div(e[j], h);
        f += fx.Mul(e[j], d[j]);
      }
      const int64_t hh = fx.Div(f, h + h);
      for (int32_t j = 0; j < i; ++j) e[j] -= fx.Mul(hh, d[j]);
      for (int32_t j = 0; j < i; ++j) {
        f = d[j];
        g = e[j];
        for (int32_t k = j; k <= i - 1; ++k) At(V, k, j) -= fx.Mul(f, e[k]) + fx.Mul(g, d[k]);
        d[j] = At(V, i - 1, j);
        At(V, i, j) = 0;
      }
    }
    d[i] = h;
  }
  // Accumulate the transformations.
  for (int32_t i = 0; i < 2; ++i) {
    // The finished diagonal entry is parked in the last row while its own cell becomes part of the
    // identity; the loop after this one moves it into d.
    At(V, 2, i) = At(V, i, i);
    At(V, i, i) = fx.One();
    const int64_t h = d[i + 1];
    if (h != 0) {
      for (int32_t k = 0; k <= i; ++k) d[k] = fx.Div(At(V, k, i + 1), h);
      for (int32_t j = 0; j <= i; ++j) {
        int64_t g = 0;
        for (int32_t k = 0; k <= i; ++k) g += fx.Mul(At(V, k, i + 1), At(V, k, j));
        for (int32_t k = 0; k <= i; ++k) At(V, k, j) -= fx.Mul(g, d[k]);
      }
    }
    for (int32_t k = 0; k <= i; ++k) At(V, k, i + 1) = 0;
  }
  for (int32_t j = 0; j < 3; ++j) {
    d[j] = At(V, 2, j);
    At(V, 2, j) = 0;
  }
  At(V, 2, 2) = fx.One();
  e[0] = 0;
}

int32_t EigenQlIterate(int64_t* V, int64_t* d, int64_t* e, int32_t F) {
  Fx fx{F, false};
  bool exhausted = false;
  // Moves the off-diagonals down one place so that e[l] couples d[l] and d[l + 1].
  e[0] = e[1];
  e[1] = e[2];
  e[2] = 0;
  int64_t f = 0, tst1 = 0;
  for (int32_t l = 0; l < 3; ++l) {
    const int64_t t = Abs64(d[l]) + Abs64(e[l]);
    if (t > tst1) tst1 = t;
    // An off-diagonal entry counts as zero up to 2^-F of the largest |d| + |e| met so far: with F
    // = 12 and tst1 = 8192, eps is 2.
    const int64_t eps = tst1 >> F;
    int32_t m = l;
    while (m < 2 && Abs64(e[m]) > eps) ++m;
    if (m > l) {
      int32_t sweeps = 0;
      do {
        if (sweeps == kEigenMaxSweeps) {
          exhausted = true;
          break;
        }
        ++sweeps;
        int64_t g = d[l];
        // e[l] is not 0 here: both entering and repeating the loop require |e[l]| > eps, and eps
        // is at least 0.
        int64_t p = fx.Div(d[l + 1] - g, 2 * e[l]);
        int64_t r = FixedHypot(p, fx.One(), F);
        if (p < 0) r = -r;
        d[l] = fx.Div(e[l], p + r);
        d[l + 1] = fx.Mul(e[l], p + r);
        const int64_t dl1 = d[l + 1];
        int64_t h = g - d[l];
        // The shift h comes off the remaining diagonal entries too; d[l] and d[l + 1] were just
        // set to shifted values. f collects the shifts and is added back once d[l] has converged.
        for (int32_t i = l + 2; i < 3; ++i) d[i] -= h;
        f += h;
        // Implicit QL sweep.
        p = d[m];
        int64_t cs = fx.One(), cs2 = cs, cs3 = cs;
        const int64_t el1 = e[l + 1];
        int64_t s = 0, s2 = 0;
        for (int32_t i = m - 1; i >= l; --i) {
          cs3 = cs2;
          cs2 = cs;
          s2 = s;
          g = fx.Mul(cs, e[i]);
          h = fx.Mul(cs, p);
          r = FixedHypot(p, e[i], F);
          e[i + 1] = fx.Mul(s, r);
          s = fx.Div(e[i], r);
          cs = fx.Div(p, r);
          p = fx.Mul(cs, d[i]) - fx.Mul(s, g);
          d[i + 1] = h + fx.Mul(s, fx.Mul(cs, g) + fx.Mul(s, d[i]));
          // The same plane rotation is applied to columns i and i + 1 of V, so the columns turn
          // into eigenvectors as d turns into eigenvalues.
          for (int32_t k = 0; k < 3; ++k) {
            h = At(V, k, i + 1);
            At(V, k, i + 1) = fx.Mul(s, At(V, k, i)) + fx.Mul(cs, h);
            At(V, k, i) = fx.Mul(cs, At(V, k, i)) - fx.Mul(s, h);
          }
        }
        p = fx.Div(fx.Mul(fx.Mul(fx.Mul(fx.Mul(-s, s2), cs3), el1), e[l]), dl1);
        e[l] = fx.Mul(s, p);
        d[l] = fx.Mul(cs, p);
      } while (Abs64(e[l]) > eps);
    }
    d[l] = d[l] + f;
    e[l] = 0;
  }
  // Sort ascending; the first of equal values stays.
  for (int32_t i = 0; i < 2; ++i) {
    int32_t k = i;
    int64_t p = d[i];
    for (int32_t j = i + 1; j < 3; ++j) {
      if (d[j] < p) {
        k = j;
        p = d[j];
      }
    }
    if (k != i) {
      d[k] = d[i];
      d[i] = p;
      for (int32_t j = 0; j < 3; ++j) {
        const int64_t tmp = At(V, j, i);
        At(V, j, i) = At(V, j, k);
        At(V, j, k) = tmp;
      }
    }
  }
  // A failure does not stop the work: d and V are sorted and filled either way, and the solvers
  // below copy them out along with the status.
  return (exhausted || fx.fault) ? ZB_FAILED : ZB_OK;
}

// The eigenvalues keep 12 fraction bits, so a diagonal entry of 3 comes back as 12288. The vectors
// drop from 12 to 7 bits, making 1.0 equal to 128 as in the other two solvers.
int32_t SolveSymmetric3x3Q12(const int32_t* m, int64_t* values, int32_t* vectors) {
  int64_t d[3], V[9];
  const int32_t r = Solve(m, 12, 12, d, V);
  for (int32_t k = 0; k < 3; ++k) values[k] = d[k];
  for (int32_t i = 0; i < 9; ++i) vectors[i] = static_cast<int32_t>(V[i] >> 5);
  return r;
}

int32_t SolveSymmetric3x3Q13(const int32_t* m, int64_t* values, int32_t* vectors) {
  int64_t d[3], V[9];
  const int32_t r = Solve(m, 13, 13, d, V);
  for (int32_t k = 0; k < 3; ++k) values[k] = d[k];
  for (int32_t i = 0; i < 9; ++i) vectors[i] = static_cast<int32_t>(V[i] >> 6);
  return r;
}

// Works with 16 fraction bits but lifts the input by 9, and the same 9 bits come off the
// eigenvalues, which therefore return in the units of m.
int32_t SolveSymmetric3x3(const int32_t* m, int32_t* values, int32_t* vectors) {
  int64_t d[3], V[9];
  const int32_t r = Solve(m, 9, 16, d, V);
  for (int32_t k = 0; k < 3; ++k) values[k] = static_cast<int32_t>(d[k] >> 9);
  for (int32_t i = 0; i < 9; ++i) vectors[i] = static_cast<int32_t>(V[i] >> 9);
  return r;
}
