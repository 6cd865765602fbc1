// Image validation and the importers that turn the caller's pixels into the
// detector's frame buffer: a luma plane followed by interleaved Cb, Cr pairs,
// one pair per 2 x 2 block.
#include <string.h>

#include <array>

#include "dq_internal.h"

namespace {

// Checks the caller's image description and converts its pixels to one 4:2:0 layout.
// DqValidateImage establishes the pointers and strides that the importers later use unchecked. An
// importer is picked from DqImporters by format number; it gets its source planes from
// ResolvePlanes and its even-aligned source and destination geometry from MakeRegion, then writes
// luma and chroma rows. Where the source has more chroma than the target, one sample per block is
// picked, not averaged.
constexpr uint32_t kBits[kDqFormatCount] = {0, 8, 16, 24, 16, 32, 24, 8, 8, 8,
                                            24, 8, 24, 16, 8, 8, 8, 8};

// Fields of DqImage the size word must cover before they are read.
constexpr size_t kMinImageSize = offsetof(DqImage, rollHint);
constexpr size_t kPlanePairEnd = offsetof(DqImage, plane0) + sizeof(void*);
constexpr size_t kPlane1End = offsetof(DqImage, plane1) + sizeof(void*);
constexpr size_t kPlane2End = offsetof(DqImage, plane2) + sizeof(void*);

// Formats whose data field, when set, is an array of plane pointers; when it is null, the planes
// come from the pointer and stride pairs.
bool IsPlaneFormat(uint32_t f) { return f == 7 || f == 8 || f == 9 || f == 15 || f == 17; }

// Entries stay null and zero for planes the format does not have. Strides are signed because rows
// may run upward in memory.
struct Planes {
  const uint8_t* p[3];
  int64_t stride[3];
};

// Plane pointers and strides of a validated image.
Planes ResolvePlanes(const DqImage* im) {
  Planes r{};
  const uint32_t f = im->format;
  const int64_t stride = im->stride;
  // A data array takes precedence over the pairs. Formats 8 and 9 have three planes, the two
  // chroma planes at half the stride; the others have two planes sharing one stride.
  if (IsPlaneFormat(f) && im->data) {
    const uint8_t* const* arr = static_cast<const uint8_t* const*>(im->data);
    const int32_t n = (f == 8 || f == 9) ? 3 : 2;
    for (int32_t i = 0; i < n; ++i) r.p[i] = arr[i];
    r.stride[0] = stride;
    r.stride[1] = (n == 3) ? stride / 2 : stride;
    r.stride[2] = stride / 2;
  } else if (IsPlaneFormat(f)) {
    r.p[0] = im->plane0;
    r.stride[0] = im->plane0Stride;
    // The size word decides whether the caller's structure reaches this field at all; reading it
    // without the test could go past its end.
    if (im->size >= kPlane1End) {
      r.p[1] = im->plane1;
      r.stride[1] = im->plane1Stride;
    }
    if (im->size >= kPlane2End) {
      r.p[2] = im->plane2;
      r.stride[2] = im->plane2Stride;
    }
  } else {
    const uint8_t* data = static_cast<const uint8_t*>(im->data);
    r.p[0] = data;
    r.stride[0] = stride;
    if (f == DQ_FORMAT_PLANAR420_BUFFER) {
      // The three planes follow each other, each chroma plane a quarter of the luma. With stride
      // 640 and height 480 they start at 0, 307200 and 384000.
      const int64_t lumaBytes = static_cast<int64_t>(im->height) * stride;
      r.p[1] = data + lumaBytes;
      r.p[2] = data + (lumaBytes * 5) / 4;
      r.stride[1] = r.stride[2] = stride / 2;
    } else if (f == DQ_FORMAT_NV12_BUFFER || f == DQ_FORMAT_NV21_BUFFER) {
      // These two buffer layouts are tightly packed: the width serves as stride and the stride
      // word is not used.
      r.stride[0] = im->width;
      r.p[1] = data + static_cast<int64_t>(im->width) * im->height;
      r.stride[1] = im->width;
    }
  }
  return r;
}

struct Region {
  uint32_t x0, y0, w, h;    // even luma region in the source
  uint32_t cw, ch;          // chroma pairs per row and chroma rows
  uint32_t dx, dy, dcy;     // destination luma column/row and chroma row
  uint32_t W;               // destination stride
  uint8_t* luma;
  uint8_t* chroma;
};

// Rounds start and size down to even separately, so 2 x 2 blocks stay aligned. The region {13, 7,
// 101, 51} becomes x0 = 12, y0 = 6, w = 100, h = 50 with 50 pairs in 25 chroma rows. With
// placement, its luma goes to column 12, row 6, and its chroma to chroma row 3; without it, output
// starts at the buffer's origin.
Region MakeRegion(const uint32_t region[4], DqBuffer* dst, int32_t placement) {
  Region r;
  r.x0 = region[0] & ~1u;
  r.y0 = region[1] & ~1u;
  r.w = region[2] & ~1u;
  r.h = region[3] & ~1u;
  r.cw = region[2] / 2;
  r.ch = region[3] / 2;
  r.dx = placement ? r.x0 : 0;
  r.dy = placement ? r.y0 : 0;
  r.dcy = placement ? region[1] / 2 : 0;
  r.W = dst->width;
  r.luma = static_cast<uint8_t*>(dst->pixels);
  r.chroma = r.luma + static_cast<size_t>(dst->width) * dst->height;
  return r;
}

// Signed 64-bit arithmetic lets a negative stride step backward from base, which is the address of
// row 0 whichever way the rows run.
inline const uint8_t* Row(const uint8_t* base, int64_t stride, int64_t row) {
  return base + row * stride;
}
inline uint8_t* LumaRow(const Region& r, uint32_t j) {
  return r.luma + static_cast<size_t>(r.dy + j) * r.W + r.dx;
}
// The luma column dx is also the byte offset here, because a two-byte pair covers two luma columns
// and dx is even.
inline uint8_t* ChromaRow(const Region& r, uint32_t j) {
  return r.chroma + static_cast<size_t>(r.dcy + j) * r.W + r.dx;
}

// True when source and destination rows join without gaps, so one block copy can replace the row
// loop. An odd width or height fails the test, since r.w and r.h are even.
bool WholeContiguous(const DqImage* im, const Region& r, int64_t lumaStride) {
  return r.x0 == 0 && r.y0 == 0 && r.w == im->width && r.h == im->height &&
         lumaStride == static_cast<int64_t>(im->width) && r.W == im->width;
}

void CopyLuma(const DqImage* im, const Region& r, const uint8_t* src, int64_t stride) {
  if (WholeContiguous(im, r, stride)) {
    memcpy(r.luma, src, static_cast<size_t>(r.w) * r.h);
    return;
  }
  for (uint32_t j = 0; j < r.h; ++j) memcpy(LumaRow(r, j), Row(src, stride, r.y0 + j) + r.x0, r.w);
}

// Full-range BT.601 in Q16 by table lookups.
struct RgbTables {
  // The weights are balanced so that no clamping is needed. Those of luma add up to 65536, so
  // white stays 255; those of Cb and of Cr add up to 0, so any grey gives 8421375 >> 16 = 128. The
  // chroma extremes are 65535 and 16777215, which shift to 0 and 255. Changing one weight alone
  // breaks this.
  int32_t yr[256], yg[256], yb[256];
  int32_t cbr[256], cbg[256];
  int32_t crg[256], crb[256];
  int32_t half[256];  // 32768 v + 8421375: B weight of Cb and R weight of Cr
};
constexpr RgbTables MakeRgbTables() {
  RgbTables t{};
  for (int32_t v = 0; v < 256; ++v) {
    t.yr[v] = 19595 * v;
    t.yg[v] = 38470 * v;
    // The rounding half is folded into the blue table, so it is added exactly once per pixel.
    t.yb[v] = 7471 * v + 32768;
    t.cbr[v] = -11059 * v;
    t.cbg[v] = -21709 * v;
    t.crg[v] = -27439 * v;
    t.crb[v] = -5329 * v;
    t.half[v] = 32768 * v + 8421375;
  }
  return t;
}
constexpr RgbTables kRgb = MakeRgbTables();

// Byte positions of R, G, B and the pixel size of the three RGB layouts.
struct RgbLayout {
  int32_t r, g, b, bytes;
};

// Luma is computed for every pixel, chroma only from the lower right pixel of each 2 x 2 block:
// row 2j + 1, column x0 + 1, then two pixels onward.
void ImportRgb(const DqImage* im, const uint32_t region[4], DqBuffer* dst, int32_t placement,
               RgbLayout L) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  for (uint32_t j = 0; j < r.h; ++j) {
    const uint8_t* s = Row(p.p[0], p.stride[0], r.y0 + j) + static_cast<size_t>(r.x0) * L.bytes;
    uint8_t* d = LumaRow(r, j);
    for (uint32_t i = 0; i < r.w; ++i, s += L.bytes) {
      d[i] = static_cast<uint8_t>((kRgb.yr[s[L.r]] + kRgb.yg[s[L.g]] + kRgb.yb[s[L.b]]) >> 16);
    }
  }
  for (uint32_t j = 0; j < r.ch; ++j) {
    const uint8_t* s = Row(p.p[0], p.stride[0], r.y0 + 2 * j + 1) +
                       static_cast<size_t>(r.x0 + 1) * L.bytes;
    uint8_t* d = ChromaRow(r, j);
    for (uint32_t i = 0; i < r.cw; ++i, s += 2 * L.bytes) {
      const uint8_t R = s[L.r], G = s[L.g], B = s[L.b];
      d[2 * i] = static_cast<uint8_t>((kRgb.cbr[R] + kRgb.cbg[G] + kRgb.half[B]) >> 16);
      d[2 * i + 1] = static_cast<uint8_t>((kRgb.half[R] + kRgb.crg[G] + kRgb.crb[B]) >> 16);
    }
  }
}

