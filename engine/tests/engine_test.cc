// Engine creation and destruction on counted heaps, orientation, face-record
// release, the beautifier's face inputs, and the beautifier's creation checks.
#include <gtest/gtest.h>

#include <cstring>

#include "bex/engine.h"
#include "test_heap.h"

namespace {

TEST(EngineCreate, NullArguments) {
  EXPECT_EQ(BexEngineCreate(nullptr), ZB_INVALID_ARGUMENT);
  TestHeap heap;
  EXPECT_EQ(BexEngineCreate2(heap.heap(), nullptr), ZB_INVALID_ARGUMENT);
  // A non-null start value that is never dereferenced: the null checked below must then have been
  // written by the refused call.
  BexEngine* out = reinterpret_cast<BexEngine*>(&heap);
  EXPECT_EQ(BexEngineCreate2(nullptr, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(heap.allocCount(), 0);
}

TEST(EngineCreate, OnTheDefaultHeap) {
  BexEngine* engine = nullptr;
  ASSERT_EQ(BexEngineCreate(&engine), ZB_OK);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->heap, &DefaultHeap);
  EXPECT_EQ(engine->ownsHeap, 1);
  EXPECT_EQ(engine->orientation, 0);
  EXPECT_EQ(engine->config.size, 192u);
  EXPECT_EQ(engine->config.flags, 3u);
  ZbConfig zero;
  memset(&zero, 0, sizeof(zero));
  // The first 8 bytes hold size and flags, checked above; everything after them must be zero.
  EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t*>(&engine->config) + 8,
                      reinterpret_cast<const uint8_t*>(&zero) + 8, sizeof(zero) - 8));
  ASSERT_NE(engine->beautifier, nullptr);
  EXPECT_EQ(engine->beautifier->heap, &DefaultHeap);
  // Goes through the method table instead of the exported function, so that this route is
  // exercised too.
  engine->methods->Destroy(engine);
}

TEST(EngineCreate, CallerHeapCountsEveryBlockAndReleasesOnce) {
  TestHeap heap;
  BexEngine* engine = nullptr;
  ASSERT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK);
  EXPECT_EQ(engine->ownsHeap, 0);
  EXPECT_GE(heap.liveBlocks(), 2);  // the engine and its beautifier
  BexEngineDestroy(engine);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(heap.badFrees(), 0);
  // The beautifier's destroy releases the heap; the engine does not own it.
  EXPECT_EQ(heap.releaseCount(), 1);
  BexEngineDestroy(nullptr);
}

