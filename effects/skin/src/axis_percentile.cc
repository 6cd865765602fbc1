// Colour-axis percentiles: the absolute projection of a rectangle's colours
// on one eigen-axis of a skin colour model below which a set share of the
// rectangle's pixels lies.
#include "fx/skin.h"
#include "gt/rect.h"
#include "skin_internal.h"

namespace {

using fxskin::PlaneRow;

// Share of the rectangle's pixels (parts of 1024) by lighting class.
int32_t PercentileShare(int32_t lightingClass) {
  // Class 0 keeps about 97.5 % of the pixels under the limit, class 2 about 90 %, and every other
  // value about 92.5 %.
  if (lightingClass == 0) return 998;
  if (lightingClass == 2) return 922;
  return 947;
}

// Holds pointers to the caller's arrays, so both must outlive it. The means are scaled by 128,
// unlike the sample-unit means of SkinColourMask.
struct Projector {
  const int32_t* axes;
  const int32_t* means;
  int32_t a;
  // The chroma part of a projection, once per chroma sample.
  int32_t Chroma(int32_t U, int32_t V) const {
    // Each product carries 128 x 128, and the shift leaves the projection scaled by 128: a
    // component of 127 and a V ten above its mean give 127 * 1280 >> 7 = 1270. Each term is
    // shifted on its own, so merging the sums before the shift would change the rounding.
    return ((axes[6 + a] * (128 * V - means[2])) >> 7) +
           ((axes[3 + a] * (128 * U - means[1])) >> 7);
  }
  int32_t Luma(int32_t Y) const { return (axes[a] * (128 * Y - means[0])) >> 7; }
};

// Writes the absolute projection of every pixel of the rectangle into
// values (row by row) and keeps the smallest and largest.
struct Collector {
  int32_t* out;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  // Advances out without a bounds check; the buffer needs one entry per pixel of the rectangle.
  void Put(int32_t p) {
    const int32_t v = p < 0 ? -p : p;
    *out++ = v;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
};

// Needs an even x, y, width and height: r.x then doubles as the byte offset of a U, V pair, and
// every block has a second row and column.
void CollectNv12(const GtImage& img, const GtRect& r, const Projector& pr, Collector* c) {
  // 2 x 2 blocks: one chroma part per block, completed by its four lumas.
  int32_t* base = c->out;
  const int32_t w = r.width;
  for (int32_t y = 0; y < r.height; y += 2) {
    const uint8_t* l0 = PlaneRow(img.planes[0], r.y + y) + r.x;
    const uint8_t* l1 = PlaneRow(img.planes[0], r.y + y + 1) + r.x;
    const uint8_t* ch = PlaneRow(img.planes[1], (r.y + y) >> 1) + r.x;
    for (int32_t x = 0; x < w; x += 2) {
      const int32_t cp = pr.Chroma(ch[x], ch[x + 1]);
      // The output position is reset for both rows of a block so that values stay in row order.
      // With w = 4, the block at x = 2, y = 0 fills entries 2, 3 and then 6, 7.
      c->out = base + static_cast<ptrdiff_t>(y) * w + x;
      c->Put(cp + pr.Luma(l0[x]));
      c->Put(cp + pr.Luma(l0[x + 1]));
      c->out = base + static_cast<ptrdiff_t>(y + 1) * w + x;
      c->Put(cp + pr.Luma(l1[x]));
      c->Put(cp + pr.Luma(l1[x + 1]));
    }
  }
  c->out = base + static_cast<ptrdiff_t>(r.height) * w;
}

// Needs an even x and width only; an odd first row is fine because the chroma row is worked out
// anew for each luma row.
void CollectPairs(const GtImage& img, const GtRect& r, const Projector& pr, Collector* c) {
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* row = PlaneRow(img.planes[0], y);
    for (int32_t x = r.x; x < r.x + r.width; x += 2) {
      int32_t y0, y1, U, V;
      switch (img.format) {
        case GT_FORMAT_YUYV: {
          const uint8_t* p = row + 2 * static_cast<ptrdiff_t>(x);
          y0 = p[0]; U = p[1]; y1 = p[2]; V = p[3];
          break;
        }
        case GT_FORMAT_UYVY: {
          const uint8_t* p = row + 2 * static_cast<ptrdiff_t>(x);
          U = p[0]; y0 = p[1]; V = p[2]; y1 = p[3];
          break;
        }
        // Both pixels of a pair take the left one's chroma, although this format stores a sample
        // for each.
        case GT_FORMAT_YUV444_PLANAR:
          y0 = row[x]; y1 = row[x + 1];
          U = PlaneRow(img.planes[1], y)[x];
          V = PlaneRow(img.planes[2], y)[x];
          break;
        case GT_FORMAT_YUV422_PLANAR:
          y0 = row[x]; y1 = row[x + 1];
          U = PlaneRow(img.planes[1], y)[x >> 1];
          V = PlaneRow(img.planes[2], y)[x >> 1];
          break;
        default:  // I420
          y0 = row[x]; y1 = row[x + 1];
          U = PlaneRow(img.planes[1], y >> 1)[x >> 1];
          V = PlaneRow(img.planes[2], y >> 1)[x >> 1];
          break;
      }
      const int32_t cp = pr.Chroma(U, V);
      c->Put(cp + pr.Luma(y0));
      c->Put(cp + pr.Luma(y1));
    }
  }
}

// NV12 passes here because AxisPercentile sends it to CollectNv12. Any other format added here
// also needs a case in CollectPairs, whose default reads I420.
bool GeneralFormat(GtFormat f) {
  switch (f) {
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_I420: case GT_FORMAT_NV12:
      return true;
    default:
      return false;
  }
}

bool PlanesPresent(const GtImage& img, int32_t planes) {
  for (int32_t p = 0; p < planes; ++p) {
    if (img.planes[p].data == nullptr || img.planes[p].stride <= 0) return false;
  }
  return true;
}

int32_t AxisPercentile(ZbBeautifier* b, const GtRect* rect, int32_t* limit, const int32_t* axes,
                       const int32_t* means, int32_t axis, bool nv12) {
  const GtImage& img = b->workingImage;
  if (!nv12 && !GeneralFormat(img.format)) return ZB_UNSUPPORTED;
  // An NV12 copy takes the block reader whichever entry point was called, which also brings in the
  // stricter row checks and the two-plane check below.
  if (img.format == GT_FORMAT_NV12) nv12 = true;
  if (rect == nullptr || limit == nullptr || axes == nullptr || means == nullptr || axis < 0 ||
      axis > 2) {
    return ZB_INVALID_ARGUMENT;
  }
  // The rectangle's pixels are read in pairs (NV12: 2 x 2 blocks).
  if (!RectInImage(rect, img.width, img.height) || (rect->x & 1) || (rect->width & 1) ||
      (nv12 && ((rect->y & 1) || (rect->height & 1))) ||
      !PlanesPresent(img, nv12 ? 2 : GtFormatPlaneCount(img.format))) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t n = static_cast<int64_t>(rect->width) * rect->height;
  // The byte count is handed to the heap as 32 bits, so a rectangle of 2^30 pixels or more is
  // refused before the cast could truncate it.
  if (n * 4 > UINT32_MAX) return ZB_NO_MEMORY;
  int32_t* values = static_cast<int32_t*>(HeapAlloc(b->heap, static_cast<uint32_t>(n * 4)));
  if (values == nullptr) return ZB_NO_MEMORY;

  const Projector pr{axes, means, axis};
  Collector c{values};
  if (nv12) {
    CollectNv12(img, *rect, pr, &c);
  } else {
    CollectPairs(img, *rect, pr, &c);
  }
  const int32_t m = c.lo, M = c.hi;
  // A uniform rectangle would make range zero and the binning below divide by it.
  if (M == m) {
    *limit = 0;
    HeapFree(b->heap, values);
    return ZB_OK;
  }
  const int64_t range = static_cast<int64_t>(M) - m;
  uint32_t bins[101] = {};
  for (int64_t i = 0; i < n; ++i) {
    // Scales the distance to 0..12800, 128 steps per bin, and rounds to the nearest bin. With m =
    // 0 and range = 1000, 254 gives 3251 and bin 25, while 255 gives 3264 and bin 26. The largest
    // value lands in bin 100, the last entry.
    const int64_t q = (static_cast<int64_t>(values[i]) - m) * 12800 / range;
    ++bins[(q + 64) >> 7];
  }
  // The product is truncated: 64 pixels at share 947 give a target of 59.
  const int64_t target = static_cast<int64_t>(PercentileShare(b->lightingClass)) * n / 1024;
  int32_t k = 0;
  int64_t total = 0;
  // The total ends at n, which is never below target, so the loop always breaks with k at most
  // 100. The limit is then taken one bin lower, at k - 1: m = 10, range = 1000 and k = 41 give 10
  // + 40 * 1000 / 100 = 410. Bins 0 and 1 both give m.
  for (; k < 101; ++k) {
    total += bins[k];
    if (total >= target) break;
  }
  *limit = k == 0 ? m : static_cast<int32_t>(m + (static_cast<int64_t>(k) - 1) * range / 100);
  HeapFree(b->heap, values);
  return ZB_OK;
}

}  // namespace

