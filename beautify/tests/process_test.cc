// Process: face-id checks, callback, the exit path, face intake and the
// effect pipeline, with recording routines laid into the effect slots.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "../src/beautifier_internal.h"
#include "gt/image.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

// What one effect routine saw when the pipeline called it.
struct Call {
  int32_t effect;
  ZbBeautifier* b;
  int32_t faceWorkCount;
  int32_t callerFaceCount;
  std::vector<FaceWork> records;
  std::vector<std::vector<GtPoint>> points;
  uint32_t effectsRunning;
  bool hasReport;
  bool hasColumnBuffer;
  GtFormat boundFormat;
  FaceAnalysis* cache;
  int32_t cacheCount;
  uint32_t cacheOwned;
};

struct Recorder {
  std::vector<Call> calls;
  int32_t returns[ZB_EFFECT_COUNT];
  // Optional extra work of a routine (tests only).
  void (*extra)(ZbBeautifier* b, int32_t effect) = nullptr;
};
Recorder* gRecorder = nullptr;

template <int32_t kSlot>
int32_t RecordCall(ZbBeautifier* b) {
  const int32_t effect = kZbEffectPipeline[kSlot].effect;
  Call c;
  c.effect = effect;
  c.b = b;
  c.faceWorkCount = b->faceWorkCount;
  c.callerFaceCount = b->callerFaceCount;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    c.records.push_back(b->faceWork[i]);
    const GtPoint* p = b->faceWork[i].input.landmarks;
    c.points.emplace_back(p ? std::vector<GtPoint>(p, p + kZbLandmarkBufferPoints)
                            : std::vector<GtPoint>());
  }
  c.effectsRunning = b->effectsRunning;
  c.hasReport = b->currentReport != nullptr;
  c.hasColumnBuffer = b->columnBuffer != nullptr;
  c.boundFormat = b->boundImage.format;
  c.cache = b->faceAnalysis;
  c.cacheCount = b->faceAnalysisCount;
  c.cacheOwned = b->faceAnalysisOwned;
  gRecorder->calls.push_back(c);
  if (gRecorder->extra) gRecorder->extra(b, effect);
  return gRecorder->returns[effect];
}

template <int32_t... k>
struct SlotsOf {
  static constexpr ZbEffectRoutine kRoutines[] = {RecordCall<k>...};
};
using AllSlots = SlotsOf<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>;

// The fixed execution order.
const int32_t kOrder[ZB_EFFECT_COUNT] = {
    ZB_EFFECT_CATCHLIGHT,     ZB_EFFECT_EYESHADOW,        ZB_EFFECT_LIPSTICK,
    ZB_EFFECT_LIPLINER,       ZB_EFFECT_LIPSHARPENING,    ZB_EFFECT_EYELINER,
    ZB_EFFECT_MASCARA,        ZB_EFFECT_EYE_CIRCLES,      ZB_EFFECT_EYES_ENLARGEMENT,
    ZB_EFFECT_TEETH_WHITENING, ZB_EFFECT_DEFLASH,         ZB_EFFECT_EYES_ENHANCEMENT,
    ZB_EFFECT_BLEMISH,        ZB_EFFECT_SKIN_SMOOTHING,   ZB_EFFECT_SKIN_TONING,
    ZB_EFFECT_BLUSH,          ZB_EFFECT_FACE_SLIMMING,
};
// The pipeline's own effects, which report 97 without face records.
bool IsPipelineEffect(int32_t e) {
  return e == ZB_EFFECT_LIPSTICK || e == ZB_EFFECT_EYELINER || e == ZB_EFFECT_EYE_CIRCLES ||
         e == ZB_EFFECT_DEFLASH || e == ZB_EFFECT_EYES_ENHANCEMENT ||
         e == ZB_EFFECT_FACE_SLIMMING;
}

// A beautifier with every sub-record present, the flags given, recording
// routines in its slots and the chosen effects switched on.
struct Fixture {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  ZbEffectSlot slots[ZB_EFFECT_COUNT];
  Recorder recorder;

  explicit Fixture(uint32_t flags = 0, uint8_t level = 0, bool record = true) {
    ZbConfig c = AllPresentConfig();
    c.flags = flags;
    EnableAll(&c, level);
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
    for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) {
      slots[k] = {kZbEffectPipeline[k].effect, AllSlots::kRoutines[k]};
      recorder.returns[k] = ZB_OK;
    }
    if (record) b->effectSlots = slots;
    gRecorder = &recorder;
  }
  ~Fixture() {
    b->methods->Destroy(b);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(heap.badFrees(), 0);
    gRecorder = nullptr;
  }
  void Configure(void (*edit)(ZbConfig*)) {
    ZbConfig c = AllPresentConfig();
    c.flags = b->configFlags;
    edit(&c);
    ASSERT_EQ(b->methods->SetConfiguration(b, &c), ZB_OK);
  }
  int32_t Process(TestImage& img, ZbFaceInput* faces, int32_t count,
                  EffectReport** report = nullptr, ZbProgressCallback cb = nullptr,
                  void* ctx = nullptr, const GtImage* reference = nullptr, uint32_t mode = 0) {
    return b->methods->Process(b, mode, reference, &img.image, faces, count, report, cb, ctx);
  }
};

