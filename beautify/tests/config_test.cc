// Creation, destruction and configuration of the beautifier.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "../src/beautifier_internal.h"
#include "../src/preprocess_internal.h"
#include "../src/recommend_internal.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

// Checks how a beautifier is created, configured, queried and destroyed, by reading the fields of
// the internal object directly. The tests build a ZbConfig with helpers, create the object on a
// TestHeap that counts allocations, frees and releases, then compare stored fields, result codes
// and heap counts. Later calls go mostly through the object's own method table, and Destroy has to
// come before the live-block check. A table of sub-records drives the tests that treat the effects
// alike, while types, modes and colours have cases of their own. The face-effect test at the end
// swaps in a hand-made analysis cache instead of running an analysis.
ZbBeautifier* CreateOk(TestHeap& heap, const ZbConfig& c) {
  ZbBeautifier* b = nullptr;
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  return b;
}

TEST(BeautifierCreate, ArgumentChecks) {
  TestHeap heap;
  ZbConfig c = EmptyConfig();
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, nullptr), ZB_INVALID_ARGUMENT);
  // The out pointer starts as a non-null junk address, so the later null checks prove that the
  // refused call itself cleared it. It is set again before each call for the same reason.
  ZbBeautifier* b = reinterpret_cast<ZbBeautifier*>(&c);
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), nullptr, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b, nullptr);
  b = reinterpret_cast<ZbBeautifier*>(&c);
  EXPECT_EQ(ZbBeautifierCreate(nullptr, &c, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b, nullptr);
  // 88 lies between the accepted sizes 84 and 92. This is the one refused call here that gets as
  // far as allocating the object, which is why the total below is 1 with nothing left live.
  c.size = 88;
  b = reinterpret_cast<ZbBeautifier*>(&c);
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(heap.allocCount(), 1);  // the object, freed again
  EXPECT_EQ(ZbHeapCreate(nullptr, nullptr, nullptr), ZB_UNSUPPORTED);
  // Real pointers in place of nulls make no difference: the result is ZB_UNSUPPORTED either way.
  EXPECT_EQ(ZbHeapCreate(&c, &heap, &b), ZB_UNSUPPORTED);
}

TEST(BeautifierCreate, InitialState) {
  TestHeap heap;
  ZbConfig c = EmptyConfig();
  c.flags = 3;
  ZbBeautifier* b = CreateOk(heap, c);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->heap, heap.heap());
  EXPECT_EQ(b->skinModel.skinThreshold, 15);
  // Create applies the configuration itself, so the bit is set before any call to
  // SetConfiguration.
  EXPECT_EQ(b->calledMethods, kZbCalledConfiguration);
  EXPECT_EQ(b->enabledEffects, 0u);
  EXPECT_EQ(b->smoothingQuality, 3u);
  EXPECT_EQ(b->smoothingType, 1u);
  EXPECT_EQ(b->configFlags, 3u);
  EXPECT_EQ(b->progressCallback, nullptr);
  EXPECT_EQ(b->faceAnalysis, nullptr);
  EXPECT_EQ(b->effectSlots, kZbEffectPipeline);
  EXPECT_EQ(heap.liveBlocks(), 2);  // object and table
  ASSERT_NE(b->methods, nullptr);
  EXPECT_TRUE(heap.Owns(b->methods));  // the object's own copy of the table
  // The slots in table order.
  EXPECT_EQ(b->methods->Destroy, ZbBeautifierDestroy);
  EXPECT_EQ(b->methods->Process, ZbBeautifierProcess);
  EXPECT_EQ(b->methods->SetConfiguration, ZbBeautifierSetConfiguration);
  EXPECT_EQ(b->methods->GetFaceEffects, ZbBeautifierGetFaceEffects);
  // This slot is checked by calling it with null arguments and looking at the refusal, where the
  // other slots are compared with a function's address.
  EXPECT_EQ(b->methods->AnalyzeFaces(b, nullptr, nullptr, 0, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetRecommendedConfigurations, ZbBeautifierGetRecommendedConfigurations);
  EXPECT_EQ(b->methods->Preprocess, ZbBeautifierPreprocess);
  EXPECT_EQ(b->methods->GetGrades, ZbBeautifierGetGrades);
  b->methods->Destroy(b);
  EXPECT_EQ(heap.liveBlocks(), 0);
  // Destroy gives up the object's hold on the heap, exactly once.
  EXPECT_EQ(heap.releaseCount(), 1);
  EXPECT_EQ(heap.badFrees(), 0);
}

