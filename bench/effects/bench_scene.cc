// The effect benchmarks' photo and heap (see bench_scene.h).
#include "bench_scene.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fxkit/fixture.h"
#include "fxkit/regions.h"

namespace fxbench {

namespace {

// Builds the photos the effects are timed on, counts the heap bytes in use and runs the timing
// loops. A scene is a fixture scaled by one factor and shifted by one offset, which also map its
// face, eyes and landmarks, so geometry and pixels stay aligned. The loops restore the photo and
// reset the heap's peak to its live bytes with the clock stopped, then run the effect.
void Release(Heap*) {}
// Each block is preceded by eight bytes holding its size, so that Free can subtract it. With live
// and peak at 100, a request for 50 raises both to 150; freeing it takes live back to 100 and
// leaves peak. The header itself is not counted.
void* Alloc(Heap* h, uint32_t size) {
  PeakHeap* self = reinterpret_cast<PeakHeap*>(h);
  uint64_t* block = static_cast<uint64_t*>(malloc(size + sizeof(uint64_t)));
  if (block == nullptr) return nullptr;
  block[0] = size;
  self->live += size;
  self->peak = std::max(self->peak, self->live);
  return block + 1;
}
void Free(Heap* h, void* p) {
  if (p == nullptr) return;
  PeakHeap* self = reinterpret_cast<PeakHeap*>(h);
  uint64_t* block = static_cast<uint64_t*>(p) - 1;
  self->live -= static_cast<int64_t>(block[0]);
  free(block);
}

GtRect Map(const GtRect& r, double s, int32_t dx, int32_t dy) {
  return GtRect{static_cast<int32_t>(r.x * s) + dx, static_cast<int32_t>(r.y * s) + dy,
                static_cast<int32_t>(r.width * s), static_cast<int32_t>(r.height * s)};
}

}  // namespace

PeakHeap::PeakHeap() {
  static const HeapOps kOps = {Release, Alloc, Free};
  base.ops = &kOps;
}
// The heap functions cast the Heap pointer back to PeakHeap, which works only while base is the
// first member.
static_assert(offsetof(PeakHeap, base) == 0);

Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth) {
  return MakeScene(W, H, faceWidth, *fxkit::FindFixture("grace_hopper"));
}

Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth, const fxkit::Fixture& source) {
  const fxkit::Fixture* f = &source;
  const fxkit::Annotation& a = f->annotation;
  const double s = static_cast<double>(faceWidth) / a.face.width;
  const int32_t pw = static_cast<int32_t>(f->image.width() * s);
  const int32_t ph = static_cast<int32_t>(f->image.height() * s);
  const fxkit::Image photo = fxkit::Scale444(f->image, pw, ph);
  // Centre the face on the canvas.
  const int32_t fcx = static_cast<int32_t>((a.face.x + a.face.width / 2) * s);
  const int32_t fcy = static_cast<int32_t>((a.face.y + a.face.height / 2) * s);
  // The offset moves the face's centre to the canvas centre: with W 4000 and a scaled centre at
  // 1500, dx is 500, so photo column 0 lands at canvas column 500.
  const int32_t dx = W / 2 - fcx, dy = H / 2 - fcy;
  fxkit::Image canvas = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, W, H);
  for (int32_t y = 0; y < H; ++y) {
    const int32_t sy = std::clamp(y - dy, 0, ph - 1);
    for (int p = 0; p < 3; ++p) {
      uint8_t* out = canvas.Row(p, y);
      const uint8_t* in = photo.Row(p, sy);
      // Columns beyond the photo take its nearest edge: with dx 500, canvas columns 0 to 499
      // repeat photo column 0.
      for (int32_t x = 0; x < W; ++x) out[x] = in[std::clamp(x - dx, 0, pw - 1)];
    }
  }
  Scene sc;
  sc.image = fxkit::ConvertTo(canvas, GT_FORMAT_NV21);
  sc.face = Map(a.face, s, dx, dy);
  sc.leftEye = Map(a.leftEye, s, dx, dy);
  sc.rightEye = Map(a.rightEye, s, dx, dy);
  sc.landmarks = fxkit::LandmarkBuffer(a);
  for (GtPoint& p : sc.landmarks) {
    // Zero marks a missing landmark, so it must stay zero; adding dx and dy would turn it into a
    // plausible position.
    if (p.x == 0 && p.y == 0) continue;  // not annotated
    p = GtPoint{static_cast<int32_t>(p.x * s) + dx, static_cast<int32_t>(p.y * s) + dy};
  }
  sc.annotation = fxkit::MapAnnotation(a, s, dx, dy);
  return sc;
}

