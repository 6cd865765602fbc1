// Upsample-blend kernels: one band of the bound image's luma blended toward
// the smoothed luma of the low-resolution plane, block by block, with the
// block's weight (flat blocks) or with values interpolated bilinearly between
// the four low-resolution samples around the block (interpolated blocks).
#include "skin_smoothing.h"
#include "skin_tables.h"

namespace {

// p moved toward t by u / 128, halves rounded away from zero; the result lies
// between p and t for 0 <= u <= 128.
inline int32_t BlendToward(int32_t p, int32_t t, int32_t u) {
  // Subtracting 1 from negative products makes the two shifts mirror the positive case. With p =
  // 100 and u = 64, t = 101 gives x = 64 and a step of +1, while t = 99 gives x = -64, then -65 >>
  // 6 = -2 and a step of -1. Without s the second case would round to 0.
  const int32_t x = (t - p) * u;
  const int32_t s = x < 0 ? 1 : 0;
  return p + ((((x - s) >> 6) + 1) >> 1);
}

// Weight of a pixel p of a tone-protecting blend against the comparison value
// q: a pixel darker than the target and brighter than the far limit keeps more
// of itself when it is below the near limit or the dark limit; pixels at or
// above the target, or at or below the far limit, take at most 38.
inline int32_t ToneWeight(int32_t p, int32_t q, int32_t w, int32_t nearLimit, int32_t farLimit,
                          int32_t darkLimit) {
  // The result can be zero or negative, so callers must test it before blending. For w = 60 the
  // three returns are 34 (below the near limit), 47 (below the dark limit) and 60; for w = 20 the
  // first is -6, which leaves the pixel alone.
  if (farLimit < p && p < q) {
    if (p < nearLimit) return w - 26;
    if (p < darkLimit) return w - 13;
    return w;
  }
  // Outside the protected range the weight drops by 38 and is then capped, so w = 60 gives 22 and
  // every w from 76 up gives 38.
  const int32_t v = w - 38;
  return v < 38 ? v : 38;
}

// Step: bytes between lumas of neighbouring pixels (1 planar, 2 packed 4:2:2).
// Tone: tone-protecting blend rule. InterpWeight: interpolated blocks
// interpolate the weight too. AllFlat: every block blended flat (last band).
template <int Step, bool Tone, bool InterpWeight, bool AllFlat>
void BlendBand(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst, int32_t n, int32_t R,
               const uint32_t* counts, int32_t dstStride, int32_t planeStride, int32_t darkLimit,
               const uint8_t* toneNear, const uint8_t* toneFar, int32_t threshold) {
  // The rows below are dereferenced only in interpolated blocks. An AllFlat band therefore needs
  // no low-resolution row after its own.
  const uint8_t* weightNext = weightRow + planeStride;
  const uint8_t* lowNext = lowRow + planeStride;
  uint8_t* block = dst;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = static_cast<int32_t>(counts[i]);
    const int32_t w = weightRow[i];
    const int32_t v = lowRow[i];
    // The block's own weight decides: at 0 the block stays untouched even if its neighbours have
    // weight, and only the pointer moves on.
    if (w != 0) {
      // Both limits are looked up by the block's own low-resolution luma, and stay fixed over the
      // block even where the target is interpolated. The lookup is made for plain kernels too, so
      // the tables must be valid there as well.
      const int32_t N = toneNear[v], F = toneFar[v];
      // The last block has no sample at i + 1, so it is blended flat whatever its weight.
      // Otherwise a threshold of 45 sends w = 45 here and w = 46 to the interpolation.
      if (AllFlat || w <= threshold || i == n - 1) {
        for (int32_t k = 0; k < R; ++k) {
          uint8_t* px = block + static_cast<ptrdiff_t>(k) * dstStride;
          for (int32_t j = 0; j < c; ++j, px += Step) {
            const int32_t p = *px;
            if (Tone) {
              const int32_t u = ToneWeight(p, v, w, N, F, darkLimit);
              if (u >= 1) *px = static_cast<uint8_t>(BlendToward(p, v, u));
            } else {
              *px = static_cast<uint8_t>(BlendToward(p, v, w));
            }
          }
        }
      } else {
        // The corners are a top left, b top right, e bottom left and g bottom right. The values
        // below carry 10 fraction bits: with a = 100, b = 120, c = 4 and a reciprocal of 256, H is
        // 5120, so the row's targets are 100, 105, 110, 115, and 120 falls on the next block's
        // first pixel.
        const int32_t a = lowRow[i], b = lowRow[i + 1], e = lowNext[i], g = lowNext[i + 1];
        const int32_t rc = RecipQ10(static_cast<uint32_t>(c));
        const int32_t rr = RecipQ10(static_cast<uint32_t>(R));
        int32_t S = a << 10;
        int32_t H = (b - a) * rc;
        const int32_t dS = (e - a) * rr;
        // The product of two reciprocals has 20 fraction bits; the shift brings it back to 10.
        // Added to H once per row, it turns the top edge's slope (b - a) gradually into the bottom
        // edge's (g - e).
        const int32_t dH = ((a + g - b - e) * rc * rr) >> 10;
        int32_t WS = 0, WH = 0, dWS = 0, dWH = 0;
        if (InterpWeight) {
          const int32_t w1 = weightRow[i + 1], w2 = weightNext[i], w3 = weightNext[i + 1];
          WS = w << 10;
          WH = (w1 - w) * rc;
          dWS = (w2 - w) * rr;
          dWH = ((w + w3 - w1 - w2) * rc * rr) >> 10;
        }
        for (int32_t k = 0; k < R; ++k) {
          uint8_t* px = block + static_cast<ptrdiff_t>(k) * dstStride;
          // The tone rule compares the whole row with the target at its left edge, not with each
          // pixel's own target t.
          const int32_t q = S >> 10;
          int32_t target = S;
          int32_t weight = WS;
          // Target and weight advance together with px, including over pixels that are left
          // unchanged; otherwise the ramp would lose its place.
          for (int32_t j = 0; j < c; ++j, px += Step, target += H, weight += WH) {
            const int32_t p = *px;
            const int32_t t = target >> 10;
            const int32_t wt = InterpWeight ? (weight >> 10) : w;
            const int32_t u = Tone ? ToneWeight(p, q, wt, N, F, darkLimit) : wt;
            // From 125 up the target is stored directly, so a weight above 128 cannot overshoot it
            // here. The flat branch has no such cut and relies on weights of at most 128.
            if (u >= 125) {
              *px = static_cast<uint8_t>(t);
            } else if (u >= 1) {
              *px = static_cast<uint8_t>(BlendToward(p, t, u));
            }
          }
          // S and H restart each row at the left edge, so they change only after the row has used
          // them.
          S += dS;
          H += dH;
          if (InterpWeight) {
            WS += dWS;
            WH += dWH;
          }
        }
      }
    }
    // Column counts may differ between blocks, so the start of the next one is accumulated.
    // Skipped blocks must advance it too.
    block += static_cast<ptrdiff_t>(c) * Step;
  }
}

}  // namespace