// Two faces that pass intake on a 320 x 240 image (no reference: detection
// size = image size).
void TwoFaces(ZbFaceInput faces[2]) {
  faces[0] = MakeFace(0, {20, 30, 100, 120});
  faces[0].leftEye = {40, 60, 20, 16};
  faces[0].rightEye = {80, 60, 20, 16};
  faces[1] = MakeFace(0, {180, 40, 90, 100});
}

const GtFormat kFormats[] = {GT_FORMAT_NV21, GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY,
                             GT_FORMAT_I420, GT_FORMAT_YUV422_PLANAR,
                             GT_FORMAT_YUV444_PLANAR};

bool SameBytes(const TestImage& a, const TestImage& b) {
  for (int p = 0; p < 3; ++p) {
    if (a.planes[p] != b.planes[p]) return false;
  }
  return a.image.format == b.image.format;
}

// ---------------------------------------------------------------------------

// The built-in slots: every level 0 gives success, every status 96 and the
// image byte for byte as it came, in every bound format.
TEST(Process, AllLevelsZeroLeavesTheImage) {
  for (GtFormat f : kFormats) {
    Fixture t(3, 0, /*record=*/false);
    TestImage img = MakeTestImage(f, 320, 240);
    const TestImage before = img;
    ZbFaceInput faces[2];
    TwoFaces(faces);
    EffectReport* report = nullptr;
    EXPECT_EQ(t.Process(img, faces, 2, &report), ZB_OK) << f;
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(GetEffectStatusMask(report, ZB_NOT_REQUESTED), 0x1FFFFu);
    report->methods->Release(report);
    EXPECT_TRUE(SameBytes(img, before)) << f;
    EXPECT_EQ(t.b->calledMethods & kZbCalledProcess, kZbCalledProcess);
    EXPECT_EQ(t.b->faceWork, nullptr);
    EXPECT_EQ(t.b->columnBuffer, nullptr);
    EXPECT_EQ(t.b->currentReport, nullptr);
    EXPECT_EQ(t.b->faceAnalysis, nullptr);
  }
}

// With the built-in slots every requested effect that is not built reports
// so; the pipeline's own effects first look for face records. Skin smoothing
// is built and finds no skin in the patterned image; skin toning, blemish
// removal, eyes enlargement, face slimming, teeth whitening, deflash, eye
// circles, eyes enhancement and blush are built and left off here (their own
// tests run them through Process); the lip effects, the eyeliner, the
// eyeshadow and mascara are built and find no face with landmarks, the
// catchlight no analysed iris pair.
TEST(Process, BuiltInSlotsReportUnsupported) {
  for (bool withFaces : {true, false}) {
    Fixture t(3, 50, /*record=*/false);
    t.Configure([](ZbConfig* c) {
      EnableAll(c, 50);
      c->toning.level = 0;
      c->blemish.level = 0;
      c->eyesEnlargement.level = 0;
      c->faceSlimming.level = 0;
      c->teethWhitening.level = 0;
      c->deflash.level = 0;
      c->eyeCircles.level = c->eyesEnhancement.level = c->blush.level = 0;
    });
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
    const TestImage before = img;
    ZbFaceInput faces[2];
    TwoFaces(faces);
    EffectReport* report = nullptr;
    const int32_t r = t.Process(img, withFaces ? faces : nullptr, withFaces ? 2 : 0, &report);
    EXPECT_EQ(r, ZB_PARTIAL);
    for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
      const bool lipsOrLiner = e == ZB_EFFECT_LIPSTICK || e == ZB_EFFECT_LIPLINER ||
                               e == ZB_EFFECT_LIPSHARPENING || e == ZB_EFFECT_EYELINER ||
                               e == ZB_EFFECT_EYESHADOW || e == ZB_EFFECT_MASCARA;
      // The catchlight finds faces without an accepted iris pair: done, with
      // nothing to draw.
      const int32_t want = e == ZB_EFFECT_CATCHLIGHT ? (withFaces ? ZB_OK : ZB_NOT_APPLICABLE)
                           : e == ZB_EFFECT_SKIN_SMOOTHING || lipsOrLiner ? ZB_NOT_APPLICABLE
                           : e == ZB_EFFECT_SKIN_TONING || e == ZB_EFFECT_BLEMISH ||
                                     e == ZB_EFFECT_EYES_ENLARGEMENT ||
                                     e == ZB_EFFECT_FACE_SLIMMING ||
                                     e == ZB_EFFECT_TEETH_WHITENING || e == ZB_EFFECT_DEFLASH ||
                                     e == ZB_EFFECT_EYE_CIRCLES ||
                                     e == ZB_EFFECT_EYES_ENHANCEMENT || e == ZB_EFFECT_BLUSH
                               ? ZB_NOT_REQUESTED
                           : !withFaces && IsPipelineEffect(e) ? ZB_NOT_APPLICABLE
                                                               : ZB_UNSUPPORTED;
      EXPECT_EQ(report->statuses[e], want) << e;
    }
    ReleaseEffectReport(report);
    EXPECT_TRUE(SameBytes(img, before));
  }
}

