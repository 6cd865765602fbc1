// Skin smoothing region blend: for one region record, the outer and inner
// rectangles at smoothing resolution, the weight and smoothed planes from the
// core, their filters, the region's tone limits, and the band-by-band blend
// into the bound image by the chosen upsample-blend kernels.
#include <string.h>

#include "fx/skin.h"
#include "zbkit/boxfilter.h"
#include "gt/image.h"
#include "skin_internal.h"
#include "skin_smoothing.h"
#include "skin_tables.h"

namespace {

using fxskin::PlaneRow;
using fxskin::RoundQ10;

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Mean luma of a face or region box mapped into the working copy:
// min(a - a / 8, b) with a the mean over the box and b the mean over its
// pixels that the skin map marks as region skin (0 for an empty box).
int32_t RegionMeanLuma(const ZbBeautifier* b, const GtRect& face) {
  const GtImage& work = b->workingImage;
  const GtImage& mask = b->maskImage;
  int32_t step, offset;
  if (!fxskin::LumaLayout(work.format, &step, &offset) || work.planes[0].data == nullptr) {
    return 0;
  }
  const int32_t W = work.width, H = work.height;
  const int64_t rw = fxskin::RatioQ10(W, b->detectionWidth);
  const int64_t rh = fxskin::RatioQ10(H, b->detectionHeight);
  const int64_t x0 = Max64(RoundQ10(face.x * rw), 0);
  const int64_t y0 = Max64(RoundQ10(face.y * rh), 0);
  const int64_t x1 = Min64(RoundQ10((static_cast<int64_t>(face.x) + face.width - 1) * rw), W - 1);
  const int64_t y1 =
      Min64(RoundQ10((static_cast<int64_t>(face.y) + face.height - 1) * rh), H - 1);
  const bool haveMask = mask.planes[0].data != nullptr && mask.width == W && mask.height == H;
  int64_t sum = 0, count = 0, skinSum = 0, skinCount = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const uint8_t* row = PlaneRow(work.planes[0], y);
    const uint8_t* m = haveMask ? PlaneRow(mask.planes[0], y) : nullptr;
    for (int64_t x = x0; x <= x1; ++x) {
      const int32_t v = row[step * x + offset];
      sum += v;
      ++count;
      if (m != nullptr && m[x] > 1) {
        skinSum += v;
        ++skinCount;
      }
    }
  }
  // Means of an empty box count as 0.
  int64_t a = count > 0 ? sum / count : 0;
  if (a > 255) a = 255;
  const int64_t bm = skinCount > 0 ? skinSum / skinCount : 0;
  const int64_t m = a - (a >> 3);
  return static_cast<int32_t>(m < bm ? m : bm);
}

// Processed position of the centre of low-resolution sample u (Q10 ratio r).
inline int64_t Centre(int64_t u, int64_t r, int32_t origin) {
  return RoundQ10(((u * 128 + 64) * r) >> 7) - origin;
}

}  // namespace

