#include "gt/eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

// Column k of the row-major vector output.
int32_t Comp(const int32_t* v, int k, int c) { return v[3 * c + k]; }

TEST(Eigen, DiagonalQ12) {
  const int32_t m[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
  int64_t values[3];
  int32_t vectors[9];
  EXPECT_EQ(SolveSymmetric3x3Q12(m, values, vectors), 0);
  EXPECT_EQ(values[0], 4096);
  EXPECT_EQ(values[1], 8192);
  EXPECT_EQ(values[2], 12288);
  // column 0 = (0, +-128, 0), column 1 = (0, 0, +-128), column 2 = (+-128, 0, 0)
  const int axis[3] = {1, 2, 0};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(std::abs(Comp(vectors, k, c)), c == axis[k] ? 128 : 0) << k << "," << c;
    }
  }
}

TEST(Eigen, ZeroMatrixGivesIdentity) {
  const int32_t m[9] = {};
  int64_t values[3];
  int32_t vectors[9];
  EXPECT_EQ(SolveSymmetric3x3Q12(m, values, vectors), 0);
  int32_t q7values[3];
  int32_t q7vectors[9];
  EXPECT_EQ(SolveSymmetric3x3(m, q7values, q7vectors), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(values[k], 0);
    EXPECT_EQ(q7values[k], 0);
  }
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(vectors[i], i % 4 == 0 ? 128 : 0);
    EXPECT_EQ(q7vectors[i], i % 4 == 0 ? 128 : 0);
  }
}

TEST(Eigen, EqualValuesKeepOrderQ7) {
  const int32_t m[9] = {128, 0, 0, 0, 128, 0, 0, 0, 128};
  int32_t values[3], vectors[9];
  EXPECT_EQ(SolveSymmetric3x3(m, values, vectors), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(values[k], 128);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(vectors[i], i % 4 == 0 ? 128 : 0);
}

TEST(Eigen, CoupledPairQ7) {
  const int32_t m[9] = {400, 300, 0, 300, 400, 0, 0, 0, 10};
  int32_t values[3], vectors[9];
  EXPECT_EQ(SolveSymmetric3x3(m, values, vectors), 0);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[1], 100);
  EXPECT_EQ(values[2], 700);
  const int s2 = Comp(vectors, 2, 0) < 0 ? -1 : 1;  // up to sign
  EXPECT_EQ(s2 * Comp(vectors, 2, 0), 90);
  EXPECT_EQ(s2 * Comp(vectors, 2, 1), 90);
  EXPECT_EQ(Comp(vectors, 2, 2), 0);
  const int s1 = Comp(vectors, 1, 0) < 0 ? -1 : 1;
  EXPECT_EQ(s1 * Comp(vectors, 1, 0), 90);
  EXPECT_EQ(s1 * Comp(vectors, 1, 1), -91);
  EXPECT_EQ(Comp(vectors, 1, 2), 0);
  EXPECT_EQ(Comp(vectors, 0, 0), 0);
  EXPECT_EQ(Comp(vectors, 0, 1), 0);
  EXPECT_EQ(std::abs(Comp(vectors, 0, 2)), 128);
}

// A rank-one matrix u u^T: every driver returns its decomposition, whose
// largest eigenvalue is |u|^2 with the eigenvector u / |u|, and whose other
// two eigenvalues are 0.
TEST(Eigen, RankOneMatricesAreReturned) {
  struct Driver {
    const char* name;
    int32_t maxRoot;  // components of u up to this
    int32_t (*solve)(const int32_t* m, double* values, int32_t* vectors);
  };
  const Driver drivers[] = {
      {"Q12", 147,
       [](const int32_t* m, double* v, int32_t* vec) {
         int64_t values[3];
         const int32_t r = SolveSymmetric3x3Q12(m, values, vec);
         for (int k = 0; k < 3; ++k) v[k] = values[k] / 4096.0;
         return r;
       }},
      {"Q13", 147,
       [](const int32_t* m, double* v, int32_t* vec) {
         int64_t values[3];
         const int32_t r = SolveSymmetric3x3Q13(m, values, vec);
         for (int k = 0; k < 3; ++k) v[k] = values[k] / 8192.0;
         return r;
       }},
      // Q7 covariances of 8-bit samples: entries of 10^4 and more.
      {"Q7", 800,
       [](const int32_t* m, double* v, int32_t* vec) {
         int32_t values[3];
         const int32_t r = SolveSymmetric3x3(m, values, vec);
         for (int k = 0; k < 3; ++k) v[k] = values[k];
         return r;
       }},
  };
  for (const Driver& d : drivers) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> comp(-d.maxRoot, d.maxRoot);
    for (int trial = 0; trial < 2000; ++trial) {
      const int32_t u[3] = {comp(rng), comp(rng), comp(rng)};
      const double lambda = static_cast<double>(u[0]) * u[0] + u[1] * u[1] + u[2] * u[2];
      if (lambda < 100) continue;
      int32_t m[9];
      for (int i = 0; i < 9; ++i) m[i] = u[i / 3] * u[i % 3];
      double values[3];
      int32_t vec[9];
      ASSERT_EQ(d.solve(m, values, vec), 0) << d.name << " u " << u[0] << "," << u[1] << "," << u[2];
      EXPECT_NEAR(values[2], lambda, 0.005 * lambda) << d.name;
      EXPECT_NEAR(values[0], 0, 0.03 * lambda) << d.name;
      EXPECT_NEAR(values[1], 0, 0.03 * lambda) << d.name;
      const double len = std::sqrt(lambda);
      double along = 0;
      for (int c = 0; c < 3; ++c) along += Comp(vec, 2, c) * u[c] / len;
      EXPECT_NEAR(std::fabs(along), 128, 3) << d.name;
    }
  }
}

