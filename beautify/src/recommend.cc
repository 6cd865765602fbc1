// Recommended configurations: one full configuration per face, from fixed
// defaults, the face's age and gender classes, three measurements (eye
// openness from the landmarks, a slimming score from the landmarks for
// adults, skin texture from the image) and, once the faces were analysed,
// their applicable-effect masks. The image is only read and not bound.
#include <string.h>

#include <initializer_list>

#include "beautifier_internal.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "gt/rect.h"
#include "gt/resample.h"
#include "recommend_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/facerecords.h"

namespace {

// The class codes are compared for equality, so a face with any other age or gender value takes
// none of the class branches and keeps the general levels.
constexpr int32_t kAgeAdult = 4;
constexpr int32_t kAgeSenior = 2;
constexpr int32_t kGenderFemale = 16;
constexpr int32_t kGenderMale = 8;

constexpr uint32_t kDetectionSide = 1024;
// Effects cleared for small or invalid faces, and for faces whose eyes are
// unusable (eyes enhancement, eyes enlargement, slimming, catchlight, blush,
// mascara, eye circles, blemish).
constexpr uint32_t kSkinEffects = 0x9;
// Both masks use the numbering of the applicable-effect mask, bit n standing for the ZB_EFFECT
// value n, so renumbering the effects means recomputing these constants.
constexpr uint32_t kEyeEffects = 0x183D2;
// The levels the applicable-effect mask can clear, by effect bit.
constexpr int32_t kMaskedEffects[] = {
    ZB_EFFECT_SKIN_SMOOTHING, ZB_EFFECT_EYES_ENHANCEMENT, ZB_EFFECT_TEETH_WHITENING,
    ZB_EFFECT_SKIN_TONING,    ZB_EFFECT_EYES_ENLARGEMENT, ZB_EFFECT_DEFLASH,
    ZB_EFFECT_FACE_SLIMMING,  ZB_EFFECT_EYE_CIRCLES,      ZB_EFFECT_BLEMISH,
};

// Skin texture: the crop's longer side after resizing, the two box windows,
// the band of texture values counted and how far the eye boxes are grown.
constexpr int32_t kTextureSide = 200;
constexpr uint32_t kTextureBlur = 21;
constexpr uint32_t kTextureSmooth = 7;
// Both ends are included. A value counts by its height above the low end, so 3 adds nothing, 17
// adds 14, and stronger differences are left out entirely.
constexpr int32_t kTextureLow = 3;
constexpr int32_t kTextureHigh = 17;
constexpr int32_t kEyeMargin = 11;

constexpr int32_t kEnlargementWithoutLandmarks = 30;

// Q10 to integer, with halves rounded away from zero: 512 gives 1 and -512 gives -1. The decrement
// for negative values makes the arithmetic shift symmetric, and -511 still gives 0.
int32_t RoundQ10(int64_t v) {
  const int64_t t = v < 0 ? v - 1 : v;
  return static_cast<int32_t>(((t >> 9) + 1) >> 1);
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// Integer distance of two points.
int32_t Distance(GtPoint a, GtPoint b) {
  const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
  // The square sum is formed in 64 bits and saturated for the 32-bit root, so all distances of
  // 65536 and more give the same result.
  const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
  return static_cast<int32_t>(Isqrt32(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2)));
}

GtPoint Centre(const GtRect& r) { return {r.x + (r.width >> 1), r.y + (r.height >> 1)}; }

// An empty rectangle is refused, while one that touches the right or bottom border passes. The
// sums are 64-bit so that a large offset plus a size cannot wrap.
bool RectInside(const GtRect& r, int32_t W, int32_t H) {
  return r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && int64_t{r.x} + r.width <= W &&
         int64_t{r.y} + r.height <= H;
}

GtRect Clip(GtRect r, int32_t W, int32_t H) {
  int64_t x0 = r.x, y0 = r.y, x1 = int64_t{r.x} + r.width, y1 = int64_t{r.y} + r.height;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > W ? W : x1;
  y1 = y1 > H ? H : y1;
  // An empty intersection becomes the all-zero rectangle, so callers need to test only one
  // dimension.
  if (x1 <= x0 || y1 <= y0) return GtRect{0, 0, 0, 0};
  return GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                static_cast<int32_t>(y1 - y0)};
}

