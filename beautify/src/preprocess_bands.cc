// Band workers of the exposure and white-balance correction: each job
// rewrites the rows of one band in place. Per pixel: the colour from Y, U, V;
// a tone curve blended between the whole-image and the face ramp by the
// blurred face mask and weighted by the exposure strength; on the pixel that
// supplies a chroma sample, white-balance gains weighted by their strength
// and a rescale that keeps the exposed luma; then the new Y (and U, V).
//
// Rows are handled whole, top to bottom: the result of a pixel depends only
// on its own samples, its mask weight and, for subsampled chroma, on the
// chroma as it was before the band touched it. The even row of a 4:2:0 row
// pair reads the shared chroma unchanged; the odd row rewrites it. Where a
// chroma sample covers two pixels of a row, the left pixel supplies it and
// the right pixel uses the chroma as it was.
//
// Columns and rows that lie outside whole mask blocks (s >= 2), an odd last
// column of a 4:2:2 or 4:2:0 image and an odd last row of a 4:2:0 image keep
// their samples: their chroma sample would lie past the planes.
#include <string.h>

#include "preprocess_internal.h"

namespace {

// Column chunk whose mask weights are computed at once.
constexpr int32_t kWeightChunk = 512;

inline int32_t Clamp255(int64_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int32_t>(v));
}
// Nearest integer of a Q16 (Q10) value, halves away from zero.
inline int64_t RoundQ16(int64_t x) { return (((x + (x < 0 ? -1 : 0)) >> 15) + 1) >> 1; }
inline int64_t RoundQ10(int64_t x) { return (((x + (x < 0 ? -1 : 0)) >> 9) + 1) >> 1; }

inline int64_t LumaQ16(int64_t r, int64_t g, int64_t b) {
  return 19654 * r + 38470 * g + 7471 * b;
}

struct BandTables {
  const int32_t* delta;
  const int32_t* base;
  const int32_t* gain[3];
  int32_t e;
  int32_t w;
};

// The exposed colour of a pixel (R1, G1, B1) and its luma Y1.
inline void Expose(const BandTables& t, int32_t m, int32_t Y, int32_t U, int32_t V,
                   int32_t c1[3], int32_t* y1) {
  const int32_t y16 = Y * 65536;
  const int32_t cb = U - 128, cr = V - 128;
  const int32_t c[3] = {Clamp255(RoundQ16(y16 + 91881 * cr)),
                        Clamp255(RoundQ16(y16 - 22554 * cb - 46802 * cr)),
                        Clamp255(RoundQ16(y16 + 116130 * cb))};
  for (int ch = 0; ch < 3; ++ch) {
    const int32_t toned = (t.base[c[ch]] + t.delta[c[ch]] * m) >> 8;
    c1[ch] = Clamp255((c[ch] * 256 + t.e * (toned - c[ch])) >> 8);
  }
  *y1 = Clamp255(RoundQ16(LumaQ16(c1[0], c1[1], c1[2])));
}

// A pixel that supplies no chroma: its new luma.
inline uint8_t LumaPixel(const BandTables& t, int32_t m, int32_t Y, int32_t U, int32_t V) {
  int32_t c1[3], y1;
  Expose(t, m, Y, U, V, c1, &y1);
  return static_cast<uint8_t>(y1);
}

// A pixel that supplies its chroma sample: new luma and chroma.
inline void ChromaPixel(const BandTables& t, int32_t m, int32_t Y, int32_t U, int32_t V,
                        uint8_t* outY, uint8_t* outU, uint8_t* outV) {
  int32_t c1[3], y1;
  Expose(t, m, Y, U, V, c1, &y1);
  const int32_t sum = c1[0] + c1[1] + c1[2];  // 0..765
  int64_t c2[3];
  for (int ch = 0; ch < 3; ++ch) {
    const int64_t g = RoundQ10(int64_t{t.gain[ch][sum]} * c1[ch]);
    c2[ch] = (int64_t{c1[ch]} * 256 + t.w * (g - c1[ch])) >> 8;
  }
  const int32_t y2 = Clamp255(RoundQ16(LumaQ16(c2[0], c2[1], c2[2])));
  int64_t f[3] = {c2[0], c2[1], c2[2]};
  int32_t newY = 0;
  if (y2 != 0) {
    const int64_t q = int64_t{y1} * 1024 / y2;
    for (int ch = 0; ch < 3; ++ch) f[ch] = RoundQ10(q * c2[ch]);
    newY = Clamp255(RoundQ16(LumaQ16(f[0], f[1], f[2])));
  }
  *outY = static_cast<uint8_t>(newY);
  *outU = static_cast<uint8_t>(Clamp255(RoundQ16(-11059 * f[0] - 21709 * f[1] + 32768 * f[2]) + 128));
  *outV = static_cast<uint8_t>(Clamp255(RoundQ16(32768 * f[0] - 27439 * f[1] - 5329 * f[2]) + 128));
}

