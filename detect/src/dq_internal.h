// Internal records and routines of the face detector. Nothing outside detect/
// includes this header (tests excepted).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dq/detector.h"
#include "gt/fixmath.h"
#include "dq/model.h"

// ---------------------------------------------------------------------------
// Buffers.
struct DqBuffer {
  uint32_t width;   // elements; also the row stride in elements
  uint32_t height;  // rows
  uint8_t elementStep;  // 1
  uint8_t pixelStep;    // 1: the pixel step in bytes when video mode addresses the frame
  void* pixels;     // the plane in use
  void* block;      // the buffer's own block, freed with the descriptor
};

// Per-frame statistics (two per detector).
struct DqFrameStats {
  int32_t activeSkinThreshold;  // Q16, 0 = skin test off
  int32_t skinThreshold1;
  int32_t skinThreshold2;
  int32_t brightnessClass;      // 0 normal, 1 very dark, 2 dark, 3, 4
  uint8_t level;                // 0, 1, 2
  int32_t varianceShift;        // 14..19
  int32_t lumaLow;
  int32_t lumaMedian;
  int32_t lumaHigh;
  int32_t crLow, crHigh;
  int32_t cbLow, cbHigh;
  int32_t chromaSpread;
  int32_t skinMapOn;
  int32_t coverageFactor, halfCoverage, fullCoverage;  // Q10
  int32_t darkShare;            // Q10
};

struct DqFrameSet {
  DqBuffer* frame;         // luma, then interleaved Cb, Cr
  DqBuffer* integral;
  DqBuffer* squared;
  DqBuffer* skinMap;
  DqBuffer* skinIntegral;
  GtRect searchRegion;
  GtRect skinRegion;
};

// ---------------------------------------------------------------------------
// Lists.
struct DqListNode {
  DqListNode* next;
  DqListNode* prev;
};

inline void DqListInit(DqListNode* head) { head->next = head->prev = head; }
inline bool DqListEmpty(const DqListNode* head) { return head->next == head; }
inline void DqListAppend(DqListNode* head, DqListNode* node) {
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
}
inline void DqListUnlink(DqListNode* node) {
  if (node->next && node->prev) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
  }
  node->next = node->prev = nullptr;
}

struct DqRollNode {
  int32_t angle;
  DqListNode link;
};

struct DqEyeCandidate {
  DqListNode link;
  int32_t x, y, width, height;
  int32_t score;
  int32_t score2;
};

// Appearance profile of a face patch (video mode): per bin the sums of luma,
// Cb and Cr samples across the patch, bins along x (column profile) or along
// y (row profile). Positions are 16.16 pixels.
struct DqTrackGrid {
  int32_t* sums;     // owned block: 3 channels x bins, luma then Cb then Cr
  int32_t bins;
  int32_t hasData;
  int32_t alongX;    // 1 bins along x, 0 bins along y
  int64_t step;      // bin step along the profile, 16.16
  int64_t x, y, width, height;  // sampled rectangle, 16.16
};

// One face the detector knows of. The public head comes first, so a DqFace
// pointer and its track are the same address.
struct DqFaceTrack {
  DqFace face;
  GtRect outRect;        // published rectangle
  int32_t scoreShare;    // a quarter of the score for verified candidates
  DqListNode link;       // face list
  int32_t lumaLow, lumaMean, lumaHigh;  // of the face centre at creation
  int32_t cbMin, cbMax, crMin, crMax;
  int32_t skinCounts[3]; // centre samples with skin label 0, 1, 2
  int32_t eyeDistance;
  int32_t viewRoll;
  int32_t viewOutOfPlane;
  int32_t hitCount;
  GtRect rect;           // the face as measured in the current frame
  GtRect prevRect;
  GtRect meanRect;
  int32_t missedFrames;  // video: frames since the face was last detected
  int32_t startArea;
  GtRect startRect;
  int32_t age;           // video: frames since the track began
  int32_t confirmations;
  int32_t lumaDeviation;
  int32_t score;         // 0 marks the record for removal
  int32_t scanMark;      // set by the level scan while it overlaps the row band
  int32_t skinFace;
  int32_t historyCount;
  GtRect* history;       // ring of 10
  int32_t* rollHistory;  // ring of 10
  int32_t rollCount;
  int32_t eyeHistoryCount[2];
  GtRect* eyeHistory[2]; // rings of 5
  int32_t verified;
  int32_t motionRatio[2];  // Q10 of the width and height
  int32_t motion[2];
  GtRect predictedRect;
  DqTrackGrid columnProfile;  // appearance along x (video mode)
  DqTrackGrid rowProfile;     // appearance along y
};

