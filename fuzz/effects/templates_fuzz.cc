// Fuzz target: the template decoder. The input is an LZW stream; it is
// decoded through a heap that refuses blocks above 16 MB (a short stream can
// ask for gigabytes), its header is read against its length, and it is
// loaded as the only entry of a table.
#include <stdlib.h>

#include <initializer_list>

#include "fx/templates.h"
#include "gt/image.h"

namespace {

struct CappedHeap {
  Heap base;
  static void Release(Heap*) {}
  static void* Alloc(Heap*, uint32_t size) { return size > (16u << 20) ? nullptr : malloc(size); }
  static void Free(Heap*, void* p) { free(p); }
};

Heap* Capped() {
  static const HeapOps kOps = {CappedHeap::Release, CappedHeap::Alloc, CappedHeap::Free};
  static CappedHeap heap = {{&kOps}};
  return &heap.base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  Heap* heap = Capped();
  const PackedTemplate packed{2, static_cast<uint32_t>(size), data};
  uint32_t length = 0;
  uint8_t* block = DecodeTemplate(heap, &packed, &length);
  if (block != nullptr) {
    TemplateImageInfo info;
    if (ReadTemplateImage(block, length, &info) == 0) {
      // Touch every byte the header announced.
      volatile uint32_t sum = 0;
      const uint64_t plane = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
      for (const uint8_t* p : {info.luma, info.alpha}) {
        if (p == nullptr) continue;
        for (uint64_t i = 0; i < plane; ++i) sum = sum + p[i];
      }
    }
    HeapFree(heap, block);
  }
  const TemplateEntry entry{static_cast<uint32_t>(size), &packed};
  const TemplateEntry* entries[1] = {&entry};
  const TemplateTable table{1, entries};
  GtImage image{};
  if (LoadTemplateWithHeap(heap, &table, 0, &image) == 0) GtImageFree(heap, &image);
  return 0;
}
