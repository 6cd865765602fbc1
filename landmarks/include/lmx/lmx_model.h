// Model data of the landmark fitter: the layouts of every read-only table the
// four fitting levels read, and the bundle a fitter is built from.
//
// A model is a set of constant tables (generated C++ arrays) and one LmxModel
// bundle that points at them. The fitter copies the four level records of the
// bundle into its own LmxModelLevel records at creation. Tables are int32 in
// Q16 unless noted; shapes are (x, y) pairs.
//
// The library's built-in model, kLmxBuiltinModel, is trained by lm_train
// (tools/landmarks) and generated into src/model_tables.cc; its model card is
// landmarks/MODEL.md.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lmx/lmx.h"

inline constexpr int32_t kLmxShape37Points = 37;

// Fixed constants of the level records: the centroid of each level's patch
// mean shape (Q16 patch pixels; levels 1 to 4) and the level-1 model centre
// (Q10). The fitter's records always carry these values; a model's patch
// mean shapes are built around them.
inline constexpr int32_t kLmxPatchCentres[4][2] = {
    {3078547, 2846291}, {4185634, 3881975}, {6307919, 5698206}, {10553101, 9331327}};
inline constexpr int32_t kLmxModelCentreX = 48189;
inline constexpr int32_t kLmxModelCentreY = 44776;
inline constexpr int32_t kLmxFeatureLength = 37 * 72;  // 2664 histogram values

// One decision stump on a rectangle feature of the patch (20 bytes, little
// endian in the model data).
struct LmxStump {
  uint16_t dx;  // rectangle corner relative to the candidate's anchor
  uint16_t dy;
  uint16_t w;
  uint16_t h;
  uint8_t type;  // 1 left-right, 2 top-bottom, 3 diagonal, 4 centre band; other = off
  uint8_t reserved[3];
  int32_t threshold;  // Q15, on the normalised feature
  int32_t value;      // added to the score when the stump fires
};
static_assert(sizeof(LmxStump) == 20 && offsetof(LmxStump, type) == 8 &&
              offsetof(LmxStump, threshold) == 12 && offsetof(LmxStump, value) == 16);

inline constexpr int32_t kLmxStumpsPerPoint = 35;
inline constexpr int32_t kLmxEyeGroupPoints = 16;
inline constexpr int32_t kLmxLipGroupPoints = 12;

// The stump search model of one patch side (128, 192 or 320). Entries follow
// each group's search order (eye group 12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16,
// 17, 19, 20, 22, 23; lip group 32 .. 43).
struct LmxStumpSet {
  int32_t lipRows[12];
  int32_t lipCols[12];
  int32_t lipUp[12];
  int32_t lipLeft[12];
  int32_t eyeRows[16];
  int32_t eyeCols[16];
  int32_t eyeUp[16];
  int32_t eyeLeft[16];
  int32_t lipBases[12];
  int32_t eyeBases[16];
  LmxStump lipStumps[12][kLmxStumpsPerPoint];
  LmxStump eyeStumps[16][kLmxStumpsPerPoint];
};
static_assert(sizeof(LmxStumpSet) == 140 * 4 + 28 * 700);

// A group regressor of the level-1 eye-start path.
struct LmxGroupRegressor {
  const int32_t* points;    // n point indices (0..36)
  const int32_t* features;  // 72 n feature indices (0..2663)
  const int16_t* weights;   // 72 n rows of 2 n: x weights of the points, then y weights
};

// Level 1: 96-pixel patch, 37-point shape.
struct LmxLevel1Model {
  int32_t tag;                       // 10
  int32_t eyeDistance;               // 4728, of the base mean shape (model units)
  int32_t eyeMouthDistance;          // 5197
  const int32_t* coefficientLimits;  // 12 (the fit uses the first 9)
  const int32_t* updateLimits;       // 6
  const int32_t* meanShapes;         // 3 x 124: base mean shape, first and second correction
  const uint8_t* histogramKinds;     // 37: 1 plain, 0 shifted histogram
  const uint8_t* pointKinds;         // 37: 1 regressed, 0 searched
  const int32_t* featureRegressors;  // 6 x 2664
  const int32_t* shapeModel;         // 13 x 74: mean then 12 unit modes (37 x, then 37 y)
  const int32_t* featureModel;       // 7 x 2664: mean then 6 unit modes
  const int32_t* pointRegressors;    // 28 x 144: 72 x weights then 72 y weights
  const int32_t* searchWeights;      // 9 x 72
  int32_t centreX;                   // centroid of the shape model's mean, Q10
  int32_t centreY;
  const int32_t* patchMeanShape;     // 124, Q16 patch pixels
  int32_t patchCentreX;              // centroid of patchMeanShape, Q16
  int32_t patchCentreY;
  const int32_t* searchRanges;       // 9 x (rx, ry), Q10
  const int32_t* mouthModel;         // 5 x 20: component model of q18..q27
  const int32_t* contourModel;       // 7 x 18: component model of q28..q36
  LmxGroupRegressor groups[4];       // 20, 13, 17 and 8 points
};