int32_t SmoothSkinRegion(ZbBeautifier* b, const FaceWork* record, bool* blended) {
  *blended = false;
  Heap* heap = b->heap;
  // 1. The core reads a copy of the record.
  FaceWork copy = *record;
  const GtRect& f = copy.input.face;
  const int64_t x = f.x, y = f.y, w = f.width, h = f.height;
  const GtImage& bound = b->boundImage;
  const int32_t maskW = b->maskImage.width, maskH = b->maskImage.height;
  const int32_t sw = b->smoothingWidth, sh = b->smoothingHeight;
  if (b->columnBuffer == nullptr) return ZB_INVALID_ARGUMENT;
  // Sizes that would divide by zero leave nothing to blend.
  if (sw < 2 || sh < 2 || maskW <= 0 || maskH <= 0 || b->detectionWidth <= 0 ||
      b->detectionHeight <= 0 || b->processedWidth <= 0 || b->processedHeight <= 0) {
    return ZB_NOT_APPLICABLE;
  }
  const int64_t maskToProcX = fxskin::RatioQ10(maskW, b->processedWidth);
  const int64_t maskToProcY = fxskin::RatioQ10(maskH, b->processedHeight);
  const int64_t maskToSmoothX = fxskin::RatioQ10(maskW, sw);
  const int64_t maskToSmoothY = fxskin::RatioQ10(maskH, sh);
  if (maskToProcX == 0 || maskToProcY == 0 || maskToSmoothX == 0 || maskToSmoothY == 0) {
    return ZB_NOT_APPLICABLE;
  }

  // 2-3. Regions outside the faces that are too dark are left alone.
  const int32_t m = RegionMeanLuma(b, f);
  if (copy.isFace == 0 && copy.regionInFace == 0 && m < 70) return ZB_OK;

  // 4. Outer rectangle, smoothing coordinates.
  const int64_t ex = RoundQ10(2097152 / maskToProcX) + 8;
  const int64_t ey = RoundQ10(2097152 / maskToProcY) + 8;
  const int64_t e = Max64(ex, ey) + 2;
  const int64_t sx = fxskin::RatioQ10(sw, b->detectionWidth);
  const int64_t sy = fxskin::RatioQ10(sh, b->detectionHeight);
  const int64_t left = (x * sx) >> 10, top = (y * sy) >> 10;
  const int64_t right = ((x + w) * sx) >> 10, bottom = ((y + h) * sy) >> 10;
  const int64_t ox = Max64(left - e, 0) & ~int64_t{1};
  const int64_t oy = Max64(top - e, 0);
  const int64_t ow = Min64(right + e - ox, sw - ox) & ~int64_t{1};
  const int64_t oh = Min64(bottom + e - 1 - oy, sh - oy) & ~int64_t{1};
  b->smoothingRect = GtRect{static_cast<int32_t>(ox), static_cast<int32_t>(oy),
                            static_cast<int32_t>(ow), static_cast<int32_t>(oh)};

  // 5. Weight plane and smoothed plane.
  GtImage weights;
  memset(&weights, 0, sizeof(weights));
  int32_t status = CreateGrayImage(heap, &weights, static_cast<int32_t>(ow),
                                   static_cast<int32_t>(oh));
  if (status != ZB_OK) return status;
  memset(weights.planes[0].data, 0, static_cast<size_t>(ow * oh));
  GtImage* low = &b->workImage;

  status = SmoothSkinCore(b, &weights, &b->smoothingRect, &copy);
  // 6. Plane filters.
  if (status == ZB_OK) {
    const int32_t smaller = weights.width < weights.height ? weights.width : weights.height;
    if (b->smoothingType == 3) {
      const int32_t band = smaller < 221 ? 3 : 6;
      const uint32_t box = smaller < 221 ? 6 : 12;
      for (int32_t r = 0; r < weights.height; ++r) {
        uint8_t* row = fxskin::PlaneRowMut(weights.planes[0], r);
        if (r < band || r >= weights.height - band) {
          memset(row, 0, static_cast<size_t>(weights.width));
        } else {
          const int32_t edge = band < weights.width ? band : weights.width;
          memset(row, 0, static_cast<size_t>(edge));
          memset(row + weights.width - edge, 0, static_cast<size_t>(edge));
        }
      }
      status = BoxFilterPlane(b, &weights, nullptr, box);
      if (status == ZB_OK) {
        const int32_t lowSmaller = low->width < low->height ? low->width : low->height;
        status = BoxFilterPlane(b, low, nullptr, lowSmaller < 221 ? 6 : 12);
      }
    } else {
      if ((static_cast<int64_t>(b->detectionWidth) * 2) / sw < 5 && smaller > 64) {
        status = SkinSmoothRowSums(b, &weights);
      }
      if (status == ZB_OK) status = SkinSmoothRowSums(b, low);
    }
  }

  // 7. Inner rectangle: the samples whose bands are blended.
  const int64_t ix = RoundQ10(2097152 / maskToSmoothX) + 8;
  const int64_t iy = RoundQ10(2097152 / maskToSmoothY) + 8;
  const int64_t ix0 = Max64(left - ix, 0) & ~int64_t{1};
  const int64_t iy0 = Max64(top - iy, 0);
  const int64_t iw = Min64(ix + right - 1 - ix0, sw - ix0 - 1) & ~int64_t{1};
  const int64_t ih = Min64(iy + bottom - 1 - iy0, sh - iy0 - 1) & ~int64_t{1};
  if (status == ZB_OK && (ix0 < ox || ix0 + iw > ox + ow || iy0 < oy || iy0 + ih > oy + oh)) {
    status = ZB_FAILED;
  }

  // 8. Tone limits of this region.
  int32_t darkLimit = 0;
  if (status == ZB_OK) {
    const int32_t K = SmoothStrengthOfLevel(b->smoothingLevel);
    const int32_t s = static_cast<int32_t>(fxskin::RoundQ7(((K >> 1) + 128) * 5));
    const int32_t mc = m < 60 ? 60 : (m > 200 ? 200 : m);
    for (int32_t j = 0; j < 256; ++j) {
      const int32_t mid = (j + mc) >> 1;
      const int32_t nearLimit = static_cast<int32_t>(fxskin::RoundQ7(mid * 102));
      const int32_t farLimit = static_cast<int32_t>(fxskin::RoundQ7(mid * 90));
      b->skinToneLimitNear[j] = static_cast<uint8_t>((nearLimit > 60 ? nearLimit : 60) - s);
      b->skinToneLimitFar[j] = static_cast<uint8_t>((farLimit > 60 ? farLimit : 60) - s);
    }
    darkLimit = mc - s;
  }

  // 9. Kernels.
  UpsampleBlendFn mainKernel = nullptr, lastKernel = nullptr;
  if (status == ZB_OK &&
      !ChooseUpsampleKernels(bound.format, b->smoothingType, b->smoothingQuality, &mainKernel,
                             &lastKernel)) {
    status = ZB_INVALID_ARGUMENT;
  }

  // 10. Bands.
  if (status == ZB_OK) {
    const int64_t rx = fxskin::RatioQ10(b->processedWidth, sw);
    const int64_t ry = fxskin::RatioQ10(b->processedHeight, sh);
    const int32_t W = bound.width, H = bound.height;
    const int64_t rowEnd = iy0 + ih;  // inner rows iy0 .. rowEnd - 1
    const int64_t colEnd = ix0 + iw;
    auto cx = [&](int64_t u) { return Centre(u, rx, b->boundOriginX); };
    auto cy = [&](int64_t r) { return Centre(r, ry, b->boundOriginY); };
    int32_t lumaStep = 1, lumaOffset = 0;
    fxskin::LumaLayout(bound.format, &lumaStep, &lumaOffset);

    // Rows: the first band starts at the first centre, or at row 0 when the
    // centres of the leading rows lie above the image.
    int64_t r = iy0;
    int64_t start = cy(r);
    if (ih < 1 || start >= H) {
      status = ZB_NOT_APPLICABLE;
    } else if (start < 0) {
      while (r + 1 < rowEnd && cy(r + 1) < 0) ++r;
      if (r + 1 >= rowEnd) status = ZB_NOT_APPLICABLE;
      start = 0;
    }
    // Columns, the same way; then the block widths while they stay inside
    // the image, the last one cut at the right edge.
    int64_t u = ix0;
    int64_t colStart = cx(u);
    int32_t widths = 0;
    if (status == ZB_OK) {
      if (iw < 1 || colStart >= W) {
        status = ZB_NOT_APPLICABLE;
      } else {
        if (colStart < 0) {
          while (u + 1 < colEnd && cx(u + 1) < 0) ++u;
          if (u + 1 >= colEnd) status = ZB_NOT_APPLICABLE;
          colStart = 0;
        }
      }
    }
    if (status == ZB_OK) {
      int64_t end = colStart;
      const int32_t capacity = b->boundWidth < W ? b->boundWidth : W;
      for (int64_t c = u; c < colEnd && widths < capacity; ++c) {
        const int64_t next = cx(c + 1);
        const int64_t width = next - (c == u ? colStart : cx(c));
        if (end + width <= W) {
          b->columnBuffer[widths++] = static_cast<int32_t>(width);
          end += width;
        } else {
          if (width >= 2 && W - end >= 1) b->columnBuffer[widths++] = static_cast<int32_t>(W - end);
          break;
        }
      }
      if (widths == 0) status = ZB_NOT_APPLICABLE;
    }

    if (status == ZB_OK) {
      const GtPlane& luma = bound.planes[0];
      uint8_t* dst = luma.data + static_cast<ptrdiff_t>(start) * luma.stride +
                     static_cast<ptrdiff_t>(colStart) * lumaStep + lumaOffset;
      const int32_t ps = weights.planes[0].stride;
      const uint8_t* wRow = weights.planes[0].data + (r - oy) * ps + (u - ox);
      const uint8_t* lRow = low->planes[0].data + (r - oy) * low->planes[0].stride + (u - ox);
      const uint32_t* counts = reinterpret_cast<const uint32_t*>(b->columnBuffer);
      const int64_t innerRows = rowEnd - r;
      const int64_t den = static_cast<int64_t>(b->faceWorkCount) * innerRows;
      const int64_t planeEnd = oy + weights.height;  // first row past the planes
      int64_t k = 0;
      bool finished = false;
      // 4. Every row with a following inner row, while its band stays above
      // the image's bottom.
      while (r + 1 < rowEnd) {
        const int64_t hb = cy(r + 1) - start;
        if (start + hb >= H) break;
        mainKernel(wRow, lRow, dst, widths, static_cast<int32_t>(hb), counts, luma.stride, ps,
                   darkLimit, b->skinToneLimitNear, b->skinToneLimitFar);
        const int32_t value = den > 0 ? static_cast<int32_t>((180 + 90 * k) / den) : 0;
        if (fxskin::ReportProgress(b, value) != 0) {
          status = ZB_CANCELLED;
          finished = true;
          break;
        }
        dst += static_cast<ptrdiff_t>(hb) * luma.stride;
        start += hb;
        wRow += ps;
        lRow += low->planes[0].stride;
        ++r;
        ++k;
      }
      // 5. The final band.
      if (!finished) {
        const int64_t hb = cy(r + 1) - start;
        UpsampleBlendFn kernel = nullptr;
        int64_t rows = hb;
        if (start + hb > H) {
          // Cut by the image's bottom. The main kernel reads the plane row
          // below; past the planes only the last-band kernel, which reads
          // none, may run.
          rows = H - start;
          if (hb >= 2 && rows > 0) kernel = r + 1 < planeEnd ? mainKernel : lastKernel;
        } else {
          kernel = r + 1 >= rowEnd ? lastKernel : mainKernel;
        }
        if (kernel != nullptr) {
          kernel(wRow, lRow, dst, widths, static_cast<int32_t>(rows), counts, luma.stride, ps,
                 darkLimit, b->skinToneLimitNear, b->skinToneLimitFar);
          const int32_t value = den > 0 ? static_cast<int32_t>((innerRows - 1) * 90 / den) : 0;
          if (fxskin::ReportProgress(b, value) != 0) status = ZB_CANCELLED;
        }
        if (status == ZB_OK) *blended = true;
      }
    }
  }

  // 11. Both planes go back on every path.
  GtImageFree(heap, &weights);
  fxskin::FreeImageIfHeld(heap, low);
  return status;
}