TEST(Eigen, FixedHypot) {
  for (int32_t F : {12, 13, 16}) {
    const int64_t one = int64_t{1} << F;
    EXPECT_EQ(FixedHypot(0, 0, F), 1);
    EXPECT_EQ(FixedHypot(3 * one, 4 * one, F), 5 * one);
    EXPECT_EQ(FixedHypot(-3 * one, 4 * one, F), 5 * one);
    EXPECT_EQ(FixedHypot(0, 7 * one, F), 7 * one);
    // tiny arguments whose square vanishes fall back to the larger magnitude
    EXPECT_EQ(FixedHypot(1, 0, F), 1);
    EXPECT_EQ(FixedHypot(-2, 1, F), 2);
  }
}

// ---------------------------------------------------------------------------
// Against a double-precision Jacobi reference.

struct Ref {
  double values[3];
};

Ref Jacobi(const double (&a0)[3][3]) {
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = a0[i][j];
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (off < 1e-300) break;
    for (int p = 0; p < 3; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
    }
  }
  Ref r{{a[0][0], a[1][1], a[2][2]}};
  std::sort(r.values, r.values + 3);
  return r;
}

enum class Kind { kRandom, kRepeated, kRankOne, kRankTwo };

// A random symmetric matrix of whole numbers with entries up to about
// `range` in magnitude, of the given kind.
void MakeMatrix(std::mt19937& rng, Kind kind, int32_t range, int32_t (&m)[9]) {
  std::uniform_int_distribution<int32_t> any(-range, range);
  auto small = [&](int32_t r) { return std::uniform_int_distribution<int32_t>(-r, r)(rng); };
  const int32_t root = std::max<int32_t>(1, static_cast<int32_t>(std::sqrt(range / 3.0)));
  int32_t u[3] = {small(root), small(root), small(root)};
  int32_t v[3] = {small(root), small(root), small(root)};
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      int32_t x = 0;
      switch (kind) {
        case Kind::kRandom: x = any(rng); break;
        case Kind::kRepeated: x = u[i] * u[j] + (i == j ? range / 4 : 0); break;  // c I + u u^T
        case Kind::kRankOne: x = u[i] * u[j]; break;                              // two zeros
        case Kind::kRankTwo: x = u[i] * u[j] - v[i] * v[j]; break;                // one zero
      }
      m[3 * i + j] = m[3 * j + i] = x;
    }
  }
}

struct Errors {
  int trials = 0;
  double value = 0;     // |lambda - reference| / scale
  double residual = 0;  // |A v - lambda v| / (scale * 128)
  double length = 0;    // | |v| - 128 |
  double dot = 0;       // |v_i . v_k| / 128^2
  int failures = 0;     // results other than 0
  int offUnit = 0;      // degenerate results that are not a decomposition
};

// The trace kept within 1/32 of the largest entry and every eigenvector
// within 1/16 of unit length: the result is a decomposition.
bool LooksDecomposed(const int32_t (&m)[9], const double (&values)[3], const int32_t (&vec)[9]) {
  double norm = 1;
  for (int32_t v : m) norm = std::max(norm, std::fabs(static_cast<double>(v)));
  if (std::fabs(values[0] + values[1] + values[2] - (m[0] + m[4] + m[8])) > norm / 32) {
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    double len2 = 0;
    for (int c = 0; c < 3; ++c) len2 += static_cast<double>(Comp(vec, k, c)) * Comp(vec, k, c);
    if (std::fabs(std::sqrt(len2) - 128) > 8) return false;
  }
  return true;
}

// values given as doubles on the scale of the input matrix.
void Measure(const int32_t (&m)[9], const double (&values)[3], const int32_t (&vec)[9], double unit,
             Errors* err) {
  double a[3][3];
  double norm = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      a[i][j] = m[3 * i + j] * unit;
      norm = std::max(norm, std::fabs(a[i][j]));
    }
  }
  const Ref ref = Jacobi(a);
  const double scale = std::max(norm, 1.0);
  for (int k = 0; k < 3; ++k) {
    err->value = std::max(err->value, std::fabs(values[k] - ref.values[k]) / scale);
    double len = 0, res = 0;
    for (int c = 0; c < 3; ++c) {
      double av = 0;
      for (int j = 0; j < 3; ++j) av += a[c][j] * Comp(vec, k, j);
      res = std::max(res, std::fabs(av - values[k] * Comp(vec, k, c)));
      len += static_cast<double>(Comp(vec, k, c)) * Comp(vec, k, c);
    }
    err->residual = std::max(err->residual, res / (scale * 128));
    err->length = std::max(err->length, std::fabs(std::sqrt(len) - 128));
    for (int k2 = k + 1; k2 < 3; ++k2) {
      double dot = 0;
      for (int c = 0; c < 3; ++c) dot += static_cast<double>(Comp(vec, k, c)) * Comp(vec, k2, c);
      err->dot = std::max(err->dot, std::fabs(dot) / (128.0 * 128.0));
    }
  }
  EXPECT_LE(values[0], values[1]);
  EXPECT_LE(values[1], values[2]);
}

