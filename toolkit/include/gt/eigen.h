// Eigenvalues and eigenvectors of a symmetric 3 x 3 matrix in signed 64-bit
// fixed point: Householder reduction to tridiagonal form, then the QL
// iteration with implicit shifts, with the eigenvectors accumulated and the
// pairs sorted by ascending eigenvalue.
//
// One implementation serves every precision: a working value with F
// fractional bits stands for v / 2^F; products are (a * b) >> F, quotients
// (a << F) / b, square roots Isqrt(v << F), all truncating (intermediates are
// taken 128 bits wide, which gives the 64-bit result wherever that did not
// overflow).
//
// Outputs of every driver: eigenvalues ascending (equal values keep their
// order); eigenvectors row-major, eigenvector k being column k (vectors[k],
// vectors[3 + k], vectors[6 + k]), each component in Q7 (a unit vector has
// length 128). The outputs are always written. The drivers return the QL
// iteration's result: 0, or ZB_FAILED when the iteration bound was reached
// for some eigenvalue (the outputs then hold the state reached); callers may
// use the outputs either way.
//
// Accuracy: for distinct eigenvalues, eigenvalues within 1 % of the largest
// entry and eigenvectors within a few 1/128 of unit length. For repeated or
// zero eigenvalues the eigenvalues and the eigenvectors of the distinct ones
// stay as accurate, but the fixed-point rotations between the repeated ones
// are not kept orthonormal (a hypot that falls back to max(|a|, |b|) lets a
// rotation scale), so their eigenvectors may come out well off unit length;
// the Q7 driver on small inputs (entries below a few hundred) can also give
// eigenvalues off by a fraction of the largest entry.
#pragma once

#include "gt/types.h"

// Sweeps allowed per eigenvalue before the QL iteration gives up.
inline constexpr int32_t kEigenMaxSweeps = 30;

// m: whole numbers. values: 4096 x the eigenvalues (F = 12).
int32_t SolveSymmetric3x3Q12(const int32_t* m, int64_t* values, int32_t* vectors);
// m: whole numbers. values: 8192 x the eigenvalues (F = 13).
int32_t SolveSymmetric3x3Q13(const int32_t* m, int64_t* values, int32_t* vectors);
// m: Q7. values: Q7, on the scale of the input (F = 16).
int32_t SolveSymmetric3x3(const int32_t* m, int32_t* values, int32_t* vectors);

// The two stages on working values with F fractional bits. V is row-major.
void EigenTridiagonalize(int64_t* V, int64_t* d, int64_t* e, int32_t F);
// 0, or ZB_FAILED when an eigenvalue did not converge within
// kEigenMaxSweeps sweeps (the sweeps then stop for that eigenvalue and the
// iteration goes on with the next).
int32_t EigenQlIterate(int64_t* V, int64_t* d, int64_t* e, int32_t F);
// sqrt(a^2 + b^2) of working values without overflowing the squares; never 0
// (1 for a = b = 0, so that it can serve as a divisor).
int64_t FixedHypot(int64_t a, int64_t b, int32_t F);
