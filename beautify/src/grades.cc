// The grades: an exposure mark and a white-balance mark from 1 (poor) to 5
// (good), measured as the preprocess operation measures and read as how
// much correction it would apply. The image is only read (an NV21 image is
// turned into NV12 order and back).
#include <pthread.h>
#include <string.h>

#include "beautifier_internal.h"
#include "gt/image.h"
#include "preprocess_internal.h"
#include "zbkit/gaincurves.h"

namespace {

// Preset status of a statistics job that never ran.
constexpr int32_t kJobNotRun = 1001;

// Curve deviation that counts as the worst (five steps of it).
constexpr int32_t kCurveDeviationScale = 4500;
// Level spread (half of 255 - low + high) from which the levels count.
constexpr int32_t kSpreadFloor = 220;
// Mean gain deviation, Q10, per white-balance step (80 or more: mark 1).
constexpr int32_t kGainDeviationScale = 80;
// Entries of the gain tables the white-balance mark reads.
constexpr int32_t kGainFirst = 50;
constexpr int32_t kGainLast = 219;

int32_t Limit15(int32_t v) { return v < 1 ? 1 : (v > 5 ? 5 : v); }

void* RunGradeImage(void* job) {
  PrepareGradeImage(static_cast<GradeImageJob*>(job));
  return nullptr;
}
void* RunGradeFaceImage(void* job) {
  PrepareGradeFaceImage(static_cast<GradeImageJob*>(job));
  return nullptr;
}

// Runs both statistics jobs on two one-shot threads and joins them (face
// first). ZB_FAILED when a thread cannot be started; a face thread already
// running is joined first.
int32_t RunStatistics(GradeImageJob* faceJob, GradeImageJob* wholeJob) {
  pthread_t faceThread, wholeThread;
  if (ThreadStart(&faceThread, RunGradeFaceImage, faceJob) != ZB_OK) return ZB_FAILED;
  if (ThreadStart(&wholeThread, RunGradeImage, wholeJob) != ZB_OK) {
    pthread_join(faceThread, nullptr);
    return ZB_FAILED;
  }
  pthread_join(faceThread, nullptr);
  pthread_join(wholeThread, nullptr);
  return ZB_OK;
}

}  // namespace

// The exposure mark from the two tone curves and the levels.
uint8_t ExposureMark(const uint8_t* wholeCurve, const uint8_t* faceCurve,
                     const ExposureLevels& lv) {
  int32_t D = 0;
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t dw = wholeCurve[i] > i ? wholeCurve[i] - i : i - wholeCurve[i];
    const int32_t df = faceCurve[i] > i ? faceCurve[i] - i : i - faceCurve[i];
    D += (dw + 3 * df) >> 2;
  }
  int32_t d = D * 5 / kCurveDeviationScale;
  if (d > 5) d = 5;
  const int32_t L = (3 * lv.faceLow + lv.wholeLow) >> 2;
  const int32_t Hl = (3 * lv.faceHigh + lv.jointHigh) >> 2;
  int32_t r = ((255 - L + Hl) >> 1) - kSpreadFloor;
  if (r < 0) r = 0;
  const uint8_t q = static_cast<uint8_t>((r * 5 / 35 + 2 * (5 - d)) / 3);
  return static_cast<uint8_t>(Limit15(1 + q));
}

// The white-balance mark from the mean deviation of the three gain tables
// from 1.0 over their middle entries.
uint8_t WhiteBalanceMark(const int32_t* gainR, const int32_t* gainG, const int32_t* gainB) {
  const int32_t* gains[3] = {gainR, gainG, gainB};
  int64_t dev[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    for (int32_t i = kGainFirst; i <= kGainLast; ++i) {
      const int64_t g = gains[c][i] - int64_t{1024};
      dev[c] += g < 0 ? -g : g;
    }
  }
  const int64_t n = kGainLast - kGainFirst + 1;
  const uint64_t mean = static_cast<uint64_t>((dev[2] / n + dev[0] / n + dev[1] / n) / 3);
  uint64_t w = mean * 5 / kGainDeviationScale;
  if (w > 5) w = 5;
  return static_cast<uint8_t>(Limit15(6 - static_cast<int32_t>(w)));
}

int32_t ZbBeautifierGetGrades(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                              uint8_t* exposureGrade, uint8_t* whiteBalanceGrade) {
  if (b == nullptr || exposureGrade == nullptr || whiteBalanceGrade == nullptr ||
      faces == nullptr || count < 1 || image == nullptr || !GtImageIsValid(image)) {
    return ZB_INVALID_ARGUMENT;
  }
  b->autoIds = 0;
  b->calledMethods |= kZbCalledGetGrades;
  uint32_t autoIds = 0;
  if (CheckCorrectionFaces(faces, count, image->width, image->height, &autoIds) != ZB_OK) {
    return ZB_INVALID_ARGUMENT;
  }
  b->autoIds = autoIds;

  int32_t result = BindCorrectionImage(b, image);
  int32_t chosen = -1;
  if (result == ZB_OK) {
    chosen = LargestFace(faces, count);
    if (chosen < 0) result = ZB_NOT_APPLICABLE;
  }
  GtImage wholeRgb, faceRgb;
  memset(&wholeRgb, 0, sizeof(wholeRgb));
  memset(&faceRgb, 0, sizeof(faceRgb));
  uint8_t* wholeCurve = nullptr;
  uint8_t* faceCurve = nullptr;
  int32_t* gain[3] = {nullptr, nullptr, nullptr};
  ExposureLevels lv;
  memset(&lv, 0, sizeof(lv));
  if (result == ZB_OK) {
    const GtRect region = StatisticsRegion(faces[chosen].face, 2, image->format);
    GradeImageJob faceJob = {kJobNotRun, 0, b->heap, image, &region, &faceRgb};
    GradeImageJob wholeJob = {kJobNotRun, 1, b->heap, image, nullptr, &wholeRgb};
    result = RunStatistics(&faceJob, &wholeJob);
    if (result == ZB_OK) result = faceJob.status != ZB_OK ? faceJob.status : wholeJob.status;
  }
  if (result == ZB_OK) {
    result = ComputeExposureCurves(b->heap, &wholeRgb, &faceRgb, &wholeCurve, &faceCurve, &lv);
  }
  int32_t factor = 1024;
  if (result == ZB_OK) {
    result = BuildColourGainCurves(b, &faceRgb, &gain[0], &gain[1], &gain[2], &factor);
  }
  if (result == ZB_OK) {
    *exposureGrade = ExposureMark(wholeCurve, faceCurve, lv);
    *whiteBalanceGrade = WhiteBalanceMark(gain[0], gain[1], gain[2]);
  }
  GtImageFree(b->heap, &wholeRgb);
  GtImageFree(b->heap, &faceRgb);
  HeapFree(b->heap, wholeCurve);
  HeapFree(b->heap, faceCurve);
  for (int32_t* g : gain) HeapFree(b->heap, g);
  RestoreCorrectionImage(b, image);
  return result;
}
