// Landmark records between reference sizes and landmark checks. All pure.
// The routines on the beautifier's face records (ScaleFaceRecord,
// RescaleQuad, FaceBoundingRect, DerotateLandmarks) are in
// zbkit/facerecords.h.
#pragma once

#include "gt/types.h"

// A stored point set measured at one reference size: a flag word, the
// reference size and four points. In the face-analysis record these are the
// cheek fields (blushDone, blushFaceWidth, leftCheekRect, rightCheekRect);
// callers copy them in and out by name.
struct LandmarkRecord {
  int32_t flag;
  int32_t referenceSize;
  GtPoint points[4];
};
static_assert(sizeof(LandmarkRecord) == 10 * 4);

// dst->flag = src->flag and the points scaled by
// (dst->referenceSize << 10) / src->referenceSize (0 when that is 0).
void ScaleLandmarkRecord(const LandmarkRecord* src, LandmarkRecord* dst);
// 1 when point 0 is not left of or above the image, the eye, outer-lip and
// inner-lip points are not right of or below it, and one of the 62 fitted
// points has both coordinates non-zero; else 0 (also for null, and for a
// buffer of fewer than 68 points, which cannot hold the inner lip it reads).
int32_t LandmarksInImage(const GtPoint* landmarks, int32_t count, int32_t W, int32_t H);
// 1 when the eye-ring points keep their strict left-to-right and top-bottom
// order within and between the two rings; else 0 (also for null).
int32_t CheckLandmarkOrder(const GtPoint* landmarks);