void DqImportGrey(const DqImage* im, const uint32_t region[4], DqBuffer* dst, int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  CopyLuma(im, r, p.p[0], p.stride[0]);
  // 128 is the neutral chroma value, so a grey image reads as colourless. The single fill is
  // allowed only when the region covers the whole plane; otherwise bytes outside it must be kept.
  if (WholeContiguous(im, r, p.stride[0])) {
    memset(r.chroma, 128, static_cast<size_t>(r.W) * (r.h / 2));
    return;
  }
  for (uint32_t j = 0; j < r.ch; ++j) memset(ChromaRow(r, j), 128, static_cast<size_t>(r.cw) * 2);
}

// Packed 4:2:2: byte positions of the two luma samples and the chroma pair in
// a 4-byte group, and which row of the block gives the chroma.
struct PackedLayout {
  int32_t y0, y1, cb, cr, chromaRow;
};

// Relies on x0 being even, so that x0 * 2 falls on the start of a 4-byte group, and on w being
// even, because each step writes two luma samples.
void ImportPacked(const DqImage* im, const uint32_t region[4], DqBuffer* dst, int32_t placement,
                  PackedLayout L) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  for (uint32_t j = 0; j < r.h; ++j) {
    const uint8_t* s = Row(p.p[0], p.stride[0], r.y0 + j) + static_cast<size_t>(r.x0) * 2;
    uint8_t* d = LumaRow(r, j);
    for (uint32_t i = 0; i < r.w; i += 2, s += 4) {
      d[i] = s[L.y0];
      d[i + 1] = s[L.y1];
    }
  }
  for (uint32_t j = 0; j < r.ch; ++j) {
    // The source has chroma in every row, but the target needs one row per block; chromaRow
    // selects the upper (0) or lower (1) one.
    const uint8_t* s = Row(p.p[0], p.stride[0], r.y0 + 2 * j + L.chromaRow) +
                       static_cast<size_t>(r.x0) * 2;
    uint8_t* d = ChromaRow(r, j);
    for (uint32_t i = 0; i < r.cw; ++i, s += 4) {
      d[2 * i] = s[L.cb];
      d[2 * i + 1] = s[L.cr];
    }
  }
}

