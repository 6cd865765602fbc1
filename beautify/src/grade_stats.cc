// Statistics of the exposure and white-balance correction: the two small RGB
// images (the whole picture and the central face region) and the tone curves
// with their levels, shared by the preprocess operation and the grades.
#include <string.h>

#include "gt/colourstats.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "gt/resample.h"
#include "preprocess_internal.h"

namespace {

// Statistics images of the whole picture have a shorter side of at most
// this, face images a longer side of exactly kFaceStatsSide.
constexpr uint32_t kWholeStatsShortSide = 640;
constexpr int32_t kFaceStatsSide = 100;

// Histogram parts in 1/102400: the whole picture's dark and bright levels,
// then the face's.
constexpr int64_t kWholeLowPart = 31;
constexpr int64_t kWholeHighPart = 102400;
constexpr int64_t kFaceLowPart = 20;
constexpr int64_t kFaceHighPart = 1014;

// How far the face's levels may stray from the whole picture's.
constexpr int32_t kFaceLowSpread = 15;
constexpr int32_t kFaceHighSpread = 25;

int32_t RoundUpEven(int32_t v) { return v + (v & 1); }

// Converts src into a new RGB image out (its planes freed again when the
// conversion fails, so a failed job leaves no planes).
int32_t ToRgb(Heap* heap, const GtImage* src, GtImage* out) {
  int32_t r = GtImageAlloc(heap, out, src->width, src->height, GT_FORMAT_RGB24);
  if (r != ZB_OK) return r;
  r = ImageToRgb(src, out);
  if (r != ZB_OK) GtImageFree(heap, out);
  return r;
}

}  // namespace

// Index 0..101 768; 102..125 rising to 1012; 126..255 1024 (no correction).
const int32_t kExposureMedianScale[256] = {
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,
    768,  768,  768,  768,  768,  768,  771,  779,  788,  798,  807,  816,  825,  835,  845,  854,
    864,  874,  885,  895,  906,  918,  928,  939,  951,  963,  975,  986,  998,  1012, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
};

void PrepareGradeImage(GradeImageJob* job) {
  GtImage copy;
  memset(&copy, 0, sizeof(copy));
  int32_t r = WorkingCopyShortSide(job->heap, job->source, kWholeStatsShortSide, &copy);
  if (r == ZB_OK) r = ToRgb(job->heap, &copy, job->out);
  GtImageFree(job->heap, &copy);
  job->status = r;
}

void PrepareGradeFaceImage(GradeImageJob* job) {
  const GtRect* region = job->faceRegion;
  if (!GtImageIsValid(job->source) || region == nullptr || region->width <= 0 ||
      region->height <= 0) {
    job->status = ZB_INVALID_ARGUMENT;
    return;
  }
  const int64_t w = region->width, h = region->height;
  int32_t tw = kFaceStatsSide, th = kFaceStatsSide;
  if (w < h) {
    tw = static_cast<int32_t>(kFaceStatsSide * w / h);
  } else {
    th = static_cast<int32_t>(kFaceStatsSide * h / w);
  }
  const uint32_t family = GtFormatFamilyOf(job->source->format);
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) tw = RoundUpEven(tw);
  if (family == GT_FAMILY_YUV420) th = RoundUpEven(th);

  GtImage temp;
  memset(&temp, 0, sizeof(temp));
  int32_t r = GtImageAlloc(job->heap, &temp, tw, th, job->source->format);
  if (r == ZB_OK) {
    GtImageView view;
    memset(&view, 0, sizeof(view));
    view.image = *job->source;
    r = ResizeImageNearest(&view, region, &temp);
  }
  if (r == ZB_OK) r = ToRgb(job->heap, &temp, job->out);
  GtImageFree(job->heap, &temp);
  job->status = r;
}

