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
