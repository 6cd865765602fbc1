// The preprocess operation: corrects the exposure and the white balance of a
// whole image in place, driven by its largest face. Statistics of the face
// region and of the whole picture are made on two single-job workers; the
// tone ramps, the gain tables and a blurred mask of the first face are then
// applied band by band on the job pool.
#include <string.h>

#include "beautifier_internal.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/lutblend.h"
#include "preprocess_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/gaincurves.h"

namespace {

constexpr int32_t kMaxStrength = 255;
// Band heights start at the first multiple of the alignment not below this.
constexpr int32_t kBandRows = 100;
// Mask scale: the image's longer side over this, as a nearby power of two.
constexpr int64_t kMaskScaleSide = 640;
// Rounds of the mask blur.
constexpr int32_t kMaskBlurPasses = 3;

int32_t RoundUpEven(int32_t v) { return v + (v & 1); }

bool RectMeets(const GtRect& a, const GtRect& b) {
  const int64_t left = a.x > b.x ? a.x : b.x;
  const int64_t right = int64_t{a.x} + a.width < int64_t{b.x} + b.width ? int64_t{a.x} + a.width
                                                                        : int64_t{b.x} + b.width;
  const int64_t top = a.y > b.y ? a.y : b.y;
  const int64_t bottom = int64_t{a.y} + a.height < int64_t{b.y} + b.height
                             ? int64_t{a.y} + a.height
                             : int64_t{b.y} + b.height;
  return left <= right && top <= bottom;
}

bool EyeBoxUsable(const GtRect& eye, const GtRect& face, int32_t W, int32_t H) {
  if (eye.width == 0 || eye.height == 0) return true;  // absent
  if (eye.x < 0 || eye.y < 0 || eye.width < 1 || eye.height < 1) return false;
  if (int64_t{eye.x} + eye.width > W || int64_t{eye.y} + eye.height > H) return false;
  return RectMeets(eye, face);
}

// The ramps, gains, mask and band tables of one call, all from the heap.
struct CorrectionData {
  GtImage wholeRgb;
  GtImage faceRgb;
  uint8_t* wholeCurve;
  uint8_t* faceCurve;
  uint8_t* wholeRamp;
  uint8_t* faceRamp;
  int32_t* gain[3];
  GtImage mask;
  int32_t* curveBase;
  int32_t* curveDelta;
  int32_t* gain3[3];
};

void ReleaseCorrectionData(Heap* heap, CorrectionData* d) {
  GtImageFree(heap, &d->wholeRgb);
  GtImageFree(heap, &d->faceRgb);
  GtImageFree(heap, &d->mask);
  void* blocks[] = {d->wholeCurve, d->faceCurve, d->wholeRamp, d->faceRamp,
                    d->gain[0],    d->gain[1],   d->gain[2],   d->curveBase,
                    d->curveDelta, d->gain3[0],  d->gain3[1],  d->gain3[2]};
  for (void* p : blocks) HeapFree(heap, p);
  memset(d, 0, sizeof(*d));
}

void* RunGradeImage(void* job) {
  PrepareGradeImage(static_cast<GradeImageJob*>(job));
  return nullptr;
}
void* RunGradeFaceImage(void* job) {
  PrepareGradeFaceImage(static_cast<GradeImageJob*>(job));
  return nullptr;
}

// Stage 1: both statistics images, made at the same time on two single-job
// workers. 0, or ZB_FAILED when a worker cannot be started (the one already
// running is stopped and joined). The job statuses are left in the jobs.
int32_t MakeStatistics(GradeImageJob* faceJob, GradeImageJob* wholeJob) {
  PoolWorker* workers[2] = {nullptr, nullptr};
  if (SingleWorkerCreate(&workers[0]) != ZB_OK) return ZB_FAILED;
  if (SingleWorkerCreate(&workers[1]) != ZB_OK) {
    SingleWorkerDestroy(workers[0]);
    return ZB_FAILED;
  }
  SingleWorkerStart(workers[0], RunGradeFaceImage, faceJob);
  SingleWorkerStart(workers[1], RunGradeImage, wholeJob);
  SingleWorkerWait(workers[0]);
  SingleWorkerWait(workers[1]);
  SingleWorkerDestroy(workers[0]);
  SingleWorkerDestroy(workers[1]);
  return ZB_OK;
}

// The exposure step: the two ramps (identity tables when e is 0), and the
// face statistics corrected with the face ramp when the white balance is
// measured too.
int32_t ExposureStep(Heap* heap, int32_t e, uint32_t h, CorrectionData* d) {
  if (e == 0) {
    d->wholeRamp = static_cast<uint8_t*>(HeapAlloc(heap, 256));
    d->faceRamp = static_cast<uint8_t*>(HeapAlloc(heap, 256));
    if (d->wholeRamp == nullptr || d->faceRamp == nullptr) return ZB_NO_MEMORY;
    for (int32_t v = 0; v < 256; ++v) d->wholeRamp[v] = d->faceRamp[v] = static_cast<uint8_t>(v);
    return ZB_OK;
  }
  ExposureLevels lv;
  int32_t r =
      ComputeExposureCurves(heap, &d->wholeRgb, &d->faceRgb, &d->wholeCurve, &d->faceCurve, &lv);
  if (r == ZB_OK) {
    r = BuildRampTables(heap, d->wholeCurve, lv.wholeLow, lv.jointHigh, lv.highlightPulled,
                        &d->wholeRamp);
  }
  if (r == ZB_OK) {
    r = BuildRampTables(heap, d->faceCurve, lv.faceLow, lv.faceHigh, lv.highlightPulled,
                        &d->faceRamp);
  }
  if (r != ZB_OK || h == 0) return r;
  if (!GtImageIsValid(&d->faceRgb)) return ZB_INVALID_ARGUMENT;
  uint8_t* p = d->faceRgb.planes[0].data;
  const int64_t n = int64_t{d->faceRgb.planes[0].stride} * d->faceRgb.height;
  const uint32_t ue = static_cast<uint32_t>(e);
  for (int64_t i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>((ue * d->faceRamp[p[i]] + (255u - ue) * p[i]) / 255u);
  }
  return ZB_OK;
}

// The white-balance step: the three gain tables (unused placeholders i x
// 1024 when h is 0) and the strength factor.
int32_t WhiteBalanceStep(ZbBeautifier* b, uint32_t h, CorrectionData* d, int32_t* factor) {
  *factor = 1024;
  if (h != 0)
    return BuildColourGainCurves(b, &d->faceRgb, &d->gain[0], &d->gain[1], &d->gain[2], factor);
  for (int c = 0; c < 3; ++c) {
    d->gain[c] = static_cast<int32_t*>(HeapAlloc(b->heap, 256 * sizeof(int32_t)));
    if (d->gain[c] == nullptr) return ZB_NO_MEMORY;
    for (int32_t i = 0; i < 256; ++i) d->gain[c][i] = i * 1024;
  }
  return ZB_OK;
}

// The correction mask: the first face (grown by a quarter) at 1/s of the
// image size, set to 255 and blurred three times.
int32_t MakeMask(ZbBeautifier* b, const GtImage* image, const ZbFaceInput* first, int32_t s,
                 GtImage* mask) {
  const uint32_t family = GtFormatFamilyOf(image->format);
  int32_t maskW = image->width / s, maskH = image->height / s;
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) maskW = RoundUpEven(maskW);
  if (family == GT_FAMILY_YUV420) maskH = RoundUpEven(maskH);

