// Catchlight, eyeshadow and mascara on the 12-megapixel NV21 photo with one
// face 1,000 pixels wide (and the smaller scenes of the smoothing
// benchmark), one thread, each effect alone on a hand-built record bound
// once (the binding's NV21 swap is not timed). The catchlight's iris
// geometry is the photo's annotated irises carried onto the scene.
//
// Counters: peak_bytes (the most bytes the effect's heap held at once),
// changed_px (pixels whose luma or chroma changed).
#include <benchmark/benchmark.h>

#include <string.h>

#include <algorithm>

#include "bench_scene.h"
#include "fx/eye_makeup.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "gt/rect.h"

namespace {

using fxbench::kSceneNames;
using fxbench::PeakHeap;
using fxbench::Scene;
using fxbench::SceneFor;

enum Effect { kCatchlight, kEyeshadow, kMascara };

// The annotated irises of the scene's photo, relative to the record's face
// as the catchlight sees it.
FaceAnalysis IrisRecord(const Scene& sc, const ZbBeautifier* b) {
  const fxkit::Annotation& a = fxkit::FindFixture("grace_hopper")->annotation;
  const double s = static_cast<double>(sc.face.width) / a.face.width;
  const int32_t dx = sc.face.x - static_cast<int32_t>(a.face.x * s);
  const int32_t dy = sc.face.y - static_cast<int32_t>(a.face.y * s);
  GtRect face;
  const int32_t sx = static_cast<int32_t>((int64_t{b->processedWidth} << 10) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((int64_t{b->processedHeight} << 10) / b->detectionHeight);
  ScaleRectQ10(&b->faceWork[0].input.face, &face, sx, sy);
  FaceAnalysis rec;
  memset(&rec, 0, sizeof(rec));
  rec.id = b->faceWork[0].input.id;
  rec.catchlightFaceWidth = face.width;
  rec.catchlightDone = rec.catchlightValid = 1;
  EyeRecord* eyes[2] = {&rec.catchlightLeftEye, &rec.catchlightRightEye};
  const fxkit::Circle* irises[2] = {&a.leftIris, &a.rightIris};
  for (int e = 0; e < 2; ++e) {
    const int32_t x = static_cast<int32_t>(irises[e]->x * s) + dx;
    const int32_t y = static_cast<int32_t>(irises[e]->y * s) + dy;
    const int32_t r = static_cast<int32_t>(irises[e]->radius * s);
    eyes[e]->found = 1;
    eyes[e]->irisX = x - face.x;
    eyes[e]->irisY = y - face.y;
    eyes[e]->irisRadius = r;
    eyes[e]->upperLid = eyes[e]->irisY - r;
    eyes[e]->lowerLid = eyes[e]->irisY + r;
  }
  return rec;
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
  ZbBeautifier* b = rec.get();
  FaceAnalysis analysis = IrisRecord(sc, b);
  b->faceAnalysis = &analysis;
  b->faceAnalysisCount = 1;
  b->catchlightLevel = 200;
  b->catchlightType = 2;
  b->eyeshadowLevel = 200;
  b->eyeshadowType = 1;
  const uint8_t violet[3] = {100, 170, 160};
  for (auto& c : b->eyeshadowColours) memcpy(c, violet, 3);
  b->mascaraLevel = 200;
  b->mascaraTopType = 2;
  b->mascaraBottomType = 3;
  fxbench::MeasureBound(state, heap, work, [&] {
    return e == kCatchlight  ? ApplyCatchlight(b)
           : e == kEyeshadow ? ApplyEyeshadow(b)
                             : ApplyMascara(b);
  });
  b->faceAnalysis = nullptr;
}

void BM_Catchlight(benchmark::State& s) { RunEffect(s, kCatchlight); }
void BM_Eyeshadow(benchmark::State& s) { RunEffect(s, kEyeshadow); }
void BM_Mascara(benchmark::State& s) { RunEffect(s, kMascara); }
BENCHMARK(BM_Catchlight)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eyeshadow)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mascara)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
