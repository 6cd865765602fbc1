// Pixel readers and format conversions (contracts in gt/pixel.h).
#include "gt/pixel.h"

#include <cstring>

#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "image_internal.h"

namespace {

using gtimg::LastIndex;
using gtimg::Row;

// Pixel pair of x in a packed 4:2:2 row, kept on the whole pairs the row has.
inline int64_t PackedPair(const GtImage* img, int64_t x) {
  // With width 5 the row has 5 >> 1 = 2 whole pairs, so x = 4 gives pair 2 and is pulled back to
  // pair 1. Without the clamp the last column of an odd width would read chroma past the whole
  // pairs.
  return std::min<int64_t>(x >> 1, LastIndex(img->width >> 1));
}
// Subsampled chroma column and row of a planar format.
inline int64_t HalfColumn(const GtImage* img, int64_t x) {
  // The same clamp as for packed rows, applied to a column of a separate or interleaved chroma
  // plane.
  return std::min<int64_t>(x >> 1, LastIndex(img->width >> 1));
}
// Rows follow the column rule: in an image 5 rows high, luma row 4 shares chroma row 1 with rows 2
// and 3.
inline int64_t HalfRow(const GtImage* img, int64_t y) {
  return std::min<int64_t>(y >> 1, LastIndex(img->height >> 1));
}
// First byte of the NV12 chroma pair of x.
inline int64_t PairByte(const GtImage* img, int64_t x) { return 2 * HalfColumn(img, x); }

// Drops the 16 fraction bits, then saturates. The clamp is needed because many Y, U, V triples lie
// outside the RGB cube: Y 255 with V 255 gives a red of about 433, stored as 255, and Y 0 with V 0
// gives about -180, stored as 0.
inline uint8_t ToByte(int32_t v) {
  const int32_t r = RoundShift(v, 16);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Full-range BT.601 in Q16.
struct Chroma {
  int32_t r, g, b;  // chroma parts of the three sums
};
// Kept apart from the luma so that pixels sharing one chroma sample can share the products. U = V
// = 128 gives three zeros, which is plain gray. The largest term plus a luma of 255 << 16 is under
// 32 million, well inside int32_t.
inline Chroma ChromaTerms(int32_t u, int32_t v) {
  const int32_t cb = u - 128, cr = v - 128;
  return {91881 * cr, -22554 * cb - 46802 * cr, 116130 * cb};
}
// Writes exactly three bytes in R, G, B order, so the fourth byte of a 4-byte destination pixel
// keeps its old value.
inline void PutRgb(uint8_t* px, int32_t y, const Chroma& c) {
  // Luma is raised to Q16 before adding, so that rounding happens once, on the full sum.
  const int32_t l = y << 16;
  px[0] = ToByte(l + c.r);
  px[1] = ToByte(l + c.g);
  px[2] = ToByte(l + c.b);
}

// A coarse test by family. It also accepts codes that ImageToRgb has no conversion for, and that
// function sorts them out itself.
bool IsConvertible(GtFormat f) {
  const uint32_t family = GtFormatFamilyOf(f);
  return family == GT_FAMILY_YUV444 || family == GT_FAMILY_YUV422 ||
         family == GT_FAMILY_YUV420 || f == GT_FORMAT_GRAY;
}

}  // namespace

// Like the other readers here, this checks nothing: the image must have its planes and x, y must
// lie inside it. Bytes run Y0 U Y1 V, so x = 5 takes luma from byte 10, and pair 2 supplies U at
// byte 9 and V at byte 11.
void ReadPixelYuyv(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                   uint8_t* V) {
  const uint8_t* row = Row(image->planes[0], y);
  const int64_t p = PackedPair(image, x);
  *Y = row[2 * int64_t{x}];
  *U = row[4 * p + 1];
  *V = row[4 * p + 3];
}

// Bytes run U Y0 V Y1, so x = 5 takes luma from byte 11, U from byte 8 and V from byte 10.
void ReadPixelUyvy(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                   uint8_t* V) {
  const uint8_t* row = Row(image->planes[0], y);
  const int64_t p = PackedPair(image, x);
  *Y = row[2 * int64_t{x} + 1];
  *U = row[4 * p];
  *V = row[4 * p + 2];
}

void ReadPixelYuv422Planar(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                           uint8_t* V) {
  // Chroma is halved across but not down, so the row index stays y in all three planes.
  const int64_t c = HalfColumn(image, x);
  *Y = Row(image->planes[0], y)[x];
  *U = Row(image->planes[1], y)[c];
  *V = Row(image->planes[2], y)[c];
}

void ReadPixelI420(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                   uint8_t* V) {
  // Chroma is halved both ways: the pixel at x = 5, y = 3 uses chroma column 2 of row 1, shared
  // with the rest of its 2 by 2 block.
  const int64_t c = HalfColumn(image, x), r = HalfRow(image, y);
  *Y = Row(image->planes[0], y)[x];
  *U = Row(image->planes[1], r)[c];
  *V = Row(image->planes[2], r)[c];
}

void ReadPixelNv12(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                   uint8_t* V) {
  // For x = 5 the pair starts at byte 4, with U there and V at byte 5. The order is fixed, so an
  // image that stores V first would come back with U and V exchanged.
  const uint8_t* pair = Row(image->planes[1], HalfRow(image, y)) + PairByte(image, x);
  *Y = Row(image->planes[0], y)[x];
  *U = pair[0];
  *V = pair[1];
}

void ReadPixelYuv444Planar(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                           uint8_t* V) {
  *Y = Row(image->planes[0], y)[x];
  *U = Row(image->planes[1], y)[x];
  *V = Row(image->planes[2], y)[x];
}

// Refuses bad images, unequal sizes and unsuitable formats before writing. Accepted source codes
// without a conversion return ZB_OK and leave dst untouched, so ZB_OK alone does not tell a caller
// that pixels were written.
int32_t ImageToRgb(const GtImage* src, GtImage* dst) {
  if (!GtImageIsValid(src) || !GtImageIsValid(dst)) return ZB_INVALID_ARGUMENT;
  if (src->width != dst->width || src->height != dst->height) return ZB_INVALID_ARGUMENT;
  if (!IsConvertible(src->format)) return ZB_INVALID_ARGUMENT;
  if (dst->format != GT_FORMAT_RGB24 && dst->format != GT_FORMAT_RGBX32) {
    return ZB_INVALID_ARGUMENT;
  }
  const GtFormat f = src->format;
  // Answered before the plane check, so these two formats succeed whatever their plane pointers
  // and strides are.
  if (f == GT_FORMAT_YUV444 || f == GT_FORMAT_YVYU) return ZB_OK;
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_NV21: case GT_FORMAT_I420: case GT_FORMAT_YUYV: case GT_FORMAT_UYVY:
    case GT_FORMAT_GRAY:
      break;
    default:
      return ZB_OK;  // other codes of the accepted families have no conversion
  }
  if (!gtimg::PlanesUsable(*src) || !gtimg::PlanesUsable(*dst)) return ZB_INVALID_ARGUMENT;

