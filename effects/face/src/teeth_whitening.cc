// Teeth whitening (effect 2): per face with a usable mouth analysis, the
// teeth are marked in an upright mouth patch, the mark is turned back into
// the image's orientation, blurred into a soft mask with a margin, and the
// samples under it are pulled toward the target curves.
#include <string.h>

#include <algorithm>

#include "fx/teeth.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/lutblend.h"
#include "gt/masks.h"
#include "gt/rect.h"
#include "gt/rotate.h"
#include "teeth_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/facerecords.h"

const uint8_t kTeethCurves[3][256] = {
    // luma
    {
          0,   0,   0,   1,   1,   1,   2,   2,   2,   3,   3,   3,   4,   4,   5,   6,
          6,   7,   8,   8,   9,  10,  11,  12,  13,  14,  15,  16,  17,  19,  20,  21,
         22,  24,  25,  26,  28,  29,  30,  32,  33,  35,  37,  38,  40,  41,  43,  45,
         46,  48,  50,  51,  53,  55,  56,  58,  60,  62,  64,  65,  67,  69,  71,  73,
         75,  76,  78,  80,  82,  84,  86,  88,  90,  92,  93,  95,  97,  99, 101, 103,
        105, 107, 109, 111, 113, 114, 116, 118, 120, 122, 124, 126, 128, 130, 132, 133,
        135, 137, 139, 141, 143, 145, 146, 148, 150, 152, 154, 155, 157, 159, 161, 162,
        164, 166, 167, 169, 171, 172, 174, 175, 177, 179, 180, 182, 183, 185, 186, 188,
        189, 190, 192, 193, 194, 196, 197, 198, 200, 201, 202, 203, 204, 206, 207, 208,
        209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 223,
        224, 225, 226, 227, 227, 228, 229, 230, 230, 231, 232, 232, 233, 234, 234, 235,
        235, 236, 237, 237, 238, 238, 239, 239, 240, 240, 241, 241, 242, 242, 242, 243,
        243, 244, 244, 244, 245, 245, 246, 246, 246, 247, 247, 247, 247, 248, 248, 248,
        249, 249, 249, 249, 250, 250, 250, 250, 250, 251, 251, 251, 251, 251, 251, 252,
        252, 252, 252, 252, 252, 253, 253, 253, 253, 253, 253, 253, 253, 253, 254, 254,
        254, 254, 254, 254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255,
    },
    // Cb
    {
          0,   1,   2,   3,   5,   6,   7,   8,   9,  10,  12,  13,  14,  15,  16,  17,
         19,  20,  21,  22,  23,  25,  26,  27,  28,  29,  30,  32,  33,  34,  35,  36,
         37,  39,  40,  41,  42,  43,  44,  46,  47,  48,  49,  50,  52,  53,  54,  55,
         56,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  70,  71,  72,  73,  74,
         76,  77,  78,  79,  80,  82,  83,  84,  85,  87,  88,  89,  90,  92,  93,  94,
         95,  96,  98,  99, 100, 101, 103, 104, 105, 107, 108, 109, 110, 111, 113, 114,
        115, 116, 117, 118, 120, 121, 122, 123, 123, 124, 125, 126, 127, 127, 128, 129,
        129, 129, 130, 130, 130, 131, 131, 131, 131, 131, 132, 132, 132, 132, 132, 133,
        133, 133, 134, 134, 135, 135, 136, 137, 137, 138, 139, 140, 140, 141, 142, 143,
        144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
        160, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174, 175, 176,
        177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192,
        193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208,
        209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224,
        225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
        240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
    },
    // Cr
    {
          0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
         16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
         32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
         48,  49,  50,  51,  52,  53,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,
         65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,
         81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,
         97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 108, 109, 110, 111,
        112, 113, 114, 114, 115, 116, 117, 117, 118, 119, 120, 120, 121, 122, 122, 123,
        123, 124, 125, 125, 126, 126, 127, 127, 128, 128, 129, 129, 130, 130, 131, 131,
        132, 133, 133, 134, 135, 135, 136, 137, 138, 139, 139, 140, 141, 142, 143, 144,
        145, 146, 147, 148, 149, 150, 151, 152, 153, 155, 156, 157, 158, 159, 160, 162,
        163, 164, 165, 166, 168, 169, 170, 171, 173, 174, 175, 176, 178, 179, 180, 181,
        183, 184, 185, 186, 188, 189, 190, 191, 192, 194, 195, 196, 197, 199, 200, 201,
        202, 203, 204, 206, 207, 208, 209, 210, 211, 213, 214, 215, 216, 217, 218, 220,
        221, 222, 223, 224, 225, 226, 227, 229, 230, 231, 232, 233, 234, 235, 236, 237,
        239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 250, 251, 252, 253, 254, 255,
    },
};

