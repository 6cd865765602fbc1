// Fixed-point scalar routines and the constant tables shared by the library.
//
// Qn: a signed integer v standing for v / 2^n. Q16 for sines and cosines,
// Q10 for scale ratios ((target << 10) / source, truncating), Q20 for
// barycentric weights. Angles are whole degrees, except in the fine angle
// routines, which count in Q7 degrees (1/128 degree, 46080 per turn).
#pragma once

#include "gt/types.h"

// The integer nearest to v / 2^k, halves away from zero (k >= 1):
// t = v - 1 for negative v, else v; ((t >> (k - 1)) + 1) >> 1. t is taken in
// 64 bits, so that v = INT32_MIN (a wrapped product can be) rounds like every
// other value; the result always fits 32 bits.
constexpr int32_t RoundShift(int32_t v, int32_t k) {
  const int64_t t = v < 0 ? static_cast<int64_t>(v) - 1 : v;
  return static_cast<int32_t>(((t >> (k - 1)) + 1) >> 1);
}
constexpr int64_t RoundShift64(int64_t v, int32_t k) {
  const int64_t t = v < 0 ? v - 1 : v;
  return ((t >> (k - 1)) + 1) >> 1;
}

// 32-bit arithmetic that wraps, for the places where the arithmetic relies on
// a 32-bit product or sum wrapping.
constexpr int32_t WrapMul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t WrapAdd32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Q10 ratio between two sizes: (target << 10) / source, truncating. Callers
// keep source non-zero.
constexpr int32_t RatioQ10(int32_t target, int32_t source) {
  return static_cast<int32_t>((static_cast<int64_t>(target) << 10) / source);
}

// Tables. Element type and count are part of the contract.
extern const uint8_t kIsqrtSeed[256];     // floor(16 * sqrt(i))
extern const int32_t kSinQ16[91];         // 65536 * sin d, d = 0..90, rounded
extern const int32_t kCos5Q16[73];        // cos 5i degrees, i = 0..72, Q16
extern const int32_t kSin5Q16[73];        // sin 5i degrees, i = 0..72, Q16
extern const int32_t kCos5Percent[73];    // 100 * cos 5i degrees, rounded
extern const int32_t kSin5Percent[73];    // 100 * sin 5i degrees, rounded
extern const int32_t kCosQuarterDegreeQ16[361];  // floor(65536 cos(i / 4 degrees)), i = 0..360

// Index of the five-degree entry nearest to -a: ((362 - a) mod 360) div 5.
// A rotation by a roll a multiplies by the cosine and sine of -a.
constexpr int32_t NegatedAngleStep(int32_t a) {
  int64_t m = (362 - static_cast<int64_t>(a)) % 360;  // 64-bit: any angle is safe
  if (m < 0) m += 360;
  return static_cast<int32_t>(m / 5);
}
// Index of the five-degree entry nearest to +a: ((a + 362) mod 360) div 5.
constexpr int32_t AngleStep(int32_t a) {
  int64_t m = (static_cast<int64_t>(a) + 362) % 360;
  if (m < 0) m += 360;
  return static_cast<int32_t>(m / 5);
}
// Index of a rounded up to the next multiple of 5 (a in -180..180 gives 0..72).
constexpr int32_t RoundedUpAngleStep(int32_t a) {
  return a >= 0 ? (a + 4) / 5 : (a + 364) / 5;
}

// floor(sqrt(x)) for every 32-bit x; 65535 above 0xFFFE0000.
uint32_t Isqrt32(uint32_t x);
// floor(sqrt(x)) of a non-negative 64-bit value, bit by bit; 0 for x <= 0.
int64_t Isqrt64(int64_t x);
// Index of the highest set bit; -1 for 0.
int32_t FloorLog2(uint32_t x);
// The power of two nearest to n (ties to the lower); 1 for n < 1.
uint32_t NearestPowerOfTwo(int32_t n);
// The whole degree 0..90 whose kSinQ16 entry is nearest to s (ties: larger).
int32_t AngleFromSine(int32_t s);
// Direction of the vector from a to b in whole degrees, -180..180, image
// coordinates (y down). Coincident points give 0.
void VectorAngle(GtPoint a, GtPoint b, int32_t* angle);

// ---------------------------------------------------------------------------
// Fine angles in Q7 degrees, as the landmark fitter and the classifier use
// them.
inline constexpr int32_t kQ7DegreesPerTurn = 46080;
inline constexpr int32_t kQ7DegreesRightAngle = 11520;

// Cosine in Q16 of any 32-bit angle in Q7 degrees: the angle is reduced to
// 0..90 degrees by the symmetries of the cosine and read from
// kCosQuarterDegreeQ16, linearly interpolated between entries in steps of
// 1/32 (an entry plus ((a & 31) * (next - entry)) >> 5).
int32_t CosQ7Degrees(int32_t angle);
// Sine in Q16: the cosine of angle + 270 degrees.
int32_t SinQ7Degrees(int32_t angle);
// Direction of the vector (x, y) in Q7 degrees, counted from the x axis
// toward the y axis: the vector is turned into the first half quadrant by
// the half-turn, quarter-turn and eighth-turn steps, halved until both
// coordinates are at most 1024, turned further by the five steps of
// atan(1 / 2^k) (k = 1..5, 3400, 1797, 912, 456 and 229 units) that keep it
// in the first quadrant, and finished with 5 + (7331 * y) / x in unsigned
// 32-bit arithmetic (the product wraps as such). Within about 0.1 degree of
// the true direction, 0..46080 (a direction just short of a full turn may
// come out a few units above 46080); (0, 0) gives 0. The coordinates are
// taken in 64 bits; |x| and |y| must stay below 2^62.
int32_t Atan2Q7Degrees(int64_t y, int64_t x);
