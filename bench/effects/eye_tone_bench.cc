// Eye circles, eyes enhancement and blush on the 12-megapixel NV21 photo with
// one face 1,000 pixels wide (and the smaller scenes of the smoothing
// benchmark), one thread: each effect alone on a hand-built record bound
// once (blush with a face-analysis record holding the cheeks below the eyes,
// where the analysis puts them), each through Process (binding, intake, the
// real face analysis, the slot), and the whole Process with every effect's
// level at 128.
//
// Counters as in bench_scene.h.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "bench_process.h"
#include "bench_scene.h"
#include "fx/blush.h"
#include "fx/eye_tone.h"
#include "fxkit/beautifier.h"
#include "fxkit/regions.h"
#include "test_util.h"
#include "zb/beautifier.h"
#include "zbkit/facerecords.h"

namespace {

using fxbench::PeakHeap;
using fxbench::Scene;
using fxbench::SceneFor;
using fxbench::SetCounters;

enum Effect { kEyeCircles, kEyesEnhancement, kBlush };

// Cheeks one eye box each, below the eyes by 0.6 of the eye distance.
void CheekRecord(const ZbBeautifier* b, const Scene& sc, FaceAnalysis* rec) {
  memset(rec, 0, sizeof(*rec));
  rec->id = b->faceWork[0].input.id;
  rec->blushDone = 1;
  rec->blushFaceWidth = sc.face.width;
  const int32_t down = (sc.rightEye.x - sc.leftEye.x) * 6 / 10;
  rec->leftCheekRect = {sc.leftEye.x, sc.leftEye.y + down, sc.leftEye.width, sc.leftEye.height};
  rec->rightCheekRect = {sc.rightEye.x, sc.rightEye.y + down, sc.rightEye.width,
                         sc.rightEye.height};
}

void RunEffect(benchmark::State& state, Effect e) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  fxkit::HandBuiltBeautifier rec(&heap.base, &work.img, {fxbench::FaceSpecOf(sc, false)});
  if (rec.status() != ZB_OK) {
    state.SkipWithError("cannot bind");
    return;
  }
  ZbBeautifier* b = rec.get();
  b->eyeCirclesLevel = 200;
  b->eyesEnhancementLevel = 200;
  b->blushLevel = 200;
  b->blushColour[0] = 150;
  b->blushColour[1] = 112;
  b->blushColour[2] = 178;
  FaceAnalysis cheeks;
  CheekRecord(b, sc, &cheeks);
  b->faceAnalysis = &cheeks;
  b->faceAnalysisCount = 1;
  ZbFaceInput caller;
  ScaleFaceRecord(&b->faceWork[0].input, &caller, b->detectionToProcessedX,
                  b->detectionToProcessedY);
  fxbench::MeasureBound(state, heap, work, [&] {
    return e == kEyeCircles        ? ApplyEyeCircles(b, &caller, 1)
           : e == kEyesEnhancement ? ApplyEyesEnhancement(b)
                                   : ApplyBlush(b);
  });
  b->faceAnalysis = nullptr;
  b->faceAnalysisCount = 0;
}

void BM_EyeCircles(benchmark::State& s) { RunEffect(s, kEyeCircles); }
void BM_EyesEnhancement(benchmark::State& s) { RunEffect(s, kEyesEnhancement); }
void BM_Blush(benchmark::State& s) { RunEffect(s, kBlush); }
BENCHMARK(BM_EyeCircles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyesEnhancement)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blush)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Through Process with the scene's landmarks: one effect at level 200
// (range 1: 0 eye circles, 1 eyes enhancement, 2 blush), or every level at
// 128 (range 1: 3).
void BM_Process(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  const int which = static_cast<int>(state.range(1));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
  if (which == 0) c.eyeCircles.level = 200;
  if (which == 1) c.eyesEnhancement.level = 200;
  if (which == 2) c.blush = {sizeof(c.blush), 200, 230, 120, 130};
  if (which == 3) EnableAll(&c, 128);
  ZbBeautifier* b = nullptr;
  if (ZbBeautifierCreate(&heap.base, &c, &b) != ZB_OK) {
    state.SkipWithError("create failed");
    return;
  }
  std::vector<GtPoint> landmarks = sc.landmarks;
  ZbFaceInput face = fxbench::FaceInputOf(sc, false);
  face.landmarks = landmarks.data();
  face.landmarkCount = static_cast<int32_t>(landmarks.size());
  const int32_t effect = which == 0   ? ZB_EFFECT_EYE_CIRCLES
                         : which == 1 ? ZB_EFFECT_EYES_ENHANCEMENT
                                      : ZB_EFFECT_BLUSH;
  int64_t peak = 0;
  bool reported = false;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    heap.peak = heap.live;
    const int64_t base = heap.live;
    state.ResumeTiming();
    EffectReport* report = nullptr;
    const int32_t r = b->methods->Process(b, 0, nullptr, &work.img, &face, 1, &report, nullptr,
                                          nullptr);
    state.PauseTiming();
    // With every level set, effects that find nothing to do fold the
    // result to 99.
    const bool done = which == 3 ? (r == ZB_OK || r == ZB_PARTIAL) && report != nullptr
                                 : r == ZB_OK && report != nullptr &&
                                       report->statuses[effect] == ZB_OK;
    if (which == 3 && report != nullptr && !reported) {
      fprintf(stderr, "every level at 128: Process %d, statuses", r);
      for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) fprintf(stderr, " %d", report->statuses[k]);
      fprintf(stderr, "\n");
      reported = true;
    }
    if (!done) {
      fprintf(stderr, "Process %d, effect %d: %d\n", r, effect,
              report ? report->statuses[effect] : 0);
      ReleaseEffectReport(report);
      state.SkipWithError("the effect did not apply");
      break;
    }
    ReleaseEffectReport(report);
    peak = std::max(peak, heap.peak - base);
    state.ResumeTiming();
  }
  b->methods->Destroy(b);
  SetCounters(state, sc, work, peak);
}
BENCHMARK(BM_Process)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
