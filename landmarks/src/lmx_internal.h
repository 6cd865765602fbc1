// Internal routines of the landmark fitter, shared by its sources, its tests
// and the training tools. Not for other components.
#pragma once

#include <stdint.h>

#include "gt/fixmath.h"
#include "lmx/lmx.h"
#include "lmx/lmx_model.h"

// ---------------------------------------------------------------------------
// Fixed-point helpers.

extern const int32_t kLmxPoseWeightsA[24];
extern const int32_t kLmxPoseWeightsB[24];

// v / 2^n rounded half away from zero: (((v + (v >> 31)) >> (n - 1)) + 1) >> 1.
constexpr int32_t LmxRound(int32_t v, int n) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(v >> 31));
  return ((t >> (n - 1)) + 1) >> 1;
}
constexpr int32_t LmxRound10(int32_t v) { return LmxRound(v, 10); }
// The same formula on a 64-bit value; note the sign term is the 64-bit
// t >> 31, which equals the sign correction only while |t| < 2^31.
constexpr int64_t LmxRound64(int64_t t, int n) {
  return (((t + (t >> 31)) >> (n - 1)) + 1) >> 1;
}
// Wrapping 32-bit product and sum (the arithmetic relies on them where a
// trained table could exceed the range).
constexpr int32_t LmxMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t LmxAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t LmxSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

uint32_t LmxIsqrt(uint32_t v);
// Direction of (x, y) and the Q16 cosine and sine of an angle, all in 1/128
// degree: the toolkit's fine angle routines.
inline int32_t LmxAtan2(int32_t y, int32_t x) { return Atan2Q7Degrees(y, x); }
inline int32_t LmxCos(int32_t angle) { return CosQ7Degrees(angle); }
inline int32_t LmxSin(int32_t angle) { return SinQ7Degrees(angle); }
static_assert(kLmxTurn == kQ7DegreesPerTurn);

// ---------------------------------------------------------------------------
// Fitter internals.

// Initial pose and mean shape placement.
int32_t LmxInitialPose(LmxFaceNode* node, const LmxLevel1Model* model, int32_t faceSizePercent,
                       uint32_t preciseEyes);
void LmxPlaceMeanShape(LmxFaceState* state);

// Eye centres (Q0 pixels) and mouth centre of a Q10 shape.
void LmxEyeCentres(const int32_t* shape, int32_t* lx, int32_t* ly, int32_t* rx, int32_t* ry);
void LmxMouthCentre(const int32_t* shape, int32_t* mx, int32_t* my);

// Tracking stabiliser; start is the previous frame's shape.
void LmxStabilise(LmxFaceState* state, const int32_t* start, int32_t imageWidth);

// ---------------------------------------------------------------------------
// Orientation histograms and the level-1 displacement search.

int32_t LmxOrientationHistogram(const uint8_t* block, uint16_t* out);
// The gradients of a search window's blocks computed once: Build takes the
// top-left corner of the first 12 x 12 block and the count of block
// positions across and down (whole pixels apart); it refuses windows whose
// blocks would read past the patch or that are too large, and then the
// searches copy and histogram each block as before. Histogram gives the same
// 72 words as the block's LmxOrientationHistogram(Shifted).
struct LmxGradientWindow {
  static constexpr int32_t kMaxPixels = 4096;
  bool ok = false;
  int32_t left = 0, top = 0, stride = 0;
  uint16_t mag[kMaxPixels];
  uint8_t index[kMaxPixels];
  bool Build(const uint8_t* patch, int32_t side, int32_t blockLeft, int32_t blockTop, int32_t cols,
             int32_t rows);
  void Histogram(int32_t blockLeft, int32_t blockTop, bool plain, uint16_t* out) const;
};
int32_t LmxOrientationHistogramShifted(const uint8_t* block, uint16_t* out);
// Copies the 12 x 12 block with top-left pixel (left, top) of a side x side
// patch into block; positions outside the patch take the nearest edge pixel.
void LmxCopyBlock(const uint8_t* patch, int32_t side, int32_t left, int32_t top, uint8_t* block);
void LmxDisplacementSearch(Heap* heap, const uint8_t* patch, int32_t* point,
                           const int32_t* weights, int32_t rx, int32_t ry, uint8_t plain);

// ---------------------------------------------------------------------------
// Level-1 shape and feature models.

void LmxShape62To37(const int32_t* in, int32_t* out);
void LmxShape37To62(const int32_t* in, int32_t* out);
void LmxShapeCoefficients(const int32_t* shape, const int32_t* model, int32_t count,
                          int32_t* out);
void LmxRegress37(int32_t* out, const int32_t* features, const int32_t* table, int32_t n);
void LmxConstrainGroup(Heap* heap, int32_t* points, const int32_t* model, int32_t n, int32_t m);
void LmxShapeConstrain(Heap* heap, uint16_t* block, const int32_t* model);
uint32_t LmxFeatureResidual(uint16_t* block);
struct LmxSimilarity {
  int32_t cx, cy;  // centroid of the shape, Q10
  int32_t a, b;    // Q10
  int32_t valid;
};
LmxSimilarity LmxAlignToMean(Heap* heap, const int32_t* shape, const int32_t* mean);
void LmxCentredShape(const int32_t* model, int32_t centreX, int32_t centreY, const int32_t* c,
                     int32_t* out);
