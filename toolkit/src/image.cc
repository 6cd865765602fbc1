/*
 * Builds, copies and frees multi-plane images whose layout comes from a table of format codes, and
 * adds small helpers for rectangles and chroma bytes. GtImageAlloc works out every plane's size
 * before it touches the output or the heap, and CloneImage builds on it and then copies row by
 * row. An image does not record its heap, so GtImageFree must be given the one that allocated it.
 * gWorkImage is shared global state that borrows plane pointers.
 */
#include "gt/image.h"

#include <cstring>

namespace {

struct FormatInfo {
  GtFormat code;
  int8_t bytesPerPixel;
  // Allocation layout: plane-0 bytes per pixel (0 = not allocatable), and for
  // further planes the width and height divisors (0 = no further plane).
  int8_t allocBpp0;
  int8_t allocWidthMul;   // further-plane stride = w * mul / div
  int8_t allocWidthDiv;
  int8_t allocRowsDiv;    // further-plane rows = h / div
};

// The whole vocabulary. Codes with allocBpp0 == 0 can be named and sized only.
constexpr FormatInfo kFormats[] = {
    {0x10000001, 3, 3, 0, 0, 0}, {0x10000002, 4, 0, 0, 0, 0}, {0x10000003, 4, 0, 0, 0, 0},
    {0x10100001, 1, 0, 0, 0, 0}, {0x10100002, 1, 0, 0, 0, 0}, {0x10200001, 1, 1, 1, 1, 1},
    {0x10200002, 1, 0, 0, 0, 0}, {0x10300001, 4, 0, 0, 0, 0}, {0x11000001, 6, 0, 0, 0, 0},
    {0x11100001, 2, 0, 0, 0, 0}, {0x11200001, 2, 0, 0, 0, 0},
    {0x20000001, 2, 2, 0, 0, 0}, {0x20000002, 2, 2, 0, 0, 0}, {0x20000003, 2, 0, 0, 0, 0},
    {0x20000004, 2, 0, 0, 0, 0}, {0x20100001, 1, 1, 2, 1, 1}, {0x20200001, 1, 1, 1, 2, 1},
    {0x20300001, 1, 0, 0, 0, 0}, {0x20d00001, 1, 0, 0, 0, 0}, {0x21000001, 4, 0, 0, 0, 0},
    {0x21100001, 2, 0, 0, 0, 0}, {0x21200001, 2, 0, 0, 0, 0},
    {0x30000001, 1, 0, 0, 0, 0}, {0x30100001, 1, 1, 1, 1, 2}, {0x30100002, 1, 1, 1, 1, 2},
    {0x30200001, 1, 1, 1, 2, 2}, {0x30d00001, 1, 0, 0, 0, 0}, {0x31100001, 2, 0, 0, 0, 0},
    {0x31200001, 2, 0, 0, 0, 0},
    {0x40000001, 1, 1, 0, 0, 0}, {0x41000001, 2, 0, 0, 0, 0},
    {0x50000001, 3, 3, 0, 0, 0}, {0x50000002, 4, 0, 0, 0, 0}, {0x50000003, 4, 4, 0, 0, 0},
    {0x50000004, 4, 4, 0, 0, 0}, {0x50000009, 3, 3, 0, 0, 0}, {0x5000000a, 4, 0, 0, 0, 0},
    {0x5000000b, 4, 4, 0, 0, 0}, {0x5000000c, 4, 4, 0, 0, 0}, {0x50200001, 1, 0, 0, 0, 0},
    {0x50300001, 1, 0, 0, 0, 0}, {0x51000001, 6, 0, 0, 0, 0}, {0x51000004, 8, 0, 0, 0, 0},
    {0x51000009, 6, 0, 0, 0, 0}, {0x51200001, 2, 0, 0, 0, 0},
};

// Linear search; the result points into the static table, so it stays valid and nobody frees it.
// Null means the code is not listed.
const FormatInfo* FindFormat(GtFormat format) {
  for (const FormatInfo& f : kFormats) {
    if (f.code == format) return &f;
  }
  return nullptr;
}

// Rows of plane p of an image of the given format and height.
int32_t PlaneRows(GtFormat format, int32_t plane, int32_t height) {
  // Height 5 gives 2 further-plane rows, the same as dividing by an allocRowsDiv of 2 in
  // GtImageAlloc, so copying stays inside the block.
  if (plane > 0 && GtFormatFamilyOf(format) == GT_FAMILY_YUV420) return height >> 1;
  return height;
}

}  // namespace

