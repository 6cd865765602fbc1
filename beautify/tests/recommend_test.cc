// Recommended configurations: defaults, the rules per gender and age class,
// the applicable-effect mask, eye openness, skin texture, the slimming
// features and score, the model tables, refusals and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "../src/beautifier_internal.h"
#include "../src/recommend_internal.h"
#include "correction_util.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

using corr::Pack;
using corr::Picture;

constexpr int32_t W = 640, H = 480;
const GtRect kFace = {200, 120, 200, 200};
const GtRect kLeftEye = {235, 170, 40, 24};
const GtRect kRightEye = {325, 170, 40, 24};

// A flat skin-coloured picture (no texture), or one with uniform noise of
// the given amplitude on the luma inside `noisy`.
Picture Photo(GtFormat f, int32_t noise = 0, GtRect noisy = {0, 0, W, H}) {
  std::mt19937 rng(5);
  return Pack(corr::MakeSamples(W, H,
                                [&](int32_t x, int32_t y, uint8_t* p) {
                                  int32_t Y = 150;
                                  if (noise && x >= noisy.x && x < noisy.x + noisy.width &&
                                      y >= noisy.y && y < noisy.y + noisy.height) {
                                    Y += static_cast<int32_t>(rng() % (2 * noise + 1)) - noise;
                                  }
                                  p[0] = static_cast<uint8_t>(Y);
                                  p[1] = 118;
                                  p[2] = 158;
                                }),
              f);
}

// 62 upright landmarks of the test face whose eyes have lid gaps of 2 h
// over 50-pixel corner distances (openness (4 h << 10) / 50), in the
// 250-point buffer.
std::vector<GtPoint> Landmarks(int32_t h) {
  std::vector<GtPoint> p(kZbLandmarkBufferPoints, GtPoint{0, 0});
  for (int32_t k = 0; k < 62; ++k) p[k] = {220 + 2 * k, 140 + k};  // brows, nose, contour
  const int32_t ey = 182;
  // First ring: 12 inner (right), 13-14 lower lid outwards, 15 outer, 16-17
  // upper lid back inwards.
  p[12] = {280, ey};
  p[13] = {263, ey + h};
  p[14] = {247, ey + h};
  p[15] = {230, ey};
  p[16] = {247, ey - h};
  p[17] = {263, ey - h};
  // Second ring: 18 inner (left), 19-20 upper lid outwards, 21 outer, 22-23
  // lower lid back inwards.
  p[18] = {320, ey};
  p[19] = {337, ey - h};
  p[20] = {353, ey - h};
  p[21] = {370, ey};
  p[22] = {353, ey + h};
  p[23] = {337, ey + h};
  for (int32_t k = 0; k < 12; ++k) p[32 + k] = {260 + 7 * k, 270 + (k % 6)};  // outer lip
  for (int32_t k = 62; k < 68; ++k) p[k] = {300, 275};
  return p;
}

ZbFaceInput Face(int32_t gender, int32_t age, GtPoint* landmarks = nullptr) {
  ZbFaceInput f = corr::Face(1, kFace);
  f.leftEye = kLeftEye;
  f.rightEye = kRightEye;
  f.genderClass = gender;
  f.ageClass = age;
  f.landmarks = landmarks;
  f.landmarkCount = landmarks ? kZbLandmarkBufferPoints : 0;
  return f;
}

