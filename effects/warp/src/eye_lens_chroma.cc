// The eye lens on chroma: the planar chroma pass, the packed 4:2:2 lens and
// the NV12 lens (contracts in fx/eye_lens.h).
#include <string.h>

#include "eye_lens_internal.h"

using fxwarp::AxisOffset;
using fxwarp::DiscHalfWidth;
using fxwarp::QuadrantScale;

namespace {

// Copies rows x columns bytes from (x0, y0) of a plane into a dense block.
void CopyBlock(uint8_t* out, const GtPlane& p, int64_t x0, int64_t y0, int64_t columns,
               int64_t rows) {
  for (int64_t row = 0; row < rows; ++row) {
    // row and y0 are 64-bit, so the byte offset into the plane is formed in 64 bits. The block has
    // no padding, which is why callers pass its column count on as the sampling stride.
    memcpy(out + row * columns, p.data + (y0 + row) * p.stride + x0, static_cast<size_t>(columns));
  }
}

}  // namespace

// Recomputes the lens from eye and level, so both must equal those given to BuildEyeWarpTables:
// the tables are indexed by that lens's radius. A null eye is refused through EyeLensOf.
int32_t WarpEyeRegionPlanar(int32_t plane, Heap* heap, GtImage* image, const EyeRecord* eye,
                            int32_t level, const int32_t* horizontal, const int32_t* vertical) {
  if (image == nullptr) return ZB_INVALID_ARGUMENT;
  int32_t xs, ys;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR: xs = 0; ys = 0; break;
    case GT_FORMAT_YUV422_PLANAR: xs = 1; ys = 0; break;
    case GT_FORMAT_I420: xs = 1; ys = 1; break;
    default: return ZB_UNSUPPORTED;
  }
  if ((plane != 1 && plane != 2) || heap == nullptr || horizontal == nullptr ||
      vertical == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  EyeLens lens;
  if (!EyeLensOf(eye, level, &lens) || !EyeLensFits(lens, image->width, image->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t r = lens.r;
  // The radius is even, cx a multiple of 4 and cy even, so halving the corner is exact and r + 1
  // samples span the whole disc on a subsampled axis.
  const int64_t columns = xs ? r + 1 : 2 * r + 1;
  const int64_t rows = ys ? r + 1 : 2 * r + 1;
  if (columns * rows > UINT32_MAX) return ZB_INVALID_ARGUMENT;
  uint8_t* square = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(columns * rows)));
  if (square == nullptr) return ZB_NO_MEMORY;
  const GtPlane& p = image->planes[plane];
  CopyBlock(square, p, (lens.cx - r) >> xs, (lens.cy - r) >> ys, columns, rows);
  const int32_t stride = static_cast<int32_t>(columns);
  // Where chroma is subsampled, several luma points land on one chroma sample and the last visit
  // stays, so the walk order decides the result. Reading from the copy keeps earlier writes out of
  // later samples.
  fxwarp::WalkDiscFromTables(lens, horizontal, vertical,
                             [&](int32_t x, int32_t y, int32_t ox, int32_t oy) {
    // Shifting a luma position gives Q12 chroma samples. With r = 8, C is 32768 and halves to
    // 16384, sample 4, the middle of the 9-column block.
    const int32_t X = static_cast<int32_t>((lens.C + ox) >> xs);
    const int32_t Y = static_cast<int32_t>((lens.C + oy) >> ys);
    uint8_t* out = p.data + static_cast<int64_t>((lens.cy + y) >> ys) * p.stride +
                   ((lens.cx + x) >> xs);
    WarpSamplePlane(out, square, stride, X, Y);
  });
  HeapFree(heap, square);
  return ZB_OK;
}

int32_t EnlargeEyePlanar(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level) {
  int32_t* h = nullptr;
  int32_t* v = nullptr;
  int32_t result = BuildEyeWarpTables(heap, image, eye, level, &h, &v);
  // Both tables are still null on failure, so there is nothing to free. After success they belong
  // to this function, and luma is already warped before either chroma plane is touched.
  if (result != ZB_OK) return result;
  result = WarpEyeRegionPlanar(1, heap, image, eye, level, h, v);
  if (result == ZB_OK) result = WarpEyeRegionPlanar(2, heap, image, eye, level, h, v);
  HeapFree(heap, h);
  HeapFree(heap, v);
  return result;
}