  const int32_t x = first->face.x / s, y = first->face.y / s;
  const int32_t w = first->face.width / s, h = first->face.height / s;
  const int32_t m = (w > h ? w : h) / 4;
  GtRect r = {x - m / 2, y - m / 2, w + m, h + m};
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) {
    r.x &= ~1;
    r.width = RoundUpEven(r.width);
  }
  if (family == GT_FAMILY_YUV420) {
    r.y &= ~1;
    r.height = RoundUpEven(r.height);
  }
  r.x = r.x < 0 ? 0 : (r.x > maskW - 1 ? maskW - 1 : r.x);
  r.y = r.y < 0 ? 0 : (r.y > maskH - 1 ? maskH - 1 : r.y);
  r.width = r.width < 0 ? 0 : (r.width > maskW - r.x ? maskW - r.x : r.width);
  r.height = r.height < 0 ? 0 : (r.height > maskH - r.y ? maskH - r.y : r.height);

  int32_t res = CreateGrayImage(b->heap, mask, maskW, maskH);
  if (res != ZB_OK) return res;
  memset(mask->planes[0].data, 0, static_cast<size_t>(maskW) * static_cast<size_t>(maskH));
  FillRectPlane(&r, mask, 255);
  const GtRect whole = {0, 0, maskW, maskH};
  for (int32_t pass = 0; pass < kMaskBlurPasses && res == ZB_OK; ++pass) {
    res = BoxFilterPlane(b, mask, &whole, static_cast<uint32_t>(m));
  }
  return res;
}

