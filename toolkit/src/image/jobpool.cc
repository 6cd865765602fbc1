// Job pool and worker threads (contracts in gt/jobpool.h).
#include "gt/jobpool.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

// The one pool of the process. JobPoolStart prepares its mutex and list, so JobEnqueue may only be
// called after it; JobPoolRun then lets the workers drain the list, and JobPoolStop joins them and
// drops what is left. The list is circular, with head as a sentinel that belongs to no JobNode.
JobPool gJobPool;

namespace {

static_assert(sizeof(uintptr_t) == sizeof(void*), "argument words carry pointers");

std::atomic<GtThreadCreateFn> gThreadCreate{nullptr};
std::atomic<int32_t> gPoolWorkerCount{0};

// Held by the pool's owner from JobPoolStart to JobPoolStop.
pthread_mutex_t gPoolOwner = PTHREAD_MUTEX_INITIALIZER;

int32_t PoolWorkerCount() {
  const int32_t n = gPoolWorkerCount.load();
  // The initial 0, like any other count outside 1 to kJobPoolWorkers, selects the full number of
  // workers.
  return n >= 1 && n <= kJobPoolWorkers ? n : kJobPoolWorkers;
}

int CreateThread(pthread_t* thread, void* (*body)(void*), void* arg) {
  GtThreadCreateFn create = gThreadCreate.load();
  // An installed hook must follow pthread_create's convention of returning 0 on success, since the
  // callers test for that.
  return create ? create(thread, nullptr, body, arg) : pthread_create(thread, nullptr, body, arg);
}

int32_t CurrentThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

JobNode* NodeOf(JobLink* link) {
  // Steps back from the embedded link to its node. The list head must not be passed, as no node
  // surrounds it.
  return reinterpret_cast<JobNode*>(reinterpret_cast<char*>(link) - offsetof(JobNode, link));
}

// Initialises the worker's synchronisation; on failure nothing stays alive.
bool InitSync(PoolWorker* w) {
  if (pthread_mutex_init(&w->startMutex, nullptr) != 0) return false;
  if (pthread_cond_init(&w->startCond, nullptr) != 0) {
    pthread_mutex_destroy(&w->startMutex);
    return false;
  }
  if (pthread_mutex_init(&w->doneMutex, nullptr) != 0) {
    pthread_cond_destroy(&w->startCond);
    pthread_mutex_destroy(&w->startMutex);
    return false;
  }
  if (pthread_cond_init(&w->doneCond, nullptr) != 0) {
    pthread_mutex_destroy(&w->doneMutex);
    pthread_cond_destroy(&w->startCond);
    pthread_mutex_destroy(&w->startMutex);
    return false;
  }
  return true;
}

// Sets stop, wakes the worker and joins it; destroys its synchronisation
// after a successful join. True when joined.
bool StopAndJoin(PoolWorker* w) {
  pthread_mutex_lock(&w->startMutex);
  // Set under startMutex, so a worker cannot test stop, miss the signal and then sleep.
  w->stop = 1;
  pthread_cond_signal(&w->startCond);
  pthread_mutex_unlock(&w->startMutex);
  if (pthread_join(w->thread, nullptr) != 0) return false;
  WorkerDestroySync(w);
  return true;
}

// The idle state is stored before doneMutex is taken to signal. A waiter in WaitIdle holds that
// mutex from its test until it sleeps, so it either sees idle or is already waiting when the
// signal comes.
void FinishRun(PoolWorker* w) {
  pthread_mutex_lock(&w->startMutex);
  w->state.store(kWorkerIdle);
  pthread_mutex_unlock(&w->startMutex);
  pthread_mutex_lock(&w->doneMutex);
  pthread_cond_signal(&w->doneCond);
  pthread_mutex_unlock(&w->doneMutex);
}

void WaitIdle(PoolWorker* w) {
  pthread_mutex_lock(&w->doneMutex);
  while (w->state.load() != kWorkerIdle) pthread_cond_wait(&w->doneCond, &w->doneMutex);
  pthread_mutex_unlock(&w->doneMutex);
}

// Waits for a start request; false when the worker is to leave.
bool AwaitStart(PoolWorker* w) {
  pthread_mutex_lock(&w->startMutex);
  // The loop retests after each wake-up because condition variables can wake without a signal.
  // Stop wins over a pending start request.
  while (!w->stop && w->state.load() != kWorkerStartRequested) {
    pthread_cond_wait(&w->startCond, &w->startMutex);
  }
  const bool go = !w->stop;
  pthread_mutex_unlock(&w->startMutex);
  return go;
}

bool StopRequested(PoolWorker* w) {
  pthread_mutex_lock(&w->startMutex);
  const bool stop = w->stop != 0;
  pthread_mutex_unlock(&w->startMutex);
  return stop;
}

void FreeQueued(Heap* heap) {
  pthread_mutex_lock(&gJobPool.mutex);
  JobLink* link = gJobPool.head.next;
  while (link != &gJobPool.head) {
    // The next link is read before the node that contains it is freed.
    JobLink* next = link->next;
    JobNode* node = NodeOf(link);
    HeapFree(heap, node->args);
    HeapFree(heap, node);
    link = next;
  }
  gJobPool.head.next = gJobPool.head.prev = &gJobPool.head;
  pthread_mutex_unlock(&gJobPool.mutex);
}

}  // namespace

