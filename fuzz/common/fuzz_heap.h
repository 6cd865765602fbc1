// A Heap for the fuzz targets of the face imaging library. Every block is
// exactly the size asked for, so that the sanitizer sees a read or write one
// byte past it (the built-in heap adds slack that would hide it); one chosen
// allocation can fail, so that the out-of-memory paths run too; and live
// blocks are counted, so that a target can check that an object gave back
// everything it took. Thread-safe: the beautifier allocates from its worker
// threads.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "fuzz_check.h"
#include "gt/heap.h"

namespace bex_fuzz {

struct FuzzHeap {
  Heap base;                       // first member: the code sees a Heap*
  std::atomic<int64_t> live{0};    // blocks handed out and not freed
  std::atomic<int64_t> allocs{0};  // Alloc calls so far
  int64_t failAt = 0;              // this Alloc call (1-based) fails; 0: none

  FuzzHeap();
  Heap* heap() { return &base; }

  static void* Alloc(Heap* h, uint32_t size) {
    FuzzHeap* self = reinterpret_cast<FuzzHeap*>(h);
    const int64_t n = ++self->allocs;
    // Size 0 gives null, as the built-in heap does.
    if (size == 0 || n == self->failAt) return nullptr;
    void* p = malloc(size);
    if (p != nullptr) ++self->live;
    return p;
  }
  static void Free(Heap* h, void* p) {
    if (p == nullptr) return;
    --reinterpret_cast<FuzzHeap*>(h)->live;
    free(p);
  }
  static void Release(Heap*) {}
};

inline constexpr HeapOps kFuzzHeapOps = {FuzzHeap::Release, FuzzHeap::Alloc, FuzzHeap::Free};

inline FuzzHeap::FuzzHeap() { base.ops = &kFuzzHeapOps; }

}  // namespace bex_fuzz
