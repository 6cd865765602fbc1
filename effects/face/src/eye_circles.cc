// Eye circles (effect 15): under each eye a region turned with the eye line
// is lightened. A tone curve lifted from the region's mean brightness runs on
// a strongly blurred copy of its luma, the fine detail of the image is added
// back, and the result is blended in where it is brighter than the image,
// weighted by the stored eye-circles shape and the level.
#include <string.h>

#include "fx/eye_tone.h"
#include "fx/templates.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "gt/rotate.h"
#include "zbkit/boxfilter.h"
#include "zbkit/crop.h"

namespace {

// Byte step between horizontal pixels and offset of the luma byte.
bool LumaLayout(GtFormat f, int32_t* step, int32_t* offset) {
  switch (f) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_YVYU:
      *step = 2;
      *offset = 0;
      return true;
    case GT_FORMAT_UYVY:
      *step = 2;
      *offset = 1;
      return true;
    case GT_FORMAT_YUV444:
      *step = 3;
      *offset = 0;
      return true;
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      *step = 1;
      *offset = 0;
      return true;
    default:
      return false;
  }
}

// A Q16 product rounded to the nearest integer, halves away from zero.
int64_t RoundQ16(int64_t v) { return RoundShift64(v, 16); }

void FreeIfHeld(Heap* heap, GtImage* image) {
  if (image->planes[0].data != nullptr) {
    GtImageFree(heap, image);
  } else {
    memset(image, 0, sizeof(*image));
  }
}

// A gray descriptor over a buffer of the heap's (stride = width).
void DescribeGray(GtImage* image, uint8_t* data, int32_t width, int32_t height) {
  memset(image, 0, sizeof(*image));
  image->format = GT_FORMAT_GRAY;
  image->width = width;
  image->height = height;
  image->planes[0].stride = width;
  image->planes[0].data = data;
}

// One eye: turned template, region mask and rectangle, crop, correction.
void CorrectOneEye(ZbBeautifier* b, const GtImage* templ, const GtRect* eye, int32_t angle) {
  Heap* heap = b->heap;
  GtImage turned;
  memset(&turned, 0, sizeof(turned));
  uint8_t* buf = nullptr;
  int32_t tw = 0, th = 0;
  if (RotateGrayBuffer(heap, templ->planes[0].data, templ->width, templ->height, -angle, &buf,
                       &tw, &th) != ZB_OK) {
    return;
  }
  DescribeGray(&turned, buf, tw, th);
  GtImage mask;
  memset(&mask, 0, sizeof(mask));
  GtRect region = {0, 0, 0, 0};
  BuildEyeCirclesMask(heap, eye, angle, &mask, &region);
  // A region the crop cannot bring inside the image is skipped: its pixels
  // would be read and written outside the image.
  if (GtImageIsValid(&mask) && CropImagePairToRect(b, &region, &mask, &turned) == ZB_OK) {
    CorrectEyeCircles(b, &region, &mask, &turned);
  }
  FreeIfHeld(heap, &mask);
  FreeIfHeld(heap, &turned);
}

}  // namespace

