// Skin colour models of the working copy: the chroma wedge over the whole
// image (no faces) and the face-seeded model that fits a colour model to the
// centre of each face, fills the holes around the faces from a background
// map and marks weak skin.
#include <string.h>

#include "fx/skin.h"
#include "zbkit/colourstats.h"
#include "gt/eigen.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/masks.h"
#include "gt/regions.h"
#include "skin_internal.h"

using fxskin::PlaneRow;
using fxskin::PlaneRowMut;
using fxskin::YuvReader;

// ---------------------------------------------------------------------------
// Shared helpers.

namespace fxskin {

bool YuvReader::Init(const GtImage* img) {
  image = img;
  format = img->format;
  lastChromaColumn = (img->width >> 1) > 1 ? (img->width >> 1) - 1 : 0;
  lastChromaRow = (img->height >> 1) > 1 ? (img->height >> 1) - 1 : 0;
  int32_t planes = 1;
  switch (format) {
    case GT_FORMAT_YUV444: lumaStep = 3; lumaOffset = 0; break;
    case GT_FORMAT_YUYV: case GT_FORMAT_YVYU: lumaStep = 2; lumaOffset = 0; break;
    case GT_FORMAT_UYVY: lumaStep = 2; lumaOffset = 1; break;
    case GT_FORMAT_NV12: lumaStep = 1; lumaOffset = 0; planes = 2; break;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_I420:
      lumaStep = 1; lumaOffset = 0; planes = 3; break;
    default:
      return false;
  }
  for (int32_t p = 0; p < planes; ++p) {
    if (img->planes[p].data == nullptr || img->planes[p].stride <= 0) return false;
  }
  return true;
}

void YuvReader::Read(int32_t x, int32_t y, int32_t* Y, int32_t* U, int32_t* V) const {
  const uint8_t* row = PlaneRow(image->planes[0], y);
  const int32_t pair = (x >> 1) < lastChromaColumn ? (x >> 1) : lastChromaColumn;
  const int32_t crow = (y >> 1) < lastChromaRow ? (y >> 1) : lastChromaRow;
  switch (format) {
    case GT_FORMAT_YUV444: {
      const uint8_t* p = row + 3 * static_cast<ptrdiff_t>(x);
      *Y = p[0]; *U = p[1]; *V = p[2];
      return;
    }
    case GT_FORMAT_YUYV:
      *Y = row[2 * static_cast<ptrdiff_t>(x)];
      *U = row[4 * static_cast<ptrdiff_t>(pair) + 1];
      *V = row[4 * static_cast<ptrdiff_t>(pair) + 3];
      return;
    case GT_FORMAT_YVYU:
      *Y = row[2 * static_cast<ptrdiff_t>(x)];
      *V = row[4 * static_cast<ptrdiff_t>(pair) + 1];
      *U = row[4 * static_cast<ptrdiff_t>(pair) + 3];
      return;
    case GT_FORMAT_UYVY:
      *Y = row[2 * static_cast<ptrdiff_t>(x) + 1];
      *U = row[4 * static_cast<ptrdiff_t>(pair)];
      *V = row[4 * static_cast<ptrdiff_t>(pair) + 2];
      return;
    case GT_FORMAT_YUV444_PLANAR:
      *Y = row[x];
      *U = PlaneRow(image->planes[1], y)[x];
      *V = PlaneRow(image->planes[2], y)[x];
      return;
    case GT_FORMAT_YUV422_PLANAR:
      *Y = row[x];
      *U = PlaneRow(image->planes[1], y)[pair];
      *V = PlaneRow(image->planes[2], y)[pair];
      return;
    case GT_FORMAT_NV12: {
      const uint8_t* c = PlaneRow(image->planes[1], crow) + 2 * static_cast<ptrdiff_t>(pair);
      *Y = row[x]; *U = c[0]; *V = c[1];
      return;
    }
    default:  // I420
      *Y = row[x];
      *U = PlaneRow(image->planes[1], crow)[pair];
      *V = PlaneRow(image->planes[2], crow)[pair];
      return;
  }
}

bool LumaLayout(GtFormat format, int32_t* step, int32_t* offset) {
  switch (format) {
    case GT_FORMAT_YUV444: *step = 3; *offset = 0; return true;
    case GT_FORMAT_YUYV: case GT_FORMAT_YVYU: *step = 2; *offset = 0; return true;
    case GT_FORMAT_UYVY: *step = 2; *offset = 1; return true;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      *step = 1; *offset = 0; return true;
    default:
      return false;
  }
}

void FreeImageIfHeld(Heap* heap, GtImage* image) {
  const int32_t planes = GtFormatPlaneCount(image->format);
  for (int32_t p = 0; p < planes || p == 0; ++p) {
    if (image->planes[p].data != nullptr) HeapFree(heap, image->planes[p].data);
  }
  memset(image, 0, sizeof(*image));
}

}  // namespace fxskin