template <typename SolveFn>
Errors RunRandom(uint32_t seed, int32_t range, bool degenerate, SolveFn solve) {
  std::mt19937 rng(seed);
  Errors err;
  const Kind kinds[] = {Kind::kRepeated, Kind::kRankOne, Kind::kRankTwo};
  for (int trial = 0; trial < 3000; ++trial) {
    int32_t m[9];
    MakeMatrix(rng, degenerate ? kinds[trial % 3] : Kind::kRandom, range, m);
    double values[3];
    int32_t vec[9];
    ++err.trials;
    if (solve(m, values, vec) != 0) {
      ++err.failures;  // the iteration bound was reached
      continue;
    }
    if (degenerate && !LooksDecomposed(m, values, vec)) {
      ++err.offUnit;  // rotations between repeated eigenvalues lost their scale
      continue;
    }
    Measure(m, values, vec, 1.0, &err);
  }
  return err;
}

void Report(const char* name, int32_t range, const Errors& e) {
  std::printf(
      "%s range %d: value %.2e residual %.2e length %.2f dot %.2e refused %d, off unit %d of %d\n",
      name, range, e.value, e.residual, e.length, e.dot, e.failures, e.offUnit, e.trials);
}

// Tolerances, relative to the largest entry of the matrix, for matrices with
// distinct eigenvalues: eigenvalues within 1 %, residuals |A v - lambda v|
// within 5 % (the Q7 rounding of the vectors alone gives up to about 3 %),
// eigenvectors unit within 3/128, orthogonal within 4 %; none refused.
// Matrices with repeated or zero eigenvalues are returned too, but some
// results are no decomposition (their repeated eigenvalues' vectors off unit
// length, see gt/eigen.h): those are counted and reported; the others hold
// eigenvalues and residuals within 12 %, unit length within 9/128 and
// orthogonality within 5 %. None reaches the iteration bound.
struct Tolerance {
  double value, residual, length, dot;
};
constexpr Tolerance kDistinct = {0.01, 0.05, 3.0, 0.04};
constexpr Tolerance kDegenerate = {0.12, 0.12, 9.0, 0.05};

void ExpectWithin(const Errors& e, const Tolerance& t, bool degenerate) {
  EXPECT_EQ(e.failures, 0);
  if (!degenerate) {
    EXPECT_EQ(e.offUnit, 0);
  }
  EXPECT_LE(e.value, t.value);
  EXPECT_LE(e.residual, t.residual);
  EXPECT_LE(e.length, t.length);
  EXPECT_LE(e.dot, t.dot);
}

template <typename SolveFn>
void RunDriver(const char* name, uint32_t seed, std::initializer_list<int32_t> ranges,
               SolveFn solve) {
  for (bool degenerate : {false, true}) {
    for (int32_t range : ranges) {
      const Errors e = RunRandom(seed + range, range, degenerate, solve);
      Report(degenerate ? "degenerate" : name, range, e);
      ExpectWithin(e, degenerate ? kDegenerate : kDistinct, degenerate);
    }
  }
}

TEST(Eigen, RandomAgainstReferenceQ12) {
  RunDriver("Q12", 100, {10, 1000, 65025}, [](const int32_t* m, double* v, int32_t* vec) {
    int64_t values[3];
    const int32_t r = SolveSymmetric3x3Q12(m, values, vec);
    for (int k = 0; k < 3; ++k) v[k] = values[k] / 4096.0;
    return r;
  });
}

TEST(Eigen, RandomAgainstReferenceQ13) {
  RunDriver("Q13", 200, {10, 1000, 65025}, [](const int32_t* m, double* v, int32_t* vec) {
    int64_t values[3];
    const int32_t r = SolveSymmetric3x3Q13(m, values, vec);
    for (int k = 0; k < 3; ++k) v[k] = values[k] / 8192.0;
    return r;
  });
}

TEST(Eigen, RandomAgainstReferenceQ7) {
  // Q7 covariances of 8-bit samples: up to 128 * 255^2 / 4.
  RunDriver("Q7", 300, {1000, 100000, 2080800}, [](const int32_t* m, double* v, int32_t* vec) {
    int32_t values[3];
    const int32_t r = SolveSymmetric3x3(m, values, vec);
    for (int k = 0; k < 3; ++k) v[k] = values[k];
    return r;
  });
}

}  // namespace