// A heap that logs the order of Free and Release calls.
struct OrderHeap {
  // The callbacks receive a Heap* and cast it to OrderHeap*, which works only while this member
  // sits at offset 0. The assertion below stops the build if it moves.
  Heap base;
  std::vector<std::string>* log;
};
static_assert(offsetof(OrderHeap, base) == 0);
void OrderRelease(Heap* h) { reinterpret_cast<OrderHeap*>(h)->log->push_back("release"); }
void* OrderAlloc(Heap*, uint32_t size) { return malloc(size); }
void OrderFree(Heap* h, void* p) {
  // Freeing null is not logged, so each "free" entry stands for a real block and the log length
  // can be checked exactly.
  if (p != nullptr) reinterpret_cast<OrderHeap*>(h)->log->push_back("free");
  free(p);
}
// The initialisers are positional: release, allocate, free.
const HeapOps kOrderOps = {OrderRelease, OrderAlloc, OrderFree};

TEST(BeautifierCreate, DestroyReleasesTheHeapOnceAfterTheLastFree) {
  std::vector<std::string> log;
  OrderHeap heap = {{&kOrderOps}, &log};
  ZbConfig c = EmptyConfig();
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(&heap.base, &c, &b), ZB_OK);
  b->methods->Destroy(b);
  // Two blocks, the object and its method table, make two "free" entries. The release has to come
  // last, because the blocks are returned through that same heap.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "free");
  EXPECT_EQ(log[1], "free");
  EXPECT_EQ(log[2], "release");
  ZbBeautifierDestroy(nullptr);  // does nothing
}

TEST(BeautifierCreate, EveryAllocationFailureFreesEverything) {
  const ZbConfig c = AllPresentConfig();
  int64_t allocs = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        // Starts non-null so that the null check in the failure branch shows that Create wrote to
        // it.
        ZbBeautifier* b = reinterpret_cast<ZbBeautifier*>(&heap);
        int32_t r = ZbBeautifierCreate(heap.heap(), &c, &b);
        if (r == ZB_OK) {
          b->methods->Destroy(b);
        } else {
          EXPECT_EQ(b, nullptr);
          // A failed Create must not release the heap, which still belongs to the caller. Only a
          // successful Create leads to a release, through Destroy.
          EXPECT_EQ(heap.releaseCount(), 0);
        }
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  // The object and its method table are the only two allocations, even with every sub-record
  // present.
  EXPECT_EQ(allocs, 2);
}

// ---------------------------------------------------------------------------
// Sizes.

TEST(BeautifierConfig, LeadingSizes) {
  struct Case {
    uint32_t size;
    int32_t result;
  };
  // Only 80, 84, 92 and 192 are accepted; there is no rounding down to the nearest known size. The
  // refused values include neighbours one and four bytes away. 0x100000C0 is 192 with a high bit
  // added, so a comparison that dropped the upper bits would wrongly accept it.
  const Case cases[] = {
      {80, ZB_OK},   {84, ZB_OK},   {92, ZB_OK},   {192, ZB_OK},
      {0, ZB_INVALID_ARGUMENT},   {4, ZB_INVALID_ARGUMENT},   {76, ZB_INVALID_ARGUMENT},
      {79, ZB_INVALID_ARGUMENT},  {81, ZB_INVALID_ARGUMENT},  {88, ZB_INVALID_ARGUMENT},
      {91, ZB_INVALID_ARGUMENT},  {93, ZB_INVALID_ARGUMENT},  {96, ZB_INVALID_ARGUMENT},
      {188, ZB_INVALID_ARGUMENT}, {191, ZB_INVALID_ARGUMENT}, {193, ZB_INVALID_ARGUMENT},
      {196, ZB_INVALID_ARGUMENT}, {0x100000C0, ZB_INVALID_ARGUMENT},
      {0xFFFFFFFF, ZB_INVALID_ARGUMENT},
  };
  for (const Case& k : cases) {
    TestHeap heap;
    ZbConfig c = EmptyConfig(k.size);
    ZbBeautifier* b = nullptr;
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), k.result) << k.size;
    if (b != nullptr) b->methods->Destroy(b);
    EXPECT_EQ(heap.liveBlocks(), 0);
    // SetConfiguration judges sizes the same way.
    ZbConfig good = EmptyConfig();
    // The first object is already destroyed, so the same heap serves a second one. This one starts
    // from a good record, which lets SetConfiguration be tried with the size under test.
    b = CreateOk(heap, good);
    EXPECT_EQ(b->methods->SetConfiguration(b, &c), k.result) << k.size;
    b->methods->Destroy(b);
  }
}