// The default case stands for the blemish effect. An effect added to kMaskedEffects needs its own
// case here, or clearing it would clear the blemish level instead.
uint8_t* LevelOf(ZbConfig* c, int32_t effect) {
  switch (effect) {
    case ZB_EFFECT_SKIN_SMOOTHING: return &c->smoothing.level;
    case ZB_EFFECT_EYES_ENHANCEMENT: return &c->eyesEnhancement.level;
    case ZB_EFFECT_TEETH_WHITENING: return &c->teethWhitening.level;
    case ZB_EFFECT_SKIN_TONING: return &c->toning.level;
    case ZB_EFFECT_EYES_ENLARGEMENT: return &c->eyesEnlargement.level;
    case ZB_EFFECT_DEFLASH: return &c->deflash.level;
    case ZB_EFFECT_FACE_SLIMMING: return &c->faceSlimming.level;
    case ZB_EFFECT_EYE_CIRCLES: return &c->eyeCircles.level;
    default: return &c->blemish.level;
  }
}

void SetColour(uint8_t* rgb, uint8_t r, uint8_t g, uint8_t b) {
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}

// The applicable-effect mask the analysis left for the face's id, else 0.
uint32_t CachedMask(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return 0;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return b->faceAnalysis[i].applicableEffects;
  }
  // Zero means the same as "no effect applies". The caller therefore uses the mask only after an
  // analysis call; from then on, a face whose id was not analysed loses every level in
  // kMaskedEffects.
  return 0;
}

// Mask bits that the face's size and eye boxes, at the detection size, rule
// out.
uint32_t ExcludedEffects(const ZbBeautifier* b, const ZbFaceInput& face, int32_t sx, int32_t sy,
                         int32_t detW, int32_t detH) {
  ZbFaceInput scaled;
  ScaleFaceRecord(&face, &scaled, sx, sy);
  const int32_t maxDet = detW > detH ? detW : detH;
  const int32_t side =
      scaled.face.width > scaled.face.height ? scaled.face.width : scaled.face.height;
  // With a detection side of 1024 a face is small when its longer side is below 64. The flag is
  // read from the beautifier's own configuration, not from the one being recommended.
  const bool small = side < maxDet / 16 && (b->configFlags & ZB_CONFIG_KEEP_SMALL_FACES) == 0 &&
                     5 * int64_t{side} < maxDet;
  const bool valid =
      ValidateRects(&scaled.face, &scaled.leftEye, &scaled.rightEye, detW, detH) != 0;
  // A small face or invalid rectangles rule out both groups; the eye boxes are looked at
  // separately only for a face that passes.
  if (small || !valid) return kSkinEffects | kEyeEffects;
  auto unusable = [](const GtRect& e) {
    // The limit applies at detection size: an eye box with a shorter side of 15 is unusable, one
    // with 16 is usable.
    const int32_t shorter = e.width < e.height ? e.width : e.height;
    return e.width == 0 || e.height == 0 || shorter <= 15;
  };
  return unusable(scaled.leftEye) || unusable(scaled.rightEye) ? kEyeEffects : 0;
}

// The eyes-enlargement step: the level from the eye openness of the upright
// landmarks (30 when they cannot be turned upright); unchanged when a
// condition fails.
void EyeEnlargementStep(Heap* heap, const GtImage* image, const ZbFaceInput& face, ZbConfig* out) {
  // Returning here leaves the level at the zero that RecommendedDefaults wrote.
  if (!ValidateRects(&face.face, &face.leftEye, &face.rightEye, image->width, image->height)) {
    return;
  }
  GtPoint* upright = nullptr;
  if (DerotateLandmarks(heap, &face, &upright) != ZB_OK) {
    out->eyesEnlargement.level = kEnlargementWithoutLandmarks;
    return;
  }
  // The image bounds are tested on the landmarks as given, since the turned copy no longer matches
  // the image; the order is tested on the upright copy.
  bool usable =
      LandmarksInImage(face.landmarks, face.landmarkCount, image->width, image->height) != 0 &&
      CheckLandmarkOrder(upright) != 0;
  if (usable) {
    // Points 12 to 23 must all lie above points 32 to 43 (y grows downwards), so the lowest of the
    // first group is compared with each of the second.
    int32_t eyeBottom = 0;
    for (int32_t k = 12; k <= 23; ++k)
      eyeBottom = upright[k].y > eyeBottom ? upright[k].y : eyeBottom;
    for (int32_t k = 32; k <= 43; ++k) usable = usable && eyeBottom < upright[k].y;
  }
  const int32_t openness = usable ? EyeOpenness(upright) : -1;
  HeapFree(heap, upright);
  if (openness < 0) return;
  // Openness is 0..1024 here, so both tables are indexed within 1025 entries. A face of neither
  // gender class gets level 0.
  uint8_t level = 0;
  if (face.genderClass == kGenderFemale) level = kEyeEnlargementByOpenness16[openness] >> 1;
  if (face.genderClass == kGenderMale) level = kEyeEnlargementByOpenness8[openness] >> 1;
  out->eyesEnlargement.level = level;
}

