// Rotated sampling and patches (contracts in gt/rotate.h).
#include "gt/rotate.h"

#include <cstring>

#include "gt/fixmath.h"
#include "gt/image.h"
#include "image_internal.h"

namespace {

using gtimg::LastIndex;
using gtimg::Row;

struct Turn {
  // Q16 values, where 65536 stands for 1.0.
  int64_t cosA, sinA;
};

Turn TurnFor(int32_t angle) {
  // Reduced first so that every angle gives an index of the tables.
  const int32_t k = NegatedAngleStep(angle % 360);
  return {kCos5Q16[k], kSin5Q16[k]};
}

inline int64_t R16(int64_t v) { return RoundShift64(v, 16); }

// Calls visit(i, j, du, dv) for every patch pixel with its rounded turned
// offset, accumulating the Q16 offsets as the rows and columns advance.
template <typename Visit>
void ForEachOffset(int64_t w, int64_t h, const Turn& t, Visit visit) {
  // Offsets of the top-left pixel, chosen so that pixel (w / 2, h / 2) has offset 0, 0. In general
  // dx = (i - w/2) cos + (j - h/2) sin and dy = (j - h/2) cos - (i - w/2) sin. In a 3 by 3 patch
  // with cos 0 and sin 1, pixel (2, 1) gets 0, -1.
  int64_t rowDx = -(w / 2) * t.cosA - (h / 2) * t.sinA;
  int64_t rowDy = (w / 2) * t.sinA - (h / 2) * t.cosA;
  for (int64_t j = 0; j < h; ++j, rowDx += t.sinA, rowDy += t.cosA) {
    int64_t dx = rowDx, dy = rowDy;
    // The running sums stay in Q16 and just the copies handed to visit are rounded, so rounding
    // errors do not build up along a row.
    for (int64_t i = 0; i < w; ++i, dx += t.cosA, dy -= t.sinA) visit(i, j, R16(dx), R16(dy));
  }
}

bool PatchArgs(const GtImage* image, const GtPoint* centre, const GtPatchSize* size,
               uint8_t** out, int64_t* bytes) {
  if (!out || !image || !centre || !size) return false;
  if (size->width < 1 || size->height < 1) return false;
  *bytes = int64_t{size->width} * size->height;
  // The allocator takes a 32-bit size, and TakeFilled narrows to it. This limit is what makes that
  // cast lossless.
  return *bytes <= UINT32_MAX;
}

// Filling comes first because samples that fall outside the image are skipped, and those bytes
// keep the fill. Returns null when the allocation fails.
uint8_t* TakeFilled(Heap* heap, int64_t bytes, uint8_t fill) {
  uint8_t* buf = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)));
  if (buf) std::memset(buf, fill, static_cast<size_t>(bytes));
  return buf;
}

// Luma or chroma byte of a packed pixel whose luma byte is b: offset 0..3
// within its pair, or -1 for the luma byte itself.
template <typename Pick>
int32_t SamplePacked(Heap* heap, const GtImage* image, const GtPoint* centre,
                     const GtPatchSize* size, int32_t angle, int32_t scale, uint8_t** out,
                     Pick pick) {
  // Receives the shared checks and walk for packed luma and chroma; pick decides which byte is
  // read. *out is set just before the successful return and is left alone on failure.
  int64_t bytes;
  if (!PatchArgs(image, centre, size, out, &bytes)) return ZB_INVALID_ARGUMENT;
  if (image->format != GT_FORMAT_YUYV && image->format != GT_FORMAT_UYVY) {
    return ZB_INVALID_ARGUMENT;
  }
  if (!image->planes[0].data || image->height < 1) return ZB_INVALID_ARGUMENT;
  uint8_t* buf = TakeFilled(heap, bytes, 128);
  if (!buf) return ZB_NO_MEMORY;
  const int64_t stride = image->planes[0].stride;
  const int64_t w = size->width;
  ForEachOffset(w, size->height, TurnFor(angle), [&](int64_t i, int64_t j, int64_t du, int64_t dv) {
    // Centre and offset are in a grid scale times coarser than the image. With scale 2, centre x
    // 10 and offset 3 the pixel is 26 and its byte offset 52.
    const int64_t b = 2 * int64_t{scale} * (centre->x + du);
    const int64_t y = int64_t{scale} * (centre->y + dv);
    // Leaves bytes b to b + 3 inside the stride, enough for either pick, since the chroma one
    // reads no further than b + 3.
    if (b >= 0 && b < stride - 3 && y >= 0 && y < image->height) {
      buf[j * w + i] = pick(Row(image->planes[0], y), b);
    }
  });
  *out = buf;
  return ZB_OK;
}

}  // namespace

