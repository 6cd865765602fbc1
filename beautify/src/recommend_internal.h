// Recommended configurations: the operation, its measurements (eye
// openness, the slimming features and score, skin texture) and its model
// tables. Nothing outside beautify/ (and the tools that train the tables)
// includes this header.
#pragma once

#include <stdint.h>

#include "zb/beautifier.h"

// Operation of the method table.
int32_t ZbBeautifierGetRecommendedConfigurations(ZbBeautifier* b, GtImage* image,
                                                 ZbFaceInput* faces, int32_t count, ZbConfig* out);

// The record every proposal starts from: size 192, flags 3, quality 3, every
// effect present at level 0, the default types, modes and colours.
void RecommendedDefaults(ZbConfig* out);

// Eyes-enlargement level (before halving) by eye openness 0..1024, for
// gender class 16 and gender class 8.
extern const uint8_t kEyeEnlargementByOpenness16[1025];
extern const uint8_t kEyeEnlargementByOpenness8[1025];

// ---------------------------------------------------------------------------
// Slimming score.

inline constexpr int32_t kSlimmingFeatureCount = 24;
inline constexpr int32_t kSlimmingTreeCount = 20;
// A sum of the trees' leaf values above this proposes face slimming.
inline constexpr int32_t kSlimmingSumThreshold = 58979;

// Which landmark coordinate feeds each feature: the landmark index, and 0
// for its x or 1 for its y.
struct SlimmingFeaturePoint {
  uint8_t landmark;
  uint8_t coordinate;
};
extern const SlimmingFeaturePoint kSlimmingFeaturePoints[kSlimmingFeatureCount];

// One node of a slimming tree. A node whose two children are -1 is a leaf.
struct SlimmingTreeNode {
  int32_t unused;     // not read by the evaluation
  int32_t feature;    // 0..23
  int32_t threshold;  // left when feature < threshold, else right
  int32_t left;
  int32_t right;
  int32_t leaf;  // Q12, 0..4096
};
static_assert(sizeof(SlimmingTreeNode) == 6 * 4);

struct SlimmingTree {
  const SlimmingTreeNode* nodes;  // root at 0
  int32_t count;
};
extern const SlimmingTree kSlimmingTrees[kSlimmingTreeCount];

// The 24 features of a face: its first 62 landmarks turned upright
// (DerotateLandmarks), shifted so that their smallest x and y are 0 and
// scaled by 2^20 / d, d the distance of the two eye-box centres; the
// coordinates kSlimmingFeaturePoints names, saturated to the i32 range.
// 0; ZB_INVALID_ARGUMENT when the face has no landmarks, an eye box of zero
// width or coinciding eye centres (d = 0); DerotateLandmarks' failure.
int32_t SlimmingFeatures(Heap* heap, const ZbFaceInput* face,
                         int32_t features[kSlimmingFeatureCount]);
// The sum of the leaf values the features reach in the trees.
int32_t SlimmingScore(const SlimmingTree* trees, int32_t treeCount,
                      const int32_t features[kSlimmingFeatureCount]);

// ---------------------------------------------------------------------------
// Eye openness and skin texture.

// Openness 0..1024 of the two eyes of 62 upright landmarks: per eye the two
// lid distances summed, over the corner distance (Q10), averaged. -1 when a
// corner distance is 0.
int32_t EyeOpenness(const GtPoint* upright);

// The skin-texture level 50..150 of the face's central region. 0; the
// failure of an allocation, the resize or a filter (the level is then not
// written).
int32_t SkinTextureLevel(ZbBeautifier* b, const GtImage* image, const ZbFaceInput* face,
                         int32_t* level);