int32_t MakeBandTables(Heap* heap, CorrectionData* d) {
  d->curveBase = static_cast<int32_t*>(HeapAlloc(heap, 256 * sizeof(int32_t)));
  d->curveDelta = static_cast<int32_t*>(HeapAlloc(heap, 256 * sizeof(int32_t)));
  for (int c = 0; c < 3; ++c) {
    d->gain3[c] = static_cast<int32_t*>(HeapAlloc(heap, 768 * sizeof(int32_t)));
  }
  if (!d->curveBase || !d->curveDelta || !d->gain3[0] || !d->gain3[1] || !d->gain3[2]) {
    return ZB_NO_MEMORY;
  }
  for (int32_t i = 0; i < 256; ++i) {
    d->curveDelta[i] = int32_t{d->faceRamp[i]} - d->wholeRamp[i];
    d->curveBase[i] = int32_t{d->wholeRamp[i]} * 256;
    for (int c = 0; c < 3; ++c) {
      int32_t g = d->gain[c][i];
      g = g < 0 ? 0 : (g > kMaxBandGain ? kMaxBandGain : g);
      for (int32_t k = 0; k < 3; ++k) d->gain3[c][3 * i + k] = g;
    }
  }
  return ZB_OK;
}

// Rows of band i: whole bands of the band height, rows aligned down to the
// mask scale 2^k (the last whole band ends at H when it fits exactly), then
// a shorter band up to H.
void PreprocessBandAt(int32_t H, int32_t band, int32_t k, int32_t i, int32_t* first,
                      int32_t* last) {
  const int32_t full = H / band;
  if (i < full) {
    *first = ((i * band) >> k) << k;
    *last = (i + 1) * band == H ? H : (((i + 1) * band) >> k) << k;
  } else {
    *first = ((full * band) >> k) << k;
    *last = H;
  }
}

// Stage 2: the bands on the job pool. 0; ZB_FAILED when the pool cannot be
// started; ZB_NO_MEMORY when the pool's workers or a job cannot be had (the
// jobs that could be queued still run).
int32_t RunBands(ZbBeautifier* b, GtImage* image, GtJobFn routine, const CorrectionData* d,
                 int32_t s, int32_t e, int32_t wb) {
  const int32_t started = JobPoolStart(b->heap);
  if (started != ZB_OK) return started;
  const int32_t H = image->height;
  const int32_t band = PreprocessBandHeight(H, s, image->format);
  const int32_t k = FloorLog2(static_cast<uint32_t>(s));

  PreprocessBandJob job;
  memset(&job, 0, sizeof(job));
  job.maskShift = k;
  job.image = image;
  job.curveDelta = d->curveDelta;
  job.curveBase = d->curveBase;
  job.mask = &d->mask;
  job.gainR3 = d->gain3[0];
  job.gainG3 = d->gain3[1];
  job.gainB3 = d->gain3[2];
  job.exposure = static_cast<uint8_t>(e & 0xFF);
  job.whiteBalance = static_cast<uint8_t>(wb & 0xFF);

  int32_t result = ZB_OK;
  auto queue = [&](int32_t first, int32_t last) {
    job.firstRow = first;
    job.lastRow = last;
    uintptr_t words[kJobArgWords];
    memset(words, 0, sizeof(words));
    memcpy(words, &job, sizeof(job));
    if (JobEnqueue(b->heap, routine, words) != ZB_OK) result = ZB_NO_MEMORY;
  };
  const int32_t bands = PreprocessBands(H, s, image->format, nullptr, nullptr, 0);
  for (int32_t i = 0; i < bands; ++i) {
    int32_t first = 0, last = 0;
    PreprocessBandAt(H, band, k, i, &first, &last);
    queue(first, last);
  }
  JobPoolRun();
  JobPoolStop(b->heap);
  return result;
}

}  // namespace

