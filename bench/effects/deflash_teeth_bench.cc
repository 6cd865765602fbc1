// Deflash (effect 5) and teeth whitening (effect 2) on the 12-megapixel
// photo with one 1,000-pixel face, one thread, alone on a hand-built record
// and through Process. Deflash runs on the Grace Hopper photo with two flash
// spots painted on forehead and nose before it is enlarged; teeth whitening
// on the astronaut photo, whose teeth show, its record's mouth analysis made
// before the timing (Process times it with the effect). Counters as in
// bench_scene.h.
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "bench_process.h"
#include "bench_scene.h"
#include "fx/deflash.h"
#include "fx/teeth.h"
#include "fxkit/beautifier.h"
#include "fxkit/paint.h"
#include "zb/beautifier.h"
#include "zbkit/facerecords.h"

namespace {

using fxbench::PeakHeap;
using fxbench::Scene;
using fxbench::SetCounters;

enum Which { kDeflash, kTeeth };

const Scene& SceneOf(Which w) {
  static const Scene flashed = [] {
    const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
    const fxkit::Annotation& a = f->annotation;
    const int32_t sigma = a.face.width / 14;
    const fxkit::Fixture painted = fxkit::WithFlashSpots(
        *f, {{fxkit::ForeheadCentre(a), sigma, 0.8}, {fxkit::NoseTip(a), sigma, 0.7}});
    return fxbench::MakeScene(4000, 3000, 1000, painted);
  }();
  static const Scene astronaut =
      fxbench::MakeScene(4000, 3000, 1000, *fxkit::FindFixture("astronaut"));
  return w == kDeflash ? flashed : astronaut;
}

// The mouth analysis of every record into a cache on the default heap.
struct MouthCache {
  std::vector<FaceAnalysis> records;
  void Fill(ZbBeautifier* b) {
    records.assign(static_cast<size_t>(b->faceWorkCount), FaceAnalysis{});
    Heap* heap = b->heap;
    b->heap = &DefaultHeap;
    const int32_t sx = static_cast<int32_t>((int64_t{b->processedWidth} << 10) / b->detectionWidth);
    const int32_t sy = static_cast<int32_t>((int64_t{b->processedHeight} << 10) / b->detectionHeight);
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      memset(&records[i], 0, sizeof(FaceAnalysis));
      records[i].id = b->faceWork[i].input.id;
      FaceWork work = b->faceWork[i];
      ScaleFaceRecord(&b->faceWork[i].input, &work.input, sx, sy);
      AnalyzeMouth(b, &b->boundImage, &work, &records[i]);
    }
    b->heap = heap;
    b->faceAnalysis = records.data();
    b->faceAnalysisCount = b->faceWorkCount;
  }
  void Empty(ZbBeautifier* b) {
    b->faceAnalysis = nullptr;
    b->faceAnalysisCount = 0;
    for (FaceAnalysis& a : records) {
      HeapFree(&DefaultHeap, a.mouthUpperPath);
      HeapFree(&DefaultHeap, a.mouthLowerPath);
      HeapFree(&DefaultHeap, a.mouthCentrePath);
    }
    records.clear();
  }
};

void RunAlone(benchmark::State& state, Which w) {
  const Scene& sc = SceneOf(w);
  fxkit::Image work = sc.image;
  PeakHeap heap;
  MouthCache cache;
  const int64_t peak = fxbench::MeasureAlone(
      state, sc, heap, work,
      [w, &cache](fxkit::HandBuiltBeautifier& rec) {
        if (w == kDeflash) {
          rec->deflashLevel = 200;
        } else {
          rec->teethWhiteningLevel = 200;
          cache.Fill(rec.get());
        }
      },
      w == kDeflash ? ApplyDeflash : ApplyTeethWhitening,
      [&cache](ZbBeautifier* b) { cache.Empty(b); });
  SetCounters(state, sc, work, peak);
}

void RunProcess(benchmark::State& state, Which w) {
  const Scene& sc = SceneOf(w);
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = sizeof(c);
  c.flags = ZB_CONFIG_KEEP_SMALL_FACES;
  const int32_t effect = w == kDeflash ? ZB_EFFECT_DEFLASH : ZB_EFFECT_TEETH_WHITENING;
  if (w == kDeflash) {
    c.deflash = {sizeof(c.deflash), 200, {0, 0, 0}};
  } else {
    c.teethWhitening = {sizeof(c.teethWhitening), 200, {0, 0, 0}};
  }
  fxbench::MeasureProcess(state, sc, c, effect, true);
}

void BM_DeflashEffect(benchmark::State& state) { RunAlone(state, kDeflash); }
void BM_TeethWhiteningEffect(benchmark::State& state) { RunAlone(state, kTeeth); }
void BM_DeflashProcess(benchmark::State& state) { RunProcess(state, kDeflash); }
void BM_TeethWhiteningProcess(benchmark::State& state) { RunProcess(state, kTeeth); }
// Argument 0: the 12-megapixel scene (the counters' label).
BENCHMARK(BM_DeflashEffect)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TeethWhiteningEffect)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflashProcess)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TeethWhiteningProcess)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