// The central crop of the face that the texture reads, in image pixels.
GtRect TextureCrop(const GtRect& face, GtFormat format, int32_t W, int32_t H) {
  // Half the longer side is cut from each dimension: a 200 x 240 face gives m = 120 and an 80 x
  // 120 crop starting 60 pixels in. When one side is at most half the other, nothing remains and
  // the clip returns an empty rectangle.
  const int32_t m = (face.width > face.height ? face.width : face.height) / 2;
  GtRect r = {face.x + m / 2, face.y + m / 2, face.width - m, face.height - m};
  const uint32_t family = GtFormatFamilyOf(format);
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) {
    r.x &= ~1;
    r.width += r.width & 1;
  }
  if (family == GT_FAMILY_YUV420) {
    r.y &= ~1;
    r.height += r.height & 1;
  }
  return Clip(r, W, H);
}

}  // namespace

// Pairs of landmark index and coordinate, 0 for x and 1 for y. The tree nodes address features by
// position in this table, so its order must match the trees.
const SlimmingFeaturePoint kSlimmingFeaturePoints[kSlimmingFeatureCount] = {
    {48, 0}, {49, 0}, {50, 0}, {47, 0}, {51, 0}, {52, 0}, {9, 0},  {19, 0},
    {24, 0}, {6, 0},  {18, 0}, {7, 0},  {58, 0}, {27, 0}, {59, 0}, {20, 0},
    {11, 0}, {47, 1}, {23, 0}, {8, 0},  {2, 0},  {10, 0}, {25, 0}, {4, 0},
};

// Everything not set here is zero, including every level, and whatever the caller had in the
// structure is overwritten.
void RecommendedDefaults(ZbConfig* c) {
  memset(c, 0, sizeof(*c));
  c->size = sizeof(ZbConfig);
  c->flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c->smoothingQuality = 3;
  c->smoothing.size = sizeof(c->smoothing);
  c->toning.size = sizeof(c->toning);
  c->teethWhitening.size = sizeof(c->teethWhitening);
  c->eyesEnhancement.size = sizeof(c->eyesEnhancement);
  c->eyesEnlargement.size = sizeof(c->eyesEnlargement);
  c->deflash.size = sizeof(c->deflash);
  c->faceSlimming.size = sizeof(c->faceSlimming);
  c->catchlight.size = sizeof(c->catchlight);
  c->blush.size = sizeof(c->blush);
  c->mascara.size = sizeof(c->mascara);
  c->eyeshadow.size = sizeof(c->eyeshadow);
  c->lipstick.size = sizeof(c->lipstick);
  c->eyeliner.size = sizeof(c->eyeliner);
  c->lipliner.size = sizeof(c->lipliner);
  c->lipSharpening.size = sizeof(c->lipSharpening);
  c->eyeCircles.size = sizeof(c->eyeCircles);
  c->blemish.size = sizeof(c->blemish);
  c->smoothing.type = 1;
  c->smoothing.mode = 1;
  c->toning.type = 1;
  c->toning.mode = 1;
  c->toning.r = 254;
  c->toning.g = 140;
  c->toning.b = 107;
  c->catchlight.type = 1;
  c->blush.r = 254;
  c->blush.g = 140;
  c->blush.b = 107;
  for (auto& colour : c->eyeshadow.colours) SetColour(colour, 254, 107, 140);
  c->lipstick.r = 254;
  c->lipstick.g = 107;
  c->lipstick.b = 140;
  c->lipliner.r = 254;
  c->lipliner.g = 140;
  c->lipliner.b = 107;
}

