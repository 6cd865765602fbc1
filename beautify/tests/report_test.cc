// The effect report.
#include <gtest/gtest.h>

#include "../src/beautifier_internal.h"
#include "test_heap.h"

namespace {

// A fresh report holds ZB_NOT_REQUESTED in every slot, and the mask queries below depend on that
// status counting as positive.
TEST(EffectReport, FreshReport) {
  TestHeap heap;
  EffectReport* r = CreateEffectReport(heap.heap());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->methods, &kEffectReportOps);
  EXPECT_EQ(r->heap, heap.heap());
  for (int32_t i = 0; i < ZB_EFFECT_COUNT; ++i) {
    EXPECT_EQ(r->methods->GetStatus(r, 1u << i), ZB_NOT_REQUESTED) << i;
  }
  EXPECT_EQ(r->methods->GetStatusMask(r, kZbStatusAnyPositive), 0x1FFFFu);
  EXPECT_EQ(r->methods->GetStatusMask(r, kZbStatusAnyFailure), 0u);
  EXPECT_EQ(r->methods->GetStatusMask(r, ZB_NOT_REQUESTED), 0x1FFFFu);
  // No slot of a fresh report holds status 0, so an exact match on 0 gives an empty mask.
  EXPECT_EQ(r->methods->GetStatusMask(r, 0), 0u);
  r->methods->Release(r);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(EffectReport, StatusByFlag) {
  TestHeap heap;
  EffectReport* r = CreateEffectReport(heap.heap());
  // Each slot gets its own value, so the status returned shows which slot was read: flag 0x80 is
  // bit 7 and must give 70.
  for (int32_t i = 0; i < ZB_EFFECT_COUNT; ++i) r->statuses[i] = i * 10;
  struct Case {
    uint32_t flag;
    int32_t status;
  };
  // A flag with a bit above the last effect is refused even when a valid bit is set too, as in
  // 0x20001.
  const Case cases[] = {
      {0x1, 0},       {0x2, 10},      {0x3, 10},  // the highest bit decides
      {0x10000, 160}, {0x1FFFF, 160}, {0x80, 70},
      {0, ZB_INVALID_ARGUMENT},       {0x20000, ZB_INVALID_ARGUMENT},
      {0x80000000u, ZB_INVALID_ARGUMENT}, {0x20001, ZB_INVALID_ARGUMENT},
  };
  for (const Case& k : cases) EXPECT_EQ(GetEffectStatus(r, k.flag), k.status) << k.flag;
  ReleaseEffectReport(r);
}

TEST(EffectReport, StatusMasks) {
  TestHeap heap;
  EffectReport* r = CreateEffectReport(heap.heap());
  r->statuses[7] = ZB_NO_MEMORY;
  EXPECT_EQ(GetEffectStatusMask(r, ZB_NO_MEMORY), 0x80u);
  r->statuses[0] = ZB_OK;
  r->statuses[1] = ZB_NOT_APPLICABLE;
  r->statuses[2] = ZB_CANCELLED;
  r->statuses[3] = ZB_FAILED;
  r->statuses[4] = 5;
  // Bits 3 and 7 make 0x88: cancelled and not applicable do not count as failures.
  EXPECT_EQ(GetEffectStatusMask(r, kZbStatusAnyFailure), 0x88u);
  // 0x89 takes out slots 0, 3 and 7. ZB_OK is neither positive nor a failure, while the untouched
  // slots still count as positive.
  EXPECT_EQ(GetEffectStatusMask(r, kZbStatusAnyPositive), 0x1FFFFu & ~0x89u);
  EXPECT_EQ(GetEffectStatusMask(r, ZB_OK), 0x1u);
  EXPECT_EQ(GetEffectStatusMask(r, ZB_NOT_APPLICABLE), 0x2u);
  EXPECT_EQ(GetEffectStatusMask(r, 5), 0x10u);
  ReleaseEffectReport(r);
}

TEST(EffectReport, ReleaseLeavesNullAlone) {
  ReleaseEffectReport(nullptr);
  EffectReport orphan = {&kEffectReportOps, nullptr, {}};
  ReleaseEffectReport(&orphan);  // no heap: nothing to free through
  TestHeap heap;
  // With its allocation failing, creation must return null and leave no block behind.
  heap.FailAt(1);
  EXPECT_EQ(CreateEffectReport(heap.heap()), nullptr);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

}  // namespace
