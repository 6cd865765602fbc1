/*
 * Computes square roots, powers of two and angles in integers only, using small tables and shifts.
 * VectorAngle forms a squared sine, takes its root with Isqrt32 and looks the result up through
 * AngleFromSine, which yields whole degrees. The finer routines count in Q7 degrees: SinQ7Degrees
 * reuses CosQ7Degrees with a shifted angle, and Atan2Q7Degrees goes from a vector back to an
 * angle. No state is kept between calls.
 */
#include "gt/fixmath.h"

namespace {

// Averages r and x / r rounding up, so the result never falls below the true floor root; r must
// not be 0.
inline uint32_t NewtonStep(uint32_t r, uint32_t x) { return (r + 1 + x / r) >> 1; }

}  // namespace

uint32_t Isqrt32(uint32_t x) {
  const uint8_t* T = kIsqrtSeed;
  if (x < 256) return T[x] >> 4;
  // 65535 squared is 0xFFFE0001, so the root is known here; an estimate of 65536 would square to 0
  // in 32 bits.
  if (x > 0xFFFE0000u) return 65535;
  uint32_t r;
  if (x < (1u << 16)) {
    // Each range shifts x so that the table index lands in 64..255, keeping the seed's relative
    // precision; 5000 >> 6 gives 78.
    if (x < 1024) r = (T[x >> 2] >> 3) + 1;
    else if (x < 4096) r = (T[x >> 4] >> 2) + 1;
    else if (x < 16384) r = (T[x >> 6] >> 1) + 1;
    else r = T[x >> 8] + 1u;
  } else if (x < (1u << 24)) {
    if (x < (1u << 18)) r = static_cast<uint32_t>(T[x >> 10]) << 1;
    else if (x < (1u << 20)) r = static_cast<uint32_t>(T[x >> 12]) << 2;
    else if (x < (1u << 22)) r = static_cast<uint32_t>(T[x >> 14]) << 3;
    else r = static_cast<uint32_t>(T[x >> 16]) << 4;
    r = NewtonStep(r, x);
  } else {
    if (x < (1u << 26)) r = static_cast<uint32_t>(T[x >> 18]) << 5;
    else if (x < (1u << 28)) r = static_cast<uint32_t>(T[x >> 20]) << 6;
    else if (x < (1u << 30)) r = static_cast<uint32_t>(T[x >> 22]) << 7;
    else r = static_cast<uint32_t>(T[x >> 24]) << 8;
    r = NewtonStep(r, x);
    r = NewtonStep(r, x);
  }
  // The estimates err upwards, so a single step down is enough.
  if (x < r * r) r -= 1;
  return r;
}

// Floor root found one binary digit at a time, without division. For x = 10, bit starts at 4: the
// remainder becomes 6 and result 4, then bit 1 leaves remainder 1 and result 3.
int64_t Isqrt64(int64_t x) {
  if (x <= 0) return 0;
  int64_t result = 0;
  int64_t bit = int64_t{1} << 62;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= result + bit) {
      x -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return result;
}

int32_t FloorLog2(uint32_t x) { return x == 0 ? -1 : 31 - __builtin_clz(x); }

uint32_t NearestPowerOfTwo(int32_t n) {
  if (n < 1) return 1;
  const int64_t p = int64_t{1} << FloorLog2(static_cast<uint32_t>(n));
  const int64_t v = n;
  // A tie goes to the lower power: 6 gives 4, 7 gives 8.
  return static_cast<uint32_t>((v - p > 2 * p - v) ? 2 * p : p);
}

int32_t AngleFromSine(int32_t s) {
  if (s <= kSinQ16[0]) return 0;
  if (s >= kSinQ16[90]) return 90;
  int32_t lo = 0, hi = 90;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) >> 1;
    if (kSinQ16[mid] == s) return mid;
    if (kSinQ16[mid] > s) hi = mid - 1;
    else lo = mid + 1;
  }
  // Now kSinQ16[hi] < s < kSinQ16[lo], lo = hi + 1, both inside 0..90.
  const int32_t below = s - kSinQ16[hi];
  const int32_t above = kSinQ16[lo] - s;
  // A sine exactly halfway between two entries takes the larger angle.
  return above <= below ? lo : hi;
}

