/*
 * Exercises the classifier module through its public calls: the entry table and library info,
 * creation, configuration and result queries. Cases that need an instance build it on a TestHeap,
 * configure it or process faces, then destroy it. An instance carries its settings and results
 * from one call to the next, so the order of calls inside a case matters.
 */
#include <gtest/gtest.h>

#include "agc/classifier.h"
#include "test_heap.h"

namespace {

TEST(AgcModule, EntryAndInfo) {
  const AgcModule* m = AgcGetModule();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->table, nullptr);
  const AgcLibraryInfo* info = m->table->GetLibraryInfo();
  EXPECT_EQ(info->size, 20u);
  EXPECT_EQ(info->version, 0x0100182Cu);
  EXPECT_EQ(info->word, 0x00040005u);
  EXPECT_STREQ(info->versionText, "1-0-24-44");
  EXPECT_STREQ(info->buildDate, "Nov 20 2015 17:19:01");
  // Starts as a non-null dummy, so the null check after the call proves that the refusal itself
  // cleared the output.
  AgcInstance* inst = reinterpret_cast<AgcInstance*>(1);
  EXPECT_EQ(m->table->Create2(m, nullptr, nullptr, &inst), ZB_UNSUPPORTED);
  EXPECT_EQ(inst, nullptr);
}

TEST(AgcModule, CreateRefusals) {
  TestHeap th;
  AgcInstance* inst = reinterpret_cast<AgcInstance*>(1);
  EXPECT_EQ(AgcCreate(AgcGetModule(), th.heap(), nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(AgcCreate(AgcGetModule(), nullptr, &inst), ZB_FAILED);
  EXPECT_EQ(inst, nullptr);
  EXPECT_EQ(AgcDestroy(nullptr), ZB_INVALID_ARGUMENT);
}

TEST(AgcModule, CreateAndConfigureFailEveryAllocationCleanly) {
  ForEachAllocationFailure(
      [](TestHeap& th) {
        AgcInstance* inst = nullptr;
        int32_t r = AgcCreate(AgcGetModule(), th.heap(), &inst);
        if (r != ZB_OK) {
          EXPECT_EQ(inst, nullptr);
          return r;
        }
        const AgcConfig cfg = {12, 100, 1};
        r = AgcConfigure(inst, &cfg);
        if (r != ZB_OK) {
          // A failed configuration leaves the instance alive with maxFaces 0, so it still has to
          // be destroyed; a failed creation leaves nothing to destroy.
          EXPECT_EQ(inst->maxFaces, 0u);
        }
        AgcDestroy(inst);
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
}

TEST(AgcModule, ConfigureTable) {
  TestHeap th;
  AgcInstance* inst = nullptr;
  ASSERT_EQ(AgcCreate(AgcGetModule(), th.heap(), &inst), ZB_OK);
  // These are the defaults of a fresh instance, before any configuration.
  EXPECT_EQ(inst->maxFaces, 20u);
  EXPECT_EQ(inst->keep, 0u);
  // The rows run in order on one instance. Third word 1 gives keep 0 and third word 0 gives keep
  // 1, while a 2 there, or 16 as the first word, is refused and drops maxFaces to 0 even after an
  // accepted row.
  struct {
    AgcConfig cfg;
    int32_t result;
    uint32_t maxFaces;
    uint32_t keep;
  } kCases[] = {
      {{12, 100, 1}, ZB_OK, 100, 0}, {{12, 5, 0}, ZB_OK, 5, 1},
      {{12, 0, 0}, ZB_OK, 0, 1},     {{12, 7, 2}, ZB_INVALID_ARGUMENT, 0, 1},
      {{16, 7, 1}, ZB_INVALID_ARGUMENT, 0, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AgcConfigure(inst, &c.cfg), c.result);
    EXPECT_EQ(inst->maxFaces, c.maxFaces);
    if (c.result == ZB_OK) {
      EXPECT_EQ(inst->keep, c.keep);
    }
  }
  EXPECT_EQ(AgcConfigure(inst, nullptr), ZB_INVALID_ARGUMENT);
  // Unconfigured: Process and the queries answer -1.
  uint8_t px[64 * 64] = {};
  GtImage img{GT_FORMAT_GRAY, 64, 64, {{64, px}, {}, {}, {}}};
  AgcFaceInput face = {40, 0, 0, 10, 10, 0, 0, 0, 0, 1};
  EXPECT_EQ(AgcProcess(inst, 3, &face, 1, &img), ZB_FAILED);
  int32_t cls = 77, conf = 77;
  EXPECT_EQ(AgcGetAge(inst, 0, &cls, &conf), ZB_FAILED);
  // The 77 survives because a refused query leaves its outputs untouched.
  EXPECT_EQ(cls, 77);
  EXPECT_EQ(AgcDestroy(inst), ZB_OK);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(AgcModule, QueriesCheckTheIndex) {
  TestHeap th;
  AgcInstance* inst = nullptr;
  ASSERT_EQ(AgcCreate(AgcGetModule(), th.heap(), &inst), ZB_OK);
  int32_t cls = 55, conf = 55, valid = 55;
  EXPECT_EQ(AgcGetAge(nullptr, 0, &cls, &conf), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(AgcGetGender(inst, 0, &cls, &conf), ZB_INVALID_ARGUMENT);  // no results yet
  uint8_t px[64 * 64] = {};
  GtImage img{GT_FORMAT_GRAY, 64, 64, {{64, px}, {}, {}, {}}};
  AgcFaceInput faces[2] = {{40, 0, 0, 10, 10, 0, 0, 0, 0, 1}, {40, 20, 20, 10, 10, 0, 0, 0, 0, 2}};
  // Both faces have zero eye words, yet the call succeeds and each gets a result, so index 1 is
  // valid and index 2 is the first one out of range.
  ASSERT_EQ(AgcProcess(inst, 3, faces, 2, &img), ZB_OK);
  EXPECT_EQ(AgcGetGender(inst, 2, &cls, &conf), ZB_INVALID_ARGUMENT);  // index = count
  EXPECT_EQ(AgcGetGender(inst, -1, &cls, &conf), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(cls, 55);
  EXPECT_EQ(conf, 55);
  EXPECT_EQ(AgcGetFaceValid(inst, 1, &valid), ZB_OK);
  EXPECT_EQ(valid, 0);  // no eyes: not classified
  // An unclassified face still answers ZB_OK with zeros, so only the valid flag shows that nothing
  // was classified.
  EXPECT_EQ(AgcGetAge(inst, 1, &cls, &conf), ZB_OK);
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(conf, 0);
  EXPECT_EQ(inst->ops->NotSupported(inst), ZB_UNSUPPORTED);
  AgcDestroy(inst);
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
