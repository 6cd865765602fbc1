// Face slimming's stripe threads: the same result on every run and when two
// beautifiers slim at once, and a stripe that cannot start ends the effect
// with its failure, every started stripe joined and nothing left allocated.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fx/mesh_warp.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "gt/jobpool.h"
#include "test_heap.h"
#include "warp_test_support.h"

namespace {

struct Result {
  fxkit::Image image;
  int32_t status = 0;
  std::vector<GtRect> regions;
};

Result Slim(const fxkit::Image& in, const std::vector<fxkit::Annotation>& faces, Heap* heap) {
  Result r;
  r.image = in;
  fxkit::HandBuiltBeautifier b(heap, &r.image.img, warptest::Specs(faces));
  warptest::Attach(&b, faces);
  b->slimmingLevel = 200;
  r.status = ApplyFaceSlimming(b.get());
  r.regions = warptest::SlimmingRegions(b.get());
  return r;
}

TEST(SlimmingThreads, SameResultEveryTimeAndSideBySide) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper_2x");
  ASSERT_NE(f, nullptr);
  for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    const fxkit::Image in = fxkit::ConvertTo(f->image, format);
    const Result first = Slim(in, {f->annotation}, &DefaultHeap);
    ASSERT_EQ(first.status, ZB_OK);
    for (int run = 0; run < 3; ++run) {
      const Result again = Slim(in, {f->annotation}, &DefaultHeap);
      EXPECT_TRUE(fxkit::SameBytes(again.image, first.image)) << run;
    }
    // Two beautifiers, each with its own image, at the same time.
    Result a, b;
    std::thread ta([&] { a = Slim(in, {f->annotation}, &DefaultHeap); });
    std::thread tb([&] { b = Slim(in, {f->annotation}, &DefaultHeap); });
    ta.join();
    tb.join();
    EXPECT_TRUE(fxkit::SameBytes(a.image, first.image));
    EXPECT_TRUE(fxkit::SameBytes(b.image, first.image));
  }
}

// Thread creation through a seam that fails the n-th creation and counts the
// threads that start and finish.
std::atomic<int32_t> gCreations{0}, gFailAt{0}, gFinished{0};

struct Started {
  void* (*body)(void*);
  void* argument;
};

void* CountedBody(void* p) {
  Started s = *static_cast<Started*>(p);
  delete static_cast<Started*>(p);
  void* r = s.body(s.argument);
  gFinished.fetch_add(1);
  return r;
}

int FailingCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  if (gCreations.fetch_add(1) + 1 == gFailAt.load()) return 11;  // EAGAIN
  Started* s = new Started{body, arg};
  const int r = pthread_create(thread, attr, CountedBody, s);
  if (r != 0) delete s;
  return r;
}

// A photo wide enough for the warp of its face to run in two bands (the band
// height follows the region's width), so that the creation failing can fall
// in the first band or the second.
TEST(SlimmingThreads, AStripeThatCannotStart) {
  const fxkit::Annotation face = warptest::SyntheticFace(GtRect{700, 150, 1200, 1100});
  const fxkit::Image in = warptest::Pattern(GT_FORMAT_YUYV, 2400, 1400);
  const Result clean = Slim(in, {face}, &DefaultHeap);
  ASSERT_EQ(clean.status, ZB_OK);
  ASSERT_EQ(clean.regions.size(), 1u);
  GtSetThreadCreate(FailingCreate);
  gFailAt = 1000;
  gCreations = 0;
  gFinished = 0;
  (void)Slim(in, {face}, &DefaultHeap);
  const int32_t creations = gCreations.load();
  EXPECT_EQ(creations, 8) << "two bands of four stripes";
  for (int32_t k = 1; k <= creations; ++k) {
    gFailAt = k;
    gCreations = 0;
    gFinished = 0;
    TestHeap heap;
    Result r;
    {
      r = Slim(in, {face}, heap.heap());
      // Every stripe started was joined before the effect returned.
      EXPECT_EQ(gFinished.load(), k - 1) << k;
    }
    EXPECT_EQ(r.status, ZB_FAILED) << k;
    EXPECT_EQ(gCreations.load(), k) << "no further stripe or band after a failure";
    EXPECT_EQ(heap.liveBlocks(), 0) << k;
    EXPECT_EQ(fxkit::ChangedOutside(in, r.image, clean.regions), 0) << k;
    if (k == 1) {
      EXPECT_TRUE(fxkit::SameBytes(in, r.image));
    } else {
      EXPECT_FALSE(fxkit::SameBytes(in, r.image)) << k;
    }
  }
  GtSetThreadCreate(nullptr);
}

}  // namespace