void LmxMapFromMean(const int32_t* points, int32_t a, int32_t b, int32_t cx, int32_t cy,
                    int32_t* out);

int32_t LmxLevel1Fit(LmxFaceNode* node, const LmxLevel1Model* model, const uint8_t* patch,
                     int32_t* shape, int32_t passIndex, int32_t trackById);

// ---------------------------------------------------------------------------
// Patches and shape geometry.

struct LmxPatchTransform {
  int32_t simA;         // Q10
  int32_t simB;         // Q10
  int32_t shiftX;       // Q10 patch pixels
  int32_t shiftY;
  int32_t regionLeft;   // Q10 image pixels
  int32_t regionTop;
  int32_t regionScale;  // region side * 1024 / patch side
};

// The crop's first resampling: the in-image part of the square region
// (left, top, side; scale = side * 1024 / n) area-averaged into the n x n
// work image, whose pixels outside the image are left as they are.
int32_t LmxShrinkRegion(Heap* heap, const GtImage* image, int64_t left, int64_t top, int64_t side,
                        int32_t scale, int32_t n, uint8_t* work);
int32_t LmxCropPatch(LmxFaceNode* face, const GtImage* image, int32_t side, uint8_t* patch,
                     int32_t* points, LmxPatchTransform* transform, const int32_t* meanShape,
                     int32_t centroidX, int32_t centroidY, int32_t level);
int32_t LmxAlignShape(Heap* heap, const int32_t* points, LmxPatchTransform* transform,
                      const int32_t* meanShape, int32_t centroidX, int32_t centroidY);
void LmxMapShapeToImage(const int32_t* inputRoll, int32_t* patchPoints, int32_t* imagePoints,
                        const LmxPatchTransform* transform, int32_t side);
void LmxProjectShape(LmxFaceNode* face, const int32_t* table, int32_t* coefficients,
                     int32_t count, const int32_t* meanShape, int32_t centroidX,
                     int32_t centroidY, int32_t level);
// Steps shared by the crop and the projection: the region of the level and the
// points in the turned work-image frame. 0, or -6 when the region is smaller
// than the patch or the level is unknown.
int32_t LmxRegionPoints(const LmxFaceNode* face, int32_t side, int32_t level, int32_t* points,
                        int32_t* left, int32_t* top, int32_t* regionSide, int32_t* regionScale);
void LmxPatchPoints(const int32_t* points, const LmxPatchTransform* t, int32_t side,
                    int32_t* out);

// ---------------------------------------------------------------------------
// Stump refinement.

void LmxHaarStumpSum(const uint32_t* integral, int32_t x, int32_t y, const LmxStump* stumps,
                     int32_t base, int32_t* score, int32_t size);
void LmxHaarSearch(const uint32_t* integral, int32_t* point, int32_t x0, int32_t y0,
                   const LmxStump* stumps, int32_t base, const int32_t* window, int32_t size);
void LmxIntegralImage(const uint8_t* patch, int32_t side, int32_t rows, uint32_t* integral);
// Searches one group (0 eyes, 1 lips) on a built integral image.
void LmxSearchGroup(const uint32_t* integral, const LmxStumpSet* set, int32_t side, int32_t cap,
                    int32_t group, int32_t* points);
int32_t LmxRefinePoints(Heap* heap, const LmxStumpSet* set, const uint8_t* patch, int32_t side,
                        int32_t rows, int32_t* points, int32_t eyeGroup, int32_t lipGroup);

// ---------------------------------------------------------------------------
// Levels 2 to 4 and their constraints.

inline constexpr int32_t kLmxComponentEyes = 8;
inline constexpr int32_t kLmxComponentMouth = 2;

// The displacement search of levels 2 and 3 for one landmark: step is the
// column step of the offsets, 1024 at level 2 and 2048 at level 3.
void LmxLevelSearch(Heap* heap, const uint8_t* patch, int32_t side, int32_t* point,
                    const int32_t* weights, int32_t rx, int32_t ry, uint8_t variant,
                    int32_t step);
void LmxComponentUpdate(Heap** heapHolder, const int32_t* model, int32_t* points,
                        int32_t component, int32_t modes);
void LmxRegress62(int32_t* out, const int32_t* coefficients, const int32_t* table,
                  int32_t count);
// Projection of a 62-point (or 37-point) shape on a shape-space table.
void LmxShapeSpaceProject(const int32_t* points, const int32_t* table, int32_t n, int32_t count,
                          int32_t* out);

int32_t LmxLevel2Fit(LmxFaceNode* face, const LmxLevel2Model* level, const uint8_t* patch,
                     int32_t* points, int32_t smooth);
int32_t LmxLevel3Fit(LmxFaceNode* face, const LmxLevel3Model* level, const uint8_t* patch,
                     int32_t* points);
int32_t LmxLevel4Fit(LmxFaceNode* face, const LmxLevel4Model* level, const uint8_t* patch,
                     int32_t* points);

int32_t LmxLevelStep(const GtImage* image, LmxFaceNode* node, const LmxModelLevel* const* models,
                     int32_t level, int32_t passIndex, int32_t trackById);
