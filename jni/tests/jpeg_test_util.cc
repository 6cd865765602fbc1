/*
 * Builds deterministic JPEGs in memory, decodes JPEGs to full-resolution YCbCr as a reference, and
 * writes bytes to temporary files. Tests feed the same JPEG to the reference decode and to the
 * code under test, then compare pixels. Nothing is shared between calls except the files on disk.
 */
#include "jpeg_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <unistd.h>

std::vector<uint8_t> MakeTestJpeg(int width, int height, int components, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 4 ? JCS_CMYK : JCS_RGB);
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < components; ++k) {
        // Gradients plus a checker so that chroma differs between neighbours.
        int v = (x * (3 + k) + y * (5 - k) + ((x / 3 + y / 2) % 2) * 60 + k * 40) % 256;
        row[static_cast<size_t>(x) * components + k] = static_cast<uint8_t>(v);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied before the free, because jpeg_mem_dest's buffer belongs to the caller.
  std::vector<uint8_t> out(buf, buf + size);
  free(buf);
  return out;
}

// Needs a readable JPEG: libjpeg's standard error manager exits the process on a fatal error.
YccImage DecodeReferenceYcc(const std::vector<uint8_t>& jpeg) {
  YccImage img;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  // Set after the header is read, which resets it to a default.
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  img.width = d.output_width;
  img.height = d.output_height;
  img.ycc.resize(3ull * img.width * img.height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = &img.ycc[3ull * img.width * d.output_scanline];
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return img;
}

// The process id keeps parallel runs apart; reusing a name overwrites the file.
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/bexjni_" + std::to_string(getpid()) +
                     "_" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}
