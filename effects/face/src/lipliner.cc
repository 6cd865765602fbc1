// Lip liner (contract in fx/face.h): a band of colour along the inside of
// the outer lip outline of every used face.
#include <string.h>

#include "fx/colour_blend.h"
#include "fx/face.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "lip_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/formatfx.h"

namespace {

// Band thickness in mask pixels: a twelfth of the distance between the
// means of the upper lip points 34..36 and the lower lip points 40..42, at
// least 1.
int32_t BandThickness(const GtPoint* lm, int32_t step) {
  const int64_t ux = (static_cast<int64_t>(lm[34].x) + lm[35].x + lm[36].x) / 3;
  const int64_t uy = (static_cast<int64_t>(lm[34].y) + lm[35].y + lm[36].y) / 3;
  const int64_t lx = (static_cast<int64_t>(lm[40].x) + lm[41].x + lm[42].x) / 3;
  const int64_t ly = (static_cast<int64_t>(lm[40].y) + lm[41].y + lm[42].y) / 3;
  const int64_t dx = ux - lx, dy = uy - ly;
  const int64_t sq = dx * dx + dy * dy;  // below 2^62 for any 32-bit points
  const uint32_t root = Isqrt32(sq > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sq));
  const int32_t t = static_cast<int32_t>(root / 12) / step;
  return t < 1 ? 1 : t;
}

// Draws the two inner bands of the outer curves into the clear mask.
void DrawOutline(const fxlip::MaskGeometry& g, const fxlip::LipCurve& A, const fxlip::LipCurve& B,
                 int32_t T, GtImage* mask) {
  const int32_t along = g.landscape ? g.maskWidth : g.maskHeight;
  const int32_t extent = g.landscape ? g.maskHeight : g.maskWidth;
  if (extent < 3) return;
  uint8_t* data = mask->planes[0].data;
  const int32_t stride = mask->planes[0].stride;
  // Positions whose stamps can reach the mask: t - (n >> 1) .. + T - 1 with
  // 0 <= n <= T.
  int64_t t0 = A.x[1], t1 = A.x[A.n];
  if (t0 < -static_cast<int64_t>(T)) t0 = -static_cast<int64_t>(T);
  if (t1 > static_cast<int64_t>(along) + T) t1 = static_cast<int64_t>(along) + T;
  for (int64_t t = t0; t <= t1; ++t) {
    const int32_t vA = A.At(t, extent), vB = B.At(t, extent);
    int32_t n, lo0, lo1;  // the bands [lo0, lo0 + n) and [lo1, lo1 + n)
    if (g.natural) {
      n = (vB - vA) / 2;
      lo0 = vA;
      lo1 = vB;
    } else {
      n = (vA - vB) / 2;
      lo0 = vB;
      lo1 = vA;
    }
    if (n > T) n = T;
    if (n <= 0) continue;
    lo1 -= n;
    // The stamp runs along the scan direction.
    int64_t s0 = t - (n >> 1), s1 = s0 + T;  // [s0, s1)
    if (s0 < 0) s0 = 0;
    if (s1 > along) s1 = along;
    if (s1 <= s0) continue;
    for (int32_t band = 0; band < 2; ++band) {
      const int32_t first = band == 0 ? lo0 : lo1;
      for (int32_t p = first; p < first + n; ++p) {
        if (p < 0 || p >= extent) continue;
        if (g.landscape) {
          memset(data + static_cast<size_t>(p) * stride + s0, 255, static_cast<size_t>(s1 - s0));
        } else {
          uint8_t* q = data + static_cast<size_t>(s0) * stride + p;
          for (int64_t s = s0; s < s1; ++s, q += stride) *q = 255;
        }
      }
    }
  }
}

}  // namespace

int32_t ApplyLipliner(ZbBeautifier* b) {
  if (b == nullptr || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  Heap* heap = b->heap;
  TemplateRecord selection;
  if (!fxlip::MakeSelection(heap, &selection)) return ZB_NO_MEMORY;
  const int32_t alpha = static_cast<int32_t>((static_cast<int64_t>(b->liplinerLevel) * 4096) / 280);
  uint8_t lutY[256], lutCb[256], lutCr[256];
  BuildColourTable(alpha, b->liplinerColour[1], lutCb);
  BuildColourTable(alpha, b->liplinerColour[2], lutCr);
  BuildColourTable(alpha / 2, b->liplinerColour[0], lutY);

  fxlip::FaceResults results;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork* f = &b->faceWork[i];
    if (!fxlip::FaceUsable(f, false)) continue;
    GtRect rect;
    if (!LipRect(b, f, &rect)) continue;
    fxlip::MaskGeometry g;
    fxlip::LipMaskGeometry(b, f, &selection, &g);
    GtImage mask{};
    int32_t r = CreateGrayImage(heap, &mask, g.maskWidth, g.maskHeight);
    if (r == ZB_OK) {
      memset(mask.planes[0].data, 0, static_cast<size_t>(g.maskWidth) * g.maskHeight);
      const GtPoint* lm = f->input.landmarks;
      const int32_t T = BandThickness(lm, g.step);
      fxlip::LipCurve A, B;
      r = A.Fit(b, lm, fxlip::kCurveA, 7, g.step, g.landscape);
      if (r == ZB_OK) r = B.Fit(b, lm, fxlip::kCurveB, 7, g.step, g.landscape);
      if (r == ZB_OK) {
        DrawOutline(g, A, B, T, &mask);
        r = BoxFilterPlane(b, &mask, &g.smoothing, 3);
      }
      if (r == ZB_OK) {
        r = BlendColourMasked(&b->boundImage, &rect, lutY, lutCb, lutCr, mask.planes[0].data,
                              static_cast<uint32_t>(mask.width));
      }
    }
    results.Add(r);
    GtImageFree(heap, &mask);
  }
  ReleaseTemplateRecordUnchecked(&heap, &selection);
  return results.Result();
}
