// Conversions between the YUV layouts (contract in gt/convert.h).
#include "gt/convert.h"

#include <algorithm>

#include "gt/image.h"
#include "image_internal.h"

namespace {

using gtimg::Row;

// Where the samples of a layout lie: luma of column x at
// lumaStep * x + lumaOffset of plane 0; chroma by kind.
enum class ChromaKind { kNone, kPacked444, kPlanar444, kPacked422, kPlanar422, kSemi420, kPlanar420 };

struct Layout {
  ChromaKind kind = ChromaKind::kNone;
  int32_t lumaStep = 1, lumaOffset = 0;
  int32_t uOffset = 0, vOffset = 0;  // inside a packed pixel / pair, or a chroma pair
};

// Describes each supported format by kind and offsets, so formats that differ only in byte order
// share the code below. In UYVY the luma of column 3 is at 2 * 3 + 1 = 7; NV12 and NV21 differ
// just in swapped u and v offsets. Returns false, leaving the layout untouched, for anything else.
bool LayoutOf(GtFormat f, Layout* l) {
  switch (f) {
    case GT_FORMAT_GRAY: *l = {ChromaKind::kNone, 1, 0, 0, 0}; return true;
    case GT_FORMAT_YUV444: *l = {ChromaKind::kPacked444, 3, 0, 1, 2}; return true;
    case GT_FORMAT_YUV444_PLANAR: *l = {ChromaKind::kPlanar444, 1, 0, 0, 0}; return true;
    case GT_FORMAT_YUYV: *l = {ChromaKind::kPacked422, 2, 0, 1, 3}; return true;
    case GT_FORMAT_UYVY: *l = {ChromaKind::kPacked422, 2, 1, 0, 2}; return true;
    case GT_FORMAT_YVYU: *l = {ChromaKind::kPacked422, 2, 0, 3, 1}; return true;
    case GT_FORMAT_YUV422_PLANAR: *l = {ChromaKind::kPlanar422, 1, 0, 0, 0}; return true;
    case GT_FORMAT_NV12: *l = {ChromaKind::kSemi420, 1, 0, 0, 1}; return true;
    case GT_FORMAT_NV21: *l = {ChromaKind::kSemi420, 1, 0, 1, 0}; return true;
    case GT_FORMAT_I420: *l = {ChromaKind::kPlanar420, 1, 0, 0, 0}; return true;
    default: return false;
  }
}

int32_t PlanesOf(ChromaKind k) {
  switch (k) {
    case ChromaKind::kNone: case ChromaKind::kPacked444: case ChromaKind::kPacked422: return 1;
    case ChromaKind::kSemi420: return 2;
    default: return 3;
  }
}

// Bytes one row of plane p needs.
int64_t RowBytes(const Layout& l, int32_t p, int64_t w) {
  if (p == 0) {
    // In the packed kinds lumaStep is the whole pixel size, so this covers their chroma bytes as
    // well.
    return l.lumaStep * w;
  }
  switch (l.kind) {
    case ChromaKind::kPlanar444: return w;
    // Whole pairs only: width 5 needs 4 bytes.
    case ChromaKind::kSemi420: return 2 * (w >> 1);
    default: return w >> 1;
  }
}

bool Usable(const GtImage& img, const Layout& l) {
  for (int32_t p = 0; p < PlanesOf(l.kind); ++p) {
    if (img.planes[p].data == nullptr) return false;
    // The required size is never negative for a positive width, so a negative stride is refused
    // too.
    if (img.planes[p].stride < RowBytes(l, p, img.width)) return false;
  }
  return true;
}

// Chroma of pixel (x, y) of a source at full resolution (subsampled chroma
// repeated, kept on the samples the image has).
void SourceChroma(const GtImage& s, const Layout& l, int64_t x, int64_t y, int32_t* u,
                  int32_t* v) {
  // Last chroma column and row. With width 5 there are two chroma columns, and x = 4, which halves
  // to 2, is pulled back to column 1.
  const int64_t lastCol = (s.width >> 1) > 1 ? (s.width >> 1) - 1 : 0;
  const int64_t lastRow = (s.height >> 1) > 1 ? (s.height >> 1) - 1 : 0;
  const int64_t c = std::min(x >> 1, lastCol);
  const int64_t r = std::min(y >> 1, lastRow);
  *u = *v = 128;
  switch (l.kind) {
    // A gray source has no chroma, so the neutral value 128 stands in.
    case ChromaKind::kNone: *u = *v = 128; return;
    case ChromaKind::kPacked444: {
      const uint8_t* p = Row(s.planes[0], y) + 3 * x;
      *u = p[l.uOffset]; *v = p[l.vOffset];
      return;
    }
    case ChromaKind::kPlanar444:
      *u = Row(s.planes[1], y)[x]; *v = Row(s.planes[2], y)[x];
      return;
    case ChromaKind::kPacked422: {
      // The 4:2:2 kinds halve only the column; y is used in full because each row has its own
      // chroma.
      const uint8_t* p = Row(s.planes[0], y) + 4 * c;
      *u = p[l.uOffset]; *v = p[l.vOffset];
      return;
    }
    case ChromaKind::kPlanar422:
      *u = Row(s.planes[1], y)[c]; *v = Row(s.planes[2], y)[c];
      return;
    case ChromaKind::kSemi420: {
      const uint8_t* p = Row(s.planes[1], r) + 2 * c;
      *u = p[l.uOffset]; *v = p[l.vOffset];
      return;
    }
    case ChromaKind::kPlanar420:
      *u = Row(s.planes[1], r)[c]; *v = Row(s.planes[2], r)[c];
      return;
  }
}

// Rounded mean of the source chroma over columns x0 .. x0 + nx - 1 and rows
// y0 .. y0 + ny - 1.
void MeanChroma(const GtImage& s, const Layout& l, int64_t x0, int64_t y0, int32_t nx, int32_t ny,
                int32_t* u, int32_t* v) {
  int32_t su = 0, sv = 0;
  for (int32_t dy = 0; dy < ny; ++dy) {
    for (int32_t dx = 0; dx < nx; ++dx) {
      int32_t a = 128, b = 128;
      SourceChroma(s, l, x0 + dx, y0 + dy, &a, &b);
      su += a;
      sv += b;
    }
  }
  // Adding n / 2 rounds to nearest: 100, 101, 101, 101 sum to 403, and (403 + 2) / 4 = 101. When
  // the source is subsampled the same way, the samples averaged are repeats of one value, which
  // comes back unchanged.
  const int32_t n = nx * ny;
  *u = (su + n / 2) / n;
  *v = (sv + n / 2) / n;
}

}  // namespace