// No byte beyond the given size is read: a short record at the end of its
// allocation is accepted (the sanitizer build catches any over-read).
TEST(BeautifierConfig, ShortRecordsAreReadOnlyUpToTheirSize) {
  for (uint32_t size : {80u, 84u, 92u}) {
    // The buffer holds exactly the stated number of bytes, so a read past the record is also a
    // read past the allocation.
    std::vector<uint8_t> bytes(size);
    ZbConfig full = AllPresentConfig();
    full.size = size;
    full.faceSlimming.level = 9;
    memcpy(bytes.data(), &full, size);
    TestHeap heap;
    ZbBeautifier* b = nullptr;
    ASSERT_EQ(ZbBeautifierCreate(heap.heap(), reinterpret_cast<const ZbConfig*>(bytes.data()), &b),
              ZB_OK);
    // The faceSlimming sub-record takes bytes 84 to 91. Level 9 is therefore copied and read only
    // at size 92; at 80 and 84 the level stays 0.
    EXPECT_EQ(b->slimmingLevel, size == 92 ? 9u : 0u);
    b->methods->Destroy(b);
  }
}

// One row per effect, so that a test can loop over the sub-records without naming their fields.
struct SubRecord {
  const char* name;
  // The one non-zero value that the sub-record's own size word may hold.
  uint32_t size;
  int32_t effect;
  uint32_t minCover;  // smallest leading size that holds it
  // Plain function pointers that reach into whichever ZbConfig they are given, so one row serves
  // many records.
  uint32_t* (*sizeWord)(ZbConfig*);
  uint8_t* (*level)(ZbConfig*);
};

// Builds a row from a field name: #field gives the text for failure messages, and the two lambdas
// capture nothing, so they convert to the function pointers the row needs.
#define SUB(field, sz, eff, cover)                                                  \
  {#field, sz, eff, cover, [](ZbConfig* c) { return &c->field.size; },            \
   [](ZbConfig* c) { return &c->field.level; }}
// Rows follow the order in which the record grows. The ten from catchlight to blemish add up to
// 100 bytes, which takes the leading size from 92 to 192. A new effect needs a row here, or the
// table-driven tests will pass without covering it.
const SubRecord kSubRecords[] = {
    SUB(smoothing, 16, ZB_EFFECT_SKIN_SMOOTHING, 80),
    SUB(toning, 20, ZB_EFFECT_SKIN_TONING, 80),
    SUB(teethWhitening, 8, ZB_EFFECT_TEETH_WHITENING, 80),
    SUB(eyesEnhancement, 8, ZB_EFFECT_EYES_ENHANCEMENT, 80),
    SUB(eyesEnlargement, 8, ZB_EFFECT_EYES_ENLARGEMENT, 80),
    SUB(deflash, 8, ZB_EFFECT_DEFLASH, 80),
    SUB(faceSlimming, 8, ZB_EFFECT_FACE_SLIMMING, 92),
    SUB(catchlight, 12, ZB_EFFECT_CATCHLIGHT, 192),
    SUB(blush, 8, ZB_EFFECT_BLUSH, 192),
    SUB(mascara, 8, ZB_EFFECT_MASCARA, 192),
    SUB(eyeshadow, 16, ZB_EFFECT_EYESHADOW, 192),
    SUB(lipstick, 12, ZB_EFFECT_LIPSTICK, 192),
    SUB(eyeliner, 8, ZB_EFFECT_EYELINER, 192),
    SUB(lipliner, 12, ZB_EFFECT_LIPLINER, 192),
    SUB(lipSharpening, 8, ZB_EFFECT_LIPSHARPENING, 192),
    SUB(eyeCircles, 8, ZB_EFFECT_EYE_CIRCLES, 192),
    SUB(blemish, 8, ZB_EFFECT_BLEMISH, 192),
};
#undef SUB