int32_t GtBytesPerPixel(GtFormat format) {
  const FormatInfo* f = FindFormat(format);
  // Every table entry has at least 1 byte per pixel, so 0 can only mean an unknown code.
  return f ? f->bytesPerPixel : 0;
}

int32_t GtImageIsValid(const GtImage* image) {
  if (!image || image->width == 0 || image->height == 0 || image->format == 0) return 0;
  for (const GtPlane& p : image->planes) {
    // One plane with both a stride and data is enough. A caller that reads a particular plane
    // still has to check that plane itself.
    if (p.stride != 0 && p.data != nullptr) return 1;
  }
  return 0;
}

int32_t GtImageAlloc(Heap* heap, GtImage* out, int32_t width, int32_t height, GtFormat format) {
  if (width == 0 || height == 0 || !out || format == 0) return ZB_INVALID_ARGUMENT;
  const FormatInfo* f = FindFormat(format);
  if (!f || f->allocBpp0 == 0) return ZB_INVALID_ARGUMENT;
  if (width < 0 || height < 0) return ZB_INVALID_ARGUMENT;

  const int64_t w = width, h = height;
  const int32_t planes = GtFormatPlaneCount(format);
  int64_t stride[4] = {w * f->allocBpp0, 0, 0, 0};
  int64_t rows[4] = {h, 0, 0, 0};
  // An allocatable format with more than one plane needs nonzero divisors in its table entry, or
  // this loop divides by zero. For an entry ending in 1, 2, 2, a 640 x 480 image gets further
  // planes with stride 320 and 240 rows.
  for (int32_t p = 1; p < planes; ++p) {
    stride[p] = w * f->allocWidthMul / f->allocWidthDiv;
    rows[p] = h / f->allocRowsDiv;
  }
  // Every block must fit the heap's 32-bit size and every stride an i32.
  for (int32_t p = 0; p < planes; ++p) {
    // The stride test comes first so that the product is formed only from a stride within 31 bits,
    // which keeps it inside 64 bits.
    if (stride[p] > INT32_MAX || stride[p] * rows[p] > UINT32_MAX) return ZB_INVALID_ARGUMENT;
  }

  // Up to here a rejected call leaves the output as it was. From here on a failure leaves it all
  // zero.
  std::memset(out, 0, sizeof(*out));
  for (int32_t p = 0; p < planes; ++p) {
    void* block = HeapAlloc(heap, static_cast<uint32_t>(stride[p] * rows[p]));
    if (!block) {
      // Gives back the planes already obtained, so a failed call owns nothing.
      for (int32_t q = 0; q < p; ++q) HeapFree(heap, out->planes[q].data);
      std::memset(out, 0, sizeof(*out));
      return ZB_NO_MEMORY;
    }
    out->planes[p].stride = static_cast<int32_t>(stride[p]);
    out->planes[p].data = static_cast<uint8_t*>(block);
  }
  out->format = format;
  out->width = width;
  out->height = height;
  return ZB_OK;
}

void GtImageFree(Heap* heap, GtImage* image) {
  // The plane count comes from the image's current format, so the format must not change between
  // allocation and freeing. Struct copies that share these planes are left with dangling pointers.
  int32_t planes = GtFormatPlaneCount(image->format);
  for (int32_t p = 0; p < planes; ++p) {
    if (image->planes[p].data) {
      HeapFree(heap, image->planes[p].data);
      image->planes[p].data = nullptr;
    }
  }
  std::memset(image, 0, sizeof(*image));
}

int32_t CloneImage(Heap* heap, const GtImage* source, GtImage* copy) {
  // The two structs must be distinct, because the allocation clears the copy before the source's
  // planes are read.
  int32_t r = GtImageAlloc(heap, copy, source->width, source->height, source->format);
  if (r != ZB_OK) return r;
  const int32_t planes = GtFormatPlaneCount(source->format);
  for (int32_t p = 0; p < planes; ++p) {
    const int32_t rows = PlaneRows(source->format, p, source->height);
    const GtPlane& s = source->planes[p];
    GtPlane& d = copy->planes[p];
    for (int32_t y = 0; y < rows; ++y) {
      // Copies the new image's tight stride, dropping any row padding in the source. A one-byte
      // plane 100 wide with source stride 128 copies 100 bytes per row, so the source stride must
      // be no smaller than the new one.
      std::memcpy(d.data + static_cast<int64_t>(y) * d.stride,
                  s.data + static_cast<int64_t>(y) * s.stride, static_cast<size_t>(d.stride));
    }
  }
  return ZB_OK;
}

