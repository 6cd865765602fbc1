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
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "gt/jobpool.h"
#include "zb/beautifier.h"

namespace {

struct Scene {
  fxkit::Image image;  // NV21
  GtRect face, leftEye, rightEye;
};

GtRect Map(const GtRect& r, double s, int32_t dx, int32_t dy) {
  return GtRect{static_cast<int32_t>(r.x * s) + dx, static_cast<int32_t>(r.y * s) + dy,
                static_cast<int32_t>(r.width * s), static_cast<int32_t>(r.height * s)};
}

Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  const fxkit::Annotation& a = f->annotation;
  const double s = static_cast<double>(faceWidth) / a.face.width;
  const int32_t pw = static_cast<int32_t>(f->image.width() * s);
  const int32_t ph = static_cast<int32_t>(f->image.height() * s);
  const fxkit::Image photo = fxkit::Scale444(f->image, pw, ph);
  const int32_t fcx = static_cast<int32_t>((a.face.x + a.face.width / 2) * s);
  const int32_t fcy = static_cast<int32_t>((a.face.y + a.face.height / 2) * s);
  const int32_t dx = W / 2 - fcx, dy = H / 2 - fcy;
  fxkit::Image canvas = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, W, H);
  for (int32_t y = 0; y < H; ++y) {
    const int32_t sy = std::clamp(y - dy, 0, ph - 1);
    for (int p = 0; p < 3; ++p) {
      uint8_t* out = canvas.Row(p, y);
      const uint8_t* in = photo.Row(p, sy);
      for (int32_t x = 0; x < W; ++x) out[x] = in[std::clamp(x - dx, 0, pw - 1)];
    }
  }
  Scene sc;
  sc.image = fxkit::ConvertTo(canvas, GT_FORMAT_NV21);
  sc.face = Map(a.face, s, dx, dy);
  sc.leftEye = Map(a.leftEye, s, dx, dy);
  sc.rightEye = Map(a.rightEye, s, dx, dy);
  return sc;
}

const Scene& SceneFor(int index) {
  static const Scene scenes[] = {MakeScene(4000, 3000, 1000), MakeScene(2000, 1500, 500)};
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