bool SkinChromaWedge(int32_t Y, int32_t U, int32_t V, int32_t boundA, int32_t boundB) {
  if (65536 * V + 10656 * U - 9752818 <= boundA) return false;
  if (65536 * V <= 82831 * U + boundB) return false;
  if (V > 168 && U >= 104 && U <= 152) return false;
  return Y >= 40 && U >= 90;
}

bool SkinChromaWedgeNoGrey(int32_t Y, int32_t U, int32_t V, int32_t boundA, int32_t boundB) {
  if (U >= 119 && U <= 137 && V >= 119 && V <= 137) return false;
  return SkinChromaWedge(Y, U, V, boundA, boundB);
}

int32_t SkinThresholdFromChroma(uint32_t meanSquare) {
  const int32_t t = static_cast<int32_t>((53 * Isqrt32(meanSquare) + 345) / 100);
  return t < 25 ? t : 25;
}

namespace {

void SetThreshold(ZbBeautifier* b, int32_t t) {
  b->skinModel.skinThreshold = t;
  b->skinBoundA = SkinBoundA(t);
  b->skinBoundB = SkinBoundB(t);
}

// Bound formats the skin map is made for.
bool SkinMapBoundFormat(GtFormat f) {
  switch (f) {
    case GT_FORMAT_YUV444: case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: case GT_FORMAT_YVYU: case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12: case GT_FORMAT_I420:
      return true;
    default:
      return false;
  }
}

// Working formats the face-seeded model writes.
bool FaceModelFormat(GtFormat f) { return f != GT_FORMAT_YUV444 && f != GT_FORMAT_YVYU; }

bool KnownWorkingFormat(GtFormat f) { return SkinMapBoundFormat(f); }

// Image chroma threshold: one pixel in 16 x 16.
int32_t ImageChromaThreshold(const YuvReader& rd, int32_t W, int32_t H) {
  uint64_t sum = 0;
  uint64_t n = 0;
  for (int32_t y = 0; y < H; y += 16) {
    for (int32_t x = 0; x < W; x += 16) {
      int32_t Y, U, V;
      rd.Read(x, y, &Y, &U, &V);
      sum += static_cast<uint64_t>((U - 128) * (U - 128) + (V - 128) * (V - 128));
      ++n;
    }
  }
  if (n == 0) return 21;
  return SkinThresholdFromChroma(static_cast<uint32_t>(sum / n));
}

// Calls decide(x, y, Y, U, V, count) once per pixel pair (count 2) of row y,
// chroma of the pair's first pixel, or per pixel (count 1) for packed 4:4:4
// and an odd last pixel.
template <typename F>
void ForEachPair(const YuvReader& rd, int32_t W, int32_t y, F&& decide) {
  const int32_t step = rd.format == GT_FORMAT_YUV444 ? 1 : 2;
  int32_t x = 0;
  for (; x + step <= W; x += step) {
    int32_t Y, U, V;
    rd.Read(x, y, &Y, &U, &V);
    decide(x, Y, U, V, step);
  }
  if (x < W) {
    int32_t Y, U, V;
    rd.Read(x, y, &Y, &U, &V);
    decide(x, Y, U, V, 1);
  }
}

}  // namespace