inline DqFaceTrack* DqTrackOf(DqListNode* node) {
  return reinterpret_cast<DqFaceTrack*>(reinterpret_cast<char*>(node) -
                                        offsetof(DqFaceTrack, link));
}

// Published and staged copies of the tunable parameters.
struct DqTunables {
  uint32_t minFace;
  uint32_t maxFace;
  uint32_t searchWidth;
  uint32_t searchHeight;
  uint32_t scanFrames;
  uint32_t smoothing;
  int32_t tolerance;
  uint32_t cyclePercent;
};

struct DqDetector {
  const DqDetectorMethods* ops;
  Heap* heap;
  const DqModelSet* models;  // the compiled-in set unless a test installed one
  uint32_t flags;
  int32_t frameWidth;
  int32_t frameHeight;

  // Current and previous frame sets.
  DqFrameStats* stats;
  DqFrameStats* prevStats;
  DqFrameStats statsRecords[2];
  DqFrameSet cur;
  DqFrameSet prev;
  int32_t swappedFrames;     // eye search and video mode

  // Window-evaluation state of the scan.
  uint32_t sqShift;          // squared-sum shift k
  uint32_t scale;            // Q10
  uint32_t areaNorm;
  int32_t viewRoll;
  int32_t viewOutOfPlane;
  int32_t windowSide;        // 14 or 22
  int32_t shiftA, shiftB;
  int32_t contrastNorm;
  int32_t rollIndex;
  int32_t precheck;
  // Working luma (the frame or a patch) and its integrals for the evaluators.
  DqBuffer* luma;
  DqBuffer* integral;
  DqBuffer* squared;
  GtRect searchRegion;

  // Scale ladder.
  uint32_t ladder[100];
  int32_t ladder22Count;
  int32_t ladderCount;
  int32_t pairWork[50];
  int32_t faceThreshold;

  DqProgressCallback progress;
  void* progressData;

  DqListNode faces;
  int32_t faceCount;
  int32_t faceAdded;
  DqListNode eyeCandidates;
  DqListNode rollRing;

  // Video mode: the roll focus (four rolls scanned in turn, its turn and the
  // roll it was made for) and the bins of a face's appearance profiles.
  int32_t* focusList;
  int32_t focusTurn;
  int32_t focusRoll;
  int32_t trackGridColumns;
  int32_t trackGridRows;

  // View schedule.
  int16_t* viewRolls;
  int16_t* viewOutOfPlanes;
  int32_t viewCount;
  int32_t viewIndex;
  uint32_t scanCycleIndex;
  uint32_t frameCounter;

  // Parameters.
  DqTunables staged;
  DqTunables pub;
  int32_t maxTracked;
  uint32_t maxFaces;
  int32_t scanDensity;
  uint32_t eyeMinWidth;
  uint32_t eyeMaxWidth;
  int32_t missedFrameHold;
  int32_t emptyFrameHold;
  uint32_t trackingFrames;

  GtRect partialRegion;
  int32_t partialImport;
  int32_t faceSizeLow;   // video mode size window (DQ_FLAG_SIZE_WINDOW)
  int32_t faceSizeHigh;

  // Video-mode frame state.
  int32_t growthCounter;   // cycle starts with faces in a row (adaptive cycle)
  int32_t baseRoll;        // 0, 90, -90 or 180: added to every scheduled roll
  int32_t newFace;         // a track began in the last frame ...
  int32_t newFaceRoll;     // ... at this view roll
  int32_t holdCounter;     // frames the size window and roll focus outlive the faces
  int32_t idCounter;       // last face id given
  int32_t gridPhase;       // shifts the coarse grid from cycle to cycle
  int32_t exploration;     // steps through skin levels and curves while no face is seen
  GtRect cycleRegion;      // the search region installed at the cycle's start

  int32_t effort;
  int32_t rollHint;
  int32_t coarseStep;
  int32_t fineStep;
  int32_t currentStep;
  int32_t videoFineStep;

  // Time budget.
  int32_t budgetActive;
  int32_t budgetReset;
  uint32_t budgetAverage;
  uint32_t budgetAllowed;
  int32_t extraRollViews;
  int32_t distinctRolls;
  uint32_t budgetHistory[9];
  int32_t budgetHistoryCount;
  int32_t savedEffort;

  int32_t workingTolerance;
  int32_t skinT;            // skin threshold T of the skin map, 0..25
  const DqImageExtra* extra;

