// Teeth whitening after the beautifier's own mouth analysis: through Process
// on the astronaut photo (its teeth show) in every layout, and the
// allocation-failure sweep of the effect on a hand-built record whose
// analysis cache the real mouth analysis filled.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "annotated_face.h"
#include "../src/analysis.h"
#include "fx/teeth.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "fxkit/sweep.h"
#include "test_heap.h"
#include "test_util.h"
#include "zbkit/facerecords.h"

namespace {

// The mean yellowness of a region: how far Cb lies below 128.
double Yellowness(const fxkit::Image& image, const fxkit::Mask& m) {
  const fxkit::Image x = fxkit::As444(image);
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < x.height(); ++y) {
    for (int32_t c = 0; c < x.width(); ++c) {
      if (!m.inside[static_cast<size_t>(y) * m.width + c]) continue;
      sum += std::max(0, 128 - x.Row(1, y)[c]);
      ++n;
    }
  }
  return n > 0 ? sum / n : 0;
}

// At level 200 the teeth brighten by at least 8 and lose yellow, the lips
// change less than the teeth, and nothing outside the mouth box changes;
// NV12, NV21 and I420 give the same pixels.
TEST(TeethWhiteningThroughProcess, AstronautAtLevel200) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  ASSERT_NE(f, nullptr);
  const fxkit::Annotation& a = f->annotation;
  std::vector<GtPoint> landmarks = fxkit::LandmarkBuffer(a);
  const int32_t W = f->image.width(), H = f->image.height();
  const fxkit::Mask teeth = fxkit::RegionMask(a, fxkit::Region::kTeeth, W, H);
  const fxkit::Mask lips = fxkit::RegionMask(a, fxkit::Region::kLips, W, H);
  std::vector<fxkit::Image> planar420;
  for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV,
                          GT_FORMAT_YUV444_PLANAR}) {
    TestHeap heap;
    ZbConfig c = AllPresentConfig();
    c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
    c.teethWhitening = {sizeof(c.teethWhitening), 200, {0, 0, 0}};
    ZbBeautifier* b = nullptr;
    ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
    ZbFaceInput face = AnnotatedFace(a, landmarks);
    const fxkit::Image before = fxkit::ConvertTo(f->image, format);
    fxkit::Image image = before;
    EffectReport* report = nullptr;
    EXPECT_EQ(b->methods->Process(b, 0, nullptr, &image.img, &face, 1, &report, nullptr, nullptr),
              ZB_OK);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->statuses[ZB_EFFECT_TEETH_WHITENING], ZB_OK) << fxkit::FormatName(format);
    ReleaseEffectReport(report);
    b->methods->Destroy(b);
    EXPECT_EQ(heap.liveBlocks(), 0);
    ASSERT_EQ(image.img.format, format);

    const fxkit::RegionMetrics t = fxkit::MeasureRegion(before, image, teeth);
    const fxkit::RegionMetrics l = fxkit::MeasureRegion(before, image, lips);
    const double yBefore = Yellowness(before, teeth), yAfter = Yellowness(image, teeth);
    const int64_t outside = fxkit::ChangedOutside(before, image, {a.mouth});
    printf("  %-5s teeth: Y %+.2f, yellowness %.2f -> %.2f; lips: Y %+.2f Cb %+.2f Cr %+.2f; "
           "%lld changed outside the mouth box\n",
           fxkit::FormatName(format), t.meanChangeY, yBefore, yAfter, l.meanChangeY,
           l.meanChangeCb, l.meanChangeCr, static_cast<long long>(outside));
    EXPECT_GE(t.meanChangeY, 8.0) << fxkit::FormatName(format);
    EXPECT_LT(yAfter, yBefore) << fxkit::FormatName(format);
    EXPECT_LT(std::abs(l.meanChangeY), t.meanChangeY) << fxkit::FormatName(format);
    EXPECT_LT(std::abs(l.meanChangeCb), std::abs(t.meanChangeCb) + 1e-9) << fxkit::FormatName(format);
    EXPECT_EQ(outside, 0) << fxkit::FormatName(format);
    if (format == GT_FORMAT_NV12 || format == GT_FORMAT_NV21 || format == GT_FORMAT_I420) {
      planar420.push_back(fxkit::As444(image));
    }
  }
  ASSERT_EQ(planar420.size(), 3u);
  EXPECT_TRUE(fxkit::SameBytes(planar420[0], planar420[1]));
  EXPECT_TRUE(fxkit::SameBytes(planar420[0], planar420[2]));
}

