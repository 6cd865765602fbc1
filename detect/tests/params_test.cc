// Creation, parameters and the view schedule.
#include <gtest/gtest.h>

#include "dq_internal.h"
#include "test_heap.h"

namespace {

// Everything but size stays zero, so a test sets just the fields it is about. The size tells the
// detector how much of the structure the caller provides, and some tests pass a short one on
// purpose.
DqParams Params(uint32_t size) {
  DqParams p{};
  p.size = size;
  return p;
}

TEST(Create, RefusalsTable) {
  TestHeap heap;
  // Starts as a non-null dummy, so the null check below shows that a refused creation overwrites
  // the caller's pointer.
  DqDetector* d = reinterpret_cast<DqDetector*>(1);
  EXPECT_EQ(DqDetectorCreate(heap.heap(), nullptr, nullptr), -4);
  EXPECT_EQ(DqDetectorCreate(nullptr, nullptr, &d), -1);
  EXPECT_EQ(d, nullptr);
  DqParams p = Params(0);
  EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), -4);
  p.size = 8192;
  EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), -4);
  // 8191 ends an angle list. A list holding only the terminator gives -4, while a list with an
  // unsupported angle, here 15, gives -6.
  const int16_t empty[] = {8191};
  const int16_t bad[] = {0, 15, 8191};
  p = Params(sizeof(DqParams));
  p.angles = empty;
  EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), -4);
  EXPECT_EQ(d, nullptr);
  p.angles = bad;
  EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), -6);
  EXPECT_EQ(d, nullptr);
  // Each flag is tried alone, so a refusal can be pinned to that one bit.
  for (uint32_t flag : {0x200u, 0x400u, 0x1000u, 0x4000u}) {
    p = Params(sizeof(DqParams));
    p.flags = flag;
    EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), -6);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Create, Flag8ReturnsOneAndSmallOperations) {
  TestHeap heap;
  DqParams p = Params(sizeof(DqParams));
  p.flags = 0x100;
  DqDetector* d = nullptr;
  // A result of 1 still comes with a usable object, which the caller has to destroy; only the
  // exact value tells it from 0.
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 1);
  ASSERT_NE(d, nullptr);
  const DqDetectorMethods* m = DqOps(d);
  EXPECT_EQ(m->GetVersion(d), 65566);
  // Preset to 7 so that the check for 0 proves the failing query writes its output.
  int32_t result = 7;
  EXPECT_EQ(m->UnsupportedQuery(d, 3, &result), -6);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m->SetPrimaryFaceMode(d, 1), -6);
  EXPECT_EQ(m->SetPrimaryFaceMode(d, 2), -6);
  EXPECT_EQ(m->SetPrimaryFaceMode(d, 3), -4);
  EXPECT_EQ(m->SetPrimaryFaceMode(d, 0), 0);
  EXPECT_EQ(m->NextFace(d, nullptr), nullptr);
  EXPECT_EQ(m->ClearFaces(d), 0);
  EXPECT_EQ(m->GetPrimaryFace(d), nullptr);
  m->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Create, EveryAllocationFailureIsCleanedUp) {
  ForEachAllocationFailure(
      [](TestHeap& h) {
        DqDetector* d = nullptr;
        const int32_t r = DqDetectorCreate(h.heap(), nullptr, &d);
        // Goes by the pointer and not by the result, so a detector that was created with fewer
        // ring nodes is released too.
        if (d) DqOps(d)->Destroy(d);
        return r;
      },
      [](int64_t k, int32_t r) {
        // The object and the view arrays are needed; ring nodes may be left out.
        EXPECT_TRUE(r == 0 || r == -3) << k;
      });
}

// One row: the flags, the number of views they should give and how many different rolls those
// views have. Views that differ only out of plane share a roll, so the seven default views count
// five rolls.
struct ScheduleCase {
  uint32_t flags;
  int32_t views;
  int32_t distinct;
  int16_t firstRoll, firstOop;
};

