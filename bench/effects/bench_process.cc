// One effect through Process on a benchmark scene (see bench_process.h).
#include "bench_process.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace fxbench {

// Times one effect the way the whole pipeline runs it. A face input is built from the scene, then
// one beautifier, configured at creation, processes the same private copy of the photo in each
// iteration. The copy is restored with the clock stopped, and the last result stays in it for the
// closing counters.
ZbFaceInput FaceInputOf(const Scene& sc, bool withLandmarks) {
  ZbFaceInput face;
  memset(&face, 0, sizeof(face));
  face.size = kZbFaceInputSize;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  if (withLandmarks) {
    face.landmarks = const_cast<GtPoint*>(sc.landmarks.data());
    face.landmarkCount = static_cast<int32_t>(sc.landmarks.size());
  }
  return face;
}

void MeasureProcess(benchmark::State& state, const Scene& sc, const ZbConfig& config,
                    int32_t effect, bool withLandmarks, const char* error) {
  fxkit::Image work = sc.image;
  PeakHeap heap;
  ZbBeautifier* b = nullptr;
  if (ZbBeautifierCreate(&heap.base, &config, &b) != ZB_OK) {
    state.SkipWithError("create failed");
    return;
  }
  ZbFaceInput face = FaceInputOf(sc, withLandmarks);
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    heap.peak = heap.live;
    // Bytes held before the call are subtracted below, so peak counts just what a call adds: 500
    // held and a high-water mark of 800 give 300.
    const int64_t base = heap.live;
    state.ResumeTiming();
    EffectReport* report = nullptr;
    const int32_t r = b->methods->Process(b, 0, nullptr, &work.img, &face, 1, &report, nullptr,
                                          nullptr);
    if (r != ZB_OK || report == nullptr || report->statuses[effect] != ZB_OK) {
      fprintf(stderr, "Process %d, effect %d: %d\n", r, effect,
              report ? report->statuses[effect] : 0);
      state.SkipWithError(error);
    }
    ReleaseEffectReport(report);
    peak = std::max(peak, heap.peak - base);
  }
  b->methods->Destroy(b);
  SetCounters(state, sc, work, peak);
}

}  // namespace fxbench
