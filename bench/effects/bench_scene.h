// The benchmark scene of the effects: the grace_hopper fixture enlarged
// (bilinear) so that its face has a given width, centred on a canvas whose
// surroundings repeat the photo's edges, in NV21, with the face's boxes and
// its annotated landmarks mapped onto the canvas; and a heap that keeps the
// peak of its live bytes.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "fxkit/annotation.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "gt/heap.h"

namespace benchscene {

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
  std::vector<GtPoint> landmarks;  // 250 points, the annotated ones mapped

  // The face as a hand-built record takes it.
  fxkit::FaceSpec Face() const {
    fxkit::FaceSpec f;
    f.face = face;
    f.leftEye = leftEye;
    f.rightEye = rightEye;
    f.landmarks = landmarks;
    return f;
  }
};

inline GtRect Map(const GtRect& r, double s, int32_t dx, int32_t dy) {
  return GtRect{static_cast<int32_t>(r.x * s) + dx, static_cast<int32_t>(r.y * s) + dy,
                static_cast<int32_t>(r.width * s), static_cast<int32_t>(r.height * s)};
}

// The photo enlarged so that its face is faceWidth pixels wide, centred on a
// W x H canvas, the canvas outside it filled from the nearest photo pixel.
inline Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth) {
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
  sc.landmarks = fxkit::LandmarkBuffer(a);
  for (GtPoint& p : sc.landmarks) {
    if (p.x == 0 && p.y == 0) continue;
    p = GtPoint{static_cast<int32_t>(p.x * s) + dx, static_cast<int32_t>(p.y * s) + dy};
  }
  return sc;
}

// The four scenes: 12, 3 and 0.75 megapixels with faces of 1000, 500 and 250
// pixels, and 12 megapixels with a face of 300.
inline const Scene& SceneFor(int index) {
  static const Scene scenes[] = {MakeScene(4000, 3000, 1000), MakeScene(2000, 1500, 500),
                                 MakeScene(1000, 750, 250), MakeScene(4000, 3000, 300)};
  return scenes[index];
}

}  // namespace benchscene