// One row of pixel pairs sharing a chroma sample: pair p has its luma at
// y0[p * ystep] and y1[p * ystep], its chroma at u[p * cstep], v[p * cstep].
struct PairRow {
  uint8_t* y0;
  uint8_t* y1;
  uint8_t* u;
  uint8_t* v;
  int32_t ystep;
  int32_t cstep;
};

// Pairs [p0, p0 + n) of a row whose chroma the row rewrites; m holds the
// weights of columns 2 p0 ...
void PairsWithChroma(const BandTables& t, const PairRow& r, int32_t p0, int32_t n,
                     const uint8_t* m) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = p0 + k;
    uint8_t* ya = r.y0 + static_cast<ptrdiff_t>(p) * r.ystep;
    uint8_t* yb = r.y1 + static_cast<ptrdiff_t>(p) * r.ystep;
    uint8_t* u = r.u + static_cast<ptrdiff_t>(p) * r.cstep;
    uint8_t* v = r.v + static_cast<ptrdiff_t>(p) * r.cstep;
    const int32_t U = *u, V = *v;
    uint8_t newYa, newU, newV;
    ChromaPixel(t, m[2 * k], *ya, U, V, &newYa, &newU, &newV);
    const uint8_t newYb = LumaPixel(t, m[2 * k + 1], *yb, U, V);
    *ya = newYa;
    *yb = newYb;
    *u = newU;
    *v = newV;
  }
}

// The even row of a 4:2:0 row pair: luma only, the shared chroma as it is.
void PairsLumaOnly(const BandTables& t, const PairRow& r, int32_t p0, int32_t n,
                   const uint8_t* m) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = p0 + k;
    uint8_t* ya = r.y0 + static_cast<ptrdiff_t>(p) * r.ystep;
    uint8_t* yb = r.y1 + static_cast<ptrdiff_t>(p) * r.ystep;
    const int32_t U = r.u[static_cast<ptrdiff_t>(p) * r.cstep];
    const int32_t V = r.v[static_cast<ptrdiff_t>(p) * r.cstep];
    *ya = LumaPixel(t, m[2 * k], *ya, U, V);
    *yb = LumaPixel(t, m[2 * k + 1], *yb, U, V);
  }
}

// Planar 4:4:4: every pixel supplies its own chroma.
void Pixels444(const BandTables& t, uint8_t* y, uint8_t* u, uint8_t* v, int32_t x0, int32_t n,
               const uint8_t* m) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = x0 + k;
    ChromaPixel(t, m[k], y[x], u[x], v[x], &y[x], &u[x], &v[x]);
  }
}

// The mask weights of one band: per pixel from the mask byte (s = 1), or
// bilinearly inside blocks of s x s pixels (s >= 2).
struct MaskWeights {
  const uint8_t* data;
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t k;  // log2 s
  int32_t lastBlockColumn;

  uint8_t At(int32_t col, int32_t row) const {
    col = col < 0 ? 0 : (col >= width ? width - 1 : col);
    row = row < 0 ? 0 : (row >= height ? height - 1 : row);
    return data[static_cast<ptrdiff_t>(row) * stride + col];
  }