  const int64_t W = src->width, H = src->height;
  // Distance between destination pixels. Three bytes are written at each step in either case.
  const int64_t bpp = dst->format == GT_FORMAT_RGB24 ? 3 : 4;
  const GtPlane* sp = src->planes;
  switch (f) {
    case GT_FORMAT_GRAY:
      for (int64_t y = 0; y < H; ++y) {
        const uint8_t* in = Row(sp[0], y);
        uint8_t* out = Row(dst->planes[0], y);
        // Gray needs no chroma arithmetic: neutral chroma adds nothing, so R, G and B all equal
        // the sample.
        for (int64_t x = 0; x < W; ++x) std::memset(out + bpp * x, in[x], 3);
      }
      break;
    case GT_FORMAT_YUV444_PLANAR:
      for (int64_t y = 0; y < H; ++y) {
        uint8_t* out = Row(dst->planes[0], y);
        for (int64_t x = 0; x < W; ++x) {
          PutRgb(out + bpp * x, Row(sp[0], y)[x], ChromaTerms(Row(sp[1], y)[x], Row(sp[2], y)[x]));
        }
      }
      break;
    case GT_FORMAT_YUV422_PLANAR:
      for (int64_t y = 0; y < H; ++y) {
        const uint8_t* luma = Row(sp[0], y);
        uint8_t* out = Row(dst->planes[0], y);
        for (int64_t k = 0; k < W / 2; ++k) {
          // One chroma sample colours two neighbouring pixels, so its terms are worked out once
          // per pair.
          const Chroma c = ChromaTerms(Row(sp[1], y)[k], Row(sp[2], y)[k]);
          PutRgb(out + bpp * 2 * k, luma[2 * k], c);
          PutRgb(out + bpp * (2 * k + 1), luma[2 * k + 1], c);
        }
      }
      break;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: {
      // Offsets of the first luma and first chroma byte in a 4-byte pair; the second of each lies
      // two bytes later. YUYV gives luma at 0 and 2 with U, V at 1 and 3, UYVY gives luma at 1 and
      // 3 with U, V at 0 and 2.
      const int yo = f == GT_FORMAT_YUYV ? 0 : 1, uo = f == GT_FORMAT_YUYV ? 1 : 0;
      for (int64_t y = 0; y < H; ++y) {
        const uint8_t* in = Row(sp[0], y);
        uint8_t* out = Row(dst->planes[0], y);
        for (int64_t k = 0; k < W / 2; ++k) {
          const uint8_t* pair = in + 4 * k;
          const Chroma c = ChromaTerms(pair[uo], pair[uo + 2]);
          PutRgb(out + bpp * 2 * k, pair[yo], c);
          PutRgb(out + bpp * (2 * k + 1), pair[yo + 2], c);
        }
      }
      break;
    }
    // The earlier switch lets just I420, NV12 and NV21 reach this case, so the test for I420 below
    // leaves the two interleaved layouts, which differ in the order of U and V.
    default: {  // 4:2:0: two rows at a time
      for (int64_t r = 0; r < H / 2; ++r) {
        for (int64_t k = 0; k < W / 2; ++k) {
          int32_t u, v;
          if (f == GT_FORMAT_I420) {
            u = Row(sp[1], r)[k];
            v = Row(sp[2], r)[k];
          } else {
            const uint8_t* pair = Row(sp[1], r) + 2 * k;
            u = f == GT_FORMAT_NV12 ? pair[0] : pair[1];
            v = f == GT_FORMAT_NV12 ? pair[1] : pair[0];
          }
          const Chroma c = ChromaTerms(u, v);
          // The terms of chroma row r serve luma rows 2r and 2r + 1, for example rows 2 and 3 for
          // r = 1.
          for (int64_t dy = 0; dy < 2; ++dy) {
            const uint8_t* luma = Row(sp[0], 2 * r + dy);
            uint8_t* out = Row(dst->planes[0], 2 * r + dy);
            PutRgb(out + bpp * 2 * k, luma[2 * k], c);
            PutRgb(out + bpp * (2 * k + 1), luma[2 * k + 1], c);
          }
        }
      }
      break;
    }
  }
  return ZB_OK;
}

