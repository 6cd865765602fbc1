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
// the call changed).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "zb/beautifier.h"

namespace {

// A heap on the C library that keeps the peak of its live bytes.
struct PeakHeap {
  Heap base;
  int64_t live = 0, peak = 0;
  static void Release(Heap*) {}
  static void* Alloc(Heap* h, uint32_t size) {
    PeakHeap* self = reinterpret_cast<PeakHeap*>(h);
    uint64_t* block = static_cast<uint64_t*>(malloc(size + sizeof(uint64_t)));
    if (block == nullptr) return nullptr;
    block[0] = size;
    self->live += size;
    self->peak = std::max(self->peak, self->live);
    return block + 1;
  }
  static void Free(Heap* h, void* p) {
    if (p == nullptr) return;
    PeakHeap* self = reinterpret_cast<PeakHeap*>(h);
    uint64_t* block = static_cast<uint64_t*>(p) - 1;
    self->live -= static_cast<int64_t>(block[0]);
    free(block);
  }
  PeakHeap() {
    static const HeapOps kOps = {Release, Alloc, Free};
    base.ops = &kOps;
  }
};
static_assert(offsetof(PeakHeap, base) == 0);

struct Scene {
  fxkit::Image image;  // NV21
  GtRect face, leftEye, rightEye;
};

GtRect Map(const GtRect& r, double s, int32_t dx, int32_t dy) {
  return GtRect{static_cast<int32_t>(r.x * s) + dx, static_cast<int32_t>(r.y * s) + dy,
                static_cast<int32_t>(r.width * s), static_cast<int32_t>(r.height * s)};
}

// The photo enlarged so that its face is faceWidth pixels wide, centred on a
// W x H canvas, the canvas outside it filled from the nearest photo pixel.
Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  const fxkit::Annotation& a = f->annotation;
  const double s = static_cast<double>(faceWidth) / a.face.width;
  const int32_t pw = static_cast<int32_t>(f->image.width() * s);
  const int32_t ph = static_cast<int32_t>(f->image.height() * s);
  const fxkit::Image photo = fxkit::Scale444(f->image, pw, ph);
  // Centre the face on the canvas.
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
  static const Scene scenes[] = {MakeScene(4000, 3000, 1000), MakeScene(2000, 1500, 500),
                                 MakeScene(1000, 750, 250), MakeScene(4000, 3000, 300)};
  return scenes[index];
}

const char* const kNames[] = {"12MP face 1000", "3MP face 500", "0.75MP face 250",
                              "12MP face 300"};

void SetCounters(benchmark::State& state, const Scene& sc, const fxkit::Image& after,
                 int64_t peak) {
  const int64_t imageBytes = static_cast<int64_t>(sc.image.width()) * sc.image.height() * 3 / 2;
  int64_t changed = 0;
  for (size_t i = 0; i < after.planes[0].size(); ++i) {
    changed += after.planes[0][i] != sc.image.planes[0][i];
  }
  state.counters["changed_px"] = static_cast<double>(changed);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["image_bytes"] = static_cast<double>(imageBytes);
  state.counters["peak_share"] = static_cast<double>(peak) / imageBytes;
  state.SetLabel(kNames[state.range(0)]);
}

// Through Process, as the engine calls it: binding (NV21 to NV12 and back),
// face intake, the pipeline's slot of effect 0.
void BM_SmoothingProcess(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = sizeof(c);
  c.flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c.smoothingQuality = 3;
  c.smoothing = {sizeof(c.smoothing), 128, {0, 0, 0}, 1, 1};
  ZbBeautifier* b = nullptr;
  if (ZbBeautifierCreate(&heap.base, &c, &b) != ZB_OK) {
    state.SkipWithError("create failed");
    return;
  }
  ZbFaceInput face;
  memset(&face, 0, sizeof(face));
  face.size = kZbFaceInputSize;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    heap.peak = heap.live;
    const int64_t base = heap.live;
    state.ResumeTiming();
    EffectReport* report = nullptr;
    const int32_t r = b->methods->Process(b, 0, nullptr, &work.img, &face, 1, &report, nullptr,
                                          nullptr);
    if (r != ZB_OK || report == nullptr || report->statuses[ZB_EFFECT_SKIN_SMOOTHING] != ZB_OK) {
      fprintf(stderr, "Process %d, smoothing %d\n", r,
              report ? report->statuses[ZB_EFFECT_SKIN_SMOOTHING] : 0);
      state.SkipWithError("smoothing did not apply");
    }
    ReleaseEffectReport(report);
    peak = std::max(peak, heap.peak - base);
  }
  b->methods->Destroy(b);
  SetCounters(state, sc, work, peak);
}
BENCHMARK(BM_SmoothingProcess)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The effect alone on a hand-built record (no binding, no intake).
void BM_SmoothingEffect(benchmark::State& state) {
  const Scene& sc = SceneFor(static_cast<int>(state.range(0)));
  fxkit::Image work = sc.image;
  PeakHeap heap;
  int64_t peak = 0;
  fxkit::FaceSpec face;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    {
      fxkit::HandBuiltBeautifier rec(&heap.base, &work.img, {face});
      rec->smoothingLevel = 128;
      rec->smoothingType = 1;
      rec->smoothingMode = 1;
      rec->smoothingQuality = 3;
      heap.peak = heap.live;
      state.ResumeTiming();
      if (ApplySkinSmoothing(rec.get()) != ZB_OK) state.SkipWithError("smoothing did not apply");
      state.PauseTiming();
      peak = std::max(peak, heap.peak);
      rec.Release();
    }
    state.ResumeTiming();
  }
  SetCounters(state, sc, work, peak);
}
BENCHMARK(BM_SmoothingEffect)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
