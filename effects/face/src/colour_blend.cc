// The masked colour blend (contract in fx/colour_blend.h).
//
// A driver walks the rows of the rectangle, fills the mask weights of a
// chunk of the row (direct samples or cell interpolation) and hands them to
// the layout's row kernel, which updates luma and chroma in place.
#include "fx/colour_blend.h"

#include "gt/image.h"

namespace {

// Even, so a chunk never splits a pixel pair: the pair layouts in ApplyRow read m[i] and m[i + 1]
// together.
constexpr int32_t kChunk = 256;  // pixels per mask chunk (even)

// Signed distances from each input value to its table value, -255 to 255. An identity table gives
// zeros, which leave that channel unchanged.
struct Tables {
  int32_t dY[256], dCb[256], dCr[256];
};

void MakeDifferences(const uint8_t* lutY, const uint8_t* lutCb, const uint8_t* lutCr,
                     Tables* t) {
  for (int32_t v = 0; v < 256; ++v) {
    t->dY[v] = lutY[v] - v;
    t->dCb[v] = lutCb[v] - v;
    t->dCr[v] = lutCr[v] - v;
  }
}

// The mask weight scaled by the pixel's own luma, so dark pixels take less colour: at m = 255, Y =
// 0 gives 49 and Y = 205 or more gives 254. Y = 100 with m = 128 gives (150 * 128) >> 8 = 75.
inline int32_t Weight(int32_t Y, int32_t m) {
  const int32_t b = Y + 50 > 255 ? 255 : Y + 50;
  return (b * m) >> 8;
}

// Moves *p towards its table value by w / 256. With w at most 254 the result stays between the
// two, so the cast cannot wrap: v = 100, d = 40, w = 75 gives 111. Negative steps round down, so d
// = -1 moves a full step at any nonzero weight.
inline void Update(uint8_t* p, const int32_t* d, int32_t w) {
  const int32_t v = *p;
  *p = static_cast<uint8_t>(v + ((d[v] * w) >> 8));
}

// The row kernels: count pixels from column x of row y, mask weights m[0..].
enum class Layout { kYuyv, kUyvy, k444, k422, kNv12, kI420 };

struct Planes {
  uint8_t* data[3];
  int32_t stride[3];
};

// For every layout but k444, x and count must be even, as pixels go in pairs. Only the layouts
// with halved chroma rows need chromaRow to be false on some rows.
void ApplyRow(Layout layout, const Planes& p, const Tables& t, int32_t y, int32_t x,
              int32_t count, const uint8_t* m, bool chromaRow) {
  switch (layout) {
    case Layout::kYuyv:
    case Layout::kUyvy: {
      const int32_t y0 = layout == Layout::kYuyv ? 0 : 1;
      const int32_t cb = layout == Layout::kYuyv ? 1 : 0;
      uint8_t* row = p.data[0] + static_cast<size_t>(y) * p.stride[0];
      for (int32_t i = 0; i < count; i += 2) {
        uint8_t* q = row + 2 * static_cast<size_t>(x + i);  // x + i is even
        // Both weights are taken before any luma is written, since Weight reads the luma that
        // Update changes. The pair's shared chroma follows the first pixel's weight alone.
        const int32_t w0 = Weight(q[y0], m[i]);
        const int32_t w1 = Weight(q[y0 + 2], m[i + 1]);
        Update(q + y0, t.dY, w0);
        Update(q + y0 + 2, t.dY, w1);
        Update(q + cb, t.dCb, w0);
        Update(q + cb + 2, t.dCr, w0);
      }
      break;
    }
    case Layout::k444: {
      uint8_t* Y = p.data[0] + static_cast<size_t>(y) * p.stride[0];
      uint8_t* U = p.data[1] + static_cast<size_t>(y) * p.stride[1];
      uint8_t* V = p.data[2] + static_cast<size_t>(y) * p.stride[2];
      for (int32_t i = 0; i < count; ++i) {
        const int32_t c = x + i;
        const int32_t w = Weight(Y[c], m[i]);
        Update(Y + c, t.dY, w);
        Update(U + c, t.dCb, w);
        Update(V + c, t.dCr, w);
      }
      break;
    }
    case Layout::k422:
    case Layout::kNv12:
    case Layout::kI420: {
      uint8_t* Y = p.data[0] + static_cast<size_t>(y) * p.stride[0];
      const int32_t cy = layout == Layout::k422 ? y : y / 2;
      uint8_t* U = p.data[1] + static_cast<size_t>(cy) * p.stride[1];
      // NV12 interleaves Cb and Cr in one plane, so V starts one byte after U and both advance by
      // two.
      uint8_t* V = layout == Layout::kNv12 ? U + 1 : p.data[2] + static_cast<size_t>(cy) * p.stride[2];
      const int32_t cstep = layout == Layout::kNv12 ? 2 : 1;
      for (int32_t i = 0; i < count; i += 2) {
        const int32_t c = x + i;  // even
        const int32_t w0 = Weight(Y[c], m[i]);
        const int32_t w1 = Weight(Y[c + 1], m[i + 1]);
        Update(Y + c, t.dY, w0);
        Update(Y + c + 1, t.dY, w1);
        // Two luma rows share one chroma row in NV12 and I420; updating it on both would apply the
        // blend twice.
        if (chromaRow) {
          const size_t ci = static_cast<size_t>(c / 2) * cstep;
          Update(U + ci, t.dCb, w0);
          Update(V + ci, t.dCr, w0);
        }
      }
      break;
    }
  }
}

bool PlanesOf(const GtImage* image, Layout layout, Planes* p) {
  const int32_t n = (layout == Layout::kYuyv || layout == Layout::kUyvy) ? 1
                    : layout == Layout::kNv12                             ? 2
                                                                          : 3;
  for (int32_t i = 0; i < 3; ++i) {
    p->data[i] = i < n ? image->planes[i].data : nullptr;
    p->stride[i] = i < n ? image->planes[i].stride : 0;
    if (i < n && p->data[i] == nullptr) return false;
  }
  return true;
}

bool ImageUsable(const GtImage* image) { return image != nullptr && GtImageIsValid(image); }

// The edges are summed in 64 bits, so a huge x plus width cannot overflow and pass as inside.
bool RectInside(const GtRect* r, int32_t W, int32_t H) {
  return r->x >= 0 && r->y >= 0 && r->width >= 1 && r->height >= 1 &&
         static_cast<int64_t>(r->x) + r->width <= W && static_cast<int64_t>(r->y) + r->height <= H;
}

// Mask step exponent k (s = 1 << k) for an image W wide and a mask mw wide.
int32_t MaskShift(int32_t W, uint32_t mw) {
  // The ratio of image to mask width, rounded down, is then raised to a power of two: W = 640 and
  // mw = 200 give q = 3 and k = 2, a step of 4. The caller must have ruled out mw = 0.
  const uint32_t q = static_cast<uint32_t>(W) / mw;
  if (q < 2) return 0;
  int32_t k = 0;
  while ((uint64_t{1} << k) < q) ++k;
  return k;
}

int32_t Blend(Layout layout, GtImage* image, const GtRect& r, const uint8_t* lutY,
              const uint8_t* lutCb, const uint8_t* lutCr, const uint8_t* mask, uint32_t mw) {
  Planes p;
  if (!PlanesOf(image, layout, &p)) return ZB_INVALID_ARGUMENT;
  const int32_t W = image->width, H = image->height;
  const int32_t k = MaskShift(W, mw);
  // k444 takes the cell path even at k = 0, where s is 1, u and v stay 0 and the interpolation
  // returns the sample A itself.
  const bool cells = k > 0 || layout == Layout::k444;
  // Without a step each image column needs its own mask column. W = 300 with mw = 200 gives k = 0
  // and is refused here, while a wider mask passes, with mw as its row stride.
  if (k == 0 && mw < static_cast<uint32_t>(W)) return ZB_INVALID_ARGUMENT;
  Tables t;
  MakeDifferences(lutY, lutCb, lutCr, &t);
  const bool halfRows = layout == Layout::kNv12 || layout == Layout::kI420;
  uint8_t m[kChunk];

  if (!cells) {
    for (int32_t j = 0; j < r.height; ++j) {
      const int32_t y = r.y + j;
      // The mask covers the whole image, so it is indexed by image position and not from the
      // rectangle's corner.
      const uint8_t* mrow = mask + static_cast<size_t>(y) * mw;
      for (int32_t i = 0; i < r.width; i += kChunk) {
        const int32_t n = r.width - i < kChunk ? r.width - i : kChunk;
        for (int32_t a = 0; a < n; ++a) m[a] = mrow[r.x + i + a];
        // j counts from the rectangle's top, which BlendColourMaskedPlanar requires to be even for
        // the half-row layouts, so an even j is the first luma row of a chroma row.
        ApplyRow(layout, p, t, y, r.x + i, n, m, !halfRows || (j & 1) == 0);
      }
    }
    return ZB_OK;
  }

  const int64_t s = int64_t{1} << k;
  // Only whole cells are drawn: at k = 3 a width of 20 gives N = 2 and leaves the last 4 columns
  // untouched. A rectangle smaller than one cell draws nothing and still returns ZB_OK.
  const int32_t N = r.width >> k, R = r.height >> k;
  const int64_t maskRows = static_cast<int64_t>(H) >> k;
  const int64_t maskCols = mw;
  const int64_t cx = static_cast<int64_t>(r.x) >> k, cy = static_cast<int64_t>(r.y) >> k;
  const int32_t width = static_cast<int32_t>(static_cast<int64_t>(N) << k);
  const int32_t height = static_cast<int32_t>(static_cast<int64_t>(R) << k);
  // Rounding in MaskShift can leave more cells than mask columns: W = 960 and mw = 200 give k = 2
  // and 240 cells. Those past the end reuse the last column instead of running into the next mask
  // row.
  auto clampCol = [&](int64_t c) { return c > maskCols - 1 ? maskCols - 1 : c; };
  for (int32_t j = 0; j < height; ++j) {
    const int32_t y = r.y + j;
    const int32_t cellRow = j >> k;
    const int64_t v = j & (s - 1);
    int64_t r0 = cy + cellRow;
    if (R >= 2 && cellRow == R - 1) r0 = cy + R - 2;
    int64_t r1 = r0 + 1;
    // On the mask's last row there is none below to mix with, so the weight stays constant down
    // the cell.
    if (r1 > maskRows - 1) r1 = r0;
    const uint8_t* m0 = mask + static_cast<size_t>(r0) * mw;
    const uint8_t* m1 = mask + static_cast<size_t>(r1) * mw;
    for (int32_t i = 0; i < width; i += kChunk) {
      const int32_t n = width - i < kChunk ? width - i : kChunk;
      for (int32_t a = 0; a < n; ++a) {
        const int32_t dx = i + a;
        const int32_t cellCol = dx >> k;
        const int64_t u = dx & (s - 1);
        const int64_t c0 = clampCol(cx + cellCol);
        int64_t c1 = c0 + 1;
        if ((N >= 2 && cellCol == N - 1) || c1 > maskCols - 1) c1 = c0;
        const int64_t A = m0[c0], B = m1[c0], E = m0[c1], F = m1[c1];
        // Bilinear mix of four samples, kept scaled by s * s until the final shift. With s = 4, u
        // = 1, v = 2 and A, E, B, F = 0, 64, 128, 192 the value is 256 + 1024 + 0 = 1280, and 1280
        // >> 4 = 80.
        const int64_t value = s * s * A + u * s * (E - A) + v * s * (B - A) + u * v * (F - B - E + A);
        m[a] = static_cast<uint8_t>(value >> (2 * k));
      }
      ApplyRow(layout, p, t, y, r.x + i, n, m, !halfRows || (j & 1) == 0);
    }
  }
  return ZB_OK;
}

bool CommonArgumentsOk(const GtImage* image, const GtRect* rect, const uint8_t* lutY,
                       const uint8_t* lutCb, const uint8_t* lutCr, const uint8_t* mask,
                       uint32_t maskWidth) {
  // The order matters: the image must be known valid before its size is used to test the
  // rectangle.
  if (!ImageUsable(image) || rect == nullptr || !RectInside(rect, image->width, image->height)) {
    return false;
  }
  return lutY != nullptr && lutCb != nullptr && lutCr != nullptr && mask != nullptr &&
         maskWidth >= 1;
}

}  // namespace

