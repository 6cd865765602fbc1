// The eye lens: radius and centre of an eye, the source offset of every disc
// point, the eighth-step samplers and the luma pass (contracts in
// fx/eye_lens.h).
#include <math.h>
#include <string.h>

#include "eye_lens_internal.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"

namespace fxwarp {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// floor(sqrt(v)) of a 128-bit value below 2^126. The square of the arc's
// radius, T0 r, passes 64 bits for lenses wider than about 750 pixels at the
// lowest levels, so the arc is solved in 128 bits; below 2^62 a floating
// estimate corrected by one step serves.
uint64_t Isqrt128(u128 v) {
  if (v < (u128{1} << 62)) {
    const uint64_t w = static_cast<uint64_t>(v);
    uint64_t s = static_cast<uint64_t>(sqrt(static_cast<double>(w)));
    while (s > 0 && static_cast<u128>(s) * s > v) --s;
    while (static_cast<u128>(s + 1) * (s + 1) <= v) ++s;
    return s;
  }
  u128 result = 0;
  u128 bit = u128{1} << 126;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= result + bit) {
      v -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint64_t>(result);
}

}  // namespace

int64_t ArcSource(const EyeLens& lens, int64_t D) {
  const i128 u = static_cast<i128>(D) - lens.P2;
  const i128 t = static_cast<i128>(lens.P0) * lens.P0 - u * u;
  const int64_t s = t > 0 ? static_cast<int64_t>(Isqrt128(static_cast<u128>(t))) : 0;
  const int64_t num = lens.P1 - s;
  // Where a pinned profile's arc radius lies above the hypotenuse, the arc
  // crosses the axis just off the centre; a source there lies at the centre,
  // not on the far side of it.
  return num > 0 ? num : 0;
}

int32_t DiscHalfWidth(int32_t r, int32_t j) {
  const int64_t left = static_cast<int64_t>(r) * r - static_cast<int64_t>(j) * j;
  return left > 0 ? static_cast<int32_t>(Isqrt64(left)) : 0;
}

int32_t AxisOffset(const EyeLens& lens, int32_t c) {
  const int64_t D = static_cast<int64_t>(c) << 12;
  const int64_t num = ArcSource(lens, D);
  return static_cast<int32_t>(num < D ? num : D);
}

int32_t QuadrantScale(const EyeLens& lens, int32_t i, int32_t j) {
  const int64_t D = Isqrt64((static_cast<int64_t>(i) * i + static_cast<int64_t>(j) * j) << 24);
  const int64_t q = ArcSource(lens, D) * 4096 / D;
  return static_cast<int32_t>(q > 4096 ? 4096 : q);
}

}  // namespace fxwarp

using fxwarp::AxisOffset;
using fxwarp::DiscHalfWidth;
using fxwarp::QuadrantScale;
using fxwarp::TableIndex;

bool EyeLensOf(const EyeRecord* eye, int32_t level, EyeLens* lens) {
  if (eye == nullptr || lens == nullptr || level < 1 || level > 255) return false;
  const uint32_t f = static_cast<uint32_t>(kEyeEnlargeFactor[level - 1]);
  const uint32_t scaled = (static_cast<uint32_t>(eye->irisRadius) * f / 20480u + 1u) >> 1;
  const int64_t r = (static_cast<int64_t>(scaled) + 1) & ~int64_t{1};
  lens->r = static_cast<int32_t>(r);
  lens->cx = static_cast<int32_t>((static_cast<int64_t>(eye->irisX) + 1) & ~int64_t{3});
  lens->cy = eye->irisY & ~1;
  lens->C = r * 4096;
  lens->P0 = kEyeWarpLevelTables[0][level - 1] * r;
  lens->P1 = kEyeWarpLevelTables[1][level - 1] * r;
  lens->P2 = kEyeWarpLevelTables[2][level - 1] * r;
  return true;
}

bool EyeLensFits(const EyeLens& lens, int32_t width, int32_t height) {
  const int64_t r = lens.r;
  return lens.cx - r >= 0 && lens.cy - r >= 0 && lens.cx + r < width && lens.cy + r < height;
}

void EyeLensOffset(const EyeLens& lens, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  *ox = 0;
  *oy = 0;
  if (x != 0 && y != 0) {
    const int32_t q = QuadrantScale(lens, x < 0 ? -x : x, y < 0 ? -y : y);
    *ox = x * q;
    *oy = y * q;
  } else if (x != 0) {
    const int32_t m = AxisOffset(lens, x < 0 ? -x : x);
    *ox = x < 0 ? -m : m;
  } else if (y != 0) {
    const int32_t m = AxisOffset(lens, y < 0 ? -y : y);
    *oy = y < 0 ? -m : m;
  }
}

namespace {

// One eighth-step of the way from a to b by weight f (0..7).
inline int32_t Step(int32_t a, int32_t b, int32_t f) { return a + RoundShift(f * (b - a), 3); }

}  // namespace

void WarpSamplePlane(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                     int32_t y) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = (x >> 9) & 7, fy = (y >> 9) & 7;
  const uint8_t* p0 = plane + static_cast<int64_t>(iy) * stride + ix;
  const uint8_t* p1 = p0 + stride;
  const int32_t top = Step(p0[0], p0[1], fx);
  const int32_t bottom = Step(p1[0], p1[1], fx);
  *destination = static_cast<uint8_t>(Step(top, bottom, fy));
}

