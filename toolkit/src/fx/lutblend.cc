// Lookup-table blends and tone tables (contracts in gt/lutblend.h).
#include "gt/lutblend.h"

#include <algorithm>
#include <cstring>

#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"

// Moves plane samples in place toward the output of a lookup table, weighted by a mask, and builds
// tone tables and a highlight level. The blends check image and rectangle, look up the subsampling
// of the chosen plane, scale each sample position to a mask position and mix there.
// ApplyLutMaskedChroma sends planar data through the same per-plane loop as ApplyLutMaskedPlane,
// and has its own loops for NV12 chroma and packed 4:2:2. The table builders and the highlight
// scan change no pixels; BuildRampTables uses the table below as an optional remap of its bounds
// and input.
const uint8_t kRampLevels[256] = {
    0,   3,   5,   7,   9,   11,  13,  14,  16,  18,  19,  21,  22,  24,  25,  26,
    28,  29,  31,  32,  33,  35,  36,  37,  39,  40,  41,  42,  44,  45,  46,  47,
    48,  50,  51,  52,  53,  54,  56,  57,  58,  59,  60,  61,  63,  64,  65,  66,
    67,  68,  69,  70,  71,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,
    84,  85,  86,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116,
    117, 118, 119, 120, 121, 122, 123, 123, 124, 125, 126, 127, 128, 129, 130, 131,
    132, 133, 134, 135, 136, 137, 138, 139, 140, 140, 141, 142, 143, 144, 145, 146,
    147, 148, 149, 150, 151, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161,
    161, 162, 163, 164, 165, 166, 167, 168, 169, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 177, 178, 179, 180, 181, 182, 183, 183, 184, 185, 186, 187, 188, 189,
    190, 190, 191, 192, 193, 194, 195, 196, 196, 197, 198, 199, 200, 201, 202, 202,
    203, 204, 205, 206, 207, 207, 208, 209, 210, 211, 212, 212, 213, 214, 215, 216,
    217, 217, 218, 219, 220, 221, 222, 222, 223, 224, 225, 226, 227, 227, 228, 229,
    230, 231, 232, 232, 233, 234, 235, 236, 236, 237, 238, 239, 240, 240, 241, 242,
    243, 244, 245, 245, 246, 247, 248, 249, 249, 250, 251, 252, 253, 253, 254, 255,
};

namespace {

// Subsampling of a plane the blends accept: shifts of columns and rows.
struct PlaneGeometry {
  int32_t colShift;
  int32_t rowShift;
};

// ZB_OK and the plane's subsampling, or ZB_UNSUPPORTED.
int32_t PlaneGeometryOf(GtFormat format, int32_t plane, PlaneGeometry* g) {
  if (plane == 0) {
    switch (format) {
      case GT_FORMAT_YUV444_PLANAR:
      case GT_FORMAT_YUV422_PLANAR:
      case GT_FORMAT_I420:
      case GT_FORMAT_NV12:
        *g = {0, 0};
        return ZB_OK;
      default:
        return ZB_UNSUPPORTED;
    }
  }
  if (plane != 1 && plane != 2) return ZB_UNSUPPORTED;
  switch (format) {
    case GT_FORMAT_YUV444_PLANAR:
      *g = {0, 0};
      return ZB_OK;
    case GT_FORMAT_YUV422_PLANAR:
      *g = {1, 0};
      return ZB_OK;
    case GT_FORMAT_I420:
      *g = {1, 1};
      return ZB_OK;
    // NV12 chroma ends up here: callers step one byte per sample, which would mix its interleaved
    // U and V. ApplyLutMaskedChroma walks that plane itself.
    default:
      return ZB_UNSUPPORTED;
  }
}

// The argument checks shared by the plane blends.
bool ValidImageAndRect(const GtImage* image, const GtRect* rect) {
  return GtImageIsValid(image) && RectInImage(rect, image->width, image->height);
}

// The shift floors, so full weight behaves differently by direction: with m = 255, 100 toward 200
// gives 100 + (25500 >> 8) = 199, while 200 toward 100 gives 200 - 100 = 100. With m in 0..255 the
// result stays between p and target, so the cast loses nothing.
inline uint8_t Blend(uint8_t p, int32_t m, int32_t target) {
  return static_cast<uint8_t>(p + ((m * (target - p)) >> 8));
}

// Rounded half up from Q16 (floor(t / 65536 + 1/2)).
inline int32_t RoundHalfUpQ16(int32_t t) {
  // A negative t comes out as 0 or below, which the clamp in UnsharpIndex turns into 0. On the
  // positive side 98304 (1.5) gives 3, then 4 >> 1 = 2.
  const int32_t c = t < 0 ? 1 : 0;
  return (((t + c) >> 15) + 1) >> 1;
}

inline int64_t RoundHalfUpQ16(int64_t t) { return ((t >> 15) + 1) >> 1; }

// The unsharp table index of sample p against guide byte g at strength s.
inline int32_t UnsharpIndex(int32_t p, int32_t g, int32_t s, int32_t R) {
  // Equals g + (p - g) * s / (2s - 255) in Q16, with R standing in for the division. A sample
  // equal to its guide keeps its own value. With s = 200, R is 451, so p = 110 over g = 100 gives
  // 16500 * 451, about 113.5, and index 114: the distance from the guide grows.
  const int32_t t = WrapMul32(s * (p + g) - 255 * g, R);
  return std::clamp(RoundHalfUpQ16(t), 0, 255);
}

}  // namespace

