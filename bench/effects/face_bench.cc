// Lipstick, lip liner, lip sharpening and eyeliner on the 12-megapixel NV21
// photo with one face 1,000 pixels wide (and the smaller scenes of the
// smoothing benchmark), one thread, each effect alone on a hand-built record
// bound once (the binding's NV21 swap is not timed); and the decoding of the
// built-in templates, one at a time and all 36.
//
// Counters: ms per call, peak_bytes (the most bytes the effect's heap held at
// once), changed_px (pixels whose luma or chroma changed).
#include <benchmark/benchmark.h>

#include <string.h>

#include "bench_scene.h"
#include "fx/face.h"
#include "fx/templates.h"
#include "fxkit/beautifier.h"
#include "fxkit/regions.h"

namespace {

using fxbench::kSceneNames;
using fxbench::PeakHeap;
using fxbench::Scene;
using fxbench::SceneFor;

enum Effect { kLipstick, kLipliner, kLipSharpening, kEyeliner };

void Configure(ZbBeautifier* b, Effect e) {
  const uint8_t plum[3] = {80, 160, 190};
  switch (e) {
    case kLipstick:
      b->lipstickLevel = 200;
      memcpy(b->lipstickColour, plum, 3);
      break;
    case kLipliner:
      b->liplinerLevel = 200;
      memcpy(b->liplinerColour, plum, 3);
      break;
    case kLipSharpening:
      b->lipSharpeningLevel = 200;
      b->lipSharpeningType = 2;
      break;
    case kEyeliner:
      b->eyelinerLevel = 200;
      b->eyelinerType = 3;
      break;
  }
}

int32_t Apply(ZbBeautifier* b, Effect e) {
  switch (e) {
    case kLipstick: return ApplyLipstick(b);
    case kLipliner: return ApplyLipliner(b);
    case kLipSharpening: return ApplyLipSharpening(b);
    case kEyeliner: return ApplyEyeliner(b);
  }
  return ZB_FAILED;
}

void RunEffect(benchmark::State& state, Effect e) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  fxkit::HandBuiltBeautifier rec(&heap.base, &work.img, {fxbench::FaceSpecOf(sc, true)});
  if (rec.status() != ZB_OK) {
    state.SkipWithError("cannot bind");
    return;
  }
  Configure(rec.get(), e);
  // The bound planes, NV12 now: restored before every call.
  fxbench::MeasureBound(state, heap, work, [&] { return Apply(rec.get(), e); });
}

void BM_Lipstick(benchmark::State& s) { RunEffect(s, kLipstick); }
void BM_Lipliner(benchmark::State& s) { RunEffect(s, kLipliner); }
void BM_LipSharpening(benchmark::State& s) { RunEffect(s, kLipSharpening); }
void BM_Eyeliner(benchmark::State& s) { RunEffect(s, kEyeliner); }
BENCHMARK(BM_Lipstick)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lipliner)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LipSharpening)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eyeliner)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The 36 templates in store order.
const TemplateEntry* Entry(int32_t i) {
  if (i < 12) return kEyeshadowTemplates.entries[i];
  if (i < 24) return kMascaraTemplates.entries[i - 12];
  if (i < 30) return kEyelinerTemplates.entries[i - 24];
  if (i < 31) return kEyeCirclesTemplate.entries[0];
  return kCatchlightTemplates[i - 31];
}

void BM_DecodeTemplate(benchmark::State& state) {
  const TemplateEntry* e = Entry(static_cast<int32_t>(state.range(0)));
  uint32_t length = 0;
  for (auto _ : state) {
    uint8_t* block = DecodeTemplate(&DefaultHeap, e->packed, &length);
    benchmark::DoNotOptimize(block);
    HeapFree(&DefaultHeap, block);
  }
  state.counters["bytes"] = static_cast<double>(length);
  state.counters["stream"] = static_cast<double>(e->packed->streamLength);
}
BENCHMARK(BM_DecodeTemplate)->DenseRange(0, 35)->Unit(benchmark::kMicrosecond);

void BM_DecodeAll36Templates(benchmark::State& state) {
  for (auto _ : state) {
    for (int32_t i = 0; i < 36; ++i) {
      uint32_t length = 0;
      uint8_t* block = DecodeTemplate(&DefaultHeap, Entry(i)->packed, &length);
      benchmark::DoNotOptimize(block);
      HeapFree(&DefaultHeap, block);
    }
  }
}
BENCHMARK(BM_DecodeAll36Templates)->Unit(benchmark::kMillisecond);

}  // namespace
