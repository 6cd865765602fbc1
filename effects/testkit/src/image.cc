// Images of the effect test kit (contracts in fxkit/image.h).
#include "fxkit/image.h"

#include <zlib.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include "gt/convert.h"
#include "gt/image.h"

namespace fxkit {

namespace {

// Stride and rows of plane p as GtImageAlloc lays them out.
void Layout(GtFormat f, int32_t w, int32_t h, int p, int32_t* stride, int32_t* rows) {
  *stride = 0;
  *rows = 0;
  // A plane the format lacks keeps stride 0, which Make takes as nothing to allocate.
  if (p >= GtFormatPlaneCount(f)) return;
  if (p == 0) {
    *stride = w * GtBytesPerPixel(f);
    *rows = h;
    return;
  }
  switch (f) {
    case GT_FORMAT_YUV422_PLANAR: *stride = w / 2; *rows = h; break;
    // Chroma is halved both ways: 640x480 gives a stride of 320 and 240 rows for each of the two
    // planes.
    case GT_FORMAT_I420: *stride = w / 2; *rows = h / 2; break;
    // One plane holds both chroma samples in turn, so half the columns at two bytes each give the
    // full width again: 640x480 has stride 640 and 240 rows.
    case GT_FORMAT_NV12: case GT_FORMAT_NV21: *stride = w; *rows = h / 2; break;
    default: *stride = w; *rows = h; break;
  }
}

// The data pointers in img refer to the vectors of the same Image, so they must be renewed
// whenever those vectors are copied or reallocated. A plane without bytes gets a null pointer.
void Repoint(Image* im) {
  for (int p = 0; p < 3; ++p) {
    im->img.planes[p].data = im->planes[p].empty() ? nullptr : im->planes[p].data();
  }
}

}  // namespace

const char* FormatName(GtFormat f) {
  switch (f) {
    case GT_FORMAT_NV12: return "NV12";
    case GT_FORMAT_NV21: return "NV21";
    case GT_FORMAT_I420: return "I420";
    case GT_FORMAT_YUYV: return "YUYV";
    case GT_FORMAT_UYVY: return "UYVY";
    case GT_FORMAT_YUV444_PLANAR: return "444p";
    case GT_FORMAT_YUV422_PLANAR: return "422p";
    default: return "other";
  }
}

// Copying img also copies o's data pointers, which would leave two images sharing pixels and
// dangle once o is gone. Repoint replaces them with pointers into the vectors just copied.
Image::Image(const Image& o) : img(o.img) {
  for (int p = 0; p < 3; ++p) planes[p] = o.planes[p];
  Repoint(this);
}

Image& Image::operator=(const Image& o) {
  if (this != &o) {
    img = o.img;
    for (int p = 0; p < 3; ++p) planes[p] = o.planes[p];
    Repoint(this);
  }
  return *this;
}

Image Image::Make(GtFormat format, int32_t width, int32_t height) {
  Image im;
  im.img.format = format;
  im.img.width = width;
  im.img.height = height;
  for (int p = 0; p < 3; ++p) {
    int32_t stride, rows;
    Layout(format, width, height, p, &stride, &rows);
    if (stride == 0) continue;
    // The cast comes before the product, so a large plane's size is computed in size_t and not in
    // 32 bits. All samples start at 0.
    im.planes[p].assign(static_cast<size_t>(stride) * rows, 0);
    im.img.planes[p].stride = stride;
  }
  // Comes after the loop because assign is what allocates the storage the pointers refer to.
  Repoint(&im);
  return im;
}

Image ConvertTo(const Image& src, GtFormat format) {
  Image out = Image::Make(format, src.width(), src.height());
  // An image already in the wanted format is returned as a copy with planes of its own, so the
  // caller may change it without touching src.
  if (src.img.format == format) return src;
  ConvertYuvImage(&src.img, &out.img);
  return out;
}

// Compares the plane vectors and not the data pointers in img, which differ even between an image
// and its copy.
bool SameBytes(const Image& a, const Image& b) {
  if (a.img.format != b.img.format || a.img.width != b.img.width ||
      a.img.height != b.img.height) {
    return false;
  }
  for (int p = 0; p < 3; ++p) {
    if (a.planes[p] != b.planes[p]) return false;
  }
  return true;
}

// Row offsets are used unchecked, so r must lie within src, and src must have three full-size
// planes.
Image Crop444(const Image& src, const GtRect& r) {
  Image out = Image::Make(GT_FORMAT_YUV444_PLANAR, r.width, r.height);
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < r.height; ++y) {
      memcpy(out.Row(p, y), src.Row(p, r.y + y) + r.x, static_cast<size_t>(r.width));
    }
  }
  return out;
}