int32_t WarpEyeRegionPacked(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level) {
  if (image == nullptr || heap == nullptr) return ZB_INVALID_ARGUMENT;
  void (*sample)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
  if (image->format == GT_FORMAT_YUYV) {
    sample = WarpSampleYuyv;
  } else if (image->format == GT_FORMAT_UYVY) {
    sample = WarpSampleUyvy;
  } else {
    return ZB_INVALID_ARGUMENT;
  }
  EyeLens lens;
  if (!EyeLensOf(eye, level, &lens) || !EyeLensFits(lens, image->width, image->height)) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t r = lens.r;
  // 2r + 1 pixels take 4r + 2 bytes; two more complete the last pixel pair. The furthest sample,
  // at ix = 2r - 1 with odd parity, reads its right chroma neighbour up to byte 4r + 3.
  const int64_t rowBytes = 4 * static_cast<int64_t>(r) + 4;
  const int64_t rows = 2 * static_cast<int64_t>(r) + 1;
  if (rowBytes * rows > UINT32_MAX) return ZB_INVALID_ARGUMENT;
  uint8_t* square = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(rowBytes * rows)));
  int32_t* hs = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(r + 1) * 4));
  int32_t* vs = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(r + 1) * 4));
  if (square == nullptr || hs == nullptr || vs == nullptr) {
    HeapFree(heap, square);
    HeapFree(heap, hs);
    HeapFree(heap, vs);
    return ZB_NO_MEMORY;
  }
  const GtPlane& p = image->planes[0];
  CopyBlock(square, p, 2 * (static_cast<int64_t>(lens.cx) - r), lens.cy - r, rowBytes, rows);
  const int32_t stride = static_cast<int32_t>(rowBytes);
  auto put = [&](int32_t x, int32_t y, int32_t ox, int32_t oy) {
    uint8_t* out = p.data + static_cast<int64_t>(lens.cy + y) * p.stride + 2 * (lens.cx + x);
    // cx is a multiple of 4, so the low bit of x is the parity of the image column. It picks which
    // of the pair's two chroma bytes is interpolated, so U and V never mix.
    sample(out, square, stride, static_cast<int32_t>(lens.C + ox),
           static_cast<int32_t>(lens.C + oy), x & 1);
  };
  // The disc in the visiting order; one row's offsets at a time, shared by
  // the row above the centre and its mirror below.
  for (int32_t j = r - 1; j >= 1; --j) {
    // For r = 4 and j = 3, 16 - 9 = 7 gives n = 2, so x runs from -2 to 2.
    const int32_t n = DiscHalfWidth(r, j);
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t q = QuadrantScale(lens, i, j);
      hs[i] = i * q;
      vs[i] = j * q;
    }
    // The centre column takes a finished Q12 offset from AxisOffset, not a scale to multiply by
    // the distance.
    const int32_t axis = AxisOffset(lens, j);
    for (int32_t side = -1; side <= 1; side += 2) {
      for (int32_t x = -n; x <= n; ++x) {
        if (x == 0) {
          put(0, side * j, 0, side * axis);
        } else {
          const int32_t i = x < 0 ? -x : x;
          put(x, side * j, x < 0 ? -hs[i] : hs[i], side * vs[i]);
        }
      }
    }
  }
  // hs is reused for the centre row once the other rows are done.
  for (int32_t i = 1; i <= r; ++i) hs[i] = AxisOffset(lens, i);
  // x = r is left out because its right neighbour would lie past the copied square. The centre
  // pixel is skipped and keeps its value.
  for (int32_t x = -r; x <= r - 1; ++x) {
    if (x != 0) put(x, 0, x < 0 ? -hs[-x] : hs[x], 0);
  }
  HeapFree(heap, square);
  HeapFree(heap, hs);
  HeapFree(heap, vs);
  return ZB_OK;
}

int32_t EnlargeEyeNv12(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level) {
  if (image == nullptr) return ZB_INVALID_ARGUMENT;
  if (image->format != GT_FORMAT_NV12) return ZB_UNSUPPORTED;
  int32_t* h = nullptr;
  int32_t* v = nullptr;
  const int32_t result = BuildEyeWarpTables(heap, image, eye, level, &h, &v);
  if (result != ZB_OK) return result;
  EyeLens lens;
  // The result needs no check: the table build succeeded with the same eye and level.
  EyeLensOf(eye, level, &lens);
  const int64_t r = lens.r;
  // The radius is even, so this refuses only r = 0, for which the luma pass visited no point.
  if (r < 2) {
    HeapFree(heap, h);
    HeapFree(heap, v);
    return ZB_INVALID_ARGUMENT;
  }
  // r + 1 interleaved pairs take 2r + 2 bytes a row, and a pair starts at the byte offset of its
  // even luma column. That is why x is not halved below while y is.
  const int64_t columns = 2 * r + 2, rows = r + 1;
  // A block too large for a 32-bit size is treated like a failed allocation.
  uint8_t* square = columns * rows > UINT32_MAX
                        ? nullptr
                        : static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(columns * rows)));
  if (square == nullptr) {
    HeapFree(heap, h);
    HeapFree(heap, v);
    return ZB_NO_MEMORY;
  }
  const GtPlane& p = image->planes[1];
  CopyBlock(square, p, lens.cx - r, (lens.cy - r) >> 1, columns, rows);
  const int32_t stride = static_cast<int32_t>(columns);
  fxwarp::WalkDiscFromTables(lens, h, v, [&](int32_t x, int32_t y, int32_t ox, int32_t oy) {
    // Clearing the low bit selects the start of the pair: column 9 writes bytes 8 and 9.
    uint8_t* out = p.data + static_cast<int64_t>((lens.cy + y) >> 1) * p.stride + ((lens.cx + x) & ~1);
    WarpSampleChromaPair(out, square, stride, static_cast<int32_t>(lens.C + ox),
                         static_cast<int32_t>(lens.C + oy));
  });
  HeapFree(heap, square);
  HeapFree(heap, h);
  HeapFree(heap, v);
  return ZB_OK;
}
