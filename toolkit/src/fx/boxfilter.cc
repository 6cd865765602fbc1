// Box filters over a ring of summed-area rows (contracts in gt/boxfilter.h).
//
// The ring holds the summed-area rows P(r) of the support (the rectangle
// widened by k on every side and clipped to the plane): entry i of P(r) is the
// sum of the support samples left of support column i in the support rows up
// to plane row r; P(ry0 - 1) is all zero. A window sum is then four reads of
// two ring rows. Only as many rows as one window spans plus one are kept;
// a row is built from the newest ring row before its plane row is filtered,
// and that plane row always lies at or below the row being written, so
// filtering in place never reads a filtered sample.
#include "gt/boxfilter.h"

#include <algorithm>
#include <cstring>

#include "gt/image.h"

namespace {

constexpr int64_t kMaxBlock = UINT32_MAX;

struct Plane8 {
  uint8_t* data;
  int32_t width;   // also the row step
  int32_t height;
};

// Writes the plain mean.
struct PlainOut {
  void operator()(uint8_t* px, int64_t, uint32_t mean) const { *px = static_cast<uint8_t>(mean); }
};

// Blends the mean into the sample by the weight at the same place.
struct MaskedOut {
  const uint8_t* weights;
  void operator()(uint8_t* px, int64_t index, uint32_t mean) const {
    const uint32_t m = weights[index];
    const uint32_t s = *px;
    *px = static_cast<uint8_t>(((m * mean + s * (255 - m) + 127) * 257) >> 16);
  }
};

// Builds P(r) into dst from P(r - 1) in src (null: the zero row) and the
// support part of plane row r.
void BuildSumRow(const uint8_t* row, int64_t count, const uint32_t* src, uint32_t* dst) {
  dst[0] = 0;
  uint32_t run = 0;
  if (src) {
    for (int64_t i = 0; i < count; ++i) {
      run += row[i];
      dst[i + 1] = src[i + 1] + run;
    }
  } else {
    for (int64_t i = 0; i < count; ++i) {
      run += row[i];
      dst[i + 1] = run;
    }
  }
}

template <typename Out>
int32_t FilterRect(Heap* heap, const Plane8& p, const GtRect& r, uint32_t ksize, const Out& out) {
  const int64_t W = p.width;
  const int64_t H = p.height;
  const int64_t n = static_cast<int64_t>(ksize | 1u);
  const int64_t k = n >> 1;
  const int64_t x0 = r.x, y0 = r.y, x1 = int64_t{r.x} + r.width, y1 = int64_t{r.y} + r.height;

  const int64_t sx0 = std::max<int64_t>(x0 - k, 0);
  const int64_t sx1 = std::min<int64_t>(x1 + k, W);
  const int64_t ry0 = std::max<int64_t>(y0 - k, 0);
  const int64_t ry1 = std::min<int64_t>(y1 + k, H);
  const int64_t S = sx1 - sx0;
  const int64_t ringRows = std::min<int64_t>(n + 1, ry1 - ry0 + 1);
  const int64_t rowEntries = S + 1;
  const int64_t bytes = ringRows * rowEntries * 4;
  if (bytes > kMaxBlock) return ZB_NO_MEMORY;
  uint32_t* ring = static_cast<uint32_t*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)));
  if (!ring) return ZB_NO_MEMORY;

  auto slot = [&](int64_t row) { return ring + ((row - ry0 + 1) % ringRows) * rowEntries; };
  std::memset(slot(ry0 - 1), 0, static_cast<size_t>(rowEntries) * 4);
  int64_t built = ry0 - 1;  // newest summed-area row in the ring

  const uint64_t n2 = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  const uint32_t interiorR = static_cast<uint32_t>(((uint64_t{1} << 21) / n2 + 1) >> 1);
  // Columns whose horizontal window lies wholly inside the plane.
  const int64_t ix0 = std::max<int64_t>(x0, k);
  const int64_t ix1 = std::min<int64_t>(x1, W - k);  // empty when below ix0

  for (int64_t y = y0; y < y1; ++y) {
    const int64_t hi = std::min<int64_t>(y + k, H - 1);
    const int64_t lo = std::max<int64_t>(y - k, 0);
    while (built < hi) {
      const uint32_t* prev = built < ry0 ? nullptr : slot(built);
      ++built;
      BuildSumRow(p.data + built * W + sx0, S, prev, slot(built));
    }
    const uint32_t* top = slot(lo - 1);
    const uint32_t* bot = slot(hi);
    const uint64_t vc = static_cast<uint64_t>(hi - lo + 1);
    const uint32_t R = (y >= k && y < H - k)
                           ? interiorR
                           : static_cast<uint32_t>((uint64_t{1} << 20) / (vc * static_cast<uint64_t>(n)));
    uint8_t* row = p.data + y * W;
    const int64_t rowIndex = y * W;

    auto edge = [&](int64_t x) {
      const int64_t a = std::max<int64_t>(x - k, 0) - sx0;
      const int64_t b = std::min<int64_t>(x + k, W - 1) - sx0 + 1;
      const uint32_t s = bot[b] - bot[a] - top[b] + top[a];
      const uint64_t hc = static_cast<uint64_t>(b - a);
      const uint64_t v = s / (vc * hc);
      out(row + x, rowIndex + x, v > 255 ? 255u : static_cast<uint32_t>(v));
    };
    int64_t x = x0;
    for (; x < ix0 && x < x1; ++x) edge(x);
    if (x < ix1) {
      const uint32_t* ba = bot + (x - k - sx0);
      const uint32_t* bb = bot + (x + k + 1 - sx0);
      const uint32_t* ta = top + (x - k - sx0);
      const uint32_t* tb = top + (x + k + 1 - sx0);
      for (int64_t i = 0; x < ix1; ++x, ++i) {
        const uint32_t s = bb[i] - ba[i] - tb[i] + ta[i];
        const uint32_t v = (R * s) >> 20;
        out(row + x, rowIndex + x, v > 255 ? 255u : v);
      }
    }
    for (; x < x1; ++x) edge(x);
  }
  HeapFree(heap, ring);
  return ZB_OK;
}