  // Weights of columns x0 .. x0 + n - 1 of image row y. For s >= 2 the block
  // row's mask rows are ja (top) and jb (bottom), dy the row's offset in its
  // block.
  void Fill(int32_t y, int32_t ja, int32_t jb, int32_t dy, int32_t x0, int32_t n,
            uint8_t* out) const {
    if (k == 0) {
      for (int32_t i = 0; i < n; ++i) out[i] = At(x0 + i, y);
      return;
    }
    const int32_t s = 1 << k;
    int32_t i = 0;
    while (i < n) {
      const int32_t x = x0 + i;
      const int32_t col = x >> k;
      const int32_t dx0 = x & (s - 1);
      const int32_t right = col == lastBlockColumn ? col : col + 1;
      const int32_t m00 = At(col, ja), m01 = At(right, ja);
      const int32_t m10 = At(col, jb), m11 = At(right, jb);
      // m = (s^2 m00 + s dx (m01 - m00) + s dy (m10 - m00)
      //      + dx dy (m11 - m10 - m01 + m00)) >> 2k, kept incrementally in dx.
      const int32_t step = s * (m01 - m00) + dy * (m11 - m10 - m01 + m00);
      int32_t acc = s * s * m00 + s * dy * (m10 - m00) + dx0 * step;
      for (int32_t dx = dx0; dx < s && i < n; ++dx, ++i) {
        const int32_t v = acc >> (2 * k);
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        acc += step;
      }
    }
  }
};

enum class Layout { kYuyv, kUyvy, k444, k422, kNv12, kI420 };

bool LayoutOf(GtFormat f, Layout* out) {
  switch (f) {
    case GT_FORMAT_YUYV: *out = Layout::kYuyv; return true;
    case GT_FORMAT_UYVY: *out = Layout::kUyvy; return true;
    case GT_FORMAT_YUV444_PLANAR: *out = Layout::k444; return true;
    case GT_FORMAT_YUV422_PLANAR: *out = Layout::k422; return true;
    case GT_FORMAT_NV12: *out = Layout::kNv12; return true;
    case GT_FORMAT_I420: *out = Layout::kI420; return true;
    default: return false;
  }
}

// The pairs of image row y (not used for 4:4:4).
PairRow RowOf(const GtImage* img, Layout layout, int32_t y) {
  const GtPlane* pl = img->planes;
  uint8_t* Y = pl[0].data + static_cast<ptrdiff_t>(y) * pl[0].stride;
  PairRow r;
  switch (layout) {
    case Layout::kYuyv:
      r = {Y, Y + 2, Y + 1, Y + 3, 4, 4};
      break;
    case Layout::kUyvy:
      r = {Y + 1, Y + 3, Y, Y + 2, 4, 4};
      break;
    case Layout::k422:
      r = {Y, Y + 1, pl[1].data + static_cast<ptrdiff_t>(y) * pl[1].stride,
           pl[2].data + static_cast<ptrdiff_t>(y) * pl[2].stride, 2, 1};
      break;
    case Layout::kNv12: {
      uint8_t* c = pl[1].data + static_cast<ptrdiff_t>(y >> 1) * pl[1].stride;
      r = {Y, Y + 1, c, c + 1, 2, 2};
      break;
    }
    case Layout::kI420:
    default:
      r = {Y, Y + 1, pl[1].data + static_cast<ptrdiff_t>(y >> 1) * pl[1].stride,
           pl[2].data + static_cast<ptrdiff_t>(y >> 1) * pl[2].stride, 2, 1};
      break;
  }
  return r;
}

// Columns [0, cols) of image row y with its weights.
void ProcessRow(const BandTables& t, const GtImage* img, Layout layout, const MaskWeights& mw,
                int32_t y, int32_t ja, int32_t jb, int32_t dy, int32_t cols) {
  uint8_t weights[kWeightChunk];
  const bool subsampled = layout != Layout::k444;
  const bool evenOf420 = (layout == Layout::kNv12 || layout == Layout::kI420) && (y & 1) == 0;
  if (subsampled) cols &= ~1;
  PairRow r{};
  uint8_t *Y = nullptr, *U = nullptr, *V = nullptr;
  if (subsampled) {
    r = RowOf(img, layout, y);
  } else {
    Y = img->planes[0].data + static_cast<ptrdiff_t>(y) * img->planes[0].stride;
    U = img->planes[1].data + static_cast<ptrdiff_t>(y) * img->planes[1].stride;
    V = img->planes[2].data + static_cast<ptrdiff_t>(y) * img->planes[2].stride;
  }
  for (int32_t x0 = 0; x0 < cols; x0 += kWeightChunk) {
    const int32_t n = cols - x0 < kWeightChunk ? cols - x0 : kWeightChunk;
    mw.Fill(y, ja, jb, dy, x0, n, weights);
    if (!subsampled) {
      Pixels444(t, Y, U, V, x0, n, weights);
    } else if (evenOf420) {
      PairsLumaOnly(t, r, x0 / 2, n / 2, weights);
    } else {
      PairsWithChroma(t, r, x0 / 2, n / 2, weights);
    }
  }
}