int32_t SampleRotatedPlane(int32_t plane, Heap* heap, const GtImage* image, const GtPoint* centre,
                           const GtPatchSize* size, int32_t angle, int32_t scale, uint8_t** out) {
  int64_t bytes;
  if (!PatchArgs(image, centre, size, out, &bytes)) return ZB_INVALID_ARGUMENT;
  const GtFormat f = image->format;
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_I420:
    case GT_FORMAT_NV12: case GT_FORMAT_NV21:
      // Guards the use of plane as an index. For NV12 and NV21, 1 and 2 mean U and V, both found
      // in plane 1.
      if (plane < 0 || plane > 2) return ZB_UNSUPPORTED;
      break;
    case GT_FORMAT_GRAY:
      if (plane != 0) return ZB_UNSUPPORTED;
      break;
    default:
      return ZB_UNSUPPORTED;
  }
  if (!gtimg::PlanesUsable(*image)) return ZB_INVALID_ARGUMENT;
  // The fill shows wherever the turned patch leaves the image: 0 for gray, 128 otherwise, luma
  // included.
  uint8_t* buf = TakeFilled(heap, bytes, f == GT_FORMAT_GRAY ? 0 : 128);
  if (!buf) return ZB_NO_MEMORY;
  const int64_t W = image->width, H = image->height;
  // Last whole chroma column and row, so that the odd last pixel of width 5 uses column 1 and not
  // 2.
  const int64_t lastHalfX = LastIndex(W >> 1), lastHalfY = LastIndex(H >> 1);
  const int64_t w = size->width;
  ForEachOffset(w, size->height, TurnFor(angle), [&](int64_t i, int64_t j, int64_t du, int64_t dv) {
    const int64_t x = int64_t{scale} * (centre->x + du);
    const int64_t y = int64_t{scale} * (centre->y + dv);
    if (x < 0 || x >= W || y < 0 || y >= H) return;
    uint8_t v;
    if (plane == 0) {
      v = Row(image->planes[0], y)[x];
    } else {
      switch (f) {
        case GT_FORMAT_YUV444_PLANAR:
          v = Row(image->planes[plane], y)[x];
          break;
        case GT_FORMAT_YUV422_PLANAR:
          v = Row(image->planes[plane], y)[std::min(x >> 1, lastHalfX)];
          break;
        case GT_FORMAT_I420:
          v = Row(image->planes[plane], std::min(y >> 1, lastHalfY))[std::min(x >> 1, lastHalfX)];
          break;
        default: {  // NV12 U first, NV21 V first
          const uint8_t* pair = Row(image->planes[1], std::min(y >> 1, lastHalfY)) +
                                2 * std::min(x >> 1, lastHalfX);
          const bool first = (f == GT_FORMAT_NV12) == (plane == 1);
          v = first ? pair[0] : pair[1];
          break;
        }
      }
    }
    buf[j * w + i] = v;
  });
  *out = buf;
  return ZB_OK;
}

int32_t SampleRotatedPacked(int32_t plane, Heap* heap, const GtImage* image,
                            const GtPoint* centre, const GtPatchSize* size, int32_t angle,
                            int32_t scale, uint8_t** out) {
  // Needed here because the format is read before SamplePacked makes its own null check.
  if (!image) return ZB_INVALID_ARGUMENT;
  const bool v = plane == 2;
  const int64_t off = image->format == GT_FORMAT_YUYV ? (v ? 3 : 1) : (v ? 2 : 0);
  // Clearing the low two bits finds the start of the pair: pixel 3 has b = 6, which becomes 4, and
  // V of YUYV is then byte 7.
  return SamplePacked(heap, image, centre, size, angle, scale, out,
                      [off](const uint8_t* row, int64_t b) { return row[(b & ~INT64_C(3)) + off]; });
}

