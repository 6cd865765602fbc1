// The face analysis: the per-face steps that fill the face-analysis cache
// (mouth and teeth, the irises and lids with their eye model, catchlight
// geometry, cheeks, the make-up flags, the face contour), the inner-lip
// completion, and the records shared by the eye threads. Nothing outside
// beautify/ includes this header.
#pragma once

#include "beautifier_internal.h"

// ---------------------------------------------------------------------------
// Iris search: one job per eye, run on its own joinable thread.

// Working record shared by LocateIris and FitEyeModel. The owner zeroes it
// and frees the two row arrays (heap blocks LocateIris leaves after a
// completed fit).
struct IrisScratch {
  int32_t regionX, regionY, regionWidth, regionHeight;  // the crop's place in the image
  int32_t found;        // 1 after a completed fit
  int32_t darkRow;      // the iris row, counted from the first crop row; at least 3
  int32_t leftColumn;   // bright crop column left of the iris
  int32_t rightColumn;  // bright crop column right of the iris
  int32_t fitCentreX, fitCentreY, fitRadius;  // the fitted circle, crop pixels
  int32_t* leftEdgeByRow;   // per crop row: rim column of the left trace, -1 where not traced
  int32_t* rightEdgeByRow;  // the same for the right trace
  int32_t leftTraceTop, leftTraceBottom;
  int32_t rightTraceTop, rightTraceBottom;
};

struct IrisSearchJob {
  int32_t status;            // 96 when built, 1001 at the start, LocateIris's result at its end
  int32_t eyeIndex;          // 0 left, 1 right
  Heap* heap;                // the beautifier's heap (called from both eye threads)
  const GtImageView* image;  // the analysed image, read only
  int32_t rollClass;         // 0, 90, -90 or 180
  int32_t roll;              // degrees
  const GtRect* eyeRect;     // image coordinates, inside the image
  EyeRecord* eyeRecord;      // written on success only
  IrisScratch* scratch;
};

// 0 for -45..45, 90 for 46..134, -90 for -134..-46, 180 otherwise.
int32_t RollClass(int32_t roll);

// Finds the iris of one eye box and its lid lines; the result is job->status:
// 0, 97 nothing found, -3, -4 bad rectangle or patch size, -6 format, or the
// error of the patch or crop allocation. Thread body: touches only the job's
// own records and the heap.
void LocateIris(IrisSearchJob* job);

// Fits a circle to the iris rim of an upright eye crop (GT_FORMAT_GRAY,
// stride = width) between scratch->leftColumn and rightColumn. 0 (the
// circle is in fitCentreX, fitCentreY, fitRadius, or they stay 0 when a
// trace ends at the crop's top or bottom row); 97 nothing to fit; -3; -4
// missing crop or scratch.
int32_t FitEyeModel(Heap* heap, IrisScratch* scratch, const GtImage* crop);

// ---------------------------------------------------------------------------
// Per-face steps.

// The mouth opening and the teeth span of one face (a FaceWork copy of its
// input, image coordinates) written into the record's mouth fields: 0 teeth
// found, 97 nothing usable (the paths are still stored when a best candidate
// exists), -4 rectangles outside the image or a bad patch size, -3, or the
// error of the patch extraction. The record changes only on 0 or 97.
int32_t AnalyzeMouth(ZbBeautifier* b, const GtImage* image, const FaceWork* face,
                     FaceAnalysis* record);

// The contour quadrilateral of every face with a record in cache and bit 6
// of its applicable effects. 0 a contour was made, 97 none, -4, -3, -6, or a
// called routine's error.
int32_t EstimateFaceContour(ZbBeautifier* b, const GtImage* image, const ZbFaceInput* faces,
                            int32_t count, FaceAnalysis* cache);

// The per-face analysis into the cache: full (1) for AnalyzeFaces, reduced
// (0) to what the enabled effects need for Process. 0, 97 or an error.
int32_t AnalyzeFaceFeatures(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                            uint32_t full);

// The six inner-lip points 62..67 of each usable record. sx, sy bring the
// records' rectangles to the bound image (Q10). 97 none completed, 0 at
// least one, or the spline's error that ended the call.
int32_t CompleteLandmarks(ZbBeautifier* b, FaceWork* records, int32_t count, int32_t sx,
                          int32_t sy);

// Small rules shared by the steps.

// The running result of the analysis folded with a step's result: an error
// replaces it; a 0 or 97 replaces it unless it is already 0.
int32_t FoldAnalysisResult(int32_t running, int32_t step);
// The power-of-two scale of the mouth patch: max(W, H, 1024) / 1024
// rounded half up, then the nearest power of two (a tie takes the smaller).
int32_t MouthPatchScale(int32_t W, int32_t H);
// The eye-line angle of the mouth patch, the roll when the boxes give none;
// -7..7 is taken as upright (0).
int32_t MouthPatchAngle(const GtRect& eyeA, const GtRect& eyeB, int32_t roll);
// The pair test of two found irises: both radii non-zero, their difference
// below 6 % of five times their sum, and the centre distance 0.7 to 1.3
// times five times that sum (unsigned integer quotients).
bool IrisPairAccepted(const EyeRecord& left, const EyeRecord& right);

// The first cache record with the id, or null.
FaceAnalysis* FindFaceAnalysis(ZbBeautifier* b, int32_t id);

// AnalyzeFaces, slot 2 of the method table.
int32_t ZbBeautifierAnalyzeFaces(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces,
                                 int32_t count, int32_t* ids);
