// Image binding: the descriptor of the call's image, its NV21 chroma turned
// into NV12 order in place, the per-format routines, the detection and
// working sizes with their Q10 ratios, and the progress callback. Also the
// mirror correlations that binding installs for the face analysis.
#include <string.h>

#include "beautifier_internal.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "zbkit/formatfx.h"

namespace {

constexpr int32_t kMaxBoundSide = 32768;

struct FormatRoutines {
  GtFormat format;
  PixelReader reader;
  HighlightBlendFn highlightBlend;
  MirrorCorrelationFn mirrorCorrelation;
  LumaCompareFn lumaCompare;
};

const FormatRoutines kFormatRoutines[] = {
    {GT_FORMAT_YUYV, ReadPixelYuyv, HighlightBlendPacked, MirrorCorrelationPacked,
     RectLumaComparePacked},
    {GT_FORMAT_UYVY, ReadPixelUyvy, HighlightBlendPacked, MirrorCorrelationPacked,
     RectLumaComparePacked},
    {GT_FORMAT_YUV444_PLANAR, ReadPixelYuv444Planar, HighlightBlendPlanar,
     MirrorCorrelationPlanar, RectLumaComparePlanar},
    {GT_FORMAT_YUV422_PLANAR, ReadPixelYuv422Planar, HighlightBlendPlanar,
     MirrorCorrelationPlanar, RectLumaComparePlanar},
    {GT_FORMAT_NV12, ReadPixelNv12, HighlightBlendPlanar, MirrorCorrelationPlanar,
     RectLumaComparePlanar},
    {GT_FORMAT_I420, ReadPixelI420, HighlightBlendPlanar, MirrorCorrelationPlanar,
     RectLumaComparePlanar},
};

const FormatRoutines* RoutinesFor(GtFormat format) {
  for (const FormatRoutines& r : kFormatRoutines) {
    if (r.format == format) return &r;
  }
  return nullptr;
}

// (a << 10) / b, unsigned and truncating; b is never 0 here.
int32_t RatioQ10(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(a)) << 10) /
                              static_cast<uint32_t>(b));
}

// Scales the longer side down to limit (when it is above) and the shorter
// side with it, both rounded down to even. landscape picks which side is
// taken as the longer one (the callers differ on a square image only in
// name: the result is the same).
void FitLongSide(int32_t width, int32_t height, int32_t limit, bool landscape, int32_t* outW,
                 int32_t* outH) {
  const uint64_t w = static_cast<uint32_t>(width);
  const uint64_t h = static_cast<uint32_t>(height);
  uint64_t dw, dh;
  if (!landscape) {
    dh = h < static_cast<uint64_t>(limit) ? h : static_cast<uint64_t>(limit);
    dw = w * dh / h;
  } else {
    dw = w < static_cast<uint64_t>(limit) ? w : static_cast<uint64_t>(limit);
    dh = h * dw / w;
  }
  *outW = static_cast<int32_t>(dw & ~static_cast<uint64_t>(1));
  *outH = static_cast<int32_t>(dh & ~static_cast<uint64_t>(1));
}

}  // namespace

void SwapChromaPairs(const GtImage* image) {
  const GtPlane& p = image->planes[1];
  if (p.data == nullptr || p.stride <= 0 || (p.stride & 1) != 0) return;
  const int32_t rows = image->height / 2;
  const int32_t pairs = p.stride / 2;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = p.data + static_cast<size_t>(r) * static_cast<size_t>(p.stride);
    for (int32_t k = 0; k < pairs; ++k) {
      const uint8_t t = row[2 * k];
      row[2 * k] = row[2 * k + 1];
      row[2 * k + 1] = t;
    }
  }
}

int32_t BindImage(ZbBeautifier* b, uint32_t mode, const GtImage* reference, GtImage* image,
                  ZbProgressCallback callback, void* context) {
  if (image == nullptr) return ZB_INVALID_ARGUMENT;

  const GtFormat boundFormat = image->format == GT_FORMAT_NV21 ? GT_FORMAT_NV12 : image->format;
  const FormatRoutines* routines = RoutinesFor(boundFormat);
  if (routines == nullptr) {
    b->boundImage = *image;
    b->boundImageSwapped = 0;
    b->boundWidth = image->width;
    b->boundHeight = image->height;
    b->pixelReader = nullptr;
    return ZB_UNSUPPORTED;
  }

  // Every size is derived and checked before the caller's chroma is touched,
  // so a refused image goes back exactly as it came.
  // Sides of 32,768 and more are refused: the effects' fixed-point geometry
  // (ratios between the working, detection and processed sizes) is built for
  // sides that fit 15 bits. A reference is never larger than the image.
  const int32_t width = image->width;
  const int32_t height = image->height;
  if (width <= 0 || height <= 0 || width >= kMaxBoundSide || height >= kMaxBoundSide) {
    return ZB_INVALID_ARGUMENT;
  }
  int32_t detW, detH;
  if (reference != nullptr) {
    if (reference->width <= 0 || reference->height <= 0) return ZB_INVALID_ARGUMENT;
    detW = reference->width & ~1;
    detH = reference->height & ~1;
  } else {
    FitLongSide(width, height, 1024, width > height, &detW, &detH);
  }
  int32_t workW, workH;
  FitLongSide(width, height, 320, height < width, &workW, &workH);
  if (detW == 0 || detH == 0 || workW == 0 || workH == 0) return ZB_INVALID_ARGUMENT;
  if (detW > width || detH > height) return ZB_INVALID_ARGUMENT;

  b->boundImage = *image;
  b->boundImageSwapped = 0;
  if (image->format == GT_FORMAT_NV21) {
    b->boundImage.format = GT_FORMAT_NV12;
    b->boundImageSwapped = 1;
    SwapChromaPairs(image);
  }
  b->boundWidth = width;
  b->boundHeight = height;
  b->pixelReader = routines->reader;
  b->highlightBlend = routines->highlightBlend;
  b->mirrorCorrelation = routines->mirrorCorrelation;
  b->lumaCompare = routines->lumaCompare;
  b->ownsWorkingImage = mode == 0 ? 1 : 0;
  b->noReferenceImage = reference == nullptr ? 1 : 0;

  b->referenceImageSwapped = 0;
  if (reference != nullptr) {
    b->detectionImage = *reference;
    if (reference->format == GT_FORMAT_NV21) {
      b->detectionImage.format = GT_FORMAT_NV12;
      b->referenceImageSwapped = 1;
      SwapChromaPairs(reference);
    }
  } else {
    memset(&b->detectionImage, 0, sizeof(b->detectionImage));
  }
  b->detectionWidth = detW;
  b->detectionHeight = detH;
  b->workingWidth = workW;
  b->workingHeight = workH;
  b->processedWidth = width;
  b->processedHeight = height;

  b->detectionToProcessedY = RatioQ10(height, detH);
  b->detectionToProcessedX = RatioQ10(width, detW);
  b->workingToProcessedY = RatioQ10(height, workH);
  b->workingToProcessedX = RatioQ10(width, workW);
  b->processedToDetectionY = RatioQ10(detH, height);
  b->processedToDetectionX = RatioQ10(detW, width);

  b->progressContext = context;
  b->progressCallback = callback != nullptr ? callback : NoProgress;
  b->lightingClass = 1;
  b->minRegionArea = static_cast<int32_t>(static_cast<uint64_t>(workW) *
                                          static_cast<uint64_t>(workH) * 75 / 76800);
  return ZB_OK;
}

