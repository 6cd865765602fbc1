// Deflash (effect 5): the driver, which prepares the working copy and the
// blurred luma and runs the four steps, and the deflash skin mask, a skin
// classification at one eighth of the image with a colour model measured in
// the centre of each face, cleaned of small and stray regions, hole-filled
// and eroded.
#include <string.h>

#include "fx/deflash.h"
#include "fx/skin.h"
#include "gt/crop.h"
#include "gt/eigen.h"
#include "gt/image.h"
#include "gt/masks.h"
#include "gt/pixel.h"
#include "gt/regions.h"
#include "skin_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/colourstats.h"
#include "zbkit/faceregions.h"

using fxskin::FreeImageIfHeld;
using fxskin::RoundQ10;

namespace {

bool UsableEyes(const FaceWork& w) { return w.input.leftEye.width != 0 && w.input.rightEye.width != 0; }

// ceil(v / 8) and its Q10 ratios, as the effect computes them.
int64_t CeilDiv8(int64_t v) { return ((v << 13) + 65535) >> 16; }

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// The layouts the classification samples; kDeflashWrongLayout or
// ZB_UNSUPPORTED for the others.
int32_t ClassifiedLayout(GtFormat f, bool* packed) {
  switch (f) {
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY:
      *packed = true;
      return ZB_OK;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      *packed = false;
      return ZB_OK;
    default:
      return f < GT_FORMAT_YUYV ? kDeflashWrongLayout : ZB_UNSUPPORTED;
  }
}

// The colour statistics of one face: means x 128, eigen-axes (component c of
// axis a at 3c + a, x 128) and the limits on the projections on axes 0 and 1.
struct FaceColourModel {
  int32_t means[3];
  int32_t axes[9];
  int32_t lim0, lim1;
};

// Items 3.3 to 3.7: the centre region of the face in the working copy, its
// colour statistics and the limits.
int32_t MeasureFaceCentre(ZbBeautifier* b, const FaceWork& w, FaceColourModel* m, int32_t* floor) {
  const GtRect& r = w.workingRect;
  GtRect centre = {r.x + r.width / 6, r.y + r.height / 6, r.width - (2 * r.width) / 6,
                   r.height - (2 * r.height) / 6};
  centre.x &= ~1;
  centre.y &= ~1;
  centre.width &= ~1;
  centre.height &= ~1;
  int32_t covariance[9] = {};
  int32_t result = MeasureRectColour(b, &centre, covariance, m->means);
  if (result != ZB_OK) return result;
  int32_t values[3];
  SolveSymmetric3x3(covariance, values, m->axes);

  // The luma floor: low for a dark face that fills about a third of the
  // detection image's shorter side, or on an ordinary lighting class.
  const int64_t detShort = b->detectionWidth < b->detectionHeight ? b->detectionWidth
                                                                  : b->detectionHeight;
  const int64_t faceShort = r.width < r.height ? r.width : r.height;
  if (m->means[0] >= 12800) {
    *floor = 60;
  } else if (Abs(detShort / 3 - faceShort) < 10) {
    *floor = 20;
  } else if (m->means[0] > 7039) {
    *floor = 60;
  } else {
    *floor = b->lightingClass == 2 ? 60 : 20;
  }

  const bool nv12 = b->workingImage.format == GT_FORMAT_NV12;
  result = nv12 ? ColourAxisPercentileNv12Axis0(b, &centre, &m->lim0, m->axes, m->means)
                : ColourAxisPercentileAxis0(b, &centre, &m->lim0, m->axes, m->means);
  if (result != ZB_OK) return result;
  return nv12 ? ColourAxisPercentileNv12Axis1(b, &centre, &m->lim1, m->axes, m->means)
              : ColourAxisPercentileAxis1(b, &centre, &m->lim1, m->axes, m->means);
}

// Items 3.8 to 3.11: the face's samples of the bound image classified into
// the mask. ZB_NOT_APPLICABLE when the sample rectangle has no rows or no
// sample is skin.
int32_t ClassifyFace(ZbBeautifier* b, FaceWork* w, const FaceColourModel& m, int32_t floor,
                     bool packed, GtImage* mask) {
  const int64_t W = b->boundImage.width, H = b->boundImage.height;
  const int64_t maskW = mask->width, maskH = mask->height;
  const int64_t detW = b->detectionWidth, detH = b->detectionHeight;
  GtRect r;
  FaceWorkRectWide(&w->input, &r, b->detectionWidth, b->detectionHeight);
  const int64_t sxm = (maskW << 10) / detW, sym = (maskH << 10) / detH;
  const int64_t sxi = (static_cast<int64_t>(b->processedWidth) << 10) / detW;
  const int64_t syi = (static_cast<int64_t>(b->processedHeight) << 10) / detH;
  const int64_t even = packed ? ~int64_t{1} : ~int64_t{0};
  auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  const int64_t x0 = clamp(RoundQ10(r.x * sxm) & even, maskW - 1);
  const int64_t y0 = clamp(RoundQ10(r.y * sym), maskH - 1);
  int64_t cols = RoundQ10(r.width * sxm), rows = RoundQ10(r.height * sym);
  if (cols > maskW - x0) cols = maskW - x0;
  if (rows > maskH - y0) rows = maskH - y0;
  if (cols < 0) cols = 0;
  if (rows < 0) rows = 0;
  const int64_t ix = RoundQ10(r.x * sxi) & even, iy = RoundQ10(r.y * syi);
  if (rows == 0) return ZB_NOT_APPLICABLE;

  fxskin::YuvReader rd;
  if (!rd.Init(&b->boundImage)) return ZB_INVALID_ARGUMENT;
  int64_t count = 0, sumY = 0, sumU = 0, sumV = 0;
  for (int64_t j = 0; j < rows; ++j) {
    const int64_t sy = iy + 8 * j;
    if (sy < 0 || sy >= H) continue;
    uint8_t* out = fxskin::PlaneRowMut(mask->planes[0], y0 + j) + x0;
    for (int64_t i = 0; i < cols; ++i) {
      const int64_t sx = ix + 8 * i;
      if (sx < 0 || sx >= W) continue;
      int32_t Y, U, V;
      rd.Read(static_cast<int32_t>(sx), static_cast<int32_t>(sy), &Y, &U, &V);
      const int32_t dY = 128 * Y - m.means[0], dU = 128 * U - m.means[1], dV = 128 * V - m.means[2];
      const int32_t p0 = ((m.axes[0] * dY) >> 7) + ((m.axes[3] * dU) >> 7) + ((m.axes[6] * dV) >> 7);
      const int32_t p1 = ((m.axes[1] * dY) >> 7) + ((m.axes[4] * dU) >> 7) + ((m.axes[7] * dV) >> 7);
      if (Y > floor && Y < 240 && Abs(p0) <= m.lim0 && Abs(p1) <= m.lim1) {
        out[i] = kSkinMapSkin;
        ++count;
        sumY += Y;
        sumU += U;
        sumV += V;
      }
    }
  }
  if (count == 0) return ZB_NOT_APPLICABLE;
  w->meanY = static_cast<int32_t>(sumY / count);
  w->meanCb = static_cast<int32_t>(sumU / count);
  w->meanCr = static_cast<int32_t>(sumV / count);
  return ZB_OK;
}

// The face box of a record in mask pixels: each field v of faceRect becomes
// (((((v * s) >> 9) + 1) >> 3) + 1) >> 1, s the image-to-detection ratio.
int64_t ToMask(int64_t v, int64_t s) { return (((((v * s) >> 9) + 1) >> 3) + 1) >> 1; }

bool TouchesAFace(const ZbBeautifier* b, const MaskRegion& g) {
  const int64_t sX = (static_cast<int64_t>(b->boundImage.width) << 10) / b->detectionWidth;
  const int64_t sY = (static_cast<int64_t>(b->boundImage.height) << 10) / b->detectionHeight;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const GtRect& f = b->faceWork[i].input.face;
    const int64_t fx = ToMask(f.x, sX), fw = ToMask(f.width, sX);
    const int64_t fy = ToMask(f.y, sY), fh = ToMask(f.height, sY);
    const int64_t left = fx > g.x0 ? fx : g.x0, right = fx + fw < g.x1 ? fx + fw : g.x1;
    const int64_t top = fy > g.y0 ? fy : g.y0, bottom = fy + fh < g.y1 ? fy + fh : g.y1;
    if (left <= right && top <= bottom) return true;
  }
  return false;
}