// Writes one channel (0 luma, 1 U, 2 V) of the rectangle into plane 0 of dst, at the size of dst.
// A null rect means the whole image. Arguments it refuses make it return silently with dst
// unchanged.
void ExtractChannel(const GtImage* src, int32_t channel, const GtRect* rect, GtImage* dst) {
  if (!src || !dst || !gtimg::PlanesUsable(*src)) return;
  if (dst->width < 1 || dst->height < 1 || !dst->planes[0].data) return;
  const GtRect whole = {0, 0, src->width, src->height};
  const GtRect r = rect ? *rect : whole;
  if (!RectInImage(&r, src->width, src->height)) return;
  const GtFormat f = src->format;
  switch (f) {
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_I420: case GT_FORMAT_NV12: case GT_FORMAT_NV21:
      break;
    case GT_FORMAT_GRAY:
      // Gray has no chroma planes, so a request for another channel ends here instead of indexing
      // a plane that does not exist.
      if (channel == 0) break;
      return;
    default:
      return;
  }
  // Whole-pixel steps, rounded down: 10 columns into 4 gives step 2 and reads columns 0, 2, 4, 6.
  // A destination larger than the rectangle gives step 0, which repeats the first column or row.
  // Rounding down also keeps the samples inside the rectangle.
  const int64_t sx = r.width / dst->width, sy = r.height / dst->height;
  const bool packed = f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY;
  for (int64_t j = 0; j < dst->height; ++j) {
    const int64_t py = r.y + j * sy;
    uint8_t* out = Row(dst->planes[0], j);
    for (int64_t i = 0; i < dst->width; ++i) {
      const int64_t px = r.x + i * sx;
      uint8_t value;
      if (channel == 0) {
        // The comparison adds 1 for UYVY, whose luma byte follows the chroma byte.
        value = Row(src->planes[0], py)[packed ? 2 * px + (f == GT_FORMAT_UYVY) : px];
      } else if (packed) {
        const int64_t at = 4 * PackedPair(src, px);
        const int64_t off = f == GT_FORMAT_YUYV ? (channel == 1 ? 1 : 3) : (channel == 1 ? 0 : 2);
        value = Row(src->planes[0], py)[at + off];
      } else {
        switch (f) {
          case GT_FORMAT_YUV444_PLANAR:
            value = Row(src->planes[channel], py)[px];
            break;
          case GT_FORMAT_YUV422_PLANAR:
            value = Row(src->planes[channel], py)[HalfColumn(src, px)];
            break;
          case GT_FORMAT_I420:
            value = Row(src->planes[channel], HalfRow(src, py))[HalfColumn(src, px)];
            break;
          default: {  // NV12 U first, NV21 V first
            const uint8_t* pair = Row(src->planes[1], HalfRow(src, py)) + PairByte(src, px);
            // True when the wanted byte comes first in the pair: U in NV12, or V in NV21, where
            // both comparisons are false and therefore equal.
            const bool first = (f == GT_FORMAT_NV12) == (channel == 1);
            value = first ? pair[0] : pair[1];
            break;
          }
        }
      }
      out[i] = value;
    }
  }
}