int32_t CreateGrayImage(Heap* heap, GtImage* out, int32_t width, int32_t height) {
  if (width == 0 || height == 0 || !out) return ZB_INVALID_ARGUMENT;
  // Multiplying in 64 bits makes the limit test exact: 65536 x 65535 passes, while 65536 x 65536
  // is one more than 32 bits can hold and is refused.
  if (width < 0 || height < 0 ||
      static_cast<int64_t>(width) * height > static_cast<int64_t>(UINT32_MAX)) {
    return ZB_INVALID_ARGUMENT;
  }
  std::memset(out, 0, sizeof(*out));
  void* block = HeapAlloc(heap, static_cast<uint32_t>(static_cast<int64_t>(width) * height));
  if (!block) return ZB_NO_MEMORY;
  out->format = GT_FORMAT_GRAY;
  out->width = width;
  out->height = height;
  out->planes[0].stride = width;
  out->planes[0].data = static_cast<uint8_t*>(block);
  return ZB_OK;
}

// Clears the low bit of position and size separately, so the right edge can move left too: x 5 and
// width 7 (columns 5 to 11) become x 4 and width 6 (columns 4 to 9). A width of 1 becomes 0.
void AlignRectToFormat(GtRect* rect, GtFormat format) {
  switch (GtFormatFamilyOf(format)) {
    case GT_FAMILY_YUV422:
      rect->x &= ~1;
      rect->width &= ~1;
      break;
    case GT_FAMILY_YUV420:
      rect->x &= ~1;
      rect->y &= ~1;
      rect->width &= ~1;
      rect->height &= ~1;
      break;
    default:
      break;
  }
}

int32_t ChromaOffset(int32_t component, GtFormat format) {
  // Only the low bit of the component counts: odd selects V, even selects U. The offset is within
  // a four-byte pixel pair for the packed formats and within a two-byte chroma pair for NV12.
  const bool v = (component & 1) != 0;
  switch (format) {
    case GT_FORMAT_YUYV: return v ? 3 : 1;
    case GT_FORMAT_UYVY: return v ? 2 : 0;
    case GT_FORMAT_NV12: return v ? 1 : 0;
    default: return 0;
  }
}

// Gives the offset of the partner sample, the one ChromaOffset does not return for the same
// component.
int32_t OtherChromaOffset(int32_t component, GtFormat format) {
  const bool v = (component & 1) != 0;
  switch (format) {
    case GT_FORMAT_YUYV: return v ? 1 : 3;
    case GT_FORMAT_UYVY: return v ? 0 : 2;
    case GT_FORMAT_NV12: return v ? 0 : 1;
    default: return 0;
  }
}

void FillRectPlane(const GtRect* rect, GtImage* image, uint8_t value) {
  // A negative width would turn into a huge size_t in memset. A height of zero or less just skips
  // the loop. The rectangle is not clipped, so it must already lie inside the image.
  if (rect->width <= 0) return;
  const GtPlane& p = image->planes[0];
  for (int32_t r = 0; r < rect->height; ++r) {
    std::memset(p.data + static_cast<int64_t>(rect->y + r) * p.stride + rect->x, value,
                static_cast<size_t>(rect->width));
  }
}

GtImage gWorkImage;

void SetWorkImage(const GtImage* image) {
  // Copies strides and pointers, not pixels, so the caller's planes must outlive their use through
  // gWorkImage. Passing gWorkImage itself would lose its contents, as it is cleared before the
  // argument is read.
  std::memset(&gWorkImage, 0, sizeof(gWorkImage));
  gWorkImage.format = image->format;
  gWorkImage.width = image->width;
  gWorkImage.height = image->height;
  const int32_t planes = GtFormatPlaneCount(image->format);
  for (int32_t p = 0; p < planes; ++p) gWorkImage.planes[p] = image->planes[p];
}