Image Scale444(const Image& src, int32_t width, int32_t height) {
  Image out = Image::Make(GT_FORMAT_YUV444_PLANAR, width, height);
  const int32_t sw = src.width(), sh = src.height();
  // Source position of destination pixel d, in 1/256 pixel: centres aligned.
  auto position = [](int32_t d, int32_t from, int32_t to) {
    // Doubling 4 pixels to 8 gives d = 1 the value 3 * 4 * 256 / 16 - 128 = 64, a quarter of the
    // way from pixel 0 to pixel 1; d = 3 gives 320, pixel 1 plus a quarter.
    const int64_t v = ((2 * static_cast<int64_t>(d) + 1) * from * 256) / (2 * to) - 128;
    // When enlarging, the first centres fall before source pixel 0 (d = 0 above gives -64).
    // Without the clamp the shift by 8 would yield index -1.
    return v < 0 ? int64_t{0} : v;
  };
  for (int32_t y = 0; y < height; ++y) {
    const int64_t py = position(y, sh, height);
    const int32_t y0 = static_cast<int32_t>(py >> 8);
    // The last row has no successor and serves as its own neighbour, which repeats the border; x1
    // does the same for columns.
    const int32_t y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
    const int32_t fy = static_cast<int32_t>(py & 255);
    for (int32_t x = 0; x < width; ++x) {
      const int64_t px = position(x, sw, width);
      const int32_t x0 = static_cast<int32_t>(px >> 8);
      const int32_t x1 = x0 + 1 < sw ? x0 + 1 : sw - 1;
      const int32_t fx = static_cast<int32_t>(px & 255);
      for (int p = 0; p < 3; ++p) {
        const int32_t a = src.Row(p, y0)[x0], b = src.Row(p, y0)[x1];
        const int32_t c = src.Row(p, y1)[x0], d = src.Row(p, y1)[x1];
        const int32_t top = a * (256 - fx) + b * fx;
        const int32_t bottom = c * (256 - fx) + d * fx;
        // Each pair of weights adds up to 256, so the sum is scaled by 65536, and 32768 rounds to
        // nearest. Four samples of 255 stay 255, and the intermediate value fits in 32 bits.
        out.Row(p, y)[x] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
    }
  }
  return out;
}

namespace {

// mgr has to stay the first member: libjpeg hands back a pointer to it, and OnJpegError casts that
// to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this hook does not return. The text is formatted first, while info still
// describes the error, and then control resumes at the setjmp of the function that made the call.
void OnJpegError(j_common_ptr info) {
  JpegError* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  longjmp(e->jump, 1);
}

// Reads into a packed Y Cb Cr buffer; no object with a destructor lives in
// the frames the jump crosses.
bool DecodeYcc(FILE* f, uint8_t** pixels, int32_t* w, int32_t* h, int32_t* comps, char* why) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  // Replaces the default hook, which would end the process. It must follow jpeg_std_error, since
  // that call fills in all the hooks.
  err.mgr.error_exit = OnJpegError;
  *pixels = nullptr;
  // Zero on the direct pass; a libjpeg error in the calls below comes back here with 1 and takes
  // the cleanup branch.
  if (setjmp(err.jump)) {
    snprintf(why, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_decompress(&d);
    // The buffer pointer lives in the caller's variable, so its value survives the jump. It is
    // null if the error came before the allocation, and free accepts that.
    free(*pixels);
    *pixels = nullptr;
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  // The component count is known once the header is read, and the output space must be set before
  // decompression starts. Asking for YCbCr avoids a round trip through RGB for files stored that
  // way.
  d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_start_decompress(&d);
  *w = static_cast<int32_t>(d.output_width);
  *h = static_cast<int32_t>(d.output_height);
  *comps = d.output_components;
  *pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(*w) * *h * *comps));
  if (*pixels == nullptr) {
    snprintf(why, JMSG_LENGTH_MAX, "out of memory");
    jpeg_destroy_decompress(&d);
    return false;
  }
  // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter. Rows are
  // packed without padding.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = *pixels + static_cast<size_t>(d.output_scanline) * *w * *comps;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool EncodeYcc(FILE* f, const uint8_t* pixels, int32_t w, int32_t h, int quality, char* why) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    snprintf(why, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  // Picks the file's colour space from in_color_space, so it must follow that assignment. It also
  // resets the quality, so jpeg_set_quality has to come after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // JSAMPROW is not const, hence the cast; the compressor just reads the row.
    JSAMPROW row = const_cast<uint8_t*>(pixels) + static_cast<size_t>(c.next_scanline) * w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

bool ReadJpeg(const std::string& path, Image* out, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  uint8_t* px = nullptr;
  int32_t w = 0, h = 0, comps = 0;
  char why[JMSG_LENGTH_MAX] = "";
  const bool ok = DecodeYcc(f, &px, &w, &h, &comps, why);
  fclose(f);
  if (!ok) {
    if (error) *error = path + ": " + why;
    // No free is needed here: DecodeYcc has already released the buffer on failure. On success the
    // buffer belongs to this function.
    return false;
  }
  *out = Image::Make(GT_FORMAT_YUV444_PLANAR, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = px + (static_cast<size_t>(y) * w + x) * comps;
      out->Row(0, y)[x] = p[0];
      // A grayscale file has no chroma, so both chroma planes get the neutral value 128.
      out->Row(1, y)[x] = comps == 3 ? p[1] : 128;
      out->Row(2, y)[x] = comps == 3 ? p[2] : 128;
    }
  }
  free(px);
  return true;
}

bool WriteJpeg(const Image& image, const std::string& path, int quality, std::string* error) {
  const Image yuv = As444(image);
  const int32_t w = yuv.width(), h = yuv.height();
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int p = 0; p < 3; ++p) px[(static_cast<size_t>(y) * w + x) * 3 + p] = yuv.Row(p, y)[x];
    }
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  char why[JMSG_LENGTH_MAX] = "";
  const bool ok = EncodeYcc(f, px.data(), w, h, quality, why);
  // fclose writes out buffered data, so a full disk may show up here first. That is why its result
  // counts as much as the encoder's.
  const bool closed = fclose(f) == 0;
  if (!ok || !closed) {
    if (error) *error = path + ": " + (ok ? "write failed" : why);
    return false;
  }
  return true;
}