int32_t ColourAxisPercentile(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                             const int32_t axes[9], const int32_t means[3], uint8_t axis) {
  // An axis above 2 is refused in AxisPercentile with ZB_INVALID_ARGUMENT, after the format check.
  return AxisPercentile(b, rect, limit, axes, means, axis, false);
}
int32_t ColourAxisPercentileNv12(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                 const int32_t axes[9], const int32_t means[3], uint8_t axis) {
  // Passing true skips the format check, so planes 0 and 1 are read as luma and interleaved
  // chroma.
  return AxisPercentile(b, rect, limit, axes, means, axis, true);
}
int32_t ColourAxisPercentileAxis0(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                  const int32_t axes[9], const int32_t means[3]) {
  return AxisPercentile(b, rect, limit, axes, means, 0, false);
}
int32_t ColourAxisPercentileAxis1(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                  const int32_t axes[9], const int32_t means[3]) {
  return AxisPercentile(b, rect, limit, axes, means, 1, false);
}
int32_t ColourAxisPercentileNv12Axis0(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                      const int32_t axes[9], const int32_t means[3]) {
  return AxisPercentile(b, rect, limit, axes, means, 0, true);
}
int32_t ColourAxisPercentileNv12Axis1(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                      const int32_t axes[9], const int32_t means[3]) {
  return AxisPercentile(b, rect, limit, axes, means, 1, true);
}
