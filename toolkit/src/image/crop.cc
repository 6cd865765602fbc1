// Crops and working copies (contracts in gt/crop.h).
#include "gt/crop.h"

#include <cstring>

#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "gt/resample.h"
#include "image_internal.h"

namespace {

using gtimg::Row;

// Valid, and every plane in use has data and a stride that holds a row.
bool SourceUsable(const GtImage* src) {
  // GtImageIsValid runs first so that *src is dereferenced only once it has passed; PlanesUsable
  // then checks the data pointer and stride of each plane the format uses.
  return GtImageIsValid(src) && gtimg::PlanesUsable(*src);
}

// Each side advances by its own stride, so source and destination may be padded differently. A
// count of zero or fewer rows or bytes copies nothing.
void CopyRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
              int64_t rows, int64_t bytes) {
  if (bytes <= 0) return;
  for (int64_t r = 0; r < rows; ++r) {
    std::memcpy(dst + r * dstStride, src + r * srcStride, static_cast<size_t>(bytes));
  }
}

// Same size and format, every plane in use copied row by row (rows of out's
// stride; 4:2:0 chroma planes with half the rows).
int32_t SameSizeCopy(Heap* heap, const GtImage* src, GtImage* out) {
  int32_t r = GtImageAlloc(heap, out, src->width, src->height, src->format);
  if (r != ZB_OK) return r;
  const int32_t planes = GtFormatPlaneCount(src->format);
  for (int32_t p = 0; p < planes; ++p) {
    // The copy below takes out's stride as its byte count, so a source row must be at least that
    // long or the read would run past it. All planes are checked before any is copied, and the
    // fresh allocation is given back on refusal.
    if (src->planes[p].stride < out->planes[p].stride) {
      GtImageFree(heap, out);
      return ZB_INVALID_ARGUMENT;
    }
  }
  for (int32_t p = 0; p < planes; ++p) {
    CopyRows(src->planes[p].data, src->planes[p].stride, out->planes[p].data,
             out->planes[p].stride, gtimg::PlaneRows(src->format, p, src->height),
             out->planes[p].stride);
  }
  return ZB_OK;
}

// Gate for FillResampled, whose default branch treats whatever it does not name as three-byte
// pixels. A format added here without a matching case there would be read with the wrong pixel
// size.
bool HasResampleRule(GtFormat f) {
  switch (f) {
    case GT_FORMAT_RGB24: case GT_FORMAT_YUV444: case 0x50000009:  // three-byte pixels
    case GT_FORMAT_RGBX32:
    case GT_FORMAT_NV12: case GT_FORMAT_NV21:
    case GT_FORMAT_I420: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_GRAY:
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY:
      return true;
    default:
      return false;
  }
}

// Fills out (already allocated at its target size) from the whole source.
void FillResampled(const GtImage* src, GtImage* out) {
  // Steps are 16.16 fixed point and rounded down, so the last sample stays inside the source.
  // Width 100 to 40 gives 163840, which is 2.5 pixels, and samples 0, 1, 2, 3 read columns 0, 2,
  // 5, 7.
  const uint64_t stepX = (static_cast<uint64_t>(src->width) << 16) / out->width;
  const uint64_t stepY = (static_cast<uint64_t>(src->height) << 16) / out->height;
  GtImageView view = {};
  // The view borrows the source's plane pointers, so it must not be passed to GtImageViewFree,
  // which would free the caller's pixels.
  view.image = *src;
  const GtRect all = {0, 0, src->width, src->height};
  switch (src->format) {
    case GT_FORMAT_RGBX32: {
      uint64_t ypos = 0;
      for (int64_t j = 0; j < out->height; ++j, ypos += stepY) {
        const uint8_t* row = Row(src->planes[0], static_cast<int64_t>(ypos >> 16));
        uint8_t* o = Row(out->planes[0], j);
        uint64_t pos = 0;
        for (int64_t i = 0; i < out->width; ++i, pos += stepX) {
          const uint8_t* s = row + 4 * static_cast<int64_t>(pos >> 16);
          o[4 * i] = s[2];
          o[4 * i + 1] = s[1];
          o[4 * i + 2] = s[0];
          o[4 * i + 3] = s[3];
        }
      }
      break;
    }
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      ResampleNearestPlaneRect(&view, &all, out);
      break;
    case GT_FORMAT_I420:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_GRAY:
      CropResizePlaneNearest(&view, &all, out);
      break;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
      // ResizeImageNearest's packed rule: start 0, luma and chroma positions
      // kept inside a source of odd width.
      ResizeImageNearest(&view, &all, out);
      break;
    default:  // three-byte pixels
      ResizeRgbNearest(src, out);
      break;
  }
}

