// Colour statistics and histograms (contracts in gt/colourstats.h).
#include "gt/colourstats.h"

#include <cstring>

#include "gt/image.h"
#include "gt/rect.h"
#include "image_internal.h"

namespace {

using gtimg::LastIndex;
using gtimg::Row;

constexpr uint32_t kBins = 256;

// Returns 256 zeroed counters, one per byte value, or null when the heap gives nothing. The caller
// must hand them back to the same heap.
uint32_t* TakeCounters(Heap* heap) {
  uint32_t* c = static_cast<uint32_t*>(HeapAlloc(heap, kBins * sizeof(uint32_t)));
  if (c) std::memset(c, 0, kBins * sizeof(uint32_t));
  return c;
}

// Y, U, V of a pixel, the chroma from the sample that covers it.
struct Sample {
  int32_t y, u, v;
};

bool Skipped(int32_t u, int32_t v) {
  // Two chroma zones are left out: u above 168 with v in 104..152, and the square 119..137 around
  // the neutral 128. So (128, 128) and (169, 128) are skipped, while (168, 128) counts.
  return (u > 168 && v >= 104 && v <= 152) || (u >= 119 && u <= 137 && v >= 119 && v <= 137);
}

// Gathers sums, squares and cross products in one pass, then derives means and covariances. Both
// wrappers below check the format first, which matters because the switch treats any format it
// does not list as NV12. The outputs are written only on success.
int32_t FilteredStats(const GtImage* image, const GtRect* rect, int32_t means[3],
                      int32_t covariance[9]) {
  if (!means || !covariance || !gtimg::PlanesUsable(*image) ||
      !RectInImage(rect, image->width, image->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  const GtFormat f = image->format;
  // Caps for the halved coordinates. With width 5, x = 4 halves to 2, but the chroma columns are
  // just 0 and 1, so the last odd column has to share its neighbour's sample.
  const int64_t lastX = LastIndex(image->width >> 1), lastY = LastIndex(image->height >> 1);
  int64_t n = 0, sy = 0, su = 0, sv = 0;
  int64_t syy = 0, suu = 0, svv = 0, syu = 0, syv = 0, suv = 0;
  for (int64_t y = rect->y; y < int64_t{rect->y} + rect->height; ++y) {
    for (int64_t x = rect->x; x < int64_t{rect->x} + rect->width; ++x) {
      Sample s;
      const int64_t hx = std::min(x >> 1, lastX), hy = std::min(y >> 1, lastY);
      switch (f) {
        case GT_FORMAT_YUYV: {
          const uint8_t* row = Row(image->planes[0], y);
          s = {row[2 * x], row[4 * hx + 1], row[4 * hx + 3]};
          break;
        }
        case GT_FORMAT_UYVY: {
          const uint8_t* row = Row(image->planes[0], y);
          s = {row[2 * x + 1], row[4 * hx], row[4 * hx + 2]};
          break;
        }
        case GT_FORMAT_YUV444_PLANAR:
          s = {Row(image->planes[0], y)[x], Row(image->planes[1], y)[x], Row(image->planes[2], y)[x]};
          break;
        case GT_FORMAT_YUV422_PLANAR:
          s = {Row(image->planes[0], y)[x], Row(image->planes[1], y)[hx], Row(image->planes[2], y)[hx]};
          break;
        case GT_FORMAT_I420:
          s = {Row(image->planes[0], y)[x], Row(image->planes[1], hy)[hx],
               Row(image->planes[2], hy)[hx]};
          break;
        default: {  // NV12
          const uint8_t* pair = Row(image->planes[1], hy) + 2 * hx;
          s = {Row(image->planes[0], y)[x], pair[0], pair[1]};
          break;
        }
      }
      // A skipped pixel drops out entirely, luma included, so n can be smaller than the
      // rectangle's area.
      if (Skipped(s.u, s.v)) continue;
      ++n;
      sy += s.y;
      su += s.u;
      sv += s.v;
      syy += s.y * s.y;
      suu += s.u * s.u;
      svv += s.v * s.v;
      syu += s.y * s.u;
      syv += s.y * s.v;
      suv += s.u * s.v;
    }
  }
  // Every pixel may have been skipped, and the divisions below need n to be nonzero.
  if (n == 0) return ZB_NOT_APPLICABLE;
  means[0] = static_cast<int32_t>(sy / n);
  means[1] = static_cast<int32_t>(su / n);
  means[2] = static_cast<int32_t>(sv / n);
  // Computes (n * Sab - Sa * Sb) / n^2 from the raw sums, so the truncation of the means does not
  // leak in. Lumas 10 and 20 give (2 * 500 - 30 * 30) / 4 = 25. The 128-bit type leaves room for
  // products of large sums.
  auto cov = [n](int64_t sab, int64_t sa, int64_t sb) {
    const __int128 num = static_cast<__int128>(n) * sab - static_cast<__int128>(sa) * sb;
    return static_cast<int32_t>(num / (static_cast<__int128>(n) * n));
  };
  const int32_t yy = cov(syy, sy, sy), uu = cov(suu, su, su), vv = cov(svv, sv, sv);
  const int32_t yu = cov(syu, sy, su), yv = cov(syv, sy, sv), uv = cov(suv, su, sv);
  // Symmetric 3 x 3 matrix in Y, U, V order.
  const int32_t m[9] = {yy, yu, yv, yu, uu, uv, yv, uv, vv};
  std::memcpy(covariance, m, sizeof m);
  return ZB_OK;
}

}  // namespace

// Fractions are in units of 1/102400, so 51200 asks for the median. Low and median come from an
// upward search, high from a separate downward one.
int32_t HistogramLevels(Heap* heap, const uint8_t* samples, uint32_t count, int64_t lowFraction,
                        int64_t highFraction, uint8_t* low, uint8_t* high, uint8_t* median) {
  if (!samples || count == 0 || lowFraction > 102400 || highFraction > 102400 || !low || !high ||
      !median) {
    return ZB_INVALID_ARGUMENT;
  }
  uint32_t* counts = TakeCounters(heap);
  if (!counts) return ZB_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) ++counts[samples[i]];
  int64_t cumulative[kBins];
  int64_t run = 0;
  // cumulative[v] becomes the number of samples with value v or less. It lives on the stack, so
  // the heap counters can be released before the levels are searched.
  for (uint32_t v = 0; v < kBins; ++v) cumulative[v] = run += counts[v];
  HeapFree(heap, counts);

  // Widened so that the comparisons below can multiply instead of divide: a count near 2^32 times
  // 102400 stays under 2^49.
  const int64_t N = count;
  auto level = [&](int64_t fraction) {
    // Finds the first bin whose cumulative share strictly exceeds the fraction and returns the
    // value after it. For samples 10, 10, 20, 30 the median search passes bin 10, whose share is
    // exactly half, stops at 20 and returns 21.
    uint32_t m = 0;
    while (m < kBins && !(cumulative[m] * 102400 > N * fraction)) ++m;
    return static_cast<uint8_t>(m + 1);  // 256 wraps to 0
  };
  *low = level(lowFraction);
  *median = level(51200);
  // Stays at 230 unless some bin from 254 down to 1 has a cumulative share below highFraction. The
  // first such bin is averaged with 255, with 230 as the floor: 240 gives 247, while 200 gives 227
  // and so 230.
  int32_t h = 230;
  for (int32_t v = 254; v >= 1; --v) {
    if (cumulative[v] * 102400 < N * highFraction) {
      h = std::max((v + 255) >> 1, 230);
      break;
    }
  }
  *high = static_cast<uint8_t>(h);
  return ZB_OK;
}

int32_t RectLumaPercentile(Heap* const* heap, const GtImage* image, const GtRect* rect, int32_t p,
                           int32_t* level) {
  if (!heap || !level || !GtImageIsValid(image) || !RectInImage(rect, image->width, image->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  // Luma of column x lies at step * x + offset in plane 0, which lets one counting loop serve
  // packed and planar formats.
  int64_t step, offset;
  switch (image->format) {
    case GT_FORMAT_YUYV: step = 2; offset = 0; break;
    case GT_FORMAT_UYVY: step = 2; offset = 1; break;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_NV21: case GT_FORMAT_I420: case GT_FORMAT_GRAY:
      step = 1; offset = 0; break;
    default:
      return ZB_UNSUPPORTED;
  }
  // GtImageIsValid is satisfied by any one usable plane, so plane 0 and its row length are checked
  // here.
  if (!image->planes[0].data || image->planes[0].stride < step * image->width) {
    return ZB_INVALID_ARGUMENT;
  }
  uint32_t* counts = TakeCounters(*heap);
  if (!counts) return ZB_NO_MEMORY;
  for (int64_t y = rect->y; y < int64_t{rect->y} + rect->height; ++y) {
    const uint8_t* row = Row(image->planes[0], y) + offset;
    for (int64_t x = rect->x; x < int64_t{rect->x} + rect->width; ++x) ++counts[row[step * x]];
  }
  const uint64_t area = static_cast<uint64_t>(rect->width) * static_cast<uint64_t>(rect->height);
  // Compared with 100 * below, which avoids a rounding division by 100.
  const uint64_t target = static_cast<uint64_t>(static_cast<uint32_t>(p)) * area;
  int32_t v = 0;
  if (target != 0) {
    uint64_t below = counts[0];
    // Ends one above the bin that reaches the target. With values 10, 10, 20, 30 and p = 50 the
    // target is 200; adding bin 10 makes 100 * 2 equal to it, and v has by then moved on to 11.
    // The result is capped at 255, which is also what p above 100 yields on a non-empty rectangle.
    // A target of 0 gives level 0.
    for (v = 1; v < 255 && 100 * below < target; ++v) below += counts[v];
  }
  HeapFree(*heap, counts);
  *level = v;
  return ZB_OK;
}

int32_t FilteredColourStatsPlanar(const GtImage* image, const GtRect* rect, int32_t means[3],
                                  int32_t covariance[9]) {
  if (!image) return ZB_INVALID_ARGUMENT;
  switch (image->format) {
    case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      return FilteredStats(image, rect, means, covariance);
    default:
      // A wrong format has its own code here, whereas the packed variant reports it as an invalid
      // argument.
      return kGtStatsWrongFormat;
  }
}

int32_t FilteredColourStatsPacked(const GtImage* image, const GtRect* rect, int32_t means[3],
                                  int32_t covariance[9]) {
  if (!image || (image->format != GT_FORMAT_YUYV && image->format != GT_FORMAT_UYVY)) {
    return ZB_INVALID_ARGUMENT;
  }
  return FilteredStats(image, rect, means, covariance);
}

// Takes two passes over the rectangle: the first finds the means, the second sums products of
// deviations from them. Unlike FilteredStats it skips no pixels, and it returns means scaled by
// 128.
int32_t MeasureImageRectColour(const GtImage* image, const GtRect* rect, int32_t covariance[9],
                               int32_t means[3]) {
  if (!image || !rect || !covariance || !means) return ZB_INVALID_ARGUMENT;
  const GtFormat f = image->format;
  // Bytes of the pixel pair's luma and chroma in the packed layouts.
  int32_t y0 = 0, y1 = 0, cu = 0, cv = 0, pairBytes = 0;
  switch (f) {
    case GT_FORMAT_YUYV: y0 = 0; y1 = 2; cu = 1; cv = 3; pairBytes = 4; break;
    case GT_FORMAT_UYVY: y0 = 1; y1 = 3; cu = 0; cv = 2; pairBytes = 4; break;
    case GT_FORMAT_YVYU: y0 = 0; y1 = 2; cu = 3; cv = 1; pairBytes = 4; break;
    case GT_FORMAT_YUV444: y0 = 0; y1 = 3; cu = 1; cv = 2; pairBytes = 6; break;
    case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_I420: case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_NV12:
      break;
    default:
      return ZB_UNSUPPORTED;
  }
  const GtImage& img = *image;
  if (!gtimg::PlanesUsable(img) || !RectInImage(rect, img.width, img.height)) {
    return ZB_INVALID_ARGUMENT;
  }
  const bool is420 = GtFormatFamilyOf(f) == GT_FAMILY_YUV420;
  // Pixels are visited in twos, so x and width must be even. In the 4:2:0 formats a chroma row
  // also serves two luma rows, hence the same demand on y and height.
  if ((rect->x & 1) || (rect->width & 1) || (is420 && ((rect->y & 1) || (rect->height & 1)))) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t x0 = rect->x, y0r = rect->y, w = rect->width, h = rect->height;
  const int64_t area = w * h;

  // Visits each pixel pair (each 2 x 2 block for NV12) with its two or four
  // lumas and the covering chroma sample.
  auto forEachPair = [&](auto&& visit) {
    for (int64_t y = y0r; y < y0r + h; ++y) {
      const uint8_t* l = Row(img.planes[0], y);
      for (int64_t x = x0; x < x0 + w; x += 2) {
        int32_t ya, yb, u, v;
        if (pairBytes) {
          // x is even here, so this is the start of a pair: 2 bytes per pixel in the four-byte
          // layouts, 3 in the six-byte one.
          const uint8_t* p = l + (pairBytes == 4 ? 2 * x : 3 * x);
          ya = p[y0]; yb = p[y1]; u = p[cu]; v = p[cv];
        } else {
          ya = l[x];
          yb = l[x + 1];
          switch (f) {
            case GT_FORMAT_YUV444_PLANAR:
              u = Row(img.planes[1], y)[x];
              v = Row(img.planes[2], y)[x];
              break;
            case GT_FORMAT_YUV422_PLANAR:
              u = Row(img.planes[1], y)[x >> 1];
              v = Row(img.planes[2], y)[x >> 1];
              break;
            case GT_FORMAT_I420:
              // Both luma rows of a block visit the same chroma sample. It then counts twice in
              // the sums and twice in visits, which leaves the mean unchanged.
              u = Row(img.planes[1], y >> 1)[x >> 1];
              v = Row(img.planes[2], y >> 1)[x >> 1];
              break;
            default: {  // NV12: the block's lower row comes with its upper row
              // Skips only this column step; the lower row's lumas were already delivered from the
              // row above.
              if ((y - y0r) & 1) continue;
              const uint8_t* pair = Row(img.planes[1], y >> 1) + x;
              const uint8_t* l2 = Row(img.planes[0], y + 1);
              u = pair[0];
              v = pair[1];
              // The lower row passes false so that the block's chroma enters the mean once,
              // together with the upper row.
              visit(l2[x], l2[x + 1], u, v, false);
              break;
            }
          }
        }
        visit(ya, yb, u, v, true);
      }
    }
  };

  int64_t sumY = 0, sumU = 0, sumV = 0, visits = 0;
  forEachPair([&](int32_t ya, int32_t yb, int32_t u, int32_t v, bool countChroma) {
    sumY += ya + yb;
    if (countChroma) {
      sumU += u;
      sumV += v;
      ++visits;
    }
  });
  // Seven fractional bits are kept: lumas 10 and 11 give 21 * 128 / 2 = 1344, which is 10.5.
  // Chroma is divided by visits because the number of chroma samples counted depends on the
  // format.
  const int32_t mY = static_cast<int32_t>((sumY << 7) / area);
  const int32_t mU = static_cast<int32_t>((sumU << 7) / visits);
  const int32_t mV = static_cast<int32_t>((sumV << 7) / visits);

  // The caller's covariance values are input as well: they join the sums before the division by
  // area. Zero the array beforehand for a result that depends on this rectangle alone.
  int64_t acc[6] = {covariance[0], covariance[1], covariance[2],
                    covariance[4], covariance[5], covariance[8]};  // YY YU YV UU UV VV
  forEachPair([&](int32_t ya, int32_t yb, int32_t u, int32_t v, bool) {
    // Deviations are at most 255 * 128 = 32640 in size, so their products fit in 32 bits. The
    // shift by 7 leaves a factor of 128: a deviation of 2 levels is 256, and 65536 >> 7 = 512 = 4
    // * 128.
    const int32_t du = 128 * u - mU, dv = 128 * v - mV;
    for (int32_t yl : {ya, yb}) {
      const int32_t dy = 128 * yl - mY;
      // Chroma terms are added once per luma, not once per pair, which is why all six sums can be
      // divided by the same area.
      acc[0] += (dy * dy) >> 7;
      acc[1] += (du * dy) >> 7;
      acc[2] += (dv * dy) >> 7;
      acc[3] += (du * du) >> 7;
      acc[4] += (dv * du) >> 7;
      acc[5] += (dv * dv) >> 7;
    }
  });
  for (int64_t& a : acc) a /= area;
  const int32_t m[9] = {static_cast<int32_t>(acc[0]), static_cast<int32_t>(acc[1]),
                        static_cast<int32_t>(acc[2]), static_cast<int32_t>(acc[1]),
                        static_cast<int32_t>(acc[3]), static_cast<int32_t>(acc[4]),
                        static_cast<int32_t>(acc[2]), static_cast<int32_t>(acc[4]),
                        static_cast<int32_t>(acc[5])};
  std::memcpy(covariance, m, sizeof m);
  means[0] = mY;
  means[1] = mU;
  means[2] = mV;
  return ZB_OK;
}