namespace {

// v / f rounded half up through Q10: q = floor(v * 1024 / f), ((q >> 9) + 1) >> 1.
int32_t DivideByScale(int64_t v, int32_t f) {
  int64_t n = v * 1024, q = n / f;
  if ((n % f != 0) && ((n < 0) != (f < 0))) --q;  // floor
  return static_cast<int32_t>(((q >> 9) + 1) >> 1);
}

const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

// The mouth fields of the analysis record: the three mouth curves are
// mouthUpperPath, mouthLowerPath and mouthCentrePath, the teeth span's start
// and end teethLeft and teethRight, and the mouth's validity teethFound.
bool UsableMouth(const FaceAnalysis* a) {
  return a != nullptr && a->teethFound == 1 && a->mouthUpperPath != nullptr &&
         a->mouthLowerPath != nullptr && a->mouthCentrePath != nullptr &&
         a->teethLeft < a->teethRight;
}

bool EmptyBox(const GtRect& r) { return r.width == 0 || r.height == 0; }

inline uint8_t Blend(int32_t p, int32_t m, int32_t target) {
  return static_cast<uint8_t>(p + ((m * (target - p)) >> 8));
}

inline int64_t RoundHalfUpQ16(int64_t t) { return ((t >> 15) + 1) >> 1; }

// The mask stretched nearest-neighbour over the rectangle (evened), as the
// toolkit's stretched-mask blend samples it: row i of a plane subsampled
// down by 2^rs reads mask row min(round(i sy) << rs, mh - 1), likewise the
// columns.
struct Stretch {
  int64_t x, y, w, h;  // the evened rectangle
  int64_t sx, sy;
  int32_t mw, mh;
  Stretch(const GtRect& r, int32_t maskW, int32_t maskH)
      : x(r.x & ~1), y(r.y & ~1), w(r.width & ~1), h(r.height & ~1),
        sx((int64_t{maskW} * 65536) / r.width), sy((int64_t{maskH} * 65536 - 65535) / (r.height - 1)),
        mw(maskW), mh(maskH) {}
  int64_t Row(int64_t i, int32_t rs) const { return std::min<int64_t>(RoundHalfUpQ16(i * sy) << rs, mh - 1); }
  int64_t Col(int64_t j, int32_t cs) const { return std::min<int64_t>(RoundHalfUpQ16(j * sx) << cs, mw - 1); }
};

// The mask as a grid of cells of f x f pixels interpolated bilinearly, as
// the toolkit's grid blend weighs them: sample (i, j) of the area in luma
// units.
struct Grid {
  const uint8_t* g;
  int32_t gw, gh, L;
  int64_t cell;
  int64_t Weight(int64_t i, int64_t j) const {
    const int64_t gx = j >> L, gy = i >> L, ci = i & (cell - 1), cj = j & (cell - 1);
    const int64_t r = std::min<int64_t>(gy, gh - 2);
    const int64_t c0 = gx, c1 = gx + 1 < gw ? gx + 1 : gx;
    const int64_t g00 = g[r * gw + c0], g01 = g[r * gw + c1];
    const int64_t g10 = g[(r + 1) * gw + c0], g11 = g[(r + 1) * gw + c1];
    return (cell * cell * g00 + cj * cell * (g01 - g00) + ci * cell * (g10 - g00) +
            ci * cj * ((g11 - g10) - (g01 - g00))) >>
           (2 * L);
  }
};

uint8_t* Row(const GtPlane& p, int64_t y) { return p.data + y * p.stride; }

// Packed 4:2:2: per two-pixel group, each luma with its own weight, Cb and
// Cr with the weight of the group's first column. weight(i, j) over the
// area's rows i and columns j; the area starts at (x, y).
template <typename WeightAt>
void BlendPacked(GtImage* image, int64_t x, int64_t y, int64_t cols, int64_t rows,
                 const uint8_t tables[3][256], const WeightAt& weight) {
  const bool yuyv = image->format == GT_FORMAT_YUYV;
  const int32_t y0 = yuyv ? 0 : 1, y1 = yuyv ? 2 : 3, u = yuyv ? 1 : 0, v = yuyv ? 3 : 2;
  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* row = Row(image->planes[0], y + i);
    for (int64_t j = 0; j + 1 < cols; j += 2) {
      uint8_t* g = row + 2 * (x + j);
      const int32_t m0 = static_cast<int32_t>(weight(i, j)), m1 = static_cast<int32_t>(weight(i, j + 1));
      g[y0] = Blend(g[y0], m0, tables[0][g[y0]]);
      g[y1] = Blend(g[y1], m1, tables[0][g[y1]]);
      g[u] = Blend(g[u], m0, tables[1][g[u]]);
      g[v] = Blend(g[v], m0, tables[2][g[v]]);
    }
  }
}