struct Beautifier {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  Beautifier() {
    ZbConfig c = EmptyConfig();
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  }
  ~Beautifier() {
    b->methods->Destroy(b);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  ZbConfig Recommend(Picture* p, ZbFaceInput face, int32_t* result = nullptr) {
    ZbConfig c;
    memset(&c, 0xAB, sizeof(c));
    const int32_t r = b->methods->GetRecommendedConfigurations(b, &p->image, &face, 1, &c);
    if (result) *result = r;
    return c;
  }
};

struct Levels {
  int smoothing, smoothingType, eyesEnhancement, teeth, toning, toningType, enlargement, slimming,
      eyeCircles, blemish;
};

void ExpectLevels(const ZbConfig& c, const Levels& l, const char* what) {
  EXPECT_EQ(c.smoothing.level, l.smoothing) << what;
  EXPECT_EQ(c.smoothing.type, static_cast<uint32_t>(l.smoothingType)) << what;
  EXPECT_EQ(c.eyesEnhancement.level, l.eyesEnhancement) << what;
  EXPECT_EQ(c.teethWhitening.level, l.teeth) << what;
  EXPECT_EQ(c.toning.level, l.toning) << what;
  EXPECT_EQ(c.toning.type, static_cast<uint32_t>(l.toningType)) << what;
  EXPECT_EQ(c.toning.mode, 2u) << what;
  EXPECT_EQ(c.eyesEnlargement.level, l.enlargement) << what;
  EXPECT_EQ(c.faceSlimming.level, l.slimming) << what;
  EXPECT_EQ(c.eyeCircles.level, l.eyeCircles) << what;
  EXPECT_EQ(c.blemish.level, l.blemish) << what;
  EXPECT_EQ(c.deflash.level, 0) << what;
  // The effects that are never proposed.
  const uint8_t never[] = {c.catchlight.level, c.blush.level,        c.mascara.level,
                           c.eyeshadow.level,  c.lipstick.level,     c.eyeliner.level,
                           c.lipliner.level,   c.lipSharpening.level};
  for (uint8_t v : never) EXPECT_EQ(v, 0) << what;
}

TEST(RecommendedDefaults, EveryFieldOfTheStartRecord) {
  ZbConfig c;
  memset(&c, 0xAB, sizeof(c));
  RecommendedDefaults(&c);
  EXPECT_EQ(c.size, 192u);
  EXPECT_EQ(c.flags, 3u);
  EXPECT_EQ(c.smoothingQuality, 3u);
  const uint32_t sizes[] = {c.smoothing.size,       c.toning.size,          c.teethWhitening.size,
                            c.eyesEnhancement.size, c.eyesEnlargement.size, c.deflash.size,
                            c.faceSlimming.size,    c.catchlight.size,      c.blush.size,
                            c.mascara.size,         c.eyeshadow.size,       c.lipstick.size,
                            c.eyeliner.size,        c.lipliner.size,        c.lipSharpening.size,
                            c.eyeCircles.size,      c.blemish.size};
  const uint32_t want[] = {16, 20, 8, 8, 8, 8, 8, 12, 8, 8, 16, 12, 8, 12, 8, 8, 8};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
  EXPECT_EQ(c.smoothing.type, 1u);
  EXPECT_EQ(c.smoothing.mode, 1u);
  EXPECT_EQ(c.toning.type, 1u);
  EXPECT_EQ(c.toning.mode, 1u);
  EXPECT_EQ(c.toning.r, 254);
  EXPECT_EQ(c.toning.g, 140);
  EXPECT_EQ(c.toning.b, 107);
  EXPECT_EQ(c.catchlight.type, 1u);
  EXPECT_EQ(c.blush.r, 254);
  EXPECT_EQ(c.blush.g, 140);
  EXPECT_EQ(c.blush.b, 107);
  EXPECT_EQ(c.eyeshadow.type, 0);
  for (const auto& col : c.eyeshadow.colours) {
    EXPECT_EQ(col[0], 254);
    EXPECT_EQ(col[1], 107);
    EXPECT_EQ(col[2], 140);
  }
  EXPECT_EQ(c.lipstick.extra, 0);
  EXPECT_EQ(c.lipstick.r, 254);
  EXPECT_EQ(c.lipstick.g, 107);
  EXPECT_EQ(c.lipstick.b, 140);
  EXPECT_EQ(c.lipliner.extra, 0);
  EXPECT_EQ(c.lipliner.r, 254);
  EXPECT_EQ(c.lipliner.g, 140);
  EXPECT_EQ(c.lipliner.b, 107);
  EXPECT_EQ(c.mascara.topType, 0);
  EXPECT_EQ(c.mascara.bottomType, 0);
  EXPECT_EQ(c.eyeliner.type, 0);
  EXPECT_EQ(c.lipSharpening.type, 0);
  EXPECT_EQ(c.trailing, 0u);
  // Every level is 0, and the record is one the beautifier accepts.
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  EXPECT_EQ(b->enabledEffects, 0u);
  b->methods->Destroy(b);
}

TEST(Recommend, RulesPerGenderAndAgeClassWithoutLandmarks) {
  // A flat skin: the texture level is 50. Without landmarks the eyes cannot
  // be turned upright, so eyes enlargement is 30.
  const struct {
    int32_t gender, age;
    Levels want;
  } rows[] = {
      {0, 0, {56, 1, 100, 0, 0, 1, 30, 0, 120, 96}},
      {0, 4, {56, 1, 100, 0, 0, 1, 30, 0, 120, 96}},  // no landmarks: no slimming score
      {0, 1, {56, 1, 100, 0, 0, 1, 30, 0, 120, 96}},
      {0, 2, {25, 1, 100, 50, 0, 1, 30, 0, 120, 96}},  // half the texture level
      {16, 0, {50, 3, 100, 0, 36, 1, 30, 25, 120, 190}},
      {16, 4, {50, 3, 100, 0, 36, 1, 30, 25, 120, 190}},
      {16, 2, {25, 1, 100, 50, 36, 1, 30, 25, 120, 190}},
      {8, 0, {25, 1, 150, 0, 36, 1, 30, 35, 120, 96}},
      {8, 4, {25, 1, 150, 0, 36, 1, 30, 35, 120, 96}},
      {8, 2, {25, 1, 150, 50, 36, 1, 30, 35, 120, 96}},
  };
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_I420}) {
    Beautifier t;
    Picture p = Photo(f);
    const Picture before = p;
    for (const auto& r : rows) {
      int32_t result = 1;
      const ZbConfig c = t.Recommend(&p, Face(r.gender, r.age), &result);
      const std::string what =
          "gender " + std::to_string(r.gender) + " age " + std::to_string(r.age);
      EXPECT_EQ(result, ZB_OK) << what;
      ExpectLevels(c, r.want, what.c_str());
    }
    EXPECT_TRUE(p == before);  // only read, never bound
    EXPECT_EQ(t.b->boundImageSwapped, 0u);
  }
}