// Items 6 to 10: the skin regions of the dilated mask, the small and the
// stray ones removed, holes inside the kept ones set to 255.
int32_t CleanRegions(ZbBeautifier* b, GtImage* mask, int64_t total) {
  Heap* heap = b->heap;
  RegionLink regions;
  RegionListInit(&regions);
  int32_t result = FindRegions(&heap, mask, &regions, nullptr, kSkinMapSkin);
  if (result != ZB_OK) {
    FreeRegionList(heap, &regions);
    // Nothing found leaves the mask for the erosion; a failure is the
    // routine's (the image is not touched yet).
    return result == ZB_NO_MEMORY ? result : ZB_OK;
  }
  const int64_t minArea = (static_cast<int64_t>(mask->width) * mask->height * 5) / 1000;
  const int32_t s = FilterRegionsByArea(&regions, static_cast<uint32_t>(minArea));
  if (total > 0) {
    for (RegionLink* l = regions.next; l != &regions; l = l->next) {
      MaskRegion* g = RegionOfLink(l);
      if (g->valid && !TouchesAFace(b, *g)) g->valid = 0;
    }
  }
  if (s == ZB_OK) {
    memset(mask->planes[0].data, 0, static_cast<size_t>(mask->width) * mask->height);
    PaintRegions(mask, &regions, kSkinMapSkin);
  }
  for (RegionLink* l = regions.next; l != &regions && result == ZB_OK; l = l->next) {
    const MaskRegion* g = RegionOfLink(l);
    if (!g->valid) continue;
    RegionLink holes;
    RegionListInit(&holes);
    const RegionBox box = {g->x0, g->y0, g->x1, g->y1};
    const int32_t found = FindRegions(&heap, mask, &holes, &box, 0);
    if (found == ZB_NO_MEMORY) result = found;
    if (found == ZB_OK) {
      for (RegionLink* h = holes.next; h != &holes; h = h->next) {
        MaskRegion* hole = RegionOfLink(h);
        hole->valid = hole->x0 != box.x0 && hole->y0 != box.y0 && hole->x1 != box.x1 &&
                      hole->y1 != box.y1;
      }
      PaintRegions(mask, &holes, 255);
    }
    FreeRegionList(heap, &holes);
  }
  FreeRegionList(heap, &regions);
  return result;
}