TEST(Process, EffectsRunInTheFixedOrderWithTheirArguments) {
  Fixture t(0, 60);
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
  ZbFaceInput faces[2];
  TwoFaces(faces);
  for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) t.recorder.returns[e] = 200 + e;
  t.recorder.returns[ZB_EFFECT_MASCARA] = ZB_FAILED;  // a failure does not stop the walk
  EffectReport* report = nullptr;
  EXPECT_EQ(t.Process(img, faces, 2, &report), ZB_OK);
  ASSERT_EQ(t.recorder.calls.size(), static_cast<size_t>(ZB_EFFECT_COUNT));
  for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) {
    const Call& c = t.recorder.calls[k];
    EXPECT_EQ(c.effect, kOrder[k]) << k;
    EXPECT_EQ(c.b, t.b);
    EXPECT_EQ(c.faceWorkCount, 2);
    EXPECT_EQ(c.callerFaceCount, 2);
    EXPECT_EQ(c.effectsRunning, 1u);
    EXPECT_TRUE(c.hasReport);
    EXPECT_TRUE(c.hasColumnBuffer);
    EXPECT_EQ(c.boundFormat, GT_FORMAT_NV12);  // the effects see NV12
    EXPECT_NE(c.cache, nullptr);               // built for this call
    EXPECT_EQ(c.cacheCount, 2);
    EXPECT_EQ(c.cacheOwned, 1u);
    EXPECT_EQ(report->statuses[kOrder[k]],
              kOrder[k] == ZB_EFFECT_MASCARA ? ZB_FAILED : 200 + kOrder[k]);
  }
  // Automatic ids in face order, rectangles kept (detection = image size).
  const Call& c = t.recorder.calls[0];
  EXPECT_EQ(c.records[0].input.id, 0);
  EXPECT_EQ(c.records[1].input.id, 1);
  EXPECT_EQ(c.records[0].isFace, 1u);
  EXPECT_EQ(c.records[0].input.face.x, 20);
  EXPECT_EQ(c.records[0].admittedRect.width, 100);
  EXPECT_EQ(c.records[0].input.landmarkCount, kZbLandmarkBufferPoints);
  ReleaseEffectReport(report);
  EXPECT_EQ(t.b->faceAnalysis, nullptr);
  EXPECT_EQ(t.b->faceAnalysisOwned, 0u);
}

TEST(Process, OnlyEffectsWithALevelRun) {
  Fixture t;
  t.Configure([](ZbConfig* c) {
    c->blush = {8, 0, 255, 0, 0};  // a colour without a level does not run
    c->lipstick.level = 3;
    c->deflash.level = 1;
    c->blemish.level = 255;
  });
  TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
  ZbFaceInput faces[2];
  TwoFaces(faces);
  t.recorder.returns[ZB_EFFECT_DEFLASH] = ZB_NOT_APPLICABLE;
  EffectReport* report = nullptr;
  EXPECT_EQ(t.Process(img, faces, 2, &report), ZB_PARTIAL);  // one 97 folds to 99
  ASSERT_EQ(t.recorder.calls.size(), 3u);
  EXPECT_EQ(t.recorder.calls[0].effect, ZB_EFFECT_LIPSTICK);
  EXPECT_EQ(t.recorder.calls[1].effect, ZB_EFFECT_DEFLASH);
  EXPECT_EQ(t.recorder.calls[2].effect, ZB_EFFECT_BLEMISH);
  EXPECT_EQ(GetEffectStatusMask(report, ZB_NOT_REQUESTED), 0x1FFFFu & ~0x10820u);
  ReleaseEffectReport(report);
}

TEST(Process, StatusFolding) {
  struct Case {
    int32_t a, b;
    int32_t result;
  };
  const Case cases[] = {
      {ZB_OK, ZB_OK, ZB_OK},
      {ZB_NOT_APPLICABLE, ZB_OK, ZB_PARTIAL},
      {ZB_CANCELLED, ZB_NOT_APPLICABLE, ZB_CANCELLED},
      {ZB_NOT_APPLICABLE, ZB_NO_MEMORY, ZB_NO_MEMORY},
      {ZB_CANCELLED, ZB_NO_MEMORY, ZB_NO_MEMORY},
      {ZB_FAILED, ZB_INVALID_ARGUMENT, ZB_OK},  // other failures stay in the report
      {ZB_UNSUPPORTED, ZB_NOT_APPLICABLE, ZB_PARTIAL},
  };
  for (const Case& k : cases) {
    Fixture t(0, 9);
    TestImage img = MakeTestImage(GT_FORMAT_YUYV, 320, 240);
    ZbFaceInput faces[2];
    TwoFaces(faces);
    t.recorder.returns[ZB_EFFECT_CATCHLIGHT] = k.a;
    t.recorder.returns[ZB_EFFECT_BLUSH] = k.b;
    EXPECT_EQ(t.Process(img, faces, 2), k.result) << k.a << " " << k.b;
  }
}

