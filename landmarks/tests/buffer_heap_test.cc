#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lmx/lmx.h"

namespace {

// A buffer of the given size, 8-aligned unless an offset is asked for.
struct Buffer {
  explicit Buffer(uint32_t size, uint32_t offset = 0) : storage(size + 16), size_(size) {
    data = storage.data() + ((8 - reinterpret_cast<uintptr_t>(storage.data()) % 8) % 8) + offset;
  }
  std::vector<uint8_t> storage;
  uint8_t* data;
  uint32_t size_;
};

Heap* MakeHeap(Buffer& b) {
  Heap* h = reinterpret_cast<Heap*>(1);
  EXPECT_EQ(LmxCreateHeap(b.data, b.size_, &h), 0);
  return h;
}

// Payload size of the block in front of p (the header's next word, minus
// the in-use bit, minus the payload start).
uint32_t PayloadOf(Heap* h, void* p) {
  uint32_t next;
  std::memcpy(&next, static_cast<uint8_t*>(p) - 8, 4);
  return (next & ~1u) - static_cast<uint32_t>(static_cast<uint8_t*>(p) - reinterpret_cast<uint8_t*>(h));
}

TEST(BufferHeap, CreateRefusesSmallOrNull) {
  Buffer small(131071);
  Heap* h = reinterpret_cast<Heap*>(1);
  EXPECT_EQ(LmxCreateHeap(small.data, 131071, &h), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<Heap*>(1);
  EXPECT_EQ(LmxCreateHeap(nullptr, 200000, &h), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(LmxCreateHeap(small.data, 131072, nullptr), ZB_INVALID_ARGUMENT);
  Buffer ok(131072);
  EXPECT_EQ(LmxCreateHeap(ok.data, 131072, &h), 0);
  EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(ok.data));
  EXPECT_EQ(LmxGetInterface()->CreateHeap, &LmxCreateHeap);
}

TEST(BufferHeap, RequestRoundingAndAlignment) {
  for (uint32_t offset : {0u, 1u, 3u, 5u}) {
    Buffer b(1 << 17, offset);
    Heap* h = MakeHeap(b);
    struct Case {
      uint32_t request, payload;
    };
    for (const Case& c : {Case{0, 8}, Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{17, 24}}) {
      void* p = HeapAlloc(h, c.request);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "offset " << offset;
      EXPECT_EQ(PayloadOf(h, p), c.payload) << c.request;
    }
    EXPECT_EQ(HeapAlloc(h, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(HeapAlloc(h, 0xFFFFFFF9u), nullptr);
  }
}

TEST(BufferHeap, WholeInitialPayloadOnce) {
  const uint32_t size = 1 << 17;
  Buffer b(size);
  Heap* h = MakeHeap(b);
  // 24-byte heap record, 8-byte first header and end sentinel.
  const uint32_t whole = size - 40;
  EXPECT_EQ(HeapAlloc(h, whole + 1), nullptr);
  void* p = HeapAlloc(h, whole);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, whole);  // the payload is really ours (sanitizer build)
  EXPECT_EQ(HeapAlloc(h, 1), nullptr);
  HeapFree(h, p);
  EXPECT_NE(p = HeapAlloc(h, whole), nullptr);
}

TEST(BufferHeap, SplitSlack) {
  const uint32_t size = 1 << 17;
  Buffer b(size);
  Heap* h = MakeHeap(b);
  // A free block of 48 bytes, the only one: the rest of the buffer is taken.
  void* a = HeapAlloc(h, 48);
  void* rest = HeapAlloc(h, size - 40 - (48 + 8) - 8);
  ASSERT_NE(rest, nullptr);
  HeapFree(h, a);
  // 48 - 32 = 16 <= 20: taken whole.
  void* w = HeapAlloc(h, 32);
  EXPECT_EQ(w, a);
  EXPECT_EQ(PayloadOf(h, w), 48u);
  HeapFree(h, w);
  // 48 - 16 = 32 > 20: split; the 24-byte remainder stays free.
  void* s = HeapAlloc(h, 16);
  EXPECT_EQ(s, a);
  EXPECT_EQ(PayloadOf(h, s), 16u);
  void* r = HeapAlloc(h, 24);
  EXPECT_EQ(r, static_cast<uint8_t*>(a) + 24);
  EXPECT_EQ(HeapAlloc(h, 1), nullptr);
  HeapFree(h, rest);
}

TEST(BufferHeap, CoalescingMergesNeighbours) {
  const uint32_t size = 1 << 17;
  Buffer b(size);
  Heap* h = MakeHeap(b);
  void* x = HeapAlloc(h, 64);
  void* y = HeapAlloc(h, 64);
  void* z = HeapAlloc(h, 64);
  void* rest = HeapAlloc(h, size - 40 - 3 * 72 - 8);
  ASSERT_NE(rest, nullptr);
  // Middle, left, right: one block of 3 * 64 + 16 bytes at the left block.
  HeapFree(h, y);
  HeapFree(h, x);
  HeapFree(h, z);
  EXPECT_EQ(HeapAlloc(h, 3 * 64 + 24), nullptr);
  void* big = HeapAlloc(h, 3 * 64 + 16);
  EXPECT_EQ(big, x);
  HeapFree(h, big);
  HeapFree(h, rest);
  // Everything merged back: the whole payload is available again.
  EXPECT_EQ(HeapAlloc(h, size - 40), x);
}

TEST(BufferHeap, ReleaseEndsAllocation) {
  Buffer b(1 << 17);
  Heap* h = MakeHeap(b);
  void* p = HeapAlloc(h, 100);
  ASSERT_NE(p, nullptr);
  HeapRelease(h);
  EXPECT_EQ(HeapAlloc(h, 1), nullptr);
  EXPECT_EQ(HeapAlloc(h, 8), nullptr);
  HeapFree(h, p);  // accepted and ignored
  EXPECT_EQ(HeapAlloc(h, 1), nullptr);
}

TEST(BufferHeap, RefusesForeignAndDoubleFrees) {
  Buffer b(1 << 17);
  Heap* h = MakeHeap(b);
  void* a = HeapAlloc(h, 40);
  void* c = HeapAlloc(h, 40);
  int local = 0;
  HeapFree(h, &local);                          // outside the buffer
  HeapFree(h, static_cast<uint8_t*>(a) + 8);    // inside a payload
  HeapFree(h, static_cast<uint8_t*>(a) + 3);    // misaligned
  HeapFree(h, reinterpret_cast<uint8_t*>(h) + 8);  // the start sentinel
  HeapFree(h, a);
  HeapFree(h, a);  // double free: the block is no longer in use
  HeapFree(h, nullptr);
  // The chain is intact: once c goes too, the whole payload is one block.
  HeapFree(h, c);
  EXPECT_NE(HeapAlloc(h, (1 << 17) - 40), nullptr);
}

// Random allocation and release, checked against what each block holds.
TEST(BufferHeap, RandomWorkloadKeepsBlocksApart) {
  Buffer b(1 << 18);
  Heap* h = MakeHeap(b);
  std::mt19937 rng(7);
  struct Live {
    uint8_t* p;
    uint32_t n;
    uint8_t tag;
  };
  std::vector<Live> live;
  for (int step = 0; step < 4000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const uint32_t n = rng() % 3000;
      uint8_t* p = static_cast<uint8_t*>(HeapAlloc(h, n));
      if (!p) continue;
      const uint8_t tag = static_cast<uint8_t>(rng());
      std::memset(p, tag, n);
      live.push_back({p, n, tag});
    } else {
      const size_t k = rng() % live.size();
      for (uint32_t i = 0; i < live[k].n; ++i) ASSERT_EQ(live[k].p[i], live[k].tag);
      HeapFree(h, live[k].p);
      live.erase(live.begin() + static_cast<long>(k));
    }
  }
  for (const Live& l : live) HeapFree(h, l.p);
  EXPECT_NE(HeapAlloc(h, (1 << 18) - 40), nullptr);
}

}  // namespace
