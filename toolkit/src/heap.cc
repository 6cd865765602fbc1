/*
 * Provides the default heap: an operations table over malloc and free, with a release hook that
 * does nothing and null for zero-byte requests.
 */
#include "gt/heap.h"

#include <cstdlib>

const HeapOps kDefaultHeapOps = {DefaultHeapRelease, DefaultHeapAlloc, DefaultHeapFree};
Heap DefaultHeap = {&kDefaultHeapOps};

void DefaultHeapRelease(Heap*) {}

void* DefaultHeapAlloc(Heap*, uint32_t size) {
  if (size == 0) return nullptr;
  return std::malloc(static_cast<size_t>(DefaultHeapRequestSize(size)));
}

void DefaultHeapFree(Heap*, void* block) {
  if (block) std::free(block);
}
