// Test images over exactly sized vectors (so an over-read past a plane is
// caught by the sanitizer build) and small helpers for the image tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gt/image.h"

namespace imgtest {

// An image together with the buffers its plane pointers refer to. The pointers must always lead
// into this object's own vectors, so both copy operations set them again.
struct OwnedImage {
  GtImage img{};
  std::vector<uint8_t> planes[4];
  OwnedImage() = default;
  OwnedImage(const OwnedImage& o) : img(o.img) {
    for (int p = 0; p < 4; ++p) {
      planes[p] = o.planes[p];
      // The copied img still points into the source's buffers, which may be destroyed first. An
      // empty plane gets a null pointer.
      img.planes[p].data = planes[p].empty() ? nullptr : planes[p].data();
    }
  }
  OwnedImage& operator=(const OwnedImage& o) {
    if (this == &o) return *this;
    img = o.img;
    for (int p = 0; p < 4; ++p) {
      planes[p] = o.planes[p];
      img.planes[p].data = planes[p].empty() ? nullptr : planes[p].data();
    }
    return *this;
  }
  uint8_t& at(int plane, int64_t x, int64_t y) {
    // x is a byte offset within the row, not a pixel index, for formats with several bytes per
    // pixel. The stride includes any padding.
    return planes[plane][static_cast<size_t>(y * img.planes[plane].stride + x)];
  }
  uint8_t get(int plane, int64_t x, int64_t y) const {
    return planes[plane][static_cast<size_t>(y * img.planes[plane].stride + x)];
  }
};

// Plane geometry as GtImageAlloc lays it out (stride, rows), plus pad bytes
// on every stride.
inline void PlaneGeometry(GtFormat f, int32_t w, int32_t h, int plane, int64_t* stride,
                          int64_t* rows) {
  const int32_t bpp = GtBytesPerPixel(f);
  *stride = 0;
  *rows = 0;
  if (plane == 0) {
    *stride = int64_t{w} * bpp;
    *rows = h;
    return;
  }
  // A plane the format lacks keeps stride and rows at 0.
  if (plane >= GtFormatPlaneCount(f)) return;
  switch (f) {
    // Halving rounds down, so a width of 5 has 2 chroma bytes per row.
    case GT_FORMAT_YUV422_PLANAR: *stride = w / 2; *rows = h; break;
    case GT_FORMAT_I420: *stride = w / 2; *rows = h / 2; break;
    // The two chroma components are interleaved in one plane, so a row has w bytes while the rows
    // are halved.
    case GT_FORMAT_NV12: case GT_FORMAT_NV21: *stride = w; *rows = h / 2; break;
    default: *stride = w; *rows = h; break;
  }
}

// Without a generator the planes stay zero; with one, the padding bytes are random too, so code
// that reads or changes them has something to show.
inline OwnedImage MakeImage(GtFormat f, int32_t w, int32_t h, std::mt19937* rng, int pad = 0) {
  OwnedImage o;
  o.img.format = f;
  o.img.width = w;
  o.img.height = h;
  std::uniform_int_distribution<int> d(0, 255);
  for (int p = 0; p < GtFormatPlaneCount(f); ++p) {
    int64_t stride, rows;
    PlaneGeometry(f, w, h, p, &stride, &rows);
    // This test must come before the padding is added, or a plane with no pixels, such as I420
    // chroma at width 1, would get a buffer made only of padding.
    if (stride == 0) continue;
    stride += pad;
    o.planes[p].resize(static_cast<size_t>(stride * rows));
    if (rng) {
      for (auto& b : o.planes[p]) b = static_cast<uint8_t>(d(*rng));
    }
    o.img.planes[p].stride = static_cast<int32_t>(stride);
    o.img.planes[p].data = o.planes[p].empty() ? nullptr : o.planes[p].data();
  }
  // Returning by value is valid even if a copy is made, because the copy constructor redirects the
  // plane pointers.
  return o;
}

inline uint8_t Px(const GtImage& img, int plane, int64_t x, int64_t y) {
  return img.planes[plane].data[y * img.planes[plane].stride + x];
}

// Formats with a processing rule in most routines.
inline constexpr GtFormat kYuvFormats[] = {
    GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420, GT_FORMAT_NV12,
    GT_FORMAT_NV21,          GT_FORMAT_YUYV,          GT_FORMAT_UYVY, GT_FORMAT_GRAY,
};

}  // namespace imgtest