void EyeCirclesToneCurve(uint32_t mean, uint8_t curve[256]) {
  uint64_t m = (static_cast<uint64_t>(mean) * 77143) >> 16;
  if (m > 255) m = 255;
  for (int32_t i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(i);
  if (m < 2) return;
  const uint32_t M = static_cast<uint32_t>(m);
  const uint32_t px[4] = {0, M >> 1, M, 255};
  const uint32_t py[4] = {0, (3 * M) >> 2, M, 255};
  const int32_t segments = M == 255 ? 2 : 3;
  for (int32_t s = 0; s < segments; ++s) {
    const uint32_t x0 = px[s], x1 = px[s + 1], y0 = py[s], y1 = py[s + 1];
    if (x1 <= x0) continue;
    for (uint32_t j = 0; j <= x1 - x0; ++j) {
      curve[x0 + j] = static_cast<uint8_t>(y0 + (j * (y1 - y0)) / (x1 - x0));
    }
  }
}

void BuildEyeCirclesMask(Heap* heap, const GtRect* eye, int32_t angle, GtImage* mask,
                         GtRect* region) {
  if (heap == nullptr || eye == nullptr || mask == nullptr || region == nullptr) return;
  const int64_t x = eye->x, y = eye->y, w = eye->width, h = eye->height;
  const int64_t mw = w + (w >> 1);
  const int64_t mh = h - (h >> 2);
  if (mw < 2 || mh < 2 || mw > INT32_MAX || mh > INT32_MAX) return;
  GtImage start;
  memset(&start, 0, sizeof(start));
  if (CreateGrayImage(heap, &start, static_cast<int32_t>(mw & ~1), static_cast<int32_t>(mh & ~1)) !=
      ZB_OK) {
    return;
  }
  memset(start.planes[0].data, 255,
         static_cast<size_t>(start.width) * static_cast<size_t>(start.height));

  uint8_t* buf = nullptr;
  int32_t ow = 0, oh = 0;
  const int32_t r = RotateGrayBuffer(heap, start.planes[0].data, start.width, start.height, -angle,
                                     &buf, &ow, &oh);
  GtImageFree(heap, &start);
  if (r != ZB_OK) return;
  // Even height: the last row is dropped. Even width: every row moves down
  // to width - 1 bytes in place.
  if (oh & 1) --oh;
  if (ow & 1) {
    for (int64_t row = 1; row < oh; ++row) {
      memmove(buf + row * (ow - 1), buf + row * ow, static_cast<size_t>(ow - 1));
    }
    --ow;
  }
  if (ow < 1 || oh < 1) {
    HeapFree(heap, buf);
    return;
  }
  DescribeGray(mask, buf, ow, oh);

  // Placement: the centre offset of the unturned region from the eye centre,
  // turned with the eye line.
  const int64_t cx = x + (w >> 1), cy = y + (h >> 1);
  const int64_t dx = x - (w >> 2) + (mw >> 1) - cx;
  const int64_t dy = y + mh + (mh >> 1) - cy;
  const int32_t t = AngleStep(angle);
  const int64_t c = kCos5Q16[t], s = kSin5Q16[t];
  const int64_t rx = RoundQ16(dx * c - dy * s);
  const int64_t ry = RoundQ16(dx * s + dy * c);
  region->x = static_cast<int32_t>((cx + rx - (ow >> 1)) & ~int64_t{1});
  region->y = static_cast<int32_t>((cy + ry - (oh >> 1)) & ~int64_t{1});
  region->width = ow;
  region->height = oh;
}

int32_t CorrectEyeCircles(ZbBeautifier* b, const GtRect* region, const GtImage* mask,
                          const GtImage* turnedTemplate) {
  if (b == nullptr || region == nullptr) return ZB_INVALID_ARGUMENT;
  GtImage* image = &b->boundImage;
  int32_t step = 0, offset = 0;
  if (!LumaLayout(image->format, &step, &offset)) return ZB_UNSUPPORTED;
  if (mask == nullptr || turnedTemplate == nullptr || mask->planes[0].data == nullptr ||
      turnedTemplate->planes[0].data == nullptr || turnedTemplate->width < 1 ||
      turnedTemplate->height < 1) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = b->heap;
  const int64_t rw = region->width, rh = region->height;
  const uint32_t k1 = static_cast<uint32_t>(rw / 9 > 3 ? rw / 9 : 3);
  const uint32_t k2 = static_cast<uint32_t>(rw / 80 > 3 ? rw / 80 : 3);
  GtImage L1, L2;
  int32_t r = BlurredLumaRect(b, region, k1, &L1);
  if (r != ZB_OK) return r;
  r = BlurredLumaRect(b, region, k2, &L2);
  if (r != ZB_OK) {
    GtImageFree(heap, &L1);
    return r;
  }

  // Mean of the coarse blur at every second column of every second row where
  // the mask is set. Without any such position there is no mean: the eye is
  // left as it was.
  const int64_t mrows = rh < mask->height ? rh : mask->height;
  const int64_t mcols = rw < mask->width ? rw : mask->width;
  uint64_t sum = 0, count = 0;
  for (int64_t j = 0; j < mrows; j += 2) {
    const uint8_t* mrow = mask->planes[0].data + j * mask->planes[0].stride;
    const uint8_t* lrow = L1.planes[0].data + j * L1.planes[0].stride;
    for (int64_t i = 0; i < mcols; i += 2) {
      if (mrow[i] != 0) {
        sum += lrow[i];
        ++count;
      }
    }
  }
  if (count != 0) {
    uint8_t curve[256];
    EyeCirclesToneCurve(static_cast<uint32_t>(sum / count), curve);

    const GtPlane& plane = image->planes[0];
    const int64_t x0 = int64_t{region->x} - b->boundOriginX;
    const int64_t y0 = int64_t{region->y} - b->boundOriginY;
    // Corrected luma R = Y - L2 + T[L1], kept in L2.
    for (int64_t j = 0; j < rh; ++j) {
      const uint8_t* src = plane.data + (y0 + j) * plane.stride + x0 * step + offset;
      const uint8_t* l1 = L1.planes[0].data + j * L1.planes[0].stride;
      uint8_t* l2 = L2.planes[0].data + j * L2.planes[0].stride;
      for (int64_t i = 0; i < rw; ++i) {
        int32_t v = src[i * step] - l2[i] + curve[l1[i]];
        l2[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
    // Blend where the corrected luma is brighter, weighted by the template
    // stretched over the region and the level. A zero weight leaves the
    // pixel: the blend's 257/65536 scale would otherwise take one level off
    // it.
    const int64_t f = (int64_t{static_cast<int32_t>(b->eyeCirclesLevel)} * 65536) / 255;
    const int64_t tsx = (int64_t{turnedTemplate->planes[0].stride} * 65536) / L2.planes[0].stride;
    const uint64_t tsy =
        (static_cast<uint64_t>(turnedTemplate->height) * 65536) / static_cast<uint64_t>(L2.height);
    const uint8_t* tdata = turnedTemplate->planes[0].data;
    const int64_t tstride = turnedTemplate->planes[0].stride;
    for (int64_t j = 0; j < rh; ++j) {
      uint8_t* dst = plane.data + (y0 + j) * plane.stride + x0 * step + offset;
      const uint8_t* l2 = L2.planes[0].data + j * L2.planes[0].stride;
      const int64_t tr = static_cast<int64_t>((static_cast<uint64_t>(j) * tsy) >> 16);
      const uint8_t* trow = tdata + tr * tstride;
      for (int64_t i = 0; i < rw; ++i) {
        const int64_t Y = dst[i * step];
        const int64_t R = l2[i];
        if (Y >= R) continue;
        const int64_t a = trow[(i * tsx) >> 16];
        const int64_t w = (a * f) >> 16;
        if (w == 0) continue;
        dst[i * step] = static_cast<uint8_t>((((R - Y) * w + Y * 255) * 257) >> 16);
      }
    }
  }
  GtImageFree(heap, &L1);
  GtImageFree(heap, &L2);
  return ZB_OK;
}

int32_t ApplyEyeCircles(ZbBeautifier* b, const ZbFaceInput* faces, int32_t count) {
  if (b == nullptr) return ZB_INVALID_ARGUMENT;
  if (b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  GtImage templ;
  memset(&templ, 0, sizeof(templ));
  const int32_t loaded = LoadTemplate(b, &kEyeCirclesTemplate, 0, &templ);
  if (loaded != ZB_OK) return loaded;
  // With a reference image the caller's boxes are in detection pixels.
  const bool scale = b->noReferenceImage == 0;
  for (int32_t i = 0; faces != nullptr && i < count; ++i) {
    GtRect left = faces[i].leftEye, right = faces[i].rightEye;
    if (left.width == 0 || right.width == 0) continue;
    if (scale) {
      ScaleRectQ10(&left, &left, b->detectionToProcessedX, b->detectionToProcessedY);
      ScaleRectQ10(&right, &right, b->detectionToProcessedX, b->detectionToProcessedY);
    }
    int32_t angle = faces[i].roll, distance = 0;
    RectPairAngle(&left, &right, faces[i].roll, &angle, &distance);
    CorrectOneEye(b, &templ, &left, angle);
    CorrectOneEye(b, &templ, &right, angle);
  }
  GtImageFree(b->heap, &templ);
  return ZB_OK;
}
