// The large photos of the effect benchmarks: the grace_hopper fixture
// enlarged (bilinear) so that its face has a given width, centred on a
// canvas whose surroundings repeat the photo's edges, in NV21 with its
// annotation mapped onto the canvas; and a heap that keeps the peak of its
// live bytes.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>

#include "fxkit/annotation.h"
#include "fxkit/image.h"
#include "gt/heap.h"

namespace benchfx {

struct Scene {
  fxkit::Image image;  // NV21
  GtRect face, leftEye, rightEye;
  fxkit::Annotation annotation;  // on the canvas
};

// A W x H canvas with the face faceWidth pixels wide at its centre.
Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth);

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

}  // namespace benchfx
