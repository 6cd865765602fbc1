/*
 * Loads and saves 8-bit gray pictures as tightly packed rows, with pixel (x, y) at y * width + x.
 * LoadGray chooses a decoder from the file name alone and passes its result on. The JPEG path
 * returns from fatal library errors by longjmp, the PNG path tests return values, and the PGM path
 * relies on the stream's fail state.
 */
#include "gray_io.h"

#include <ctype.h>
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <fstream>

namespace toolimage {
namespace {

struct JpegError {
  // Must stay the first member: libjpeg only knows the address of pub, and OnJpegError casts that
  // address back to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its default handler ends the process. The jump
// resumes at the setjmp of the running call instead.
void OnJpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

}  // namespace

bool LoadGrayJpeg(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
                  int32_t* height) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Takes effect only between reading the header, which sets the defaults, and starting the
  // decompression.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  *width = static_cast<int32_t>(cinfo.output_width);
  *height = static_cast<int32_t>(cinfo.output_height);
  pixels->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the target row is worked out afresh on each
    // pass.
    JSAMPROW row = pixels->data() + static_cast<size_t>(cinfo.output_scanline) * *width;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  return true;
}

bool LoadGrayPgm(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
                 int32_t* height) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  in >> magic;
  if (magic != "P5") return false;
  int32_t w = 0, h = 0, maxv = 0;
  // Passes over whitespace and "#" comment lines between header fields. At the end of the file
  // peek gives EOF, which matches neither test, so the loop ends.
  auto skip = [&]() {
    while (in.peek() == '#' || isspace(in.peek())) {
      if (in.peek() == '#') {
        std::string line;
        std::getline(in, line);
      } else {
        in.get();
      }
    }
  };
  skip();
  in >> w;
  skip();
  in >> h;
  skip();
  in >> maxv;
  // Exactly one whitespace byte separates the header from the pixels. Calling skip here could
  // swallow pixels whose values happen to be whitespace or '#'.
  in.get();
  // A field that could not be parsed is left at 0, so this range test also catches broken headers.
  if (w <= 0 || h <= 0 || w > 20000 || h > 20000 || maxv != 255) return false;
  *width = w;
  *height = h;
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  in.read(reinterpret_cast<char*>(pixels->data()), static_cast<std::streamsize>(pixels->size()));
  // A file shorter than w * h pixels sets the fail state in read and gives false here.
  return static_cast<bool>(in);
}

bool LoadGrayPng(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
                 int32_t* height) {
  png_image img;
  memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Set after the header read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  img.format = PNG_FORMAT_GRAY;
  if (img.width == 0 || img.height == 0 || img.width > 20000 || img.height > 20000) {
    png_image_free(&img);
    return false;
  }
  // Decoding goes to a local buffer, so *pixels keeps its old content if the read fails.
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  *width = static_cast<int32_t>(img.width);
  *height = static_cast<int32_t>(img.height);
  pixels->swap(px);
  return true;
}

bool LoadGray(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
              int32_t* height) {
  // The comparison is case-sensitive: "a.PGM" goes to the JPEG decoder.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pgm") == 0) {
    return LoadGrayPgm(path, pixels, width, height);
  }
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
    return LoadGrayPng(path, pixels, width, height);
  }
  return LoadGrayJpeg(path, pixels, width, height);
}

bool SaveGrayPng(const std::string& path, const std::vector<uint8_t>& pixels, int32_t width,
                 int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return false;
  }
  png_image img;
  memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = PNG_FORMAT_GRAY;
  const bool ok = png_image_write_to_file(&img, path.c_str(), 0, pixels.data(), width, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

bool SaveGrayPgm(const std::string& path, const std::vector<uint8_t>& pixels, int32_t width,
                 int32_t height) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P5\n%d %d\n255\n", width, height);
  const bool ok = fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing buffered bytes.
  return fclose(f) == 0 && ok;
}

}  // namespace toolimage
