// Blemish removal (effect 16): per face, in a region around the face reduced
// by a power of two, a flatness weight from the local luma detail, a skin
// mask, and a spot map of skin pixels whose Cr stands out from their
// surroundings; the spots are limited to a feathered window around the face
// and painted over with the lifted, blurred colour of an enlarged region.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "blemish_internal.h"
#include "fx/skin.h"
#include "gt/colourstats.h"
#include "gt/crop.h"
#include "gt/eigen.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "gt/rect.h"
#include "gt/resample.h"
#include "skin_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/facerecords.h"

using fxskin::FreeImageIfHeld;

namespace {

// Chroma subsampling of a region image: columns (hx) and rows (vy) per
// chroma sample; false for formats without one.
bool ChromaSteps(GtFormat f, int32_t* hx, int32_t* vy) {
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR: *hx = 1; *vy = 1; return true;
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YUV422_PLANAR:
      *hx = 2; *vy = 1; return true;
    case GT_FORMAT_NV12: case GT_FORMAT_I420: *hx = 2; *vy = 2; return true;
    default: return false;
  }
}

// The descriptor of image in the beautifier's work image (planes in use).
GtImage* HandOver(ZbBeautifier* b, const GtImage* image) {
  GtImage* work = &b->blemishWorkImage;
  memset(work, 0, sizeof(*work));
  work->format = image->format;
  work->width = image->width;
  work->height = image->height;
  const int32_t planes = GtFormatPlaneCount(image->format);
  for (int32_t p = 0; p < planes; ++p) work->planes[p] = image->planes[p];
  return work;
}

uint8_t* Pixels(GtImage* g) { return g->planes[0].data; }
size_t Count(const GtImage* g) {
  return static_cast<size_t>(g->width) * static_cast<size_t>(g->height);
}

// The images of one face; whichever exist are freed when the face is done.
struct FaceImages {
  GtImage S{}, A{}, B{}, C{}, D{}, K{}, F{}, G{}, E{}, V{}, S2{}, Yb{}, Cbb{}, Crb{};
  void Free(Heap* heap) {
    for (GtImage* g : {&S, &A, &B, &C, &D, &K, &F, &G, &E, &V, &S2, &Yb, &Cbb, &Crb}) {
      FreeImageIfHeld(heap, g);
    }
  }
};

void MakeEven(GtRect* r, bool rows) {
  r->x &= ~1;
  r->width &= ~1;
  if (rows) {
    r->y &= ~1;
    r->height &= ~1;
  }
}

GtRect Divided(const GtRect& r, int32_t p) { return GtRect{r.x / p, r.y / p, r.width / p, r.height / p}; }

}  // namespace

