/*
 * Implements a heap whose operations reach their TestHeap through a back pointer, then count and
 * record each block under one mutex. Alloc decides whether to fail from the call count and size
 * limit, and Free accepts only blocks still in the live map. The failure loop at the end reruns an
 * operation on fresh heaps, moving the failing allocation along by one each time.
 */
#include "test_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TestHeap::TestHeap() {
  static const HeapOps kOps = {&TestHeap::Release, &TestHeap::Alloc, &TestHeap::Free};
  base_.ops = &kOps;
  // The operations are static and receive only a Heap pointer, so self is their way back to the
  // counters.
  base_.self = this;
}

TestHeap::~TestHeap() {
  // Frees what the code under test left behind, so a leak in one test does not outlast its heap.
  for (auto& [p, size] : live_) std::free(p);
}

void TestHeap::FailAt(int64_t k, bool sticky) {
  std::lock_guard<std::mutex> lock(mutex_);
  // k counts from now: after 5 allocations, FailAt(2) fails the seventh.
  failAt_ = k == 0 ? 0 : allocs_ + k;
  sticky_ = sticky;
}

int64_t TestHeap::liveBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(live_.size());
}
int64_t TestHeap::liveBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveBytes_;
}
int64_t TestHeap::allocCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocs_;
}
int64_t TestHeap::failedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}
int64_t TestHeap::releaseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return releases_;
}
int64_t TestHeap::badFrees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badFrees_;
}
bool TestHeap::Owns(const void* p) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Matches only the start address of a live block, not a pointer into its middle.
  return live_.count(const_cast<void*>(p)) != 0;
}

void TestHeap::Release(Heap* h) {
  TestHeap* self = static_cast<Base*>(h)->self;
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Releasing is only counted; blocks stay live and the heap stays usable.
  ++self->releases_;
}

void* TestHeap::Alloc(Heap* h, uint32_t size) {
  TestHeap* self = static_cast<Base*>(h)->self;
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Counted before the decision, so refused calls also advance the number that FailAt refers to. A
  // size of 0 is refused as well.
  ++self->allocs_;
  const bool fail = size == 0 || size > self->failAbove_ ||
                    (self->failAt_ != 0 && (self->allocs_ == self->failAt_ ||
                                            (self->sticky_ && self->allocs_ > self->failAt_)));
  if (fail) {
    ++self->failed_;
    return nullptr;
  }
  void* p = std::malloc(size);
  if (!p) {
    ++self->failed_;
    return nullptr;
  }
  std::memset(p, 0xA5, size);  // new blocks are not zero: callers must initialise
  self->live_[p] = size;
  self->liveBytes_ += size;
  return p;
}

void TestHeap::Free(Heap* h, void* p) {
  if (!p) return;
  TestHeap* self = static_cast<Base*>(h)->self;
  std::lock_guard<std::mutex> lock(self->mutex_);
  auto it = self->live_.find(p);
  // A second Free of a block ends here, since the first erased its entry. The pointer is counted
  // but not passed to std::free.
  if (it == self->live_.end()) {
    ++self->badFrees_;
    return;
  }
  self->liveBytes_ -= it->second;
  self->live_.erase(it);
  std::free(p);
}

int64_t ForEachAllocationFailure(const std::function<int32_t(TestHeap&)>& body,
                                 const std::function<void(int64_t, int32_t)>& check) {
  for (int64_t k = 1; k < 1000000; ++k) {
    TestHeap heap;
    heap.FailAt(k);
    const int32_t result = body(heap);
    EXPECT_EQ(heap.badFrees(), 0) << "failing allocation " << k;
    if (heap.failedCount() == 0) {
      // An operation with 3 allocations fails on runs 1 to 3 and is clean on run 4, so k - 1
      // returns 3.
      return k - 1;  // a clean run: every allocation succeeded
    }
    check(k, result);
    EXPECT_EQ(heap.liveBlocks(), 0) << "blocks left after allocation " << k << " failed";
  }
  ADD_FAILURE() << "too many allocations";
  return -1;
}
