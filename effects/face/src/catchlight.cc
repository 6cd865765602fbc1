// Catchlight (contract in fx/eye_makeup.h): a stored highlight shape cut to
// the visible iris, turned to the eye line, sized to the iris boxes and
// brightened into the luma of both irises of every analysed face.
#include <string.h>

#include <algorithm>

#include "fx/eye_makeup.h"
#include "fx/templates.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/lutblend.h"
#include "gt/rect.h"
#include "gt/resample.h"
#include "gt/rotate.h"
#include "zbkit/boxfilter.h"

namespace {

// A Q10 product rounded to the nearest integer, halves away from zero.
int32_t Q10(int64_t v) { return static_cast<int32_t>(RoundShift64(v, 10)); }

// A gray image over a buffer of the caller's (no ownership).
GtImage GrayView(uint8_t* data, int32_t w, int32_t h) {
  GtImage g;
  memset(&g, 0, sizeof(g));
  g.format = GT_FORMAT_GRAY;
  g.width = w;
  g.height = h;
  g.planes[0].data = data;
  g.planes[0].stride = w;
  return g;
}

// The template's luma and alpha planes as gray images for the whole call.
struct Shape {
  GtImage luma{};
  GtImage alpha{};
};

// 0 with both planes copied; ZB_NOT_APPLICABLE for a template lacking a
// plane; ZB_NO_MEMORY when it does not decode; CreateGrayImage's failure.
int32_t LoadShape(Heap* heap, uint32_t type, Shape* out) {
  uint32_t length = 0;
  uint8_t* block = DecodeTemplate(heap, kCatchlightTemplates[type - 1]->packed, &length);
  if (block == nullptr) return ZB_NO_MEMORY;
  TemplateImageInfo info;
  int32_t r = ReadTemplateImage(block, length, &info);
  if (r != ZB_OK) {
    r = ZB_NO_MEMORY;
  } else if (info.luma == nullptr || info.alpha == nullptr || info.width < 1 || info.height < 1) {
    r = ZB_NOT_APPLICABLE;
  } else {
    r = CreateGrayImage(heap, &out->luma, info.width, info.height);
    if (r == ZB_OK) r = CreateGrayImage(heap, &out->alpha, info.width, info.height);
    if (r == ZB_OK) {
      const size_t n = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
      memcpy(out->luma.planes[0].data, info.luma, n);
      memcpy(out->alpha.planes[0].data, info.alpha, n);
    }
  }
  HeapFree(heap, block);
  return r;
}

void FreeImage(Heap* heap, GtImage* image) {
  if (image->planes[0].data != nullptr) GtImageFree(heap, image);
  memset(image, 0, sizeof(*image));
}

const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

// One eye's iris in bound pixels.
struct Iris {
  int32_t cx, cy, r, top, bottom;
};

Iris ScaleIris(const EyeRecord& e, const GtRect& face, int64_t f) {
  return Iris{face.x + Q10(e.irisX * f), face.y + Q10(e.irisY * f), Q10(e.irisRadius * f),
              face.y + Q10(e.upperLid * f), face.y + Q10(e.lowerLid * f)};
}

GtRect IrisBox(const Iris& e, int32_t r, int32_t W, int32_t H, GtFormat format) {
  GtRect box;
  box.x = std::max(e.cx - r, 0);
  box.y = std::max(e.cy - r, 0);
  box.width = std::min(e.cx + r, W - 1) - box.x;
  box.height = std::min(e.cy + r, H - 1) - box.y;
  AlignRectToFormat(&box, format);
  return box;
}

// The overlay's size: the turned template's aspect at the smaller box's
// width (a wide shape) or height (a tall one), even, and never larger than
// the smaller box on either side: an overlay taller or wider than a box
// clipped at the border would reach past it, since the blend centres it in
// the box.
void FinalSize(int32_t rW, int32_t rH, int32_t boxW, int32_t boxH, int32_t* w, int32_t* h) {
  int64_t fw, fh;
  if (rH < rW) {
    fw = boxW & ~1;
    fh = (int64_t{rH} * fw / rW) & ~INT64_C(1);
    if (fh > boxH) {
      fh = boxH & ~1;
      fw = (int64_t{rW} * fh / rH) & ~INT64_C(1);
    }
  } else {
    fh = boxH & ~1;
    fw = (int64_t{rW} * fh / rH) & ~INT64_C(1);
    if (fw > boxW) {
      fw = boxW & ~1;
      fh = (int64_t{rH} * fw / rW) & ~INT64_C(1);
    }
  }
  *w = static_cast<int32_t>(fw);
  *h = static_cast<int32_t>(fh);
}

// The catch mask: the rows of the visible iris (in template scale) over the
// full width, softened and cut by the template's alpha. 0, the mask's
// creation failure or ZB_NO_MEMORY from the softening.
int32_t BuildCatchMask(ZbBeautifier* b, const Shape& shape, const Iris& A, const Iris& B,
                       const GtRect& boxA, const GtRect& boxB, GtImage* mask) {
  const int32_t wT = shape.luma.width, hT = shape.luma.height;
  int32_t r = CreateGrayImage(b->heap, mask, wT, hT);
  if (r != ZB_OK) return r;
  uint8_t* m = mask->planes[0].data;
  memset(m, 0, static_cast<size_t>(wT) * static_cast<size_t>(hT));
  const int64_t minBox = std::min({boxA.width, boxA.height, boxB.width, boxB.height});
  const int64_t s = (int64_t{std::min(wT, hT)} << 10) / minBox;  // minBox >= 1 here
  const int64_t up = std::min<int64_t>(std::llabs(int64_t{A.cy} - A.top),
                                       std::llabs(int64_t{B.cy} - B.top));
  const int64_t down = std::min<int64_t>(std::llabs(int64_t{A.bottom} - A.cy),
                                         std::llabs(int64_t{B.bottom} - B.cy));
  const int64_t upT = RoundShift64(up * s, 10), downT = RoundShift64(down * s, 10);
  const int64_t first = std::max<int64_t>(hT / 2 - upT, 0);
  const int64_t last = std::min<int64_t>(hT / 2 + downT, hT - 1);
  for (int64_t row = first; row <= last; ++row) memset(m + row * wT, 255, static_cast<size_t>(wT));
  // Softening. A pass that finds no memory fails the face (drawn with a
  // hard-edged mask it would not be the asked-for highlight); any other
  // failure leaves the mask as far as it got.
  for (int k = 0; k < 4; ++k) {
    r = BoxFilterPlane(b, mask, nullptr, static_cast<uint32_t>(hT >> 2));
    if (r == ZB_NO_MEMORY) return r;
    if (r != ZB_OK) break;
  }
  const uint8_t* a = shape.alpha.planes[0].data;
  const int64_t n = int64_t{wT} * hT;
  for (int64_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>((m[i] * a[i]) >> 8);
  return ZB_OK;
}

// One face: 0 when drawn, ZB_NOT_APPLICABLE when skipped, else the failure.
int32_t CatchlightFace(ZbBeautifier* b, const Shape& shape, const ZbFaceInput& face,
                       const FaceAnalysis& rec) {
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  const int64_t f = rec.catchlightFaceWidth == 0
                        ? 0
                        : (int64_t{face.face.width} << 10) / rec.catchlightFaceWidth;
  const Iris A = ScaleIris(rec.catchlightLeftEye, face.face, f);
  const Iris B = ScaleIris(rec.catchlightRightEye, face.face, f);
  const int32_t r = (A.r + B.r) >> 1;
  const GtRect boxA = IrisBox(A, r, W, H, b->boundImage.format);
  const GtRect boxB = IrisBox(B, r, W, H, b->boundImage.format);
  // An iris box without a pixel (radius 0, or an iris outside the image)
  // has nothing to brighten, and its size would divide the template scale.
  if (boxA.width < 1 || boxA.height < 1 || boxB.width < 1 || boxB.height < 1) {
    return ZB_NOT_APPLICABLE;
  }

  Heap* heap = b->heap;
  GtImage mask{};
  int32_t result = BuildCatchMask(b, shape, A, B, boxA, boxB, &mask);
  if (result != ZB_OK) {
    FreeImage(heap, &mask);
    return result;
  }
  int32_t angle = 0, distance = 0;
  RectPairAngle(&boxA, &boxB, 0, &angle, &distance);
  uint8_t* turnedLuma = nullptr;
  uint8_t* turnedMask = nullptr;
  int32_t rW = 0, rH = 0, mW = 0, mH = 0;
  result = RotateGrayBuffer(heap, shape.luma.planes[0].data, shape.luma.width, shape.luma.height,
                            -angle, &turnedLuma, &rW, &rH);
  if (result == ZB_OK) {
    result = RotateGrayBuffer(heap, mask.planes[0].data, mask.width, mask.height, -angle,
                              &turnedMask, &mW, &mH);
  }
  GtImage overlay{}, weight{};
  if (result == ZB_OK) {
    int32_t w = 0, h = 0;
    FinalSize(rW, rH, std::min(boxA.width, boxB.width), std::min(boxA.height, boxB.height), &w,
              &h);
    if (w < 1 || h < 1) {
      result = ZB_NOT_APPLICABLE;  // boxes too small for a shape of even size
    } else {
      result = CreateGrayImage(heap, &overlay, w, h);
      if (result == ZB_OK) result = CreateGrayImage(heap, &weight, w, h);
      if (result == ZB_OK) {
        const GtImage srcLuma = GrayView(turnedLuma, rW, rH);
        const GtImage srcMask = GrayView(turnedMask, mW, mH);
        ResizePlaneNearest(&srcLuma, &overlay);
        ResizePlaneNearest(&srcMask, &weight);
      }
    }
  }
  HeapFree(heap, turnedLuma);
  HeapFree(heap, turnedMask);
  FreeImage(heap, &mask);

  // A level that cannot be measured counts 0; one that finds no memory
  // fails the face before anything is drawn.
  uint32_t levelA = 0, levelB = 0;
  if (result == ZB_OK) {
    const int32_t ra = RectHighlightLevel(&b->heap, &b->boundImage, &boxA, &levelA);
    const int32_t rb = RectHighlightLevel(&b->heap, &b->boundImage, &boxB, &levelB);
    if (ra != ZB_OK) levelA = 0;
    if (rb != ZB_OK) levelB = 0;
    if (ra == ZB_NO_MEMORY || rb == ZB_NO_MEMORY) result = ZB_NO_MEMORY;
  }
  if (result == ZB_OK) {
    const int32_t strength =
        static_cast<int32_t>((uint64_t{b->catchlightLevel} * (uint64_t{levelA} + levelB)) >> 9);
    result = b->highlightBlend(b, &b->boundImage, &overlay, &weight, boxA, strength);
    if (result == ZB_OK) result = b->highlightBlend(b, &b->boundImage, &overlay, &weight, boxB, strength);
  }
  FreeImage(heap, &overlay);
  FreeImage(heap, &weight);
  return result;
}

}  // namespace

int32_t ApplyCatchlight(ZbBeautifier* b) {
  if (b == nullptr || b->catchlightLevel == 0 || b->faceWorkCount <= 0 || b->faceWork == nullptr) {
    return ZB_NOT_APPLICABLE;
  }
  if (b->catchlightType < 1 || b->catchlightType > static_cast<uint32_t>(kCatchlightTemplateCount)) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = b->heap;
  Shape shape;
  int32_t status = LoadShape(heap, b->catchlightType, &shape);
  if (status == ZB_OK) {
    const int32_t W = b->boundImage.width, H = b->boundImage.height;
    const int32_t sx = static_cast<int32_t>(
        (uint64_t{static_cast<uint32_t>(b->processedWidth)} << 10) /
        static_cast<uint32_t>(b->detectionWidth));
    const int32_t sy = static_cast<int32_t>(
        (uint64_t{static_cast<uint32_t>(b->processedHeight)} << 10) /
        static_cast<uint32_t>(b->detectionHeight));
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      const FaceWork& work = b->faceWork[i];
      ZbFaceInput face = work.input;
      ScaleRectQ10(&work.input.face, &face.face, sx, sy);
      ScaleRectQ10(&work.input.leftEye, &face.leftEye, sx, sy);
      ScaleRectQ10(&work.input.rightEye, &face.rightEye, sx, sy);
      ScaleRectQ10(&work.input.mouth, &face.mouth, sx, sy);
      if (b->highlightBlend == nullptr) continue;
      if (ValidateRects(&face.face, &face.leftEye, &face.rightEye, W, H) == 0) {
        status = ZB_INVALID_ARGUMENT;
        break;
      }
      const FaceAnalysis* rec = FindAnalysis(b, face.id);
      if (rec == nullptr || rec->catchlightValid != 1 || work.isFace == 0 ||
          face.leftEye.width == 0 || face.leftEye.height == 0 || face.rightEye.width == 0 ||
          face.rightEye.height == 0 || rec->catchlightLeftEye.found == 0 ||
          rec->catchlightRightEye.found == 0) {
        continue;
      }
      const int32_t r = CatchlightFace(b, shape, face, *rec);
      if (r != ZB_OK && r != ZB_NOT_APPLICABLE) {
        status = r;
        break;
      }
    }
  } else if (status != ZB_NOT_APPLICABLE) {
    status = ZB_NO_MEMORY;
  }
  FreeImage(heap, &shape.luma);
  FreeImage(heap, &shape.alpha);
  return status;
}