int32_t SlimmingFeatures(Heap* heap, const ZbFaceInput* face,
                         int32_t features[kSlimmingFeatureCount]) {
  if (face == nullptr || face->landmarks == nullptr || face->landmarkCount == 0 ||
      face->leftEye.width == 0 || face->rightEye.width == 0) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t d = Distance(Centre(face->leftEye), Centre(face->rightEye));
  if (d == 0) return ZB_INVALID_ARGUMENT;  // no scale for the coordinates
  GtPoint* upright = nullptr;
  const int32_t r = DerotateLandmarks(heap, face, &upright);
  if (r != ZB_OK) return r;
  // The smallest x and y over the fitted landmarks become the origin, which makes the features
  // independent of where the face lies in the picture.
  int32_t minX = upright[0].x, minY = upright[0].y;
  for (int32_t k = 1; k < kLmFittedCount; ++k) {
    minX = upright[k].x < minX ? upright[k].x : minX;
    minY = upright[k].y < minY ? upright[k].y : minY;
  }
  // Offsets are expressed in eye distances, scaled by 2^20, which removes the face's size. With d
  // = 100, s is 10485 and an offset of 50 becomes 524250. The tree thresholds must use this same
  // scale.
  const int64_t s = (int64_t{1} << 20) / d;
  for (int32_t f = 0; f < kSlimmingFeatureCount; ++f) {
    const GtPoint p = upright[kSlimmingFeaturePoints[f].landmark];
    const int64_t v =
        kSlimmingFeaturePoints[f].coordinate == 0 ? int64_t{p.x} - minX : int64_t{p.y} - minY;
    features[f] = Clamp32(v * s);
  }
  HeapFree(heap, upright);
  return ZB_OK;
}

int32_t SlimmingScore(const SlimmingTree* trees, int32_t treeCount,
                      const int32_t features[kSlimmingFeatureCount]) {
  int32_t sum = 0;
  for (int32_t t = 0; t < treeCount; ++t) {
    const SlimmingTreeNode* nodes = trees[t].nodes;
    int32_t i = 0;
    // A walk is at most as long as the tree; the tables are checked to hold
    // only forward links, so it always ends at a leaf.
    for (int32_t step = 0; step < trees[t].count; ++step) {
      const SlimmingTreeNode& n = nodes[i];
      if (n.left == -1 && n.right == -1) break;
      // A feature equal to the threshold goes right.
      i = features[n.feature] < n.threshold ? n.left : n.right;
    }
    sum += nodes[i].leaf;
  }
  return sum;
}

// Landmarks 12 to 17 outline one eye and 18 to 23 the other. The result is the mean of both eyes
// in 0..1024, or -1 when an eye has no width to divide by.
int32_t EyeOpenness(const GtPoint* p) {
  const int32_t leftCorners = Distance(p[12], p[15]);
  const int32_t rightCorners = Distance(p[18], p[21]);
  if (leftCorners == 0 || rightCorners == 0) return -1;
  // Two lid gaps are summed over the corner distance in Q10: gaps of 10 and 12 with corners 40
  // apart give 22 * 1024 / 40 = 563.
  const int32_t left = ((Distance(p[14], p[16]) + Distance(p[13], p[17])) << 10) / leftCorners;
  const int32_t right = ((Distance(p[19], p[23]) + Distance(p[20], p[22])) << 10) / rightCorners;
  const int32_t openness = (left + right) / 2;
  return openness < 0 ? 0 : (openness > 1024 ? 1024 : openness);
}

