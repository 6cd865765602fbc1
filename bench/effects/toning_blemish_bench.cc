// Skin toning (type 5 toward an orange foundation, and type 1 around the
// face and everywhere) and blemish
// removal on the 12-megapixel photo with one 1,000-pixel face and on the
// 3-megapixel one (500-pixel face), one thread, alone on a hand-built record
// and through Process. Counters as in bench_scene.h.
#include <benchmark/benchmark.h>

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

enum Which { kFoundation, kToningType1, kToningEverywhere, kBlemish };

void Configure(ZbBeautifier* b, Which w) {
  switch (w) {
    case kFoundation:
      b->toningLevel = 200;
      b->toningType = 5;
      b->toningMode = 1;
      b->foundationCb = 72;
      b->foundationCr = 196;
      break;
    case kToningType1:
    case kToningEverywhere:
      b->toningLevel = 200;
      b->toningType = 1;
      b->toningMode = w == kToningType1 ? 1 : 2;
      break;
    case kBlemish:
      b->blemishLevel = 200;
      break;
  }
}

void RunAlone(benchmark::State& state, Which w) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  const ZbEffectRoutine apply = w == kBlemish ? ApplyBlemishRemoval : ApplySkinToning;
  const int64_t peak = fxbench::MeasureAlone(
      state, sc, heap, work, [w](fxkit::HandBuiltBeautifier& rec) { Configure(rec.get(), w); },
      apply);
  SetCounters(state, sc, work, peak);
}

void BM_FoundationEffect(benchmark::State& state) { RunAlone(state, kFoundation); }
void BM_ToningType1Effect(benchmark::State& state) { RunAlone(state, kToningType1); }
// Mode 2 tones every skin-coloured pixel of the photo: the whole mask is
// walked.
void BM_ToningEverywhereEffect(benchmark::State& state) { RunAlone(state, kToningEverywhere); }
void BM_BlemishEffect(benchmark::State& state) { RunAlone(state, kBlemish); }
BENCHMARK(BM_FoundationEffect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToningType1Effect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToningEverywhereEffect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlemishEffect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Through Process, as the engine calls it (binding NV21 to NV12 and back,
// face intake, the pipeline's slot).
void RunProcess(benchmark::State& state, Which w) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = sizeof(c);
  c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
  const int32_t effect = w == kBlemish ? ZB_EFFECT_BLEMISH : ZB_EFFECT_SKIN_TONING;
  if (w == kBlemish) {
    c.blemish = {sizeof(c.blemish), 200, {0, 0, 0}};
  } else {
    c.toning.size = sizeof(c.toning);
    c.toning.level = 200;
    c.toning.type = 5;
    c.toning.mode = 1;
    c.toning.r = 223;
    c.toning.g = 99;
    c.toning.b = 29;
  }
  fxbench::MeasureProcess(state, sc, c, effect, false);
}

void BM_FoundationProcess(benchmark::State& state) { RunProcess(state, kFoundation); }
void BM_BlemishProcess(benchmark::State& state) { RunProcess(state, kBlemish); }
BENCHMARK(BM_FoundationProcess)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlemishProcess)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