int32_t CheckCorrectionFaces(const ZbFaceInput* faces, int32_t count, int32_t W, int32_t H,
                             uint32_t* autoIds) {
  bool allZero = true;
  for (int32_t i = 0; i < count; ++i) allZero = allZero && faces[i].id == 0;
  if (allZero) {
    *autoIds = 1;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = i + 1; j < count; ++j) {
        if (faces[i].id == faces[j].id) return ZB_INVALID_ARGUMENT;
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const GtRect& f = faces[i].face;
    if (f.x < 0 || f.x > W - 1 || f.y < 0 || f.y > H - 1 || f.width < 0 || f.width > W - f.x ||
        f.height < 0 || f.height > H - f.y) {
      return ZB_INVALID_ARGUMENT;
    }
    if (!EyeBoxUsable(faces[i].leftEye, f, W, H) || !EyeBoxUsable(faces[i].rightEye, f, W, H)) {
      return ZB_INVALID_ARGUMENT;
    }
  }
  return ZB_OK;
}

int32_t LargestFace(const ZbFaceInput* faces, int32_t count) {
  int32_t chosen = -1;
  uint64_t best = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t area = static_cast<uint64_t>(static_cast<uint32_t>(faces[i].face.width)) *
                          static_cast<uint32_t>(faces[i].face.height);
    if (area > best) {
      best = area;
      chosen = i;
    }
  }
  return chosen;
}

GtRect StatisticsRegion(const GtRect& face, int32_t divisor, GtFormat format) {
  const int32_t m = (face.width > face.height ? face.width : face.height) / divisor;
  GtRect r = {face.x + m / 2, face.y + m / 2, face.width - m, face.height - m};
  const uint32_t family = GtFormatFamilyOf(format);
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) {
    r.x &= ~1;
    r.width &= ~1;
  }
  if (family == GT_FAMILY_YUV420) {
    r.y &= ~1;
    r.height &= ~1;
  }
  return r;
}

int32_t BindCorrectionImage(ZbBeautifier* b, GtImage* image) {
  b->boundImageSwapped = 0;
  const int32_t r = BindImage(b, 0, nullptr, image, nullptr, nullptr);
  if (b->boundImageSwapped) image->format = GT_FORMAT_NV12;
  return r;
}

void RestoreCorrectionImage(ZbBeautifier* b, GtImage* image) {
  if (!b->boundImageSwapped) return;
  SwapChromaPairs(image);
  image->format = GT_FORMAT_NV21;
  b->boundImageSwapped = 0;
}

int32_t PreprocessMaskScale(int32_t W, int32_t H) {
  const int64_t side = W > H ? W : H;
  int64_t n = side * 1024 / kMaskScaleSide;
  n = ((n >> 9) + 1) >> 1;
  if (n < 1) return 1;
  int64_t p = 1;
  while (p * 2 <= n) p *= 2;
  return static_cast<int32_t>(2 * p - n < n - p ? 2 * p : p);
}

int32_t PreprocessBands(int32_t H, int32_t s, GtFormat format, int32_t* first, int32_t* last,
                        int32_t max) {
  const int32_t band = PreprocessBandHeight(H, s, format);
  const int32_t k = FloorLog2(static_cast<uint32_t>(s));
  const int32_t count = H / band + (H % band != 0 ? 1 : 0);
  for (int32_t i = 0; i < count && i < max; ++i)
    PreprocessBandAt(H, band, k, i, &first[i], &last[i]);
  return count;
}

