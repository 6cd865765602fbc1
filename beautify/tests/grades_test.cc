// The grades operation: refusals, the unwritten marks, NV21 given back,
// marks that follow the exposure and the colour cast, thread and
// allocation failures.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "../src/beautifier_internal.h"
#include "../src/preprocess_internal.h"
#include "correction_util.h"
#include "gt/jobpool.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

using corr::Face;
using corr::Pack;
using corr::Picture;
using corr::Portrait;

const GtRect kFace = {300, 160, 240, 300};

// The initial 0xEE lies outside the marks' range of 1 to 5, so a test can tell an unwritten mark
// from a real one.
struct Graded {
  int32_t result;
  uint8_t exposure = 0xEE, whiteBalance = 0xEE;
};

// Runs one grading on a beautifier created just for it. Without a heap argument it uses its own
// and checks for leaks; a caller passing a heap does that check itself.
Graded Grade(Picture* p, std::vector<ZbFaceInput> faces, Heap* heap = nullptr) {
  TestHeap own;
  ZbConfig c = EmptyConfig();
  ZbBeautifier* b = nullptr;
  Graded g;
  g.result = ZbBeautifierCreate(heap ? heap : own.heap(), &c, &b);
  // No beautifier exists after a failed create, so there is nothing to destroy.
  if (g.result != ZB_OK) return g;
  g.result = b->methods->GetGrades(b, &p->image, faces.data(), static_cast<int32_t>(faces.size()),
                                   &g.exposure, &g.whiteBalance);
  // The call is recorded even when grading fails, as this check runs before the result is looked
  // at.
  EXPECT_NE(b->calledMethods & kZbCalledGetGrades, 0u);
  b->methods->Destroy(b);
  if (!heap) {
    EXPECT_EQ(own.liveBlocks(), 0);
  }
  return g;
}

TEST(GetGrades, Refusals) {
  Picture p = Pack(Portrait(800, 620, kFace), GT_FORMAT_NV21);
  const Picture original = p;
  TestHeap heap;
  ZbConfig c = EmptyConfig();
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  ZbFaceInput f = Face(1, kFace);
  uint8_t e = 9, w = 9;
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, &f, 1, nullptr, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, &f, 1, &e, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, nullptr, 1, &e, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, &f, 0, &e, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetGrades(b, nullptr, &f, 1, &e, &w), ZB_INVALID_ARGUMENT);
  // Goes through the plain function because a null beautifier has no method table to call through.
  EXPECT_EQ(ZbBeautifierGetGrades(nullptr, &p.image, &f, 1, &e, &w), ZB_INVALID_ARGUMENT);
  // Two faces sharing the non-zero id 4 are refused, even though their rectangles differ.
  ZbFaceInput twins[2] = {Face(4, kFace), Face(4, {0, 0, 10, 10})};
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, twins, 2, &e, &w), ZB_INVALID_ARGUMENT);
  // Reaches x = 900 and y = 700 in a picture of 800 x 620.
  ZbFaceInput outside = Face(1, {700, 500, 200, 200});
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, &outside, 1, &e, &w), ZB_INVALID_ARGUMENT);
  // No face with an area: 97, and the marks stay as they were.
  ZbFaceInput flat[2] = {Face(1, {10, 10, 0, 40}), Face(2, {10, 10, 40, 0})};
  EXPECT_EQ(b->methods->GetGrades(b, &p.image, flat, 2, &e, &w), ZB_NOT_APPLICABLE);
  EXPECT_EQ(e, 9);
  EXPECT_EQ(w, 9);
  EXPECT_EQ(b->autoIds, 0u);
  b->methods->Destroy(b);
  EXPECT_TRUE(p == original);
}

