// Small helpers shared by the effect-primitive tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gt/image.h"
#include "test_heap.h"

namespace fxtest {

// A gray image over a caller-owned buffer (stride may exceed the width).
inline GtImage GrayView(std::vector<uint8_t>& buf, int32_t w, int32_t h, int32_t stride = 0) {
  if (stride == 0) stride = w;
  buf.resize(static_cast<size_t>(stride) * h);
  GtImage img{};
  img.format = GT_FORMAT_GRAY;
  img.width = w;
  img.height = h;
  img.planes[0].stride = stride;
  img.planes[0].data = buf.data();
  return img;
}

inline void FillRandom(std::vector<uint8_t>& buf, std::mt19937& rng, int lo = 0, int hi = 255) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& b : buf) b = static_cast<uint8_t>(d(rng));
}

}  // namespace fxtest

namespace fxtest {

// An image of a planar, semi-planar or packed format over owned buffers, each
// plane padded by `pad` bytes per row so that rows are wider than the plane.
struct OwnedImage {
  std::vector<uint8_t> planes[3];
  GtImage img{};
  OwnedImage() = default;
  // A copy describes its own buffers.
  OwnedImage(const OwnedImage& o) : img(o.img) {
    for (int p = 0; p < 3; ++p) {
      planes[p] = o.planes[p];
      if (img.planes[p].data) img.planes[p].data = planes[p].data();
    }
  }
  OwnedImage& operator=(const OwnedImage&) = delete;
};

inline void PlaneSize(GtFormat f, int32_t p, int32_t W, int32_t H, int32_t* bytesW, int32_t* rows) {
  *bytesW = W;
  *rows = H;
  if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY || f == GT_FORMAT_YVYU) *bytesW = 2 * W;
  if (p == 0) return;
  if (f == GT_FORMAT_YUV422_PLANAR) *bytesW = W / 2;
  if (f == GT_FORMAT_I420) {
    *bytesW = W / 2;
    *rows = H / 2;
  }
  if (f == GT_FORMAT_NV12 || f == GT_FORMAT_NV21) {
    *bytesW = W & ~1;
    *rows = H / 2;
  }
}

inline void MakeImage(OwnedImage& o, GtFormat f, int32_t W, int32_t H, int32_t pad,
                      std::mt19937& rng) {
  o.img = GtImage{};
  o.img.format = f;
  o.img.width = W;
  o.img.height = H;
  const int32_t n = GtFormatPlaneCount(f);
  for (int32_t p = 0; p < n && p < 3; ++p) {
    int32_t bw, rows;
    PlaneSize(f, p, W, H, &bw, &rows);
    o.planes[p].assign(static_cast<size_t>(bw + pad) * rows, 0);
    FillRandom(o.planes[p], rng);
    o.img.planes[p].stride = bw + pad;
    o.img.planes[p].data = o.planes[p].data();
  }
}

}  // namespace fxtest