// The destination's format, size and planes must be set up by the caller; nothing is allocated
// here. All checks come before the first write, so a refused call leaves the pixels alone. Luma is
// copied first, then chroma is filled in by destination kind.
int32_t ConvertYuvImage(const GtImage* src, GtImage* dst) {
  if (src == nullptr || dst == nullptr) return ZB_INVALID_ARGUMENT;
  Layout ls, ld;
  if (!LayoutOf(src->format, &ls) || !LayoutOf(dst->format, &ld)) return ZB_UNSUPPORTED;
  if (src->width < 1 || src->height < 1 || src->width != dst->width ||
      src->height != dst->height || !Usable(*src, ls) || !Usable(*dst, ld)) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t W = src->width, H = src->height;
  // Source and destination must not share pixel memory, since the chroma pass still reads the
  // source after this loop has written the destination.
  for (int64_t y = 0; y < H; ++y) {
    const uint8_t* in = Row(src->planes[0], y);
    uint8_t* out = Row(dst->planes[0], y);
    for (int64_t x = 0; x < W; ++x) out[ld.lumaStep * x + ld.lumaOffset] = in[ls.lumaStep * x + ls.lumaOffset];
  }
  int32_t u = 128, v = 128;
  switch (ld.kind) {
    // A gray destination is complete after the luma copy.
    case ChromaKind::kNone:
      break;
    case ChromaKind::kPacked444:
    case ChromaKind::kPlanar444:
      for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) {
          // Full-resolution output takes one source sample per pixel, so subsampled chroma is
          // repeated rather than interpolated.
          SourceChroma(*src, ls, x, y, &u, &v);
          if (ld.kind == ChromaKind::kPacked444) {
            uint8_t* p = Row(dst->planes[0], y) + 3 * x;
            p[ld.uOffset] = static_cast<uint8_t>(u);
            p[ld.vOffset] = static_cast<uint8_t>(v);
          } else {
            Row(dst->planes[1], y)[x] = static_cast<uint8_t>(u);
            Row(dst->planes[2], y)[x] = static_cast<uint8_t>(v);
          }
        }
      }
      break;
    case ChromaKind::kPacked422:
    case ChromaKind::kPlanar422:
      for (int64_t y = 0; y < H; ++y) {
        // Runs over whole pairs, so 2 * c + 1 stays inside the width. With width 5 the chroma
        // covers columns 0 to 3, and column 4 gets only its luma from the loop above.
        for (int64_t c = 0; c < (W >> 1); ++c) {
          MeanChroma(*src, ls, 2 * c, y, 2, 1, &u, &v);
          if (ld.kind == ChromaKind::kPacked422) {
            uint8_t* p = Row(dst->planes[0], y) + 4 * c;
            p[ld.uOffset] = static_cast<uint8_t>(u);
            p[ld.vOffset] = static_cast<uint8_t>(v);
          } else {
            Row(dst->planes[1], y)[c] = static_cast<uint8_t>(u);
            Row(dst->planes[2], y)[c] = static_cast<uint8_t>(v);
          }
        }
      }
      break;
    case ChromaKind::kSemi420:
    case ChromaKind::kPlanar420:
      for (int64_t r = 0; r < (H >> 1); ++r) {
        for (int64_t c = 0; c < (W >> 1); ++c) {
          // Averages a 2 x 2 block. From a 4:2:2 source this amounts to the mean of two chroma
          // rows, as each sample is met twice.
          MeanChroma(*src, ls, 2 * c, 2 * r, 2, 2, &u, &v);
          if (ld.kind == ChromaKind::kSemi420) {
            uint8_t* p = Row(dst->planes[1], r) + 2 * c;
            // The layout's offsets decide which byte of the pair is U, so NV12 and NV21 need no
            // separate branches.
            p[ld.uOffset] = static_cast<uint8_t>(u);
            p[ld.vOffset] = static_cast<uint8_t>(v);
          } else {
            Row(dst->planes[1], r)[c] = static_cast<uint8_t>(u);
            Row(dst->planes[2], r)[c] = static_cast<uint8_t>(v);
          }
        }
      }
      break;
  }
  return ZB_OK;
}
