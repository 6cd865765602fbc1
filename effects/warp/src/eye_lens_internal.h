// Shared pieces of the eye lens passes: the disc walk in its fixed order and
// the offset tables' layout.
#pragma once

#include <stdint.h>

#include "fx/eye_lens.h"

namespace fxwarp {

// Largest n with n^2 + j^2 <= r^2 (0 <= j <= r).
int32_t DiscHalfWidth(int32_t r, int32_t j);

// The source distance num (Q12) on the lens's arc for the destination
// distance D (Q12), solved in 128 bits; never below 0.
int64_t ArcSource(const EyeLens& lens, int64_t D);
// The axis offset min(num, D) of a point at distance c >= 1 pixels on an axis.
int32_t AxisOffset(const EyeLens& lens, int32_t c);
// The scale q (Q12) of a point off both axes at (i, j), i, j >= 1.
int32_t QuadrantScale(const EyeLens& lens, int32_t i, int32_t j);

// Entry [j][i] of an offset table of a lens of radius r.
inline int64_t TableIndex(int32_t r, int32_t i, int32_t j) {
  return static_cast<int64_t>(j) * (r + 1) + i;
}

// Calls visit(x, y, ox, oy) for every disc point in the fixed visiting order
// with the point's source offsets read from tables filled by the luma pass:
// quadrant points from [|y|][|x|] with the signs of x and y, the centre row
// from row 0 of the horizontal table, the centre column computed.
template <typename F>
void WalkDiscFromTables(const EyeLens& lens, const int32_t* horizontal, const int32_t* vertical,
                        F&& visit) {
  const int32_t r = lens.r;
  for (int32_t j = r - 1; j >= 1; --j) {
    const int32_t n = DiscHalfWidth(r, j);
    const int32_t axis = AxisOffset(lens, j);
    for (int32_t side = -1; side <= 1; side += 2) {
      const int32_t y = side * j;
      for (int32_t x = -n; x <= n; ++x) {
        if (x == 0) {
          visit(x, y, 0, side * axis);
          continue;
        }
        const int64_t k = TableIndex(r, x < 0 ? -x : x, j);
        const int32_t ox = x < 0 ? -horizontal[k] : horizontal[k];
        const int32_t oy = side * vertical[k];
        visit(x, y, ox, oy);
      }
    }
  }
  for (int32_t x = -r; x <= r - 1; ++x) {
    if (x == 0) continue;
    const int32_t m = horizontal[TableIndex(r, x < 0 ? -x : x, 0)];
    visit(x, 0, x < 0 ? -m : m, 0);
  }
}

}  // namespace fxwarp