// ---------------------------------------------------------------------------
// Mirror correlation.

namespace {

// Row r, pixel i of rectangle a pairs with row r, pixel (width - 1 - i) from
// the right edge of rectangle b. The luma of pixel x lies at byte
// step * x + offset of its row.
int32_t MirrorCorrelation(const GtImage* image, const GtRect* a, const GtRect* b2, int32_t step,
                          int32_t offset) {
  if (GtImageIsValid(image) == 0 || a == nullptr || b2 == nullptr) return 0;
  if (a->width <= 0 || a->height <= 0 || b2->width <= 0 || b2->height <= 0) return 0;
  const GtPlane& plane = image->planes[0];
  if (plane.data == nullptr || plane.stride <= 0) return 0;
  // Every sample read must lie inside the image: a, and the a.width columns
  // ending at b's right edge over a.height rows from b's top.
  const int64_t bLeft = static_cast<int64_t>(b2->x) + b2->width - a->width;
  const int64_t bRight = static_cast<int64_t>(b2->x) + b2->width;  // exclusive
  if (a->x < 0 || a->y < 0 || static_cast<int64_t>(a->x) + a->width > image->width ||
      static_cast<int64_t>(a->y) + a->height > image->height) {
    return 0;
  }
  if (bLeft < 0 || b2->y < 0 || bRight > image->width ||
      static_cast<int64_t>(b2->y) + a->height > image->height) {
    return 0;
  }
  if (static_cast<int64_t>(step) * image->width + offset - (step - 1) > plane.stride) return 0;

  int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int32_t r = 0; r < a->height; ++r) {
    const uint8_t* rowA = plane.data + static_cast<size_t>(a->y + r) * plane.stride;
    const uint8_t* rowB = plane.data + static_cast<size_t>(b2->y + r) * plane.stride;
    for (int32_t i = 0; i < a->width; ++i) {
      const int64_t x = rowA[static_cast<size_t>(step) * (a->x + i) + offset];
      const int64_t y = rowB[static_cast<size_t>(step) * (bRight - 1 - i) + offset];
      sx += x;
      sy += y;
      sxx += x * x;
      syy += y * y;
      sxy += x * y;
    }
  }
  // The products are formed at 128 bits so that large rectangles cannot
  // overflow; for every rectangle whose sums fit 64 bits the result is the
  // same as the 64-bit formula.
  typedef __int128 Wide;
  const Wide n = static_cast<Wide>(a->width) * a->height;
  const Wide n2 = n * n;
  const Wide L = (2048 * static_cast<Wide>(sx) * sy + 6659 * n2) /
                 (static_cast<Wide>(sx) * sx + static_cast<Wide>(sy) * sy + ((6659 * n2) >> 10));
  const Wide num = (2048 * (n * sxy - static_cast<Wide>(sx) * sy) + 59927 * n2) * L;
  const Wide den = n * (sxx + syy) - static_cast<Wide>(sx) * sx - static_cast<Wide>(sy) * sy +
                   ((59927 * n2) >> 10);
  const int64_t v = static_cast<int64_t>(num / den);
  const int64_t rounded = (((v < 0 ? v - 1 : v) >> 9) + 1) >> 1;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rounded)));
}

}  // namespace

int32_t MirrorCorrelationPacked(ZbBeautifier*, const GtImage* image, const GtRect* a,
                                const GtRect* b2) {
  if (image == nullptr) return 0;
  return MirrorCorrelation(image, a, b2, 2, image->format == GT_FORMAT_UYVY ? 1 : 0);
}

int32_t MirrorCorrelationPlanar(ZbBeautifier*, const GtImage* image, const GtRect* a,
                                const GtRect* b2) {
  return MirrorCorrelation(image, a, b2, 1, 0);
}