int32_t BuildSkinModelNoFace(ZbBeautifier* b) {
  GtImage* work = &b->workingImage;
  if (work->width <= 0 || work->height <= 0 || work->format == 0 || !GtImageIsValid(work)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (!SkinMapBoundFormat(b->boundImage.format)) return ZB_INVALID_ARGUMENT;
  if (!KnownWorkingFormat(work->format)) return ZB_UNSUPPORTED;
  YuvReader rd;
  if (!rd.Init(work)) return ZB_INVALID_ARGUMENT;
  const int32_t W = work->width, H = work->height;

  SetThreshold(b, ImageChromaThreshold(rd, W, H));

  // An earlier map the beautifier still holds is given back before it is
  // replaced.
  fxskin::FreeImageIfHeld(b->heap, &b->maskImage);
  const int32_t r = CreateGrayImage(b->heap, &b->maskImage, W, H);
  if (r != ZB_OK) return r;

  const int32_t A = b->skinBoundA, B = b->skinBoundB;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* out = PlaneRowMut(b->maskImage.planes[0], y);
    ForEachPair(rd, W, y, [&](int32_t x, int32_t Y, int32_t U, int32_t V, int32_t count) {
      const uint8_t v = SkinChromaWedgeNoGrey(Y, U, V, A, B) ? kSkinMapSkin : kSkinMapNone;
      out[x] = v;
      if (count == 2) out[x + 1] = v;
    });
  }
  return ZB_OK;
}

// ---------------------------------------------------------------------------
// Face-seeded model.

