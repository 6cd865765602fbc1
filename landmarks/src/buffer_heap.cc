// A first-fit heap laid entirely inside a caller's buffer.
//
// Layout (all offsets are 32-bit byte offsets from the heap record H, which
// lies at the buffer start rounded up to 8):
//   H + 0   ops pointer (the Heap object)
//   H + 8   start sentinel, a block header {next | in-use, previous}
//   H + 16  free-list sentinel {first free, last free}; laid out like a
//           payload so that its own offset ends the list in both directions
//   H + 24  first real block
//   E       end sentinel, the last 8-aligned header that fits
// A block header is {next, previous}; bit 0 of next is the block's in-use
// flag; payload size = (next & ~1) - (block + 8). A free block's first two
// payload words hold its free-list links (payload offsets). Payloads are
// 8-aligned and multiples of 8 bytes, so every type the library stores
// (pointers, 64-bit values) is aligned.
#include <stddef.h>
#include <string.h>

#include "lmx_internal.h"

namespace {

constexpr uint32_t kInUse = 1;
constexpr uint32_t kAlign = 8;
constexpr uint32_t kHeader = 8;
constexpr uint32_t kStart = 8;      // offset of the start sentinel
constexpr uint32_t kFreeList = 16;  // offset of the free-list sentinel
constexpr uint32_t kFirst = 24;     // offset of the first real block
constexpr uint32_t kMinBuffer = 0x20000;
constexpr uint32_t kWholeSlack = 20;  // a block at most this much larger is taken whole

struct BufferHeap {
  Heap base;
};
static_assert(offsetof(BufferHeap, base) == 0);  // the buffer starts with the Heap

uint8_t* Base(Heap* h) { return reinterpret_cast<uint8_t*>(h); }

uint32_t Word(Heap* h, uint32_t off) {
  uint32_t v;
  memcpy(&v, Base(h) + off, 4);
  return v;
}
void SetWord(Heap* h, uint32_t off, uint32_t v) { memcpy(Base(h) + off, &v, 4); }

// Header words of the block at offset b.
uint32_t Next(Heap* h, uint32_t b) { return Word(h, b); }
uint32_t Prev(Heap* h, uint32_t b) { return Word(h, b + 4); }
void SetNext(Heap* h, uint32_t b, uint32_t v) { SetWord(h, b, v); }
void SetPrev(Heap* h, uint32_t b, uint32_t v) { SetWord(h, b + 4, v); }
// Free-list links of the payload at offset p.
uint32_t FreeNext(Heap* h, uint32_t p) { return Word(h, p); }
uint32_t FreePrev(Heap* h, uint32_t p) { return Word(h, p + 4); }
void SetFreeNext(Heap* h, uint32_t p, uint32_t v) { SetWord(h, p, v); }
void SetFreePrev(Heap* h, uint32_t p, uint32_t v) { SetWord(h, p + 4, v); }

bool IsFree(Heap* h, uint32_t b) { return (Next(h, b) & kInUse) == 0; }

void Unlink(Heap* h, uint32_t p) {
  const uint32_t n = FreeNext(h, p), q = FreePrev(h, p);
  SetFreeNext(h, q, n);
  SetFreePrev(h, n, q);
}
// Puts payload p in the free-list place of payload old.
void Replace(Heap* h, uint32_t old, uint32_t p) {
  const uint32_t n = FreeNext(h, old), q = FreePrev(h, old);
  SetFreeNext(h, p, n);
  SetFreePrev(h, p, q);
  SetFreeNext(h, q, p);
  SetFreePrev(h, n, p);
}
void Append(Heap* h, uint32_t p) {
  const uint32_t last = FreePrev(h, kFreeList);
  SetFreeNext(h, p, kFreeList);
  SetFreePrev(h, p, last);
  SetFreeNext(h, last, p);
  SetFreePrev(h, kFreeList, p);
}

// The end sentinel is the block whose next is the start sentinel.
uint32_t EndSentinel(Heap* h) { return Prev(h, kStart); }

void BufferHeapRelease(Heap* h) {
  SetNext(h, kStart, kStart);
  SetPrev(h, kStart, kStart);
  SetWord(h, kFreeList, kFreeList);
  SetWord(h, kFreeList + 4, kFreeList);
}

void* BufferHeapAlloc(Heap* h, uint32_t size) {
  if (size > 0xFFFFFFF0u) return nullptr;
  const uint32_t request = size < 8 ? 8 : (size + kAlign - 1) & ~(kAlign - 1);
  for (uint32_t p = FreeNext(h, kFreeList); p != kFreeList; p = FreeNext(h, p)) {
    const uint32_t b = p - kHeader;
    const uint32_t next = Next(h, b) & ~kInUse;
    const uint32_t payload = next - p;
    if (payload < request) continue;
    if (payload - request <= kWholeSlack) {
      Unlink(h, p);
    } else {
      const uint32_t r = p + request;  // header of the remainder
      SetNext(h, r, next);
      SetPrev(h, r, b);
      SetPrev(h, next, r);
      SetNext(h, b, r);
      Replace(h, p, r + kHeader);
    }
    SetNext(h, b, Next(h, b) | kInUse);
    return Base(h) + p;
  }
  return nullptr;
}

// A pointer is accepted only when it is the payload of an in-use block of
// this heap whose neighbours link back to it.
bool OwnsBlock(Heap* h, const void* ptr, uint32_t* block) {
  const uint8_t* q = static_cast<const uint8_t*>(ptr);
  const uint32_t end = EndSentinel(h);
  if (end == kStart) return false;  // released
  if (q < Base(h) + kFirst + kHeader || q >= Base(h) + end) return false;
  const uint64_t off = static_cast<uint64_t>(q - Base(h));
  if (off % kAlign != 0) return false;
  const uint32_t b = static_cast<uint32_t>(off) - kHeader;
  const uint32_t next = Next(h, b);
  if ((next & kInUse) == 0) return false;
  const uint32_t n = next & ~kInUse, pr = Prev(h, b);
  if (n <= b || n > end || pr >= b || pr < kStart) return false;
  if (Prev(h, n) != b || (Next(h, pr) & ~kInUse) != b) return false;
  *block = b;
  return true;
}

void BufferHeapFree(Heap* h, void* ptr) {
  uint32_t b;
  if (!ptr || !OwnsBlock(h, ptr, &b)) return;
  SetNext(h, b, Next(h, b) & ~kInUse);
  const uint32_t p = Prev(h, b), n = Next(h, b);
  if (IsFree(h, p)) {
    SetNext(h, p, n);
    SetPrev(h, n, p);
    if (IsFree(h, n)) {
      const uint32_t nn = Next(h, n);
      SetNext(h, p, nn);
      SetPrev(h, nn, p);
      Unlink(h, n + kHeader);
    }
  } else if (IsFree(h, n)) {
    const uint32_t nn = Next(h, n);
    SetNext(h, b, nn);
    SetPrev(h, nn, b);
    Replace(h, n + kHeader, b + kHeader);
  } else {
    Append(h, b + kHeader);
  }
}

const HeapOps kBufferHeapOps = {BufferHeapRelease, BufferHeapAlloc, BufferHeapFree};

}  // namespace

extern "C" BEX_EXPORT int32_t LmxCreateHeap(void* buffer, uint32_t size, Heap** out) {
  if (out) *out = nullptr;
  if (!out || !buffer || size < kMinBuffer) return ZB_INVALID_ARGUMENT;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t hAddr = (start + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1);
  const uint32_t lead = static_cast<uint32_t>(hAddr - start);
  BufferHeap* bh = reinterpret_cast<BufferHeap*>(hAddr);
  Heap* h = &bh->base;
  h->ops = &kBufferHeapOps;
  const uint32_t end = ((size - lead) & ~(kAlign - 1)) - kHeader;  // end sentinel
  SetNext(h, kStart, kFirst | kInUse);
  SetPrev(h, kStart, end);
  SetNext(h, kFirst, end);
  SetPrev(h, kFirst, kStart);
  SetFreeNext(h, kFirst + kHeader, kFreeList);
  SetFreePrev(h, kFirst + kHeader, kFreeList);
  SetWord(h, kFreeList, kFirst + kHeader);
  SetWord(h, kFreeList + 4, kFirst + kHeader);
  SetNext(h, end, kStart | kInUse);
  SetPrev(h, end, kFirst);
  *out = h;
  return ZB_OK;
}
