// Images of the effect test kit: planes held in vectors sized exactly as
// GtImageAlloc lays them out (so an over-read past a plane is caught by the
// sanitizer build), conversions through the toolkit, crops and bilinear
// scaling of planar 4:4:4 images, JPEG files read and written as Y, Cb, Cr,
// PNG files written for viewing.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gt/types.h"

namespace fxkit {

struct Image {
  GtImage img{};
  std::vector<uint8_t> planes[3];

  Image() = default;
  Image(const Image& o);
  Image& operator=(const Image& o);

  // A zero-filled image of the format; every plane the format has, at the
  // toolkit's layout.
  static Image Make(GtFormat format, int32_t width, int32_t height);

  int32_t width() const { return img.width; }
  int32_t height() const { return img.height; }
  uint8_t* Row(int plane, int32_t y) {
    return planes[plane].data() + static_cast<size_t>(y) * img.planes[plane].stride;
  }
  const uint8_t* Row(int plane, int32_t y) const {
    return planes[plane].data() + static_cast<size_t>(y) * img.planes[plane].stride;
  }
};

// A short name of a layout ("NV12", "444p", ...).
const char* FormatName(GtFormat f);

// The image in another layout (ConvertYuvImage of the toolkit).
Image ConvertTo(const Image& src, GtFormat format);
// Planar 4:4:4 views of any YUV image (Y, U, V at every pixel).
inline Image As444(const Image& src) { return ConvertTo(src, GT_FORMAT_YUV444_PLANAR); }

// Every byte of every plane equal (formats and sizes too).
bool SameBytes(const Image& a, const Image& b);

// Planar 4:4:4 only: a copy of the rectangle (inside the image), and bilinear
// scaling to a new size (pixel centres aligned, edges clamped).
Image Crop444(const Image& src, const GtRect& rect);
Image Scale444(const Image& src, int32_t width, int32_t height);

// A JPEG file as planar 4:4:4 Y, Cb, Cr (gray files get neutral chroma);
// false with a reason on failure.
bool ReadJpeg(const std::string& path, Image* out, std::string* error);
// Any YUV image written as a JPEG file from its Y, Cb, Cr samples.
bool WriteJpeg(const Image& image, const std::string& path, int quality, std::string* error);
// Any YUV image written as an 8-bit RGB PNG file (full-range BT.601), for
// viewers that read PNG only.
bool WritePng(const Image& image, const std::string& path, std::string* error);
// Planar 4:4:4 only: the rectangle (inside the image) enlarged factor times,
// nearest neighbour, so that single pixels can be seen.
Image Magnify444(const Image& src, const GtRect& rect, int32_t factor);
// Two images of the same size side by side (planar 4:4:4).
Image SideBySide(const Image& left, const Image& right);

}  // namespace fxkit