namespace {

// PNG integers are big-endian: 258 is written as 0, 0, 1, 2.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length, so it starts at the offset taken
  // after the length was written. Empty data, as for IEND, still gives a full 12-byte chunk.
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutU32(out, static_cast<uint32_t>(crc));
}

// Adding 0.5 before truncation rounds to nearest. The limits are tested first, so the largest
// value converted is 255.5, which still becomes 255.
uint8_t ClampByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5)); }

}  // namespace

bool WritePng(const Image& image, const std::string& path, std::string* error) {
  const Image yuv = As444(image);
  const int32_t w = yuv.width(), h = yuv.height();
  // Scanlines without filtering (filter byte 0), full-range BT.601 to RGB.
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(h) * (3 * static_cast<size_t>(w) + 1));
  for (int32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < w; ++x) {
      const double Y = yuv.Row(0, y)[x], U = yuv.Row(1, y)[x] - 128.0, V = yuv.Row(2, y)[x] - 128.0;
      // With neutral chroma U and V are 0 and all three channels equal Y. Strong chroma can leave
      // the byte range: Y = 200 and V = 100 give 340.2, clamped to 255.
      raw.push_back(ClampByte(Y + 1.402 * V));
      raw.push_back(ClampByte(Y - 0.344136 * U - 0.714136 * V));
      raw.push_back(ClampByte(Y + 1.772 * U));
    }
  }
  // compressBound gives the worst-case size, so the buffer is large enough for any input.
  // compress2 then overwrites packedSize with the real length, which the resize below relies on.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    if (error) *error = path + ": compression failed";
    return false;
  }
  packed.resize(packedSize);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutU32(header, static_cast<uint32_t>(w));
  PutU32(header, static_cast<uint32_t>(h));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  const bool closed = fclose(f) == 0;
  if (!ok || !closed) {
    if (error) *error = path + ": write failed";
    return false;
  }
  return true;
}

// Repeats pixels without blending, so single source pixels stay visible as blocks: with factor 3,
// output columns 0 to 2 show column r.x and 3 to 5 the next one. r must lie within src.
Image Magnify444(const Image& src, const GtRect& r, int32_t factor) {
  Image out = Image::Make(GT_FORMAT_YUV444_PLANAR, r.width * factor, r.height * factor);
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < out.height(); ++y) {
      const uint8_t* in = src.Row(p, r.y + y / factor) + r.x;
      uint8_t* o = out.Row(p, y);
      for (int32_t x = 0; x < out.width(); ++x) o[x] = in[x / factor];
    }
  }
  return out;
}

// The size comes from the left image alone, so the right one must be at least as wide and as high.
Image SideBySide(const Image& left, const Image& right) {
  const Image a = As444(left), b = As444(right);
  const int32_t w = a.width(), h = a.height();
  Image out = Image::Make(GT_FORMAT_YUV444_PLANAR, 2 * w, h);
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < h; ++y) {
      memcpy(out.Row(p, y), a.Row(p, y), static_cast<size_t>(w));
      memcpy(out.Row(p, y) + w, b.Row(p, y), static_cast<size_t>(w));
    }
  }
  return out;
}

}  // namespace fxkit