int32_t ApplyLutStretchedMask(int32_t plane, GtImage* image, const GtRect* rect,
                              const uint8_t* lut, const uint8_t* mask, int32_t mw, int32_t mh) {
  // A height of at least 2 keeps the divisor rect->height - 1 below from being zero.
  if (!ValidImageAndRect(image, rect) || !lut || !mask || mw < 1 || mh < 1 || rect->width < 2 ||
      rect->height < 2) {
    return ZB_INVALID_ARGUMENT;
  }
  PlaneGeometry g;
  if (PlaneGeometryOf(image->format, plane, &g) != ZB_OK) return ZB_UNSUPPORTED;
  const GtPlane& pl = image->planes[plane];
  if (!pl.data) return ZB_INVALID_ARGUMENT;

  // Origin and size are rounded down to even numbers so that chroma samples cover whole luma
  // pairs. An odd last column or row of the rectangle may therefore stay unblended.
  const int64_t x = rect->x & ~1, y = rect->y & ~1, w = rect->width & ~1, h = rect->height & ~1;
  const int64_t cols = w >> g.colShift, rows = h >> g.rowShift;
  // Both steps are Q16 and use the unrounded rectangle size. The row step is set so that the last
  // row lands on the last mask row: mh = 4 and height 7 give 196609 / 6 = 32768, and row 6 maps to
  // exactly 3.
  const int64_t sx = (int64_t{mw} * 65536) / rect->width;
  const int64_t sy = (int64_t{mh} * 65536 - 65535) / (rect->height - 1);
  for (int64_t i = 0; i < rows; ++i) {
    // Rounding happens in plane units before the shift, so a plane with halved rows reads even
    // mask rows, apart from the limit at mh - 1.
    const int64_t mr = std::min<int64_t>(RoundHalfUpQ16(i * sy) << g.rowShift, mh - 1);
    const uint8_t* mrow = mask + mr * mw;
    uint8_t* p = pl.data + ((y >> g.rowShift) + i) * pl.stride + (x >> g.colShift);
    for (int64_t j = 0; j < cols; ++j) {
      // The limit is needed because rounding up can pass the end: mw = 4 over width 8 gives a step
      // of 32768, and column 7 maps to 3.5, rounded to 4 and cut to 3.
      const int64_t mc = std::min<int64_t>(RoundHalfUpQ16(j * sx) << g.colShift, mw - 1);
      p[j] = Blend(p[j], mrow[mc], lut[p[j]]);
    }
  }
  return ZB_OK;
}