void GtSetThreadCreate(GtThreadCreateFn create) { gThreadCreate.store(create); }

// Read by JobPoolStart, so a change affects the next pool and not a running one.
void GtSetJobPoolWorkerCount(int32_t count) { gPoolWorkerCount.store(count); }

// Appends at the tail while workers take from the head, so jobs begin in the order they were
// queued. The argument words are copied and the caller's array may go away, but whatever those
// words point to must live until the job has run.
int32_t JobEnqueue(Heap* heap, GtJobFn function, const uintptr_t args[kJobArgWords]) {
  pthread_mutex_lock(&gJobPool.mutex);
  JobNode* node = static_cast<JobNode*>(HeapAlloc(heap, sizeof(JobNode)));
  uintptr_t* copy =
      static_cast<uintptr_t*>(HeapAlloc(heap, kJobArgWords * sizeof(uintptr_t)));
  int32_t result = ZB_OK;
  if (!node || !copy) {
    HeapFree(heap, node);
    HeapFree(heap, copy);
    result = ZB_NO_MEMORY;
  } else {
    std::memcpy(copy, args, kJobArgWords * sizeof(uintptr_t));
    node->function = function;
    node->args = copy;
    node->argSize = kJobArgSize;
    JobLink* head = &gJobPool.head;
    node->link.next = head;
    node->link.prev = head->prev;
    head->prev->next = &node->link;
    head->prev = &node->link;
  }
  pthread_mutex_unlock(&gJobPool.mutex);
  return result;
}

// Waits for one start, drains the queue and ends the thread, so a pool serves one JobPoolRun per
// JobPoolStart. Jobs are freed on the heap given to JobPoolStart, which must therefore also be the
// one they were queued with.
void* WorkerRunQueue(void* arg) {
  PoolWorker* w = static_cast<PoolWorker*>(arg);
  w->threadId = CurrentThreadId();
  if (!AwaitStart(w)) return nullptr;
  for (;;) {
    pthread_mutex_lock(&gJobPool.mutex);
    JobLink* link = gJobPool.head.next;
    JobNode* node = nullptr;
    if (link != &gJobPool.head) {
      link->prev->next = link->next;
      link->next->prev = link->prev;
      node = NodeOf(link);
    }
    // The lock is dropped before the job runs, so other workers can take jobs meanwhile.
    pthread_mutex_unlock(&gJobPool.mutex);
    if (!node) break;
    w->function = node->function;
    w->argument = node->args;
    w->function(w->argument);
    HeapFree(w->heap, node->args);
    HeapFree(w->heap, node);
    // A stop request takes effect between jobs; the remaining ones stay queued for FreeQueued.
    if (StopRequested(w)) break;
  }
  FinishRun(w);
  return nullptr;
}

