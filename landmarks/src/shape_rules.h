// The fixed conversions between the 62-point landmark order and the 37-point
// level-1 shape, usable at compile time (the built-in model derives its
// tables with them) and at run time.
#pragma once

#include <stdint.h>

namespace lmx {

// Converts landmark shapes between 62 and 37 points with integer arithmetic alone. Going down,
// some points are copied, some merged by averaging and some dropped; going up, the missing ones
// are rebuilt from the spacing of their neighbours. The round trip is therefore approximate,
// though the offsets are mostly chosen in opposing pairs that average back to the stored point.
constexpr int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
constexpr int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Points are (x, y) pairs; c = 0 for x, 1 for y.
constexpr void Shape62To37(const int32_t* p, int32_t* q) {
  auto P = [p](int i, int c) { return p[2 * i + c]; };
  for (int c = 0; c < 2; ++c) {
    auto avg2 = [&](int a, int b) { return (P(a, c) + P(b, c)) / 2; };
    auto avg4 = [&](int a, int b, int d, int e) {
      return (P(a, c) + P(b, c) + P(d, c) + P(e, c)) / 4;
    };
    // Points 25, 27, 29, 31, 33, 37 and 45 do not appear, so they have no influence on the result
    // and Shape37To62 has to interpolate them. Entry 16 is point 30 and entry 17 is point 28, out
    // of numeric order.
    const int32_t v[37] = {
        P(0, c),          avg4(1, 2, 4, 5),  P(3, c),         P(6, c),          avg4(7, 8, 10, 11),
        P(9, c),          P(12, c),          avg2(13, 14),    P(15, c),         avg2(16, 17),
        P(18, c),         avg2(19, 20),      P(21, c),        avg2(22, 23),     P(24, c),
        P(26, c),         P(30, c),          P(28, c),        P(32, c),         P(34, c),
        P(35, c),         P(36, c),          P(38, c),        avg2(39, 40),     P(41, c),
        avg2(42, 43),     P(44, c),          P(46, c),        P(47, c),         avg2(48, 49),
        avg2(50, 51),     avg2(52, 53),      P(54, c),        avg2(55, 56),     avg2(57, 58),
        avg2(59, 60),     P(61, c),
    };
    for (int i = 0; i < 37; ++i) q[2 * i + c] = v[i];
  }
}

constexpr void Shape37To62(const int32_t* q, int32_t* p) {
  auto X = [q](int i) { return q[2 * i]; };
  auto Y = [q](int i) { return q[2 * i + 1]; };
  // Writes go out while q is still being read, so p and q must not overlap.
  auto set = [p](int i, int32_t x, int32_t y) {
    p[2 * i] = x;
    p[2 * i + 1] = y;
  };
  // Brows.
  for (int side = 0; side < 2; ++side) {
    const int a = 3 * side, m = a + 1, b = a + 2;
    // w is the brow's full width and h half its height. With x 160, 130, 100 and y 50, 44, 52, w
    // is 60 and h is 4; points 1, 2, 4 and 5 get x 150, 110, 115, 145, which average to 130 again.
    const int32_t w = Max(Max(X(a), X(m)), X(b)) - Min(Min(X(a), X(m)), X(b));
    const int32_t h = (Max(Max(Y(a), Y(m)), Y(b)) - Min(Min(Y(a), Y(m)), Y(b))) / 2;
    if (side == 0) {
      set(0, X(0), Y(0));
      set(1, X(1) + w / 3, Y(1) + h);
      set(2, X(1) - w / 3, Y(1) + h);
      set(3, X(2), Y(2));
      set(4, X(1) - w / 4, Y(1) - h);
      set(5, X(1) + w / 4, Y(1) - h);
    } else {
      set(6, X(3), Y(3));
      set(7, X(4) - w / 4, Y(4) - h);
      set(8, X(4) + w / 4, Y(4) - h);
      set(9, X(5), Y(5));
      set(10, X(4) + w / 3, Y(4) + h);
      set(11, X(4) - w / 3, Y(4) + h);
    }
  }
  // Eyes.
  {
    // Lid points sit halfway between m and each corner, except that point 13 goes no further than
    // 3/5 of the opposite half: corners 160 and 100 with m = 120 give min(20, 12), so x = 132.
    const int32_t m = (X(7) + X(9)) / 2;
    set(12, X(6), Y(6));
    set(13, m + Min((X(6) - m) / 2, 3 * (m - X(8)) / 5), Y(7));
    set(14, m - (m - X(8)) / 2, Y(7));
    set(15, X(8), Y(8));
    set(16, m - (m - X(8)) / 2, Y(9));
    set(17, m + (X(6) - m) / 2, Y(9));
  }
  {
    const int32_t m = (X(11) + X(13)) >> 1;
    set(18, X(10), Y(10));
    set(19, m - (m - X(10)) / 2, Y(11));
    set(20, m + (X(12) - m) / 2, Y(11));
    set(21, X(12), Y(12));
    set(22, m + (X(12) - m) / 2, Y(13));
    set(23, m - Max((m - X(10)) / 2, 3 * (X(12) - m) / 5), Y(13));
  }
  // Nose.
  {
    // One horizontal distance sets both the sideways and the vertical offsets: x values 100 and
    // 140 give d = 40, so point 29 lies at x 120 with 10 added to y.
    const int32_t d = X(17) - X(16);
    set(24, X(14), Y(14));
    set(25, (X(14) + X(15)) >> 1, (Y(14) + Y(15)) >> 1);
    set(26, X(15), Y(15));
    set(27, X(17) + d / 4, Y(17));
    set(28, X(17), Y(17));
    set(29, X(17) - d / 2, Y(17) + d / 4);
    set(30, X(16), Y(16));
    set(31, X(16) - d / 4, Y(16));
  }
  // Outer lip, per coordinate.
  for (int c = 0; c < 2; ++c) {
    auto Q = [q, c](int i) { return q[2 * i + c]; };
    int32_t* o = p + c;
    o[2 * 32] = Q(18);
    o[2 * 33] = (Q(18) + Q(19)) >> 1;
    o[2 * 34] = Q(19);
    o[2 * 35] = Q(20);
    o[2 * 36] = Q(21);
    o[2 * 37] = (Q(21) + Q(22)) >> 1;
    o[2 * 38] = Q(22);
    // Evenly spaced inputs 90, 60, 30 put points 39 and 40 at 70 and 50, whose average is the
    // stored 60.
    o[2 * 39] = Q(23) + (Q(22) - Q(23)) / 3;
    o[2 * 40] = Q(24) + (2 * (Q(23) - Q(24))) / 3;
    o[2 * 41] = Q(24);
    o[2 * 42] = Q(24) - (2 * (Q(24) - Q(25))) / 3;
    o[2 * 43] = Q(25) - (Q(25) - Q(18)) / 3;
  }
  // Inner lip.
  set(44, X(26), Y(26));
  // Uses outer lip points 33, 37, 39 and 43, so the loop above must have run. The y weights 3, 3,
  // 5 and 5 add up to 16, matching the shift by 4.
  p[2 * 45] = (p[2 * 33] + p[2 * 37] + p[2 * 39] + p[2 * 43]) >> 2;
  p[2 * 45 + 1] = (3 * (p[2 * 39 + 1] + p[2 * 43 + 1]) + 5 * (Y(26) + Y(27))) >> 4;
  set(46, X(27), Y(27));
  // Contour.
  for (int c = 0; c < 2; ++c) {
    auto Q = [q, c](int i) { return q[2 * i + c]; };
    int32_t* o = p + c;
    o[2 * 47] = Q(28);
    o[2 * 48] = Q(29) - (Q(29) - Q(28)) / 3;
    o[2 * 49] = Q(29) + (Q(29) - Q(28)) / 3;
    // Each pair steps from the previously written point, so the order matters: 49 before 50 and
    // 51, then 51 before 52 and 53. Inputs 0, 30, 70 give 20, 40, 60, 80. The other side runs
    // backwards from 61 towards 55 in the same way.
    o[2 * 50] = Q(30) - (Q(30) - o[2 * 49]) / 3;
    o[2 * 51] = Q(30) + (Q(30) - o[2 * 49]) / 3;
    o[2 * 52] = Q(31) - (Q(31) - o[2 * 51]) / 3;
    o[2 * 53] = Q(31) + (Q(31) - o[2 * 51]) / 3;
    o[2 * 54] = Q(32);
    o[2 * 61] = Q(36);
    o[2 * 60] = Q(35) + (Q(36) - Q(35)) / 3;
    o[2 * 59] = Q(35) - (Q(36) - Q(35)) / 3;
    o[2 * 58] = Q(34) - (Q(34) - o[2 * 59]) / 3;
    o[2 * 57] = Q(34) + (Q(34) - o[2 * 59]) / 3;
    o[2 * 56] = Q(33) + (o[2 * 57] - Q(33)) / 3;
    o[2 * 55] = Q(33) - (o[2 * 57] - Q(33)) / 3;
  }
}

}  // namespace lmx