namespace fxskin {

int32_t BlemishScale(int32_t w1, int32_t h1) {
  int64_t s = w1 > h1 ? w1 : h1;
  if (s < 300) s = 300;
  const int64_t n = (((256 * s) / 300 >> 7) + 1) >> 1;
  return n <= 1 ? 1 : (1 << FloorLog2(static_cast<uint32_t>(n)));
}

void PlaceBlemishRegions(const ZbBeautifier* b, const FaceWork& w, int32_t sx, int32_t sy,
                         BlemishRegions* g) {
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  const uint32_t family = GtFormatFamilyOf(b->boundImage.format);
  const bool across = family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420;
  const bool down = family == GT_FAMILY_YUV420;
  // 1-2. The scaled face and the margin: a fraction of the eye distance, or
  // of the face width without both eye boxes.
  ZbFaceInput scaled;
  ScaleFaceRecord(&w.input, &scaled, sx, sy);
  GtRect f = scaled.face;
  int64_t m;
  const GtRect& le = w.input.leftEye;
  const GtRect& re = w.input.rightEye;
  if (le.width == 0 || le.height == 0 || re.width == 0 || re.height == 0) {
    m = (2 * int64_t{f.width}) / 5;
  } else {
    const GtRect& a = scaled.leftEye;
    const GtRect& c = scaled.rightEye;
    const int64_t dx = (int64_t{a.x} + (a.width - 1) / 2) - (int64_t{c.x} + (c.width - 1) / 2);
    const int64_t dy = (int64_t{a.y} + (a.height - 1) / 2) - (int64_t{c.y} + (c.height - 1) / 2);
    m = 21 * Isqrt64(dx * dx + dy * dy) / 25;
  }
  const int32_t mm = static_cast<int32_t>(m);
  // 3. The face region.
  GtRect r1 = {f.x - mm / 2, f.y - mm / 2, f.width + mm, f.height + mm};
  ClipRect(&r1, W, H);
  if (across) {
    f.x &= ~1;
    f.width &= ~1;
  }
  if (down) {
    f.y &= ~1;
    f.height &= ~1;
  }
  if (across) MakeEven(&r1, down);
  // 4. The scale.
  const int32_t p = BlemishScale(r1.width, r1.height);
  // 5. The enlarged region.
  const int32_t e = r1.width / 6, fe = r1.height / 6;
  GtRect r2 = {r1.x - e / 2, r1.y - fe / 2, r1.width + e, r1.height + fe};
  ClipRect(&r2, W, H);
  // 6. At 1 / p.
  GtRect faceP = Divided(f, p), r1P = Divided(r1, p), r2P = Divided(r2, p);
  if (across) {
    MakeEven(&r2, down);
    MakeEven(&r2P, down);
    MakeEven(&faceP, down);
    MakeEven(&r1P, down);
  }
  *g = BlemishRegions{f, r1, r2, faceP, r1P, r2P, p};
}

GtRect BlemishWindow(const GtRect& U, int32_t roll, int32_t outOfPlane, int32_t cw, int32_t ch,
                     GtFormat format) {
  const int32_t t = RollStep(roll);
  const int32_t c = kCos5Percent[t], s = kSin5Percent[t];
  const int32_t a = abs(c * (U.height / 4) / 100), bm = abs(s * (U.width / 4) / 100);
  const int32_t dir = (outOfPlane == -45 || outOfPlane == -90) ? -1
                      : (outOfPlane == 45 || outOfPlane == 90) ? 1
                                                               : 0;
  const int32_t u = ((dir * U.height) / 8) * s / 100;
  const int32_t v = ((dir * U.width) / 8) * c / 100;
  const int32_t extra = U.width < 12 ? 3 : 0;
  GtRect window;
  ExpandRectAligned(&window, &U, u - a - extra, v - bm - extra, u + a + extra, v + bm + extra, cw,
                    ch, format);
  return window;
}

}  // namespace fxskin

namespace {

using fxskin::BlemishRegions;

// Step B: the flatness weight D (255 where the local luma is flat, 0 where
// its deviation reaches 15) at the size of S.
int32_t DetailWeight(ZbBeautifier* b, FaceImages* im) {
  Heap* heap = b->heap;
  const GtImage& S = im->S;
  int32_t r = CreateGrayImage(heap, &im->A, S.width, S.height);
  if (r != ZB_OK) return r;
  ExtractChannel(&S, 0, nullptr, HandOver(b, &im->A));
  const int64_t wA = im->A.width, hA = im->A.height;
  int64_t big = wA > hA ? wA : hA;
  if (big < 80) big = 80;
  const int64_t k =
      NearestPowerOfTwo(static_cast<int32_t>((((256 * big) / 80 >> 7) + 1) >> 1));
  int64_t wB = wA / k, hB = hA / k;
  const uint32_t family = GtFormatFamilyOf(S.format);
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) wB &= ~int64_t{1};
  if (family == GT_FAMILY_YUV420) hB &= ~int64_t{1};
  r = CreateGrayImage(heap, &im->B, static_cast<int32_t>(wB), static_cast<int32_t>(hB));
  if (r != ZB_OK) return r;
  ResizePlaneNearest(&im->A, HandOver(b, &im->B));
  FreeImageIfHeld(heap, &im->A);

  r = CloneImage(heap, HandOver(b, &im->B), &im->C);
  if (r != ZB_OK) return r;
  r = BoxFilterRepeat(b, HandOver(b, &im->C), 5, 1);
  if (r != ZB_OK) return r;
  uint8_t* c = Pixels(&im->C);
  const uint8_t* bb = Pixels(&im->B);
  for (size_t i = 0; i < Count(&im->C); ++i) {
    c[i] = static_cast<uint8_t>(bb[i] > c[i] ? bb[i] - c[i] : c[i] - bb[i]);
  }
  r = BoxFilterRepeat(b, HandOver(b, &im->C), 5, 1);
  if (r != ZB_OK) return r;
  for (size_t i = 0; i < Count(&im->C); ++i) c[i] = static_cast<uint8_t>(255 - 17 * (c[i] < 15 ? c[i] : 15));

