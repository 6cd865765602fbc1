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

#define BEX_ALWAYS_INLINE inline __attribute__((always_inline))

BEX_ALWAYS_INLINE int32_t Clamp255(int64_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int32_t>(v));
}
// Nearest integer of a Q16 (Q10) value, halves away from zero.
BEX_ALWAYS_INLINE int64_t RoundQ16(int64_t x) { return (((x + (x < 0 ? -1 : 0)) >> 15) + 1) >> 1; }
BEX_ALWAYS_INLINE int64_t RoundQ10(int64_t x) { return (((x + (x < 0 ? -1 : 0)) >> 9) + 1) >> 1; }
// Limits a level to 0..255.
BEX_ALWAYS_INLINE int32_t Clamp255s(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

BEX_ALWAYS_INLINE int64_t LumaQ16(int64_t r, int64_t g, int64_t b) {
  return 19654 * r + 38470 * g + 7471 * b;
}

// The exposed value c1 of every channel value c for each mask weight m,
// made once per band: toned = (curveBase[c] + curveDelta[c] m) >> 8,
// c1 = (c 256 + e (toned - c)) >> 8, limited to 0..255. A row is indexed by
// the unlimited channel value Y + offset plus kToneMargin: the entries below
// and above 0..255 repeat those of 0 and 255, which limits the channel value
// on the way.
inline constexpr int32_t kToneMargin = 256;
struct ToneTable {
  uint8_t row[256][256 + 2 * kToneMargin];
};

struct BandTables {
  const int32_t* gain[3];
  int32_t w;
  const ToneTable* tone;

  BEX_ALWAYS_INLINE const uint8_t* Tone(int32_t m) const { return tone->row[m] + kToneMargin; }
};

void BuildToneTable(const int32_t* base, const int32_t* delta, int32_t e, ToneTable* out) {
  for (int32_t m = 0; m < 256; ++m) {
    uint8_t* row = out->row[m] + kToneMargin;
    for (int32_t c = 0; c < 256; ++c) {
      const int32_t toned = (base[c] + delta[c] * m) >> 8;
      row[c] = static_cast<uint8_t>(Clamp255s((c * 256 + e * (toned - c)) >> 8));
    }
    memset(row - kToneMargin, row[0], kToneMargin);
    memset(row + 256, row[255], kToneMargin);
  }
}

// The colour offsets of one chroma sample, as whole levels: a pixel of luma
// Y has R = Y + r, G = Y + g, B = Y + b, limited to 0..255. This equals the
// Q16 conversion rounded to the nearest level (halves away from zero) and
// then limited, since the rounding differs only for negative values, which
// the limit takes to 0 either way.
struct ChromaTerms {
  int32_t r, g, b;
};
BEX_ALWAYS_INLINE ChromaTerms TermsOf(int32_t U, int32_t V) {
  const int32_t cb = U - 128, cr = V - 128;
  return {(91881 * cr + 32768) >> 16, (-22554 * cb - 46802 * cr + 32768) >> 16,
          (116130 * cb + 32768) >> 16};
}

// The exposed colour of a pixel (R1, G1, B1) and its luma Y1.
BEX_ALWAYS_INLINE void Expose(const BandTables& t, int32_t m, int32_t Y, const ChromaTerms& k,
                              int32_t c1[3], int32_t* y1) {
  // Y + offset lies within -227..480: inside the margins.
  const uint8_t* tone = t.Tone(m);
  c1[0] = tone[Y + k.r];
  c1[1] = tone[Y + k.g];
  c1[2] = tone[Y + k.b];
  // Non-negative: the rounding is a plain add and shift.
  *y1 = Clamp255s((19654 * c1[0] + 38470 * c1[1] + 7471 * c1[2] + 32768) >> 16);
}

// A pixel that supplies no chroma: its new luma.
BEX_ALWAYS_INLINE uint8_t LumaPixel(const BandTables& t, int32_t m, int32_t Y,
                                    const ChromaTerms& k) {
  int32_t c1[3], y1;
  Expose(t, m, Y, k, c1, &y1);
  return static_cast<uint8_t>(y1);
}

// floor(n / d) for 0 <= n < 2^18 and 1 <= d <= 255 as (n x kReciprocal[d])
// >> 26, kReciprocal[d] = ceil(2^26 / d): exact for those ranges (the
// shift covers the bits of n and d), so the luma rescale needs no division.
struct Reciprocals {
  uint32_t r[256];
  constexpr Reciprocals() : r() {
    for (uint32_t d = 1; d < 256; ++d)
      r[d] = static_cast<uint32_t>(((uint64_t{1} << 26) + d - 1) / d);
  }
};
constexpr Reciprocals kReciprocal;

// A pixel that supplies its chroma sample: new luma and chroma. The gains
// lie in 0..kMaxGain (the operation limits them), so their products with a
// level fit 32 bits.
BEX_ALWAYS_INLINE void ChromaPixel(const BandTables& t, int32_t m, int32_t Y, const ChromaTerms& k,
                                   uint8_t* outY, uint8_t* outU, uint8_t* outV) {
  int32_t c1[3], y1;
  Expose(t, m, Y, k, c1, &y1);
  const int32_t sum = c1[0] + c1[1] + c1[2];  // 0..765
  // White balance: g = round(gain x c1 / 1024), c2 = (c1 256 + w (g - c1)) >> 8.
  const int32_t gr = (((t.gain[0][sum] * c1[0]) >> 9) + 1) >> 1;
  const int32_t gg = (((t.gain[1][sum] * c1[1]) >> 9) + 1) >> 1;
  const int32_t gb = (((t.gain[2][sum] * c1[2]) >> 9) + 1) >> 1;
  int64_t r = (c1[0] * 256 + t.w * (gr - c1[0])) >> 8;
  int64_t g = (c1[1] * 256 + t.w * (gg - c1[1])) >> 8;
  int64_t b = (c1[2] * 256 + t.w * (gb - c1[2])) >> 8;
  const int32_t y2 = Clamp255(RoundQ16(LumaQ16(r, g, b)));
  int32_t newY = 0;
  if (y2 != 0) {
    // Keep the exposed luma: scale by q = Y1 x 1024 / Y2.
    const int64_t q = (static_cast<uint64_t>(y1 * 1024) * kReciprocal.r[y2]) >> 26;
    r = RoundQ10(q * r);
    g = RoundQ10(q * g);
    b = RoundQ10(q * b);
    newY = Clamp255(RoundQ16(LumaQ16(r, g, b)));
  }
  *outY = static_cast<uint8_t>(newY);
  *outU = static_cast<uint8_t>(Clamp255(RoundQ16(-11059 * r - 21709 * g + 32768 * b) + 128));
  *outV = static_cast<uint8_t>(Clamp255(RoundQ16(32768 * r - 27439 * g - 5329 * b) + 128));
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
// weights of columns 2 p0 ... The steps are the layout's (packed 4 and 4,
// planar 2 and 1, semi-planar 2 and 2), fixed per instance.
template <int32_t kYStep, int32_t kCStep>
void PairsWithChroma(const BandTables& t, const PairRow& r, int32_t p0, int32_t n,
                     const uint8_t* m) {
  uint8_t* ya = r.y0 + static_cast<ptrdiff_t>(p0) * kYStep;
  uint8_t* yb = r.y1 + static_cast<ptrdiff_t>(p0) * kYStep;
  uint8_t* u = r.u + static_cast<ptrdiff_t>(p0) * kCStep;
  uint8_t* v = r.v + static_cast<ptrdiff_t>(p0) * kCStep;
  for (int32_t k = 0; k < n; ++k, ya += kYStep, yb += kYStep, u += kCStep, v += kCStep) {
    const ChromaTerms terms = TermsOf(*u, *v);
    uint8_t newYa, newU, newV;
    ChromaPixel(t, m[2 * k], *ya, terms, &newYa, &newU, &newV);
    const uint8_t newYb = LumaPixel(t, m[2 * k + 1], *yb, terms);
    *ya = newYa;
    *yb = newYb;
    *u = newU;
    *v = newV;
  }
}

// The even row of a 4:2:0 row pair: luma only, the shared chroma as it is.
template <int32_t kYStep, int32_t kCStep>
void PairsLumaOnly(const BandTables& t, const PairRow& r, int32_t p0, int32_t n, const uint8_t* m) {
  uint8_t* ya = r.y0 + static_cast<ptrdiff_t>(p0) * kYStep;
  uint8_t* yb = r.y1 + static_cast<ptrdiff_t>(p0) * kYStep;
  const uint8_t* u = r.u + static_cast<ptrdiff_t>(p0) * kCStep;
  const uint8_t* v = r.v + static_cast<ptrdiff_t>(p0) * kCStep;
  for (int32_t k = 0; k < n; ++k, ya += kYStep, yb += kYStep, u += kCStep, v += kCStep) {
    const ChromaTerms terms = TermsOf(*u, *v);
    *ya = LumaPixel(t, m[2 * k], *ya, terms);
    *yb = LumaPixel(t, m[2 * k + 1], *yb, terms);
  }
}

// The pairs of one row in its layout's steps.
void Pairs(const BandTables& t, const PairRow& r, bool lumaOnly, int32_t p0, int32_t n,
           const uint8_t* m) {
  if (r.ystep == 4) {
    PairsWithChroma<4, 4>(t, r, p0, n, m);
  } else if (r.cstep == 2) {
    if (lumaOnly) {
      PairsLumaOnly<2, 2>(t, r, p0, n, m);
    } else {
      PairsWithChroma<2, 2>(t, r, p0, n, m);
    }
  } else if (lumaOnly) {
    PairsLumaOnly<2, 1>(t, r, p0, n, m);
  } else {
    PairsWithChroma<2, 1>(t, r, p0, n, m);
  }
}

// Planar 4:4:4: every pixel supplies its own chroma.
void Pixels444(const BandTables& t, uint8_t* y, uint8_t* u, uint8_t* v, int32_t x0, int32_t n,
               const uint8_t* m) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = x0 + k;
    ChromaPixel(t, m[k], y[x], TermsOf(u[x], v[x]), &y[x], &u[x], &v[x]);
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

  // Weights of columns x0 .. x0 + n - 1 of image row y. For s >= 2 the block
  // row's mask rows are ja (top) and jb (bottom), dy the row's offset in its
  // block; x0 and n are multiples of s then. Each weight is a convex
  // combination of four mask bytes (weights (s - dx)(s - dy), dx (s - dy),
  // (s - dx) dy and dx dy over s^2), so it stays within 0..255.
  void Fill(int32_t y, int32_t ja, int32_t jb, int32_t dy, int32_t x0, int32_t n,
            uint8_t* out) const {
    if (k == 0) {
      const uint8_t* row = RowAt(y);
      for (int32_t i = 0; i < n; ++i) out[i] = row[ColumnAt(x0 + i)];
      return;
    }
    const uint8_t* top = RowAt(ja);
    const uint8_t* bottom = RowAt(jb);
    switch (k) {
      case 1: FillBlocks<1>(top, bottom, dy, x0, n, out); break;
      case 2: FillBlocks<2>(top, bottom, dy, x0, n, out); break;
      case 3: FillBlocks<3>(top, bottom, dy, x0, n, out); break;
      case 4: FillBlocks<4>(top, bottom, dy, x0, n, out); break;
      case 5: FillBlocks<5>(top, bottom, dy, x0, n, out); break;
      case 6: FillBlocks<6>(top, bottom, dy, x0, n, out); break;
      case 7: FillBlocks<7>(top, bottom, dy, x0, n, out); break;
      default: FillBlocks<8>(top, bottom, dy, x0, n, out); break;
    }
  }

  template <int32_t kShift>
  void FillBlocks(const uint8_t* top, const uint8_t* bottom, int32_t dy, int32_t x0, int32_t n,
                  uint8_t* out) const {
    constexpr int32_t s = 1 << kShift;
    for (int32_t col = x0 >> kShift, i = 0; i < n; ++col, i += s) {
      const int32_t c0 = ColumnAt(col);
      const int32_t c1 = col == lastBlockColumn ? c0 : ColumnAt(col + 1);
      const int32_t m00 = top[c0], m01 = top[c1], m10 = bottom[c0], m11 = bottom[c1];
      // m = (s^2 m00 + s dx (m01 - m00) + s dy (m10 - m00)
      //      + dx dy (m11 - m10 - m01 + m00)) >> 2k, kept incrementally in dx.
      const int32_t step = s * (m01 - m00) + dy * (m11 - m10 - m01 + m00);
      int32_t acc = s * s * m00 + s * dy * (m10 - m00);
      for (int32_t dx = 0; dx < s; ++dx, acc += step) {
        out[i + dx] = static_cast<uint8_t>(acc >> (2 * kShift));
      }
    }
  }

 private:
  const uint8_t* RowAt(int32_t row) const {
    row = row < 0 ? 0 : (row >= height ? height - 1 : row);
    return data + static_cast<ptrdiff_t>(row) * stride;
  }
  int32_t ColumnAt(int32_t col) const { return col < 0 ? 0 : (col >= width ? width - 1 : col); }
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
    case Layout::kYuyv: r = {Y, Y + 2, Y + 1, Y + 3, 4, 4}; break;
    case Layout::kUyvy: r = {Y + 1, Y + 3, Y, Y + 2, 4, 4}; break;
    case Layout::k422:
      r = {Y,
           Y + 1,
           pl[1].data + static_cast<ptrdiff_t>(y) * pl[1].stride,
           pl[2].data + static_cast<ptrdiff_t>(y) * pl[2].stride,
           2,
           1};
      break;
    case Layout::kNv12: {
      uint8_t* c = pl[1].data + static_cast<ptrdiff_t>(y >> 1) * pl[1].stride;
      r = {Y, Y + 1, c, c + 1, 2, 2};
      break;
    }
    case Layout::kI420:
    default:
      r = {Y,
           Y + 1,
           pl[1].data + static_cast<ptrdiff_t>(y >> 1) * pl[1].stride,
           pl[2].data + static_cast<ptrdiff_t>(y >> 1) * pl[2].stride,
           2,
           1};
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
    } else {
      Pairs(t, r, evenOf420, x0 / 2, n / 2, weights);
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
  // A block of s = 2^k pixels fits the weight chunk (s <= 256; the images
  // the binding accepts have s <= 64).
  if (W <= 0 || H <= 0 || k < 0 || (1 << k) > kWeightChunk / 2 || !PlanesPresent(img, layout) ||
      mask->planes[0].data == nullptr || mask->width <= 0 || mask->height <= 0 ||
      mask->planes[0].stride < mask->width) {
    job->status = ZB_INVALID_ARGUMENT;
    return;
  }
  const int32_t first = job->firstRow < 0 ? 0 : job->firstRow;
  const int32_t last = job->lastRow > H ? H : job->lastRow;
  ToneTable tone;
  BuildToneTable(job->curveBase, job->curveDelta, job->exposure, &tone);
  BandTables t;
  t.gain[0] = job->gainR3;
  t.gain[1] = job->gainG3;
  t.gain[2] = job->gainB3;
  t.w = job->whiteBalance;
  t.tone = &tone;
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