void* WorkerRunSingle(void* arg) {
  PoolWorker* w = static_cast<PoolWorker*>(arg);
  w->threadId = CurrentThreadId();
  for (;;) {
    pthread_mutex_lock(&w->startMutex);
    while (!w->stop && w->state.load() != kWorkerStartRequested) {
      pthread_cond_wait(&w->startCond, &w->startMutex);
    }
    if (w->stop) {
      pthread_mutex_unlock(&w->startMutex);
      return nullptr;
    }
    w->state.store(kWorkerRunning);
    // Function and argument are copied while startMutex is held, and the job then runs without the
    // lock.
    GtJobFn function = w->function;
    void* argument = w->argument;
    pthread_mutex_unlock(&w->startMutex);
    function(argument);
    FinishRun(w);
    if (StopRequested(w)) return nullptr;
  }
}

void* ThreadTrampoline(void* arg) {
  ThreadJob* job = static_cast<ThreadJob*>(arg);
  job->function(job->argument);
  std::free(job);
  return nullptr;
}

void WorkerDestroySync(PoolWorker* worker) {
  pthread_mutex_destroy(&worker->doneMutex);
  pthread_mutex_destroy(&worker->startMutex);
  pthread_cond_destroy(&worker->doneCond);
  pthread_cond_destroy(&worker->startCond);
}

// Takes gPoolOwner and keeps it on success until JobPoolStop, so a second start from another
// thread blocks until then. The stop must come from the same thread, as a mutex is unlocked by its
// owner. On failure the lock is released here and JobPoolStop must not be called.
int32_t JobPoolStart(Heap* heap) {
  pthread_mutex_lock(&gPoolOwner);
  if (pthread_mutex_init(&gJobPool.mutex, nullptr) != 0) {
    pthread_mutex_unlock(&gPoolOwner);
    return ZB_FAILED;
  }
  gJobPool.head.next = gJobPool.head.prev = &gJobPool.head;
  const int32_t count = PoolWorkerCount();
  PoolWorker* workers =
      static_cast<PoolWorker*>(HeapAlloc(heap, kJobPoolWorkers * sizeof(PoolWorker)));
  if (!workers) {
    pthread_mutex_destroy(&gJobPool.mutex);
    pthread_mutex_unlock(&gPoolOwner);
    return ZB_NO_MEMORY;
  }
  std::memset(static_cast<void*>(workers), 0, kJobPoolWorkers * sizeof(PoolWorker));
  // Every record is constructed, even those beyond count, to begin the lifetime of its members
  // after the raw allocation.
  for (int32_t i = 0; i < kJobPoolWorkers; ++i) new (&workers[i]) PoolWorker();
  gJobPool.workers = workers;
  gJobPool.workerCount = count;

  // Counts workers with a live thread. The one that fails cleans up its own synchronisation before
  // the break, so the unwinding below covers exactly those before it.
  int32_t started = 0;
  for (; started < count; ++started) {
    PoolWorker* w = &workers[started];
    if (!InitSync(w)) break;
    w->state.store(kWorkerIdle);
    w->heap = heap;
    if (CreateThread(&w->thread, WorkerRunQueue, w) != 0) {
      WorkerDestroySync(w);
      break;
    }
  }
  if (started == count) return ZB_OK;

  // A worker could not be started: stop and join the ones that were.
  bool allJoined = true;
  // StopAndJoin stands left of && so that it still runs for later workers after one has failed to
  // join.
  for (int32_t i = 0; i < started; ++i) allJoined = StopAndJoin(&workers[i]) && allJoined;
  if (allJoined) HeapFree(heap, workers);  // a worker that failed to join keeps its record
  gJobPool.workers = nullptr;
  gJobPool.workerCount = 0;
  pthread_mutex_destroy(&gJobPool.mutex);
  pthread_mutex_unlock(&gPoolOwner);
  return ZB_FAILED;
}