TEST(Process, NoFaces) {
  {
    // Smoothing and toning enabled, no whole-image flag: 99, no effect runs.
    Fixture t;
    t.Configure([](ZbConfig* c) {
      c->smoothing = {16, 5, {}, 1, 1};
      c->toning = {20, 5, {}, 1, 1, 0, 0, 0, 0};
      c->lipstick.level = 5;
    });
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
    const TestImage before = img;
    EffectReport* report = nullptr;
    EXPECT_EQ(t.Process(img, nullptr, 0, &report), ZB_PARTIAL);
    EXPECT_EQ(report->statuses[ZB_EFFECT_SKIN_SMOOTHING], ZB_NOT_APPLICABLE);
    EXPECT_EQ(report->statuses[ZB_EFFECT_SKIN_TONING], ZB_NOT_APPLICABLE);
    EXPECT_EQ(GetEffectStatusMask(report, ZB_NOT_REQUESTED), 0x1FFFFu & ~0x9u);
    ReleaseEffectReport(report);
    EXPECT_TRUE(t.recorder.calls.empty());
    EXPECT_TRUE(SameBytes(img, before));
  }
  {
    Fixture t;
    t.Configure([](ZbConfig* c) { c->lipstick.level = 5; });
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
    EffectReport* report = nullptr;
    EXPECT_EQ(t.Process(img, nullptr, 0, &report), ZB_PARTIAL);
    EXPECT_EQ(GetEffectStatusMask(report, ZB_NOT_REQUESTED), 0x1FFFFu);
    ReleaseEffectReport(report);
  }
  {
    // The whole-image flag runs the pipeline without faces.
    Fixture t(ZB_CONFIG_WHOLE_IMAGE, 7);
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
    EXPECT_EQ(t.Process(img, nullptr, 0), ZB_OK);
    ASSERT_EQ(t.recorder.calls.size(), static_cast<size_t>(ZB_EFFECT_COUNT));
    EXPECT_EQ(t.recorder.calls[0].faceWorkCount, 0);
    EXPECT_EQ(t.recorder.calls[0].cache, nullptr);
  }
}

TEST(Process, FaceIdsAndCounts) {
  int calls = 0;
  auto count = [](void* ctx, int32_t, int32_t) {
    ++*static_cast<int*>(ctx);
    return 0;
  };
  struct Case {
    std::vector<int32_t> ids;
    int32_t result;
    uint32_t autoIds;
    std::vector<int32_t> admitted;
  };
  const Case cases[] = {
      {{0, 5}, ZB_OK, 0, {0, 5}},
      {{0, 5, 0}, ZB_INVALID_ARGUMENT, 0, {}},
      {{0, 0, 0}, ZB_OK, 1, {0, 1, 2}},
      {{7, 7}, ZB_INVALID_ARGUMENT, 0, {}},
      {{3, 9, 4}, ZB_OK, 0, {3, 9, 4}},
  };
  for (const Case& k : cases) {
    Fixture t(0, 1);
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
    const TestImage before = img;
    std::vector<ZbFaceInput> faces;
    for (size_t i = 0; i < k.ids.size(); ++i) {
      faces.push_back(MakeFace(k.ids[i], {static_cast<int32_t>(10 + 100 * i), 20, 90, 90}));
    }
    calls = 0;
    EXPECT_EQ(t.Process(img, faces.data(), static_cast<int32_t>(faces.size()), nullptr, count,
                        &calls),
              k.result);
    EXPECT_TRUE(SameBytes(img, before));
    if (k.result != ZB_OK) {
      EXPECT_EQ(calls, 0);  // binding was never reached
      EXPECT_TRUE(t.recorder.calls.empty());
      continue;
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(t.b->autoIds, k.autoIds);
    ASSERT_FALSE(t.recorder.calls.empty());
    const Call& c = t.recorder.calls[0];
    ASSERT_EQ(c.records.size(), k.admitted.size());
    for (size_t i = 0; i < k.admitted.size(); ++i) EXPECT_EQ(c.records[i].input.id, k.admitted[i]);
  }
  Fixture t;
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
  EXPECT_EQ(t.Process(img, nullptr, 3), ZB_INVALID_ARGUMENT);
  ZbFaceInput f = MakeFace(0, {0, 0, 50, 50});
  EXPECT_EQ(t.Process(img, &f, -1), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(t.b->methods->Process(nullptr, 0, nullptr, &img.image, nullptr, 0, nullptr, nullptr,
                                  nullptr),
            ZB_INVALID_ARGUMENT);
}

// The callback sees the announced total, the effects' progress and the end;
// a non-zero answer cancels.
struct CallbackLog {
  std::vector<std::pair<int32_t, int32_t>> seen;
  int32_t answerAt = -1;  // phase answered with 1
};
int32_t LogCallback(void* ctx, int32_t phase, int32_t value) {
  CallbackLog* log = static_cast<CallbackLog*>(ctx);
  log->seen.push_back({phase, value});
  return phase == log->answerAt ? 1 : 0;
}

TEST(Process, ProgressCallback) {
  struct Case {
    int32_t answerAt;
    int32_t result;
    size_t effectCalls;
    size_t callbackCalls;
  };
  const Case cases[] = {
      {-1, ZB_OK, 1, 3},
      {0, ZB_CANCELLED, 0, 2},
      {1, ZB_CANCELLED, 1, 3},  // an effect that sees its progress refused answers 98
      {2, ZB_CANCELLED, 1, 3},
  };
  for (const Case& k : cases) {
    Fixture t;
    t.Configure([](ZbConfig* c) { c->smoothing = {16, 5, {}, 1, 1}; });
    t.recorder.extra = [](ZbBeautifier* b, int32_t) {
      if (b->progressCallback(b->progressContext, 1, 40) != 0) {
        gRecorder->returns[ZB_EFFECT_SKIN_SMOOTHING] = ZB_CANCELLED;
      }
    };
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 1920, 1080);  // detection 1024 x 576
    const TestImage before = img;
    ZbFaceInput faces[3] = {MakeFace(1, {100, 100, 400, 400}), MakeFace(2, {700, 100, 400, 400}),
                            MakeFace(3, {1300, 100, 400, 400})};
    CallbackLog log;
    log.answerAt = k.answerAt;
    EXPECT_EQ(t.Process(img, faces, 3, nullptr, LogCallback, &log), k.result) << k.answerAt;
    EXPECT_EQ(t.recorder.calls.size(), k.effectCalls) << k.answerAt;
    ASSERT_EQ(log.seen.size(), k.callbackCalls) << k.answerAt;
    EXPECT_EQ(log.seen.front(), std::make_pair(0, 576 * 3 + 100));
    EXPECT_EQ(log.seen.back(), std::make_pair(2, 0));
    if (k.callbackCalls == 3) {
      EXPECT_EQ(log.seen[1], std::make_pair(1, 40));
    }
    EXPECT_TRUE(SameBytes(img, before));
    EXPECT_EQ(t.b->progressCallback, LogCallback);  // stays installed
  }
  // Without faces the total counts one face.
  Fixture t(ZB_CONFIG_WHOLE_IMAGE);
  TestImage img = MakeTestImage(GT_FORMAT_YUYV, 600, 400);
  CallbackLog log;
  EXPECT_EQ(t.Process(img, nullptr, 0, nullptr, LogCallback, &log), ZB_OK);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[0], std::make_pair(0, 400 + 100));
  // A refused binding calls no callback at all.
  TestImage gray = MakeTestImage(GT_FORMAT_GRAY, 64, 64);
  log.seen.clear();
  EXPECT_EQ(t.Process(gray, nullptr, 0, nullptr, LogCallback, &log), ZB_UNSUPPORTED);
  EXPECT_TRUE(log.seen.empty());
}