TEST(GetGrades, NV21ComesBackAndMarksAreInRange) {
  const Picture original = Pack(Portrait(800, 620, kFace), GT_FORMAT_NV21);
  Picture p = original;
  // Several faces may carry id 0, unlike the twins with id 4 above.
  const Graded g = Grade(&p, {Face(0, kFace), Face(0, {20, 20, 60, 60})});
  ASSERT_EQ(g.result, ZB_OK);
  EXPECT_GE(g.exposure, 1);
  EXPECT_LE(g.exposure, 5);
  EXPECT_GE(g.whiteBalance, 1);
  EXPECT_LE(g.whiteBalance, 5);
  EXPECT_TRUE(p == original);
  // Equivalent layouts give the same marks.
  for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_I420}) {
    Picture q = Pack(Portrait(800, 620, kFace), f);
    // Only the large face is passed here, so equal marks also show that the small second face
    // above did not influence them.
    const Graded h = Grade(&q, {Face(0, kFace)});
    EXPECT_EQ(h.exposure, g.exposure);
    EXPECT_EQ(h.whiteBalance, g.whiteBalance);
  }
}

// Each variant is compared only on the mark it should lower: halved exposure on the exposure mark,
// the colour cast on the white-balance mark.
TEST(GetGrades, MarksFollowExposureAndColourCast) {
  Picture good = Pack(Portrait(800, 620, kFace), GT_FORMAT_NV12);
  Picture dark = Pack(Portrait(800, 620, kFace, 0.5), GT_FORMAT_NV12);
  Picture cast = Pack(Portrait(800, 620, kFace, 1.0, 30), GT_FORMAT_NV12);
  const Graded g = Grade(&good, {Face(1, kFace)});
  const Graded d = Grade(&dark, {Face(1, kFace)});
  const Graded c = Grade(&cast, {Face(1, kFace)});
  ASSERT_EQ(g.result, ZB_OK);
  ASSERT_EQ(d.result, ZB_OK);
  ASSERT_EQ(c.result, ZB_OK);
  EXPECT_LT(d.exposure, g.exposure);
  EXPECT_LT(c.whiteBalance, g.whiteBalance);
}

std::atomic<int> gCreateCalls{0};
std::atomic<int> gFailAtCall{0};
int FailingCreate(pthread_t* t, const pthread_attr_t* a, void* (*body)(void*), void* arg) {
  // The increment yields the new count, so the value k fails the k-th start, and 0 fails none
  // because counting begins at 1.
  if (++gCreateCalls == gFailAtCall) return EAGAIN;
  return pthread_create(t, a, body, arg);
}

// With k = 1 no thread has started yet; with k = 2 one is already running and must be gone before
// the thread count settles. Either way the marks stay unwritten and the picture is given back.
TEST(GetGrades, ThreadStartFailures) {
  const Picture original = Pack(Portrait(800, 620, kFace), GT_FORMAT_NV21);
  const int32_t threadsBefore = corr::ThreadCount();
  for (int k = 1; k <= 2; ++k) {
    Picture p = original;
    // The count must restart for each round, or the second round would never reach its failing
    // call at the right position.
    gCreateCalls = 0;
    gFailAtCall = k;
    GtSetThreadCreate(FailingCreate);
    const Graded g = Grade(&p, {Face(1, kFace)});
    // The hook is global, so it is removed before the checks and cannot affect later thread
    // starts.
    GtSetThreadCreate(nullptr);
    EXPECT_EQ(g.result, ZB_FAILED) << k;
    EXPECT_EQ(g.exposure, 0xEE);
    EXPECT_TRUE(p == original);
    EXPECT_EQ(corr::SettledThreadCount(threadsBefore), threadsBefore);
  }
  gFailAtCall = 0;
}

TEST(GetGrades, AllocationFailures) {
  const Picture original = Pack(Portrait(400, 300, {120, 60, 140, 160}), GT_FORMAT_NV21);
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        // A fresh copy for each run, so that a change left by one failure cannot carry over into
        // the next.
        Picture p = original;
        // The beautifier is created on the same heap, so failures during creation are covered as
        // well as those during grading.
        const Graded g = Grade(&p, {Face(1, {120, 60, 140, 160})}, heap.heap());
        EXPECT_TRUE(p == original);
        if (g.result != ZB_OK) {
          // Both marks are written on success or neither is; a failure must not leave just one of
          // them filled in.
          EXPECT_EQ(g.exposure, 0xEE);
          EXPECT_EQ(g.whiteBalance, 0xEE);
        }
        return g.result;
      },
      [](int64_t k, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY) << k; });
}

}  // namespace