// Here the caller supplies the threshold. The block's weight stays constant while only the target
// is interpolated.
void UpsampleBlendTonePlanar(const uint8_t* wr, const uint8_t* lr, uint8_t* dst, int32_t n,
                             int32_t R, const uint32_t* counts, int32_t ds, int32_t ps,
                             int32_t dark, const uint8_t* tn, const uint8_t* tf,
                             int32_t threshold) {
  BlendBand<1, true, false, false>(wr, lr, dst, n, R, counts, ds, ps, dark, tn, tf, threshold);
}
// With a step of 2 the chroma bytes are passed over, so dst must point at a luma byte; that makes
// one kernel serve both YUYV and UYVY.
void UpsampleBlendTonePacked(const uint8_t* wr, const uint8_t* lr, uint8_t* dst, int32_t n,
                             int32_t R, const uint32_t* counts, int32_t ds, int32_t ps,
                             int32_t dark, const uint8_t* tn, const uint8_t* tf,
                             int32_t threshold) {
  BlendBand<2, true, false, false>(wr, lr, dst, n, R, counts, ds, ps, dark, tn, tf, threshold);
}
void UpsampleBlendPlanar(const uint8_t* wr, const uint8_t* lr, uint8_t* dst, int32_t n, int32_t R,
                         const uint32_t* counts, int32_t ds, int32_t ps, int32_t dark,
                         const uint8_t* tn, const uint8_t* tf, int32_t threshold) {
  BlendBand<1, false, true, false>(wr, lr, dst, n, R, counts, ds, ps, dark, tn, tf, threshold);
}
void UpsampleBlendPacked(const uint8_t* wr, const uint8_t* lr, uint8_t* dst, int32_t n, int32_t R,
                         const uint32_t* counts, int32_t ds, int32_t ps, int32_t dark,
                         const uint8_t* tn, const uint8_t* tf, int32_t threshold) {
  BlendBand<2, false, true, false>(wr, lr, dst, n, R, counts, ds, ps, dark, tn, tf, threshold);
}