TEST(Schedule, DefaultsAndEngineList) {
  const ScheduleCase cases[] = {
      {0x0, 7, 5, 0, 0},          // 0, 90, -90, 45, -45, (0, 45), (0, 90)
      {0x1, 11, 5, 0, 0},         // (0,0), (0,45), (0,90), then the video list
      {0x20, 5, 3, 0, 0},         // short still list
      {0x1 | 0x8000 | 0x20000, 8, 5, 0, 0},  // video list alone
  };
  for (const auto& c : cases) {
    TestHeap heap;
    DqParams p = Params(sizeof(DqParams));
    p.flags = c.flags;
    DqDetector* d = nullptr;
    ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
    EXPECT_EQ(d->viewCount, c.views) << c.flags;
    EXPECT_EQ(d->distinctRolls, c.distinct) << c.flags;
    DqOps(d)->Destroy(d);
  }
  // Twelve angles give 14 views, because (0, 45) and (0, 90) are appended at indices 12 and 13.
  // Both have roll 0, which is already listed, so the distinct count stays 12.
  const int16_t engine[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, 8191};
  TestHeap heap;
  DqParams p = Params(sizeof(DqParams));
  p.flags = 0x822;
  p.angles = engine;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  ASSERT_EQ(d->viewCount, 14);
  EXPECT_EQ(d->distinctRolls, 12);
  EXPECT_EQ(d->viewRolls[12], 0);
  EXPECT_EQ(d->viewOutOfPlanes[12], 45);
  EXPECT_EQ(d->viewOutOfPlanes[13], 90);
  int32_t ring = 0;
  // The ring is circular with rollRing itself as the head, which carries no entry; the walk ends
  // on returning to it.
  for (DqListNode* n = d->rollRing.next; n != &d->rollRing; n = n->next) ++ring;
  EXPECT_EQ(ring, 16);
  DqOps(d)->Destroy(d);
}

// One detector serves the whole table, so its state carries over from call to call and the order
// of the steps matters.
TEST(Parameters, EdgeCasesTable) {
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  const DqDetectorMethods* m = DqOps(d);
  EXPECT_EQ(d->maxFaces, 2147483647u);
  DqParams p = Params(4);
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(d->missedFrameHold, 7);
  EXPECT_EQ(d->emptyFrameHold, 0);
  EXPECT_EQ(d->trackingFrames, 1u);
  p = Params(sizeof(DqParams));
  // A minimum above the maximum is not an error: the call succeeds and both staged limits become
  // 0.
  p.minFace = 100;
  p.maxFace = 50;
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(d->staged.minFace, 0u);
  EXPECT_EQ(d->staged.maxFace, 0u);
  p = Params(sizeof(DqParams));
  p.searchWidth = 0;
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(d->pub.searchWidth, 100u);
  p.searchWidth = 60;
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  // A refused call must leave the last accepted value, 60, in place.
  p.searchWidth = 101;
  EXPECT_EQ(m->SetParameters(d, &p), -4);
  EXPECT_EQ(d->pub.searchWidth, 60u);
  // Input and stored value. Positive tolerances are rescaled by 128/100, so 50 becomes 64;
  // negative ones are stored as given.
  const int32_t tolerances[][2] = {{100, 128}, {-100, -100}, {50, 64}};
  for (const auto& t : tolerances) {
    p = Params(sizeof(DqParams));
    p.tolerance = t[0];
    EXPECT_EQ(m->SetParameters(d, &p), 0);
    EXPECT_EQ(d->pub.tolerance, t[1]);
  }
  // Puts 128 back after the last row left 64, so the null call and the short structure can both be
  // seen to keep it.
  p.tolerance = 100;
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(m->SetParameters(d, nullptr), 0);
  EXPECT_EQ(d->pub.tolerance, 128);
  p = Params(offsetof(DqParams, tolerance));  // does not cover the tolerance
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(d->pub.tolerance, 128);
  p = Params(sizeof(DqParams));
  p.tolerance = 101;
  EXPECT_EQ(m->SetParameters(d, &p), -4);
  // Each field goes back to 0 before the next one is spoiled, so a single field causes each
  // refusal.
  p.tolerance = 0;
  p.smoothing = 101;
  EXPECT_EQ(m->SetParameters(d, &p), -4);
  p.smoothing = 0;
  p.scanDensity = -101;
  EXPECT_EQ(m->SetParameters(d, &p), -4);
  // Input, then expected missedFrameHold and emptyFrameHold. Zero selects 7 for the first but
  // stays 0 for the second; -5 is raised to 0 and 45 is capped at 30.
  const int32_t holds[][3] = {{-5, 0, 0}, {0, 7, 0}, {45, 30, 30}};
  for (const auto& h : holds) {
    p = Params(sizeof(DqParams));
    p.missedFrameHold = h[0];
    p.emptyFrameHold = h[0];
    EXPECT_EQ(m->SetParameters(d, &p), 0);
    EXPECT_EQ(d->missedFrameHold, h[1]);
    EXPECT_EQ(d->emptyFrameHold, h[2]);
  }
  p = Params(sizeof(DqParams));
  p.scanFrames = 7;
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(d->pub.scanFrames, 1u);  // still mode
  p.maxFaces = 0;
  EXPECT_EQ(m->SetParameters(d, &p), 0);
  EXPECT_EQ(d->maxFaces, 2147483647u);
  m->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

}  // namespace