namespace {

// The luma byte at offset a of a packed row pair, and the chroma byte at k,
// both interpolated with the same weights.
void SamplePacked(uint8_t* luma, uint8_t* chroma, const uint8_t* plane, int32_t stride, int32_t x,
                  int32_t y, int32_t parity, int32_t lumaOffset, int32_t chromaBase) {
  const int32_t ix = x >> 12, iy = y >> 12;
  const int32_t fx = (x >> 9) & 7, fy = (y >> 9) & 7;
  const uint8_t* r0 = plane + static_cast<int64_t>(iy) * stride;
  const uint8_t* r1 = r0 + stride;
  const int32_t a = 2 * ix + lumaOffset;
  *luma = static_cast<uint8_t>(Step(Step(r0[a], r0[a + 2], fx), Step(r1[a], r1[a + 2], fx), fy));
  const int32_t k = 2 * ((ix & ~1) + parity) + chromaBase;
  *chroma =
      static_cast<uint8_t>(Step(Step(r0[k], r0[k + 4], fx), Step(r1[k], r1[k + 4], fx), fy));
}

}  // namespace

void WarpSampleYuyv(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                    int32_t y, int32_t parity) {
  SamplePacked(&destination[0], &destination[1], plane, stride, x, y, parity, 0, 1);
}

void WarpSampleUyvy(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                    int32_t y, int32_t parity) {
  SamplePacked(&destination[1], &destination[0], plane, stride, x, y, parity, 1, 0);
}

void WarpSampleChromaPair(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                          int32_t y) {
  const int32_t ix = (x >> 12) & ~1, iy = y >> 13;
  const int32_t fx = (x >> 9) & 7, fy = (y >> 9) & 7;
  const uint8_t* r0 = plane + static_cast<int64_t>(iy) * stride;
  const uint8_t* r1 = r0 + stride;
  for (int32_t c = 0; c < 2; ++c) {
    const int32_t a = ix + c;
    destination[c] = static_cast<uint8_t>(
        Step(Step(r0[a], r0[a + 2], fx), Step(r1[a], r1[a + 2], fx), fy));
  }
}

int32_t BuildEyeWarpTables(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level,
                           int32_t** horizontal, int32_t** vertical) {
  if (heap == nullptr || image == nullptr || eye == nullptr || horizontal == nullptr ||
      vertical == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  *horizontal = nullptr;
  *vertical = nullptr;
  const GtFormat f = image->format;
  if (f != GT_FORMAT_YUV444_PLANAR && f != GT_FORMAT_YUV422_PLANAR && f != GT_FORMAT_NV12 &&
      f != GT_FORMAT_I420) {
    return ZB_UNSUPPORTED;
  }
  EyeLens lens;
  if (!EyeLensOf(eye, level, &lens) || !EyeLensFits(lens, image->width, image->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t r = lens.r;
  const int64_t side = 2 * static_cast<int64_t>(r) + 1;
  const int64_t tableBytes = (static_cast<int64_t>(r) + 1) * (r + 1) * 4;
  if (side * side > UINT32_MAX || tableBytes > UINT32_MAX) return ZB_INVALID_ARGUMENT;
  uint8_t* square = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(side * side)));
  int32_t* h = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(tableBytes)));
  int32_t* v = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(tableBytes)));
  if (square == nullptr || h == nullptr || v == nullptr) {
    HeapFree(heap, square);
    HeapFree(heap, h);
    HeapFree(heap, v);
    return ZB_NO_MEMORY;
  }
  memset(h, 0, static_cast<size_t>(tableBytes));
  memset(v, 0, static_cast<size_t>(tableBytes));

  // The source square, copied before the first write.
  const GtPlane& p = image->planes[0];
  for (int64_t row = 0; row < side; ++row) {
    memcpy(square + row * side, p.data + (lens.cy - r + row) * p.stride + (lens.cx - r),
           static_cast<size_t>(side));
  }
  // The offsets of one quadrant and of the centre row; the mirror images of
  // a point share its magnitudes.
  for (int32_t j = 1; j < r; ++j) {
    const int32_t n = DiscHalfWidth(r, j);
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t q = QuadrantScale(lens, i, j);
      h[TableIndex(r, i, j)] = i * q;
      v[TableIndex(r, i, j)] = j * q;
    }
  }
  for (int32_t i = 1; i <= r; ++i) h[TableIndex(r, i, 0)] = AxisOffset(lens, i);

  const int32_t stride = static_cast<int32_t>(side);
  fxwarp::WalkDiscFromTables(lens, h, v, [&](int32_t x, int32_t y, int32_t ox, int32_t oy) {
    uint8_t* out = p.data + static_cast<int64_t>(lens.cy + y) * p.stride + (lens.cx + x);
    WarpSamplePlane(out, square, stride, static_cast<int32_t>(lens.C + ox),
                    static_cast<int32_t>(lens.C + oy));
  });
  HeapFree(heap, square);
  *horizontal = h;
  *vertical = v;
  return ZB_OK;
}