// Byte order Y0 Cb Y1 Cr, with chroma from the lower row.
void DqImportYuyv(const DqImage* im, const uint32_t rg[4], DqBuffer* dst, int32_t pl) {
  ImportPacked(im, rg, dst, pl, PackedLayout{0, 2, 1, 3, 1});
}
// Byte order Cb Y0 Cr Y1, with chroma from the upper row.
void DqImportUyvy(const DqImage* im, const uint32_t rg[4], DqBuffer* dst, int32_t pl) {
  ImportPacked(im, rg, dst, pl, PackedLayout{1, 3, 0, 2, 0});
}
void DqImportPacked422Reversed(const DqImage* im, const uint32_t rg[4], DqBuffer* dst,
                               int32_t pl) {
  // Byte order Y1 Cr Y0 Cb: the group is YUYV read from its last byte to its first.
  ImportPacked(im, rg, dst, pl, PackedLayout{2, 0, 3, 1, 0});
}
void DqImportBgr24(const DqImage* im, const uint32_t rg[4], DqBuffer* dst, int32_t pl) {
  ImportRgb(im, rg, dst, pl, RgbLayout{2, 1, 0, 3});
}
void DqImportRgb24(const DqImage* im, const uint32_t rg[4], DqBuffer* dst, int32_t pl) {
  ImportRgb(im, rg, dst, pl, RgbLayout{0, 1, 2, 3});
}
// The fourth byte of each pixel is skipped.
void DqImportBgrx32(const DqImage* im, const uint32_t rg[4], DqBuffer* dst, int32_t pl) {
  ImportRgb(im, rg, dst, pl, RgbLayout{2, 1, 0, 4});
}

