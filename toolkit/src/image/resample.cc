// Nearest-neighbour resamplers (contracts in gt/resample.h).
//
// Every routine is a driver over one of three row kernels: 8-bit samples,
// packed 4:2:2 pairs, and interleaved chroma pairs. The kernels add the step
// to a running position and clamp the source index only where the caller
// says the run can leave the source (the image-level drivers do, for
// half-sample chroma starts and odd image sizes).
#include "gt/resample.h"

#include <cstring>

#include "gt/fixmath.h"
#include "gt/image.h"
#include "image_internal.h"

namespace gtimg {

// Positions are Q16: start plus a running step, whose integer part is the source index. With start
// 0.5, step 2 and limit 5, outputs 0 to 3 want columns 0, 2, 4 and 6; the first three are read and
// the fourth repeats column 4. Both limits must be at least 1, or the clamp would yield index -1.
void SamplePlane(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                 int64_t dw, int64_t dh, const Axis& ax, const Axis& ay) {
  if (dw <= 0 || dh <= 0) return;
  // The column positions are the same for all rows, so the count of outputs that need no clamp is
  // found once, and the loops over them carry no test.
  const int64_t inside = LeadingInside(ax, dw);
  const uint64_t step = ax.step;
  uint64_t ypos = ay.start;
  for (int64_t j = 0; j < dh; ++j, ypos += ay.step) {
    // Rows past the end repeat the last source row.
    const int64_t r = std::min(static_cast<int64_t>(ypos >> 16), ay.limit - 1);
    const uint8_t* row = src + r * srcStride;
    uint8_t* out = dst + j * dstStride;
    uint64_t pos = ax.start;
    int64_t i = 0;
    // Four samples are taken relative to one position, which then moves by four steps. The
    // single-sample loop after it carries on from the same position, so both give the same
    // indexes.
    for (; i + 4 <= inside; i += 4) {
      out[i] = row[pos >> 16];
      out[i + 1] = row[(pos + step) >> 16];
      out[i + 2] = row[(pos + 2 * step) >> 16];
      out[i + 3] = row[(pos + 3 * step) >> 16];
      pos += 4 * step;
    }
    for (; i < inside; ++i, pos += step) out[i] = row[pos >> 16];
    // The step is unsigned and positions do not go back, so once one output has passed the limit
    // the rest have too, and the tail is the last sample repeated.
    if (i < dw) std::memset(out + i, row[ax.limit - 1], static_cast<size_t>(dw - i));
  }
}

}  // namespace gtimg

