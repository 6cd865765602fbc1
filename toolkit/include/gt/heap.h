// The allocator interface every component of the face imaging library is
// created with and allocates through.
//
// Ownership rules:
//  1. A block is returned with Free of the same heap that gave it.
//  2. An object keeps the heap it was created with and frees itself through it.
//  3. Release ends the use of a heap; a heap accepts it more than once and
//     accepts further Free calls after it.
//  4. A failed Alloc is reported as ZB_NO_MEMORY; nothing retries.
#pragma once

#include <stddef.h>

#include "gt/types.h"

struct Heap;

struct HeapOps {
  void (*Release)(Heap* heap);
  void* (*Alloc)(Heap* heap, uint32_t size);  // null on failure
  void (*Free)(Heap* heap, void* block);      // null is ignored
};

// Implementations embed this as their first member and may follow it with
// state of their own.
struct Heap {
  const HeapOps* ops;
};
static_assert(offsetof(Heap, ops) == 0);

inline void* HeapAlloc(Heap* heap, uint32_t size) { return heap->ops->Alloc(heap, size); }
inline void HeapFree(Heap* heap, void* block) { heap->ops->Free(heap, block); }
inline void HeapRelease(Heap* heap) { heap->ops->Release(heap); }

// The built-in heap on the C library. One process-wide object; its Release
// does nothing, so it stays usable after any number of releases.
extern const HeapOps kDefaultHeapOps;
extern Heap DefaultHeap;

void DefaultHeapRelease(Heap* heap);
// Null for size 0; otherwise malloc((size + 19) & ~3): the size rounded up to
// a multiple of 4 plus 16 bytes of slack.
void* DefaultHeapAlloc(Heap* heap, uint32_t size);
void DefaultHeapFree(Heap* heap, void* block);
// The byte count DefaultHeapAlloc asks malloc for (0 for size 0).
constexpr uint64_t DefaultHeapRequestSize(uint32_t size) {
  return size == 0 ? 0 : ((static_cast<uint64_t>(size) + 19) & ~static_cast<uint64_t>(3));
}
