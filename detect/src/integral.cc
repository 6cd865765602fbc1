// Integral images of luma, squared luma and skin labels, and the set-up of a
// frame's search region.
#include "dq_internal.h"

// Turns 8-bit luma, optionally mapped through a brightness curve, into two-dimensional running
// sums, so that a later window test gets a rectangle's sum from four reads. DqSetSearchRegion
// drives the work for a frame: it checks the region, narrows it to a slice for a new video frame,
// builds the plain and squared sums with one shared curve, and then has the skin-label sums and
// coverage figures made. The curve comes from the brightness class in the frame's stats, which
// must therefore be set beforehand. Class 0 or below gives null, meaning raw luma, and classes
// from 4 up share the fourth curve.
const uint8_t* DqCurveForClass(int32_t c) {
  if (c <= 0) return nullptr;
  return kDqLumaCurves[c >= 4 ? 3 : c - 1];
}

namespace {

// Each output cell holds the sum of all pixels above and to the left of it within the rectangle,
// itself included: pixels 1 2 over 3 4 give 1 3 over 4 10. Sums start at the rectangle's left
// edge, not at the image's. Source and output use the same x and y, only their strides differ.
template <bool kCurve>
void BuildIntegralT(uint32_t srcStride, const uint8_t* src, uint32_t dstStride, uint32_t* dst,
                    const uint8_t* curve, const GtRect* r, uint32_t continuation) {
  const int32_t x0 = r->x, w = r->width;
  for (int32_t j = 0; j < r->height; ++j) {
    const int64_t y = static_cast<int64_t>(r->y) + j;
    const uint8_t* s = src + y * srcStride + x0;
    uint32_t* out = dst + y * dstStride + x0;
    // The first row has nothing to add to unless continuation is set. In that case the row just
    // above the rectangle is read, so it must exist and already hold sums for the same columns.
    const uint32_t* above = (j > 0 || continuation) ? out - dstStride : nullptr;
    uint32_t run = 0;
    if (above) {
      for (int32_t i = 0; i < w; ++i) {
        run += kCurve ? curve[s[i]] : s[i];
        out[i] = above[i] + run;
      }
    } else {
      for (int32_t i = 0; i < w; ++i) {
        run += kCurve ? curve[s[i]] : s[i];
        out[i] = run;
      }
    }
  }
}

// The switches are compile-time, so an output that is turned off is not touched and its pointer
// may be null, as DqBuildSquaredIntegral relies on.
template <bool kCurve, bool kPlain, bool kSquared>
void BuildBothT(uint32_t srcStride, const uint8_t* src, uint32_t dstStride, uint32_t* integral,
                uint32_t* squared, uint32_t shift, const uint8_t* curve, const GtRect* r,
                uint32_t continuation) {
  const int32_t x0 = r->x, w = r->width;
  for (int32_t j = 0; j < r->height; ++j) {
    const int64_t y = static_cast<int64_t>(r->y) + j;
    const uint8_t* s = src + y * srcStride + x0;
    const int64_t off = y * dstStride + x0;
    const bool haveAbove = j > 0 || continuation;
    uint32_t run = 0;
    uint64_t runSq = 0;
    for (int32_t i = 0; i < w; ++i) {
      const uint32_t v = kCurve ? curve[s[i]] : s[i];
      if constexpr (kPlain) {
        run += v;
        integral[off + i] = (haveAbove ? integral[off + i - dstStride] : 0u) + run;
      }
      if constexpr (kSquared) {
        // The shift is applied to the row's running total and not to each square, so a row loses
        // less than one unit. With shift 2 and four pixels of value 1 the row ends at 4 >> 2 = 1,
        // while shifting each square would give 0. The 64-bit total keeps the high bits until the
        // shift.
        runSq += v * v;
        squared[off + i] = (haveAbove ? squared[off + i - dstStride] : 0u) +
                           static_cast<uint32_t>(runSq >> shift);
      }
    }
  }
}

}  // namespace

void DqBuildIntegral(uint32_t srcStride, const uint8_t* src, uint32_t dstStride, uint32_t* dst,
                     const uint8_t* curve, const GtRect* rect, uint32_t continuation) {
  if (curve) BuildIntegralT<true>(srcStride, src, dstStride, dst, curve, rect, continuation);
  else BuildIntegralT<false>(srcStride, src, dstStride, dst, curve, rect, continuation);
}