namespace {

using gtimg::Axis;
using gtimg::kNoLimit;

// Byte positions of one pixel pair of a packed 4:2:2 layout.
struct PackedLayout {
  // Offsets from 0 to 3 within the 4-byte pair. The kernel uses them for both reading and writing,
  // so source and destination share one layout.
  int y0, c0, y1, c1;
};
constexpr PackedLayout kYuyvLayout = {0, 1, 2, 3};  // also YVYU: chroma bytes keep their places
constexpr PackedLayout kUyvyLayout = {1, 0, 3, 2};

// dw / 2 pairs per row. Luma of pair k from pixels (startY + 2k step) >> 16
// and (startY + (2k + 1) step) >> 16, clamped below lumaLimit; chroma from
// pair (startC + k step) >> 16, clamped below pairLimit (no pair at all:
// neutral chroma).
template <const PackedLayout& L>
void SamplePacked(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                  int64_t dw, int64_t dh, uint64_t startY, uint64_t startC, uint64_t step,
                  int64_t lumaLimit, int64_t pairLimit, const Axis& ay) {
  // Output is in whole pairs; a width below 2 has none and nothing is written.
  const int64_t pairs = dw / 2;
  if (pairs <= 0 || dh <= 0) return;
  uint64_t ypos = ay.start;
  for (int64_t j = 0; j < dh; ++j, ypos += ay.step) {
    const int64_t r = std::min(static_cast<int64_t>(ypos >> 16), ay.limit - 1);
    const uint8_t* row = src + r * srcStride;
    uint8_t* out = dst + j * dstStride;
    uint64_t pl = startY;
    uint64_t pc = startC;
    // Two output pixels cover 2 steps of luma but just 1 step of chroma, as chroma positions count
    // pairs. At step 2.0, pair k = 1 takes luma from pixels 4 and 6 and chroma from pair 2, which
    // holds pixels 4 and 5.
    for (int64_t k = 0; k < pairs; ++k, pl += 2 * step, pc += step) {
      const int64_t x0 = std::min(static_cast<int64_t>(pl >> 16), lumaLimit - 1);
      const int64_t x1 = std::min(static_cast<int64_t>((pl + step) >> 16), lumaLimit - 1);
      uint8_t b[4];
      // Both luma reads use L.y0, because 2 * x0 already selects the 2-byte pixel and luma has the
      // same place in each. L.y1 matters just for where the second one is stored. For YUYV, pixel
      // 3 is byte 6.
      b[L.y0] = row[2 * x0 + L.y0];
      b[L.y1] = row[2 * x1 + L.y0];
      // A limit of zero or less means that no whole pair remains in the source row, so 128 is
      // stored instead of reading beyond it.
      if (pairLimit > 0) {
        const int64_t p = std::min(static_cast<int64_t>(pc >> 16), pairLimit - 1);
        b[L.c0] = row[4 * p + L.c0];
        b[L.c1] = row[4 * p + L.c1];
      } else {
        b[L.c0] = 128;
        b[L.c1] = 128;
      }
      std::memcpy(out + 4 * k, b, 4);
    }
  }
}

// Interleaved chroma rows: pair k copies the two bytes at offset
// ((start + 2k step) >> 16) with bit 0 cleared, clamped to the last whole
// pair of the source row (pairLimit pairs; none: neutral chroma).
void SampleChromaPairs(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                       int64_t pairs, int64_t rows, uint64_t start, uint64_t step,
                       int64_t pairLimit, const Axis& ay) {
  if (pairs <= 0 || rows <= 0) return;
  // Without a source pair or row there is nothing to repeat. Returning here also keeps the limit -
  // 1 indexes below from going negative.
  if (pairLimit <= 0 || ay.limit <= 0) {
    for (int64_t j = 0; j < rows; ++j) std::memset(dst + j * dstStride, 128, 2 * pairs);
    return;
  }
  // This axis counts bytes, not pairs: one output pair advances two steps and the limit is twice
  // the pair count.
  const Axis ax = {start, 2 * step, 2 * pairLimit};
  const int64_t inside = gtimg::LeadingInside(ax, pairs);
  uint64_t ypos = ay.start;
  for (int64_t j = 0; j < rows; ++j, ypos += ay.step) {
    const int64_t r = std::min(static_cast<int64_t>(ypos >> 16), ay.limit - 1);
    const uint8_t* row = src + r * srcStride;
    uint8_t* out = dst + j * dstStride;
    uint64_t pos = start;
    int64_t k = 0;
    for (; k < inside; ++k, pos += 2 * step) {
      // Clearing bit 0 keeps the two chroma bytes in order. At step 1.5, pair 1 lands on byte 3
      // and copies bytes 2 and 3. An index below the even limit stays at least two bytes short of
      // it once cleared, so the copy cannot cross the end.
      std::memcpy(out + 2 * k, row + ((pos >> 16) & ~UINT64_C(1)), 2);
    }
    for (; k < pairs; ++k) std::memcpy(out + 2 * k, row + 2 * (pairLimit - 1), 2);
  }
}

// Source columns of a subsampled chroma plane that exist: no more than the
// stride holds and no more than the luma width needs.
int64_t ChromaColumns(const GtImage& img, int32_t plane, int64_t lumaPerChroma) {
  // Rounds up, so an odd last luma column still counts its chroma sample: width 5 at two pixels
  // per sample needs 3 columns. A stride of 2 would cut that to 2.
  const int64_t need = (static_cast<int64_t>(img.width) + lumaPerChroma - 1) / lumaPerChroma;
  return std::min<int64_t>(img.planes[plane].stride, need);
}

// Filled by PrepareRect. The steps are Q16 source pixels per destination pixel.
struct RectInView {
  int64_t x, y;     // first column and row in the view's pixels
  uint64_t stepX, stepY;
};

// The rectangle inside the view and a usable destination of the view's
// format.
bool PrepareRect(const GtImageView* view, const GtRect* rect, const GtImage* dst, RectInView* out) {
  // The fields of out are set on success alone, so callers must not use them after a false return.
  if (!view || !rect || !dst) return false;
  const GtImage& s = view->image;
  if (!GtImageIsValid(&s) || s.width < 1 || s.height < 1) return false;
  if (rect->width < 1 || rect->height < 1) return false;
  // The rectangle is given in coordinates where the view's first pixel sits at originX, originY:
  // with originX 100, column 110 is column 10 of the image. The 64-bit arithmetic keeps the
  // subtraction and the sums below from overflowing.
  const int64_t x = int64_t{rect->x} - view->originX;
  const int64_t y = int64_t{rect->y} - view->originY;
  if (x < 0 || y < 0 || x + rect->width > s.width || y + rect->height > s.height) return false;
  if (dst->format != s.format || dst->width < 1 || dst->height < 1) return false;
  // Checks the planes the format has in both images up front, so that no sampler starts on one
  // plane and then meets a missing one.
  const int32_t planes = GtFormatPlaneCount(s.format);
  for (int32_t p = 0; p < planes; ++p) {
    if (!s.planes[p].data || s.planes[p].stride <= 0) return false;
    if (!dst->planes[p].data || dst->planes[p].stride <= 0) return false;
  }
  out->x = x;
  out->y = y;
  // Rounding down keeps the last position inside the rectangle. 100 columns into 30 give step
  // 218453, and the last output reads 29 * 218453 >> 16 = 96. The width test above rules out
  // division by zero.
  out->stepX = (static_cast<uint64_t>(rect->width) << 16) / static_cast<uint64_t>(dst->width);
  out->stepY = (static_cast<uint64_t>(rect->height) << 16) / static_cast<uint64_t>(dst->height);
  return true;
}

// Plane 0 as bytes of bpp-byte pixels sampled as single bytes (bpp 1: the
// luma or gray plane).
void SamplePlaneZero(const GtImageView* view, const GtRect* rect, GtImage* dst,
                     const RectInView& r, int64_t bpp) {
  const GtImage& s = view->image;
  // The limit is the rectangle and not the image, so a clamped index would stay within the crop.
  const Axis ax = {0, r.stepX, rect->width};
  const Axis ay = {0, r.stepY, rect->height};
  // bpp scales just the offset of the first column; from there the positions advance in bytes.
  gtimg::SamplePlane(gtimg::Row(s.planes[0], r.y) + r.x * bpp, s.planes[0].stride,
                     dst->planes[0].data, dst->planes[0].stride, dst->width, dst->height, ax, ay);
}

// The U and V planes of a planar format at the same positions.
// chromaW and chromaH: luma pixels per chroma sample across and down.
void SampleChromaPlanes(const GtImageView* view, const GtRect* rect, GtImage* dst,
                        const RectInView& r, int64_t chromaW, int64_t chromaH, bool oddStartY) {
  const GtImage& s = view->image;
  // Integer division picks the chroma sample that holds the first luma pixel.
  const int64_t cx = r.x / chromaW;
  const int64_t cy = r.y / chromaH;
  // Both planes are sampled with one axis, so the smaller column count applies to the two of them.
  const int64_t cols = std::min(ChromaColumns(s, 1, chromaW), ChromaColumns(s, 2, chromaW));
  const int64_t rows = gtimg::PlaneRows(s.format, 1, s.height);
  const int64_t dw = dst->width / chromaW;
  const int64_t dh = dst->height / chromaH;
  // An odd start lies in the middle of a halved chroma sample, so the position begins at 0.5,
  // which is 32768 in Q16.
  const uint64_t startX = (rect->x & 1) ? 32768 : 0;
  const uint64_t startY = (oddStartY && (rect->y & 1)) ? 32768 : 0;
  // Limits are counted from the first sample and not from the plane's edge: width 7 has 4 chroma
  // columns, and starting at column 2 leaves 2. The luma step is reused because source and
  // destination are subsampled alike, which leaves their ratio unchanged.
  const Axis ax = {startX, r.stepX, cols - cx};
  const Axis ay = {startY, r.stepY, rows - cy};
  const int32_t srcStride = s.planes[1].stride;
  const int32_t dstStride = dst->planes[1].stride;
  for (int32_t p = 1; p <= 2; ++p) {
    uint8_t* out = dst->planes[p].data;
    // No chroma is left at this start. The plane is set to neutral, since SamplePlane needs limits
    // of at least 1.
    if (ax.limit <= 0 || ay.limit <= 0) {
      for (int64_t j = 0; j < dh; ++j) std::memset(out + j * dstStride, 128, dw > 0 ? dw : 0);
      continue;
    }
    gtimg::SamplePlane(s.planes[p].data + cy * srcStride + cx, srcStride, out, dstStride, dw, dh,
                       ax, ay);
  }
}

template <const PackedLayout& L>
void ResizePacked422(const GtImageView* view, const GtRect* rect, GtImage* dst,
                     const RectInView& r) {
  const GtImage& s = view->image;
  // An odd first column starts one pixel into the pair that holds it, so the
  // luma starts there and the chroma comes from that pixel's own pair.
  const int64_t first = r.x & ~INT64_C(1);
  // Both starts mean one pixel, in different units: 65536 is a whole pixel and 32768 is half a
  // pair. For r.x = 5 the base is pixel 4, luma begins at pixel 5 and chroma in pair 2, which
  // holds it.
  const uint64_t startY = (r.x & 1) ? 65536 : 0;
  const uint64_t startC = (r.x & 1) ? 32768 : 0;
  const int64_t rowBytes = std::min<int64_t>(s.planes[0].stride, 2 * int64_t{s.width});
  // Whole pairs from the base to the end of the row. Width 7 has 14 bytes and so 3 whole pairs: a
  // base at pixel 4 leaves 1, while a base at pixel 6 leaves 0 and gets neutral chroma.
  const int64_t pairLimit = rowBytes / 4 - first / 2;
  const Axis ay = {0, r.stepY, rect->height};
  SamplePacked<L>(gtimg::Row(s.planes[0], r.y) + 2 * first, s.planes[0].stride,
                  dst->planes[0].data, dst->planes[0].stride, dst->width, dst->height, startY,
                  startC, r.stepX, s.width - first, pairLimit, ay);
}

void ResizePacked444(const GtImageView* view, const GtRect* rect, GtImage* dst,
                     const RectInView& r) {
  // No clamp is needed: positions start at 0 and the steps were rounded down, so they stay within
  // the rectangle they were computed from.
  const GtImage& s = view->image;
  const uint8_t* base = gtimg::Row(s.planes[0], r.y) + 3 * r.x;
  uint64_t ypos = 0;
  for (int64_t j = 0; j < dst->height; ++j, ypos += r.stepY) {
    const uint8_t* row = base + static_cast<int64_t>(ypos >> 16) * s.planes[0].stride;
    uint8_t* out = gtimg::Row(dst->planes[0], j);
    uint64_t pos = 0;
    for (int64_t i = 0; i < dst->width; ++i, pos += r.stepX) {
      // The three bytes move as a unit, so a pixel's channels come from one source position.
      std::memcpy(out + 3 * i, row + 3 * static_cast<int64_t>(pos >> 16), 3);
    }
  }
}

void ChromaRectNv(const GtImageView* view, const GtRect* rect, GtImage* dst,
                  const RectInView& r) {
  const GtImage& s = view->image;
  // The pair that holds the first column; an odd column starts half a pixel in.
  const int64_t first = r.x & ~INT64_C(1);
  // An interleaved row holds a full pair for an odd last column, so width 5 needs 6 bytes, unless
  // the stride is shorter.
  const int64_t rowBytes = std::min<int64_t>(s.planes[1].stride, s.width + (s.width & 1));
  // One luma column corresponds to one chroma byte, so the even column is also the byte offset of
  // its pair.
  const int64_t pairLimit = (rowBytes - first) / 2;
  const int64_t rows = gtimg::PlaneRows(s.format, 1, s.height);
  const Axis ay = {0, r.stepY, rows - r.y / 2};
  SampleChromaPairs(gtimg::Row(s.planes[1], r.y / 2) + first, s.planes[1].stride,
                    dst->planes[1].data, dst->planes[1].stride, dst->width / 2, dst->height / 2,
                    (rect->x & 1) ? 32768 : 0, r.stepX, pairLimit, ay);
}

// ResizeImageNearest relies on this list: its default case treats what is left as YUYV or YVYU. A
// format added here needs its own case there, or it would be sampled with the wrong layout.
bool IsSupportedByResize(GtFormat f) {
  switch (f) {
    case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_I420: case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_NV12: case GT_FORMAT_NV21: case GT_FORMAT_GRAY: case GT_FORMAT_YUV444:
    case GT_FORMAT_YUYV: case GT_FORMAT_YVYU: case GT_FORMAT_UYVY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Nothing is clamped here. The caller must choose sizes, starts and steps that keep the positions
// inside the source. Columns begin at 0 and just the rows take a start.
void ResampleNearestPlane(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                          uint32_t startY, uint32_t stepX, uint32_t stepY, const uint8_t* src,
                          uint8_t* dst) {
  gtimg::SamplePlane(src, srcStride, dst, dstStride, dstW, dstH, Axis{0, stepX, kNoLimit},
                     Axis{startY, stepY, kNoLimit});
}

// One pair of strides and one set of positions serve both planes, which keeps the two outputs
// aligned. As with the single plane, staying inside the source is up to the caller.
void ResampleNearestPlanePair(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                              uint32_t startX, uint32_t startY, uint32_t stepX, uint32_t stepY,
                              const uint8_t* srcA, const uint8_t* srcB, uint8_t* dstA,
                              uint8_t* dstB) {
  const Axis ax = {startX, stepX, kNoLimit};
  const Axis ay = {startY, stepY, kNoLimit};
  gtimg::SamplePlane(srcA, srcStride, dstA, dstStride, dstW, dstH, ax, ay);
  gtimg::SamplePlane(srcB, srcStride, dstB, dstStride, dstW, dstH, ax, ay);
}

// Runs the packed kernel without limits, so the neutral-chroma branch is not taken and the caller
// answers for the range. Rows begin at 0.
void ResampleNearestYuyv(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                         uint32_t startX, uint32_t stepX, uint32_t stepY, const uint8_t* src,
                         uint8_t* dst) {
  SamplePacked<kYuyvLayout>(src, srcStride, dst, dstStride, dstW, dstH, startX, startX, stepX,
                            kNoLimit, kNoLimit, Axis{0, stepY, kNoLimit});
}

void ResampleNearestUyvy(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                         uint32_t startX, uint32_t stepX, uint32_t stepY, const uint8_t* src,
                         uint8_t* dst) {
  SamplePacked<kUyvyLayout>(src, srcStride, dst, dstStride, dstW, dstH, startX, startX, stepX,
                            kNoLimit, kNoLimit, Axis{0, stepY, kNoLimit});
}

// A destination row walks down a source column, and the next row moves to another column. Steps
// are signed, so startRow 5 << 16 with rowStep -65536 reads rows 5, 4, 3. Nothing is clamped.
void ResampleNearestTransposed(int32_t dstW, int32_t dstH, int32_t srcStride, int32_t dstStride,
                               int32_t startCol, int32_t startRow, int32_t colStep,
                               int32_t rowStep, const uint8_t* src, uint8_t* dst) {
  int64_t colPos = startCol;
  for (int64_t j = 0; j < dstH; ++j, colPos += colStep) {
    // Positions are rounded here, where the other kernels truncate: 0.75 selects column 1 rather
    // than 0.
    const int64_t c = RoundShift64(colPos, 16);
    uint8_t* out = dst + j * dstStride;
    int64_t rowPos = startRow;
    for (int64_t i = 0; i < dstW; ++i, rowPos += rowStep) {
      out[i] = src[RoundShift64(rowPos, 16) * srcStride + c];
    }
  }
}

// Scales the whole of plane 0 as single bytes, whatever the format says. Empty or null images are
// ignored, which also protects the divisions below.
void ResizePlaneNearest(const GtImage* src, GtImage* dst) {
  if (!src || !dst || src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) {
    return;
  }
  const uint64_t stepX = (static_cast<uint64_t>(src->width) << 16) / dst->width;
  const uint64_t stepY = (static_cast<uint64_t>(src->height) << 16) / dst->height;
  gtimg::SamplePlane(src->planes[0].data, src->planes[0].stride, dst->planes[0].data,
                     dst->planes[0].stride, dst->width, dst->height, Axis{0, stepX, src->width},
                     Axis{0, stepY, src->height});
}

void ResizeRgbNearest(const GtImage* src, GtImage* dst) {
  if (!src || !dst || src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) {
    return;
  }
  // Wraps the source in a view with origin 0 to reuse the 3-byte sampler. PrepareRect is not run,
  // so formats, plane pointers and strides are not checked and must already suit 3-byte pixels.
  GtImageView view = {};
  view.image = *src;
  const GtRect all = {0, 0, src->width, src->height};
  RectInView r = {0, 0, (static_cast<uint64_t>(src->width) << 16) / dst->width,
                  (static_cast<uint64_t>(src->height) << 16) / dst->height};
  ResizePacked444(&view, &all, dst, r);
}

int32_t ResizeImageNearest(const GtImageView* view, const GtRect* rect, GtImage* dst) {
  if (!view || !rect || !dst) return ZB_INVALID_ARGUMENT;
  const GtFormat f = view->image.format;
  // Tested before the geometry, so an unsupported format is reported as such even when the
  // rectangle is wrong too.
  if (!IsSupportedByResize(f)) return ZB_UNSUPPORTED;
  RectInView r;
  if (!PrepareRect(view, rect, dst, &r)) return ZB_INVALID_ARGUMENT;
  switch (f) {
    case GT_FORMAT_YUV422_PLANAR:
      SamplePlaneZero(view, rect, dst, r, 1);
      SampleChromaPlanes(view, rect, dst, r, 2, 1, false);
      break;
    case GT_FORMAT_I420:
      // This helper returns nothing and repeats PrepareRect itself. The same arguments have just
      // passed here, so it cannot stop early and leave ZB_OK standing for no work.
      CropResizePlaneNearest(view, rect, dst);
      break;
    case GT_FORMAT_YUV444_PLANAR: {
      // All three planes at the luma positions, starts 0.
      const GtImage& s = view->image;
      // The planes are the same size, so one pair of axes serves all three. CropResizePlaneNearest
      // differs: its chroma starts half a sample in when the rectangle's x or y is odd.
      const Axis ax = {0, r.stepX, rect->width};
      const Axis ay = {0, r.stepY, rect->height};
      for (int32_t p = 0; p < 3; ++p) {
        gtimg::SamplePlane(gtimg::Row(s.planes[p], r.y) + r.x, s.planes[p].stride,
                           dst->planes[p].data, dst->planes[p].stride, dst->width, dst->height,
                           ax, ay);
      }
      break;
    }
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      ResampleNearestPlaneRect(view, rect, dst);
      break;
    case GT_FORMAT_GRAY:
      SamplePlaneZero(view, rect, dst, r, 1);
      break;
    case GT_FORMAT_YUV444:
      ResizePacked444(view, rect, dst, r);
      break;
    case GT_FORMAT_UYVY:
      ResizePacked422<kUyvyLayout>(view, rect, dst, r);
      break;
    default:  // YUYV and YVYU
      ResizePacked422<kYuyvLayout>(view, rect, dst, r);
      break;
  }
  return ZB_OK;
}

void CropResizePlaneNearest(const GtImageView* view, const GtRect* rect, GtImage* dst) {
  RectInView r;
  if (!PrepareRect(view, rect, dst, &r)) return;
  const GtFormat f = view->image.format;
  const int64_t bpp = std::max<int32_t>(GtBytesPerPixel(f), 1);
  SamplePlaneZero(view, rect, dst, r, bpp);
  switch (f) {
    case GT_FORMAT_YUV422_PLANAR:
      // The final true gives an odd rect->y a half-row chroma start; ResizeImageNearest passes
      // false for this format, so the two can pick different chroma rows.
      SampleChromaPlanes(view, rect, dst, r, 2, 1, true);
      break;
    case GT_FORMAT_I420:
      SampleChromaPlanes(view, rect, dst, r, 2, 2, true);
      break;
    case GT_FORMAT_YUV444_PLANAR:
      SampleChromaPlanes(view, rect, dst, r, 1, 1, true);
      break;
    // Other formats get plane 0 and nothing more.
    default:
      break;
  }
}

void ResampleNearestPlaneRect(const GtImageView* view, const GtRect* rect, GtImage* dst) {
  RectInView r;
  if (!PrepareRect(view, rect, dst, &r)) return;
  const GtFormat f = view->image.format;
  // Comes before the luma is sampled, so another format leaves dst untouched.
  if (f != GT_FORMAT_NV12 && f != GT_FORMAT_NV21) return;
  SamplePlaneZero(view, rect, dst, r, 1);
  ChromaRectNv(view, rect, dst, r);
}