TEST(BeautifierConfig, SubRecordSizeWords) {
  for (const SubRecord& s : kSubRecords) {
    for (uint32_t size : {80u, 92u, 192u}) {
      const bool covered = size >= s.minCover;
      // Of these words only 0 (absent) and the exact size are valid. For an 8-byte sub-record the
      // others are 4, 12, 9, 192 and 0x80000000.
      for (uint32_t word : {0u, s.size, s.size - 4, s.size + 4, s.size + 1, 192u, 0x80000000u}) {
        ZbConfig c = EmptyConfig(size);
        *s.sizeWord(&c) = word;
        TestHeap heap;
        ZbBeautifier* b = nullptr;
        // A bad word counts only if the leading size covers its sub-record. For faceSlimming, a
        // word of 12 is accepted at size 80 and refused at size 92.
        const int32_t want =
            (!covered || word == 0 || word == s.size) ? ZB_OK : ZB_INVALID_ARGUMENT;
        EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), want)
            << s.name << " size " << size << " word " << word;
        if (b != nullptr) b->methods->Destroy(b);
        EXPECT_EQ(heap.liveBlocks(), 0);
      }
    }
  }
}

// Each effect alone sets exactly its level field and its bit; size word 0
// with a level counts as absent.
TEST(BeautifierConfig, EachEffectSetsItsLevelAndBit) {
  for (const SubRecord& s : kSubRecords) {
    TestHeap heap;
    ZbConfig c = AllPresentConfig();
    // Every sub-record stays present but at level 0, so the single level raised below is the only
    // thing that can set a bit.
    EnableAll(&c, 0);
    ZbConfig on = c;
    *s.level(&on) = 77;
    ZbBeautifier* b = CreateOk(heap, on);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->enabledEffects, 1u << s.effect) << s.name;
    // Reading back all the levels catches a value stored under the wrong effect as well as one
    // that is missing.
    for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
      EXPECT_EQ(ZbEffectLevel(b, e), e == s.effect ? 77u : 0u) << s.name << " " << e;
    }
    // Size word 0 with a level: absent, level 0, bit cleared.
    ZbConfig absent = on;
    *s.sizeWord(&absent) = 0;
    EXPECT_EQ(b->methods->SetConfiguration(b, &absent), ZB_OK);
    EXPECT_EQ(b->enabledEffects, 0u) << s.name;
    EXPECT_EQ(ZbEffectLevel(b, s.effect), 0u) << s.name;
    b->methods->Destroy(b);
  }
}

TEST(BeautifierConfig, AllEffectsOn) {
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  EnableAll(&c, 200);
  ZbBeautifier* b = CreateOk(heap, c);
  // Seventeen effects fill bits 0 to 16, which gives 0x1FFFF.
  EXPECT_EQ(b->enabledEffects, 0x1FFFFu);
  c.size = 92;
  EnableAll(&c, 0);
  EXPECT_EQ(b->methods->SetConfiguration(b, &c), ZB_OK);
  // Catchlight to blemish lie beyond 92 bytes and keep their settings.
  EXPECT_EQ(b->enabledEffects, 0x1FF80u);
  b->methods->Destroy(b);
}