void JobPoolRun(void) {
  for (int32_t i = 0; i < gJobPool.workerCount; ++i) {
    PoolWorker* w = &gJobPool.workers[i];
    pthread_mutex_lock(&w->startMutex);
    if (w->state.load() != kWorkerRunning) {
      w->state.store(kWorkerStartRequested);
      pthread_cond_signal(&w->startCond);
    }
    pthread_mutex_unlock(&w->startMutex);
  }
  // All workers are started before the first wait, so they drain the queue in parallel.
  for (int32_t i = 0; i < gJobPool.workerCount; ++i) WaitIdle(&gJobPool.workers[i]);
}

void JobPoolStop(Heap* heap) {
  bool allJoined = true;
  for (int32_t i = 0; i < gJobPool.workerCount; ++i) {
    allJoined = StopAndJoin(&gJobPool.workers[i]) && allJoined;
  }
  // Runs after the joins, and before the mutex it locks is destroyed.
  FreeQueued(heap);
  pthread_mutex_destroy(&gJobPool.mutex);
  if (allJoined) HeapFree(heap, gJobPool.workers);
  gJobPool.workers = nullptr;
  gJobPool.workerCount = 0;
  pthread_mutex_unlock(&gPoolOwner);
}

int32_t SingleWorkerCreate(PoolWorker** out) {
  if (!out) return ZB_INVALID_ARGUMENT;
  *out = nullptr;
  void* block = std::calloc(1, sizeof(PoolWorker));
  if (!block) return ZB_NO_MEMORY;
  // Begins the object's lifetime in the raw block, which its atomic state needs before the first
  // store.
  PoolWorker* w = new (block) PoolWorker();
  if (!InitSync(w)) {
    std::free(block);
    return ZB_FAILED;
  }
  w->state.store(kWorkerIdle);
  if (CreateThread(&w->thread, WorkerRunSingle, w) != 0) {
    WorkerDestroySync(w);
    std::free(block);
    return ZB_FAILED;
  }
  *out = w;
  return ZB_OK;
}

// Wait for the previous run before starting another: FinishRun stores idle at the end of a run and
// would erase a request made during it.
void SingleWorkerStart(PoolWorker* worker, GtJobFn function, void* argument) {
  pthread_mutex_lock(&worker->startMutex);
  worker->function = function;
  worker->argument = argument;
  worker->state.store(kWorkerStartRequested);
  pthread_cond_signal(&worker->startCond);
  pthread_mutex_unlock(&worker->startMutex);
}

void SingleWorkerWait(PoolWorker* worker) { WaitIdle(worker); }

void SingleWorkerRun(PoolWorker* worker, GtJobFn function, void* argument) {
  SingleWorkerStart(worker, function, argument);
  WaitIdle(worker);
}

void SingleWorkerDestroy(PoolWorker* worker) {
  if (!worker) return;
  // If the join fails, the record is kept, because the thread may still be using it.
  if (StopAndJoin(worker)) std::free(worker);
}

// The small job record carries function and argument to the new thread. ThreadTrampoline frees it
// after the function returns; only when no thread was created is it freed here. On success the
// caller has the thread handle to join or detach.
int32_t ThreadStart(pthread_t* thread, GtJobFn function, void* argument) {
  ThreadJob* job = static_cast<ThreadJob*>(std::malloc(sizeof(ThreadJob)));
  if (!job) return ZB_NO_MEMORY;
  job->function = function;
  job->argument = argument;
  if (CreateThread(thread, ThreadTrampoline, job) != 0) {
    std::free(job);
    return ZB_FAILED;
  }
  return ZB_OK;
}