// NV12 chroma pairs, sample (i, j) of the chroma plane from (x, y) in
// chroma units, with the weight the I420 chroma planes would take.
template <typename WeightAt>
void BlendNv12Chroma(GtImage* image, int64_t x, int64_t y, int64_t cols, int64_t rows,
                     const uint8_t tables[3][256], const WeightAt& weight) {
  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* row = Row(image->planes[1], y + i);
    for (int64_t j = 0; j < cols; ++j) {
      uint8_t* pair = row + 2 * (x + j);
      const int32_t m = static_cast<int32_t>(weight(i, j));
      pair[0] = Blend(pair[0], m, tables[1][pair[0]]);
      pair[1] = Blend(pair[1], m, tables[2][pair[1]]);
    }
  }
}

bool PlanarLayout(GtFormat f) {
  return f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUV422_PLANAR || f == GT_FORMAT_I420;
}
bool PackedLayout(GtFormat f) { return f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY; }

// Step 18: the samples of rect pulled toward their tables through the mask
// (mw x mh), stretched (f = 1) or as a grid of f x f cells.
int32_t BlendTeeth(GtImage* image, const GtRect& rect, const uint8_t tables[3][256],
                   const uint8_t* mask, int32_t mw, int32_t mh, int32_t f) {
  const GtFormat format = image->format;
  if (!PlanarLayout(format) && !PackedLayout(format) && format != GT_FORMAT_NV12) {
    return ZB_UNSUPPORTED;
  }
  if (f == 1) {
    if (rect.width < 2 || rect.height < 2) return ZB_INVALID_ARGUMENT;
    if (PackedLayout(format)) {
      const Stretch s(rect, mw, mh);
      BlendPacked(image, s.x, s.y, s.w, s.h, tables, [&](int64_t i, int64_t j) {
        return mask[s.Row(i, 0) * mw + s.Col(j, 0)];
      });
      return ZB_OK;
    }
    const int32_t planes = format == GT_FORMAT_NV12 ? 1 : 3;
    for (int32_t p = 0; p < planes; ++p) {
      const int32_t r = ApplyLutStretchedMask(p, image, &rect, tables[p], mask, mw, mh);
      if (r != ZB_OK) return r;
    }
    if (format == GT_FORMAT_NV12) {
      const Stretch s(rect, mw, mh);
      BlendNv12Chroma(image, s.x >> 1, s.y >> 1, s.w >> 1, s.h >> 1, tables, [&](int64_t i, int64_t j) {
        return mask[s.Row(i, 1) * mw + s.Col(j, 1)];
      });
    }
    return ZB_OK;
  }
  if (mw < 2 || mh < 2) return ZB_INVALID_ARGUMENT;
  const Grid g = {mask, mw, mh, FloorLog2(static_cast<uint32_t>(f)), f};
  const int64_t areaW = int64_t{mw} * f, areaH = int64_t{mh} * f;
  if (PackedLayout(format)) {
    BlendPacked(image, rect.x, rect.y, areaW, areaH, tables,
                [&](int64_t i, int64_t j) { return g.Weight(i, j); });
    return ZB_OK;
  }
  const int32_t planes = format == GT_FORMAT_NV12 ? 1 : 3;
  for (int32_t p = 0; p < planes; ++p) {
    uint8_t lut[256];
    memcpy(lut, tables[p], sizeof(lut));  // the blend turns its table into differences
    const int32_t r = ApplyLutMaskGrid(p, image, &rect, lut, mask, mw, mh);
    if (r != ZB_OK) return r;
  }
  if (format == GT_FORMAT_NV12) {
    BlendNv12Chroma(image, rect.x >> 1, rect.y >> 1, areaW >> 1, areaH >> 1, tables,
                    [&](int64_t i, int64_t j) { return g.Weight(i << 1, j << 1); });
  }
  return ZB_OK;
}

