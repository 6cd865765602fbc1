/*
 * Runs the heap interface against DefaultHeap and against the counting TestHeap that other tests
 * rely on. Both are reached through the same HeapAlloc and HeapFree calls with a heap pointer.
 */
#include <gtest/gtest.h>

#include "gt/heap.h"
#include "test_heap.h"

TEST(DefaultHeap, RequestSizes) {
  // A request is rounded up to a multiple of 4 and grows by 16: 5 becomes 8 + 16 = 24. Zero stays
  // zero.
  EXPECT_EQ(DefaultHeapRequestSize(0), 0u);
  EXPECT_EQ(DefaultHeapRequestSize(1), 20u);
  EXPECT_EQ(DefaultHeapRequestSize(4), 20u);
  EXPECT_EQ(DefaultHeapRequestSize(5), 24u);
  EXPECT_EQ(DefaultHeapRequestSize(0xFFFFFFFFu), 0x100000010u);  // no 32-bit wrap
}

TEST(DefaultHeap, AllocFreeRelease) {
  EXPECT_EQ(DefaultHeapAlloc(&DefaultHeap, 0), nullptr);
  void* p = HeapAlloc(&DefaultHeap, 7);
  ASSERT_NE(p, nullptr);
  HeapFree(&DefaultHeap, p);
  HeapFree(&DefaultHeap, nullptr);
  // Release does nothing; the heap stays usable after any number of releases.
  HeapRelease(&DefaultHeap);
  HeapRelease(&DefaultHeap);
  p = HeapAlloc(&DefaultHeap, 1);
  ASSERT_NE(p, nullptr);
  HeapFree(&DefaultHeap, p);
  EXPECT_EQ(DefaultHeap.ops, &kDefaultHeapOps);
}

TEST(TestHeap, CountsAndFailures) {
  TestHeap th;
  void* a = HeapAlloc(th.heap(), 10);
  void* b = HeapAlloc(th.heap(), 20);
  EXPECT_EQ(th.liveBlocks(), 2);
  EXPECT_EQ(th.liveBytes(), 30);
  // The count starts at this call, so a and b do not matter: c succeeds, d fails, and e succeeds
  // again.
  th.FailAt(2);
  void* c = HeapAlloc(th.heap(), 1);
  void* d = HeapAlloc(th.heap(), 1);
  void* e = HeapAlloc(th.heap(), 1);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(e, nullptr);
  int local;
  // An address the heap did not hand out is counted and otherwise left alone.
  HeapFree(th.heap(), &local);
  EXPECT_EQ(th.badFrees(), 1);
  for (void* p : {a, b, c, e}) HeapFree(th.heap(), p);
  EXPECT_EQ(th.liveBlocks(), 0);
  // With true, failures continue from the chosen allocation on, until FailAt(0) ends them.
  th.FailAt(1, true);
  EXPECT_EQ(HeapAlloc(th.heap(), 1), nullptr);
  EXPECT_EQ(HeapAlloc(th.heap(), 1), nullptr);
  th.FailAt(0);
  void* f = HeapAlloc(th.heap(), 1);
  EXPECT_NE(f, nullptr);
  HeapFree(th.heap(), f);
}
