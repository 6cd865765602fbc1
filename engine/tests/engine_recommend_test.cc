// Recommended settings through the engine: classification of faces never
// analysed, the rules per class, the settings record, refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "bex/engine.h"
#include "bex/settings.h"
#include "test_heap.h"

namespace {

// A YUYV portrait: a skin-coloured ellipse on a gradient.
struct Yuyv {
  // The first plane points into bytes, so the image is usable only while this object lives; a copy
  // of the struct would still point at the original's pixels.
  GtImage image{};
  std::vector<uint8_t> bytes;
  Yuyv(int32_t w, int32_t h, GtRect face) {
    bytes.assign(static_cast<size_t>(2) * w * h, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Offsets from the box centre in half-widths and half-heights, which makes the ellipse a
        // unit circle. With kFace, x = 320 gives 0 and x = 420 gives 1.
        const double dx = (x - face.x - face.width / 2.0) / (face.width / 2.0);
        const double dy = (y - face.y - face.height / 2.0) / (face.height / 2.0);
        const bool skin = dx * dx + dy * dy <= 1;
        uint8_t* px = &bytes[static_cast<size_t>(y) * 2 * w + 2 * x];
        // Skin luma rises from 130 at the top of the ellipse to 170 at the bottom; the background
        // rises from 90 at the left to 189 at x = 639 of 640.
        px[0] = static_cast<uint8_t>(skin ? 150 + 20 * dy : 90 + 100 * x / w);
        // Even columns carry Cb and odd ones Cr: 118 and 158 on skin, the neutral 128 elsewhere.
        // One pair serves two columns.
        px[1] = static_cast<uint8_t>(x % 2 == 0 ? (skin ? 118 : 128) : (skin ? 158 : 128));
      }
    }
    image.format = GT_FORMAT_YUYV;
    image.width = w;
    image.height = h;
    image.planes[0] = {2 * w, bytes.data()};
  }
};

const GtRect kFace = {220, 140, 200, 200};

struct Engine {
  TestHeap heap;
  BexEngine* engine = nullptr;
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  Engine() { EXPECT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK); }
  ~Engine() {
    // Records go first, since releasing them needs the engine. The live count afterwards also
    // catches landmark buffers that a call attached to a record.
    if (records) BexEngineReleaseFaces(engine, records, count);
    BexEngineDestroy(engine);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  // count face records from the engine's heap, as detection makes them.
  void Faces(int32_t n) {
    count = n;
    // Taken from the engine's heap because the destructor releases the array through the engine.
    // Zeroing leaves the landmark pointers null and engineLandmarkCount 0, the state of a face
    // never analysed.
    records = static_cast<BexFaceRecord*>(HeapAlloc(engine->heap, n * sizeof(BexFaceRecord)));
    memset(records, 0, n * sizeof(BexFaceRecord));
    for (int32_t i = 0; i < n; ++i) {
      records[i].id = i + 1;
      records[i].face = kFace;
      records[i].leftEye = {285, 215};
      records[i].rightEye = {355, 215};
    }
  }
  // Marks a record analysed with the given classes (landmarks all 0).
  void Analysed(int32_t i, int32_t age, int32_t gender) {
    BexFaceRecord& r = records[i];
    r.engineLandmarks =
        static_cast<GtPoint*>(HeapAlloc(engine->heap, (kBexLandmarkPoints + 1) * sizeof(GtPoint)));
    memset(r.engineLandmarks, 0, (kBexLandmarkPoints + 1) * sizeof(GtPoint));
    r.landmarks =
        static_cast<GtPoint*>(HeapAlloc(engine->heap, kBexLandmarkPoints * sizeof(GtPoint)));
    memset(r.landmarks, 0, kBexLandmarkPoints * sizeof(GtPoint));
    r.engineLandmarkCount = kBexLandmarkPoints;
    // The classes sit in the point after the last landmark, at index engineLandmarkCount, hence
    // the extra point allocated above. With a count of 0 the same rule puts them at index 0.
    r.engineLandmarks[kBexLandmarkPoints] = {age, gender};
  }
};

BexConfigRecord Marked() {
  BexConfigRecord r;
  // A nonzero fill, so that a field the engine leaves alone can be told from one it sets to 0.
  memset(&r, 0x5A, sizeof(r));
  return r;
}

TEST(EngineRecommend, RefusalsAndNoFaces) {
  Engine t;
  Yuyv img(640, 480, kFace);
  t.Faces(1);
  BexConfigRecord out = Marked();
  const BexConfigRecord marked = Marked();
  EXPECT_EQ(BexEngineGetRecommendedConfigurations(nullptr, &img.image, t.records, 1, &out),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineGetRecommendedConfigurations(t.engine, nullptr, t.records, 1, &out),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &img.image, nullptr, 1, &out),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &img.image, t.records, 1, nullptr),
            ZB_INVALID_ARGUMENT);
  // The box here only shapes the painted ellipse. The record passed below still carries kFace,
  // whose rows 140 to 339 lie outside this image of 62 rows.
  Yuyv small(640, 62, {0, 0, 60, 60});
  EXPECT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &small.image, t.records, 1, &out),
            ZB_INVALID_ARGUMENT);
  // Zero faces is a success that writes nothing. The same out went through the refused calls, so
  // the comparison shows that they left it alone too.
  EXPECT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &img.image, t.records, 0, &out), ZB_OK);
  EXPECT_EQ(memcmp(&out, &marked, sizeof(out)), 0);
  EXPECT_EQ(t.records[0].engineLandmarks, nullptr);  // nothing classified
}