// Pixels are three bytes, Y Cb Cr. Chroma comes from the lower right pixel of each block, and the
// 6-byte step passes over two pixels.
void DqImportYuv444(const DqImage* im, const uint32_t region[4], DqBuffer* dst,
                    int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  for (uint32_t j = 0; j < r.h; ++j) {
    const uint8_t* s = Row(p.p[0], p.stride[0], r.y0 + j) + static_cast<size_t>(r.x0) * 3;
    uint8_t* d = LumaRow(r, j);
    for (uint32_t i = 0; i < r.w; ++i) d[i] = s[3 * i];
  }
  for (uint32_t j = 0; j < r.ch; ++j) {
    const uint8_t* s = Row(p.p[0], p.stride[0], r.y0 + 2 * j + 1) +
                       static_cast<size_t>(r.x0 + 1) * 3;
    uint8_t* d = ChromaRow(r, j);
    for (uint32_t i = 0; i < r.cw; ++i) {
      d[2 * i] = s[6 * i + 1];
      d[2 * i + 1] = s[6 * i + 2];
    }
  }
}

void DqImportSemiPlanar422(const DqImage* im, const uint32_t region[4], DqBuffer* dst,
                           int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  CopyLuma(im, r, p.p[0], p.stride[0]);
  for (uint32_t j = 0; j < r.ch; ++j) {
    // The chroma plane has a row for every luma row, so the odd row of each block is taken. Its
    // pairs are already in Cb, Cr order and can be copied as they are.
    memcpy(ChromaRow(r, j), Row(p.p[1], p.stride[1], r.y0 + 2 * j + 1) + r.x0,
           static_cast<size_t>(r.cw) * 2);
  }
}

void DqImportPlanar422(const DqImage* im, const uint32_t region[4], DqBuffer* dst,
                       int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  CopyLuma(im, r, p.p[0], p.stride[0]);
  for (uint32_t j = 0; j < r.ch; ++j) {
    // Chroma has full height but half width, hence the row uses y0 undivided and the column x0 /
    // 2.
    const uint8_t* cb = Row(p.p[1], p.stride[1], r.y0 + 2 * j + 1) + r.x0 / 2;
    const uint8_t* cr = Row(p.p[2], p.stride[2], r.y0 + 2 * j + 1) + r.x0 / 2;
    uint8_t* d = ChromaRow(r, j);
    for (uint32_t i = 0; i < r.cw; ++i) {
      d[2 * i] = cb[i];
      d[2 * i + 1] = cr[i];
    }
  }
}

void DqImportPlanar420(const DqImage* im, const uint32_t region[4], DqBuffer* dst,
                       int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  CopyLuma(im, r, p.p[0], p.stride[0]);
  for (uint32_t j = 0; j < r.ch; ++j) {
    // Here chroma is halved in both directions, so the row is y0 / 2 + j: luma row 6 starts at
    // chroma row 3.
    const uint8_t* cb = Row(p.p[1], p.stride[1], r.y0 / 2 + j) + r.x0 / 2;
    const uint8_t* cr = Row(p.p[2], p.stride[2], r.y0 / 2 + j) + r.x0 / 2;
    uint8_t* d = ChromaRow(r, j);
    for (uint32_t i = 0; i < r.cw; ++i) {
      d[2 * i] = cb[i];
      d[2 * i + 1] = cr[i];
    }
  }
}

void DqImportSemiPlanar420(const DqImage* im, const uint32_t region[4], DqBuffer* dst,
                           int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  CopyLuma(im, r, p.p[0], p.stride[0]);
  // The source layout equals the target's, but the chroma plane may have a stride of its own, so
  // it needs this extra test before the block copy.
  if (WholeContiguous(im, r, p.stride[0]) && p.stride[1] == static_cast<int64_t>(im->width)) {
    memcpy(r.chroma, p.p[1], static_cast<size_t>(r.W) * (r.h / 2));
    return;
  }
  for (uint32_t j = 0; j < r.ch; ++j) {
    memcpy(ChromaRow(r, j), Row(p.p[1], p.stride[1], r.y0 / 2 + j) + r.x0,
           static_cast<size_t>(r.cw) * 2);
  }
}