int32_t ApplyLutMaskGrid(int32_t plane, GtImage* image, const GtRect* rect, uint8_t* lut,
                         const uint8_t* grid, int32_t gw, int32_t gh) {
  if (!ValidImageAndRect(image, rect) || !lut || !grid || gw < 2 || gh < 2) {
    return ZB_INVALID_ARGUMENT;
  }
  // Cells are square and their side comes from the width alone. It must be a power of two because
  // the weights use shifts and masks instead of divisions. Width 100 with gw = 6 gives cell 16, so
  // 96 columns are blended and the last 4 are left alone.
  const int32_t cell = rect->width / gw;
  if (cell < 1 || (cell & (cell - 1)) != 0 || int64_t{gh} * cell > rect->height) {
    return ZB_INVALID_ARGUMENT;
  }
  // The caller's table is rewritten into differences modulo 256, and this happens before the
  // format is checked. Pass a fresh table on each call, since a second pass over the same buffer
  // would subtract the index again.
  for (int32_t i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(lut[i] - i);
  PlaneGeometry g;
  if (PlaneGeometryOf(image->format, plane, &g) != ZB_OK) return ZB_UNSUPPORTED;
  const GtPlane& pl = image->planes[plane];
  if (!pl.data) return ZB_INVALID_ARGUMENT;

  const int32_t L = FloorLog2(static_cast<uint32_t>(cell));
  const int64_t cellMask = cell - 1;
  // Weight of the sample at row i, column j of the blended area (luma units).
  auto weight = [&](int64_t i, int64_t j) -> int64_t {
    const int64_t gx = j >> L, gy = i >> L, ci = i & cellMask, cj = j & cellMask;
    // The limit keeps r + 1 inside the grid, which is why gh must be at least 2. Columns are
    // handled differently: past the last node c1 repeats c0, so the weight is flat across the last
    // cell.
    const int64_t r = std::min<int64_t>(gy, gh - 2);
    const int64_t c0 = gx, c1 = gx + 1 < gw ? gx + 1 : gx;
    const int64_t g00 = grid[r * gw + c0], g01 = grid[r * gw + c1];
    const int64_t g10 = grid[(r + 1) * gw + c0], g11 = grid[(r + 1) * gw + c1];
    // Bilinear mix scaled by cell * cell, which the shift by 2 * L removes. With cell 4, left
    // nodes 0, right nodes 100, cj = 2 and ci = 0, the sum is 2 * 4 * 100 = 800, and 800 >> 4 =
    // 50.
    return ((int64_t{cell} * cell * g00) + cj * cell * (g01 - g00) + ci * cell * (g10 - g00) +
            ci * cj * ((g11 - g10) - (g01 - g00))) >>
           (2 * L);
  };
  const int64_t areaW = int64_t{gw} * cell, areaH = int64_t{gh} * cell;
  const int64_t cols = areaW >> g.colShift, rows = areaH >> g.rowShift;
  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* p = pl.data + ((rect->y >> g.rowShift) + i) * pl.stride + (rect->x >> g.colShift);
    for (int64_t j = 0; j < cols; ++j) {
      // Subsampled planes take the weight at the luma position of their sample, so chroma and luma
      // follow the same mask.
      const int64_t w = weight(i << g.rowShift, j << g.colShift);
      // Reading the stored byte as signed restores the direction: an entry that mapped 30 to 10
      // was stored as 236 and reads as -20. This holds for moves of -128 to 127.
      const int64_t delta = static_cast<int8_t>(lut[p[j]]);
      p[j] = static_cast<uint8_t>(p[j] + ((w * delta) >> 8));
    }
  }
  return ZB_OK;
}

namespace {

// Validity of ApplyLutMaskedPlane and ApplyLutMaskedChroma written out.
bool MaskedArgsValid(const GtImage* image, const GtRect* rect, const uint8_t* mask, int32_t mw,
                     int32_t mh) {
  return ValidImageAndRect(image, rect) && mask && mw >= 1 && mh >= 1;
}

// The unsharp reciprocal 65536 / (2s - 255), signed and truncating.
inline int32_t UnsharpReciprocal(int32_t s) { return 65536 / (2 * s - 255); }

// Shared loop of ApplyLutMaskedPlane and of the planar branch of ApplyLutMaskedChroma, which have
// already checked their arguments. The guide is read only when s is not 0.
int32_t MaskedPlane(int32_t plane, GtImage* image, const uint8_t* guide, const GtRect* rect,
                    const uint8_t* lut, const uint8_t* mask, int32_t mw, int32_t mh,
                    int32_t s) {
  PlaneGeometry g;
  if (PlaneGeometryOf(image->format, plane, &g) != ZB_OK) return ZB_UNSUPPORTED;
  const GtPlane& pl = image->planes[plane];
  if (!pl.data) return ZB_INVALID_ARGUMENT;
  const int64_t x = rect->x & ~1, y = rect->y & ~1;
  const int64_t cols = (rect->width & ~1) >> g.colShift, rows = (rect->height & ~1) >> g.rowShift;
  // Q10 steps rounded down. A position below the rectangle size therefore stays below the mask
  // size without a limit: mw = 3 over width 10 gives 307, and column 9 maps to 2763 >> 10 = 2.
  const int64_t sx = (int64_t{mw} << 10) / rect->width;
  const int64_t sy = (int64_t{mh} << 10) / rect->height;
  const int32_t R = s != 0 ? UnsharpReciprocal(s) : 0;
  for (int64_t i = 0; i < rows; ++i) {
    const uint8_t* mrow = mask + ((i << g.rowShift) * sy >> 10) * mw;
    uint8_t* p = pl.data + ((y >> g.rowShift) + i) * pl.stride + (x >> g.colShift);
    for (int64_t j = 0; j < cols; ++j) {
      const int32_t m = mrow[(j << g.colShift) * sx >> 10];
      // The guide advances one byte per blended sample and is not realigned at row ends, so it
      // must be packed without padding, cols bytes to a row.
      const int32_t index = s == 0 ? p[j] : UnsharpIndex(p[j], *guide++, s, R);
      p[j] = Blend(p[j], m, lut[index]);
    }
  }
  return ZB_OK;
}

}  // namespace

