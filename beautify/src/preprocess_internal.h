// Exposure and white-balance correction and the grades: the statistics
// jobs, the tone curves, the band workers and the checks both operations
// share. Nothing outside beautify/ (and the tools and benchmarks that
// measure it) includes this header.
#pragma once

#include <stdint.h>

#include "gt/jobpool.h"
#include "zb/beautifier.h"

// Operations of the method table.
int32_t ZbBeautifierPreprocess(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                               const ZbPreprocessConfig* config);
int32_t ZbBeautifierGetGrades(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                              uint8_t* exposureGrade, uint8_t* whiteBalanceGrade);

// ---------------------------------------------------------------------------
// Statistics images.

// The argument of one statistics job; it lives with the operation that runs
// the job, which also releases the output's planes.
struct GradeImageJob {
  int32_t status;            // preset by the caller; the job's ZbResult when it ends
  int32_t kind;              // 0 face job, 1 whole-image job (not read by the jobs)
  Heap* heap;                // every allocation of the job
  const GtImage* source;     // the image measured (read only)
  const GtRect* faceRegion;  // face job: the region in source coordinates; else null
  GtImage* out;              // receives the GT_FORMAT_RGB24 statistics image
};

// A copy of the whole source with its shorter side at most 640, as RGB.
void PrepareGradeImage(GradeImageJob* job);
// The face region resized (nearest neighbour) so that its longer side is 100
// pixels (width made even for 4:2:2 and 4:2:0, height too for 4:2:0), as RGB.
// A job that fails leaves its output without planes.
void PrepareGradeFaceImage(GradeImageJob* job);

// Median scale of the exposure strength, Q10, by the face image's median.
extern const int32_t kExposureMedianScale[256];
// The brightening curve round(255 * (v / 255)^0.75).
extern const uint8_t kExposureToneCurve[256];

// The outputs of ComputeExposureCurves apart from the two curves.
struct ExposureLevels {
  uint8_t wholeLow;
  uint8_t jointHigh;
  uint8_t faceLow;
  uint8_t faceHigh;
  uint32_t highlightPulled;
};

// The levels from the mapped dark and bright levels (each already run
// through its curve): the face's dark level kept within 15 of the whole
// picture's, the face's bright level raised to 25 below the joint one
// (highlightPulled) when it lies further below.
ExposureLevels ExposureLevelsFrom(uint8_t wholeLow, uint8_t wholeHigh, uint8_t faceLow,
                                  uint8_t faceHigh);

// The whole-image and the face tone curve (two 256-byte heap tables the
// caller frees) and their levels, from the two RGB statistics images.
// 0; ZB_INVALID_ARGUMENT for an image GtImageIsValid refuses; ZB_NO_MEMORY;
// the failure of HistogramLevels. Nothing is handed out on failure.
int32_t ComputeExposureCurves(Heap* heap, const GtImage* wholeRgb, const GtImage* faceRgb,
                              uint8_t** wholeCurve, uint8_t** faceCurve, ExposureLevels* levels);

// The two marks of the grades, 1..5: the exposure mark from the tone curves'
// deviation from the identity and the spread of the levels; the white-balance
// mark from the mean deviation of the gains from 1.0 over entries 50..219.
uint8_t ExposureMark(const uint8_t* wholeCurve, const uint8_t* faceCurve,
                     const ExposureLevels& levels);
uint8_t WhiteBalanceMark(const int32_t* gainR, const int32_t* gainG, const int32_t* gainB);

// ---------------------------------------------------------------------------
// Checks shared by Preprocess and GetGrades.

// Face ids and rectangles against a W x H image: ids all 0 set *autoIds,
// otherwise two equal ids are refused; each face rectangle must lie in the
// image (a zero width or height passes) and each eye box with a non-zero
// width and height must lie in the image and meet the face rectangle.
// 0 or ZB_INVALID_ARGUMENT.
int32_t CheckCorrectionFaces(const ZbFaceInput* faces, int32_t count, int32_t W, int32_t H,
                             uint32_t* autoIds);
// Index of the first face of the largest non-zero area (a later face only
// when strictly larger); -1 when every face has a zero area.
int32_t LargestFace(const ZbFaceInput* faces, int32_t count);
// The central region of a face that the statistics read: m = max(w, h) /
// divisor, {x + m / 2, y + m / 2, w - m, h - m}, aligned to the format's
// chroma (x and width for 4:2:2; all four for 4:2:0).
GtRect StatisticsRegion(const GtRect& face, int32_t divisor, GtFormat format);

// Binds the image for a correction call (mode 0, no reference, no
// callback). While the chroma of an NV21 image lies in NV12 order the
// caller's descriptor carries GT_FORMAT_NV12; RestoreCorrectionImage undoes
// both. BindImage's result.
int32_t BindCorrectionImage(ZbBeautifier* b, GtImage* image);
void RestoreCorrectionImage(ZbBeautifier* b, GtImage* image);

// ---------------------------------------------------------------------------
// Band workers.

// Band gains (Q10) are limited to 0..kMaxBandGain, so that a gain times a
// level fits 32 bits (1024 x 1.0 is far beyond any white-balance gain).
inline constexpr int32_t kMaxBandGain = 1 << 20;

// The argument of one band job, copied into the job pool's queue (its words
// fit the queue's argument copy).
struct PreprocessBandJob {
  int32_t status;             // written by the routine: 0, ZB_INVALID_ARGUMENT, ZB_UNSUPPORTED
  int32_t maskShift;          // k = log2 of the mask scale s, as the operation computed it
  int32_t firstRow;           // first image row of the band
  int32_t lastRow;            // one past the last row of the band
  GtImage* image;             // corrected in place
  const int32_t* curveDelta;  // 256: face ramp - whole-image ramp
  const int32_t* curveBase;   // 256: whole-image ramp x 256
  const void* reserved;       // null
  const GtImage* mask;        // GT_FORMAT_GRAY, the image reduced by s
  const int32_t* gainR3;      // 768 each: Q10 gains indexed by R + G + B
  const int32_t* gainG3;
  const int32_t* gainB3;
  uint8_t exposure;      // e, 0..255
  uint8_t whiteBalance;  // w, 0..255
};
static_assert(sizeof(PreprocessBandJob) <= kJobArgWords * sizeof(uintptr_t),
              "a band job fits the queue's argument copy");

// Band routines (job pool functions taking a PreprocessBandJob*). Packed:
// GT_FORMAT_YUYV and GT_FORMAT_UYVY. Planar: GT_FORMAT_YUV444_PLANAR,
// GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12, GT_FORMAT_I420.
void* PreprocessBandPacked(void* job);
void* PreprocessBandPlanar(void* job);

// The band height of an image of H rows for mask scale s (a multiple of s;
// for 4:2:0 images also of 2, so that no chroma row is shared by two bands).
int32_t PreprocessBandHeight(int32_t H, int32_t s, GtFormat format);
// The bands of an image of H rows: rows [first[i], last[i]) for i below the
// returned count (at most max are written).
int32_t PreprocessBands(int32_t H, int32_t s, GtFormat format, int32_t* first, int32_t* last,
                        int32_t max);
// The mask scale s for a W x H image: the power of two nearest to
// max(W, H) / 640 (a tie keeps the smaller), at least 1.
int32_t PreprocessMaskScale(int32_t W, int32_t H);
