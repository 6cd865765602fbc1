// Layout of the detector's trained models: weak-classifier records, stages,
// cascades, the tables that pick a cascade for a view, and the feature tables
// that read a window in one of eight orientations.
//
// A model set is compiled in as constant tables (kDqModelSet, defined by the
// generated model source). The set shipped until a trained one lands is
// empty: every slot is null, so every window evaluates to "no model" and a
// detection finds nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Rectangle record, kinds 9 to 16.
struct DqRectClassifier {
  int32_t threshold;  // cumulative rejection threshold on the running sum
  uint8_t kind;       // 9..16
  uint8_t x;          // reference point, model units
  uint8_t y;
  uint8_t w;          // cell width and height, model units
  uint8_t h;
  uint8_t shift;      // right shift after the contrast normaliser
  uint8_t reserved[2];
  const int16_t* lut;  // 64 entries
};

// Block-pattern record, kinds 0 to 8.
struct DqBlockClassifier {
  int32_t threshold;
  uint8_t kind;  // 0..8
  uint8_t x;     // top-left corner of the centre cell, model units
  uint8_t y;
  uint8_t reserved;
  const int16_t* lut;  // 256 entries
};

static_assert(offsetof(DqRectClassifier, kind) == 4 && offsetof(DqBlockClassifier, kind) == 4,
              "both layouts start with the threshold and the kind byte");

// Either layout, seen through its common head (threshold, kind). The records
// are read through the layout their kind names.
struct DqWeakClassifier;

inline constexpr uint32_t kDqRectStride = sizeof(DqRectClassifier);
inline constexpr uint32_t kDqBlockStride = sizeof(DqBlockClassifier);
inline constexpr uint32_t kDqRectLutEntries = 64;
inline constexpr uint32_t kDqBlockLutEntries = 256;

struct DqStage {
  const void* records;  // first record
  uint32_t count;       // at least 1
  uint32_t stride;      // kDqRectStride or kDqBlockStride
};

struct DqCascade {
  const DqStage* stages;
  uint32_t stageCount;  // 2: rectangle records, then block-pattern records
  uint32_t modelTag;    // kDqFaceModelTag or kDqEyeModelTag
  int32_t offset;       // equal to the last threshold
  uint32_t scale;       // Q16 factor on (sum - offset)
  uint32_t weakCount;   // records over all stages
  uint32_t lutInfo;     // bits 0-23 response-block bytes, bits 24-31 DqModelId
  const int16_t* lutBlock;
};

inline constexpr uint32_t kDqFaceModelTag = 0xB338;
inline constexpr uint32_t kDqEyeModelTag = 0x4330;

enum DqModelId : uint32_t {
  DQ_MODEL_EYE = 2,
  DQ_MODEL_FRONTAL = 4,
  DQ_MODEL_FRONTAL_ROLL30 = 5,
  DQ_MODEL_FRONTAL_ROLL45 = 6,
  DQ_MODEL_FRONTAL_SMALL = 7,
  DQ_MODEL_HALF_PROFILE = 9,
  DQ_MODEL_PROFILE = 13,
};

constexpr uint32_t DqLutInfoBytes(uint32_t info) { return info & 0xFFFFFF; }
constexpr uint32_t DqLutInfoModel(uint32_t info) { return info >> 24; }
constexpr uint32_t DqMakeLutInfo(uint32_t bytes, uint32_t model) {
  return (bytes & 0xFFFFFF) | (model << 24);
}

// Cascade tables: index by out-of-plane angle (0, +45, -45, +90, -90), then
// slot 4 x (roll / 15) + (window side 22 ? 2 : 0) + (second cascade ? 1 : 0).
inline constexpr int32_t kDqCascadeTableCount = 5;
inline constexpr int32_t kDqCascadeSlots = 96;

struct DqModelSet {
  const DqCascade* cascades[kDqCascadeTableCount][kDqCascadeSlots];
  const DqCascade* eye;  // the eye model, window side 14
};

// The compiled-in model set.
extern const DqModelSet kDqModelSet;

constexpr int32_t DqCascadeTableIndex(int32_t outOfPlane) {
  return outOfPlane == 45 ? 1 : outOfPlane == -45 ? 2 : outOfPlane == 90 ? 3
         : outOfPlane == -90 ? 4 : 0;
}
constexpr int32_t DqCascadeSlot(int32_t rollIndex, int32_t side, int32_t second) {
  return 4 * rollIndex + (side == 22 ? 2 : 0) + (second ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Window context and feature tables.
struct DqFeatureTable;

struct DqWindowContext {
  const uint32_t* integral;  // element (x - 1, y - 1) of the luma integral
  uint32_t stride;           // elements per integral row
  uint32_t scale;            // Q10 pixels per model unit
  int32_t roll;              // degrees, after the pre-checks
  int32_t cellStep;          // scale >> 10
  int32_t cellRowStep;       // stride x cellStep
  int32_t windowSide;        // 14 or 22
  int32_t contrastNorm;      // N1
  uint32_t areaNorm;         // N2 = max(1, 2^30 / scale^2)
  int32_t tolerance;         // working tolerance
  const DqFeatureTable* features;
};

typedef int32_t (*DqFeatureFn)(const DqWindowContext* context, const DqWeakClassifier* record);

inline constexpr int32_t kDqFeatureKinds = 17;

struct DqFeatureTable {
  DqFeatureFn eval[kDqFeatureKinds];
};

enum DqOrientation : int32_t {
  DQ_ROLL0 = 0,
  DQ_ROLL0_MIRROR,
  DQ_ROLL90,
  DQ_ROLL90_MIRROR,
  DQ_ROLL180,
  DQ_ROLL180_MIRROR,
  DQ_ROLL270,
  DQ_ROLL270_MIRROR,
};

extern const DqFeatureTable DqFeatureTableRoll0;
extern const DqFeatureTable DqFeatureTableRoll0Mirror;
extern const DqFeatureTable DqFeatureTableRoll90;
extern const DqFeatureTable DqFeatureTableRoll90Mirror;
extern const DqFeatureTable DqFeatureTableRoll180;
extern const DqFeatureTable DqFeatureTableRoll180Mirror;
extern const DqFeatureTable DqFeatureTableRoll270;
extern const DqFeatureTable DqFeatureTableRoll270Mirror;
// The eight tables indexed by DqOrientation.
extern const DqFeatureTable* const kDqFeatureTables[8];

// Orientation maps: frontal by roll / 15 (24 slots), profile by
// 2 x (roll / 15) + (out-of-plane < 0). Null where no model serves the roll.
extern const DqFeatureTable* const DqFrontalOrientationMap[24];
extern const DqFeatureTable* const DqProfileOrientationMap[48];

// Runs a cascade on one window: -1 when rejected, else the score.
int32_t DqEvaluateCascade(const DqWindowContext* context, const DqCascade* cascade);

// ---------------------------------------------------------------------------
// Model-format checker. Verifies every invariant of the format on a model
// set: null slots where no model may exist, model ids and window sides per
// slot, the two-stage layout, kinds per stage and model, strides, counts,
// non-decreasing thresholds ending at the offset, cells inside the window,
// block anchors inside 1..W-2, response tables inside the model's response
// block in the first cascade's order, non-negative responses, and the second
// cascade holding the same features and tables as the first. With
// trainedCounts set, also the record counts of the trained models (100 + 60
// per face model, 10 + 30 for the eye model).
struct DqModelCheckReport {
  int32_t cascadesChecked;
  int32_t failures;
  char firstFailure[160];
};
int32_t DqCheckModelSet(const DqModelSet* set, int32_t trainedCounts, DqModelCheckReport* report);