void BlankRect(GtImage* image, const GtRect* rect) {
  if (!image || !gtimg::PlanesUsable(*image)) return;
  if (!RectInImage(rect, image->width, image->height)) return;
  const GtFormat f = image->format;
  // Tested before the luma is cleared, so an image of another format is left wholly unchanged
  // rather than half blanked.
  if (f != GT_FORMAT_YUV444_PLANAR && f != GT_FORMAT_YUV422_PLANAR && f != GT_FORMAT_NV12 &&
      f != GT_FORMAT_I420) {
    return;
  }
  const int64_t x0 = rect->x, y0 = rect->y;
  // Last column and row are inclusive, so that halving them names the last chroma sample touched.
  const int64_t x1 = x0 + rect->width - 1, y1 = y0 + rect->height - 1;
  for (int64_t y = y0; y <= y1; ++y) std::memset(Row(image->planes[0], y) + x0, 0, rect->width);
  // Both ranges are inclusive and columns are counted in bytes, hence the + 1 in the length.
  auto fill = [&](int32_t plane, int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
    for (int64_t y = r0; y <= r1; ++y) {
      std::memset(Row(image->planes[plane], y) + c0, 127, static_cast<size_t>(c1 - c0 + 1));
    }
  };
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR:
      fill(1, x0, x1, y0, y1);
      fill(2, x0, x1, y0, y1);
      break;
    case GT_FORMAT_YUV422_PLANAR:
      // Chroma samples partly covered by the rectangle are overwritten too. Columns 3 to 4 touch
      // samples 1 and 2, so pixels 2 and 5 outside the rectangle lose their colour as well.
      fill(1, HalfColumn(image, x0), HalfColumn(image, x1), y0, y1);
      fill(2, HalfColumn(image, x0), HalfColumn(image, x1), y0, y1);
      break;
    case GT_FORMAT_I420: {
      const int64_t r0 = HalfRow(image, y0), r1 = HalfRow(image, y1);
      fill(1, HalfColumn(image, x0), HalfColumn(image, x1), r0, r1);
      fill(2, HalfColumn(image, x0), HalfColumn(image, x1), r0, r1);
      break;
    }
    default:  // NV12: whole pairs
      // The end is the second byte of the last pair: columns 3 to 4 clear bytes 2 to 5.
      fill(1, PairByte(image, x0), PairByte(image, x1) + 1, HalfRow(image, y0), HalfRow(image, y1));
      break;
  }
}
