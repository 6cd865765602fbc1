// Eyes enlargement and face slimming at level 200 on the 12-megapixel NV21
// photo with one face 1,000 pixels wide and on the same photo scaled to 3
// megapixels (face 500), each effect alone on a hand-built record with the
// face-analysis record of the annotated face (irises and contour), as the
// pipeline calls it after the analysis. Face slimming warps on its four
// stripe threads per band.
//
// Counters: ms per call (the benchmark's time), peak_bytes (the most bytes
// the beautifier's heap held at once during the call) and changed_px (luma
// pixels the call changed).
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>

#include "bench_scene.h"
#include "fx/eye_lens.h"
#include "fx/mesh_warp.h"
#include "fxkit/analysis.h"
#include "fxkit/beautifier.h"
#include "zb/beautifier.h"

namespace {

using fxbench::PeakHeap;
using fxbench::Scene;
using fxbench::SceneFor;

void Run(benchmark::State& state, ZbEffectRoutine apply, void (*set)(ZbBeautifier*)) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  const FaceAnalysis analysis = fxkit::AnnotatedFaceAnalysis(sc.annotation, 0);
  const int64_t peak = fxbench::MeasureAlone(state, sc, heap, work,
                                             [&analysis, set](fxkit::HandBuiltBeautifier& rec) {
                                               rec.SetFaceAnalysis({analysis});
                                               set(rec.get());
                                             },
                                             apply);
  int64_t changed = 0;
  for (size_t i = 0; i < work.planes[0].size(); ++i) {
    changed += work.planes[0][i] != sc.image.planes[0][i];
  }
  state.counters["changed_px"] = static_cast<double>(changed);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.SetLabel(fxbench::kSceneNames[state.range(0)]);
}

void BM_EyesEnlargement(benchmark::State& state) {
  Run(state, ApplyEyesEnlargement, [](ZbBeautifier* b) { b->eyesEnlargementLevel = 200; });
}
BENCHMARK(BM_EyesEnlargement)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_FaceSlimming(benchmark::State& state) {
  Run(state, ApplyFaceSlimming, [](ZbBeautifier* b) { b->slimmingLevel = 200; });
}
BENCHMARK(BM_FaceSlimming)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