int32_t ApplyLutMaskedPlane(int32_t plane, GtImage* image, const uint8_t* const* guide,
                            const GtRect* rect, const uint8_t* lut, const uint8_t* mask,
                            int32_t mw, int32_t mh, int32_t strength) {
  // A guide is demanded only for nonzero strength; at strength 0 the table is indexed by the
  // sample itself and guide may be null.
  if (!MaskedArgsValid(image, rect, mask, mw, mh) || !lut || strength < 0 || strength > 255 ||
      (strength != 0 && (!guide || !*guide))) {
    return ZB_INVALID_ARGUMENT;
  }
  return MaskedPlane(plane, image, strength ? *guide : nullptr, rect, lut, mask, mw, mh, strength);
}

int32_t ApplyLutMaskedChroma(GtImage* image, const GtImage* guide, const GtRect* rect,
                             const uint8_t* lutY, const uint8_t* lutU, const uint8_t* lutV,
                             const uint8_t* mask, int32_t mw, int32_t mh, int32_t s) {
  if (!MaskedArgsValid(image, rect, mask, mw, mh) || !lutY || !lutU || !lutV || s < 0 ||
      s > 255) {
    return ZB_INVALID_ARGUMENT;
  }
  const GtFormat f = image->format;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  const bool planar = f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUV422_PLANAR ||
                      f == GT_FORMAT_I420 || f == GT_FORMAT_NV12;
  if (!packed && !planar) return ZB_UNSUPPORTED;
  // Guide bytes read: the evened block on planar luma, whole pairs on every
  // row of packed images.
  const int64_t pairs = rect->width >> 1;
  // Packed images need the guide even at s = 0, because their loop calls UnsharpIndex for every
  // luma sample. A 5 by 3 rectangle has 2 pairs per row and needs 12 bytes; the same rectangle on
  // planar luma needs 2 * 4 = 8, or none at s = 0.
  const int64_t need = packed ? int64_t{rect->height} * pairs * 2
                              : s != 0 ? int64_t{rect->height & ~1} * (rect->width & ~1) : 0;
  // Only width * height of the guide is compared, since its bytes are read as one continuous run
  // without regard to a stride.
  if (need > 0 && (!guide || !guide->planes[0].data ||
                   int64_t{guide->width} * guide->height < need)) {
    return ZB_INVALID_ARGUMENT;
  }
  const uint8_t* gdata = guide ? guide->planes[0].data : nullptr;

  if (planar) {
    // The planes are checked before luma is blended, so a missing chroma plane is reported with
    // the image unchanged.
    if (!image->planes[0].data || (f != GT_FORMAT_NV12 && (!image->planes[1].data || !image->planes[2].data)) ||
        (f == GT_FORMAT_NV12 && !image->planes[1].data)) {
      return ZB_INVALID_ARGUMENT;
    }
    int32_t r = MaskedPlane(0, image, gdata, rect, lutY, mask, mw, mh, s);
    // Only NV12 with a successful luma pass goes on to the loop below. The other planar formats
    // finish U and V here at strength 0, and an error is returned at once.
    if (r != ZB_OK || f != GT_FORMAT_NV12) {
      if (r == ZB_OK) r = MaskedPlane(1, image, nullptr, rect, lutU, mask, mw, mh, 0);
      if (r == ZB_OK) r = MaskedPlane(2, image, nullptr, rect, lutV, mask, mw, mh, 0);
      return r;
    }
    // Interleaved U, V pairs of NV12, one pair per two luma columns and rows.
    const GtPlane& uv = image->planes[1];
    // The even luma column is also the byte offset in the UV row, because two columns share two
    // bytes: column 7 becomes 6, the U of the fourth pair.
    const int64_t x = rect->x & ~1;
    const int64_t rows = (rect->height & ~1) / 2, npairs = (rect->width & ~1) / 2;
    const int64_t sx = (int64_t{mw} << 10) / rect->width;
    const int64_t sy = (int64_t{mh} << 10) / rect->height;
    for (int64_t i = 0; i < rows; ++i) {
      const uint8_t* mrow = mask + ((2 * i * sy) >> 10) * mw;
      uint8_t* p = uv.data + (rect->y / 2 + i) * uv.stride + x;
      for (int64_t j = 0; j < npairs; ++j) {
        // U and V of a pair share the mask value at the pair's first luma column and row.
        const int32_t m = mrow[(2 * j * sx) >> 10];
        p[2 * j] = Blend(p[2 * j], m, lutU[p[2 * j]]);
        p[2 * j + 1] = Blend(p[2 * j + 1], m, lutV[p[2 * j + 1]]);
      }
    }
    return ZB_OK;
  }

  // Packed 4:2:2: Y0 U Y1 V (YUYV) or U Y0 V Y1 (UYVY).
  const GtPlane& pl = image->planes[0];
  if (!pl.data) return ZB_INVALID_ARGUMENT;
  const int32_t yo = f == GT_FORMAT_YUYV ? 0 : 1;
  const int32_t uo = f == GT_FORMAT_YUYV ? 1 : 0;
  const int64_t sx = (int64_t{mw} << 10) / rect->width;
  const int64_t sy = (int64_t{mh} << 10) / rect->height;
  // At s = 0 this is -257, and UnsharpIndex then yields the guide byte itself: g = 100 gives
  // -25500 * -257, which rounds to 100. Packed luma at s = 0 is thus looked up by guide, not by
  // sample.
  const int32_t R = UnsharpReciprocal(s);
  const uint8_t* gp = gdata;
  // Rows are not rounded to even here, because packed 4:2:2 has chroma on every row. Only columns
  // are taken in pairs, and an odd last column is skipped.
  for (int64_t r = 0; r < rect->height; ++r) {
    const uint8_t* mrow = mask + ((r * sy) >> 10) * mw;
    // Two pixels take four bytes, so the start is rounded down to a whole pair: column 5 starts at
    // byte 8.
    uint8_t* p = pl.data + (rect->y + r) * pl.stride + (rect->x / 2) * 4;
    for (int64_t j = 0; j < pairs; ++j, p += 4, gp += 2) {
      const int32_t m0 = mrow[(2 * j * sx) >> 10];
      const int32_t m1 = mrow[((2 * j + 1) * sx) >> 10];
      uint8_t& y0 = p[yo];
      uint8_t& y1 = p[yo + 2];
      y0 = Blend(y0, m0, lutY[UnsharpIndex(y0, gp[0], s, R)]);
      y1 = Blend(y1, m1, lutY[UnsharpIndex(y1, gp[1], s, R)]);
      // Both chroma bytes use the weight of the pair's first pixel.
      p[uo] = Blend(p[uo], m0, lutU[p[uo]]);
      p[uo + 2] = Blend(p[uo + 2], m0, lutV[p[uo + 2]]);
    }
  }
  return ZB_OK;
}