// ---------------------------------------------------------------------------
// Face intake.

// The records the first effect saw on a 1000 x 1000 YUYV image (detection =
// image, M = 1000), with the given flags.
std::vector<FaceWork> Admit(uint32_t flags, std::vector<ZbFaceInput> faces, int32_t* result,
                            std::vector<std::vector<GtPoint>>* points = nullptr) {
  Fixture t(flags);
  t.Configure([](ZbConfig* c) { c->catchlight = {12, 1, {}, 1}; });
  TestImage img = MakeTestImage(GT_FORMAT_YUYV, 1000, 1000);
  EffectReport* report = nullptr;
  *result = t.Process(img, faces.data(), static_cast<int32_t>(faces.size()), &report);
  if (*result == ZB_OK) {
    EXPECT_EQ(report->statuses[ZB_EFFECT_CATCHLIGHT], ZB_OK);
  } else if (report != nullptr) {
    EXPECT_EQ(GetEffectStatusMask(report, ZB_NOT_REQUESTED), 0x1FFFFu);
  }
  ReleaseEffectReport(report);
  if (t.recorder.calls.empty()) return {};
  if (points) *points = t.recorder.calls[0].points;
  return t.recorder.calls[0].records;
}

TEST(FaceIntake, SizeFilters) {
  struct Case {
    const char* name;
    uint32_t flags;
    GtRect face;
    int32_t result;
  };
  const Case cases[] = {
      {"shorter side M/16", 0, {0, 0, 205, 62}, ZB_OK},
      {"shorter side below M/16", 0, {0, 0, 300, 61}, ZB_NOT_APPLICABLE},
      {"5 x longer = M", 0, {0, 0, 200, 200}, ZB_OK},
      {"5 x longer below M", 0, {0, 0, 199, 199}, ZB_NOT_APPLICABLE},
      {"small face kept by the flag", ZB_CONFIG_KEEP_SMALL_FACES, {0, 0, 62, 62}, ZB_OK},
      {"flag does not keep below M/16", ZB_CONFIG_KEEP_SMALL_FACES, {0, 0, 61, 61},
       ZB_NOT_APPLICABLE},
      {"outside the image", 0, {900, 0, 101, 300}, ZB_INVALID_ARGUMENT},
      {"negative x", 0, {-1, 0, 300, 300}, ZB_INVALID_ARGUMENT},
  };
  for (const Case& k : cases) {
    int32_t r;
    std::vector<FaceWork> w = Admit(k.flags, {MakeFace(1, k.face)}, &r);
    EXPECT_EQ(r, k.result) << k.name;
    EXPECT_EQ(w.size(), k.result == ZB_OK ? 1u : 0u) << k.name;
  }
}

TEST(FaceIntake, OneBadFaceFailsTheCall) {
  int32_t r;
  std::vector<FaceWork> w =
      Admit(0, {MakeFace(1, {0, 0, 300, 300}), MakeFace(2, {750, 750, 300, 300})}, &r);
  EXPECT_EQ(r, ZB_INVALID_ARGUMENT);
  EXPECT_TRUE(w.empty());
  // An eye box that does not touch its face fails the call as well.
  ZbFaceInput f = MakeFace(1, {0, 0, 300, 300});
  f.leftEye = {400, 400, 30, 30};
  w = Admit(0, {f}, &r);
  EXPECT_EQ(r, ZB_INVALID_ARGUMENT);
}