int32_t PreprocessBandHeight(int32_t H, int32_t s, GtFormat format) {
  // Bands are multiples of s; in 4:2:0 images also of 2, so that a row
  // pair, which shares one chroma row, never straddles two bands.
  const int32_t a = GtFormatFamilyOf(format) == GT_FAMILY_YUV420 && s < 2 ? 2 : s;
  int32_t band = ((a + kBandRows - 1) / a) * a;
  while (H % band <= 2 * a && band <= H / 4) band += a;
  return band;
}

int32_t ZbBeautifierPreprocess(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                               const ZbPreprocessConfig* config) {
  if (b == nullptr || config == nullptr || faces == nullptr || count < 1 || image == nullptr ||
      !GtImageIsValid(image)) {
    return ZB_INVALID_ARGUMENT;
  }
  // Strengths are bytes; anything else is refused rather than wrapped.
  const int32_t e = config->exposureStrength;
  const int32_t wbGiven = config->whiteBalanceStrength;
  if (e < 0 || e > kMaxStrength || wbGiven < 0 || wbGiven > kMaxStrength) {
    return ZB_INVALID_ARGUMENT;
  }
  const uint32_t h = static_cast<uint32_t>(wbGiven) >> 1;
  if (e == 0 && h == 0) return ZB_NOT_APPLICABLE;

  b->autoIds = 0;
  b->calledMethods |= kZbCalledPreprocess;
  uint32_t autoIds = 0;
  if (CheckCorrectionFaces(faces, count, image->width, image->height, &autoIds) != ZB_OK) {
    return ZB_INVALID_ARGUMENT;
  }
  b->autoIds = autoIds;

  int32_t result = BindCorrectionImage(b, image);
  CorrectionData d;
  memset(&d, 0, sizeof(d));
  int32_t chosen = -1;
  if (result == ZB_OK) {
    chosen = LargestFace(faces, count);
    if (chosen < 0) result = ZB_NOT_APPLICABLE;
  }
  if (result == ZB_OK) {
    const GtRect region = StatisticsRegion(faces[chosen].face, 4, image->format);
    GradeImageJob faceJob = {ZB_NOT_REQUESTED, 0, b->heap, image, &region, &d.faceRgb};
    GradeImageJob wholeJob = {ZB_NOT_REQUESTED, 1, b->heap, image, nullptr, &d.wholeRgb};
    result = MakeStatistics(&faceJob, &wholeJob);
  }
  if (result == ZB_OK) result = ExposureStep(b->heap, e, h, &d);
  int32_t factor = 1024;
  if (result == ZB_OK) result = WhiteBalanceStep(b, h, &d, &factor);
  if (result == ZB_OK) {
    GtImageFree(b->heap, &d.wholeRgb);
    GtImageFree(b->heap, &d.faceRgb);
  }
  const int32_t s = PreprocessMaskScale(image->width, image->height);
  if (result == ZB_OK) result = MakeMask(b, image, &faces[0], s, &d.mask);
  if (result == ZB_OK) result = MakeBandTables(b->heap, &d);
  GtJobFn routine = nullptr;
  if (result == ZB_OK) {
    switch (image->format) {
      case GT_FORMAT_YUYV:
      case GT_FORMAT_UYVY: routine = PreprocessBandPacked; break;
      case GT_FORMAT_YUV444_PLANAR:
      case GT_FORMAT_YUV422_PLANAR:
      case GT_FORMAT_NV12:
      case GT_FORMAT_I420: routine = PreprocessBandPlanar; break;
      default: result = ZB_UNSUPPORTED_FORMAT; break;
    }
  }
  if (result == ZB_OK) {
    const int32_t wb = static_cast<int32_t>((int64_t{factor} * (h * 180 / 255)) >> 10);
    result = RunBands(b, image, routine, &d, s, e, wb);
  }
  ReleaseCorrectionData(b->heap, &d);
  RestoreCorrectionImage(b, image);
  return result;
}