int32_t RectHighlightLevel(Heap** heapHolder, const GtImage* image, const GtRect* rect,
                           uint32_t* level) {
  if (!heapHolder || !*heapHolder || !level || !ValidImageAndRect(image, rect) ||
      !image->planes[0].data) {
    return ZB_INVALID_ARGUMENT;
  }
  // Luma sits on every second byte of packed formats, first in YUYV and second in UYVY. Only luma
  // is read, so NV21 and gray are accepted here although the blends refuse them.
  int32_t step = 1, offset = 0;
  switch (image->format) {
    case GT_FORMAT_YUYV:
      step = 2;
      break;
    case GT_FORMAT_UYVY:
      step = 2;
      offset = 1;
      break;
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_I420:
    case GT_FORMAT_GRAY:
      break;
    default:
      return ZB_UNSUPPORTED;
  }
  auto* hist = static_cast<uint32_t*>(HeapAlloc(*heapHolder, 256 * sizeof(uint32_t)));
  if (!hist) return ZB_NO_MEMORY;
  std::memset(hist, 0, 256 * sizeof(uint32_t));
  const GtPlane& pl = image->planes[0];
  for (int64_t r = 0; r < rect->height; ++r) {
    const uint8_t* p = pl.data + (rect->y + r) * pl.stride + int64_t{rect->x} * step + offset;
    for (int64_t c = 0; c < rect->width; ++c) ++hist[p[c * step]];
  }
  // Asks for at least 4 percent of the samples, compared as 100 * above >= 4 * total to avoid a
  // division.
  const int64_t target = 4 * int64_t{rect->width} * rect->height;
  uint32_t found = 0;
  int64_t above = 0;  // samples above v
  // Walks down to the highest level that enough samples exceed. With 100 samples, 3 at 255 and 2
  // at 250, levels 254 to 250 have only 3 above them, so the answer is 249. If no level down to 1
  // qualifies, the result is 0.
  for (int32_t v = 255; v >= 1; --v) {
    if (v < 255) above += hist[v + 1];
    if (100 * above >= target) {
      found = static_cast<uint32_t>(v);
      break;
    }
  }
  HeapFree(*heapHolder, hist);
  *level = found;
  return ZB_OK;
}

