// Preprocessing, grades and recommended settings on large photos. The photo
// is the grace_hopper fixture enlarged (bilinear) on a 4000 x 3000 canvas
// whose surroundings repeat the photo's edges (face 1,000 pixels wide), and
// the same canvas scaled to 2000 x 1500 (3 megapixels, face 500 pixels),
// both NV21 as camera frames arrive. Preprocessing runs with the job pool's
// four workers and with one (arg 1); every call starts from the photo as it
// was.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "../../beautify/src/preprocess_internal.h"
#include "bench_scene.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "gt/jobpool.h"
#include "zb/beautifier.h"

namespace {

using fxbench::Scene;

const Scene& SceneFor(int index) {
  static const Scene scenes[] = {fxbench::MakeScene(4000, 3000, 1000),
                                 fxbench::MakeScene(2000, 1500, 500)};
  return scenes[index];
}
const char* const kNames[] = {"12MP", "3MP"};

ZbFaceInput FaceOf(const Scene& sc) {
  ZbFaceInput face;
  memset(&face, 0, sizeof(face));
  face.size = kZbFaceInputSize;
  face.id = 1;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  face.genderClass = 16;
  face.ageClass = 2;
  return face;
}

ZbBeautifier* Create() {
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = sizeof(c);
  ZbBeautifier* b = nullptr;
  DefaultHeap.ops = &kDefaultHeapOps;
  return ZbBeautifierCreate(&DefaultHeap, &c, &b) == ZB_OK ? b : nullptr;
}

// args: scene, workers.
void BM_Preprocess(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  GtSetJobPoolWorkerCount(static_cast<int32_t>(state.range(1)));
  fxkit::Image work = sc.image;
  ZbBeautifier* b = Create();
  ZbFaceInput face = FaceOf(sc);
  const ZbPreprocessConfig config = {12, 255, 255};
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    state.ResumeTiming();
    if (b->methods->Preprocess(b, &work.img, &face, 1, &config) != ZB_OK) {
      state.SkipWithError("preprocess failed");
    }
  }
  b->methods->Destroy(b);
  GtSetJobPoolWorkerCount(0);
  state.SetLabel(std::string(kNames[state.range(0)]) + ", " + std::to_string(state.range(1)) +
                 " workers");
}
BENCHMARK(BM_Preprocess)
    ->Args({0, 4})
    ->Args({0, 1})
    ->Args({1, 4})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The band routine alone over the whole 12-megapixel photo on the calling
// thread (a quarter of it is what each of four workers does): the per-pixel
// cost, apart from the statistics and the pool.
void BM_BandRoutine(benchmark::State& state) {
  const Scene& sc = SceneFor(0);
  fxkit::Image work = sc.image;
  work.img.format = GT_FORMAT_NV12;  // as the operation hands it to the bands
  static int32_t base[256], delta[256], gain[768];
  for (int i = 0; i < 256; ++i) base[i] = (i / 2 + 100) * 256, delta[i] = 255 - i - i / 2;
  for (int i = 0; i < 768; ++i) gain[i] = 900 + i / 3;
  const int32_t k = 2;
  fxkit::Image mask = fxkit::Image::Make(GT_FORMAT_GRAY, work.img.width >> k, work.img.height >> k);
  for (size_t i = 0; i < mask.planes[0].size(); ++i) mask.planes[0][i] = static_cast<uint8_t>(i);
  PreprocessBandJob job;
  memset(&job, 0, sizeof(job));
  job.maskShift = k;
  job.lastRow = work.img.height;
  job.image = &work.img;
  job.curveDelta = delta;
  job.curveBase = base;
  job.mask = &mask.img;
  job.gainR3 = job.gainG3 = job.gainB3 = gain;
  job.exposure = 200;
  job.whiteBalance = 89;
  for (auto _ : state) PreprocessBandPlanar(&job);
  state.SetLabel("12MP NV12, one thread");
}
BENCHMARK(BM_BandRoutine)->Unit(benchmark::kMillisecond);

void BM_Grades(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  ZbBeautifier* b = Create();
  ZbFaceInput face = FaceOf(sc);
  for (auto _ : state) {
    uint8_t e = 0, w = 0;
    if (b->methods->GetGrades(b, &work.img, &face, 1, &e, &w) != ZB_OK) {
      state.SkipWithError("grades failed");
    }
  }
  b->methods->Destroy(b);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_Grades)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Recommended(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  ZbBeautifier* b = Create();
  ZbFaceInput face = FaceOf(sc);
  for (auto _ : state) {
    ZbConfig out;
    if (b->methods->GetRecommendedConfigurations(b, &work.img, &face, 1, &out) != ZB_OK) {
      state.SkipWithError("recommendation failed");
    }
  }
  b->methods->Destroy(b);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_Recommended)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