namespace {

struct Box {  // inclusive corners
  int32_t x0, y0, x1, y1;
};

int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max32(int32_t a, int32_t b) { return a > b ? a : b; }

// A rectangle limited to W x H (x, y to 0 .. W - 1 / H - 1, size to what is
// left), then every field rounded down to even.
GtRect ClipEven(GtRect r, int32_t W, int32_t H) {
  if (r.x < 0) { r.width += r.x; r.x = 0; }
  if (r.y < 0) { r.height += r.y; r.y = 0; }
  if (r.width > W - r.x) r.width = W - r.x;
  if (r.height > H - r.y) r.height = H - r.y;
  if (r.width < 0) r.width = 0;
  if (r.height < 0) r.height = 0;
  r.x &= ~1; r.y &= ~1; r.width &= ~1; r.height &= ~1;
  return r;
}

// Face chroma threshold: every second pixel in both directions of workRect
// (rounded down to even; only pixels inside the working copy are taken).
int32_t FaceChromaThreshold(const YuvReader& rd, const GtRect& work, int32_t W, int32_t H) {
  const int32_t x0 = work.x & ~1, y0 = work.y & ~1;
  const int32_t w = work.width & ~1, h = work.height & ~1;
  uint64_t sum = 0, n = 0;
  for (int32_t dy = 0; dy < h; dy += 2) {
    const int32_t y = y0 + dy;
    if (y < 0 || y >= H) continue;
    for (int32_t dx = 0; dx < w; dx += 2) {
      const int32_t x = x0 + dx;
      if (x < 0 || x >= W) continue;
      int32_t Y, U, V;
      rd.Read(x, y, &Y, &U, &V);
      sum += static_cast<uint64_t>((U - 128) * (U - 128) + (V - 128) * (V - 128));
      ++n;
    }
  }
  const uint32_t r = n > 0 ? Isqrt32(static_cast<uint32_t>(sum / n)) : 15;
  const int32_t t = static_cast<int32_t>((53 * r + 345) / 100);
  return t < 25 ? t : 25;
}

// The centre region of a face, stretched towards the chin for the four
// upright rolls unless the lighting class is 2, then kept inside the working
// copy and rounded down to even.
GtRect CentreRegion(const GtRect& r, int32_t roll, int32_t lightingClass, int32_t W, int32_t H) {
  GtRect c;
  c.x = r.x + r.width / 5;
  c.y = r.y + r.height / 5;
  c.width = r.width - (2 * r.width) / 5;
  c.height = r.height - (2 * r.height) / 5;
  if (lightingClass != 2) {
    if (roll == 0) {
      c.height = (4 * r.height) / 5;
    } else if (roll == 180) {
      c.y = r.y;
      c.height = (4 * r.height) / 5;
    } else if (roll == 90) {
      c.x = r.x;
      c.width = (4 * r.width) / 5;
    } else if (roll == -90) {
      c.width = (4 * r.width) / 5;
    }
  }
  return ClipEven(c, W, H);
}

// Indices of the smallest and second-smallest eigenvalue.
void ChooseAxes(const int32_t v[3], uint8_t* minor, uint8_t* second) {
  uint8_t a, s;
  if (v[0] <= v[1]) {
    if (v[1] < v[2]) { a = 0; s = 1; }
    else if (v[0] < v[2]) { a = 0; s = 2; }
    else { a = 2; s = 0; }
  } else {
    if (v[0] < v[2]) { a = 1; s = 0; }
    else if (v[1] < v[2]) { a = 1; s = 2; }
    else { a = 2; s = 1; }
  }
  *minor = a;
  *second = s;
}

// Projection of a centred colour (each component x 128 minus the mean x 128)
// on eigen-axis a, each product shifted on its own.
inline int32_t Project(const int32_t* axes, int32_t a, int32_t yc, int32_t uc, int32_t vc) {
  return ((axes[6 + a] * vc) >> 7) + ((axes[3 + a] * uc) >> 7) + ((axes[a] * yc) >> 7);
}

// Hole-filling search box: workRect's inclusive corners widened towards the
// chin for the four upright rolls, limited to the image.
Box SearchBox(const GtRect& r, int32_t roll, int32_t W, int32_t H) {
  int32_t x0 = r.x, y0 = r.y;
  int32_t x1 = r.x + r.width - 1, y1 = r.y + r.height - 1;
  const int32_t w = r.width, h = r.height;
  if (roll == 0) { y0 -= h / 4; y1 += h / 2; }
  else if (roll == 180) { y0 -= h / 2; y1 += h / 4; }
  else if (roll == 90) { x0 -= w / 2; x1 += w / 4; }
  else if (roll == -90) { x0 -= w / 4; x1 += w / 2; }
  return Box{Max32(x0, 0), Max32(y0, 0), Min32(x1, W - 1), Min32(y1, H - 1)};
}

bool InRect(const GtRect& r, int64_t X, int64_t Y) {
  return r.x <= X && X < static_cast<int64_t>(r.x) + r.width && r.y <= Y &&
         Y < static_cast<int64_t>(r.y) + r.height;
}

// Fills the enclosed non-skin regions around one face from the background
// map, except where they map onto the eyes or the mouth area. 0, the search's
// failure (nothing filled), or ZB_NO_MEMORY.
int32_t FillFaceHoles(ZbBeautifier* b, const FaceWork& face, const GtRect& mouthArea,
                      const GtImage& background) {
  GtImage* mask = &b->maskImage;
  const int32_t W = mask->width, H = mask->height;
  const Box box = SearchBox(face.workingRect, face.input.roll, W, H);
  RegionLink list;
  RegionListInit(&list);
  Heap* heap = b->heap;
  const RegionBox rb{box.x0, box.y0, box.x1, box.y1};
  const int32_t r = FindRegions(&heap, mask, &list, &rb, kSkinMapNone);
  if (r != ZB_OK) {
    FreeRegionList(heap, &list);
    return r;
  }
  const int64_t qx = fxskin::RatioQ10(b->detectionWidth, W);
  const int64_t qy = fxskin::RatioQ10(b->detectionHeight, H);
  for (RegionLink* l = list.next; l != &list; l = l->next) {
    const MaskRegion* g = RegionOfLink(l);
    if (g->x0 == box.x0 || g->y0 == box.y0 || g->x1 == box.x1 || g->y1 == box.y1) continue;
    for (int32_t y = g->y0; y <= g->y1; ++y) {
      const int64_t Y = fxskin::RoundQ10(y * qy);
      uint8_t* m = PlaneRowMut(mask->planes[0], y);
      const uint8_t* bg = PlaneRow(background.planes[0], y);
      for (int32_t x = g->x0; x <= g->x1; ++x) {
        const int64_t X = fxskin::RoundQ10(x * qx);
        if (InRect(face.input.leftEye, X, Y) || InRect(face.input.rightEye, X, Y) ||
            InRect(mouthArea, X, Y)) {
          continue;
        }
        if (bg[x] > m[x]) m[x] = bg[x];
      }
    }
  }
  FreeRegionList(heap, &list);
  return ZB_OK;
}

}  // namespace