TEST(BeautifierConfig, ShorterSizesLeaveTheRestAlone) {
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  EnableAll(&c, 10);
  ZbBeautifier* b = CreateOk(heap, c);

  ZbConfig c84 = AllPresentConfig();
  c84.size = 84;
  c84.faceSlimming.level = 99;  // beyond 84: not read
  c84.deflash.level = 3;
  ASSERT_EQ(b->methods->SetConfiguration(b, &c84), ZB_OK);
  EXPECT_EQ(b->slimmingLevel, 10u);
  EXPECT_EQ(b->deflashLevel, 3u);
  EXPECT_EQ(b->smoothingLevel, 0u);
  // The enable bit of an uncovered effect survives along with its level.
  EXPECT_TRUE(b->enabledEffects & (1u << ZB_EFFECT_FACE_SLIMMING));

  ZbConfig c92 = AllPresentConfig();
  c92.size = 92;
  c92.faceSlimming.level = 25;
  ASSERT_EQ(b->methods->SetConfiguration(b, &c92), ZB_OK);
  EXPECT_EQ(b->slimmingLevel, 25u);
  EXPECT_EQ(b->catchlightLevel, 10u);
  EXPECT_EQ(b->blemishLevel, 10u);
  // 0x40 is face slimming, set by this record, and 0x1FF80 is the ten effects beyond 92 bytes,
  // kept from the first. Deflash, set to 3 by the previous record, is off again because this one
  // covers it with level 0.
  EXPECT_EQ(b->enabledEffects, 0x40u | 0x1FF80u);
  b->methods->Destroy(b);
}

// ---------------------------------------------------------------------------
// Ranges of the typed fields.

TEST(BeautifierConfig, TypeAndModeRanges) {
  struct Case {
    const char* name;
    void (*edit)(ZbConfig*);
    int32_t result;
  };
  // Smoothing types behave as if judged by their low byte: 0x101 passes as 1, while 0x100 fails as
  // 0. Toning types are judged whole, so 0x101 is refused there.
  const Case cases[] = {
      {"smoothing type 1", [](ZbConfig* c) { c->smoothing.type = 1; }, ZB_OK},
      {"smoothing type 3", [](ZbConfig* c) { c->smoothing.type = 3; }, ZB_OK},
      {"smoothing type 0x101", [](ZbConfig* c) { c->smoothing.type = 0x101; }, ZB_OK},
      {"smoothing type 0", [](ZbConfig* c) { c->smoothing.type = 0; }, ZB_INVALID_ARGUMENT},
      {"smoothing type 4", [](ZbConfig* c) { c->smoothing.type = 4; }, ZB_INVALID_ARGUMENT},
      {"smoothing type 0x100", [](ZbConfig* c) { c->smoothing.type = 0x100; },
       ZB_INVALID_ARGUMENT},
      {"smoothing mode 2", [](ZbConfig* c) { c->smoothing.mode = 2; }, ZB_OK},
      {"smoothing mode 0", [](ZbConfig* c) { c->smoothing.mode = 0; }, ZB_INVALID_ARGUMENT},
      {"smoothing mode 3", [](ZbConfig* c) { c->smoothing.mode = 3; }, ZB_INVALID_ARGUMENT},
      {"toning type 5", [](ZbConfig* c) { c->toning.type = 5; }, ZB_OK},
      {"toning type 0", [](ZbConfig* c) { c->toning.type = 0; }, ZB_INVALID_ARGUMENT},
      {"toning type 6", [](ZbConfig* c) { c->toning.type = 6; }, ZB_INVALID_ARGUMENT},
      {"toning type 0x101", [](ZbConfig* c) { c->toning.type = 0x101; }, ZB_INVALID_ARGUMENT},
      {"toning mode 2", [](ZbConfig* c) { c->toning.mode = 2; }, ZB_OK},
      {"toning mode 3", [](ZbConfig* c) { c->toning.mode = 3; }, ZB_INVALID_ARGUMENT},
      {"toning mode 0", [](ZbConfig* c) { c->toning.mode = 0; }, ZB_INVALID_ARGUMENT},
      {"catchlight type 5", [](ZbConfig* c) { c->catchlight.type = 5; }, ZB_OK},
      {"catchlight type 0", [](ZbConfig* c) { c->catchlight.type = 0; }, ZB_INVALID_ARGUMENT},
      {"catchlight type 6", [](ZbConfig* c) { c->catchlight.type = 6; }, ZB_INVALID_ARGUMENT},
      // Ranges count only for enabled effects.
      {"smoothing off", [](ZbConfig* c) { c->smoothing = {16, 0, {}, 9, 9}; }, ZB_OK},
      {"toning absent", [](ZbConfig* c) { c->toning = {0, 5, {}, 9, 9, 0, 0, 0, 0}; }, ZB_OK},
      {"catchlight off", [](ZbConfig* c) { c->catchlight = {12, 0, {}, 0}; }, ZB_OK},
      {"catchlight beyond 92",
       [](ZbConfig* c) {
         c->size = 92;
         c->catchlight.type = 0;
       },
       ZB_OK},
  };
  for (const Case& k : cases) {
    TestHeap heap;
    ZbConfig c = AllPresentConfig();
    // All effects are switched on before the edit, since an effect that is off would hide a bad
    // type or mode.
    EnableAll(&c, 5);
    k.edit(&c);
    ZbBeautifier* b = nullptr;
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), k.result) << k.name;
    if (b != nullptr) b->methods->Destroy(b);
    EXPECT_EQ(heap.liveBlocks(), 0) << k.name;

    // A refused record changes nothing of a configured object but the bit.
    ZbConfig first = AllPresentConfig();
    // Level 42 and the red of 200 differ from the record under test, so even a partly applied
    // refusal would show in the byte comparison.
    EnableAll(&first, 42);
    first.toning.r = 200;
    b = CreateOk(heap, first);
    // Clearing the bit that Create set lets the check after the call prove that SetConfiguration
    // sets it, even when it refuses the record.
    b->calledMethods = 0;
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(b),
                                reinterpret_cast<uint8_t*>(b) + sizeof(*b));
    EXPECT_EQ(b->methods->SetConfiguration(b, &c), k.result) << k.name;
    EXPECT_EQ(b->calledMethods, kZbCalledConfiguration);
    if (k.result != ZB_OK) {
      // The bit is the one permitted change. It is cleared again to match the snapshot, which was
      // taken with calledMethods at 0.
      b->calledMethods = 0;
      EXPECT_EQ(memcmp(before.data(), b, sizeof(*b)), 0) << k.name;
    }
    b->methods->Destroy(b);
  }
}