// Teeth whitening on a hand-built record: before the effect, the real
// mouth analysis fills the record's analysis cache through the default heap
// (so that a sweep over the effect's heap counts the effect alone); the
// cache is emptied again after it.
int32_t AnalyseAndWhiten(ZbBeautifier* b) {
  Heap* effectHeap = b->heap;
  std::vector<FaceAnalysis> cache(static_cast<size_t>(b->faceWorkCount));
  b->heap = &DefaultHeap;
  const int32_t sx = static_cast<int32_t>((int64_t{b->processedWidth} << 10) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((int64_t{b->processedHeight} << 10) / b->detectionHeight);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    memset(&cache[i], 0, sizeof(FaceAnalysis));
    cache[i].id = b->faceWork[i].input.id;
    // The analysis takes the face in image pixels.
    FaceWork work = b->faceWork[i];
    ScaleFaceRecord(&b->faceWork[i].input, &work.input, sx, sy);
    AnalyzeMouth(b, &b->boundImage, &work, &cache[i]);
  }
  b->heap = effectHeap;
  b->faceAnalysis = cache.data();
  b->faceAnalysisCount = b->faceWorkCount;
  const int32_t r = ApplyTeethWhitening(b);
  b->faceAnalysis = nullptr;
  b->faceAnalysisCount = 0;
  for (FaceAnalysis& a : cache) {
    HeapFree(&DefaultHeap, a.mouthUpperPath);
    HeapFree(&DefaultHeap, a.mouthLowerPath);
    HeapFree(&DefaultHeap, a.mouthCentrePath);
  }
  return r;
}

void ConfigureTeeth(ZbBeautifier* b, uint8_t level, const uint8_t*) { b->teethWhiteningLevel = level; }

// The face boxes: the mouth's mask never leaves them on the fixtures.
std::vector<GtRect> FaceBoxes(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) out.push_back(b->faceWork[i].input.face);
  return out;
}

const fxkit::EffectUnderTest& TeethEffect() {
  static const fxkit::EffectUnderTest e = {"teeth", AnalyseAndWhiten, ConfigureTeeth, FaceBoxes,
                                           false, {ZB_OK}};
  return e;
}

TEST(TeethWhitening, EveryAllocationFailure) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_YUV422_PLANAR}) {
    const int64_t n = fxkit::SweepAllocationFailures(TeethEffect(), 200, *f, format, {ZB_NO_MEMORY});
    printf("teeth whitening on %s %s: %lld allocations\n", f->name.c_str(), fxkit::FormatName(format),
           static_cast<long long>(n));
    EXPECT_GE(n, 4);
  }
}

// The same hand-built runs in the five layouts of the effect table agree
// with Process: the teeth brighten.
TEST(TeethWhitening, HandBuiltRecordOnTheAstronaut) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  ASSERT_NE(f, nullptr);
  const uint8_t colour[3] = {0, 0, 0};
  for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_I420, GT_FORMAT_YUYV,
                          GT_FORMAT_YUV444_PLANAR}) {
    const fxkit::EffectRun run = fxkit::RunEffect(TeethEffect(), 200, colour, *f, format);
    EXPECT_EQ(run.status, ZB_OK) << fxkit::FormatName(format);
    const fxkit::RegionMetrics t = fxkit::MeasureRegion(
        run.before, run.after,
        fxkit::RegionMask(f->annotation, fxkit::Region::kTeeth, f->image.width(), f->image.height()));
    EXPECT_GE(t.meanChangeY, 8.0) << fxkit::FormatName(format);
  }
}

}  // namespace