// Raises a computed side to 1 and to the evenness the format needs.
void AdjustSize(GtFormat f, uint64_t* w, uint64_t* h) {
  // Integer scaling can bring a thin image's short side to 0. A 1000x3 source bounded to 100 gives
  // height 3 * 100 / 1000 = 0, raised to 1 here and then to 2 for a 4:2:0 format.
  if (*w == 0) *w = 1;
  if (*h == 0) *h = 1;
  const uint32_t family = GtFormatFamilyOf(f);
  if ((family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) && (*w & 1)) ++*w;
  if (family == GT_FAMILY_YUV420 && (*h & 1)) ++*h;
}

int32_t ResampledCopy(Heap* heap, const GtImage* src, uint64_t w, uint64_t h, GtImage* out) {
  // Tested before the allocation, so an unsupported format returns with out untouched. After
  // success the caller owns out's planes.
  if (!HasResampleRule(src->format)) return ZB_UNSUPPORTED;
  if (w > INT32_MAX || h > INT32_MAX) return ZB_INVALID_ARGUMENT;
  int32_t r = GtImageAlloc(heap, out, static_cast<int32_t>(w), static_cast<int32_t>(h),
                           src->format);
  if (r != ZB_OK) return r;
  FillResampled(src, out);
  return ZB_OK;
}

// Working copy with one side bounded by n: longSide picks the longer side,
// otherwise the shorter one.
int32_t WorkingCopyBounded(Heap* heap, const GtImage* src, uint32_t n, GtImage* out,
                           bool longSide) {
  if (!out || n == 0 || !SourceUsable(src)) return ZB_INVALID_ARGUMENT;
  // Sides are widened to 64 bits because h * n and w * n below can exceed 32 bits; the product of
  // two 32-bit values fits.
  const uint64_t w = static_cast<uint32_t>(src->width);
  const uint64_t h = static_cast<uint32_t>(src->height);
  const uint64_t bounded = longSide ? std::max(w, h) : std::min(w, h);
  // A working copy is not enlarged: a bound at or above the chosen side yields a plain copy at the
  // source size.
  if (n >= bounded) return SameSizeCopy(heap, src, out);
  uint64_t nw, nh;
  // The bounded side becomes n and the other follows in proportion, rounded down. For 4000x3000
  // and n = 1000, the long side gives 1000x750 and the short side 1333x1000. A square takes the
  // else branch, where both sides become n.
  const bool widthIsBounded = longSide ? (w > h) : (w < h);
  if (widthIsBounded) {
    nw = n;
    nh = h * n / w;
  } else {
    nh = n;
    nw = w * n / h;
  }
  AdjustSize(src->format, &nw, &nh);
  // Rounding up to an even width can undo the reduction: a 4:2:0 source 4 wide with n = 3 goes
  // from 3 back to 4. Such a result is copied unscaled.
  if (nw >= w) return SameSizeCopy(heap, src, out);
  return ResampledCopy(heap, src, nw, nh, out);
}

}  // namespace

// Frees the planes the format counts, so the format must still be the one the planes were
// allocated for. Clearing the view afterwards leaves null data pointers, which makes a second call
// free nothing.
void GtImageViewFree(Heap* heap, GtImageView* view) {
  if (!view) return;
  const int32_t planes = GtFormatPlaneCount(view->image.format);
  for (int32_t p = 0; p < planes; ++p) {
    if (view->image.planes[p].data) HeapFree(heap, view->image.planes[p].data);
  }
  std::memset(view, 0, sizeof(*view));
}