TEST(BeautifierConfig, StoredFields) {
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  EnableAll(&c, 9);
  c.flags = 0xABCD0001;
  c.smoothingQuality = 2;
  c.smoothing.type = 0x101;
  c.smoothing.mode = 2;
  c.toning.type = 4;
  c.toning.mode = 2;
  // White has no colour component, so both foundation values come out at the neutral 128.
  c.toning.r = c.toning.g = c.toning.b = 255;
  c.catchlight.type = 5;
  c.blush.r = 0;
  c.blush.g = 0;
  // Pure blue gives Y = 7471 * 255 / 65536 = 29.07, so 29. Cb is 128 + 127.5, which rounds to 256
  // and is capped at 255. Cr is 128 - 20.7, so 107.
  c.blush.b = 255;
  // Out-of-range types of mascara, eyeshadow, eyeliner and lip sharpening are pulled to the
  // nearest limit, not refused as for smoothing, toning and catchlight. Here 0 becomes 1 and the
  // bottom type 9 becomes 6.
  c.mascara.topType = 0;
  c.mascara.bottomType = 9;
  c.eyeshadow.type = 0;
  c.eyeshadow.colours[0][0] = 255;  // red
  c.eyeshadow.colours[1][1] = 255;  // green
  c.eyeshadow.colours[2][0] = c.eyeshadow.colours[2][1] = c.eyeshadow.colours[2][2] = 255;
  c.lipstick.r = c.lipstick.g = c.lipstick.b = 255;
  c.lipstick.extra = 77;
  c.eyeliner.type = 0;
  c.lipliner.r = 0;
  c.lipliner.g = 0;
  c.lipliner.b = 255;
  c.lipSharpening.type = 7;
  ZbBeautifier* b = CreateOk(heap, c);
  EXPECT_EQ(b->configFlags, 0xABCD0001u);
  EXPECT_EQ(b->smoothingQuality, 2u);
  EXPECT_EQ(b->smoothingType, 0x101u);
  EXPECT_EQ(b->smoothingMode, 2u);
  EXPECT_EQ(b->toningType, 4u);
  EXPECT_EQ(b->toningMode, 2u);
  EXPECT_EQ(b->foundationCb, 128);
  EXPECT_EQ(b->foundationCr, 128);
  EXPECT_EQ(b->catchlightType, 5u);
  EXPECT_EQ(b->blushColour[0], 29);
  EXPECT_EQ(b->blushColour[1], 255);
  EXPECT_EQ(b->blushColour[2], 107);
  EXPECT_EQ(b->mascaraTopType, 1);
  EXPECT_EQ(b->mascaraBottomType, 6);
  EXPECT_EQ(b->eyeshadowType, 1u);
  EXPECT_EQ(b->eyeshadowColours[2][0], 255);
  EXPECT_EQ(b->eyeshadowColours[2][1], 128);
  EXPECT_EQ(b->eyeshadowColours[2][2], 128);
  EXPECT_EQ(b->lipstickColour[0], 255);
  EXPECT_EQ(b->eyelinerType, 1);
  EXPECT_EQ(b->liplinerColour[0], 29);
  EXPECT_EQ(b->lipSharpeningType, 3u);

  // Upper clamps, quality out of range, and disabled effects keeping their
  // types and colours.
  c.smoothingQuality = 4;
  c.eyeshadow.type = 7;
  c.eyeliner.type = 9;
  c.lipSharpening.type = 0;
  c.mascara.topType = 3;
  c.blush.level = 0;
  c.blush.r = 255;
  c.catchlight.level = 0;
  c.catchlight.type = 2;
  ASSERT_EQ(b->methods->SetConfiguration(b, &c), ZB_OK);
  // Quality is not clamped to the nearest limit: 4 and, further down, 0 both become 3.
  EXPECT_EQ(b->smoothingQuality, 3u);
  EXPECT_EQ(b->eyeshadowType, 4u);
  EXPECT_EQ(b->eyelinerType, 6);
  EXPECT_EQ(b->lipSharpeningType, 1u);
  EXPECT_EQ(b->mascaraTopType, 3);
  // The level drops to 0 but the old blue stays. Had the new red of 255 been applied along with
  // it, Y would be 106.
  EXPECT_EQ(b->blushColour[0], 29);
  EXPECT_EQ(b->catchlightType, 5u);
  EXPECT_EQ(b->blushLevel, 0u);
  c.smoothingQuality = 0;
  ASSERT_EQ(b->methods->SetConfiguration(b, &c), ZB_OK);
  EXPECT_EQ(b->smoothingQuality, 3u);
  b->methods->Destroy(b);
}

