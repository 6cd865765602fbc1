// Time of the age and gender classification of one face through the
// engine's path, one thread, beside the engine's face detection of the same
// photo: the sample portrait as the binding decodes it (512 x 512 YUYV) and
// the same portrait enlarged four times (2048 x 2048, nearest neighbour), as
// from a camera. The classification is timed whole (the gray copy of at most
// 640 pixels, the face inputs, AgcCreate, AgcConfigure, AgcProcess with its
// eye refinement, patch, gradient cells and decision, the queries and
// AgcDestroy) and in its two parts, the copy and AgcProcess alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "agc/classifier.h"
#include "bex/engine.h"
#include "gt/crop.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "jpeg_glue.h"

namespace {

struct Photo {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> yuyv;
  // Returns a view that borrows the pixels: it is valid only while this Photo lives and its vector
  // is not resized. The const_cast is needed because GtImage holds a mutable pointer.
  GtImage Image() const {
    GtImage img{};
    img.format = GT_FORMAT_YUYV;
    img.width = w;
    img.height = h;
    img.planes[0].stride = 2 * w;
    img.planes[0].data = const_cast<uint8_t*>(yuyv.data());
    return img;
  }
};

// The sample portrait, enlarged by a whole factor (pixel pairs repeated).
const Photo* LoadPhoto(int32_t factor) {
  // Indexed by the factor itself, so factors must stay between 1 and 4. A filled entry is returned
  // at once, so each enlargement is made once per process.
  static Photo photos[5];
  Photo& p = photos[factor];
  if (!p.yuyv.empty()) return &p;
  setenv("BEX_PLATFORM_LOG_FILE", "/dev/null", 1);
  int32_t info[4] = {};
  uint8_t* buf = nullptr;
  // On failure the entry stays empty, so a later call tries again, and callers must check for
  // null. free accepts a null buffer.
  if (gGetYuv(AGC_BENCH_PHOTO, 0, info, &buf) != 0 || !buf) {
    free(buf);
    return nullptr;
  }
  const int32_t w = info[1], h = info[2];
  p.w = w * factor;
  p.h = h * factor;
  p.yuyv.resize(static_cast<size_t>(2) * p.w * p.h);
  for (int32_t y = 0; y < p.h; ++y) {
    // Each step writes one output pair of four bytes, so the enlarged width must be even.
    for (int32_t x = 0; x < p.w; x += 2) {
      // Each of the two luma samples has its own source column, while both chroma bytes come from
      // the source pair that holds sx0. At factor 4, x = 6 gives column 1 twice and the chroma of
      // columns 0 and 1; at factor 1 the pair is copied unchanged.
      const int32_t sx0 = x / factor, sx1 = (x + 1) / factor;
      const uint8_t* row = buf + static_cast<size_t>(y / factor) * w * 2;
      uint8_t* d = p.yuyv.data() + (static_cast<size_t>(y) * p.w + x) * 2;
      d[0] = row[sx0 * 2];
      d[1] = row[(sx0 & ~1) * 2 + 1];
      d[2] = row[sx1 * 2];
      d[3] = row[(sx0 & ~1) * 2 + 3];
    }
  }
  free(buf);
  return &p;
}

// The engine's detections of a photo (engine made once).
struct Detections {
  BexEngine* engine = nullptr;
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  // The records are released through the engine that made them, so that must come before its
  // destruction. This also covers the early returns of the benchmarks. Pass this struct by pointer
  // or reference, since a copy would release everything twice.
  ~Detections() {
    if (records) engine->methods->ReleaseFaces(engine, records, count);
    if (engine) engine->methods->Destroy(engine);
  }
};

// Finding no face counts as failure too, because the callers would have nothing to time. Whatever
// was created stays in d for its destructor.
bool Detect(const Photo& photo, Detections* d) {
  if (BexEngineCreate(&d->engine) != 0) return false;
  const GtImage img = photo.Image();
  return d->engine->methods->DetectFaces(d->engine, &img, &d->records, &d->count) == ZB_OK &&
         d->count > 0;
}

// The classifier's gray copy and the Q10 ratio to it, as the engine makes them.
int32_t GrayCopy(const GtImage& img, GtImage* gray, int64_t* toCopy) {
  GtImage copy{};
  // Each step runs only if the one before succeeded, and the reduced copy is freed on every path.
  // The ratio is written only on success.
  int32_t r = WorkingCopyLongSide(&DefaultHeap, &img, 640, &copy);
  if (r == ZB_OK) r = CreateGrayImage(&DefaultHeap, gray, copy.width, copy.height);
  if (r == ZB_OK) {
    ExtractChannel(&copy, 0, nullptr, gray);
    // The ratio uses the copy's real size, not the limit of 640: 2048 reduced to 640 gives 320,
    // and a photo left at its own size gives 1024, which is 1.
    const int64_t big = img.width > img.height ? img.width : img.height;
    const int64_t small = copy.width > copy.height ? copy.width : copy.height;
    *toCopy = (small * 1024) / big;
  }
  GtImageFree(&DefaultHeap, &copy);
  return r;
}

// The engine's classifier phase over every detected face.
int32_t Classify(const GtImage& img, const Detections& d, bool* classified) {
  GtImage gray{};
  int64_t s = 0;
  int32_t r = GrayCopy(img, &gray, &s);
  if (r != ZB_OK) return r;
  // Brings a photo coordinate into the gray copy: 500 at ratio 320 is 160000 / 1024, so 156.
  auto C = [&](int32_t v) { return static_cast<int32_t>(RoundShift64(v * s, 10)); };
  std::vector<AgcFaceInput> in;
  for (int32_t i = 0; i < d.count; ++i) {
    const BexFaceRecord& f = d.records[i];
    // The order of the inputs is the order of the records, so index i in the queries below means
    // the same face as d.records[i].
    in.push_back({40, C(f.face.x), C(f.face.y), C(f.face.width), C(f.face.height),
                  C(f.leftEye.x), C(f.leftEye.y), C(f.rightEye.x), C(f.rightEye.y), f.id});
  }
  const AgcModule* module = AgcGetModule();
  AgcInstance* inst = nullptr;
  const AgcConfig config = {12, 100, 1};
  r = module->table->Create(module, &DefaultHeap, &inst);
  if (r == ZB_OK) r = inst->ops->Configure(inst, &config);
  if (r == ZB_OK) r = inst->ops->Process(inst, 3, in.data(), d.count, &gray);
  // The results are queried only after Process succeeded; an earlier failure falls through to the
  // clean-up with its code in r.
  for (int32_t i = 0; r == ZB_OK && i < d.count; ++i) {
    int32_t age = 0, gender = 0, conf = 0, valid = 0;
    inst->ops->GetAge(inst, i, &age, &conf);
    inst->ops->GetGender(inst, i, &gender, &conf);
    // The caller's flag is only ever raised, so it ends up true if at least one face was valid in
    // at least one iteration.
    AgcGetFaceValid(inst, i, &valid);
    *classified = *classified || valid;
    // Makes the results count as used, so the compiler cannot drop the values.
    benchmark::DoNotOptimize(age + gender);
  }
  // The instance is still null when Create failed, hence the test.
  if (inst) inst->ops->Destroy(inst);
  GtImageFree(&DefaultHeap, &gray);
  return r;
}

void BM_EngineDetection(benchmark::State& state) {
  const Photo* photo = LoadPhoto(static_cast<int32_t>(state.range(0)));
  BexEngine* engine = nullptr;
  // A missing photo ends the test before an engine is created, so this return leaves nothing to
  // destroy.
  if (!photo || BexEngineCreate(&engine) != 0) {
    state.SkipWithError("photo or engine");
    return;
  }
  const GtImage img = photo->Image();
  int32_t faces = 0;
  for (auto _ : state) {
    // One engine serves all iterations, but the records are new in each, and their release is part
    // of the measured time.
    BexFaceRecord* records = nullptr;
    int32_t count = 0;
    const int32_t r = engine->methods->DetectFaces(engine, &img, &records, &count);
    benchmark::DoNotOptimize(r);
    faces = count;
    engine->methods->ReleaseFaces(engine, records, count);
  }
  state.counters["faces"] = faces;
  engine->methods->Destroy(engine);
}

void BM_ClassifyPerFace(benchmark::State& state) {
  const Photo* photo = LoadPhoto(static_cast<int32_t>(state.range(0)));
  Detections d;
  if (!photo || !Detect(*photo, &d)) {
    state.SkipWithError("no face detected");
    return;
  }
  const GtImage img = photo->Image();
  bool classified = false;
  for (auto _ : state) benchmark::DoNotOptimize(Classify(img, d, &classified));
  // Fails the benchmark if no face was ever accepted, as the time would then describe rejected
  // faces and not a classification.
  if (!classified) state.SkipWithError("face not classified");
  state.counters["faces"] = d.count;
  // One iteration handles all faces, so the reported time is per photo; the items per second give
  // the rate per face.
  state.SetItemsProcessed(state.iterations() * d.count);
}

void BM_ClassifierGrayCopy(benchmark::State& state) {
  const Photo* photo = LoadPhoto(static_cast<int32_t>(state.range(0)));
  if (!photo) {
    state.SkipWithError("photo");
    return;
  }
  const GtImage img = photo->Image();
  for (auto _ : state) {
    GtImage gray{};
    int64_t s = 0;
    benchmark::DoNotOptimize(GrayCopy(img, &gray, &s));
    // The gray image is freed inside the loop, so its allocation and release are timed along with
    // the copy.
    GtImageFree(&DefaultHeap, &gray);
  }
}

void BM_AgcProcessPerFace(benchmark::State& state) {
  const Photo* photo = LoadPhoto(static_cast<int32_t>(state.range(0)));
  Detections d;
  if (!photo || !Detect(*photo, &d)) {
    state.SkipWithError("no face detected");
    return;
  }
  const GtImage img = photo->Image();
  GtImage gray{};
  int64_t s = 0;
  // The gray copy is made once, outside the loop, which leaves its cost to the benchmark above.
  // The detections are cleaned up by their destructor on return.
  if (GrayCopy(img, &gray, &s) != ZB_OK) {
    state.SkipWithError("copy");
    return;
  }
  auto C = [&](int32_t v) { return static_cast<int32_t>(RoundShift64(v * s, 10)); };
  std::vector<AgcFaceInput> base;
  for (int32_t i = 0; i < d.count; ++i) {
    const BexFaceRecord& f = d.records[i];
    base.push_back({40, C(f.face.x), C(f.face.y), C(f.face.width), C(f.face.height),
                    C(f.leftEye.x), C(f.leftEye.y), C(f.rightEye.x), C(f.rightEye.y), f.id});
  }
  AgcInstance* inst = nullptr;
  const AgcConfig config = {12, 100, 1};
  // A single configured instance serves all iterations, so creation and configuration are not in
  // this time, unlike in Classify.
  AgcCreate(AgcGetModule(), &DefaultHeap, &inst);
  AgcConfigure(inst, &config);
  // Declared outside the loop so that the assignment in each iteration can reuse the vector's
  // memory.
  std::vector<AgcFaceInput> in;
  for (auto _ : state) {
    state.PauseTiming();
    in = base;  // AgcProcess writes the refined eyes back
    state.ResumeTiming();
    benchmark::DoNotOptimize(AgcProcess(inst, 3, in.data(), d.count, &gray));
  }
  AgcDestroy(inst);
  GtImageFree(&DefaultHeap, &gray);
  state.counters["faces"] = d.count;
  state.SetItemsProcessed(state.iterations() * d.count);
}

// The argument is the enlargement factor given to LoadPhoto, so a new value must fit its table.
BENCHMARK(BM_EngineDetection)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyPerFace)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifierGrayCopy)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgcProcessPerFace)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