TEST(FaceIntake, AutomaticIdsSkipDroppedFaces) {
  int32_t r;
  std::vector<FaceWork> w = Admit(0,
                                  {MakeFace(0, {0, 0, 300, 300}), MakeFace(0, {400, 0, 50, 50}),
                                   MakeFace(0, {500, 500, 300, 300})},
                                  &r);
  EXPECT_EQ(r, ZB_OK);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].input.id, 0);
  EXPECT_EQ(w[1].input.id, 1);
  EXPECT_EQ(w[1].input.face.x, 500);
}

TEST(FaceIntake, EyeBoxes) {
  struct Case {
    const char* name;
    GtRect left, right;
    bool cleared;
  };
  const Case cases[] = {
      {"16 x 16 kept", {50, 50, 16, 16}, {150, 50, 16, 16}, false},
      {"left 15 x 40 clears both", {50, 50, 15, 40}, {150, 50, 30, 30}, true},
      {"right 40 x 15 clears both", {50, 50, 30, 30}, {150, 50, 40, 15}, true},
      {"width 0 is not tested", {50, 50, 0, 5}, {150, 50, 30, 30}, false},
      {"both absent", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
  };
  for (const Case& k : cases) {
    ZbFaceInput f = MakeFace(1, {0, 0, 300, 300});
    f.leftEye = k.left;
    f.rightEye = k.right;
    int32_t r;
    std::vector<FaceWork> w = Admit(0, {f}, &r);
    ASSERT_EQ(r, ZB_OK) << k.name;
    ASSERT_EQ(w.size(), 1u);
    const GtRect zero = {0, 0, 0, 0};
    if (k.cleared) {
      EXPECT_EQ(memcmp(&w[0].input.leftEye, &zero, sizeof(zero)), 0) << k.name;
      EXPECT_EQ(memcmp(&w[0].input.rightEye, &zero, sizeof(zero)), 0) << k.name;
    } else {
      EXPECT_EQ(memcmp(&w[0].input.leftEye, &k.left, sizeof(zero)), 0) << k.name;
      EXPECT_EQ(memcmp(&w[0].input.rightEye, &k.right, sizeof(zero)), 0) << k.name;
    }
  }
}

TEST(FaceIntake, LandmarkBuffers) {
  std::vector<GtPoint> many(300);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i] = {static_cast<int32_t>(i + 1), static_cast<int32_t>(2 * i + 1)};
  }
  ZbFaceInput a = MakeFace(1, {0, 0, 300, 300});
  a.landmarks = many.data();
  a.landmarkCount = 300;
  ZbFaceInput b = MakeFace(2, {400, 0, 300, 300});
  b.landmarks = many.data();
  b.landmarkCount = 62;
  ZbFaceInput c = MakeFace(3, {0, 400, 300, 300});
  c.landmarks = many.data();
  c.landmarkCount = -5;
  int32_t r;
  std::vector<std::vector<GtPoint>> points;
  std::vector<FaceWork> w = Admit(0, {a, b, c}, &r, &points);
  ASSERT_EQ(r, ZB_OK);
  ASSERT_EQ(w.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w[i].input.landmarkCount, kZbLandmarkBufferPoints);
    EXPECT_NE(w[i].input.landmarks, many.data());  // the record's own copy
    ASSERT_EQ(points[i].size(), static_cast<size_t>(kZbLandmarkBufferPoints));
  }
  for (int32_t k = 0; k < kZbLandmarkBufferPoints; ++k) {
    EXPECT_EQ(points[0][k].x, k + 1);
    EXPECT_EQ(points[1][k].x, k < 62 ? k + 1 : 0);
    EXPECT_EQ(points[1][k].y, k < 62 ? 2 * k + 1 : 0);
    EXPECT_EQ(points[2][k].x, 0);
  }
}