// The same record applied again gives the same object bytes, and the caller's
// record is only read.
TEST(BeautifierConfig, ApplyingIsRepeatableAndLeavesTheRecord) {
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  EnableAll(&c, 123);
  c.eyeshadow.colours[1][2] = 99;
  const ZbConfig copy = c;
  ZbBeautifier* b = CreateOk(heap, c);
  // The snapshot covers the whole object, including calledMethods. Create has already set the
  // configuration bit, so the second call adds nothing there.
  std::vector<uint8_t> once(reinterpret_cast<uint8_t*>(b),
                            reinterpret_cast<uint8_t*>(b) + sizeof(*b));
  ASSERT_EQ(b->methods->SetConfiguration(b, &c), ZB_OK);
  EXPECT_EQ(memcmp(once.data(), b, sizeof(*b)), 0);
  EXPECT_EQ(memcmp(&copy, &c, sizeof(c)), 0);
  EXPECT_EQ(b->methods->SetConfiguration(nullptr, &c), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->SetConfiguration(b, nullptr), ZB_INVALID_ARGUMENT);
  b->methods->Destroy(b);
}

// Y, Cb, Cr of every colour against the rounding the weights call for: Y the
// sum / 65536 rounded half up, Cb and Cr 128 + s / 65536 rounded half away
// from zero, capped at 255.
TEST(BeautifierConfig, ColourConversion) {
  // Rounds the magnitude and then restores the sign, because integer division truncates toward
  // zero. For s = -1358895, (1358895 + 32768) / 65536 is 21, so the result is -21.
  auto roundAway = [](int64_t s) {
    const int64_t a = s < 0 ? -s : s;
    const int64_t q = (a + 32768) / 65536;
    return s < 0 ? -q : q;
  };
  // The steps 3 and 5 keep the run short, yet both still land on 0 and 255, so the extreme colours
  // are included.
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int bl = 0; bl < 256; ++bl) {
        uint8_t y, cb, cr;
        ZbRgbToYcc(r, g, bl, &y, &cb, &cr);
        const int64_t ys = 19654LL * r + 38470LL * g + 7471LL * bl;
        ASSERT_EQ(y, (ys + 32768) / 65536);
        // The Cb weights sum to zero, as do those of Cr, so any gray gives exactly 128.
        int64_t wantCb = 128 + roundAway(-11059LL * r - 21709LL * g + 32768LL * bl);
        int64_t wantCr = 128 + roundAway(32768LL * r - 27439LL * g - 5329LL * bl);
        // Only the upper end needs a cap. The largest offset, 127.5, rounds to 128 and would give
        // 256; the smallest rounds to -128 and gives 0, which still fits a byte.
        if (wantCb > 255) wantCb = 255;
        if (wantCr > 255) wantCr = 255;
        ASSERT_EQ(cb, wantCb) << r << " " << g << " " << bl;
        ASSERT_EQ(cr, wantCr) << r << " " << g << " " << bl;
      }
    }
  }
  uint8_t y, cb, cr;
  ZbRgbToYcc(0, 0, 255, &y, &cb, &cr);
  EXPECT_EQ(y, 29);
  EXPECT_EQ(cb, 255);
  EXPECT_EQ(cr, 107);
  ZbRgbToYcc(255, 255, 255, &y, &cb, &cr);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
}