int32_t CropImage(Heap* heap, const GtRect* rect, const GtImage* src, GtImage* out) {
  if (!out || !SourceUsable(src) || !RectInImage(rect, src->width, src->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  // Alignment works on a local copy, so the caller's rectangle stays as given. From here on sizes
  // come from r, and out may therefore differ in size from the request.
  GtRect r = *rect;
  AlignRectToFormat(&r, src->format);
  int32_t result = GtImageAlloc(heap, out, r.width, r.height, src->format);
  if (result != ZB_OK) return result;

  int64_t bpp;
  switch (src->format) {
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420: case GT_FORMAT_GRAY:
      bpp = 1;
      break;
    case GT_FORMAT_RGB24: case GT_FORMAT_YUV444:
      bpp = 3;
      break;
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YVYU:
      bpp = 2;
      break;
    default:
      return ZB_UNSUPPORTED;
  }
  const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
  CopyRows(Row(src->planes[0], y) + x * bpp, src->planes[0].stride, out->planes[0].data,
           out->planes[0].stride, h, w * bpp);
  // Chroma planes: first row, first byte, rows and bytes per row.
  int64_t cy = y, cx = x, rows = h, bytes = w;
  switch (src->format) {
    // For a rectangle at 10,20 of 64x32, I420 chroma starts at byte 5 of row 10 and copies 16 rows
    // of 32 bytes. NV12 keeps x and w, since each interleaved two-byte pair spans two pixels; x
    // must be even or the copy would start mid-pair.
    case GT_FORMAT_YUV422_PLANAR: cx = x / 2; bytes = w / 2; break;
    case GT_FORMAT_NV12: cy = y / 2; rows = h / 2; break;
    case GT_FORMAT_I420: cy = y / 2; cx = x / 2; rows = h / 2; bytes = w / 2; break;
    default: break;  // 4:4:4 planar keeps the rectangle
  }
  for (int32_t p = 1; p <= 2; ++p) {
    // Formats with fewer planes are handled by this test: a plane that out does not have is
    // skipped, and the source is not touched for it.
    if (!out->planes[p].data) continue;
    CopyRows(Row(src->planes[p], cy) + cx, src->planes[p].stride, out->planes[p].data,
             out->planes[p].stride, rows, bytes);
  }
  return ZB_OK;
}

int32_t WorkingCopyLongSide(Heap* heap, const GtImage* src, uint32_t n, GtImage* out) {
  return WorkingCopyBounded(heap, src, n, out, true);
}

int32_t WorkingCopyShortSide(Heap* heap, const GtImage* src, uint32_t n, GtImage* out) {
  return WorkingCopyBounded(heap, src, n, out, false);
}

int32_t WorkingCopyWidth(Heap* heap, const GtImage* src, int32_t width, int32_t height,
                         GtImage* out) {
  if (!out || !SourceUsable(src)) return ZB_INVALID_ARGUMENT;
  // This comes before the range check, so a source already narrow enough is copied whole whatever
  // height was passed. A width below 1 cannot pass here because a usable source is at least 1
  // wide.
  if (src->width <= width) return SameSizeCopy(heap, src, out);
  if (width < 1 || height < 1) return ZB_INVALID_ARGUMENT;
  return ResampledCopy(heap, src, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                       out);
}

int32_t DownscaleImage(Heap* heap, const GtImage* src, const GtRect* rect, int32_t factor,
                       GtImage* out) {
  if (!out || factor < 1 || !SourceUsable(src) || !RectInImage(rect, src->width, src->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  // Sizes round down, and subsampled formats then drop an odd column or row, whereas AdjustSize
  // rounds up. A 101x51 rectangle with factor 2 gives 50x25, or 50x24 in 4:2:0.
  int32_t w = rect->width / factor;
  int32_t h = rect->height / factor;
  const uint32_t family = GtFormatFamilyOf(src->format);
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) w &= ~1;
  if (family == GT_FAMILY_YUV420) h &= ~1;
  int32_t result = GtImageAlloc(heap, out, w, h, src->format);
  if (result != ZB_OK) return result;
  GtImageView view = {};
  view.image = *src;
  return ResizeImageNearest(&view, rect, out);
}