TEST(Recommend, SkinTexture) {
  const struct {
    int32_t noise;
    GtRect where;
    int level;
  } rows[] = {
      {0, {0, 0, W, H}, 50},
      {3, {0, 0, W, H}, 50},    // too fine to count
      {12, {0, 0, W, H}, 150},  // a strongly textured skin
      {80, {0, 0, W, H}, 50},   // beyond the counted band: not skin texture
      // Texture inside the eye boxes (grown by 11) is not skin.
      {12, {kLeftEye.x + 8, kLeftEye.y + 6, 24, 12}, 50},
  };
  for (const auto& r : rows) {
    Beautifier t;
    Picture p = Photo(GT_FORMAT_NV21, r.noise, r.where);
    int32_t level = -1;
    ZbFaceInput f = Face(16, 4);
    EXPECT_EQ(SkinTextureLevel(t.b, &p.image, &f, &level), ZB_OK);
    EXPECT_EQ(level, r.level) << r.noise;
  }
  // Levels grow with the texture in between.
  int32_t previous = 0;
  for (int32_t noise : {5, 6, 7, 8, 9, 11}) {
    Beautifier t;
    Picture p = Photo(GT_FORMAT_NV21, noise);
    int32_t level = -1;
    ZbFaceInput f = Face(16, 4);
    ASSERT_EQ(SkinTextureLevel(t.b, &p.image, &f, &level), ZB_OK);
    EXPECT_GE(level, previous) << noise;
    EXPECT_GE(level, 50);
    EXPECT_LE(level, 150);
    previous = level;
  }
  EXPECT_GT(previous, 50);
}