TEST(BeautifierConfig, FaceEffects) {
  TestHeap heap;
  ZbConfig c = AllPresentConfig();
  c.lipstick.level = 4;
  c.blush.level = 4;
  ZbBeautifier* b = CreateOk(heap, c);
  uint32_t mask = 123;
  EXPECT_EQ(ZbBeautifierGetFaceEffects(nullptr, 0, &mask), ZB_INVALID_ARGUMENT);
  // The mask is cleared even when the object is null, so the caller never keeps a stale value.
  EXPECT_EQ(mask, 0u);
  b->calledMethods = 0;
  EXPECT_EQ(b->methods->GetFaceEffects(b, 0, &mask), ZB_INVALID_ARGUMENT);
  // The call reports an error and still fills the mask: blush and lipstick are bits 8 and 11,
  // which make 0x900.
  EXPECT_EQ(mask, 0x900u);  // no cache: the enabled effects
  EXPECT_EQ(b->calledMethods, kZbCalledGetFaceEffects);

  FaceAnalysis records[3];
  memset(records, 0, sizeof(records));
  records[0].id = 4;
  records[0].applicableEffects = 0x11;
  records[1].id = 7;
  records[1].applicableEffects = 0x22;
  records[2].id = 7;
  records[2].applicableEffects = 0x44;
  b->faceAnalysis = records;
  // A cache with no records is not the same as no cache: the lookup fails and the mask is 0,
  // without falling back to the enabled effects.
  b->faceAnalysisCount = 0;
  EXPECT_EQ(b->methods->GetFaceEffects(b, 4, &mask), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(mask, 0u);
  b->faceAnalysisCount = 3;
  EXPECT_EQ(b->methods->GetFaceEffects(b, 7, &mask), ZB_OK);
  EXPECT_EQ(mask, 0x22u);  // the first record with the id
  EXPECT_EQ(b->methods->GetFaceEffects(b, 4, &mask), ZB_OK);
  EXPECT_EQ(mask, 0x11u);
  mask = 5;
  EXPECT_EQ(b->methods->GetFaceEffects(b, 9, &mask), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(mask, 0u);
  // The records live on the stack, so they are detached before Destroy can treat them as a block
  // from the heap.
  b->faceAnalysis = nullptr;
  b->faceAnalysisCount = 0;
  b->methods->Destroy(b);
}

}  // namespace