ExposureLevels ExposureLevelsFrom(uint8_t wholeLow, uint8_t wholeHigh, uint8_t faceLow,
                                  uint8_t faceHigh) {
  ExposureLevels out;
  out.wholeLow = wholeLow;
  out.jointHigh = faceHigh > wholeHigh ? faceHigh : wholeHigh;
  int32_t low = faceLow;
  if (low > wholeLow + kFaceLowSpread) low = wholeLow + kFaceLowSpread;
  if (low < wholeLow - kFaceLowSpread) low = wholeLow - kFaceLowSpread;
  out.faceLow = static_cast<uint8_t>(low);  // stays within 0..255 either way
  out.faceHigh = faceHigh;
  out.highlightPulled = 0;
  if (out.faceHigh + kFaceHighSpread < out.jointHigh) {
    out.faceHigh = static_cast<uint8_t>(out.jointHigh - kFaceHighSpread);
    out.highlightPulled = 1;
  }
  return out;
}

int32_t ComputeExposureCurves(Heap* heap, const GtImage* wholeRgb, const GtImage* faceRgb,
                              uint8_t** wholeCurveOut, uint8_t** faceCurveOut,
                              ExposureLevels* levels) {
  if (!GtImageIsValid(wholeRgb) || !GtImageIsValid(faceRgb) || wholeCurveOut == nullptr ||
      faceCurveOut == nullptr || levels == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  // Every byte of plane 0 counts, R, G and B together.
  const int64_t wholeBytes = int64_t{wholeRgb->planes[0].stride} * wholeRgb->height;
  const int64_t faceBytes = int64_t{faceRgb->planes[0].stride} * faceRgb->height;
  if (wholeRgb->planes[0].data == nullptr || faceRgb->planes[0].data == nullptr ||
      wholeBytes <= 0 || faceBytes <= 0 || wholeBytes > UINT32_MAX || faceBytes > UINT32_MAX) {
    return ZB_INVALID_ARGUMENT;
  }
  uint8_t* wholeCurve = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  uint8_t* faceCurve = static_cast<uint8_t*>(HeapAlloc(heap, 256));
  if (wholeCurve == nullptr || faceCurve == nullptr) {
    HeapFree(heap, wholeCurve);
    HeapFree(heap, faceCurve);
    return ZB_NO_MEMORY;
  }
  uint8_t wholeLowLevel = 0, wholeHighLevel = 0, unusedMedian = 0;
  uint8_t faceLowLevel = 0, faceHighLevel = 0, faceMedian = 0;
  int32_t r = HistogramLevels(heap, wholeRgb->planes[0].data, static_cast<uint32_t>(wholeBytes),
                              kWholeLowPart, kWholeHighPart, &wholeLowLevel, &wholeHighLevel,
                              &unusedMedian);
  if (r == ZB_OK) {
    r = HistogramLevels(heap, faceRgb->planes[0].data, static_cast<uint32_t>(faceBytes),
                        kFaceLowPart, kFaceHighPart, &faceLowLevel, &faceHighLevel, &faceMedian);
  }
  if (r != ZB_OK) {
    HeapFree(heap, wholeCurve);
    HeapFree(heap, faceCurve);
    return r;
  }

  // Full strength a for dark faces, none from a median of 126 on; the whole
  // picture gets two thirds of it.
  const int64_t a = 16 * (1024 - kExposureMedianScale[faceMedian]);
  const int64_t b = a * 4096 / 6144;
  for (int32_t i = 0; i < 256; ++i) {
    const int64_t t = kExposureToneCurve[i];
    faceCurve[i] = static_cast<uint8_t>((a * t + (4096 - a) * i) / 4096);
    wholeCurve[i] = static_cast<uint8_t>((b * t + (4096 - b) * i) / 4096);
  }

  *levels = ExposureLevelsFrom(wholeCurve[wholeLowLevel], wholeCurve[wholeHighLevel],
                               faceCurve[faceLowLevel], faceCurve[faceHighLevel]);
  *wholeCurveOut = wholeCurve;
  *faceCurveOut = faceCurve;
  return ZB_OK;
}