// Measures fine detail as the smoothed difference between the crop's first channel and a blurred
// copy of it, and maps the average to 50..150. The level is written only when the result is ZB_OK.
int32_t SkinTextureLevel(ZbBeautifier* b, const GtImage* image, const ZbFaceInput* face,
                         int32_t* level) {
  Heap* heap = b->heap;
  const GtFormat format = image->format;
  const uint32_t family = GtFormatFamilyOf(format);
  const GtRect crop = TextureCrop(face->face, format, image->width, image->height);
  if (crop.width <= 0 || crop.height <= 0) return ZB_INVALID_ARGUMENT;

  // The longer side becomes 200 and the other follows in proportion: an 80 x 120 crop gives 133 x
  // 200, widened to 134 for formats with halved chroma width.
  int32_t tw = kTextureSide, th = kTextureSide;
  if (crop.width < crop.height) {
    tw = static_cast<int32_t>(int64_t{kTextureSide} * crop.width / crop.height);
  } else {
    th = static_cast<int32_t>(int64_t{kTextureSide} * crop.height / crop.width);
  }
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) tw += tw & 1;
  if (family == GT_FAMILY_YUV420) th += th & 1;

  GtImage resized, gray, blurred;
  // Cleared first because all three images are freed at the end, whichever step failed.
  memset(&resized, 0, sizeof(resized));
  memset(&gray, 0, sizeof(gray));
  memset(&blurred, 0, sizeof(blurred));
  int32_t r = GtImageAlloc(heap, &resized, tw, th, format);
  if (r == ZB_OK) {
    GtImageView view;
    memset(&view, 0, sizeof(view));
    view.image = *image;
    r = ResizeImageNearest(&view, &crop, &resized);
  }
  if (r == ZB_OK) r = CreateGrayImage(heap, &gray, tw, th);
  if (r == ZB_OK) r = CreateGrayImage(heap, &blurred, tw, th);
  // The loops below walk a gray plane as one run of tw * th bytes, so they rely on rows without
  // padding.
  const size_t n = static_cast<size_t>(tw) * static_cast<size_t>(th);
  if (r == ZB_OK) {
    memset(gray.planes[0].data, 0, n);
    ExtractChannel(&resized, 0, nullptr, &gray);
    // The filter works in place, so it gets a copy and the unblurred plane stays available for the
    // difference.
    memcpy(blurred.planes[0].data, gray.planes[0].data, n);
    r = BoxFilterPlane(b, &blurred, nullptr, kTextureBlur);
  }
  if (r == ZB_OK) {
    uint8_t* t = blurred.planes[0].data;
    const uint8_t* g = gray.planes[0].data;
    for (size_t i = 0; i < n; ++i)
      t[i] = static_cast<uint8_t>(t[i] > g[i] ? t[i] - g[i] : g[i] - t[i]);
    r = BoxFilterPlane(b, &blurred, nullptr, kTextureSmooth);
  }
  if (r == ZB_OK) {
    // The eyes are not skin: their boxes, grown, are blanked.
    const int32_t sx = static_cast<int32_t>((int64_t{tw} << 10) / crop.width);
    // Each axis has its own factor because rounding to whole or even sizes changes the proportions
    // slightly. At a factor of 512, an eye 100 pixels into the crop and 60 wide starts at 50 - 11
    // = 39 and is 30 + 22 = 52 wide.
    const int32_t sy = static_cast<int32_t>((int64_t{th} << 10) / crop.height);
    for (const GtRect* eye : {&face->leftEye, &face->rightEye}) {
      GtRect e = {RoundQ10(int64_t{eye->x - crop.x} * sx) - kEyeMargin,
                  RoundQ10(int64_t{eye->y - crop.y} * sy) - kEyeMargin,
                  RoundQ10(int64_t{eye->width} * sx) + 2 * kEyeMargin,
                  RoundQ10(int64_t{eye->height} * sy) + 2 * kEyeMargin};
      if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) {
        e.x &= ~1;
        e.width &= ~1;
      }
      if (family == GT_FAMILY_YUV420) {
        e.y &= ~1;
        e.height &= ~1;
      }
      // A grown box can reach past the crop or miss it altogether, hence the clip before filling.
      e = Clip(e, tw, th);
      if (e.width > 0) FillRectPlane(&e, &blurred, 0);
    }
    int64_t sum = 0;
    const uint8_t* t = blurred.planes[0].data;
    for (size_t i = 0; i < n; ++i) {
      // Blanked eye pixels fall below the band and add nothing, yet they still count in the
      // average's divisor.
      if (t[i] >= kTextureLow && t[i] <= kTextureHigh) sum += t[i] - kTextureLow;
    }
    const int64_t count = static_cast<int64_t>(n);
    // The average, less 0.73, is multiplied by 150, cut to a whole number and capped at 255, all
    // kept multiplied by the pixel count. For 20000 pixels and a sum of 34600, q stands for 150
    // and the level is 50 + 100 * 100 / 150 = 116.
    int64_t q = sum - 73 * count / 100;
    q = 150 * (q > 0 ? q : 0);
    q -= q % count;
    if (q > 255 * count) q = 255 * count;
    if (q <= 50 * count) {
      *level = 50;
    } else if (q > 200 * count) {
      *level = 150;
    } else {
      *level = static_cast<int32_t>(50 + (q - 50 * count) * 100 / (150 * count));
    }
  }
  GtImageFree(heap, &resized);
  GtImageFree(heap, &gray);
  GtImageFree(heap, &blurred);
  return r;
}

