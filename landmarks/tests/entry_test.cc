/*
 * Exercises the detector's entry points without running a fit: the interface table, creation,
 * adding faces, lookups, frame ageing, reset and teardown. Added faces sit in currentFaces; ending
 * a frame moves their nodes to historyFaces, and a later LmxAddFace can take a node back from
 * there instead of allocating one. Because no image is processed, the tests write status,
 * frameProcessed and state by hand where a fit would have left them. Checks that liveBlocks() is 0
 * after destruction turn a leaked node, state or level model into a failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lmx_internal.h"
#include "test_heap.h"

namespace {

// The defaults pass every plausibility check: both eyes are given, 100 pixels apart, so a test can
// spoil a single field and know which one caused the result.
LmxFaceInput Face(int32_t id, int32_t lx = 100, int32_t ly = 100, int32_t rx = 200,
                  int32_t ry = 100) {
  // Zeroing first leaves roll and the out-of-plane values at 0 unless a test sets them.
  LmxFaceInput f = {};
  f.size = 60;
  f.x = 50;
  f.y = 50;
  f.width = 200;
  f.height = 200;
  f.id = id;
  f.leftEyeX = lx;
  f.leftEyeY = ly;
  f.rightEyeX = rx;
  f.rightEyeY = ry;
  return f;
}

// A failed creation is only recorded, not fatal, so the caller can still receive a null detector.
LmxDetector* Create(Heap* heap, int32_t flags = 0, int32_t levels = 0) {
  const LmxParams p = {12, flags, levels};
  LmxDetector* d = nullptr;
  EXPECT_EQ(LmxDetectorCreate(heap, &p, &d), 0);
  return d;
}

TEST(LmxEntry, InterfaceAndLibraryInfo) {
  const LmxInterface* i = LmxGetInterface();
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->GetLibraryInfo, &LmxGetLibraryInfo);
  EXPECT_EQ(i->DetectorCreate, &LmxDetectorCreate);
  const LmxLibraryInfo* info = i->GetLibraryInfo();
  EXPECT_EQ(info->size, 44u);
  EXPECT_EQ(info->major, 2u);
  EXPECT_EQ(info->minor, 1u);
  EXPECT_EQ(info->build, 14u);
  EXPECT_EQ(info->revision, 1u);
  EXPECT_EQ(info->versionCode, 0x1000bu);
  // The expected string is a fixed literal, so a value taken from the compiler's date macros would
  // fail here.
  EXPECT_STREQ(info->buildDate, "Nov 20 2015 17:19:37");
  EXPECT_NE(std::string(info->banner).find("v.2-1-14-1"), std::string::npos);
  // Order counts as well as content: six formats, then a 0 entry.
  const GtFormat expected[] = {0x40000001, 0x30200001, 0x20200001, 0x30100001,
                               0x30100002, 0x10200001, 0};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(info->formats[k], expected[k]);
}

TEST(LmxEntry, CreateArgumentChecks) {
  TestHeap th;
  // A non-null marker tells an output that was left alone from one that was set to null.
  LmxDetector* d = reinterpret_cast<LmxDetector*>(1);
  const LmxParams good = {12, 0, 0}, bad = {11, 0, 0};
  EXPECT_EQ(LmxDetectorCreate(th.heap(), nullptr, &d), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxDetectorCreate(th.heap(), &good, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxDetectorCreate(th.heap(), &bad, &d), LMX_BAD_RECORD_SIZE);
  EXPECT_EQ(d, reinterpret_cast<LmxDetector*>(1));  // untouched before the size check passes
  // With a good record size the output is cleared before the heap is checked, so this failure
  // leaves null where the earlier ones left the marker.
  EXPECT_EQ(LmxDetectorCreate(nullptr, &good, &d), LMX_NO_HEAP);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(th.liveBlocks(), 0);
}

// The stored level count and the number of models built can differ: 0 is stored as 4, while 9 is
// stored unchanged although only four models exist.
TEST(LmxEntry, LevelCountsAndFlags) {
  TestHeap th;
  struct Case {
    int32_t given;
    uint32_t stored;
    int built;
  };
  for (const Case& c : {Case{0, 4, 4}, Case{1, 1, 1}, Case{2, 2, 2}, Case{4, 4, 4}, Case{9, 9, 4}}) {
    LmxDetector* d = Create(th.heap(), LMX_PARAM_PRECISE_EYES | LMX_PARAM_TRACK_BY_ID | 8, c.given);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->levelCount, c.stored);
    // Levels fill from index 0 without gaps: for a given count of 2, entries 0 and 1 are set and
    // entries 2 and 3 are null.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d->levelModels[k] != nullptr, k < c.built) << c.given;
    EXPECT_EQ(d->faceSizePercent, 220);
    EXPECT_EQ(d->ownsHeap, 0u);
    EXPECT_EQ(d->preciseEyes, 1u);
    EXPECT_EQ(d->trackById, 1u);
    EXPECT_EQ(d->heap, th.heap());
    EXPECT_EQ(d->methods->Destroy, &LmxDetectorDestroy);
    EXPECT_EQ(d->methods->ResetTracking, &LmxResetTracking);
    d->methods->Destroy(d);
  }
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, CreateOutOfMemoryAtEveryAllocation) {
  // The expected count of 7 is tied to the allocations creation makes, so adding or merging one
  // there means changing it here.
  const int64_t n = ForEachAllocationFailure(
      [](TestHeap& th) {
        const LmxParams p = {12, 0, 0};
        // On failure the marker must have become null, so that a caller never holds a partly built
        // detector.
        LmxDetector* d = reinterpret_cast<LmxDetector*>(1);
        const int32_t r = LmxDetectorCreate(th.heap(), &p, &d);
        if (r == 0) LmxDetectorDestroy(d);
        else EXPECT_EQ(d, nullptr);
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  EXPECT_EQ(n, 7);  // object, four levels, two lists
}

TEST(LmxEntry, AddFaceChecks) {
  TestHeap th;
  LmxDetector* d = Create(th.heap());
  LmxFaceInput f = Face(1);
  EXPECT_EQ(LmxAddFace(nullptr, &f), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxAddFace(d, nullptr), ZB_INVALID_ARGUMENT);
  f.size = 56;
  EXPECT_EQ(LmxAddFace(d, &f), LMX_BAD_RECORD_SIZE);
  struct Case {
    int32_t lx, ly, rx, ry, w, h, result;
  };
  // Eye distance is limited to 2048 inclusive: 2149 - 100 = 2049 is refused, 2148 - 100 = 2048
  // passes. The rectangle limit of 4096 applies only when an eye word is 0, which is why 5000 x
  // 5000 passes with both eyes given, and eyes 2500 apart pass once one word is 0.
  const Case cases[] = {
      {100, 100, 2149, 100, 10, 10, LMX_IMPLAUSIBLE_FACE},   // 2049 apart in x
      {100, 100, 2148, 100, 10, 10, 0},                      // 2048
      {100, 3000, 200, 951, 10, 10, LMX_IMPLAUSIBLE_FACE},   // 2049 apart in y
      {100, 100, 200, 100, 5000, 5000, 0},                   // rectangle not checked
      {0, 100, 2500, 100, 4096, 4096, 0},                    // one eye word 0: rectangle only
      {0, 100, 2500, 100, 4097, 10, LMX_IMPLAUSIBLE_FACE},
      {100, 0, 200, 100, 10, 4097, LMX_IMPLAUSIBLE_FACE},
      {-3000, 100, 200, 100, 10, 10, LMX_IMPLAUSIBLE_FACE},  // signed distance
  };
  int32_t added = 0;
  for (const Case& c : cases) {
    LmxFaceInput g = Face(7, c.lx, c.ly, c.rx, c.ry);
    g.width = c.w;
    g.height = c.h;
    EXPECT_EQ(LmxAddFace(d, &g), c.result) << c.lx << "," << c.ly << " " << c.rx << "," << c.ry;
    if (c.result == 0) ++added;
  }
  // Three cases are accepted, and all count although they share id 7: without tracking, equal ids
  // are not merged.
  EXPECT_EQ(LmxGetFaceCount(d), added);
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, AddFaceCopiesAndClamps) {
  TestHeap th;
  LmxDetector* d = Create(th.heap());
  struct Case {
    int32_t roll, stored;
  };
  // Roll is kept from -179 to 180; anything outside becomes 0 rather than the nearest limit, so
  // 181 is stored as 0, not 180.
  const Case rolls[] = {{181, 0}, {-180, 0}, {-179, -179}, {180, 180}, {45, 45}};
  for (const Case& c : rolls) {
    LmxFaceInput f = Face(c.roll);
    f.roll = c.roll;
    f.outOfPlane = 35;
    f.outOfPlane2 = 4;
    ASSERT_EQ(LmxAddFace(d, &f), 0);
  }
  for (int k = 0; k < 5; ++k) {
    const LmxFaceInput* in = LmxGetFaceInput(d, k);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->roll, rolls[k].stored);
    EXPECT_EQ(in->outOfPlane, 0);  // the values live in the node
  }
  // Unlike roll, this angle is limited to the range -20 to 20: 35 becomes 20, while 4 passes
  // unchanged.
  EXPECT_EQ(d->currentFaces->head->outOfPlane, 20);
  EXPECT_EQ(d->currentFaces->head->outOfPlane2, 4);
  LmxFaceInput noEye = Face(9, 0, 100, 200, 100);
  noEye.outOfPlane = 35;
  ASSERT_EQ(LmxAddFace(d, &noEye), 0);
  // With an eye word of 0 the angle is dropped altogether, giving 0 instead of the limited 20.
  EXPECT_EQ(d->currentFaces->tail->outOfPlane, 0);
  LmxFaceInput minus = Face(10);
  minus.outOfPlane = -35;
  ASSERT_EQ(LmxAddFace(d, &minus), 0);
  EXPECT_EQ(d->currentFaces->tail->outOfPlane, -20);
  // Seven faces were added, so 7 is the first index past the end.
  EXPECT_EQ(LmxGetFaceInput(d, 7), nullptr);
  EXPECT_EQ(LmxGetFaceInput(d, -1), nullptr);
  EXPECT_EQ(LmxGetFaceInput(nullptr, 0), nullptr);
  LmxDetectorDestroy(d);
}

TEST(LmxEntry, FindLandmarksAndPose) {
  TestHeap th;
  LmxDetector* d = Create(th.heap());
  LmxFaceInput a = Face(5), b = Face(5);
  b.x = 77;
  ASSERT_EQ(LmxAddFace(d, &a), 0);
  ASSERT_EQ(LmxAddFace(d, &b), 0);
  // Both faces carry id 5; the search returns the first one's index.
  EXPECT_EQ(LmxFindFace(d, 5), 0);
  EXPECT_EQ(LmxFindFace(d, 6), -1);
  EXPECT_EQ(LmxFindFace(nullptr, 5), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxGetFaceCount(nullptr), 0);
  const GtPoint* pts = reinterpret_cast<const GtPoint*>(1);
  int32_t count = 9;
  EXPECT_EQ(LmxGetLandmarks(d, 3, &pts, &count), LMX_NO_SUCH_FACE);
  EXPECT_EQ(pts, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(LmxGetLandmarks(d, -1, &pts, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxGetLandmarks(nullptr, 0, &pts, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxGetLandmarks(d, 0, nullptr, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxGetLandmarks(d, 1, &pts, nullptr), 0);
  // The result points at the node's own landmarks, not at a copy, so it is tied to the life of
  // that node.
  EXPECT_EQ(pts, d->currentFaces->tail->landmarks);
  int32_t roll = 99, pa = 99, pb = 99;
  EXPECT_EQ(LmxGetPose(d, 2, &roll, &pa, &pb), LMX_NO_SUCH_FACE);
  // LmxGetPose leaves its outputs alone for an absent face, whereas LmxGetLandmarks cleared its
  // own above.
  EXPECT_EQ(roll, 99);
  EXPECT_EQ(LmxGetPose(d, -1, &roll, &pa, &pb), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxGetPose(d, 1, nullptr, nullptr, nullptr), 0);
  d->currentFaces->tail->status = 3;
  EXPECT_EQ(LmxGetPose(d, 1, &roll, &pa, &pb), LMX_FITTED_SMALL);
  // LMX_FITTED_SMALL is nonzero but not a failure: all 62 points are still delivered.
  EXPECT_EQ(LmxGetLandmarks(d, 1, &pts, &count), LMX_FITTED_SMALL);
  EXPECT_EQ(count, 62);
  LmxDetectorDestroy(d);
  LmxDetectorDestroy(nullptr);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, FrameAgeingWithTracking) {
  TestHeap th;
  LmxDetector* d = Create(th.heap(), LMX_PARAM_TRACK_BY_ID);
  LmxFaceInput a = Face(1), b = Face(2);
  ASSERT_EQ(LmxAddFace(d, &a), 0);
  LmxEndFrame(d);  // closes frame k: face 1 ages to 1
  // 28 more frame ends with a non-empty current list keep it; the 30th frees it.
  for (int k = 2; k <= 29; ++k) {
    ASSERT_EQ(LmxAddFace(d, &b), 0);
    LmxEndFrame(d);
  }
  // Face 2 is taken back by id and re-added each round, so only face 1 grows old; it has now aged
  // 29 times and is still held.
  EXPECT_EQ(d->historyFaces->count, 2);
  LmxEndFrame(d);  // empty current list: nothing ages
  LmxEndFrame(nullptr);
  EXPECT_EQ(d->historyFaces->count, 2);
  ASSERT_EQ(LmxAddFace(d, &b), 0);
  LmxEndFrame(d);  // the 30th
  EXPECT_EQ(d->historyFaces->count, 1);
  EXPECT_EQ(d->historyFaces->head->input.id, 2);
  // Unlinking the expired node must leave both ends of the list on the one survivor.
  EXPECT_EQ(d->historyFaces->tail, d->historyFaces->head);
  // Re-adding a tracked id reuses its node and state.
  LmxFaceNode* node = d->historyFaces->head;
  ASSERT_EQ(LmxAddFace(d, &b), 0);
  // The node itself moves between the lists, so history must end up empty with both ends null.
  EXPECT_EQ(d->currentFaces->head, node);
  EXPECT_EQ(d->historyFaces->count, 0);
  EXPECT_EQ(d->historyFaces->head, nullptr);
  EXPECT_EQ(d->historyFaces->tail, nullptr);
  EXPECT_EQ(node->age, 0u);
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, HistoryNodeReusedWithoutTracking) {
  TestHeap th;
  LmxDetector* d = Create(th.heap());
  LmxFaceInput a = Face(1);
  ASSERT_EQ(LmxAddFace(d, &a), 0);
  LmxFaceNode* node = d->currentFaces->head;
  // Taken from the detector's own heap, because destroying the detector gives the state back
  // there.
  node->state = static_cast<LmxFaceState*>(HeapAlloc(th.heap(), sizeof(LmxFaceState)));
  node->state->residualScore = 77;
  node->status = 1;
  // Marks the frame as processed, which makes the next LmxAddFace close it before adding.
  d->frameProcessed = 1;
  LmxFaceInput b = Face(2);
  ASSERT_EQ(LmxAddFace(d, &b), 0);  // closes the frame, reuses the node
  EXPECT_EQ(d->frameProcessed, 0u);
  EXPECT_EQ(d->currentFaces->head, node);
  EXPECT_EQ(node->status, 0);
  EXPECT_EQ(node->input.id, 2);
  ASSERT_NE(node->state, nullptr);
  // The state block survives reuse but its contents are cleared: the 77 from the earlier face must
  // not leak into the new one.
  EXPECT_EQ(node->state->residualScore, 0);
  // A refused record still closes the frame.
  d->frameProcessed = 1;
  LmxFaceInput bad = Face(3);
  bad.size = 0;
  EXPECT_EQ(LmxAddFace(d, &bad), LMX_BAD_RECORD_SIZE);
  EXPECT_EQ(d->currentFaces->count, 0);
  EXPECT_EQ(d->historyFaces->count, 1);
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, ResetTrackingClearsStates) {
  TestHeap th;
  for (int32_t flags : {0, LMX_PARAM_TRACK_BY_ID}) {
    LmxDetector* d = Create(th.heap(), flags);
    LmxFaceInput a = Face(1);
    ASSERT_EQ(LmxAddFace(d, &a), 0);
    LmxFaceNode* node = d->currentFaces->head;
    node->state = static_cast<LmxFaceState*>(HeapAlloc(th.heap(), sizeof(LmxFaceState)));
    // A nonzero fill makes a residualScore of 0 proof that the state was cleared.
    std::memset(node->state, 0x11, sizeof(LmxFaceState));
    LmxResetTracking(d);
    LmxResetTracking(nullptr);
    // Checks both directions: with tracking the state is cleared, without it the fill must remain.
    EXPECT_EQ(node->state->residualScore == 0, flags != 0);
    LmxDetectorDestroy(d);
  }
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, AddFaceOutOfMemoryLeavesListsAlone) {
  TestHeap th;
  LmxDetector* d = Create(th.heap());
  // Armed only after Create, whose own allocations have to succeed.
  th.FailAt(1);
  LmxFaceInput a = Face(1);
  EXPECT_EQ(LmxAddFace(d, &a), ZB_NO_MEMORY);
  EXPECT_EQ(d->currentFaces->count, 0);
  EXPECT_EQ(d->currentFaces->head, nullptr);
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxEntry, DetectorInBufferHeap) {
  // The heap keeps its records inside this buffer, so the buffer has to outlive both heap and
  // detector.
  std::vector<uint8_t> buffer(1 << 17);
  Heap* heap = nullptr;
  ASSERT_EQ(LmxGetInterface()->CreateHeap(buffer.data(), 1 << 17, &heap), 0);
  LmxDetector* d = nullptr;
  const LmxParams p = {12, 0, 0};
  ASSERT_EQ(LmxGetInterface()->DetectorCreate(heap, &p, &d), 0);
  LmxFaceInput a = Face(1);
  EXPECT_EQ(d->methods->AddFace(d, &a), 0);
  d->methods->Destroy(d);
  // Everything went back: the whole payload can be taken again.
  EXPECT_NE(HeapAlloc(heap, (1 << 17) - 40), nullptr);
}

}  // namespace