int32_t BuildSkinModel(ZbBeautifier* b) {
  Heap* heap = b->heap;
  int32_t result = BuildSkinModelNoFace(b);
  if (result == ZB_NO_MEMORY) return result;
  // Without a map (no usable working copy) there is nothing to seed.
  if (result != ZB_OK && b->maskImage.planes[0].data == nullptr) return result;

  GtImage* mask = &b->maskImage;
  GtImage* work = &b->workingImage;
  const int32_t W = mask->width, H = mask->height;
  GtImage background;
  memset(&background, 0, sizeof(background));
  bool haveBackground = false;

  if (result == ZB_OK) {
    // Background map: the skin pixels whose whole 3 x 3 neighbourhood is skin.
    int32_t r = CreateGrayImage(heap, &background, W, H);
    if (r != ZB_OK) return r;
    r = DilateMask3x3(heap, mask->planes[0].data, W, H, background.planes[0].data, kSkinMapNone,
                      kSkinMapSkin);
    if (r != ZB_OK) {
      GtImageFree(heap, &background);
      return r;
    }
    // Only its regions larger than minRegionArea are kept.
    RegionLink list;
    RegionListInit(&list);
    int32_t search = FindRegions(&heap, &background, &list, nullptr, kSkinMapSkin);
    if (search == ZB_OK) {
      search = FilterRegionsByArea(&list, static_cast<uint32_t>(b->minRegionArea));
      if (search == ZB_OK) {
        memset(background.planes[0].data, 0, static_cast<size_t>(W) * H);
        PaintRegions(&background, &list, kSkinMapSkin);
      }
    }
    FreeRegionList(heap, &list);
    if (search == ZB_NO_MEMORY) {
      GtImageFree(heap, &background);
      return search;
    }

    // Lighting class from the skin left in the background map and the faces.
    int64_t skin = 0;
    for (int64_t i = 0, n = static_cast<int64_t>(W) * H; i < n; ++i) {
      skin += background.planes[0].data[i] == kSkinMapSkin;
    }
    int64_t faceArea = 0;
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      const GtRect& wr = b->faceWork[i].workingRect;
      faceArea += static_cast<int64_t>(wr.width) * wr.height;
    }
    const int64_t area = static_cast<int64_t>(W) * H;
    const int64_t lo = skin < faceArea ? skin : faceArea;
    const int64_t hi = skin < faceArea ? faceArea : skin;
    if (lo < 500 * area / 76800 && hi < 5000 * area / 76800) {
      b->lightingClass = 0;
    } else if (skin > fxskin::RoundQ10(5632 * faceArea)) {
      b->lightingClass = 2;
    }

    memset(mask->planes[0].data, 0, static_cast<size_t>(W) * H);
    if (search != ZB_OK) {
      GtImageFree(heap, &background);
      result = search;
    } else {
      haveBackground = true;
    }
  } else {
    memset(mask->planes[0].data, 0, static_cast<size_t>(W) * H);
  }

  const int32_t t0 = b->skinModel.skinThreshold;
  bool ended = false;  // a failure ended the face loop
  YuvReader rd;
  const bool readable = rd.Init(work);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& face = b->faceWork[i];
    if (static_cast<int64_t>(face.input.face.width) * face.input.face.height < 1) continue;
    // Mouth area below the eyes, in detection coordinates, shrunk by a
    // sixteenth on each side.
    GtRect mouthArea;
    memset(&mouthArea, 0, sizeof(mouthArea));
    SkinSampleRect(&b->detectionWidth, &b->detectionHeight, &face.input.leftEye,
                   &face.input.rightEye, face.input.roll, &mouthArea);
    if (mouthArea.width != 0) {
      mouthArea.x += mouthArea.width >> 4;
      mouthArea.y += mouthArea.height >> 4;
      mouthArea.width -= mouthArea.width >> 3;
      mouthArea.height -= mouthArea.height >> 3;
    }
    const GtRect& wr = face.workingRect;
    if (readable) {
      const int32_t tFace = FaceChromaThreshold(rd, wr, W, H);
      SetThreshold(b, tFace < t0 ? tFace : t0);
    }
    if (!readable || !FaceModelFormat(work->format)) {
      result = ZB_UNSUPPORTED;
      ended = true;
      break;
    }
    const int32_t t = b->skinModel.skinThreshold;

    // Colour statistics of the centre region.
    const GtRect centre = CentreRegion(wr, face.input.roll, b->lightingClass, W, H);
    int32_t covariance[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t means[3];
    int32_t r = MeasureRectColour(b, &centre, covariance, means);
    if (r != ZB_OK) {
      result = r;
      ended = true;
      break;
    }
    int32_t values[3];
    int32_t axes[9];
    // The decomposition always writes its outputs; they serve as they stand.
    SolveSymmetric3x3(covariance, values, axes);

    int32_t floor;
    if (means[0] >= 12800) {
      floor = 60;
    } else {
      const int32_t shortSide = (W < H ? W : H) / 3;
      const int32_t faceSide = wr.width < wr.height ? wr.width : wr.height;
      const int32_t d = shortSide - faceSide;
      if ((d < 0 ? -d : d) <= 9) floor = 20;
      else if (means[0] >= 7040) floor = 60;
      else floor = b->lightingClass == 2 ? 60 : 20;
    }

    uint8_t minor, second;
    ChooseAxes(values, &minor, &second);
    int32_t minorLimit = 0, secondLimit = 0;
    const bool nv12 = work->format == GT_FORMAT_NV12;
    r = nv12 ? ColourAxisPercentileNv12(b, &centre, &minorLimit, axes, means, minor)
             : ColourAxisPercentile(b, &centre, &minorLimit, axes, means, minor);
    if (r == ZB_OK) {
      r = nv12 ? ColourAxisPercentileNv12(b, &centre, &secondLimit, axes, means, second)
               : ColourAxisPercentile(b, &centre, &secondLimit, axes, means, second);
    }
    if (r != ZB_OK) {
      result = r;
      ended = true;
      break;
    }

    // Model pass: every pixel pair outside the neutral box whose pixels fit
    // the model is marked; marks are only ever added.
    const int32_t d = b->smoothingType == 3 ? (10 * t) / 11 : t;
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* out = PlaneRowMut(mask->planes[0], y);
      const uint8_t* luma = PlaneRow(work->planes[0], y);
      ForEachPair(rd, W, y, [&](int32_t x, int32_t, int32_t U, int32_t V, int32_t count) {
        if (128 - d < U && U < 128 + d && 128 - d < V && V < 128 + d) return;
        const int32_t uc = 128 * U - means[1];
        const int32_t vc = 128 * V - means[2];
        for (int32_t k = 0; k < count; ++k) {
          const int32_t Y = luma[static_cast<ptrdiff_t>(rd.lumaStep) * (x + k) + rd.lumaOffset];
          if (Y <= floor || Y > 239) continue;
          const int32_t yc = 128 * Y - means[0];
          const int32_t p1 = Project(axes, minor, yc, uc, vc);
          const int32_t p2 = Project(axes, second, yc, uc, vc);
          if ((p1 < 0 ? -p1 : p1) <= minorLimit && (p2 < 0 ? -p2 : p2) <= secondLimit) {
            out[x + k] = kSkinMapSkin;
          }
        }
      });
    }

    SkinColourModel& m = b->skinModel;
    m.minorAxisLimit = minorLimit;
    m.secondAxisLimit = secondLimit;
    memcpy(m.axes, axes, sizeof(m.axes));
    m.meanY128 = means[0];
    m.meanU128 = means[1];
    m.meanV128 = means[2];
    m.minorAxis = minor;
    m.secondAxis = second;
    result = ZB_OK;

    if (haveBackground) {
      r = FillFaceHoles(b, face, mouthArea, background);
      if (r == ZB_NO_MEMORY) {
        result = r;
        ended = true;
        break;
      }
      if (r != ZB_OK) result = r;
    }
  }

  if (haveBackground && !ended && b->lightingClass != 2) {
    for (int64_t i = 0, n = static_cast<int64_t>(W) * H; i < n; ++i) {
      uint8_t& m = mask->planes[0].data[i];
      if (m == kSkinMapNone && background.planes[0].data[i] == kSkinMapSkin) m = kSkinMapWeak;
    }
  }
  if (haveBackground) GtImageFree(heap, &background);
  return result;
}
