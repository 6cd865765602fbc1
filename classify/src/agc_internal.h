// Kernels and model tables of the age and gender classifier, shared by the
// run time, its tests and the training tool.
#pragma once

#include <stdint.h>

#include "agc/classifier.h"
#include "gt/fixmath.h"

// Angles in 1/128 degree: 46080 per turn.
inline constexpr int32_t kAgcTurn = 46080;
inline constexpr int32_t kAgcRightAngle = 11520;

static_assert(kAgcTurn == kQ7DegreesPerTurn && kAgcRightAngle == kQ7DegreesRightAngle);

// One boosted cell: a rectangle of the gradient maps, an orientation bin, a
// threshold on the bin's share of the magnitude (Q16), a bonus added above it
// and a weight of the share. 12 bytes, little-endian.
struct AgcCell {
  uint16_t start;      // row * N + column of the top-left pixel
  int8_t width;
  int8_t height;
  uint8_t bin;         // 0..8
  uint8_t reserved;
  uint16_t threshold;  // Q16 share
  int16_t bonus;
  int16_t weight;
};
static_assert(sizeof(AgcCell) == 12);

struct AgcCellTable {
  const AgcCell* cells;
  int32_t count;
};

// The ten cell tables: 0..4 score the 32x32 patch, 5..9 the 16x16 patch.
inline constexpr int32_t kAgcTableCount = 10;
extern const AgcCellTable kAgcCellTables[kAgcTableCount];
// Side of the patch each table reads.
constexpr int32_t AgcTableSide(int32_t table) { return table < 5 ? 32 : 16; }

// Score offsets and the normalised eye distance (Q10, 14.545 patch pixels).
inline constexpr int32_t kAgcScoreOffset[kAgcScoreCount] = {-393257, 73327, 305403, -20148, 21037};
inline constexpr int32_t kAgcEyeDistanceQ10 = 14894;
inline constexpr int32_t kAgcPatchSide = 32;

// Arithmetic right shift plus 1 for negative values.
constexpr int32_t AgcR(int32_t v, int32_t s) { return (v >> s) + (v < 0 ? 1 : 0); }
constexpr int64_t AgcR64(int64_t v, int32_t s) { return (v >> s) + (v < 0 ? 1 : 0); }

// Q16 cosine of an angle in 1/128 degree: the toolkit's fine cosine.
inline int32_t AgcCos(int32_t angle) { return CosQ7Degrees(angle); }
void AgcDownsample2x2(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride,
                      uint8_t* dst, int32_t dstStride);
void AgcSuppressBrightOutliers(uint8_t* buffer, int32_t p, int32_t width, int32_t height);
void AgcNeighbourMean(const uint8_t* src, uint8_t* dst, int32_t p, int32_t width, int32_t height);
void AgcGradientOrientation(const uint8_t* patch, int32_t N, int16_t* gx, int16_t* gy,
                            uint16_t* mag, uint8_t* bin);
int32_t AgcCellFeatureSum(const uint16_t* mag, const uint8_t* bin, int32_t N, const AgcCell* cells,
                          int32_t count);
// The share of one cell (0 when its magnitudes are all 0), as the cell sum
// computes it.
int32_t AgcCellShare(const uint16_t* mag, const uint8_t* bin, int32_t N, const AgcCell& cell);
// 1 when every cell of the table lies inside an N x N map and keeps clear of
// its first row and column, and its bin is 0..8.
int32_t AgcCheckCellTable(const AgcCell* cells, int32_t count, int32_t N);

// Roll of the line between two eyes, in 1/128 degree (0 for coincident eyes):
// the direction of (x2 - x1, y1 - y2), y counted upward.
int32_t AgcEyeLineAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The upright 32x32 patch of a face with refined eyes (X1, Y1) left and
// (X2, Y2) right. 0 when made, 1 when the face cannot be sampled (zero scale,
// region outside the image), ZB_NO_MEMORY.
int32_t AgcExtractPatch(Heap* heap, const GtImage* image, int32_t X1, int32_t Y1, int32_t X2,
                        int32_t Y2, uint8_t patch[32 * 32]);
// Refines both eyes of a face to the darkest point of each eye window.
// 0, or ZB_NO_MEMORY.
int32_t AgcRefineEyes(Heap* heap, const GtImage* image, int32_t faceWidth, int32_t* lx,
                      int32_t* ly, int32_t* rx, int32_t* ry);
// The five raw scores of a 32x32 patch (before ring and decision).
void AgcScorePatch(const uint8_t patch[32 * 32], int32_t scores[kAgcScoreCount]);
// Trimmed mean of a ring of ten scores: the sum of the slots other than the
// first-found smallest and the first-found largest, shifted right by 3.
int32_t AgcTrimmedMean(const int32_t ring[kAgcRingLength]);
// The decision of a face whose pending count is positive: values from its
// rings (trimmed means in keep mode, slot 0 in fresh mode), then the age
// class, the gender class and both confidences; the pending count is reset.
// Nothing happens when the pending count is not positive.
void AgcDecide(AgcResult* r, bool keep);
// The gradient maps of a patch at both resolutions, for training.
struct AgcPatchMaps {
  uint16_t mag32[32 * 32];
  uint8_t bin32[32 * 32];
  uint16_t mag16[16 * 16];
  uint8_t bin16[16 * 16];
};
void AgcPatchMapsOf(const uint8_t patch[32 * 32], AgcPatchMaps* maps);
// The five raw scores of a patch's maps with the given ten cell tables:
// score k = (G + H + offset k) >> 1 with wrapping 32-bit sums.
void AgcScoreMaps(const AgcPatchMaps& maps, const AgcCellTable tables[kAgcTableCount],
                  int32_t scores[kAgcScoreCount]);

// The given first record of each table, and the cell count each trained
// table holds.
extern const AgcCell kAgcFirstCells[kAgcTableCount];
inline constexpr int32_t kAgcTableCells[kAgcTableCount] = {177, 186, 162, 165, 183,
                                                           23,  14,  38,  35,  17};