int32_t BlendColourMaskedPacked(GtImage* image, GtRect* rect, const uint8_t* lutY,
                                const uint8_t* lutCb, const uint8_t* lutCr, const uint8_t* mask,
                                uint32_t maskWidth) {
  if (!CommonArgumentsOk(image, rect, lutY, lutCb, lutCr, mask, maskWidth)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (image->format != GT_FORMAT_YUYV && image->format != GT_FORMAT_UYVY) {
    return ZB_INVALID_ARGUMENT;
  }
  // The rounding is written back to the caller's rectangle, even when nothing is drawn. x = 5 and
  // width = 7 become 4 and 6, still inside the image because both only shrink.
  rect->x &= ~1;
  rect->width &= ~1;
  if (rect->width < 2) return ZB_OK;  // a single pixel column: no whole pair
  return Blend(image->format == GT_FORMAT_YUYV ? Layout::kYuyv : Layout::kUyvy, image, *rect,
               lutY, lutCb, lutCr, mask, maskWidth);
}

int32_t BlendColourMaskedPlanar(GtImage* image, GtRect* rect, const uint8_t* lutY,
                                const uint8_t* lutCb, const uint8_t* lutCr, const uint8_t* mask,
                                uint32_t maskWidth) {
  if (!CommonArgumentsOk(image, rect, lutY, lutCb, lutCr, mask, maskWidth)) {
    return ZB_INVALID_ARGUMENT;
  }
  Layout layout;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR: layout = Layout::k444; break;
    case GT_FORMAT_YUV422_PLANAR: layout = Layout::k422; break;
    case GT_FORMAT_NV12: layout = Layout::kNv12; break;
    case GT_FORMAT_I420: layout = Layout::kI420; break;
    default: return ZB_UNSUPPORTED;
  }
  // Unlike the packed entry, this one leaves the caller's rectangle alone and refuses odd
  // positions instead of rounding them. An odd height is accepted.
  GtRect r = *rect;
  if (layout != Layout::k444) {
    // Pairs of the subsampled layouts start at even columns (and rows).
    if ((r.x & 1) != 0 || (r.width & 1) != 0) return ZB_INVALID_ARGUMENT;
    if (layout != Layout::k422 && (r.y & 1) != 0) return ZB_INVALID_ARGUMENT;
  }
  return Blend(layout, image, r, lutY, lutCb, lutCr, mask, maskWidth);
}