  r = CreateGrayImage(heap, &im->D, S.width, S.height);
  if (r != ZB_OK) return r;
  r = ResizeGrayBilinear(HandOver(b, &im->C), &im->D);
  if (r != ZB_OK) return r;
  FreeImageIfHeld(heap, &im->B);
  FreeImageIfHeld(heap, &im->C);
  return ZB_OK;
}

// Step C: the skin mask K (1 skin, 0 other) from the skin weights of S's own
// colour model. S is lent to workingImage and the weights are made in
// maskImage; both slots are empty again afterwards.
int32_t SkinMask(ZbBeautifier* b, FaceImages* im) {
  Heap* heap = b->heap;
  if (b->ownsWorkingImage) FreeImageIfHeld(heap, &b->workingImage);
  b->workingImage = im->S;
  FreeImageIfHeld(heap, &b->maskImage);
  int32_t r = CreateGrayImage(heap, &b->maskImage, im->S.width, im->S.height);
  if (r == ZB_OK) {
    memset(Pixels(&b->maskImage), 0, Count(&b->maskImage));
    int32_t means[3] = {0, 0, 0};
    int32_t covariance[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const GtRect whole = {0, 0, im->S.width, im->S.height};
    const GtFormat f = im->S.format;
    if (f == GT_FORMAT_YUV444_PLANAR || f == GT_FORMAT_YUV422_PLANAR || f == GT_FORMAT_NV12 ||
        f == GT_FORMAT_I420) {
      r = FilteredColourStatsPlanar(&im->S, &whole, means, covariance);
    } else if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
      r = FilteredColourStatsPacked(&im->S, &whole, means, covariance);
    } else {
      r = ZB_UNSUPPORTED;
    }
    if (r == ZB_OK) {
      const int64_t du = means[1] - 128, dv = means[2] - 128;
      int64_t values[3];
      int32_t axes[9];
      SolveSymmetric3x3Q13(covariance, values, axes);
      r = SkinColourMask(b, &im->S, means, axes, (du * du + dv * dv) * 4096);
    }
  }
  if (r == ZB_OK) {
    im->K = b->maskImage;
    memset(&b->maskImage, 0, sizeof(b->maskImage));
    uint8_t* k = Pixels(&im->K);
    for (size_t i = 0; i < Count(&im->K); ++i) k[i] = k[i] > 40 ? 1 : 0;
  } else {
    FreeImageIfHeld(heap, &b->maskImage);
  }
  memset(&b->workingImage, 0, sizeof(b->workingImage));
  return r;
}

// Step D: the spot map E, skin pixels whose Cr stands out from the
// surroundings more than the surroundings do, weighted by the flatness.
int32_t SpotMap(ZbBeautifier* b, FaceImages* im, int32_t hx, int32_t vy) {
  Heap* heap = b->heap;
  const GtImage& S = im->S;
  int32_t r = CreateGrayImage(heap, &im->F, S.width, S.height);
  if (r != ZB_OK) return r;
  uint8_t* F = Pixels(&im->F);
  memset(F, 128, Count(&im->F));
  r = CreateGrayImage(heap, &im->G, S.width / hx, S.height / vy);
  if (r != ZB_OK) return r;
  ExtractChannel(&S, 2, nullptr, &im->G);
  const int32_t wG = im->G.width, hG = im->G.height;
  for (int32_t y = 0; y < hG * vy && y < S.height; ++y) {
    const uint8_t* g = Pixels(&im->G) + static_cast<size_t>(y / vy) * wG;
    uint8_t* out = F + static_cast<size_t>(y) * S.width;
    for (int32_t x = 0; x < wG * hx && x < S.width; ++x) out[x] = g[x / hx];
  }
  FreeImageIfHeld(heap, &im->G);
  const uint32_t r1 = S.width / 27 > 3 ? static_cast<uint32_t>(S.width / 27) : 3;
  const uint32_t r2 = S.width / 107 > 3 ? static_cast<uint32_t>(S.width / 107) : 3;
  const size_t n = Count(&im->F);
  const bool maskUsable = GtImageIsValid(&im->K) && GtImageIsValid(&im->F) &&
                          im->K.width == im->F.width && im->K.height == im->F.height;
  if (maskUsable) {
    const uint8_t* k = Pixels(&im->K);
    for (size_t i = 0; i < n; ++i) {
      if (k[i] == 0) F[i] = 255;
    }
  }
  r = CloneImage(heap, &im->F, &im->E);
  if (r != ZB_OK) return r;
  r = BoxFilterRepeat(b, &im->E, r1, 1);
  if (r != ZB_OK) return r;
  uint8_t* E = Pixels(&im->E);
  const uint8_t* D = Pixels(&im->D);
  const uint8_t* K = maskUsable ? Pixels(&im->K) : nullptr;
  for (size_t i = 0; i < n; ++i) {
    const int32_t own = F[i] > 128 ? F[i] - 128 : 128 - F[i];
    const int32_t around = E[i] > 128 ? E[i] - 128 : 128 - E[i];
    const uint8_t spot = own - around > 1 ? 1 : 0;
    E[i] = static_cast<uint8_t>(D[i] * spot * (K != nullptr ? K[i] : 0));
  }
  StretchGrayContrast(&im->E, 255);
  r = BoxFilterRepeat(b, &im->E, r2, 1);
  if (r != ZB_OK) return r;
  for (size_t i = 0; i < n; ++i) E[i] = static_cast<uint8_t>(E[i] < 128 ? 2 * E[i] : 255);
  FreeImageIfHeld(heap, &im->F);
  int32_t big = im->E.width > im->E.height ? im->E.width : im->E.height;
  int32_t window = (big / 57) | 1;
  if (window < 3) window = 3;
  return BoxFilterRepeat(b, &im->E, static_cast<uint32_t>(window), 1);
}