// The first call builds all four scenes, whichever index is asked for, so make it before a timing
// loop. index must be 0 to 3.
const Scene& SceneFor(int index) {
  static const Scene scenes[] = {MakeScene(4000, 3000, 1000), MakeScene(2000, 1500, 500),
                                 MakeScene(1000, 750, 250), MakeScene(4000, 3000, 300)};
  return scenes[index];
}

const char* const kSceneNames[4] = {"12MP face 1000", "3MP face 500", "0.75MP face 250",
                              "12MP face 300"};

void SetCounters(benchmark::State& state, const Scene& sc, const fxkit::Image& after,
                 int64_t peak) {
  const int64_t imageBytes = static_cast<int64_t>(sc.image.width()) * sc.image.height() * 3 / 2;
  int64_t changed = 0;
  for (size_t i = 0; i < after.planes[0].size(); ++i) {
    changed += after.planes[0][i] != sc.image.planes[0][i];
  }
  int64_t changedChroma = 0;
  for (size_t i = 0; i < after.planes[1].size(); ++i) {
    changedChroma += after.planes[1][i] != sc.image.planes[1][i];
  }
  state.counters["changed_px"] = static_cast<double>(changed);
  state.counters["changed_chroma"] = static_cast<double>(changedChroma);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["image_bytes"] = static_cast<double>(imageBytes);
  state.counters["peak_share"] = static_cast<double>(peak) / imageBytes;
  state.SetLabel(kSceneNames[state.range(0)]);
}

fxkit::FaceSpec FaceSpecOf(const Scene& sc, bool withLandmarks) {
  fxkit::FaceSpec face;
  face.face = sc.face;
  face.leftEye = sc.leftEye;
  face.rightEye = sc.rightEye;
  if (withLandmarks) face.landmarks = sc.landmarks;
  return face;
}

void MeasureBound(benchmark::State& state, PeakHeap& heap, fxkit::Image& work,
                  const std::function<int32_t()>& apply) {
  // Copied after the caller has bound work, since binding can change the planes from the scene's
  // own; this bound state is what each call must start from.
  const fxkit::Image bound = work;
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), bound.planes[0].data(), bound.planes[0].size());
    memcpy(work.planes[1].data(), bound.planes[1].data(), bound.planes[1].size());
    heap.peak = heap.live;
    const int64_t base = heap.live;
    state.ResumeTiming();
    const int32_t r = apply();
    state.PauseTiming();
    if (r != ZB_OK) {
      state.SkipWithError("the effect did not apply");
      break;
    }
    peak = std::max(peak, heap.peak - base);
    state.ResumeTiming();
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["changed_px"] = static_cast<double>(fxkit::ChangedPixels(bound, work));
  state.SetLabel(kSceneNames[state.range(0)]);
}

int64_t MeasureAlone(benchmark::State& state, const Scene& sc, PeakHeap& heap, fxkit::Image& work,
                     const std::function<void(fxkit::HandBuiltBeautifier&)>& prepare,
                     const std::function<int32_t(ZbBeautifier*)>& apply,
                     const std::function<void(ZbBeautifier*)>& finish, const char* error) {
  int64_t peak = 0;
  const fxkit::FaceSpec face = FaceSpecOf(sc, false);
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.planes[0].data(), sc.image.planes[0].data(), sc.image.planes[0].size());
    memcpy(work.planes[1].data(), sc.image.planes[1].data(), sc.image.planes[1].size());
    {
      // The record is bound after the photo is restored, and the inner scope destroys it while the
      // clock is still stopped.
      fxkit::HandBuiltBeautifier rec(&heap.base, &work.img, {face});
      prepare(rec);
      heap.peak = heap.live;
      state.ResumeTiming();
      const int32_t r = apply(rec.get());
      state.PauseTiming();
      if (r != ZB_OK) state.SkipWithError(error);
      // Unlike in MeasureBound, bytes live before the call are not subtracted: 300 held after
      // prepare and 200 more during apply give 500.
      peak = std::max(peak, heap.peak);
      if (finish) finish(rec.get());
      rec.Release();
    }
    state.ResumeTiming();
  }
  return peak;
}

}  // namespace fxbench