int32_t RotateGrayBuffer(Heap* heap, const uint8_t* src, int32_t W, int32_t H, int32_t angle,
                         uint8_t** out, int32_t* outW, int32_t* outH) {
  // Cleared before the checks, so a failure at any later point leaves null and zero sizes.
  if (out) *out = nullptr;
  if (outW) *outW = 0;
  if (outH) *outH = 0;
  if (!out || !outW || !outH || !src || W < 1 || H < 1) return ZB_INVALID_ARGUMENT;
  const Turn t = TurnFor(angle);
  const int64_t c = t.cosA < 0 ? -t.cosA : t.cosA;
  const int64_t s = t.sinA < 0 ? -t.sinA : t.sinA;
  // Size of the box around the turned image. A quarter turn of 100 by 50 has cos 0 and sin 1,
  // giving 50 by 100. The absolute values keep it positive in all quadrants.
  const int64_t nw = R16(c * W + s * H);
  const int64_t nh = R16(c * H + s * W);
  if (nw < 1 || nh < 1 || nw > INT32_MAX || nh > INT32_MAX || nw * nh > UINT32_MAX) {
    return ZB_NO_MEMORY;
  }
  uint8_t* buf = TakeFilled(heap, nw * nh, 0);
  if (!buf) return ZB_NO_MEMORY;
  ForEachOffset(nw, nh, t, [&](int64_t i, int64_t j, int64_t du, int64_t dv) {
    // Maps the centre of the output to the centre of the source. Source rows are packed with no
    // padding, so W is also the stride, and corners that miss the source stay 0.
    const int64_t x = W / 2 + du, y = H / 2 + dv;
    if (x >= 0 && x < W && y >= 0 && y < H) buf[j * nw + i] = src[y * W + x];
  });
  *out = buf;
  *outW = static_cast<int32_t>(nw);
  *outH = static_cast<int32_t>(nh);
  return ZB_OK;
}

// Produces two patches of equal size, luma and V. Luma is taken first, and if it fails chroma is
// not attempted. If chroma fails after that, *outLuma already holds its buffer.
int32_t ExtractRotatedPatch(Heap* const* heap, const GtImage* image, const GtPoint* centre,
                            const GtPatchSize* size, int32_t angle, int32_t scale,
                            uint8_t** outLuma, uint8_t** outChroma) {
  if (!GtImageIsValid(image) || !centre || !size || !outLuma || !outChroma || !heap) {
    return ZB_NOT_APPLICABLE;
  }
  if (centre->x < 0 || centre->y < 0 || centre->x >= image->width ||
      centre->y >= image->height) {
    return ZB_NOT_APPLICABLE;
  }
  const GtFormat f = image->format;
  if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
    *outLuma = nullptr;
    // b is the first byte of the 2-byte pixel, so luma is at b for YUYV and at b + 1 for UYVY.
    const int64_t lumaOff = f == GT_FORMAT_YUYV ? 0 : 1;
    const int32_t r = SamplePacked(*heap, image, centre, size, angle, scale, outLuma,
                                   [lumaOff](const uint8_t* row, int64_t b) { return row[b + lumaOff]; });
    if (r != ZB_OK) return r;
    return SampleRotatedPacked(2, *heap, image, centre, size, angle, scale, outChroma);
  }
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_NV21: case GT_FORMAT_I420:
      break;
    default:
      return ZB_UNSUPPORTED;
  }
  const int32_t r = SampleRotatedPlane(0, *heap, image, centre, size, angle, scale, outLuma);
  if (r != ZB_OK) return r;
  return SampleRotatedPlane(2, *heap, image, centre, size, angle, scale, outChroma);
}