// Steps 6 to 19 for one face, its records scaled to the bound image. 0,
// ZB_NOT_APPLICABLE (the face is skipped) or a failure that ends the effect.
int32_t WhitenFace(ZbBeautifier* b, const ZbFaceInput& face, const FaceAnalysis& a,
                   const uint8_t tables[3][256]) {
  Heap* heap = b->heap;
  GtImage* image = &b->boundImage;
  const int32_t W = image->width, H = image->height;
  // 6-8. Scale, mouth angle, the mouth at the work scale.
  const int32_t f = fxteeth::WorkScale(W, H);
  int32_t angle = face.roll, distance = 0;
  RectPairAngle(&face.leftEye, &face.rightEye, face.roll, &angle, &distance);
  if (angle >= -7 && angle <= 7) angle = 0;
  GtPoint centre = {0, 0}, size = {0, 0};
  EstimateMouthFromEyes(&face.face, &face.leftEye, &face.rightEye, angle, &centre, &size);
  const GtPoint c = {DivideByScale(centre.x, f), DivideByScale(centre.y, f)};
  const GtPatchSize patch = {DivideByScale(size.x, f), DivideByScale(size.y, f)};
  // Coincident eye centres give a mouth without size: nothing to search.
  if (patch.width < 1 || patch.height < 1) return ZB_NOT_APPLICABLE;
  // 9. The turned mouth box must lie inside the image.
  const int32_t t = NegatedAngleStep(angle);
  const int64_t cosA = std::abs(kCos5Percent[t]), sinA = std::abs(kSin5Percent[t]);
  const int64_t Wt = (sinA * patch.height + cosA * patch.width) / 100;
  const int64_t Ht = (cosA * patch.height + sinA * patch.width) / 100;
  const int64_t x0 = c.x - Wt / 2, y0 = c.y - Ht / 2;
  if (x0 < 0 || y0 < 0 || (x0 + Wt - 1) * f >= W || (y0 + Ht - 1) * f >= H) {
    return ZB_NOT_APPLICABLE;
  }
  // 10. The teeth marked in the upright patch.
  const int64_t cells = int64_t{patch.width} * patch.height;
  if (cells > UINT32_MAX) return ZB_INVALID_ARGUMENT;
  uint8_t* mark = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(cells)));
  if (mark == nullptr) return ZB_NO_MEMORY;
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
  int32_t r = ExtractRotatedPatch(&b->heap, image, &c, &patch, angle, f, &luma, &chroma);
  if (r == ZB_OK) {
    const LipCurves lip = {a.mouthUpperPath, a.mouthLowerPath, a.mouthCentrePath, a.teethLeft,
                           a.teethRight,     a.mouthPatchWidth, a.mouthFaceWidth};
    const int32_t faceWidth = DivideByScale(face.face.width, f);
    const int32_t patchSize[2] = {patch.width, patch.height};
    Heap* holder = heap;
    // As in the mouth analysis: the opening's edges are the steps of the Cr
    // patch from the red lips to the pale teeth, so the Cr patch goes where
    // the routine reads the step and clears what is redder than the
    // opening's middle, and the luma patch where it clears what is dark.
    r = FindMouthOpening(&holder, &faceWidth, patchSize, luma, chroma, &lip, mark, nullptr, nullptr);
  }
  HeapFree(heap, luma);
  HeapFree(heap, chroma);
  if (r != ZB_OK) {
    HeapFree(heap, mark);
    return r;
  }
  // 11. The mark turned back.
  uint8_t* turned = nullptr;
  int32_t rw = 0, rh = 0;
  r = RotateGrayBuffer(heap, mark, patch.width, patch.height, -angle, &turned, &rw, &rh);
  HeapFree(heap, mark);
  if (r != ZB_OK) return r;
  const int64_t px = c.x - rw / 2, py = c.y - rh / 2;
  // 12. The blur window, odd and at least 5.
  const int64_t q = (int64_t{std::max(rw, rh)} * 1024) / 18;
  const int64_t k = std::max<int64_t>(((q >> 9) + 1) >> 1, 5) | 1;
  // 13. The mask image with a margin of 2k.
  const int64_t xm = std::max<int64_t>(px - 2 * k, 0), ym = std::max<int64_t>(py - 2 * k, 0);
  const int64_t mw = std::min<int64_t>(W / f - xm, rw + 4 * k);
  const int64_t mh = std::min<int64_t>(H / f - ym, rh + 4 * k);
  GtImage mask;
  memset(&mask, 0, sizeof(mask));
  r = mw > 0 && mh > 0 ? CreateGrayImage(heap, &mask, static_cast<int32_t>(mw), static_cast<int32_t>(mh))
                       : ZB_INVALID_ARGUMENT;
  if (r != ZB_OK) {
    HeapFree(heap, turned);
    return r;
  }
  memset(mask.planes[0].data, 0, static_cast<size_t>(mw * mh));
  fxteeth::PlaceMark(turned, rw, rh, static_cast<int32_t>(px - xm), static_cast<int32_t>(py - ym), &mask);
  HeapFree(heap, turned);
  // 14-15. Four blurs, then the peak stretched to 255.
  for (int32_t pass = 0; pass < 4 && r == ZB_OK; ++pass) {
    r = BoxFilterPlane(b, &mask, nullptr, static_cast<uint32_t>(k));
  }
  if (r == ZB_OK) {
    uint8_t* m = mask.planes[0].data;
    const size_t n = static_cast<size_t>(mw * mh);
    const int32_t peak = *std::max_element(m, m + n);
    if (peak > 0) {
      for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>((m[i] * 255) / peak);
    }
    // 17-18.
    const GtRect rect = {static_cast<int32_t>(xm * f), static_cast<int32_t>(ym * f),
                         static_cast<int32_t>(mw * f), static_cast<int32_t>(mh * f)};
    if (GtImageIsValid(image) == 0 || RectInImage(&rect, W, H) == 0) {
      r = ZB_INVALID_ARGUMENT;
    } else {
      r = BlendTeeth(image, rect, tables, m, static_cast<int32_t>(mw), static_cast<int32_t>(mh), f);
    }
  }
  // 19.
  GtImageFree(heap, &mask);
  return r;
}

}  // namespace

