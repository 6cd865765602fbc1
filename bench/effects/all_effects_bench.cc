// The whole Process with all seventeen effects at level 128 (types, modes and
// colours at middle values) on the 12-megapixel NV21 photo with one face
// 1,000 pixels wide, one benchmark thread (the effects may run their own).
// The engine's detector, landmark fitter and face analysis run once before
// timing, as Java calls them before processing; each timed call restores the
// photo (untimed) and runs the beautifier's Process exactly as the engine's
// face processing does. Counters as in bench_scene.h, plus applied (the
// number of effects that reported 0), not_applicable (those that reported
// 97), result (Process's own result) and faces (the faces the detector
// found); peak_bytes counts the call's own allocations above what the engine
// held before it.
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>

#include "all_effects_settings.h"
#include "bench_scene.h"
#include "bex/engine.h"
#include "bex/settings.h"

namespace {

using fxbench::Scene;
using fxbench::SceneFor;
using fxbench::SetCounters;

void BM_AllEffectsProcess(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  fxbench::PeakHeap heap;
  BexEngine* e = nullptr;
  if (BexEngineCreate2(&heap.base, &e) != ZB_OK) {
    state.SkipWithError("create failed");
    return;
  }
  BexFaceRecord* faces = nullptr;
  int32_t n = 0;
  if (BexEngineDetectFaces(e, &work.img, &faces, &n) != ZB_OK || n < 1 ||
      BexEngineAnalyzeFaces(e, &work.img, faces, n) != ZB_OK) {
    if (faces != nullptr) BexEngineReleaseFaces(e, faces, n);
    BexEngineDestroy(e);
    state.SkipWithError("no analysed face");
    return;
  }
  const BexConfigRecord settings = AllEffectsAtMiddle();
  for (int32_t i = 0; i < n; ++i) CopyEditableLandmarks(&faces[i]);
  ZbFaceInput* inputs = BuildZbFaceInputs(e, &work.img, faces, n);
  ZbConfig config;
  ZbConfigFromBexConfig(&settings, &config);
  ZbBeautifier* b = e->beautifier;
  if (inputs == nullptr || b->methods->SetConfiguration(b, &config) != ZB_OK) {
    if (inputs != nullptr) HeapFree(e->heap, inputs);
    BexEngineReleaseFaces(e, faces, n);
    BexEngineDestroy(e);
    state.SkipWithError("cannot configure");
    return;
  }
  int32_t result = 0, applied = 0, nothing = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int p = 0; p < 3; ++p) {
      if (!sc.image.planes[p].empty()) {
        memcpy(work.planes[p].data(), sc.image.planes[p].data(), sc.image.planes[p].size());
      }
    }
    heap.peak = heap.live;
    const int64_t base = heap.live;
    state.ResumeTiming();
    EffectReport* report = nullptr;
    result = b->methods->Process(b, 0, nullptr, &work.img, inputs, n, &report, nullptr, nullptr);
    applied = nothing = 0;
    if (report != nullptr) {
      for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) {
        applied += report->statuses[k] == ZB_OK;
        nothing += report->statuses[k] == ZB_NOT_APPLICABLE;
      }
    }
    ReleaseEffectReport(report);
    peak = std::max(peak, heap.peak - base);
  }
  HeapFree(e->heap, inputs);
  BexEngineReleaseFaces(e, faces, n);
  BexEngineDestroy(e);
  SetCounters(state, sc, work, peak);
  state.counters["applied"] = applied;
  state.counters["not_applicable"] = nothing;
  state.counters["result"] = result;
  state.counters["faces"] = n;
}
BENCHMARK(BM_AllEffectsProcess)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