// Item 10 of the driver: the three work images freed and cleared.
void ReleaseWorkImages(ZbBeautifier* b) {
  FreeImageIfHeld(b->heap, &b->workingImage);
  FreeImageIfHeld(b->heap, &b->maskImage);
  FreeImageIfHeld(b->heap, &b->deflashMapImage);
}

int32_t RunSteps(ZbBeautifier* b, int64_t minSide) {
  Heap* heap = b->heap;
  const GtImage* bound = &b->boundImage;
  // 3. The working copy (one the beautifier still owns is freed first).
  if (b->ownsWorkingImage) FreeImageIfHeld(heap, &b->workingImage);
  int32_t r = WorkingCopyWidth(heap, bound, b->workingWidth, b->workingHeight, &b->workingImage);
  b->ownsWorkingImage = 1;
  if (r != ZB_OK) return r;
  if (static_cast<uint32_t>(b->workingWidth) >= static_cast<uint32_t>(bound->width)) {
    b->workingWidth = bound->width;
    b->workingHeight = bound->height;
  }
  // 4.
  r = BuildDeflashSkinMask(b);
  if (r != ZB_OK) return r;
  // 5. The blurred luma at the mask's size.
  GtImage luma;
  memset(&luma, 0, sizeof(luma));
  r = CreateGrayImage(heap, &luma, b->maskImage.width, b->maskImage.height);
  if (r != ZB_OK) return r;
  ExtractChannel(bound, 0, nullptr, &luma);
  r = BoxFilterRepeat(b, &luma, static_cast<uint32_t>(minSide / 48), 1);
  // 6.
  if (r != ZB_NO_MEMORY) r = BuildDeflashMap(b, luma.planes[0].stride, luma.planes[0].data);
  // 7.
  GtImageFree(heap, &luma);
  FreeImageIfHeld(heap, &b->maskImage);
  if (r != ZB_OK) return r;
  // 8-9.
  r = BuildDeflashWeightMap(b, &b->deflashMapImage);
  if (r != ZB_OK) return r;
  bool corrected = false;
  r = ApplyDeflashCorrection(b, &corrected);
  if (r == ZB_OK && !corrected) r = ZB_NOT_APPLICABLE;
  return r;
}

}  // namespace