TEST(Recommend, EyeOpennessSetsTheEnlargement) {
  const struct {
    int32_t lid;
    int32_t openness;
  } rows[] = {{6, 491}, {3, 245}, {12, 983}, {20, 1024}, {1, 81}};
  for (const auto& r : rows) {
    std::vector<GtPoint> lm = Landmarks(r.lid);
    EXPECT_EQ(EyeOpenness(lm.data()), r.openness) << r.lid;
    for (int32_t gender : {16, 8, 0}) {
      Beautifier t;
      Picture p = Photo(GT_FORMAT_NV21);
      const ZbConfig c = t.Recommend(&p, Face(gender, 1, lm.data()));
      const int want = gender == 16  ? kEyeEnlargementByOpenness16[r.openness] >> 1
                       : gender == 8 ? kEyeEnlargementByOpenness8[r.openness] >> 1
                                     : 0;
      EXPECT_EQ(c.eyesEnlargement.level, want) << r.lid << " gender " << gender;
    }
  }
}

TEST(Recommend, EyeOpennessNeedsPlausibleLandmarks) {
  auto enlargement = [](std::vector<GtPoint> lm, ZbFaceInput f) {
    Beautifier t;
    Picture p = Photo(GT_FORMAT_NV21);
    f.landmarks = lm.data();
    f.landmarkCount = kZbLandmarkBufferPoints;
    return t.Recommend(&p, f).eyesEnlargement.level;
  };
  const ZbFaceInput f = Face(16, 1);
  const int normal = enlargement(Landmarks(6), f);
  EXPECT_EQ(normal, kEyeEnlargementByOpenness16[491] >> 1);
  std::vector<GtPoint> lm = Landmarks(6);
  lm[40].y = 150;  // a lip point above the eyes
  EXPECT_EQ(enlargement(lm, f), 0);
  lm = Landmarks(6);
  std::swap(lm[13], lm[14]);  // rings out of order
  EXPECT_EQ(enlargement(lm, f), 0);
  lm = Landmarks(6);
  lm[33].x = W;  // a lip point outside the image
  EXPECT_EQ(enlargement(lm, f), 0);
  lm = Landmarks(6);
  lm[15] = lm[12];  // the corners of an eye meet: no divisor
  lm[14] = {lm[12].x - 1, lm[14].y};
  EXPECT_EQ(EyeOpenness(lm.data()), -1);
  // An eye box outside the image skips the step; without landmarks the
  // level is 30.
  ZbFaceInput g = f;
  g.rightEye = {W - 10, 170, 40, 24};
  EXPECT_EQ(enlargement(Landmarks(6), g), 0);
  ZbFaceInput none = f;
  none.landmarkCount = 0;
  Beautifier t;
  Picture p = Photo(GT_FORMAT_NV21);
  EXPECT_EQ(t.Recommend(&p, none).eyesEnlargement.level, 30);
}

TEST(SlimmingFeatures, UprightFrameScaledByTheEyeDistance) {
  std::vector<GtPoint> lm = Landmarks(6);
  ZbFaceInput f = Face(8, 4, lm.data());
  TestHeap heap;
  int32_t features[kSlimmingFeatureCount];
  ASSERT_EQ(SlimmingFeatures(heap.heap(), &f, features), ZB_OK);
  // Eye-box centres 90 apart: s = 2^20 / 90.
  const int64_t s = (int64_t{1} << 20) / 90;
  int32_t minX = lm[0].x, minY = lm[0].y;
  for (int k = 1; k < 62; ++k) minX = std::min(minX, lm[k].x), minY = std::min(minY, lm[k].y);
  for (int k = 0; k < kSlimmingFeatureCount; ++k) {
    const SlimmingFeaturePoint fp = kSlimmingFeaturePoints[k];
    const int64_t v = fp.coordinate == 0 ? lm[fp.landmark].x - minX : lm[fp.landmark].y - minY;
    EXPECT_EQ(features[k], v * s) << k;
  }
  EXPECT_EQ(kSlimmingFeaturePoints[17].landmark, 47);
  EXPECT_EQ(kSlimmingFeaturePoints[17].coordinate, 1);
  EXPECT_EQ(heap.liveBlocks(), 0);
  // Coinciding eye centres, an eye box of zero width or no landmarks: no
  // features, and no division by zero.
  ZbFaceInput same = f;
  same.rightEye = same.leftEye;
  EXPECT_EQ(SlimmingFeatures(heap.heap(), &same, features), ZB_INVALID_ARGUMENT);
  ZbFaceInput flat = f;
  flat.leftEye.width = 0;
  EXPECT_EQ(SlimmingFeatures(heap.heap(), &flat, features), ZB_INVALID_ARGUMENT);
  ZbFaceInput none = f;
  none.landmarkCount = 0;
  EXPECT_EQ(SlimmingFeatures(heap.heap(), &none, features), ZB_INVALID_ARGUMENT);
  // Eye centres one pixel apart and a far landmark: the feature saturates
  // instead of wrapping.
  std::vector<GtPoint> far = lm;
  far[48].x = 5000;
  ZbFaceInput big = Face(8, 4, far.data());
  big.leftEye = {254, 170, 2, 24};
  big.rightEye = {255, 170, 2, 24};
  ASSERT_EQ(SlimmingFeatures(heap.heap(), &big, features), ZB_OK);
  EXPECT_EQ(features[0], INT32_MAX);
}