void DqBuildSquaredIntegral(uint32_t srcStride, const uint8_t* src, uint32_t dstStride,
                            uint32_t* dst, uint32_t shift, const uint8_t* curve,
                            const GtRect* rect, uint32_t continuation) {
  if (curve) {
    BuildBothT<true, false, true>(srcStride, src, dstStride, nullptr, dst, shift, curve, rect,
                                  continuation);
  } else {
    BuildBothT<false, false, true>(srcStride, src, dstStride, nullptr, dst, shift, curve, rect,
                                   continuation);
  }
}

// Fills both integrals in one pass, so each pixel is read and mapped once. Both outputs share
// dstStride.
void DqBuildPatchIntegrals(uint32_t srcStride, const uint8_t* src, uint32_t dstStride,
                           uint32_t* integral, uint32_t* squared, uint32_t shift,
                           const uint8_t* curve, const GtRect* rect, uint32_t continuation) {
  if (curve) {
    BuildBothT<true, true, true>(srcStride, src, dstStride, integral, squared, shift, curve, rect,
                                 continuation);
  } else {
    BuildBothT<false, true, true>(srcStride, src, dstStride, integral, squared, shift, curve,
                                  rect, continuation);
  }
}

// Computes 2^30 / scale^2, at least 1. A scale of 1024 gives 1024; above 32768 the quotient would
// be 0 and is raised to 1. Zero is caught first because it would divide by zero.
uint32_t DqAreaNorm(uint32_t scale) {
  if (scale == 0) return 1;
  const uint64_t sq = static_cast<uint64_t>(scale) * scale;
  const uint64_t n = (1ull << 30) / sq;
  return n < 1 ? 1 : static_cast<uint32_t>(n);
}

namespace {

// The skin-label integral over the skin region and the frame's skin coverage.
void BuildSkinIntegral(DqDetector* d, int32_t newFrame) {
  DqFrameStats* st = d->stats;
  const GtRect sr = d->cur.skinRegion;
  if (!st->skinMapOn) return;
  if (static_cast<int64_t>(sr.width) * sr.height <= 0) {
    st->skinMapOn = 0;
    return;
  }
  DqBuffer* map = d->cur.skinMap;
  const int32_t mapW = static_cast<int32_t>(map->width), mapH = static_cast<int32_t>(map->height);
  if (mapW == 0 || mapH == 0) {
    st->skinMapOn = 0;
    return;
  }
  auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  // The label map is addressed at half the frame's resolution, and the rectangle is rounded
  // outward so that partly covered cells count. For x = 3 and width 4, c0 is 1 and cw is (3 + 4 +
  // 1) / 2 - 1 = 3, which are cells 1 to 3 for pixels 3 to 6.
  const int32_t c0 = clamp(sr.x >> 1, 0, mapW - 1), r0 = clamp(sr.y >> 1, 0, mapH - 1);
  int32_t cw = (sr.x + sr.width + 1) / 2 - (sr.x >> 1);
  int32_t ch = (sr.y + sr.height + 1) / 2 - (sr.y >> 1);
  if (c0 + cw > mapW) cw = mapW - c0;
  if (r0 + ch > mapH) ch = mapH - r0;
  const GtRect skinRect = {c0, r0, cw, ch};
  uint32_t* si = static_cast<uint32_t*>(d->cur.skinIntegral->pixels);
  // Labels are summed raw, without a curve, and over the whole skin region even when the luma sums
  // cover only a slice.
  DqBuildIntegral(map->width, static_cast<const uint8_t*>(map->pixels), map->width, si, nullptr,
                  &skinRect, 0);
  const uint32_t area = static_cast<uint32_t>(sr.width >> 1) * static_cast<uint32_t>(sr.height >> 1);
  // 1024 stands for 1.0 in these factors. It is also the neutral value when the frame is not new
  // or when level or area is zero, either of which would otherwise be a divisor.
  if (!newFrame || st->level == 0 || area == 0) {
    st->coverageFactor = st->halfCoverage = st->fullCoverage = 1024;
  } else {
    const int32_t col = (sr.width >> 1) - 1 + (sr.x / 2 - 1 > 0 ? sr.x / 2 - 1 : 0);
    const int32_t row = (sr.height >> 1) - 1 + (sr.y / 2 - 1 > 0 ? sr.y / 2 - 1 : 0);
    const uint32_t total = si[static_cast<int64_t>(clamp(row, 0, mapH - 1)) * map->width +
                              clamp(col, 0, mapW - 1)];
    // With level 4, a total of 1000 and area 500, the factor is (250 << 10) / 500 = 512. The half
    // and full figures ignore level and come to 1024 and 2048 here, so both end at 1024.
    const uint64_t cf = (static_cast<uint64_t>(total / st->level) << 10) / area;
    const int64_t half = (static_cast<int64_t>(total >> 1) << 10) / area;
    const int64_t full = (static_cast<int64_t>(total) << 10) / area;
    st->coverageFactor = cf > 1024 ? 1024 : static_cast<int32_t>(cf);
    st->halfCoverage = (half < 0 || half > 1023) ? 1024 : static_cast<int32_t>(half);
    st->fullCoverage = (full < 0 || full > 1023) ? 1024 : static_cast<int32_t>(full);
  }
}

}  // namespace