int32_t BuildDeflashSkinMask(ZbBeautifier* b) {
  Heap* heap = b->heap;
  const int64_t W = b->boundImage.width, H = b->boundImage.height;
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0 || W <= 0 || H <= 0) {
    return ZB_INVALID_ARGUMENT;
  }
  // 1-2.
  const int64_t maskW = CeilDiv8(W), maskH = CeilDiv8(H);
  int64_t total = 0, maxW = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const GtRect& wr = b->faceWork[i].workingRect;
    total += static_cast<int64_t>(wr.width) * wr.height;
    if (wr.width > maxW) maxW = wr.width;
  }
  FreeImageIfHeld(heap, &b->maskImage);
  int32_t r = CreateGrayImage(heap, &b->maskImage, static_cast<int32_t>(maskW),
                              static_cast<int32_t>(maskH));
  if (r != ZB_OK) return r;
  GtImage* mask = &b->maskImage;
  memset(mask->planes[0].data, 0, static_cast<size_t>(maskW * maskH));

  // 3. Every face classified in turn.
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceWork* w = &b->faceWork[i];
    if (w->isFace == 0) continue;
    if (static_cast<int64_t>(w->input.face.width) * w->input.face.height <= 0) continue;
    b->skinModel.skinThreshold = 15;
    b->skinBoundA = SkinBoundA(15);
    b->skinBoundB = SkinBoundB(15);
    bool packed = false;
    r = ClassifiedLayout(b->boundImage.format, &packed);
    if (r != ZB_OK) return r;
    w->meanY = w->meanCb = w->meanCr = 0;
    FaceColourModel model;
    int32_t floor = 0;
    r = MeasureFaceCentre(b, *w, &model, &floor);
    if (r != ZB_OK) return r;
    r = ClassifyFace(b, w, model, floor, packed, mask);
    if (r != ZB_OK) return r;
  }

  // 4-5. Dilation by a radius that grows with the largest face.
  int64_t radius = ((W * maxW) / b->detectionWidth) / 80;
  if (radius > 5) radius = 5;
  uint8_t* m = mask->planes[0].data;
  const int32_t mw = mask->width, mh = mask->height;
  r = DilateMaskRadius(heap, m, mw, mh, m, static_cast<int32_t>(radius), kSkinMapSkin, 0);
  if (r != ZB_OK) return r;
  // 6-10.
  r = CleanRegions(b, mask, total);
  if (r != ZB_OK) return r;
  // 11. Erosion by the same radius; filled holes become skin.
  return DilateMaskRadius(heap, m, mw, mh, m, static_cast<int32_t>(radius), 0, kSkinMapSkin);
}

int32_t ApplyDeflash(ZbBeautifier* b) {
  // 1.
  if (b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  // 2. The smallest face side in image pixels.
  const GtImage& bound = b->boundImage;
  int64_t minSide = bound.width > bound.height ? bound.width : bound.height;
  bool any = false;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceWork& w = b->faceWork[i];
    if (!UsableEyes(w)) {
      w.highlightCount = 0;
      continue;
    }
    any = true;
    const int64_t fw = RoundQ10(static_cast<int64_t>(w.input.face.width) * b->detectionToProcessedX);
    const int64_t fh = RoundQ10(static_cast<int64_t>(w.input.face.height) * b->detectionToProcessedY);
    const int64_t side = fw < fh ? fw : fh;
    if (side < minSide) minSide = side;
  }
  if (!any) return ZB_NOT_APPLICABLE;
  // 3-10.
  const int32_t r = RunSteps(b, minSide < 0 ? 0 : minSide);
  ReleaseWorkImages(b);
  return r;
}