// Step E: the spot map placed in a canvas of the enlarged region, limited to
// a feathered window around the face (stretched along the face's vertical
// axis by the roll, moved sideways for turned faces) and scaled to the level.
int32_t PlaceSpots(ZbBeautifier* b, const FaceWork& w, const BlemishRegions& g, FaceImages* im) {
  Heap* heap = b->heap;
  const GtFormat format = b->boundImage.format;
  if (GtImageIsValid(&im->E) == 0) return ZB_NOT_APPLICABLE;
  const int32_t cw = g.r2P.width, ch = g.r2P.height;
  GtImage canvas;
  memset(&canvas, 0, sizeof(canvas));
  int32_t r = CreateGrayImage(heap, &canvas, cw, ch);
  if (r != ZB_OK) return r;
  memset(Pixels(&canvas), 0, Count(&canvas));
  GtRect Q = {g.r1P.x - g.r2P.x, g.r1P.y - g.r2P.y, g.r1P.width, g.r1P.height};
  ClipRect(&Q, cw, ch);
  AlignRectToFormat(&Q, format);
  const uint32_t wE = static_cast<uint32_t>(im->E.width), hE = static_cast<uint32_t>(im->E.height);
  const uint32_t stepX = static_cast<uint32_t>(Q.width) / wE;
  const uint32_t stepY = static_cast<uint32_t>(Q.height) / hE;
  for (uint32_t j = 0; j < hE; ++j) {
    const uint64_t y = static_cast<uint64_t>(Q.y) + uint64_t{j} * stepY;
    if (y >= static_cast<uint64_t>(ch)) break;
    const uint8_t* src = Pixels(&im->E) + static_cast<size_t>(j) * wE;
    uint8_t* dst = Pixels(&canvas) + static_cast<size_t>(y) * cw;
    for (uint32_t i = 0; i < wE; ++i) {
      const uint64_t x = static_cast<uint64_t>(Q.x) + uint64_t{i} * stepX;
      if (x >= static_cast<uint64_t>(cw)) break;
      dst[x] = src[i];
    }
  }
  FreeImageIfHeld(heap, &im->E);
  im->E = canvas;

  r = CreateGrayImage(heap, &im->V, cw, ch);
  if (r != ZB_OK) return r;
  memset(Pixels(&im->V), 0, Count(&im->V));
  GtRect U = {g.faceP.x - g.r2P.x, g.faceP.y - g.r2P.y, g.faceP.width, g.faceP.height};
  ClipRect(&U, cw, ch);
  AlignRectToFormat(&U, format);
  const GtRect window =
      fxskin::BlemishWindow(U, w.input.roll, w.input.outOfPlane, cw, ch, format);
  FillRectPlane(&window, &im->V, 255);
  const int32_t feather = g.r1P.width / 12 > 3 ? g.r1P.width / 12 : 3;
  r = BoxFilterRepeat(b, &im->V, static_cast<uint32_t>(feather), 3);
  if (r != ZB_OK) return r;
  uint8_t* E = Pixels(&im->E);
  const uint8_t* V = Pixels(&im->V);
  for (size_t i = 0; i < Count(&im->E); ++i) E[i] = static_cast<uint8_t>((V[i] * E[i]) >> 8);
  FreeImageIfHeld(heap, &im->V);
  StretchGrayContrast(&im->E, static_cast<int32_t>(b->blemishLevel > 255 ? 255 : b->blemishLevel));
  return ZB_OK;
}