TEST(EngineCreate, EveryAllocationFailureLeavesNothing) {
  // Each run makes one allocation fail, and the last lambda requires that failure to come back as
  // ZB_NO_MEMORY. The count checked at the end shows that the loop really reached at least two
  // allocations.
  const int64_t allocs = ForEachAllocationFailure(
      [](TestHeap& heap) {
        BexEngine* engine = nullptr;
        int32_t r = BexEngineCreate2(heap.heap(), &engine);
        if (r == ZB_OK) {
          BexEngineDestroy(engine);
        } else {
          EXPECT_EQ(engine, nullptr);
          EXPECT_EQ(heap.releaseCount(), 0);  // a caller's heap is not released
        }
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  EXPECT_GE(allocs, 2);
}

TEST(Engine, Orientation) {
  TestHeap heap;
  BexEngine* engine = nullptr;
  ASSERT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK);
  EXPECT_EQ(BexEngineSetOrientation(engine, -179), ZB_OK);
  EXPECT_EQ(engine->orientation, -179);
  EXPECT_EQ(engine->methods->SetOrientation(engine, 180), ZB_OK);
  EXPECT_EQ(engine->orientation, 180);
  // The accepted range is -179 to 180. A turn of -180 equals one of 180, and only the positive
  // form is taken. Refused values leave the stored 180 in place.
  EXPECT_EQ(BexEngineSetOrientation(engine, -180), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineSetOrientation(engine, 181), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(engine->orientation, 180);
  EXPECT_EQ(BexEngineSetOrientation(nullptr, 0), ZB_INVALID_ARGUMENT);
  BexEngineDestroy(engine);
}

TEST(Engine, OperationsNotBuiltYetAreUnsupported) {
  TestHeap heap;
  BexEngine* engine = nullptr;
  ASSERT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK);
  GtImage image{};
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  EXPECT_EQ(engine->methods->DetectFaces(nullptr, &image, &records, &count), ZB_INVALID_ARGUMENT);
  // Detection is built: an empty image is refused.
  EXPECT_EQ(engine->methods->DetectFaces(engine, &image, &records, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0);
  // Starting at -1 shows that refused grades leave both outputs untouched, while the refused
  // detection above is checked for a null array and a count of 0.
  int32_t exposure = -1, wb = -1;
  // Grades are built: without face records they are refused.
  EXPECT_EQ(engine->methods->GetGrades(engine, &image, nullptr, 0, &exposure, &wb),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(exposure, -1);
  EXPECT_EQ(wb, -1);
  BexEngineDestroy(engine);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Engine, ReleaseFacesFreesBuffersAndArray) {
  TestHeap heap;
  BexEngine* engine = nullptr;
  ASSERT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK);
  // Blocks held by the engine itself. The three added below are the array and the first record's
  // two buffers; the second record's pointers stay null, and releasing it must cope with that.
  const int64_t base = heap.liveBlocks();
  auto* records = static_cast<BexFaceRecord*>(HeapAlloc(heap.heap(), 2 * sizeof(BexFaceRecord)));
  memset(records, 0, 2 * sizeof(BexFaceRecord));
  records[0].landmarks = static_cast<GtPoint*>(HeapAlloc(heap.heap(), 250 * sizeof(GtPoint)));
  records[0].engineLandmarks =
      static_cast<GtPoint*>(HeapAlloc(heap.heap(), 251 * sizeof(GtPoint)));
  records[0].engineLandmarkCount = 250;
  EXPECT_EQ(heap.liveBlocks(), base + 3);
  engine->methods->ReleaseFaces(engine, records, 2);
  EXPECT_EQ(heap.liveBlocks(), base);
  // Count 0 with an array frees only the array.
  records = static_cast<BexFaceRecord*>(HeapAlloc(heap.heap(), sizeof(BexFaceRecord)));
  BexEngineReleaseFaces(engine, records, 0);
  EXPECT_EQ(heap.liveBlocks(), base);
  // A null array is accepted even with a nonzero count, and so is a null engine when there is
  // nothing to release.
  BexEngineReleaseFaces(engine, nullptr, 3);
  BexEngineReleaseFaces(nullptr, nullptr, 0);
  BexEngineDestroy(engine);
  EXPECT_EQ(heap.badFrees(), 0);
}

// Eye centres as a face record holds them, with the boxes expected from them.
struct EyeCase {
  GtPoint left, right;
  GtRect leftBox, rightBox;
};

TEST(Engine, FaceInputsAndEyeBoxes) {
  TestHeap heap;
  BexEngine* engine = nullptr;
  ASSERT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK);
  GtImage image{};
  image.format = GT_FORMAT_YUYV;
  image.width = 640;
  image.height = 480;
  // A box is centred on its eye with a side of half the distance between the eyes: 60 apart gives
  // 30, so the first starts at 100 - 15 = 85 and 200 - 15 = 185. In the second case that side
  // would start at 10 - 15 = -5, so both boxes shrink to 20 and the left one starts at column 0.
  // Eyes on the same point give all-zero boxes.
  const EyeCase cases[] = {
      {{100, 200}, {160, 200}, {85, 185, 30, 30}, {145, 185, 30, 30}},
      {{10, 200}, {70, 200}, {0, 190, 20, 20}, {60, 190, 20, 20}},
      {{300, 300}, {300, 300}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const EyeCase& c : cases) {
    BexFaceRecord record{};
    record.id = 7;
    record.face = GtRect{50, 60, 200, 220};
    record.roll = 30;
    record.leftEye = c.left;
    record.rightEye = c.right;
    record.mouth = GtPoint{130, 300};
    // The builder hands this pointer on without copying the points, so the array has to outlive
    // the input. Index 250, just past the landmarks, holds the age and gender classes.
    GtPoint engineLandmarks[251] = {};
    engineLandmarks[250] = GtPoint{4, 16};
    record.engineLandmarks = engineLandmarks;
    record.engineLandmarkCount = 250;
    ZbFaceInput* in = BuildZbFaceInputs(engine, &image, &record, 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->size, 96u);
    EXPECT_EQ(in->id, 7);
    EXPECT_EQ(in->face.width, 200);
    EXPECT_EQ(in->roll, 30);
    EXPECT_EQ(in->outOfPlane, 0);
    EXPECT_EQ(in->landmarks, engineLandmarks);
    EXPECT_EQ(in->landmarkCount, 250);
    EXPECT_EQ(in->ageClass, 4);
    EXPECT_EQ(in->genderClass, 16);
    EXPECT_EQ(0, memcmp(&in->leftEye, &c.leftBox, sizeof(GtRect)));
    EXPECT_EQ(0, memcmp(&in->rightEye, &c.rightBox, sizeof(GtRect)));
    // The record gives the mouth as a point, (130, 300), but no box is derived from it: the
    // input's mouth stays all zero.
    const GtRect zero{};
    EXPECT_EQ(0, memcmp(&in->mouth, &zero, sizeof(GtRect)));
    HeapFree(heap.heap(), in);
  }
  // Without landmarks the classes stay 0.
  BexFaceRecord bare{};
  ZbFaceInput* in = BuildZbFaceInputs(engine, &image, &bare, 1);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->ageClass, 0);
  EXPECT_EQ(in->landmarks, nullptr);
  HeapFree(heap.heap(), in);
  // Makes the builder's next allocation fail. It reports that by returning null, having no result
  // code to give; the setting is then cleared before the engine is destroyed.
  heap.FailAt(1);
  EXPECT_EQ(BuildZbFaceInputs(engine, &image, &bare, 1), nullptr);
  heap.FailAt(0);
  BexEngineDestroy(engine);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// What engine creation relies on of the beautifier: the all-absent 192-byte
// configuration is accepted, and destruction releases the heap once.
TEST(BeautifierCreate, AcceptsTheEngineConfiguration) {
  TestHeap heap;
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = 192;
  c.flags = 3;
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  EXPECT_EQ(b->heap, heap.heap());
  EXPECT_EQ(b->enabledEffects, 0u);
  b->methods->Destroy(b);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(heap.releaseCount(), 1);
  // b still holds the address of the beautifier destroyed above, so the null checked afterwards
  // shows that a refused creation clears its output.
  c.size = 88;
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ZbHeapCreate(nullptr, nullptr, nullptr), ZB_UNSUPPORTED);
}

TEST(Exports, VersionTexts) {
  const std::string version = ZbVersion;
  // The suffix is 9 characters long, so this compares the end of the text and leaves whatever
  // precedes the version number open.
  EXPECT_EQ(version.substr(version.size() - 9), "v.2.4.6.0");
  EXPECT_EQ(version.find('\n'), std::string::npos);
  EXPECT_GT(strlen(ZbCopyright), 0u);
}

}  // namespace
