// Statistics of the exposure and white-balance correction: the fixed
// tables, the tone curves and levels, the statistics images and the marks.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "../src/preprocess_internal.h"
#include "correction_util.h"
#include "gt/image.h"
#include "test_heap.h"

namespace {

// Pins sample points of the tone curve, then checks its shape over the whole range. The curve may
// not fall from one entry to the next, and it may not darken a value, so 64 becomes 90 while 0 and
// 255 map to themselves.
TEST(ExposureTables, ToneCurveGivenValues) {
  const struct {
    int v;
    int value;
  } rows[] = {{0, 0},   {1, 4},     {2, 7},     {3, 9},    {4, 11},
              {64, 90}, {128, 152}, {192, 206}, {255, 255}};
  for (const auto& r : rows) EXPECT_EQ(kExposureToneCurve[r.v], r.value) << r.v;
  // Starts at 1 because each entry is compared with the one before it; entry 0 is covered by the
  // first row above.
  for (int v = 1; v < 256; ++v) {
    EXPECT_GE(kExposureToneCurve[v], kExposureToneCurve[v - 1]) << v;
    EXPECT_GE(kExposureToneCurve[v], v) << v;
  }
}

// The table is indexed by the face median and has three stretches: constant 768 up to 101, 24
// rising values for 102 to 125, and constant 1024 from 126. The correction strength is 16 * (1024
// - entry), so the stretches mean full strength (4096), a fading one, and none.
TEST(ExposureTables, MedianScaleRows) {
  for (int i = 0; i <= 101; ++i) EXPECT_EQ(kExposureMedianScale[i], 768) << i;
  const int32_t rising[] = {771, 779, 788, 798, 807, 816, 825, 835, 845, 854, 864, 874,
                            885, 895, 906, 918, 928, 939, 951, 963, 975, 986, 998, 1012};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(kExposureMedianScale[102 + i], rising[i]) << 102 + i;
  for (int i = 126; i < 256; ++i) EXPECT_EQ(kExposureMedianScale[i], 1024) << i;
}

// An RGB image of n x n pixels whose bytes are value except the first
// `darkPercent` percent, which are dark.
corr::Picture RgbImage(int32_t n, uint8_t value, uint8_t dark = 0, int32_t darkPercent = 0) {
  corr::Picture p;
  p.image.format = GT_FORMAT_RGB24;
  p.image.width = n;
  p.image.height = n;
  p.planes[0].assign(static_cast<size_t>(3) * n * n, value);
  // Counts bytes, not pixels: 1 percent of a 10 x 10 picture is 3 of its 300 bytes, and of a 20 x
  // 20 picture 12 of 1200.
  const size_t darkBytes = p.planes[0].size() * static_cast<size_t>(darkPercent) / 100;
  for (size_t i = 0; i < darkBytes; ++i) p.planes[0][i] = dark;
  p.image.planes[0].stride = 3 * n;
  // The image only points into the plane vector, so this must follow the assign that sizes the
  // buffer, and the picture has to outlive every use of its image.
  p.image.planes[0].data = p.planes[0].data();
  return p;
}

// The outcome of one computation, with the curves copied out of the heap blocks. Both vectors stay
// empty unless result is ZB_OK, so check result before indexing them.
struct Curves {
  int32_t result;
  std::vector<uint8_t> whole, face;
  ExposureLevels levels;
};

Curves Compute(const corr::Picture& whole, const corr::Picture& face) {
  TestHeap heap;
  Curves c;
  uint8_t* w = nullptr;
  uint8_t* f = nullptr;
  memset(&c.levels, 0, sizeof(c.levels));
  // On success the two 256-entry curves belong to the caller, who has to release them to the same
  // heap; they are copied first so that the leak check below can run before returning.
  c.result = ComputeExposureCurves(heap.heap(), &whole.image, &face.image, &w, &f, &c.levels);
  if (c.result == ZB_OK) {
    c.whole.assign(w, w + 256);
    c.face.assign(f, f + 256);
    HeapFree(heap.heap(), w);
    HeapFree(heap.heap(), f);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
  return c;
}

// The face curve mixes the tone curve and the identity with weight a of 4096, and the
// whole-picture curve does the same with the weaker b. Face values 100 and 125 give medians 101
// and 126, the last entry at full strength and the first at none.
TEST(ComputeExposureCurves, StrengthByFaceMedian) {
  // A uniform face of value v has the median v + 1.
  const corr::Picture whole = RgbImage(20, 128);
  const struct {
    uint8_t faceValue;
    int64_t a;
  } rows[] = {{50, 4096}, {100, 4096}, {109, 16 * (1024 - 845)}, {125, 0}, {200, 0}};
  for (const auto& r : rows) {
    const Curves c = Compute(whole, RgbImage(10, r.faceValue));
    ASSERT_EQ(c.result, ZB_OK);
    // Two thirds of a, truncated: 4096 gives 2730 and 2864 gives 1909.
    const int64_t b = r.a * 4096 / 6144;
    for (int i = 0; i < 256; ++i) {
      const int64_t t = kExposureToneCurve[i];
      // With a = 2864 and i = 128 the tone value is 152, so (2864 * 152 + 1232 * 128) / 4096
      // truncates to 144; the whole-picture curve, with b = 1909, gives 139.
      EXPECT_EQ(c.face[i], (r.a * t + (4096 - r.a) * i) / 4096) << int(r.faceValue) << " " << i;
      EXPECT_EQ(c.whole[i], (b * t + (4096 - b) * i) / 4096) << int(r.faceValue) << " " << i;
    }
  }
  // Median 110: a = 2864 and b = 1909.
  EXPECT_EQ(16 * (1024 - kExposureMedianScale[110]), 2864);
  EXPECT_EQ(2864 * 4096 / 6144, 1909);
  // A dark face: the face curve is the tone curve itself.
  const Curves dark = Compute(whole, RgbImage(10, 60));
  EXPECT_EQ(memcmp(dark.face.data(), kExposureToneCurve, 256), 0);
  // 1366 is the identity's share, 4096 - 2730.
  EXPECT_EQ(dark.whole[200], (2730 * kExposureToneCurve[200] + 1366 * 200) / 4096);
}

TEST(ComputeExposureCurves, LevelsFromTheHistograms) {
  // Bright face (identity curves), 1 % of its bytes at 39: face low level 40,
  // clamped to 15 above the whole picture's low level 10 (1 % at 9).
  const Curves c = Compute(RgbImage(20, 200, 9, 1), RgbImage(10, 200, 39, 1));
  ASSERT_EQ(c.result, ZB_OK);
  EXPECT_EQ(c.levels.wholeLow, 10);
  EXPECT_EQ(c.levels.faceLow, 25);
  EXPECT_EQ(c.levels.faceHigh, 230);  // the bright level never falls below 230
  EXPECT_EQ(c.levels.jointHigh, 230);
  EXPECT_EQ(c.levels.highlightPulled, 0u);
}

// The face low level is held within 15 of the whole picture's. The joint high is the larger of the
// two highs, and the face high is raised to at least 25 below it: with 250 and 200 it becomes 225
// and the pulled flag is set, while 226 stays.
TEST(ExposureLevelsFrom, ClampsTheFaceLevels) {
  const struct {
    uint8_t wholeLow, wholeHigh, faceLow, faceHigh;
    uint8_t expFaceLow, expJoint, expFaceHigh;
    uint32_t pulled;
  } rows[] = {
      {10, 250, 40, 240, 25, 250, 240, 0},  // face low more than 15 above
      {40, 250, 10, 240, 25, 250, 240, 0},  // more than 15 below
      {10, 250, 24, 240, 24, 250, 240, 0},  // within
      {10, 250, 20, 200, 20, 250, 225, 1},  // face high pulled up to 25 below
      {10, 250, 20, 226, 20, 250, 226, 0},
      {10, 200, 20, 240, 20, 240, 240, 0},  // the face's high is the joint one
  };
  for (const auto& r : rows) {
    const ExposureLevels lv = ExposureLevelsFrom(r.wholeLow, r.wholeHigh, r.faceLow, r.faceHigh);
    EXPECT_EQ(lv.wholeLow, r.wholeLow);
    EXPECT_EQ(lv.faceLow, r.expFaceLow);
    EXPECT_EQ(lv.jointHigh, r.expJoint);
    EXPECT_EQ(lv.faceHigh, r.expFaceHigh);
    EXPECT_EQ(lv.highlightPulled, r.pulled);
  }
}

TEST(ComputeExposureCurves, RefusalsAndAllocationFailures) {
  const corr::Picture ok = RgbImage(10, 100);
  corr::Picture empty;
  TestHeap heap;
  // A non-null marker that is never dereferenced; finding it unchanged shows that a refusal does
  // not write the output pointers.
  uint8_t* w = reinterpret_cast<uint8_t*>(1);
  uint8_t* f = w;
  ExposureLevels lv;
  EXPECT_EQ(ComputeExposureCurves(heap.heap(), &empty.image, &ok.image, &w, &f, &lv),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(ComputeExposureCurves(heap.heap(), &ok.image, nullptr, &w, &f, &lv),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(w, reinterpret_cast<uint8_t*>(1));  // nothing handed out
  ForEachAllocationFailure(
      [&](TestHeap& h) {
        uint8_t* a = nullptr;
        uint8_t* b = nullptr;
        const int32_t r = ComputeExposureCurves(h.heap(), &ok.image, &ok.image, &a, &b, &lv);
        if (r == ZB_OK) {
          HeapFree(h.heap(), a);
          HeapFree(h.heap(), b);
        } else {
          // A failed call must not leave a block in the output, since the caller frees only after
          // ZB_OK.
          EXPECT_EQ(a, nullptr);
        }
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
}

// The region is scaled so that its longer side is 100, and the other side is truncated: 80 x 120
// gives 8000 / 120 = 66. In the subsampled layouts an odd result is then rounded up to even,
// whereas 4:4:4 keeps 99.
TEST(PrepareGradeFaceImage, LongerSideHundred) {
  const corr::Samples s = corr::Portrait(240, 200, {40, 20, 160, 160});
  const struct {
    GtFormat format;
    GtRect region;
    int32_t w, h;
  } rows[] = {
      {GT_FORMAT_NV12, {10, 10, 80, 120}, 66, 100},
      {GT_FORMAT_NV12, {10, 10, 81, 80}, 100, 98},
      {GT_FORMAT_NV12, {10, 10, 100, 30}, 100, 30},
      {GT_FORMAT_I420, {0, 0, 90, 130}, 70, 100},  // 69 rounded up to even
      {GT_FORMAT_YUYV, {0, 0, 100, 70}, 100, 70},
      {GT_FORMAT_YUYV, {0, 0, 100, 130}, 76, 100},            // 76.9 truncated
      {GT_FORMAT_YUV422_PLANAR, {0, 0, 100, 101}, 100, 100},  // 99 rounded up
      {GT_FORMAT_YUV444_PLANAR, {0, 0, 99, 100}, 99, 100},    // no evening
      {GT_FORMAT_YUV444_PLANAR, {0, 0, 100, 99}, 100, 99},
  };
  for (const auto& r : rows) {
    const corr::Picture p = corr::Pack(s, r.format);
    TestHeap heap;
    GtImage out;
    memset(&out, 0, sizeof(out));
    // The job starts as ZB_NOT_REQUESTED, so the ZB_OK expected below can only have been stored by
    // the call, which reports through this field alone.
    GradeImageJob job = {ZB_NOT_REQUESTED, 0, heap.heap(), &p.image, &r.region, &out};
    PrepareGradeFaceImage(&job);
    EXPECT_EQ(job.status, ZB_OK);
    EXPECT_EQ(out.format, GT_FORMAT_RGB24);
    EXPECT_EQ(out.width, r.w) << r.region.width << "x" << r.region.height;
    EXPECT_EQ(out.height, r.h) << r.region.width << "x" << r.region.height;
    GtImageFree(heap.heap(), &out);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

TEST(PrepareGradeImages, RefusalsAndFailuresLeaveNoPlanes) {
  // Both sides exceed 640, so the whole-picture case below has to shrink the picture.
  const corr::Picture p =
      corr::Pack(corr::Portrait(1400, 1000, {500, 300, 300, 300}), GT_FORMAT_NV12);
  const GtRect bad[] = {{0, 0, 0, 10}, {0, 0, 10, -1}};
  for (const GtRect& r : bad) {
    TestHeap heap;
    GtImage out;
    memset(&out, 0, sizeof(out));
    GradeImageJob job = {ZB_NOT_REQUESTED, 0, heap.heap(), &p.image, &r, &out};
    PrepareGradeFaceImage(&job);
    EXPECT_EQ(job.status, ZB_INVALID_ARGUMENT);
    EXPECT_EQ(out.planes[0].data, nullptr);
  }
  // The whole-picture image: shorter side 640.
  {
    TestHeap heap;
    GtImage out;
    memset(&out, 0, sizeof(out));
    GradeImageJob job = {ZB_NOT_REQUESTED, 1, heap.heap(), &p.image, nullptr, &out};
    PrepareGradeImage(&job);
    EXPECT_EQ(job.status, ZB_OK);
    EXPECT_EQ(out.format, GT_FORMAT_RGB24);
    EXPECT_EQ(out.width < out.height ? out.width : out.height, 640);
    GtImageFree(heap.heap(), &out);
  }
  const GtRect region = {500, 300, 300, 300};
  // Kind 0 prepares the face region and kind 1 the whole picture, which takes no region.
  for (int kind = 0; kind < 2; ++kind) {
    ForEachAllocationFailure(
        [&](TestHeap& h) {
          GtImage out;
          memset(&out, 0, sizeof(out));
          GradeImageJob job = {
              ZB_NOT_REQUESTED, kind, h.heap(), &p.image, kind == 0 ? &region : nullptr, &out};
          if (kind == 0) {
            PrepareGradeFaceImage(&job);
          } else {
            PrepareGradeImage(&job);
          }
          if (job.status != ZB_OK) {
            EXPECT_EQ(out.planes[0].data, nullptr);
          }
          // Runs after success and failure alike, which is why out is zeroed before the job is set
          // up.
          GtImageFree(h.heap(), &out);
          return job.status;
        },
        [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  }
}

TEST(GradeMarks, ExposureMark) {
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  // A bright, well exposed face: identity curves, levels 10 and 240.
  EXPECT_EQ(ExposureMark(identity, identity, ExposureLevelsFrom(10, 240, 10, 240)), 5);
  // A dark face (median 80, a = 4096): the two curves deviate by D = 4102.
  uint8_t whole[256];
  // The whole-picture curve at full strength, with the weights 2730 and 1366 that a = 4096
  // produces.
  for (int i = 0; i < 256; ++i)
    whole[i] = static_cast<uint8_t>((2730 * kExposureToneCurve[i] + 1366 * i) / 4096);
  int32_t D = 0;
  // The face curve counts three times as much as the whole-picture curve, and each entry is
  // truncated before summing. At 128 the deviations are 15 and 24, which adds (15 + 72) >> 2 = 21.
  for (int i = 0; i < 256; ++i)
    D += (std::abs(whole[i] - i) + 3 * std::abs(kExposureToneCurve[i] - i)) >> 2;
  EXPECT_EQ(D, 4102);
  EXPECT_EQ(ExposureMark(whole, kExposureToneCurve, ExposureLevelsFrom(20, 230, 20, 230)), 2);
  // No spread and the strongest curves: the lowest mark.
  EXPECT_EQ(ExposureMark(whole, kExposureToneCurve, ExposureLevelsFrom(120, 130, 120, 130)), 1);
  // Curves stuck at 255 deviate far more, by 32640 in the same measure, and the mark still has to
  // stop at 1.
  uint8_t flat[256];
  memset(flat, 255, sizeof(flat));
  EXPECT_EQ(ExposureMark(flat, flat, ExposureLevelsFrom(120, 130, 120, 130)), 1);
}

// The mark depends on the size of the deviation from the neutral gain 1024, not its sign. It drops
// at 32, 48, 64 and 80, and stays at 1 beyond that.
TEST(GradeMarks, WhiteBalanceMark) {
  const struct {
    int32_t deviation;  // on every entry 50..219 of every table
    int mark;
  } rows[] = {{0, 5}, {31, 5}, {32, 4}, {-40, 4}, {48, 3}, {64, 2}, {79, 2}, {80, 1}, {-500, 1}};
  for (const auto& r : rows) {
    int32_t g[256];
    // The entries outside 50 to 219 hold a wildly wrong gain, so including them in the measure
    // would spoil the expected marks.
    for (int i = 0; i < 256; ++i) g[i] = i >= 50 && i <= 219 ? 1024 + r.deviation : 9999;
    EXPECT_EQ(WhiteBalanceMark(g, g, g), r.mark) << r.deviation;
  }
}

}  // namespace