// Binding the threshold into each name removes it from the parameter list, which gives the kernels
// one common signature for the tables of ChooseUpsampleKernels.
#define FX_DEFINE_UPSAMPLE_BLEND(name, step, tone, interp, flat, threshold)                   \
  void name(const uint8_t* wr, const uint8_t* lr, uint8_t* dst, int32_t n, int32_t R,          \
            const uint32_t* counts, int32_t ds, int32_t ps, int32_t dark, const uint8_t* tn,   \
            const uint8_t* tf) {                                                               \
    BlendBand<step, tone, interp, flat>(wr, lr, dst, n, R, counts, ds, ps, dark, tn, tf,       \
                                        threshold);                                            \
  }
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendTonePlanar45, 1, true, false, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendTonePlanar64, 1, true, false, false, 64)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendTonePlanarFixed, 1, true, true, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendTonePacked45, 2, true, false, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendTonePacked64, 2, true, false, false, 64)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendTonePackedFixed, 2, true, true, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendPlanar45, 1, false, true, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendPlanar64, 1, false, true, false, 64)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendPlanarFixed, 1, false, true, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendPacked45, 2, false, true, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendPacked64, 2, false, true, false, 64)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendPackedFixed, 2, false, true, false, 45)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendFlatTonePlanar, 1, true, false, true, 0)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendFlatTonePacked, 2, true, false, true, 0)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendFlatPlanar, 1, false, false, true, 0)
FX_DEFINE_UPSAMPLE_BLEND(UpsampleBlendFlatPacked, 2, false, false, true, 0)
#undef FX_DEFINE_UPSAMPLE_BLEND

bool ChooseUpsampleKernels(GtFormat format, uint32_t type, uint32_t quality, UpsampleBlendFn* main,
                           UpsampleBlendFn* lastBand) {
  bool packed;
  switch (format) {
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY:
      packed = true;
      break;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      packed = false;
      break;
    default:
      // A refusal leaves both output pointers as they were, so the caller must check the result
      // before using them.
      return false;
  }
  // This check also keeps quality - 1 within the three columns of kMain.
  if (type < 1 || type > 3 || quality < 1 || quality > 3) return false;
  // Quality 1 selects threshold 64, which leaves more blocks flat than the 45 of quality 2. YUYV
  // with type 1 and quality 2 reads kMain[1][0][1], UpsampleBlendTonePacked45.
  static const UpsampleBlendFn kMain[2][2][3] = {
      // planar: tone, plain
      {{UpsampleBlendTonePlanar64, UpsampleBlendTonePlanar45, UpsampleBlendTonePlanarFixed},
       {UpsampleBlendPlanar64, UpsampleBlendPlanar45, UpsampleBlendPlanarFixed}},
      // packed 4:2:2
      {{UpsampleBlendTonePacked64, UpsampleBlendTonePacked45, UpsampleBlendTonePackedFixed},
       {UpsampleBlendPacked64, UpsampleBlendPacked45, UpsampleBlendPackedFixed}},
  };
  static const UpsampleBlendFn kLast[2][2] = {
      {UpsampleBlendFlatTonePlanar, UpsampleBlendFlatPlanar},
      {UpsampleBlendFlatTonePacked, UpsampleBlendFlatPacked},
  };
  // Only type 1 protects tones; types 2 and 3 share the plain kernels.
  const int tone = type == 1 ? 0 : 1;
  *main = kMain[packed][tone][quality - 1];
  *lastBand = kLast[packed][tone];
  return true;
}