// Returns 0 with nothing changed when there is no frame or the region leaves it, otherwise 1. For
// a new video frame rect is also an output: its y and height come back as the rows built by this
// call.
int32_t DqSetSearchRegion(DqDetector* d, GtRect* rect, int32_t newFrame) {
  DqBuffer* frame = d->cur.frame;
  if (!frame) return 0;
  const int64_t W = frame->width, H = frame->height;
  if (rect->x < 0 || rect->y < 0 || static_cast<int64_t>(rect->x) + rect->width - 1 >= W ||
      static_cast<int64_t>(rect->y) + rect->height - 1 >= H) {
    return 0;
  }
  uint32_t continuation = 0;
  const GtRect whole = *rect;
  GtRect build = *rect;
  const bool cycle = (d->flags & DQ_FLAG_VIDEO) && newFrame;
  if (cycle && rect->width > 0 && rect->height > 0) {
    // Only this frame's share of the scan cycle's rows is built; the rows
    // above it are continued.
    const uint64_t F = d->scanCycleIndex, P = d->pub.cyclePercent;
    const uint64_t rw = static_cast<uint32_t>(rect->width);
    const uint64_t last = rw * static_cast<uint32_t>(rect->height) - 1;
    const uint64_t first = P != 0 && F <= P / 100 ? last * (100 * F) / P : last;
    // With P = 100 and a region of 10 by 8, last is 79. Frame 0 runs from 0 to 79 and builds all
    // eight rows; frame 1 starts and ends at 79 and builds only the eighth.
    const uint64_t end = P != 0 && F < P / 100 ? last * (100 + 100 * F) / P : last;
    build.y = static_cast<int32_t>(rect->y + static_cast<int64_t>(first / rw));
    int64_t h = rect->y + static_cast<int64_t>(end / rw) - build.y + 1;
    if (build.y + h > static_cast<int64_t>(rect->y) + rect->height) {
      h = static_cast<int64_t>(rect->y) + rect->height - build.y;
    }
    build.height = static_cast<int32_t>(h);
    rect->y = build.y;
    rect->height = build.height;
    // A slice that starts at the region's top must not add the row above, which lies outside the
    // region.
    continuation = build.y != whole.y ? 1 : 0;
  }
  // Everything up to the matching call at the end works on d->cur as this swap leaves it, which is
  // why frame is read again. Both calls hang on the same condition and must stay paired.
  if (cycle) DqSwapFrames(d);
  frame = d->cur.frame;
  d->viewOutOfPlane = 0;
  d->areaNorm = DqAreaNorm(d->scale);
  const uint8_t* curve = DqCurveForClass(d->stats->brightnessClass);
  const uint8_t* luma = static_cast<const uint8_t*>(frame->pixels);
  if (build.width > 0 && build.height > 0) {
    DqBuildIntegral(frame->width, luma, d->cur.integral->width,
                    static_cast<uint32_t*>(d->cur.integral->pixels), curve, &build, continuation);
    DqBuildSquaredIntegral(frame->width, luma, d->cur.squared->width,
                           static_cast<uint32_t*>(d->cur.squared->pixels), d->sqShift, curve,
                           &build, continuation);
  }
  // The detector holds the whole region, also when only a slice was built.
  d->cur.searchRegion = whole;
  d->searchRegion = whole;
  d->luma = frame;
  d->integral = d->cur.integral;
  d->squared = d->cur.squared;
  BuildSkinIntegral(d, newFrame);
  if (cycle) DqSwapFrames(d);
  return 1;
}

// The base cell lies one row above and one column left of the summed pixels, as the integral
// includes its own cell. Unsigned wrap-around cancels in the four-term difference. Threshold is
// per pixel in 1/65536 units: area 100 and threshold 32768 need a sum of at least 50.
int32_t DqRectSumTest(const DqBuffer* integral, uint32_t base, uint32_t width,
                      uint32_t heightOffset, uint32_t area, uint32_t threshold) {
  const uint32_t* I = static_cast<const uint32_t*>(integral->pixels);
  const uint32_t s = I[base + width + heightOffset] + I[base] - I[base + heightOffset] -
                     I[base + width];
  return s >= static_cast<uint32_t>(static_cast<uint64_t>(area * threshold) >> 16) ? 1 : 0;
}
