// Job pool and worker threads.
//
// The process-wide job pool is a queue of jobs (a function and a heap copy of
// 13 pointer-sized argument words) drained by four queue workers; its owner
// sets it up, queues jobs, starts the workers, waits for them and stops them
// within one call. A single-job worker runs one job each time it is started.
// ThreadTrampoline runs one function on a new joinable thread and frees its
// start record. Every thread is joined by the code that started it.
#pragma once

#include <pthread.h>

#include <atomic>

#include "gt/heap.h"
#include "gt/types.h"

// A job: one pointer argument, result ignored.
typedef void* (*GtJobFn)(void* argument);

inline constexpr int32_t kJobArgWords = 13;
// Size word of a queued argument copy: the layout tag of 13 argument words
// (the copy itself holds 13 uintptr_t).
inline constexpr uint32_t kJobArgSize = 52;
inline constexpr int32_t kJobPoolWorkers = 4;

// Worker states.
inline constexpr int32_t kWorkerStartRequested = 0;
inline constexpr int32_t kWorkerRunning = 1;  // single-job workers only
inline constexpr int32_t kWorkerIdle = 2;     // idle or finished; initial

struct JobLink {
  JobLink* next;
  JobLink* prev;
};

struct JobNode {
  GtJobFn function;
  uintptr_t* args;   // kJobArgWords words from the heap
  uint32_t argSize;  // kJobArgSize
  JobLink link;
};

struct PoolWorker {
  pthread_t thread;
  GtJobFn function;
  // Written under the start mutex; the owner's wait reads it under the done
  // mutex, so it is atomic.
  std::atomic<int32_t> state;
  pthread_mutex_t startMutex;
  pthread_cond_t startCond;
  pthread_mutex_t doneMutex;
  pthread_cond_t doneCond;
  int32_t stop;      // under the start mutex
  void* argument;
  int32_t threadId;  // Linux thread id, recorded by the thread
  Heap* heap;        // queue workers: frees the nodes they consumed
};

struct JobPool {
  JobLink head;      // sentinel of a circular list of JobNode links
  pthread_mutex_t mutex;
  PoolWorker* workers;
  int32_t workerCount;
};

// The one pool of the process; two owners must not use it at the same time.
extern JobPool gJobPool;

struct ThreadJob {
  GtJobFn function;
  void* argument;
};

// Appends a job with a heap copy of args[0..12] at the tail of the pool's
// list, under the pool mutex. 0, or ZB_NO_MEMORY with nothing queued.
int32_t JobEnqueue(Heap* heap, GtJobFn function, const uintptr_t args[kJobArgWords]);

// Thread bodies (pthread start routines taking the PoolWorker); return null.
void* WorkerRunQueue(void* worker);
void* WorkerRunSingle(void* worker);
// Start routine of a one-job thread: calls function(argument), frees the
// ThreadJob with the C library, returns null.
void* ThreadTrampoline(void* threadJob);
// Destroys the done mutex, start mutex, done condition and start condition.
void WorkerDestroySync(PoolWorker* worker);

// Owner side of the pool. The pool has one owner at a time: JobPoolStart
// waits until no other thread owns it and makes the caller its owner;
// JobPoolStop (or a failed JobPoolStart) gives it up. Two owners in one
// process are therefore serialised, never interleaved.
// Initialises the pool, takes the worker array from the heap and starts the
// workers (kJobPoolWorkers of them, or the count GtSetJobPoolWorkerCount
// set). 0; ZB_NO_MEMORY; ZB_FAILED when a thread (or its synchronisation)
// cannot be set up: the workers already started are stopped and joined and
// everything is given back.
int32_t JobPoolStart(Heap* heap);
// Releases every worker and waits until each has drained the queue.
void JobPoolRun(void);
// Stops and joins every worker, frees what is still queued and the worker
// array, destroys the pool mutex and gives up the ownership.
void JobPoolStop(Heap* heap);

// Benchmark and test seam: the number of workers the next JobPoolStart
// starts, 1..kJobPoolWorkers; 0 (or any other value) restores
// kJobPoolWorkers. Results of the pool's jobs must not depend on it.
void GtSetJobPoolWorkerCount(int32_t count);

// A single-job worker: record from the C library, state idle, thread
// started. 0; ZB_NO_MEMORY; ZB_FAILED (nothing left behind).
int32_t SingleWorkerCreate(PoolWorker** out);
// Runs function(argument) on the worker and waits for it to finish.
void SingleWorkerRun(PoolWorker* worker, GtJobFn function, void* argument);
// The two halves of SingleWorkerRun, so that several workers can run at
// once: SingleWorkerStart hands the job over and returns at once;
// SingleWorkerWait waits until the worker has finished it.
void SingleWorkerStart(PoolWorker* worker, GtJobFn function, void* argument);
void SingleWorkerWait(PoolWorker* worker);
// Stops and joins the worker and frees its record.
void SingleWorkerDestroy(PoolWorker* worker);

// Starts a joinable one-job thread at ThreadTrampoline. 0; ZB_NO_MEMORY;
// ZB_FAILED when the thread cannot be started (the start record is freed).
int32_t ThreadStart(pthread_t* thread, GtJobFn function, void* argument);

// Test seam: the routine that creates threads (null restores
// pthread_create). Tests use it to make a creation fail.
typedef int (*GtThreadCreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void GtSetThreadCreate(GtThreadCreateFn create);