  // Primary face.
  uint32_t primaryMode;
  int32_t primaryModeChanged;
  int32_t primaryId;
  int32_t primarySwitch;
  int32_t primaryCount;

  // Video mode: the profile grid searched by the patch tracker (its block is
  // made on first use and kept).
  DqTrackGrid searchGrid;
};
// Callers reach the operation table through the first word of the object.
static_assert(offsetof(DqDetector, ops) == 0);

// ---------------------------------------------------------------------------
// Routines shared between the detector's source files.

// Object (detector.cc).
void DqDestroy(DqDetector* d);
void DqFreeFaceTrack(DqDetector* d, DqFaceTrack* track);
void DqFreeFrameBuffers(DqDetector* d);
void DqFreeAllFaces(DqDetector* d);

// Parameters and schedule (params.cc).
int32_t DqSetParameters(DqDetector* d, const DqParams* params);
int32_t DqBuildViewSchedule(DqDetector* d, const DqParams* params);
void DqBuildRollRing(DqDetector* d);
bool DqAngleAllowed(int32_t angle);

// Images (import.cc).
int32_t DqValidateImage(const DqDetector* d, const DqImage* image);
typedef void (*DqImporter)(const DqImage* image, const uint32_t region[4], DqBuffer* dst,
                           int32_t placement);
extern const DqImporter DqImporters[kDqFormatCount];
uint32_t DqFormatBitsPerPixel(uint32_t format);

// Frame import (frame.cc).
int32_t DqImportFrame(DqDetector* d, const DqImage* image, DqProgressCallback progress,
                      void* data);
void DqSwapFrames(DqDetector* d);
void DqBuildLadder(DqDetector* d);
uint32_t DqSquaredShiftFor(uint64_t pixels);
DqBuffer* DqAllocBuffer(Heap* heap, uint32_t width, uint32_t height, uint32_t elementSize);
void DqFreeBuffer(Heap* heap, DqBuffer** buffer);

// Integrals (integral.cc).
extern const uint8_t kDqLumaCurves[4][256];
const uint8_t* DqCurveForClass(int32_t brightnessClass);
void DqBuildIntegral(uint32_t srcStride, const uint8_t* src, uint32_t dstStride, uint32_t* dst,
                     const uint8_t* curve, const GtRect* rect, uint32_t continuation);
void DqBuildSquaredIntegral(uint32_t srcStride, const uint8_t* src, uint32_t dstStride,
                            uint32_t* dst, uint32_t shift, const uint8_t* curve,
                            const GtRect* rect, uint32_t continuation);
void DqBuildPatchIntegrals(uint32_t srcStride, const uint8_t* src, uint32_t dstStride,
                           uint32_t* integral, uint32_t* squared, uint32_t shift,
                           const uint8_t* curve, const GtRect* rect, uint32_t continuation);
int32_t DqSetSearchRegion(DqDetector* d, GtRect* rect, int32_t newFrame);
int32_t DqRectSumTest(const DqBuffer* integral, uint32_t base, uint32_t width,
                      uint32_t heightOffset, uint32_t area, uint32_t threshold);

// Skin and brightness (skin.cc).
uint32_t DqIsqrt(uint32_t v);
int32_t DqMeasureBrightness(DqDetector* d);
void DqBuildSkinMap(DqDetector* d);
void DqSetSkinThresholdLevel(uint32_t flags, DqFrameStats** stats, uint32_t level);
int32_t DqHistogramPercentile(const uint32_t* h, uint32_t target, int32_t from);
extern const int32_t kDqSinQ16[91];
void DqSinCosQ16(int32_t degrees, int32_t* sine, int32_t* cosine);

// Window evaluation (window.cc).
enum DqEvalMode : uint32_t {
  DQ_EVAL_SECOND_CASCADE = 1,
  DQ_EVAL_MEASURE_CONTRAST = 2,
  DQ_EVAL_SKIP_PRECHECK = 16,
};
int32_t DqEvaluateWindow(DqDetector* d, int32_t x, int32_t y, uint32_t mode);
int32_t DqRollIndex(int32_t roll);
const DqFeatureTable* DqFeatureTableFor(int32_t rollIndex, int32_t outOfPlane);
void DqShiftPair(const DqDetector* d, uint32_t side, int32_t* a, int32_t* b);
uint32_t DqAreaNorm(uint32_t scale);

// Scans (scan.cc).
int32_t DqScanLevel(DqDetector* d, uint32_t scaleA, uint32_t scaleB, int32_t rx, int32_t ry,
                    int32_t rw, int32_t rh, int32_t budget, int32_t start);