bool PlaneOf(const GtImage* image, Plane8* p) {
  if (!image || !image->planes[0].data || image->width <= 0 || image->height <= 0) return false;
  p->data = image->planes[0].data;
  p->width = image->width;
  p->height = image->height;
  return true;
}

}  // namespace

int32_t BoxFilterPlaneWithHeap(Heap* heap, GtImage* image, const GtRect* rect, uint32_t ksize) {
  if (ksize < 2) return ZB_OK;
  Plane8 p;
  if (!heap || !PlaneOf(image, &p)) return ZB_INVALID_ARGUMENT;
  const GtRect r = rect ? *rect : GtRect{0, 0, p.width, p.height};
  if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
      int64_t{r.x} + r.width > p.width || int64_t{r.y} + r.height > p.height) {
    return ZB_INVALID_ARGUMENT;
  }
  if (r.width == 0 || r.height == 0) return ZB_OK;
  return FilterRect(heap, p, r, ksize, PlainOut{});
}

int32_t BoxFilterPlaneMasked(Heap** heapHolder, GtImage* image, uint32_t ksize,
                             uint8_t* const* weights) {
  if (ksize < 2) return ZB_OK;
  Plane8 p;
  if (!heapHolder || !*heapHolder || !weights || !*weights || !PlaneOf(image, &p)) {
    return ZB_INVALID_ARGUMENT;
  }
  return FilterRect(*heapHolder, p, GtRect{0, 0, p.width, p.height}, ksize, MaskedOut{*weights});
}

void RowPrefixSums(int32_t rowStep, const uint8_t* data, const GtRect* area, uint32_t* out) {
  const int64_t w = area->width;
  const int64_t h = area->height;
  const int64_t entries = w + 1;
  std::memset(out, 0, static_cast<size_t>(entries) * 4);
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* row = data + (area->y + r) * int64_t{rowStep} + area->x;
    BuildSumRow(row, w, out + r * entries, out + (r + 1) * entries);
  }
}

void VerticalMean5(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  if (!src || !dst || width <= 0 || height < 5) return;
  const int64_t W = width;
  for (int64_t r = 2; r < height - 2; ++r) {
    const uint8_t* s = src + (r - 2) * W;
    uint8_t* d = dst + r * W;
    for (int64_t x = 0; x < W; ++x) {
      const uint32_t sum = s[x] + s[x + W] + s[x + 2 * W] + s[x + 3 * W] + s[x + 4 * W];
      d[x] = static_cast<uint8_t>(sum / 5);
    }
  }
}