namespace fxteeth {

int32_t WorkScale(int32_t W, int32_t H) {
  const int64_t m = std::max<int64_t>({W, H, 1024});
  return static_cast<int32_t>(NearestPowerOfTwo(static_cast<int32_t>(((m >> 9) + 1) >> 1)));
}

void BuildLevelTables(uint32_t level, uint8_t tables[3][256]) {
  const int64_t a = 16 * int64_t{std::min<uint32_t>(level, 255)};
  for (int32_t c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < 256; ++i) {
      tables[c][i] = static_cast<uint8_t>(((4096 - a) * i + a * kTeethCurves[c][i]) >> 12);
    }
  }
}

void PlaceMark(const uint8_t* mark, int32_t rw, int32_t rh, int32_t ox, int32_t oy, GtImage* mask) {
  const int64_t W = mask->width, H = mask->height;
  const int64_t x0 = std::max<int64_t>(0, -int64_t{ox}), x1 = std::min<int64_t>(rw, W - ox);
  const int64_t y0 = std::max<int64_t>(0, -int64_t{oy}), y1 = std::min<int64_t>(rh, H - oy);
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* src = mark + y * rw;
    uint8_t* dst = Row(mask->planes[0], oy + y) + ox;
    for (int64_t x = x0; x < x1; ++x) dst[x] = src[x] != 0 ? 255 : 0;
  }
}

}  // namespace fxteeth

int32_t ApplyTeethWhitening(ZbBeautifier* b) {
  if (b->teethWhiteningLevel == 0 || b->faceWork == nullptr || b->faceWorkCount <= 0) {
    return ZB_NOT_APPLICABLE;
  }
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return ZB_INVALID_ARGUMENT;
  uint8_t tables[3][256];
  fxteeth::BuildLevelTables(b->teethWhiteningLevel, tables);
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(b->processedWidth) << 10) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(b->processedHeight) << 10) / b->detectionHeight);
  int32_t result = ZB_NOT_APPLICABLE;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    // 1-2.
    const FaceAnalysis* a = FindAnalysis(b, w.input.id);
    ZbFaceInput face;
    ScaleFaceRecord(&w.input, &face, sx, sy);
    // 3-5.
    if (ValidateRects(&face.face, &face.leftEye, &face.rightEye, W, H) == 0) return ZB_INVALID_ARGUMENT;
    if (!UsableMouth(a)) continue;
    if (w.isFace == 0 || EmptyBox(face.leftEye) || EmptyBox(face.rightEye)) return ZB_INVALID_ARGUMENT;
    // 6-19.
    const int32_t r = WhitenFace(b, face, *a, tables);
    if (r != ZB_OK && r != ZB_NOT_APPLICABLE) return r;
    if (r == ZB_OK) result = ZB_OK;
  }
  return result;
}