// Faces in processed coordinates are brought to the detection size; the
// working rectangle is rounded from Q10.
TEST(FaceIntake, Coordinates) {
  Fixture t;
  t.Configure([](ZbConfig* c) { c->catchlight = {12, 1, {}, 1}; });
  // 2048 x 1536: detection 1024 x 768, working 320 x 240, rx = ry = 320.
  TestImage img = MakeTestImage(GT_FORMAT_NV12, 2048, 1536);
  ZbFaceInput f = MakeFace(4, {200, 100, 801, 600});
  f.leftEye = {400, 300, 41, 40};
  EXPECT_EQ(t.Process(img, &f, 1), ZB_OK);
  ASSERT_EQ(t.recorder.calls.size(), 1u);
  const FaceWork& w = t.recorder.calls[0].records[0];
  // 801 * 512 / 1024 = 400.5 rounds to 401; 41 / 2 = 20.5 to 21.
  EXPECT_EQ(w.input.face.x, 100);
  EXPECT_EQ(w.input.face.y, 50);
  EXPECT_EQ(w.input.face.width, 401);
  EXPECT_EQ(w.input.face.height, 300);
  EXPECT_EQ(w.input.leftEye.width, 21);
  EXPECT_EQ(w.admittedRect.width, 401);
  // Working: x 100 * 320 / 1024 = 31.25 -> 31; y 50 * 320 / 1024 = 15.625 -> 16;
  // width 401 * 320 / 1024 = 125.3 -> 125; height 300 * 320 / 1024 = 93.75 -> 94.
  EXPECT_EQ(w.workingRect.x, 31);
  EXPECT_EQ(w.workingRect.y, 16);
  EXPECT_EQ(w.workingRect.width, 125);
  EXPECT_EQ(w.workingRect.height, 94);
  // The caller's record is left as it was (a copy was examined).
  EXPECT_EQ(f.face.width, 801);

  // With a reference the caller's record itself is examined: a too small eye
  // box is cleared there. 16 * 1024 * 0.5 / 1024: x = 16 gives 16 * 320 /
  // 1024 = 5 exactly; x = 48 gives 15 exactly; half cases round up: 8 * 320
  // / 1024 = 2.5 -> 3.
  Fixture t2;
  t2.Configure([](ZbConfig* c) { c->catchlight = {12, 1, {}, 1}; });
  TestImage ref = MakeTestImage(GT_FORMAT_NV12, 1024, 768);
  ZbFaceInput g = MakeFace(4, {8, 48, 400, 400});
  g.rightEye = {100, 100, 15, 40};
  g.leftEye = {200, 100, 30, 30};
  EXPECT_EQ(t2.Process(img, &g, 1, nullptr, nullptr, nullptr, &ref.image), ZB_OK);
  ASSERT_EQ(t2.recorder.calls.size(), 1u);
  const FaceWork& w2 = t2.recorder.calls[0].records[0];
  EXPECT_EQ(w2.workingRect.x, 3);
  EXPECT_EQ(w2.workingRect.y, 15);
  EXPECT_EQ(g.rightEye.width, 0);
  EXPECT_EQ(g.leftEye.width, 0);
  EXPECT_EQ(w2.input.face.width, 400);  // detection coordinates as given
}

// ---------------------------------------------------------------------------
// The analysis cache and the exit path.

TEST(Pipeline, CacheLeftByAnAnalysisIsUsedAndKept) {
  Fixture t(0, 2);
  FaceAnalysis* cache =
      static_cast<FaceAnalysis*>(HeapAlloc(t.heap.heap(), 2 * sizeof(FaceAnalysis)));
  memset(cache, 0, 2 * sizeof(FaceAnalysis));
  t.b->faceAnalysis = cache;
  t.b->faceAnalysisCount = 2;
  TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
  ZbFaceInput faces[2];
  TwoFaces(faces);
  EXPECT_EQ(t.Process(img, faces, 2), ZB_OK);
  ASSERT_FALSE(t.recorder.calls.empty());
  EXPECT_EQ(t.recorder.calls[0].cache, cache);
  EXPECT_EQ(t.recorder.calls[0].cacheOwned, 0u);
  EXPECT_EQ(t.b->faceAnalysis, cache);  // destroy frees it
  EXPECT_EQ(t.b->faceAnalysisCount, 2);
}

// A working copy that an effect makes during a call with a non-zero mode is
// not left behind, nor are the effects' work images.
TEST(Pipeline, CallDataIsFreed) {
  for (uint32_t mode : {0u, 1u}) {
    Fixture t(0, 3);
    t.recorder.extra = [](ZbBeautifier* b, int32_t effect) {
      if (effect == ZB_EFFECT_BLUSH && b->workingImage.planes[0].data == nullptr) {
        ASSERT_EQ(GtImageAlloc(b->heap, &b->workingImage, 32, 24, GT_FORMAT_I420), ZB_OK);
      }
      if (effect == ZB_EFFECT_CATCHLIGHT) {
        ASSERT_EQ(CreateGrayImage(b->heap, &b->maskImage, 8, 8), ZB_OK);
        ASSERT_EQ(GtImageAlloc(b->heap, &b->faceWork[0].faceImageA, 8, 8, GT_FORMAT_NV12),
                  ZB_OK);
      }
    };
    TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
    ZbFaceInput faces[2];
    TwoFaces(faces);
    EXPECT_EQ(t.Process(img, faces, 2, nullptr, nullptr, nullptr, nullptr, mode), ZB_OK);
    EXPECT_EQ(t.heap.liveBlocks(), 2) << mode;  // object and table
    EXPECT_EQ(t.b->ownsWorkingImage, mode == 0 ? 1u : 0u);
  }
}

