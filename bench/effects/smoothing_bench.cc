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

#include "bench_process.h"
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
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = sizeof(c);
  c.flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c.smoothingQuality = 3;
  c.smoothing = {sizeof(c.smoothing), 128, {0, 0, 0}, 1, 1};
  fxbench::MeasureProcess(state, sc, c, ZB_EFFECT_SKIN_SMOOTHING, false,
                          "smoothing did not apply");
}
BENCHMARK(BM_SmoothingProcess)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The effect alone on a hand-built record (no binding, no intake).
void BM_SmoothingEffect(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  const int64_t peak = fxbench::MeasureAlone(
      state, sc, heap, work,
      [](fxkit::HandBuiltBeautifier& rec) {
        rec->smoothingLevel = 128;
        rec->smoothingType = 1;
        rec->smoothingMode = 1;
        rec->smoothingQuality = 3;
      },
      ApplySkinSmoothing, {}, "smoothing did not apply");
  SetCounters(state, sc, work, peak);
}
BENCHMARK(BM_SmoothingEffect)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
