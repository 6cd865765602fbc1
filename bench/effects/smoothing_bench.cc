// Skin smoothing on large photos, one thread. The photo is the grace_hopper
// fixture enlarged (bilinear) so that its face is 1,000 pixels wide, on a
// 4000 x 3000 canvas whose surroundings repeat the photo's edges; the 3 and
// 0.75 megapixel cases scale the whole canvas (face 500 and 250 pixels), and
// one 12-megapixel case has a 300-pixel face (the smallest the face intake
// keeps on a photo of that size) to show how the cost follows the face
// rather than the photo.
//
// Counters: ms per call (the benchmark's time), peak_bytes (the most bytes
// the beautifier's heap held at once during the call), image_bytes (the NV21
// image), peak_share (peak_bytes / image_bytes) and changed_px (luma pixels
// the call changed; changed_chroma, the chroma bytes, stays 0).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "bench_scene.h"
#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "zb/beautifier.h"

namespace {

using fxbench::PeakHeap;
using fxbench::Scene;
using fxbench::SceneFor;
using fxbench::SetCounters;

// Through Process, as the engine calls it: binding (NV21 to NV12 and back),
// face intake, the pipeline's slot of effect 0.
void BM_SmoothingProcess(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = sizeof(c);
  c.flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c.smoothingQuality = 3;
  c.smoothing = {sizeof(c.smoothing), 128, {0, 0, 0}, 1, 1};
  ZbBeautifier* b = nullptr;
  if (ZbBeautifierCreate(&heap.base, &c, &b) != ZB_OK) {
    state.SkipWithError("create failed");
    return;
  }
  ZbFaceInput face;
  memset(&face, 0, sizeof(face));
  face.size = kZbFaceInputSize;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  int64_t peak = 0;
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
    if (r != ZB_OK || report == nullptr || report->statuses[ZB_EFFECT_SKIN_SMOOTHING] != ZB_OK) {
      fprintf(stderr, "Process %d, smoothing %d\n", r,
              report ? report->statuses[ZB_EFFECT_SKIN_SMOOTHING] : 0);
      state.SkipWithError("smoothing did not apply");
    }
    ReleaseEffectReport(report);
    peak = std::max(peak, heap.peak - base);
  }
  b->methods->Destroy(b);
  SetCounters(state, sc, work, peak);
}
BENCHMARK(BM_SmoothingProcess)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The effect alone on a hand-built record (no binding, no intake).
void BM_SmoothingEffect(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  int64_t peak = 0;
  fxkit::FaceSpec face;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    {
      fxkit::HandBuiltBeautifier rec(&heap.base, &work.img, {face});
      rec->smoothingLevel = 128;
      rec->smoothingType = 1;
      rec->smoothingMode = 1;
      rec->smoothingQuality = 3;
      heap.peak = heap.live;
      state.ResumeTiming();
      if (ApplySkinSmoothing(rec.get()) != ZB_OK) state.SkipWithError("smoothing did not apply");
      state.PauseTiming();
      peak = std::max(peak, heap.peak);
      rec.Release();
    }
    state.ResumeTiming();
  }
  SetCounters(state, sc, work, peak);
}
BENCHMARK(BM_SmoothingEffect)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