int32_t BlendColourMasked(GtImage* image, GtRect* rect, const uint8_t* lutY, const uint8_t* lutCb,
                          const uint8_t* lutCr, const uint8_t* mask, uint32_t maskWidth) {
  if (image == nullptr || rect == nullptr) return ZB_INVALID_ARGUMENT;
  switch (image->format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
      return BlendColourMaskedPacked(image, rect, lutY, lutCb, lutCr, mask, maskWidth);
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_I420: {
      // Aligned to 8 on a copy; 64-bit edges.
      const int64_t x0 = rect->x & ~7, y0 = rect->y & ~7;
      // The + 1 lifts only an edge one short of a multiple of 8: x = 10 with width 21 ends at 32,
      // but with width 20 at 24. A rectangle that ends up empty is rejected by
      // BlendColourMaskedPlanar.
      int64_t right = (static_cast<int64_t>(rect->x) + rect->width + 1) & ~int64_t{7};
      int64_t bottom = (static_cast<int64_t>(rect->y) + rect->height + 1) & ~int64_t{7};
      const int64_t wLimit = image->width & ~7, hLimit = image->height & ~7;
      if (right > wLimit) right = wLimit;
      if (bottom > hLimit) bottom = hLimit;
      const int64_t w = right - x0, h = bottom - y0;
      // The clamp keeps an extreme negative size negative; a wrapped cast could turn it positive
      // and let it pass the range check.
      GtRect aligned{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                     static_cast<int32_t>(w < INT32_MIN ? INT32_MIN : w),
                     static_cast<int32_t>(h < INT32_MIN ? INT32_MIN : h)};
      return BlendColourMaskedPlanar(image, &aligned, lutY, lutCb, lutCr, mask, maskWidth);
    }
    default:
      return ZB_UNSUPPORTED;
  }
}

// Mixes each value towards target, with alpha from 0 (identity) to 4096 (target everywhere);
// beyond that range the cast can wrap. alpha = 1024, target = 200 and i = 100 give 512000 / 4096 =
// 125. lut must hold 256 bytes.
void BuildColourTable(int32_t alpha, uint8_t target, uint8_t* lut) {
  for (int32_t i = 0; i < 256; ++i) {
    lut[i] = static_cast<uint8_t>((static_cast<int64_t>(alpha) * target +
                                   static_cast<int64_t>(4096 - alpha) * i) /
                                  4096);
  }
}
