/*
 * Checks scaling of face records and contours, the bounding rectangle taken from a stored contour,
 * and the turning of landmarks to upright. Inputs are chosen so that the results can be worked out
 * by hand, with round ratios, level eyes and a half turn. Outputs are filled with marker values
 * before many calls, so a result that was cleared can be told from one that was never written.
 * Landmark arrays come from a counting heap and are freed by the test.
 */
#include "zbkit/facerecords.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "test_heap.h"

namespace {

TEST(ScaleFaceRecord, DoublesRectanglesKeepsTheRest) {
  GtPoint lm[250] = {};
  ZbFaceInput src{};
  // A size that differs from the real one, to show that the result gets its own value of 96 and
  // not a copy.
  src.size = 40;
  src.id = 7;
  src.face = {10, 20, 30, 40};
  src.roll = -12;
  src.outOfPlane = 3;
  src.leftEye = {1, 2, 3, 4};
  src.rightEye = {5, 6, 7, 8};
  src.mouth = {-3, 9, 11, 13};
  src.landmarks = lm;
  src.landmarkCount = 250;
  src.ageClass = 4;
  src.genderClass = 16;
  ZbFaceInput dst{};
  // 2048 is a factor of 2 in Q10.
  ScaleFaceRecord(&src, &dst, 2048, 2048);
  EXPECT_EQ(dst.size, 96u);
  EXPECT_EQ(dst.id, 7);
  EXPECT_EQ(dst.roll, -12);
  EXPECT_EQ(dst.outOfPlane, 3);
  EXPECT_EQ(dst.landmarks, lm);
  EXPECT_EQ(dst.landmarkCount, 250);
  EXPECT_EQ(dst.ageClass, 4);
  EXPECT_EQ(dst.genderClass, 16);
  EXPECT_EQ(dst.face.x, 20);
  EXPECT_EQ(dst.face.height, 80);
  EXPECT_EQ(dst.mouth.x, -6);
  EXPECT_EQ(dst.rightEye.width, 14);
  // x and width by sx, y and height by sy; halves away from zero
  ScaleFaceRecord(&src, &dst, 512, 1024);
  EXPECT_EQ(dst.mouth.x, -2);  // -1.5
  EXPECT_EQ(dst.mouth.y, 9);
  EXPECT_EQ(dst.leftEye.width, 2);  // 1.5
  // Source and destination are the same record, which works because the function reads from its
  // own copy.
  ScaleFaceRecord(&src, &src, 2048, 2048);  // in place
  EXPECT_EQ(src.face.x, 20);
}

// The corners lie 50 columns and 60 rows from the centre (200, 300), exactly half the reference
// size, so scaled results are easy to predict.
ContourQuad StoredQuad() {
  ContourQuad q{};
  q.leftExtent = -40;
  q.rightExtent = 50;
  q.refWidth = 100;
  q.refHeight = 120;
  q.refCentreX = 200;
  q.refCentreY = 300;
  q.corners[0] = {150, 240};
  q.corners[1] = {250, 240};
  q.corners[2] = {250, 360};
  q.corners[3] = {150, 360};
  q.contourValid = 1;
  q.quadSet = 9;
  return q;
}

TEST(RescaleQuad, SameSizeAndDoubledWidth) {
  const ContourQuad src = StoredQuad();
  ContourQuad dst{};
  dst.refWidth = 100;
  dst.refHeight = 120;
  dst.refCentreX = 200;
  dst.refCentreY = 300;
  RescaleQuad(&src, &dst);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dst.corners[k].x, src.corners[k].x);
    EXPECT_EQ(dst.corners[k].y, src.corners[k].y);
  }
  EXPECT_EQ(dst.contourValid, 1u);
  EXPECT_EQ(dst.quadSet, 9u);
  EXPECT_EQ(dst.leftExtent, -40);
  // Only the width doubles: the ratio is 2048 across and 1024 down, so corner offsets of 50 become
  // 100 while the rows stay.
  dst.refWidth = 200;
  dst.refCentreX = 50;
  RescaleQuad(&src, &dst);
  EXPECT_EQ(dst.corners[0].x, 50 - 100);
  EXPECT_EQ(dst.corners[1].x, 50 + 100);
  EXPECT_EQ(dst.corners[0].y, 240);
  EXPECT_EQ(dst.leftExtent, -80);
  EXPECT_EQ(dst.rightExtent, 50);  // the vertical extent follows the height
  // A stored reference size of 0 is refused: nothing written.
  ContourQuad bad = StoredQuad();
  bad.refWidth = 0;
  // Its own reference size is valid, so the refusal is due to the stored one.
  ContourQuad untouched{};
  untouched.refWidth = 100;
  untouched.refHeight = 100;
  RescaleQuad(&bad, &untouched);
  EXPECT_EQ(untouched.contourValid, 0u);
  EXPECT_EQ(untouched.corners[0].x, 0);
}

