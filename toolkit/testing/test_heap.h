// A Heap for tests: counts live blocks and bytes, can fail the k-th
// allocation, fills new blocks with a pattern and checks that every Free is a
// block it handed out. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "gt/heap.h"

class TestHeap {
 public:
  TestHeap();
  ~TestHeap();
  TestHeap(const TestHeap&) = delete;
  TestHeap& operator=(const TestHeap&) = delete;

  // The Heap to hand to the code under test.
  Heap* heap() { return &base_; }

  // Fails allocation number k (1-based) and every later one when sticky;
  // 0 turns failing off.
  void FailAt(int64_t k, bool sticky = false);
  // Fails every allocation larger than limit bytes.
  void FailAbove(uint32_t limit) { failAbove_ = limit; }

  int64_t liveBlocks() const;
  int64_t liveBytes() const;
  int64_t allocCount() const;     // Alloc calls so far (including failed)
  int64_t failedCount() const;    // Alloc calls that returned null
  int64_t releaseCount() const;
  int64_t badFrees() const;       // Free of a pointer this heap did not hand out
  bool Owns(const void* p) const;

 private:
  static void Release(Heap* h);
  static void* Alloc(Heap* h, uint32_t size);
  static void Free(Heap* h, void* p);

  struct Base : Heap {
    TestHeap* self;
  } base_;
  mutable std::mutex mutex_;
  std::unordered_map<void*, uint32_t> live_;
  int64_t liveBytes_ = 0;
  int64_t allocs_ = 0;
  int64_t failed_ = 0;
  int64_t releases_ = 0;
  int64_t badFrees_ = 0;
  int64_t failAt_ = 0;
  bool sticky_ = false;
  uint32_t failAbove_ = UINT32_MAX;
};

// Runs body with allocation k failing, for k = 1, 2, ... until a run makes no
// failing allocation, and checks after each run that nothing is left live.
// body gets the heap and returns the operation's result; check(k, result)
// decides whether that result is acceptable for a run whose allocation k
// failed. Returns the number of allocations a clean run makes.
int64_t ForEachAllocationFailure(const std::function<int32_t(TestHeap&)>& body,
                                 const std::function<void(int64_t, int32_t)>& check);
