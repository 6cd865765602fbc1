// Face-list maintenance: grouping, representatives and suppression.
#include <gtest/gtest.h>

#include <string.h>

#include "dq_internal.h"
#include "test_heap.h"

namespace {

// Builds face lists by hand, runs DqAssignFaceIds on them and checks which records survive and
// with what ids and rectangles. Add appends zeroed records in call order, and that order matters
// because it settles ties; List then reads the survivors back in list order. Destroy on the
// detector ends each test.
DqFaceTrack* Add(DqDetector* d, GtRect r, int32_t roll, int32_t oop, int32_t score) {
  DqFaceTrack* t = static_cast<DqFaceTrack*>(HeapAlloc(d->heap, sizeof(DqFaceTrack)));
  memset(t, 0, sizeof(*t));
  t->rect = t->outRect = r;
  t->viewRoll = roll;
  t->viewOutOfPlane = oop;
  t->score = score;
  DqListAppend(&d->faces, &t->link);
  return t;
}

std::vector<DqFaceTrack*> List(DqDetector* d) {
  std::vector<DqFaceTrack*> v;
  // The list is circular and d->faces is its bare head node, so the walk stops on returning to it,
  // and an empty list gives an empty vector.
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) v.push_back(DqTrackOf(n));
  return v;
}

TEST(FaceIds, RollsNeverGroupAndTheWeakerOverlapLoses) {
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  Add(d, {10, 10, 40, 40}, 0, 0, 500);
  Add(d, {12, 10, 40, 40}, 30, 0, 400);
  Add(d, {100, 10, 30, 30}, 0, 0, 300);
  DqAssignFaceIds(d);
  const auto v = List(d);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]->face.id, 1);
  EXPECT_EQ(v[0]->viewRoll, 0);
  // Ids are given before suppression and not closed up afterwards, so the third group keeps 3.
  EXPECT_EQ(v[1]->face.id, 3);  // the roll-30 group lost in the suppression
  DqOps(d)->Destroy(d);
}

TEST(FaceIds, RepresentativeIsFrontalAndMembersShiftIt) {
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  Add(d, {10, 10, 40, 40}, 0, 90, 900);   // the best record is a profile
  Add(d, {10, 10, 40, 40}, 0, 0, 100);    // frontal representative
  Add(d, {14, 10, 50, 50}, 0, 0, 100);    // 25 % wider: does not shift it
  Add(d, {12, 12, 44, 44}, 0, 0, 100);    // 10 % wider: shifts it
  DqAssignFaceIds(d);
  const auto v = List(d);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]->viewOutOfPlane, 0);
  // The mean of 10 and 12; the width 42 is likewise the mean of 40 and 44.
  EXPECT_EQ(v[0]->rect.x, 11);
  EXPECT_EQ(v[0]->rect.width, 42);
  EXPECT_EQ(v[0]->outRect.x, 11);
  DqOps(d)->Destroy(d);
  // Records dropped by the grouping must be freed too, not just the survivor.
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(FaceIds, EqualScoreTimesAreaFirstLoses) {
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  Add(d, {10, 10, 40, 40}, 0, 0, 100);
  Add(d, {20, 10, 40, 40}, 30, 0, 100);
  DqAssignFaceIds(d);
  const auto v = List(d);
  // Both products are 100 * 1600 = 160000, so only list order decides and the later record stays.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]->viewRoll, 30);
  DqOps(d)->Destroy(d);
}

}  // namespace
