/*
 * Drives a shared job pool, a one-thread worker and a thread starter with jobs that count their
 * own runs. A pool test goes through start, enqueue, run and stop in that order, then compares the
 * counters and asks its heap whether blocks are still held. The pool is one global object, so a
 * test that left it started would affect the tests after it. Creation failures are provoked by
 * installing FailingCreate as the thread creator, and passing nullptr afterwards takes it out
 * again.
 */
#include "gt/jobpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "test_heap.h"

namespace {

// Counts runs per job index; args[0] is the counter array, args[1] the index.
void* CountJob(void* arg) {
  const uintptr_t* args = static_cast<const uintptr_t*>(arg);
  // The increment is atomic because jobs may run on several workers at once. The job holds only a
  // raw address, so the counter array must outlive the last job.
  reinterpret_cast<std::atomic<int>*>(args[0])[args[1]].fetch_add(1);
  return nullptr;
}

TEST(JobPool, TwelveJobsRunExactlyOnceAndEverythingReturns) {
  TestHeap heap;
  std::atomic<int> runs[12] = {};
  ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
  for (uintptr_t i = 0; i < 12; ++i) {
    // This array goes out of scope after each round, before the jobs run, so the queue must hold
    // its own copy of the words. Words after the first two are zero.
    uintptr_t args[kJobArgWords] = {reinterpret_cast<uintptr_t>(runs), i};
    ASSERT_EQ(JobEnqueue(heap.heap(), CountJob, args), ZB_OK);
  }
  JobPoolRun();
  // The states have to be read before the stop, because the worker array pointer is null
  // afterwards.
  for (int i = 0; i < kJobPoolWorkers; ++i) {
    EXPECT_EQ(gJobPool.workers[i].state.load(), kWorkerIdle);
  }
  JobPoolStop(heap.heap());
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(gJobPool.workers, nullptr);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(JobPool, EmptyQueueWorkersEndAtOnce) {
  TestHeap heap;
  ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
  JobPoolRun();
  for (int i = 0; i < kJobPoolWorkers; ++i) {
    EXPECT_EQ(gJobPool.workers[i].state.load(), kWorkerIdle);
  }
  JobPoolStop(heap.heap());
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(JobPool, StopBeforeStartRunsNothingAndDrainsTheQueue) {
  TestHeap heap;
  std::atomic<int> runs[5] = {};
  ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
  for (uintptr_t i = 0; i < 5; ++i) {
    uintptr_t args[kJobArgWords] = {reinterpret_cast<uintptr_t>(runs), i};
    ASSERT_EQ(JobEnqueue(heap.heap(), CountJob, args), ZB_OK);
  }
  // There is no run before this stop, so the five queued nodes must be freed without their
  // function being called: the counters stay 0 and the heap ends with no live blocks.
  JobPoolStop(heap.heap());
  for (auto& r : runs) EXPECT_EQ(r.load(), 0);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(JobPool, EnqueueCopiesPointerSizedWordsAndFailsCleanly) {
  TestHeap heap;
  ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
  uintptr_t args[kJobArgWords];
  // Values just below UINTPTR_MAX have their high bits set and differ from each other, so a word
  // cut to 32 bits on a 64-bit build, or stored in the wrong slot, fails the comparison.
  for (int i = 0; i < kJobArgWords; ++i) args[i] = UINTPTR_MAX - static_cast<uintptr_t>(i);
  ASSERT_EQ(JobEnqueue(heap.heap(), CountJob, args), ZB_OK);
  // The list links nodes through their embedded link member, so subtracting that member's offset
  // gives the node itself. This relies on the job still being queued, as no run has been
  // requested.
  JobNode* node = reinterpret_cast<JobNode*>(reinterpret_cast<char*>(gJobPool.head.next) -
                                             offsetof(JobNode, link));
  EXPECT_EQ(node->argSize, kJobArgSize);
  EXPECT_EQ(memcmp(node->args, args, sizeof args), 0);
  // Fails the first and then the second allocation of an enqueue. The second case expects the
  // block already obtained to be given back, which the live block count after the stop confirms.
  for (int k = 1; k <= 2; ++k) {
    heap.FailAt(k);
    EXPECT_EQ(JobEnqueue(heap.heap(), CountJob, args), ZB_NO_MEMORY);
    // The list is circular: with one job queued, the node after the first is the head again.
    EXPECT_EQ(gJobPool.head.next->next, &gJobPool.head);  // still one job
  }
  heap.FailAt(0);
  JobPoolStop(heap.heap());
  EXPECT_EQ(heap.liveBlocks(), 0);
  // The worker array itself.
  heap.FailAt(1);
  // No stop follows a failed start, yet later tests start the pool again, so the failure path must
  // give up whatever the start had taken.
  EXPECT_EQ(JobPoolStart(heap.heap()), ZB_NO_MEMORY);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Thread creation that fails at the k-th call and counts the threads that
// ran to their end.
std::atomic<int> gCreateCalls{0};
// Number of the creation call that fails, counted from 1 since gCreateCalls was last reset.
std::atomic<int> gFailAt{0};
std::atomic<int> gEnded{0};
std::atomic<int> gStarted{0};

// Carries the real thread function and its argument through the single pointer that pthread_create
// passes on. The new thread owns the block once creation succeeds.
struct Wrapped {
  void* (*body)(void*);
  void* arg;
};

// Copies the record before freeing it, since body and argument are needed afterwards. The end is
// counted after the body returns and before the thread finishes, so whoever has joined the thread
// is sure to see the count.
void* WrappedBody(void* p) {
  Wrapped w = *static_cast<Wrapped*>(p);
  std::free(p);
  w.body(w.arg);
  gEnded.fetch_add(1);
  return nullptr;
}

int FailingCreate(pthread_t* t, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  // fetch_add returns the old value, so adding 1 gives this call's number. With gFailAt at 3,
  // calls 1 and 2 create threads and call 3 returns the error before anything is allocated.
  if (gCreateCalls.fetch_add(1) + 1 == gFailAt.load()) return 11;  // EAGAIN
  Wrapped* w = static_cast<Wrapped*>(std::malloc(sizeof(Wrapped)));
  w->body = body;
  w->arg = arg;
  const int r = pthread_create(t, attr, WrappedBody, w);
  if (r == 0) {
    gStarted.fetch_add(1);
  } else {
    // No thread took over the record, so it is still owned here.
    std::free(w);
  }
  return r;
}

TEST(JobPool, ThreadCreationFailureStopsAndJoinsStartedWorkers) {
  for (int k = 1; k <= kJobPoolWorkers; ++k) {
    gCreateCalls = 0;
    gFailAt = k;
    gEnded = 0;
    gStarted = 0;
    GtSetThreadCreate(FailingCreate);
    TestHeap heap;
    // A non-fatal check matters here: a fatal one would leave the test at once with the failing
    // creator still installed for later tests.
    EXPECT_EQ(JobPoolStart(heap.heap()), ZB_FAILED);
    GtSetThreadCreate(nullptr);
    EXPECT_EQ(gStarted.load(), k - 1);
    // When creation k fails, the k - 1 workers already started must have finished by the time the
    // start returns. A worker that was told to stop but not joined could still be short of its
    // count here.
    EXPECT_EQ(gEnded.load(), k - 1) << "a started worker was not joined";
    EXPECT_EQ(gJobPool.workers, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  // The pool works again afterwards.
  TestHeap heap;
  ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
  JobPoolRun();
  JobPoolStop(heap.heap());
}

TEST(SingleWorker, RunsOneJobPerStartAndJoins) {
  PoolWorker* w = nullptr;
  ASSERT_EQ(SingleWorkerCreate(&w), ZB_OK);
  std::atomic<int> runs[2] = {};
  uintptr_t args[kJobArgWords] = {reinterpret_cast<uintptr_t>(runs), 1};
  for (int i = 1; i <= 3; ++i) {
    // The counter is read right after this call, so the call must not return before the job has
    // ended. Index 1 is used so that the untouched runs[0] can show later that the index arrived
    // intact.
    SingleWorkerRun(w, CountJob, args);
    EXPECT_EQ(runs[1].load(), i);
    EXPECT_EQ(w->state.load(), kWorkerIdle);
  }
  EXPECT_NE(w->threadId, 0);
  SingleWorkerDestroy(w);
  EXPECT_EQ(runs[0].load(), 0);

  gCreateCalls = 0;
  gFailAt = 1;
  GtSetThreadCreate(FailingCreate);
  EXPECT_EQ(SingleWorkerCreate(&w), ZB_FAILED);
  // w still held the destroyed worker's address before the failed call, so a null here shows that
  // the failure path writes the output pointer.
  EXPECT_EQ(w, nullptr);
  GtSetThreadCreate(nullptr);
}

TEST(JobPool, FewerWorkersRunEveryJob) {
  for (int32_t workers : {1, 2, 3}) {
    // The count has to be set before the start, which creates the workers. With one worker, that
    // single thread must take all twelve jobs in turn.
    GtSetJobPoolWorkerCount(workers);
    TestHeap heap;
    ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
    EXPECT_EQ(gJobPool.workerCount, workers);
    std::atomic<int> runs[12] = {};
    for (uintptr_t i = 0; i < 12; ++i) {
      uintptr_t args[kJobArgWords] = {reinterpret_cast<uintptr_t>(runs), i};
      ASSERT_EQ(JobEnqueue(heap.heap(), CountJob, args), ZB_OK);
    }
    JobPoolRun();
    JobPoolStop(heap.heap());
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  // Zero brings back the default count, which the next start confirms.
  GtSetJobPoolWorkerCount(0);
  TestHeap heap;
  ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
  EXPECT_EQ(gJobPool.workerCount, kJobPoolWorkers);
  JobPoolRun();
  JobPoolStop(heap.heap());
}

// Records, per job, how many pool owners were inside their Start..Stop span
// while it ran; the pool must never see two.
std::atomic<int> gOwnersInside{0};
std::atomic<int> gMostOwnersSeen{0};
// Raises the shared maximum without a lock. When the exchange fails, most is reloaded with the
// current value, so the loop ends as soon as another job has stored a number at least as large as
// seen.
void* OwnerJob(void*) {
  const int seen = gOwnersInside.load();
  int most = gMostOwnersSeen.load();
  while (seen > most && !gMostOwnersSeen.compare_exchange_weak(most, seen)) {
  }
  return nullptr;
}

TEST(JobPool, TwoOwnersAreSerialised) {
  auto owner = [] {
    for (int round = 0; round < 20; ++round) {
      TestHeap heap;
      ASSERT_EQ(JobPoolStart(heap.heap()), ZB_OK);
      gOwnersInside.fetch_add(1);
      for (int i = 0; i < 8; ++i) {
        uintptr_t args[kJobArgWords] = {};
        ASSERT_EQ(JobEnqueue(heap.heap(), OwnerJob, args), ZB_OK);
      }
      JobPoolRun();
      // The count must drop before the stop. After it, the other owner could start and count
      // itself first, and a job would see 2 although the two spans did not overlap.
      gOwnersInside.fetch_sub(1);
      JobPoolStop(heap.heap());
      EXPECT_EQ(heap.liveBlocks(), 0);
    }
  };
  std::thread a(owner), b(owner);
  a.join();
  b.join();
  EXPECT_EQ(gMostOwnersSeen.load(), 1);
}

TEST(SingleWorker, TwoWorkersRunAtOnce) {
  // Each job waits for the other to have started: both must run together.
  PoolWorker* w[2] = {nullptr, nullptr};
  ASSERT_EQ(SingleWorkerCreate(&w[0]), ZB_OK);
  ASSERT_EQ(SingleWorkerCreate(&w[1]), ZB_OK);
  // Static storage lets the lambda use the counter without capturing it, which it must not do if
  // it is to convert to a plain function pointer.
  static std::atomic<int> started{0};
  started = 0;
  auto body = [](void*) -> void* {
    started.fetch_add(1);
    while (started.load() < 2) std::this_thread::yield();
    return nullptr;
  };
  SingleWorkerStart(w[0], body, nullptr);
  // Both starts come before the first wait. Waiting for w[0] first would hang, because its job
  // spins until the second job has started.
  SingleWorkerStart(w[1], body, nullptr);
  SingleWorkerWait(w[0]);
  SingleWorkerWait(w[1]);
  EXPECT_EQ(started.load(), 2);
  SingleWorkerDestroy(w[0]);
  SingleWorkerDestroy(w[1]);
}

TEST(SingleWorker, StopBeforeAnyStartRunsNothing) {
  PoolWorker* w = nullptr;
  ASSERT_EQ(SingleWorkerCreate(&w), ZB_OK);
  // The thread has never been given a job, so destroying the worker must wake and end it from its
  // initial wait.
  SingleWorkerDestroy(w);
}

TEST(ThreadTrampoline, RunsTheFunctionOnceAndFreesItsRecord) {
  std::atomic<int> runs[4] = {};
  pthread_t threads[4];
  uintptr_t args[4][kJobArgWords];
  for (uintptr_t i = 0; i < 4; ++i) {
    args[i][0] = reinterpret_cast<uintptr_t>(runs);
    args[i][1] = i;
    ASSERT_EQ(ThreadStart(&threads[i], CountJob, args[i]), ZB_OK);
  }
  // The joins guarantee that the counters are final and that the threads no longer use args and
  // runs.
  for (pthread_t t : threads) ASSERT_EQ(pthread_join(t, nullptr), 0);
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  gCreateCalls = 0;
  gFailAt = 1;
  GtSetThreadCreate(FailingCreate);
  pthread_t t;
  EXPECT_EQ(ThreadStart(&t, CountJob, args[0]), ZB_FAILED);  // record freed: no leak
  GtSetThreadCreate(nullptr);
  // Still 1 from the first part: a failed start must not run the function on the calling thread
  // instead.
  EXPECT_EQ(runs[0].load(), 1);
}

}  // namespace