int32_t BuildContrastLut(int64_t gain, uint8_t* lut, uint32_t pivot) {
  if (!lut) return ZB_INVALID_ARGUMENT;
  for (int32_t i = 0; i < 256; ++i) {
    // A pivot outside the byte range yields the identity table.
    if (pivot > 255) {
      lut[i] = static_cast<uint8_t>(i);
      continue;
    }
    // 64-bit arithmetic that wraps for gains far outside 0..4096.
    const uint64_t g = static_cast<uint64_t>(gain);
    // Pulls each level toward the pivot: gain 0 keeps it and 4096 replaces it. Gain 1024 with
    // pivot 128 maps 0 to 32 and 255 to 223. Unsigned operands make the wrap well defined.
    const uint64_t sum = g * pivot + (4096 - g) * static_cast<uint64_t>(i);
    lut[i] = static_cast<uint8_t>(static_cast<int64_t>(sum) / 4096);
  }
  return ZB_OK;
}

// Maps input, 256 entries, through a ramp from lo to hi. On success the caller owns *out, which
// comes from heap; on failure *out is not written.
int32_t BuildRampTables(Heap* heap, const uint8_t* input, uint8_t lo, uint8_t hi,
                        uint32_t useCurve, uint8_t** out) {
  if (!heap || !input || !out) return ZB_INVALID_ARGUMENT;
  uint8_t* table = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  uint8_t* ramp = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  if (!table || !ramp) {
    HeapFree(heap, table);
    HeapFree(heap, ramp);
    return ZB_NO_MEMORY;
  }
  std::memset(table, 0, 256);
  // With the curve on, the bounds are remapped here and the input values are remapped the same way
  // in the final lookup, so both are compared on one scale.
  const int32_t a = useCurve ? kRampLevels[lo] : lo;
  const int32_t b = useCurve ? kRampLevels[hi] : hi;
  for (int32_t i = 0; i < a; ++i) ramp[i] = 0;
  if (b > a) {
    for (int32_t k = 0; k <= b - a; ++k) {
      // Scaled by 1024 (261120 = 255 * 1024) and rounded below. Because of k + 1 the ramp starts
      // above 0 and reaches 255 one step early: bounds 10 and 20 give 26 at level 10 and 255 at
      // level 19. The extra step would give 281, hence the limit.
      const int32_t q = ((k + 1) * 261120) / (b - a);
      ramp[a + k] = static_cast<uint8_t>(std::min(((q >> 9) + 1) >> 1, 255));
    }
  }
  // Runs after the zero fill on purpose: when b <= a there is no slope, and this overwrites from b
  // upward, leaving a hard step at b.
  for (int32_t i = b; i < 256; ++i) ramp[i] = 255;
  for (int32_t i = 0; i < 256; ++i) table[i] = ramp[useCurve ? kRampLevels[input[i]] : input[i]];
  HeapFree(heap, ramp);
  *out = table;
  return ZB_OK;
}