// Levels 2 and 3 (128 and 192 pixels, 62 points). Component models: mean x of
// the P points, mean y, then per mode P x weights and P y weights.
struct LmxLevel2Model {
  int32_t tag;                       // 10
  const int32_t* coefficientLimits;  // 24
  const int32_t* shapeSpace;         // mean x[62], mean y[62], then 24 x (wx[62], wy[62])
  const int32_t* sixPointModels[2];  // two six-point component models, not used
  const int32_t* eyeModel;           // landmarks 12..23, 10 modes
  const int32_t* mouthModel;         // landmarks 32..43, 6 modes
  const int32_t* regressionWeights;  // 50 x 144
  const int32_t* searchWeights;      // 12 x 72
  int32_t patchCentreX;              // Q16
  int32_t patchCentreY;
  const int32_t* patchMeanShape;     // 124, Q16
  const uint8_t* histogramVariant;   // 62: 1 plain, 0 shifted
  const uint8_t* updateMode;         // 62: non-zero regression, 0 search
  const uint8_t* active;             // 62
  const int32_t* searchWindows;      // 12 x (rx, ry), Q10
  const LmxStumpSet* stumps;         // the side-128 stump set
};

struct LmxLevel3Model {
  int32_t tag;
  const int32_t* coefficientLimits;  // 36
  const int32_t* shapeSpace;         // 36 coefficients
  const int32_t* sixPointModels[2];
  const int32_t* eyeModel;           // 16 modes
  const int32_t* mouthModel;         // 16 modes
  const int32_t* noseModel;          // landmarks 24..31, 6 modes
  const int32_t* regressionWeights;  // 50 x 144
  const int32_t* searchWeights;      // 12 x 72
  int32_t patchCentreX;
  int32_t patchCentreY;
  const int32_t* patchMeanShape;
  const uint8_t* histogramVariant;
  const uint8_t* updateMode;
  const uint8_t* active;
  const int32_t* searchWindows;
  const LmxStumpSet* stumps;         // the side-192 stump set
};

struct LmxLevel4Model {
  int32_t tag;
  const int32_t* sixPointModels[2];
  const int32_t* eyeModel;           // 16 modes
  const int32_t* mouthModel;         // 16 modes
  const int32_t* regressionWeights;  // 24 x 144
  int32_t patchCentreX;
  int32_t patchCentreY;
  const int32_t* patchMeanShape;
  const uint8_t* histogramVariant;
  const uint8_t* active;             // only 12..23 and 32..43
  const uint8_t* further;            // 62 bytes, not used
  const LmxStumpSet* stumps;         // the side-320 stump set
};

// One per fitting level, owned by the fitter; which member is in use follows
// the level's place in LmxDetector::levelModels.
struct LmxModelLevel {
  union {
    LmxLevel1Model l1;
    LmxLevel2Model l2;
    LmxLevel3Model l3;
    LmxLevel4Model l4;
  };
};

// A complete model.
struct LmxModel {
  LmxLevel1Model level1;
  LmxLevel2Model level2;
  LmxLevel3Model level3;
  LmxLevel4Model level4;
};

// The built-in (trained) model.
extern const LmxModel kLmxBuiltinModel;

// LmxDetectorCreate on a given model (the training tools and the tests bring
// their own). The model's tables must outlive the fitter.
int32_t LmxDetectorCreateWithModel(Heap* heap, const LmxParams* params, const LmxModel* model,
                                   LmxDetector** out);
