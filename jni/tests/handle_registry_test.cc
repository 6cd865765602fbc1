// The registry of live handles: refusals, deferred destruction, values never
// given out twice, and many threads adding, using and releasing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include "handle_registry.h"

namespace {

// An object that knows whether a call is using it and counts its
// destructions; destroying it while in use, or twice, is a test failure.
struct Probe {
  std::atomic<int> inUse{0};
  std::atomic<int> destroyed{0};
  int value = 0;
};

void DestroyProbe(void* p) {
  Probe* probe = static_cast<Probe*>(p);
  EXPECT_EQ(probe->inUse.load(), 0) << "destroyed while in use";
  EXPECT_EQ(probe->destroyed.fetch_add(1), 0) << "destroyed twice";
}

TEST(HandleRegistry, RefusesWhatIsNotLive) {
  HandleRegistry r(DestroyProbe);
  Probe a, b;
  const int64_t ha = r.Add(&a);
  const int64_t hb = r.Add(&b);
  ASSERT_NE(ha, 0);
  ASSERT_NE(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(r.Add(nullptr), 0);
  ASSERT_TRUE(r.Remove(hb));
  EXPECT_EQ(b.destroyed.load(), 1);
  for (int64_t h : {int64_t{0}, int64_t{-1}, hb, hb + 1, ha + 100, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(r.Enter(h), nullptr);
    EXPECT_FALSE(r.Remove(h));
    r.Leave(h);  // harmless for a handle that is not held
  }
  EXPECT_EQ(b.destroyed.load(), 1);
  EXPECT_EQ(r.Enter(ha), &a);
  r.Leave(ha);
  EXPECT_EQ(r.Count(), 1u);
  EXPECT_TRUE(r.Remove(ha));
  EXPECT_EQ(r.Count(), 0u);
}

TEST(HandleRegistry, ReleaseWhileInUseWaitsForTheLastCall) {
  HandleRegistry r(DestroyProbe);
  Probe a;
  const int64_t h = r.Add(&a);
  {
    HandleScope first(r, h);
    HandleScope second(r, h);
    ASSERT_EQ(first.get(), &a);
    ASSERT_EQ(second.get(), &a);
    EXPECT_TRUE(r.Remove(h));
    EXPECT_FALSE(r.Remove(h));
    EXPECT_EQ(r.Enter(h), nullptr);  // released: no new call gets it
    EXPECT_EQ(a.destroyed.load(), 0);
  }
  EXPECT_EQ(a.destroyed.load(), 1);
  EXPECT_EQ(r.Count(), 0u);
}

TEST(HandleRegistry, ValuesAreNeverGivenOutTwice) {
  HandleRegistry r([](void*) {});
  Probe p;
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int64_t h = r.Add(&p);  // the same address every time
    ASSERT_TRUE(seen.insert(h).second) << h;
    ASSERT_TRUE(r.Remove(h));
  }
  for (int64_t h : seen) EXPECT_EQ(r.Enter(h), nullptr);
}

TEST(HandleRegistryThreads, OwnHandlesAndOneSharedHandle) {
  HandleRegistry r(DestroyProbe);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;

  // Every thread adds, uses and releases its own objects.
  std::vector<Probe> own(kThreads * kRounds);
  std::vector<std::vector<int64_t>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int64_t h = r.Add(&own[t * kRounds + i]);
        handles[t].push_back(h);
        {
          HandleScope s(r, h);
          Probe* p = static_cast<Probe*>(s.get());
          if (p == nullptr) continue;
          p->inUse.fetch_add(1);
          p->value = t * kRounds + i;
          p->inUse.fetch_sub(1);
        }
        r.Remove(h);
        r.Remove(h);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  threads.clear();
  std::set<int64_t> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(own[t * kRounds + i].destroyed.load(), 1);
      EXPECT_EQ(own[t * kRounds + i].value, t * kRounds + i);
      all.insert(handles[t][i]);
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));

  // One handle per round, released by half of the threads at once while the
  // other half use it: exactly one Remove succeeds and the object is
  // destroyed once, after the last use.
  std::vector<Probe> shared(kRounds);
  std::vector<std::atomic<int>> removed(kRounds);
  std::atomic<int64_t> current{0};
  std::barrier sync(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (t == 0) current.store(r.Add(&shared[round]));
        sync.arrive_and_wait();
        const int64_t h = current.load();
        if (t % 2 == 0) {
          if (r.Remove(h)) removed[round].fetch_add(1);
        } else {
          for (int k = 0; k < 20; ++k) {
            HandleScope s(r, h);
            Probe* p = static_cast<Probe*>(s.get());
            if (p == nullptr) break;
            p->inUse.fetch_add(1);
            EXPECT_EQ(p->destroyed.load(), 0);
            p->inUse.fetch_sub(1);
          }
        }
        sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(removed[round].load(), 1) << round;
    EXPECT_EQ(shared[round].destroyed.load(), 1) << round;
  }
  EXPECT_EQ(r.Count(), 0u);
}

}  // namespace