int32_t DqScanAllLevels(DqDetector* d);
int32_t DqSnapRoll(int32_t roll);

// Tracks (track.cc).
int32_t DqCreateFaceTrack(DqDetector* d, const GtRect* rect, uint32_t score, int32_t scoreShare,
                          int32_t verified, int32_t hitCount);
void DqRotatePatch(const DqBuffer* src, DqBuffer* dst, int32_t angle, int32_t x0, int32_t y0,
                   int32_t cx, int32_t cy, int32_t step);

// Face list (faces.cc).
void DqAssignFaceIds(DqDetector* d);
uint32_t DqIntersection(const GtRect* a, const GtRect* b);
void DqMergeOverlapping(DqDetector* d, DqFaceTrack* track, DqFaceTrack** survivor,
                        int32_t markOnly, int32_t strict);
void DqRemoveDuplicates(DqDetector* d);
int32_t DqUpdateFacePositions(DqDetector* d, int32_t frameWidth, int32_t frameHeight);

// Candidate verification and the video-mode ladder scan (verify.cc, scan.cc).
int32_t DqVerifyCandidate(DqDetector* d, const GtRect* rect, int32_t roll, int32_t outOfPlane,
                          int32_t minStep, int32_t relaxed);
int32_t DqScanRegionLevels(DqDetector* d, int32_t roll, int32_t outOfPlane);
// A frame's share of a scan cycle's windows: `budget` windows from window
// `first` of the cycle (counted over the whole ladder), or none.
struct DqCycleShare {
  int64_t first;
  int64_t budget;
  bool scan;
};
DqCycleShare DqFrameShare(uint64_t totalWindows, uint32_t cycleLength, uint32_t cyclePercent,
                          uint32_t frameIndex);

// Plausibility of tracked faces (plausible.cc).
void DqSquareRoi(int32_t frameWidth, int32_t frameHeight, const GtRect* in, GtRect* out);
uint32_t DqVerifyFaceColour(const DqDetector* d, const DqFaceTrack* track, uint32_t x, uint32_t y,
                            uint32_t width, uint32_t height, uint32_t limit);
bool DqCheckFacePlausible(const DqDetector* d, const DqFaceTrack* track);

// Patch tracking (patch_track.cc). Rectangles of the grids are 16.16 pixels.
int32_t DqPrepareTrackingGrid(DqDetector* d, DqTrackGrid* columnGrid, DqTrackGrid* rowGrid,
                              int32_t columns, int32_t rows, int64_t x, int64_t y, int64_t width,
                              int64_t height);
uint32_t DqMatchProfiles(const DqTrackGrid* reference, const DqTrackGrid* search, int64_t out[4]);
int32_t DqTrackFacePatch(DqDetector* d, DqFaceTrack* track, const GtRect* in, GtRect* out);

// Video-mode frame processing (video.cc).
int32_t DqProcessVideoFrame(DqDetector* d);
// The rectangle of a followed face after moving its edges by the colour test
// of one-pixel strips, from `start` (inclusive edges, inside the skin region).
GtRect DqAdjustFollowedEdges(const DqDetector* d, const DqFaceTrack* track, const GtRect& start);
// Whether (px, py) lies in the region below a face where its body is.
bool DqInBodyRegion(const DqFaceTrack* face, int64_t px, int64_t py);

// Eyes (eyes.cc).
int32_t DqFindEyes(DqDetector* d);
int32_t DqEvaluateEyeWindow(DqDetector* d, int32_t x, int32_t y);
int32_t DqArcSinDegrees(int32_t sineQ16);
void DqAngleBetweenRects(const GtRect* a, const GtRect* b, int32_t faceWidth, int32_t defaultRoll,
                         int32_t* roll, int32_t* distance);

// Drivers (drivers.cc).
int32_t DqDetect(DqDetector* d, const DqImage* image, DqProgressCallback progress, void* data);
int32_t DqDetectTimed(DqDetector* d, const DqImage* image, DqProgressCallback progress,
                      void* data, const DqTimeBudget* budget);
void DqAdaptToBudget(DqDetector* d, uint32_t f);
void DqSelectPrimaryFace(DqDetector* d);
int32_t DqDefaultProgress(void* data, int32_t phase, int32_t value);
void DqComputePairWork(DqDetector* d, const GtRect* region);

// Model set used by detectors created from now on; null restores the
// compiled-in set. For tests that bring their own models.
void DqSetModelSetForTesting(const DqModelSet* set);
const DqModelSet* DqCurrentModelSet();