TEST(SlimmingScore, WalksEveryTreeToALeaf) {
  const SlimmingTreeNode a[] = {{0, 3, 100, 1, 2, 0},
                                {0, 0, 0, -1, -1, 1000},
                                {0, 5, -7, 3, 4, 0},
                                {0, 0, 0, -1, -1, 2000},
                                {0, 0, 0, -1, -1, 4096}};
  const SlimmingTreeNode b[] = {{0, 0, 0, -1, -1, 7}};
  const SlimmingTree trees[] = {{a, 5}, {b, 1}};
  int32_t f[kSlimmingFeatureCount] = {};
  f[3] = 99;
  EXPECT_EQ(SlimmingScore(trees, 2, f), 1007);
  f[3] = 100;
  f[5] = -8;
  EXPECT_EQ(SlimmingScore(trees, 2, f), 2007);
  f[5] = -7;
  EXPECT_EQ(SlimmingScore(trees, 2, f), 4103);
}

TEST(Recommend, SlimmingScoreOfAdults) {
  // An adult with landmarks gets 68 exactly when the trees' sum is above
  // the threshold; other age classes never run the score.
  for (int32_t lid : {3, 6, 9}) {
    std::vector<GtPoint> lm = Landmarks(lid);
    for (int32_t shift : {-30, 0, 30}) {
      for (int32_t k = 47; k <= 52; ++k) lm[k].x += shift;
      ZbFaceInput f = Face(8, 4, lm.data());
      TestHeap heap;
      int32_t features[kSlimmingFeatureCount];
      ASSERT_EQ(SlimmingFeatures(heap.heap(), &f, features), ZB_OK);
      const bool wide =
          SlimmingScore(kSlimmingTrees, kSlimmingTreeCount, features) > kSlimmingSumThreshold;
      Beautifier t;
      Picture p = Photo(GT_FORMAT_NV21);
      EXPECT_EQ(t.Recommend(&p, f).faceSlimming.level, wide ? 68 : 35);
      EXPECT_EQ(t.Recommend(&p, Face(8, 2, lm.data())).faceSlimming.level, 35);
    }
  }
}

