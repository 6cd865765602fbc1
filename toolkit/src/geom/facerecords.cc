// Landmark records and landmark checks.
#include "gt/facerecords.h"

#include "geom_internal.h"
#include "gt/facepoints.h"

namespace {

int32_t Scale10(int32_t v, int32_t s) { return RoundShift(WrapMul32(v, s), 10); }

// Ratio in Q10, truncated: target 150 over source 100 gives 1536, and Scale10 then turns a
// coordinate of 40 into 60. A zero source gives ratio 0, which sends the points to (0, 0).
int32_t RatioOrZero(int32_t target, int32_t source) {
  if (source == 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(target) << 10) / source);
}

}  // namespace

// dst->referenceSize is an input: the caller sets it first and it is not changed here.
void ScaleLandmarkRecord(const LandmarkRecord* src, LandmarkRecord* dst) {
  if (!src || !dst) return;
  // The copy lets src and dst be the same record.
  const LandmarkRecord s = *src;
  const int32_t ratio = RatioOrZero(dst->referenceSize, s.referenceSize);
  dst->flag = s.flag;
  for (int32_t k = 0; k < 4; ++k) {
    dst->points[k].x = Scale10(s.points[k].x, ratio);
    dst->points[k].y = Scale10(s.points[k].y, ratio);
  }
}

// The upper bounds are tested for the eye and lip ranges, while the test for negative values looks
// at point 0.
int32_t LandmarksInImage(const GtPoint* lm, int32_t count, int32_t W, int32_t H) {
  if (!lm || count < kLmInnerLipEnd) return 0;
  if (lm[0].x < 0 || lm[0].y < 0) return 0;
  const int32_t ranges[3][2] = {{kLmFirstEyeBegin, kLmEyesEnd},
                                {kLmOuterLipBegin, kLmOuterLipEnd},
                                {kLmInnerLipBegin, kLmInnerLipEnd}};
  for (const auto& r : ranges) {
    for (int32_t k = r[0]; k < r[1]; ++k) {
      if (lm[k].x >= W || lm[k].y >= H) return 0;
    }
  }
  // At least one fitted point must have both coordinates non-zero, so an all-zero set is rejected.
  for (int32_t k = 0; k < kLmFittedCount; ++k) {
    if (lm[k].x != 0 && lm[k].y != 0) return 1;
  }
  return 0;
}

// Reads up to the end of the eye points, which p must cover. The comparisons are strict, so
// coinciding points fail. In the first ring 15 has the smallest x and 12 the largest, with 16 and
// 17 at smaller y than 13 and 14.
int32_t CheckLandmarkOrder(const GtPoint* p) {
  if (!p) return 0;
  // First ring along x and y.
  if (!(p[15].x < p[14].x && p[14].x < p[13].x && p[13].x < p[12].x)) return 0;
  if (!(p[15].x < p[16].x && p[16].x < p[17].x && p[17].x < p[12].x)) return 0;
  if (!(p[16].y < p[13].y && p[16].y < p[14].y && p[17].y < p[13].y && p[17].y < p[14].y)) {
    return 0;
  }
  // Second ring.
  if (!(p[18].x < p[19].x && p[19].x < p[20].x && p[20].x < p[21].x)) return 0;
  if (!(p[18].x < p[23].x && p[23].x < p[22].x && p[22].x < p[21].x)) return 0;
  if (!(p[19].y < p[22].y && p[19].y < p[23].y && p[20].y < p[22].y && p[20].y < p[23].y)) {
    return 0;
  }
  // Between the rings.
  for (int32_t k = kLmFirstEyeBegin; k < kLmSecondEyeBegin; ++k) {
    // Each first-ring point must lie left of the second eye's inner corner, and the next loop
    // checks the reverse.
    if (!(p[k].x < p[kLmSecondEyeInner].x)) return 0;
  }
  for (int32_t k = kLmSecondEyeBegin; k < kLmEyesEnd; ++k) {
    if (!(p[kLmFirstEyeInner].x < p[k].x)) return 0;
  }
  return 1;
}