void DqImportSemiPlanar420Vu(const DqImage* im, const uint32_t region[4], DqBuffer* dst,
                             int32_t placement) {
  const Region r = MakeRegion(region, dst, placement);
  const Planes p = ResolvePlanes(im);
  CopyLuma(im, r, p.p[0], p.stride[0]);
  for (uint32_t j = 0; j < r.ch; ++j) {
    const uint8_t* s = Row(p.p[1], p.stride[1], r.y0 / 2 + j) + r.x0;
    uint8_t* d = ChromaRow(r, j);
    for (uint32_t i = 0; i < r.cw; ++i) {
      // Source pairs are stored Cr first and are exchanged to reach the target order.
      d[2 * i] = s[2 * i + 1];
      d[2 * i + 1] = s[2 * i];
    }
  }
}

}  // namespace

// Indexed by format number, so the order is fixed. The empty entry 0 makes DqImportFrame return
// DQ_INVALID_ARGUMENT. Formats sharing an importer, such as 9 and 11 or 14 and 15, can differ in
// where ResolvePlanes finds their planes.
const DqImporter DqImporters[kDqFormatCount] = {
    nullptr,
    DqImportGrey,
    DqImportYuyv,
    DqImportBgr24,
    DqImportUyvy,
    DqImportBgrx32,
    DqImportRgb24,
    DqImportSemiPlanar422,
    DqImportPlanar422,
    DqImportPlanar420,
    DqImportYuv444,
    DqImportPlanar420,
    DqImportYuv444,
    DqImportPacked422Reversed,
    DqImportSemiPlanar420,
    DqImportSemiPlanar420,
    DqImportSemiPlanar420Vu,
    DqImportSemiPlanar420Vu,
};

// Returns 0 for a format number outside the table.
uint32_t DqFormatBitsPerPixel(uint32_t format) {
  return format < kDqFormatCount ? kBits[format] : 0;
}

// Runs from the size word outward: fields past the basic part are read only once size is known to
// cover them, and count as null or zero otherwise.
int32_t DqValidateImage(const DqDetector* d, const DqImage* im) {
  if (!d || !im) return DQ_INVALID_ARGUMENT;
  if (im->size < kMinImageSize || im->width == 0 || im->height == 0) return DQ_INVALID_ARGUMENT;
  const uint32_t f = im->format;
  if (f < 1 || f > 17) return DQ_INVALID_ARGUMENT;
  const int32_t half = static_cast<int32_t>(im->width / 2);
  const int64_t width = im->width;
  const bool planeMode = im->size >= kPlanePairEnd && im->plane0Stride != 0 && im->plane0;
  const uint8_t* plane1 = im->size >= kPlane1End ? im->plane1 : nullptr;
  const uint8_t* plane2 = im->size >= kPlane2End ? im->plane2 : nullptr;
  const int64_t stride1 = im->size >= kPlane1End ? im->plane1Stride : 0;
  const int64_t stride2 = im->size >= kPlane2End ? im->plane2Stride : 0;
  if (IsPlaneFormat(f) && !im->data) {
    // Planes given by the pairs. Formats 7 and 9 are read through the pairs
    // too, with the checks of their siblings.
    if (!planeMode || im->plane0Stride < width) return DQ_INVALID_ARGUMENT;
    if (f == 8 || f == 9) {
      if (!plane1 || !plane2 || stride1 < half || stride2 < half) return DQ_INVALID_ARGUMENT;
    } else {
      if (!plane1 || stride1 < width) return DQ_INVALID_ARGUMENT;
    }
  } else {
    // Even with data set, which ResolvePlanes prefers, pairs supplied for formats 8, 9 and 15 must
    // be complete and wide enough.
    if (planeMode && f == 15 && (!plane1 || im->plane0Stride < width || stride1 < width)) {
      return DQ_INVALID_ARGUMENT;
    }
    if (planeMode && (f == 8 || f == 9) &&
        (!plane1 || !plane2 || im->plane0Stride < width || stride1 < half || stride2 < half)) {
      return DQ_INVALID_ARGUMENT;
    }
    if (!im->data) return DQ_INVALID_ARGUMENT;
    if (IsPlaneFormat(f)) {
      const uint8_t* const* arr = static_cast<const uint8_t* const*>(im->data);
      const int32_t n = (f == 8 || f == 9) ? 3 : 2;
      // The importers dereference each plane pointer without a test, so a null entry has to be
      // refused here.
      for (int32_t i = 0; i < n; ++i) {
        if (!arr[i]) return DQ_INVALID_ARGUMENT;
      }
    }
  }
  // Only the size of the stride matters, so images stored bottom up pass. The row length is
  // rounded up to whole bytes: width 641 at 16 bits needs 1282. This also applies to images given
  // by pairs.
  const int64_t magnitude = im->stride < 0 ? -static_cast<int64_t>(im->stride) : im->stride;
  if (magnitude < (width * kBits[f] + 7) / 8) return DQ_INVALID_ARGUMENT;
  return DQ_OK;
}