// Invariants of the trained tables: 20 trees, each a binary tree over the
// 24 features whose children lie after their parent, every node reachable,
// leaves in 0..4096, and sums that reach both sides of the threshold.
TEST(SlimmingTrees, TableInvariants) {
  int64_t lowest = 0, highest = 0;
  for (int32_t t = 0; t < kSlimmingTreeCount; ++t) {
    const SlimmingTree& tree = kSlimmingTrees[t];
    ASSERT_GT(tree.count, 0);
    ASSERT_NE(tree.nodes, nullptr);
    std::vector<int> parents(tree.count, 0);
    int32_t minLeaf = 4096, maxLeaf = 0;
    for (int32_t i = 0; i < tree.count; ++i) {
      const SlimmingTreeNode& n = tree.nodes[i];
      if (n.left == -1 || n.right == -1) {
        EXPECT_EQ(n.left, -1) << t << ":" << i;
        EXPECT_EQ(n.right, -1) << t << ":" << i;
        EXPECT_GE(n.leaf, 0);
        EXPECT_LE(n.leaf, 4096);
        minLeaf = std::min(minLeaf, n.leaf);
        maxLeaf = std::max(maxLeaf, n.leaf);
        continue;
      }
      EXPECT_GE(n.feature, 0);
      EXPECT_LT(n.feature, kSlimmingFeatureCount);
      for (int32_t c : {n.left, n.right}) {
        ASSERT_GT(c, i) << t << ":" << i;
        ASSERT_LT(c, tree.count) << t << ":" << i;
        ++parents[c];
      }
    }
    EXPECT_EQ(parents[0], 0);
    for (int32_t i = 1; i < tree.count; ++i) EXPECT_EQ(parents[i], 1) << t << ":" << i;
    lowest += minLeaf;
    highest += maxLeaf;
  }
  EXPECT_LE(lowest, kSlimmingSumThreshold);
  EXPECT_GT(highest, kSlimmingSumThreshold);
}

TEST(OpennessTables, GivenRowsAndPlateaus) {
  const int32_t openness[] = {0, 200, 300, 400, 500, 512, 600, 700, 800, 900, 1000, 1024};
  const int rows16[] = {1, 23, 64, 118, 150, 150, 139, 107, 68, 36, 15, 12};
  const int rows8[] = {0, 2, 18, 62, 99, 100, 93, 71, 45, 24, 10, 8};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(kEyeEnlargementByOpenness16[openness[i]], rows16[i]) << openness[i];
    EXPECT_EQ(kEyeEnlargementByOpenness8[openness[i]], rows8[i]) << openness[i];
  }
  const struct {
    const uint8_t* table;
    int first, last, peak;
  } bells[] = {{kEyeEnlargementByOpenness16, 499, 530, 150},
               {kEyeEnlargementByOpenness8, 501, 534, 100}};
  for (const auto& b : bells) {
    for (int v = 0; v <= 1024; ++v) {
      if (v >= b.first && v <= b.last) {
        EXPECT_EQ(b.table[v], b.peak) << v;
      } else {
        EXPECT_LT(b.table[v], b.peak) << v;
      }
      if (v > 0 && v < b.first) {
        EXPECT_GE(b.table[v], b.table[v - 1]) << v;  // rising
      }
      if (v > b.last) {
        EXPECT_LE(b.table[v], b.table[v - 1]) << v;  // falling
      }
    }
  }
}