int32_t ZbBeautifierGetRecommendedConfigurations(ZbBeautifier* b, GtImage* image,
                                                 ZbFaceInput* faces, int32_t count, ZbConfig* out) {
  if (b == nullptr) return ZB_INVALID_ARGUMENT;
  b->calledMethods |= kZbCalledRecommended;
  if (faces == nullptr || count < 1 || image == nullptr || image->width <= 0 ||
      image->height <= 0 || out == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  // The out array must hold count entries; all are filled before any face is measured.
  for (int32_t i = 0; i < count; ++i) RecommendedDefaults(&out[i]);

  // Detection size, as the binding derives it, and the Q10 factors to it.
  const uint64_t W = static_cast<uint32_t>(image->width), H = static_cast<uint32_t>(image->height);
  uint64_t detW, detH;
  // The longer side is limited to 1024 without enlarging, and both sides are made even: 3000 x
  // 2000 becomes 1024 x 682, with both factors 349.
  if (W <= H) {
    detH = H < kDetectionSide ? H : kDetectionSide;
    detW = W * detH / H;
  } else {
    detW = W < kDetectionSide ? W : kDetectionSide;
    detH = H * detW / W;
  }
  detW &= ~uint64_t{1};
  detH &= ~uint64_t{1};
  const int32_t sx = static_cast<int32_t>((detW << 10) / W);
  const int32_t sy = static_cast<int32_t>((detH << 10) / H);
  const bool analysed = (b->calledMethods & kZbCalledAnalyzeFaces) != 0;

  int32_t outcome = ZB_OK;
  for (int32_t i = 0; i < count; ++i) {
    const ZbFaceInput& face = faces[i];
    ZbConfig* c = &out[i];
    uint32_t mask = CachedMask(b, face.id);
    mask &=
        ~ExcludedEffects(b, face, sx, sy, static_cast<int32_t>(detW), static_cast<int32_t>(detH));

    c->eyesEnhancement.level = 100;
    c->deflash.level = 0;
    c->eyeCircles.level = 120;
    c->blemish.level = 96;
    c->smoothing.level = 56;
    c->smoothing.type = 1;
    c->toning.mode = 2;
    if (face.genderClass == kGenderFemale) {
      c->toning.type = 1;
      c->blemish.level = 190;
      c->smoothing.level = 90;
      c->smoothing.type = 3;
      c->toning.level = 36;
      c->faceSlimming.level = 25;
    }
    if (face.genderClass == kGenderMale) {
      c->eyesEnhancement.level = 150;
      c->toning.level = 36;
      c->toning.type = 1;
      c->faceSlimming.level = 35;
    }
    // Placed after the gender branches so that it overrides the stronger smoothing set for a
    // female face.
    if (face.ageClass == kAgeSenior) {
      c->teethWhitening.level = 50;
      c->smoothing.level = 56;
      c->smoothing.type = 1;
    }
    if (face.ageClass == kAgeAdult && face.landmarkCount != 0 && face.landmarks != nullptr) {
      int32_t features[kSlimmingFeatureCount];
      // A failed measurement keeps the slimming level of the gender class, and the score is never
      // computed from unfilled features.
      if (SlimmingFeatures(b->heap, &face, features) == ZB_OK &&
          SlimmingScore(kSlimmingTrees, kSlimmingTreeCount, features) > kSlimmingSumThreshold) {
        c->faceSlimming.level = 68;
      }
    }
    EyeEnlargementStep(b->heap, image, face, c);

    if (!GtImageIsValid(image) || !RectInside(face.face, image->width, image->height)) {
      outcome = ZB_INVALID_ARGUMENT;
    } else {
      int32_t texture = 0;
      outcome = SkinTextureLevel(b, image, &face, &texture);
      // On failure the smoothing level chosen by class stays and the loop goes on. For a senior
      // female face the halved value wins, being written last; a face in none of these classes
      // keeps 56.
      if (outcome == ZB_OK) {
        if (face.genderClass == kGenderFemale) c->smoothing.level = static_cast<uint8_t>(texture);
        if (face.genderClass == kGenderMale || face.ageClass == kAgeSenior) {
          c->smoothing.level = static_cast<uint8_t>(texture / 2);
        }
      }
    }

    // This runs last so that it can zero any level set above. Without an earlier analysis call the
    // levels stay as they are.
    if (analysed) {
      for (int32_t effect : kMaskedEffects) {
        if ((mask & (1u << effect)) == 0) *LevelOf(c, effect) = 0;
      }
    }
  }
  return outcome;
}