TEST(FaceBoundingRect, FromStoredContour) {
  FaceAnalysis records[2] = {};
  // The wanted record comes second, so the search by id has to pass over one that does not match.
  records[0].id = 3;
  records[1].id = 8;
  records[1].contour = StoredQuad();
  ZbBeautifier b{};
  b.faceAnalysis = records;
  b.faceAnalysisCount = 2;
  b.processedWidth = 640;
  b.processedHeight = 480;
  ZbFaceInput face{};
  face.id = 8;
  face.face = {150, 240, 100, 120};  // centre (200, 300), the stored size
  // Negative markers: the first call has to overwrite all four fields.
  GtRect out{-1, -1, -1, -1};
  FaceBoundingRect(&b, &face, &out);
  EXPECT_EQ(out.x, 150);
  EXPECT_EQ(out.y, 240);
  // Both edge columns count: 250 - 150 + 1 = 101.
  EXPECT_EQ(out.width, 101);
  EXPECT_EQ(out.height, 121);
  // Beyond the processed image: ends at PW - 1 / PH - 1 inclusive.
  b.processedWidth = 200;
  b.processedHeight = 320;
  FaceBoundingRect(&b, &face, &out);
  EXPECT_EQ(out.width, 200 - 1 - 150 + 1);
  EXPECT_EQ(out.height, 320 - 1 - 240 + 1);
  // Left of and above the image: clipped at 0.
  face.face = {-250, -200, 100, 120};
  b.processedWidth = 640;
  b.processedHeight = 480;
  FaceBoundingRect(&b, &face, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
  // No record, invalid contour, no array: the zero rectangle.
  const GtRect zero{0, 0, 0, 0};
  // This record is found but its contour was never filled in, a different path from the unknown id
  // below.
  face.id = 3;  // its contour is not valid
  FaceBoundingRect(&b, &face, &out);
  EXPECT_EQ(out.width, zero.width);
  EXPECT_EQ(out.x, 0);
  face.id = 99;
  // Reset to non-zero, since the previous call already left zeros and would hide a missing clear.
  out = {5, 5, 5, 5};
  FaceBoundingRect(&b, &face, &out);
  EXPECT_EQ(out.width, 0);
  b.faceAnalysis = nullptr;
  out = {5, 5, 5, 5};
  FaceBoundingRect(&b, &face, &out);
  EXPECT_EQ(out.height, 0);
}

TEST(DerotateLandmarks, LevelEyesAndReversedEyes) {
  TestHeap th;
  std::vector<GtPoint> lm(250);
  // Just the first 62 points get distinct values; those are the ones the function turns and the
  // test compares.
  for (int k = 0; k < 62; ++k) lm[k] = {100 + 3 * k, 200 - k};
  ZbFaceInput face{};
  face.face = {100, 100, 200, 200};  // centre (200, 200)
  // The eye centres are (150, 160) and (250, 160), so the line between them is level and the
  // points must come back unchanged.
  face.leftEye = {140, 150, 20, 20};
  face.rightEye = {240, 150, 20, 20};
  face.landmarks = lm.data();
  face.landmarkCount = 250;
  GtPoint* out = nullptr;
  ASSERT_EQ(DerotateLandmarks(th.heap(), &face, &out), 0);
  for (int k = 0; k < 62; ++k) {
    EXPECT_EQ(out[k].x, lm[k].x);
    EXPECT_EQ(out[k].y, lm[k].y);
  }
  HeapFree(th.heap(), out);
  std::swap(face.leftEye, face.rightEye);  // angle 180: reflected through the centre
  ASSERT_EQ(DerotateLandmarks(th.heap(), &face, &out), 0);
  for (int k = 0; k < 62; ++k) {
    // A half turn about (200, 200) maps x to 2 * 200 - x, and y likewise.
    EXPECT_EQ(out[k].x, 400 - lm[k].x);
    EXPECT_EQ(out[k].y, 400 - lm[k].y);
  }
  HeapFree(th.heap(), out);
  // Empty eye boxes: the face roll decides; an out-of-range roll is reduced
  // modulo 360 (never an out-of-range table entry).
  face.leftEye = face.rightEye = GtRect{0, 0, 0, 0};
  // 450 leaves 90 after the reduction, so the result must equal that of the plain roll of 90
  // below.
  face.roll = 360 + 90;
  ASSERT_EQ(DerotateLandmarks(th.heap(), &face, &out), 0);
  face.roll = 90;
  GtPoint* ref = nullptr;
  ASSERT_EQ(DerotateLandmarks(th.heap(), &face, &ref), 0);
  for (int k = 0; k < 62; ++k) EXPECT_EQ(out[k].x, ref[k].x);
  HeapFree(th.heap(), out);
  HeapFree(th.heap(), ref);
  // The most negative roll has no positive counterpart in 32 bits; the call just has to succeed
  // with it.
  face.roll = INT32_MIN;
  ASSERT_EQ(DerotateLandmarks(th.heap(), &face, &out), 0);
  HeapFree(th.heap(), out);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(DerotateLandmarks, Refusals) {
  TestHeap th;
  std::vector<GtPoint> lm(250);
  ZbFaceInput face{};
  face.landmarks = lm.data();
  face.landmarkCount = 250;
  // Any non-null address serves as a marker here; it is compared but never followed.
  GtPoint* out = reinterpret_cast<GtPoint*>(&th);
  GtPoint* const sentinel = out;
  EXPECT_EQ(DerotateLandmarks(th.heap(), nullptr, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(DerotateLandmarks(th.heap(), &face, nullptr), ZB_INVALID_ARGUMENT);
  face.landmarkCount = 0;
  EXPECT_EQ(DerotateLandmarks(th.heap(), &face, &out), ZB_INVALID_ARGUMENT);
  // One point short of the 62 that are needed.
  face.landmarkCount = 61;
  EXPECT_EQ(DerotateLandmarks(th.heap(), &face, &out), ZB_INVALID_ARGUMENT);
  face.landmarkCount = 250;
  face.landmarks = nullptr;
  EXPECT_EQ(DerotateLandmarks(th.heap(), &face, &out), ZB_INVALID_ARGUMENT);
  face.landmarks = lm.data();
  th.FailAt(1);
  EXPECT_EQ(DerotateLandmarks(th.heap(), &face, &out), ZB_NO_MEMORY);
  // A failed allocation must leave the caller's pointer as it was, neither cleared nor replaced.
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