TEST(EngineRecommend, FacesNeverAnalysedAreClassifiedEachTime) {
  Engine t;
  Yuyv img(640, 480, kFace);
  t.Faces(1);
  BexConfigRecord out = Marked();
  ASSERT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &img.image, t.records, 1, &out), ZB_OK);
  const BexFaceRecord& r = t.records[0];
  ASSERT_NE(r.engineLandmarks, nullptr);
  ASSERT_NE(r.landmarks, nullptr);
  EXPECT_EQ(r.engineLandmarkCount, 0);  // still not analysed
  const GtPoint classes = r.engineLandmarks[0];
  EXPECT_TRUE(classes.x == 0 || classes.x == 1 || classes.x == 2 || classes.x == 4);
  EXPECT_TRUE(classes.y == 0 || classes.y == 8 || classes.y == 16);
  // The record follows the classes: without landmarks eyes enlargement is 30.
  EXPECT_EQ(out.eyesEnlargementLevel, 30);
  // Classes {2, 16} would give 100, 190 and 50 in these three checks; {4, 8} would give 150, 96
  // and 0.
  EXPECT_EQ(out.eyesEnhancementLevel, classes.y == 8 ? 150 : 100);
  EXPECT_EQ(out.blemishLevel, classes.y == 16 ? 190 : 96);
  EXPECT_EQ(out.teethWhiteningLevel, classes.x == 2 ? 50 : 0);
  // A second call classifies again, with the same result.
  t.records[0].engineLandmarks[0] = {-1, -1};
  BexConfigRecord again = Marked();
  ASSERT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &img.image, t.records, 1, &again),
            ZB_OK);
  EXPECT_EQ(t.records[0].engineLandmarks[0].x, classes.x);
  EXPECT_EQ(t.records[0].engineLandmarks[0].y, classes.y);
  EXPECT_EQ(memcmp(&out, &again, sizeof(out)), 0);
}

TEST(EngineRecommend, AnalysedFacesKeepTheirClassesAndFollowTheRules) {
  Engine t;
  Yuyv img(640, 480, kFace);
  t.Faces(3);
  // All three records share one box and one image, so the pixels cannot account for differences
  // between the outputs; the classes must.
  t.Analysed(0, 4, 16);
  t.Analysed(1, 4, 8);
  t.Analysed(2, 2, 16);
  std::vector<BexConfigRecord> out(3, Marked());
  ASSERT_EQ(BexEngineGetRecommendedConfigurations(t.engine, &img.image, t.records, 3, out.data()),
            ZB_OK);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(t.records[i].engineLandmarks[kBexLandmarkPoints].x, i == 2 ? 2 : 4);
  const BexConfigRecord& female = out[0];
  const BexConfigRecord& male = out[1];
  const BexConfigRecord& senior = out[2];
  EXPECT_EQ(female.blemishLevel, 190);
  EXPECT_EQ(female.skinSmoothingType, 3);
  EXPECT_EQ(female.faceSlimmingLevel, 25);
  EXPECT_EQ(female.eyesEnhancementLevel, 100);
  EXPECT_EQ(male.blemishLevel, 96);
  EXPECT_EQ(male.skinSmoothingType, 1);
  EXPECT_EQ(male.faceSlimmingLevel, 35);
  EXPECT_EQ(male.eyesEnhancementLevel, 150);
  EXPECT_EQ(senior.teethWhiteningLevel, 50);
  // Gender class 16 gave the first face type 3; age class 2 overrides that and brings the type to
  // 1.
  EXPECT_EQ(senior.skinSmoothingType, 1);
  for (const BexConfigRecord* c : {&female, &male, &senior}) {
    EXPECT_EQ(c->skinToningLevel, 36);
    EXPECT_EQ(c->skinToningMode, 2);
    EXPECT_EQ(c->skinToningType, 1);
    EXPECT_EQ(c->eyeCirclesLevel, 120);
    EXPECT_EQ(c->deflashLevel, 0);
    EXPECT_EQ(c->catchlightType, 1);
    EXPECT_EQ(c->foundationColor[0], 254);
    EXPECT_EQ(c->eyeShadowColors[2][1], 107);
    EXPECT_EQ(c->lipstickLevel, 0);
    EXPECT_GE(c->skinSmoothingLevel, 25);
    EXPECT_LE(c->skinSmoothingLevel, 150);
  }
}

TEST(EngineRecommend, AllocationFailures) {
  Yuyv img(640, 480, kFace);
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        BexEngine* engine = nullptr;
        // A failed creation leaves nothing to free. The braces make this int32_t, as the lambda's
        // return statements must all deduce the same type.
        if (BexEngineCreate2(heap.heap(), &engine) != ZB_OK) return int32_t{ZB_NO_MEMORY};
        BexFaceRecord* r =
            static_cast<BexFaceRecord*>(HeapAlloc(heap.heap(), sizeof(BexFaceRecord)));
        int32_t result = ZB_NO_MEMORY;
        if (r != nullptr) {
          memset(r, 0, sizeof(*r));
          r->id = 1;
          r->face = kFace;
          r->leftEye = {285, 215};
          r->rightEye = {355, 215};
          BexConfigRecord out;
          result = BexEngineGetRecommendedConfigurations(engine, &img.image, r, 1, &out);
          // Runs whatever the call returned, since buffers may already hang on the record when a
          // later allocation fails. It frees the record as well.
          BexEngineReleaseFaces(engine, r, 1);
        }
        BexEngineDestroy(engine);
        return result;
      },
      // A failed classification is not reported; the rest gives -3.
      [](int64_t k, int32_t r) { EXPECT_TRUE(r == ZB_NO_MEMORY || r == ZB_OK) << k << ": " << r; });
}

}  // namespace