void VectorAngle(GtPoint a, GtPoint b, int32_t* angle) {
  // Differences and the squared length in 64 bits: the same values wherever
  // 32 bits would hold them, and no overflow for points far apart.
  const int64_t dx = static_cast<int64_t>(a.x) - b.x;
  const int64_t dy = static_cast<int64_t>(a.y) - b.y;
  const int64_t L = dx * dx + dy * dy;
  if (L == 0) {
    *angle = 0;  // coincident points: no direction
    return;
  }
  auto theta = [L](int64_t d) {
    // q is the squared sine in Q16, so its root is Q8 and the shift by 8 restores Q16. For a
    // diagonal, q = 32768, the root is 181 and s is 46336, about 45 degrees.
    const int64_t q = static_cast<int64_t>((static_cast<__int128>(d) * d << 16) / L);
    const int32_t s = static_cast<int32_t>(Isqrt32(static_cast<uint32_t>(q)) << 8);
    return AngleFromSine(s);
  };
  // The angle is that of the direction from a to b: b to the right of a gives 0, b at larger y
  // gives 90.
  if (dx <= 0 && dy <= 0) *angle = theta(dy);
  else if (dx >= 0 && dy <= 0) *angle = theta(dx) + 90;
  else if (dy >= 0 && dx >= 0) *angle = theta(dy) - 180;
  else *angle = theta(dx) - 90;
}

int32_t CosQ7Degrees(int32_t angle) {
  int32_t a = angle % kQ7DegreesPerTurn;
  if (a < 0) a += kQ7DegreesPerTurn;
  const int32_t half = kQ7DegreesPerTurn / 2;
  const int32_t folded = a > half ? kQ7DegreesPerTurn - a : a;  // 0..180 degrees
  const bool negative = folded > kQ7DegreesRightAngle;
  const int32_t f = negative ? half - folded : folded;           // 0..90 degrees
  const int32_t i = f >> 5, r = f & 31;
  int32_t value = kCosQuarterDegreeQ16[i];
  // Entry i + 1 is read only for a fraction, so exactly 90 degrees does not read past its own
  // entry.
  if (r != 0) value += (r * (kCosQuarterDegreeQ16[i + 1] - kCosQuarterDegreeQ16[i])) >> 5;
  return negative ? -value : value;
}

int32_t SinQ7Degrees(int32_t angle) {
  // angle + 270 degrees, reduced first so that the sum cannot overflow.
  return CosQ7Degrees(angle % kQ7DegreesPerTurn + 3 * kQ7DegreesRightAngle);
}

int32_t Atan2Q7Degrees(int64_t y, int64_t x) {
  int64_t X = x, Y = y;
  int32_t angle = 0;
  if (Y < 0) {  // half turn
    X = -X;
    Y = -Y;
    angle = 2 * kQ7DegreesRightAngle;
  }
  if (X < 0) {  // quarter turn
    const int64_t t = X;
    X = Y;
    Y = -t;
    angle += kQ7DegreesRightAngle;
  }
  if (Y > X) {  // eighth turn
    const int64_t t = X;
    X = t + Y;
    Y = Y - t;
    angle += kQ7DegreesRightAngle / 2;
  }
  // Now 0 <= Y <= X; halving keeps that order.
  while (X > 1024 || Y > 1024) {
    // Only the ratio Y / X matters, so both shrink together to bound the products below.
    X >>= 1;
    Y >>= 1;
  }
  if (X == 0) return 0;  // only the zero vector comes here
  static const int32_t kStepAngles[5] = {3400, 1797, 912, 456, 229};
  for (int32_t k = 1; k <= 5; ++k) {
    // Y / X above 2^-k means the vector is steeper than this step, so it is turned back by the
    // step's angle. For (1, 1) steps 1, 2 and 4 apply, leaving X = 209, Y = 3 and a result of
    // 5763, against 5760 for 45 degrees.
    if ((Y << k) > X) {
      const int64_t nx = (X << k) + Y;
      const int64_t ny = (Y << k) - X;
      X = nx;
      Y = ny;
      angle += kStepAngles[k - 1];
    }
  }
  return angle + 5 +
         static_cast<int32_t>(static_cast<uint32_t>(7331 * Y) / static_cast<uint32_t>(X));
}