// Every allocation of a Process call failing in turn: nothing leaks, the
// NV21 image comes back as it was, and the result is the out-of-memory one
// or the clean run's.
TEST(Pipeline, EveryAllocationFailure) {
  std::vector<GtPoint> pts(62, GtPoint{5, 5});
  TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
  const TestImage before = img;
  ZbFaceInput faces[2];
  TwoFaces(faces);
  faces[0].landmarks = pts.data();
  faces[0].landmarkCount = 62;
  ZbConfig c = AllPresentConfig();
  EnableAll(&c, 4);
  // Skin smoothing, whose region search allocates per region of the noise
  // image, skin toning, blemish removal, the two warps, teeth whitening and
  // deflash, which change the image, have their own sweeps with the effects;
  // so have the lip effects, the eyeliner, the eyeshadow, mascara, eye
  // circles, eyes enhancement and blush. The catchlight stays on: its level
  // makes the call's analysis run the eye step, and it finds no accepted iris
  // pair here, so it draws nothing.
  c.smoothing.level = 0;
  c.toning.level = 0;
  c.blemish.level = 0;
  c.eyesEnlargement.level = 0;
  c.faceSlimming.level = 0;
  c.teethWhitening.level = 0;
  c.deflash.level = 0;
  c.lipstick.level = c.lipliner.level = c.lipSharpening.level = c.eyeliner.level = 0;
  c.eyeshadow.level = c.mascara.level = 0;
  c.eyeCircles.level = c.eyesEnhancement.level = c.blush.level = 0;
  int64_t allocs = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        ZbBeautifier* b = nullptr;
        int32_t r = ZbBeautifierCreate(heap.heap(), &c, &b);
        if (r != ZB_OK) return r;
        EffectReport* report = nullptr;
        r = b->methods->Process(b, 0, nullptr, &img.image, faces, 2, &report, nullptr, nullptr);
        EXPECT_TRUE(SameBytes(img, before));
        if (report == nullptr) {
          EXPECT_EQ(r, ZB_NO_MEMORY);
        }
        ReleaseEffectReport(report);
        b->methods->Destroy(b);
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_TRUE(r == ZB_NO_MEMORY || r == ZB_OK) << r; });
  // object, table, report, column buffer, face records, two landmark
  // buffers, cache, scratch, two upright landmark copies, and the working
  // blocks of the face analysis the call runs on its own cache.
  EXPECT_GT(allocs, 11);
}

}  // namespace

namespace {

// A 62-point layout that passes every landmark check for the first face of
// TwoFaces (eyes on one horizontal line, so turning upright changes nothing).
std::vector<GtPoint> GoodLandmarks() {
  std::vector<GtPoint> p(62, GtPoint{60, 100});
  const GtPoint ring1[6] = {{58, 70}, {52, 74}, {45, 74}, {40, 70}, {45, 66}, {52, 66}};
  const GtPoint ring2[6] = {{80, 70}, {85, 66}, {92, 66}, {98, 70}, {92, 74}, {85, 74}};
  for (int k = 0; k < 6; ++k) {
    p[12 + k] = ring1[k];
    p[18 + k] = ring2[k];
  }
  for (int k = 32; k <= 43; ++k) p[k] = {50 + 3 * (k - 32), 120 + (k % 3)};
  return p;
}

TEST(FaceIntake, LandmarkQuality) {
  struct Case {
    const char* name;
    void (*edit)(std::vector<GtPoint>*);
    uint32_t usable;
  };
  const Case cases[] = {
      {"good", [](std::vector<GtPoint>*) {}, 1},
      {"lowest eye point level with the highest lip point",
       [](std::vector<GtPoint>* p) { (*p)[13].y = 120; (*p)[14].y = 120; (*p)[22].y = 120;
                                     (*p)[23].y = 120; }, 0},
      {"eye ring out of order", [](std::vector<GtPoint>* p) { std::swap((*p)[13], (*p)[14]); }, 0},
      {"lip point below the image", [](std::vector<GtPoint>* p) { (*p)[40].y = 240; }, 0},
      {"point 0 left of the image", [](std::vector<GtPoint>* p) { (*p)[0].x = -1; }, 0},
      {"all points zero", [](std::vector<GtPoint>* p) { for (GtPoint& q : *p) q = {0, 0}; }, 0},
  };
  for (const Case& k : cases) {
    Fixture t(0, 1);
    TestImage img = MakeTestImage(GT_FORMAT_NV21, 320, 240);
    ZbFaceInput faces[2];
    TwoFaces(faces);
    std::vector<GtPoint> pts = GoodLandmarks();
    k.edit(&pts);
    faces[0].landmarks = pts.data();
    faces[0].landmarkCount = 62;
    ASSERT_EQ(t.Process(img, faces, 2), ZB_OK) << k.name;
    ASSERT_FALSE(t.recorder.calls.empty());
    EXPECT_EQ(t.recorder.calls[0].records[0].landmarksUsable, k.usable) << k.name;
    EXPECT_EQ(t.recorder.calls[0].records[1].landmarksUsable, 0u) << k.name;  // none given
  }
  // A face whose landmark buffer could not be made has none to use.
  Fixture t(0, 1);
  TestImage img = MakeTestImage(GT_FORMAT_I420, 320, 240);
  ZbFaceInput faces[2];
  TwoFaces(faces);
  std::vector<GtPoint> pts = GoodLandmarks();
  faces[0].landmarks = pts.data();
  faces[0].landmarkCount = 62;
  // Report, column buffer, records, then the first landmark buffer.
  t.heap.FailAt(4);
  ASSERT_EQ(t.Process(img, faces, 2), ZB_OK);
  const FaceWork& w = t.recorder.calls[0].records[0];
  EXPECT_EQ(w.input.landmarks, nullptr);
  EXPECT_EQ(w.input.landmarkCount, 0);
  EXPECT_EQ(w.landmarksUsable, 0u);
}

}  // namespace