// Step F: the enlarged region's blurred Y, Cb and Cr, blended into the bound
// image by the spot weights.
int32_t Correct(ZbBeautifier* b, const BlemishRegions& g, FaceImages* im) {
  Heap* heap = b->heap;
  FreeImageIfHeld(heap, &im->S);
  int32_t r = DownscaleImage(heap, &b->boundImage, &g.r2, g.p, &im->S2);
  if (r != ZB_OK) return r;
  const GtImage& S2 = im->S2;
  if (GtImageIsValid(&S2) == 0) return ZB_NOT_APPLICABLE;
  int32_t hx, vy;
  const int32_t small = S2.width < S2.height ? S2.width : S2.height;
  const uint32_t rb = small / 35 > 5 ? static_cast<uint32_t>(small / 35) : 5;
  const GtRect whole = {0, 0, S2.width, S2.height};
  r = BlurredChannelRect(b, &S2, 0, S2.width, S2.height, &whole, rb, &im->Yb);
  if (r != ZB_OK) return r;
  if (!ChromaSteps(S2.format, &hx, &vy)) return ZB_UNSUPPORTED;
  r = BlurredChannelRect(b, &S2, 1, S2.width / hx, S2.height / vy, &whole, rb, &im->Cbb);
  if (r != ZB_OK) return r;
  r = BlurredChannelRect(b, &S2, 2, S2.width / hx, S2.height / vy, &whole, rb, &im->Crb);
  if (r != ZB_OK) return r;
  return BlendColourGrids(&b->boundImage, &im->Yb, &im->Cbb, &im->Crb, &im->E, &g.r2, &g.r2P,
                          &g.r2P, g.p);
}

int32_t RemoveFaceBlemishes(ZbBeautifier* b, const FaceWork& w, int32_t sx, int32_t sy,
                            FaceImages* im) {
  BlemishRegions g;
  fxskin::PlaceBlemishRegions(b, w, sx, sy, &g);
  int32_t r = DownscaleImage(b->heap, &b->boundImage, &g.r1, g.p, &im->S);
  if (r != ZB_OK) return r;
  if (GtImageIsValid(&im->S) == 0) return ZB_NOT_APPLICABLE;
  r = DetailWeight(b, im);
  if (r != ZB_OK) return r;
  r = SkinMask(b, im);
  if (r != ZB_OK) return r;
  int32_t hx, vy;
  if (!ChromaSteps(im->S.format, &hx, &vy)) return ZB_UNSUPPORTED;
  r = SpotMap(b, im, hx, vy);
  if (r != ZB_OK) return r;
  r = PlaceSpots(b, w, g, im);
  if (r != ZB_OK) return r;
  return Correct(b, g, im);
}

}  // namespace

int32_t ApplyBlemishRemoval(ZbBeautifier* b) {
  if (b->blemishLevel == 0) return ZB_NOT_APPLICABLE;
  if (GtImageIsValid(&b->boundImage) == 0) return ZB_NOT_APPLICABLE;
  if (b->faceWorkCount == 0 || b->faceWork == nullptr) return ZB_NOT_APPLICABLE;
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return ZB_NOT_APPLICABLE;
  const int32_t sx = static_cast<int32_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(b->processedWidth)) * 1024) /
      static_cast<uint32_t>(b->detectionWidth));
  const int32_t sy = static_cast<int32_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(b->processedHeight)) * 1024) /
      static_cast<uint32_t>(b->detectionHeight));

  // The result starts at 97; a success stays unless a later face fails, and
  // otherwise every processed face's status replaces it.
  int32_t result = ZB_NOT_APPLICABLE;
  for (int32_t k = 0; k < b->faceWorkCount; ++k) {
    const FaceWork& w = b->faceWork[k];
    if (w.isFace == 0 || w.input.face.width == 0 || w.input.face.height == 0) continue;
    FaceImages im;
    const int32_t r = RemoveFaceBlemishes(b, w, sx, sy, &im);
    // Step G: the face's images go back whatever happened.
    im.Free(b->heap);
    FreeImageIfHeld(b->heap, &b->maskImage);
    memset(&b->blemishWorkImage, 0, sizeof(b->blemishWorkImage));
    if (!(result == ZB_OK && (r == ZB_OK || r == ZB_NOT_APPLICABLE))) result = r;
  }
  return result;
}