TEST(Recommend, AnalysedFacesKeepOnlyTheirApplicableEffects) {
  Beautifier t;
  // A cache with one record (id 1) whose mask allows everything but teeth
  // whitening and eye circles.
  t.b->faceAnalysis = static_cast<FaceAnalysis*>(HeapAlloc(t.b->heap, sizeof(FaceAnalysis)));
  memset(t.b->faceAnalysis, 0, sizeof(FaceAnalysis));
  t.b->faceAnalysis->id = 1;
  t.b->faceAnalysis->applicableEffects = 0x1FFFF & ~(0x4u | 0x8000u);
  t.b->faceAnalysisCount = 1;
  Picture p = Photo(GT_FORMAT_NV21);
  // Not analysed yet: the mask is not read.
  ZbConfig c = t.Recommend(&p, Face(16, 2));
  EXPECT_EQ(c.teethWhitening.level, 50);
  EXPECT_EQ(c.eyeCircles.level, 120);
  t.b->calledMethods |= kZbCalledAnalyzeFaces;
  c = t.Recommend(&p, Face(16, 2));
  EXPECT_EQ(c.teethWhitening.level, 0);
  EXPECT_EQ(c.eyeCircles.level, 0);
  EXPECT_EQ(c.smoothing.level, 25);
  EXPECT_EQ(c.blemish.level, 190);
  // An id the cache does not hold: all nine levels 0, types and modes kept.
  ZbFaceInput other = Face(16, 2);
  other.id = 7;
  c = t.Recommend(&p, other);
  ExpectLevels(c, {0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, "unknown id");
  EXPECT_EQ(c.toning.r, 254);
  // A face too small for the detection size loses its skin and eye
  // effects; unusable eyes only the eye effects.
  ZbFaceInput small = Face(16, 2);
  small.face = {10, 10, 30, 30};
  small.leftEye = {14, 18, 8, 6};
  small.rightEye = {28, 18, 8, 6};
  c = t.Recommend(&p, small);
  EXPECT_EQ(c.smoothing.level, 0);
  EXPECT_EQ(c.toning.level, 0);
  EXPECT_EQ(c.blemish.level, 0);
  EXPECT_EQ(c.faceSlimming.level, 0);
  ZbFaceInput thin = Face(16, 2);
  thin.leftEye.height = 15;  // the shorter side must exceed 15
  c = t.Recommend(&p, thin);
  EXPECT_EQ(c.smoothing.level, 25);
  EXPECT_EQ(c.toning.level, 36);
  EXPECT_EQ(c.blemish.level, 0);
  EXPECT_EQ(c.faceSlimming.level, 0);
  EXPECT_EQ(c.eyesEnhancement.level, 0);
  // Keeping small faces: the small face keeps its skin effects.
  t.b->configFlags |= ZB_CONFIG_KEEP_SMALL_FACES;
  c = t.Recommend(&p, small);
  EXPECT_EQ(c.toning.level, 36);
  EXPECT_EQ(c.blemish.level, 0);  // its eyes are still too small
}

TEST(Recommend, RefusalsAndOutcomes) {
  Beautifier t;
  Picture p = Photo(GT_FORMAT_NV21);
  ZbFaceInput f = Face(16, 4);
  ZbConfig out[2];
  memset(out, 0xAB, sizeof(out));
  ZbBeautifier* b = t.b;
  EXPECT_EQ(ZbBeautifierGetRecommendedConfigurations(nullptr, &p.image, &f, 1, out),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->calledMethods & kZbCalledRecommended, 0u);
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, &p.image, &f, 0, out), ZB_INVALID_ARGUMENT);
  EXPECT_NE(b->calledMethods & kZbCalledRecommended, 0u);
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, &p.image, nullptr, 1, out),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, nullptr, &f, 1, out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, &p.image, &f, 1, nullptr),
            ZB_INVALID_ARGUMENT);
  GtImage empty = p.image;
  empty.height = 0;
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, &empty, &f, 1, out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(out[0].size, 0xABABABABu);  // nothing written
  // A face outside the image: -4, and its record is still filled.
  ZbFaceInput faces[2] = {Face(16, 4), Face(8, 4)};
  faces[1].id = 2;
  faces[0].face.x = W - 100;
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, &p.image, faces, 2, out), ZB_OK);
  EXPECT_EQ(out[0].smoothing.level, 90);  // no texture step
  EXPECT_EQ(out[1].smoothing.level, 25);
  std::swap(faces[0], faces[1]);
  EXPECT_EQ(b->methods->GetRecommendedConfigurations(b, &p.image, faces, 2, out),
            ZB_INVALID_ARGUMENT);  // the last face decides
  EXPECT_EQ(out[0].smoothing.level, 25);
  EXPECT_EQ(out[1].size, 192u);
}

TEST(Recommend, AllocationFailures) {
  Picture p = Photo(GT_FORMAT_NV21, 12);
  std::vector<GtPoint> lm = Landmarks(6);
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        ZbConfig c = EmptyConfig();
        ZbBeautifier* b = nullptr;
        if (ZbBeautifierCreate(heap.heap(), &c, &b) != ZB_OK) return int32_t{ZB_NO_MEMORY};
        ZbFaceInput f = Face(16, 4, lm.data());
        ZbConfig out;
        const int32_t r = b->methods->GetRecommendedConfigurations(b, &p.image, &f, 1, &out);
        EXPECT_EQ(out.size, 192u);
        b->methods->Destroy(b);
        return r;
      },
      [](int64_t k, int32_t r) {
        // Failures of the slimming and openness steps only skip them.
        EXPECT_TRUE(r == ZB_NO_MEMORY || r == ZB_OK) << k << ": " << r;
      });
}

}  // namespace
