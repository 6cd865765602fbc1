/*
 * Reads one image file into tightly packed 8-bit rows of one or three channels. ReadFrameFile
 * picks the decoder by the first two bytes, not by the file's name: JPEG goes through libjpeg into
 * a malloc'd block that is then copied, and everything else is tried as binary PGM. On failure the
 * error text is set and the output must not be used.
 */
#include "frame_file.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

namespace {

constexpr int32_t kMaxSide = 16384;

struct JpegError {
  // Must stay the first member: OnJpegError casts the jpeg_error_mgr pointer back to the whole
  // struct.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr c) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  // libjpeg does not expect error_exit to return, so control jumps back to the setjmp in
  // DecodeJpeg.
  longjmp(e->jump, 1);
}

// C-style on purpose: nothing with a destructor lives across the jump. The
// pixels go to a malloc'd block that the caller frees.
bool DecodeJpeg(FILE* f, int32_t* w, int32_t* h, int32_t* channels, uint8_t** pixels,
                char* message, size_t messageSize) {
  jpeg_decompress_struct c;
  JpegError err;
  // volatile because it is assigned after setjmp; otherwise its value after the jump would be
  // indeterminate and free could get a wrong pointer.
  uint8_t* volatile block = nullptr;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.message[0] = 0;
  // Set before the first libjpeg call that can fail. If the error comes before the malloc, block
  // is null and free does nothing.
  if (setjmp(err.jump)) {
    snprintf(message, messageSize, "%s", err.message);
    jpeg_destroy_decompress(&c);
    free(block);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  // Belongs between reading the header, which sets a default, and starting the decompression,
  // which uses it.
  c.out_color_space = c.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&c);
  if (c.output_width == 0 || c.output_height == 0 || c.output_width > kMaxSide ||
      c.output_height > kMaxSide) {
    snprintf(message, messageSize, "size %ux%u out of range", c.output_width, c.output_height);
    jpeg_destroy_decompress(&c);
    return false;
  }
  const size_t row = static_cast<size_t>(c.output_width) * c.output_components;
  block = static_cast<uint8_t*>(malloc(row * c.output_height));
  if (!block) {
    snprintf(message, messageSize, "out of memory");
    jpeg_destroy_decompress(&c);
    return false;
  }
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row.
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = block + static_cast<size_t>(c.output_scanline) * row;
    jpeg_read_scanlines(&c, &r, 1);
  }
  // Can still raise an error, so the outputs are set only after it.
  jpeg_finish_decompress(&c);
  *w = static_cast<int32_t>(c.output_width);
  *h = static_cast<int32_t>(c.output_height);
  *channels = c.output_components;
  *pixels = block;
  jpeg_destroy_decompress(&c);
  return true;
}

// Binary PGM (P5) with maxval 255, comments allowed in the header.
bool ReadPgm(FILE* f, FrameFile* out, std::string* error) {
  auto token = [f](long* v) {
    int ch = fgetc(f);
    while (ch == '#' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      if (ch == '#') {
        while (ch != '\n' && ch != EOF) ch = fgetc(f);
      }
      ch = fgetc(f);
    }
    long n = 0;
    int digits = 0;
    // Nine digits cannot overflow a long; a tenth is left in ch and fails the white-space test.
    while (ch >= '0' && ch <= '9' && digits < 9) {
      n = n * 10 + (ch - '0');
      ++digits;
      ch = fgetc(f);
    }
    *v = n;
    // One white-space byte ends the token (the last one before the pixels).
    return digits > 0 && (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n');
  };
  long w = 0, h = 0, maxval = 0;
  if (fgetc(f) != 'P' || fgetc(f) != '5' || !token(&w) || !token(&h) || !token(&maxval)) {
    *error = "not a binary PGM";
    return false;
  }
  // Checked before the allocation, which is thereby held to 16384 x 16384 bytes.
  if (maxval != 255 || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    *error = "PGM size or maxval out of range";
    return false;
  }
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  out->channels = 1;
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  if (fread(out->pixels.data(), 1, out->pixels.size(), f) != out->pixels.size()) {
    *error = "PGM shorter than its size";
    return false;
  }
  return true;
}

}  // namespace

bool ReadFrameFile(const std::string& path, FrameFile* out, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open";
    return false;
  }
  // An empty file gives EOF here, falls through to ReadPgm and is refused there.
  const int c0 = fgetc(f), c1 = fgetc(f);
  rewind(f);
  bool ok;
  if (c0 == 0xFF && c1 == 0xD8) {
    int32_t w = 0, h = 0, channels = 0;
    uint8_t* pixels = nullptr;
    char message[JMSG_LENGTH_MAX + 64];
    ok = DecodeJpeg(f, &w, &h, &channels, &pixels, message, sizeof(message));
    if (ok) {
      out->width = w;
      out->height = h;
      out->channels = channels;
      out->pixels.assign(pixels, pixels + static_cast<size_t>(w) * h * channels);
      free(pixels);
    } else {
      *error = std::string("JPEG: ") + message;
    }
  } else {
    ok = ReadPgm(f, out, error);
  }
  fclose(f);
  return ok;
}
