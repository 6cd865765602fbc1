// Time per still image on a 320 x 240 frame (the engine's working copy of a
// 4:3 picture), single thread: the engine's full view schedule (twelve rolls,
// half profile and profile) and an upright-frontal-only schedule, with the
// compiled-in model set ("shipped") and with the synthetic test model.
#include <benchmark/benchmark.h>

#include <vector>

#include "dq_internal.h"
#include "synthetic_model.h"

namespace {

const int16_t kEngineAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, 8191};
const int16_t kUpright[] = {0, 8191};

void Run(benchmark::State& state, bool full, bool synthetic) {
  DqSetModelSetForTesting(synthetic ? SyntheticModelSet() : nullptr);
  DqParams p{};
  p.size = sizeof(DqParams);
  p.flags = 0x822 | (full ? 0 : (DQ_FLAG_NO_HALF_PROFILE | DQ_FLAG_NO_PROFILE));
  p.searchWidth = p.searchHeight = 100;
  p.angles = full ? kEngineAngles : kUpright;
  DqDetector* d = nullptr;
  if (DqDetectorCreate(&DefaultHeap, &p, &d) != 0) {
    state.SkipWithError("create");
    return;
  }
  const int32_t W = 320, H = 240;
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 2);
  FillBackground(px.data(), W, H, W, 5);
  DrawPattern(px.data(), W, H, W, 110, 100, 70, 0, kPatternFace);
  DrawPattern(px.data(), W, H, W, 230, 130, 50, 30, kPatternFace);
  // YUYV with neutral chroma, as the engine hands a camera frame.
  std::vector<uint8_t> yuyv(static_cast<size_t>(W) * H * 2);
  for (int32_t i = 0; i < W * H; ++i) {
    yuyv[2 * i] = px[i];
    yuyv[2 * i + 1] = 128;
  }
  DqImage im{};
  im.size = sizeof(DqImage);
  im.width = W;
  im.height = H;
  im.stride = 2 * W;
  im.format = DQ_FORMAT_YUYV;
  im.data = yuyv.data();
  int64_t faces = 0;
  for (auto _ : state) {
    const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
    faces = 0;
    for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) ++faces;
  }
  state.counters["faces"] = static_cast<double>(faces);
  DqOps(d)->Destroy(d);
  DqSetModelSetForTesting(nullptr);
}

void BM_StillFullSchedule(benchmark::State& s) { Run(s, true, false); }
void BM_StillUprightOnly(benchmark::State& s) { Run(s, false, false); }
void BM_StillFullScheduleSyntheticModel(benchmark::State& s) { Run(s, true, true); }
void BM_StillUprightOnlySyntheticModel(benchmark::State& s) { Run(s, false, true); }

BENCHMARK(BM_StillFullSchedule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillUprightOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFullScheduleSyntheticModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillUprightOnlySyntheticModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