// Every plane the layout reads has data.
bool PlanesPresent(const GtImage* img, Layout layout) {
  const int32_t planes = layout == Layout::kYuyv || layout == Layout::kUyvy ? 1
                         : layout == Layout::kNv12                          ? 2
                                                                            : 3;
  for (int32_t p = 0; p < planes; ++p) {
    if (img->planes[p].data == nullptr) return false;
  }
  return true;
}

void RunBand(PreprocessBandJob* job, Layout layout) {
  const GtImage* img = job->image;
  const int32_t W = img->width, H = img->height;
  const int32_t k = job->maskShift;
  const GtImage* mask = job->mask;
  if (W <= 0 || H <= 0 || k < 0 || k > 16 || !PlanesPresent(img, layout) ||
      mask->planes[0].data == nullptr ||
      mask->width <= 0 || mask->height <= 0 || mask->planes[0].stride < mask->width) {
    job->status = ZB_INVALID_ARGUMENT;
    return;
  }
  const int32_t first = job->firstRow < 0 ? 0 : job->firstRow;
  const int32_t last = job->lastRow > H ? H : job->lastRow;
  BandTables t;
  t.delta = job->curveDelta;
  t.base = job->curveBase;
  t.gain[0] = job->gainR3;
  t.gain[1] = job->gainG3;
  t.gain[2] = job->gainB3;
  t.e = job->exposure;
  t.w = job->whiteBalance;
  MaskWeights mw;
  mw.data = mask->planes[0].data;
  mw.stride = mask->planes[0].stride;
  mw.width = mask->width;
  mw.height = mask->height;
  mw.k = k;
  mw.lastBlockColumn = (W >> k) - 1;
  const bool is420 = layout == Layout::kNv12 || layout == Layout::kI420;

  if (k == 0) {
    const int32_t rowEnd = is420 ? (last < (H & ~1) ? last : (H & ~1)) : last;
    for (int32_t y = first; y < rowEnd; ++y) ProcessRow(t, img, layout, mw, y, 0, 0, 0, W);
  } else {
    const int32_t s = 1 << k;
    const int32_t blockRows = (last - first) >> k;
    const int32_t cols = (W >> k) << k;
    const int32_t j0 = first >> k;
    for (int32_t b = 0; b < blockRows; ++b) {
      const int32_t j = j0 + b;
      int32_t ja = j, jb = j + 1;
      // The last block row of the image's last band has no mask row below.
      if (last == H && b == blockRows - 1) {
        ja = j - 1;
        jb = j;
      }
      for (int32_t dy = 0; dy < s; ++dy) {
        ProcessRow(t, img, layout, mw, j * s + dy, ja, jb, dy, cols);
      }
    }
  }
  job->status = ZB_OK;
}

}  // namespace

void* PreprocessBandPacked(void* arg) {
  PreprocessBandJob* job = static_cast<PreprocessBandJob*>(arg);
  Layout layout;
  if (job->image == nullptr || job->mask == nullptr || !LayoutOf(job->image->format, &layout) ||
      (layout != Layout::kYuyv && layout != Layout::kUyvy)) {
    job->status = ZB_INVALID_ARGUMENT;
    return nullptr;
  }
  RunBand(job, layout);
  return nullptr;
}

void* PreprocessBandPlanar(void* arg) {
  PreprocessBandJob* job = static_cast<PreprocessBandJob*>(arg);
  if (job->image == nullptr || job->mask == nullptr) {
    job->status = ZB_INVALID_ARGUMENT;
    return nullptr;
  }
  Layout layout;
  if (!LayoutOf(job->image->format, &layout) || layout == Layout::kYuyv ||
      layout == Layout::kUyvy) {
    job->status = ZB_UNSUPPORTED;
    return nullptr;
  }
  RunBand(job, layout);
  return nullptr;
}
