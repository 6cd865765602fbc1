// Face intake: the caller's faces become the call's FaceWork records, in
// detection coordinates, each with its own 250-point landmark buffer; and the
// check that marks which records carry usable landmarks.
#include <string.h>

#include "beautifier_internal.h"
#include "gt/facepoints.h"
#include "gt/rect.h"
#include "zbkit/facerecords.h"

namespace {

// Room behind the caller's faces for the skin regions that skin smoothing
// appends.
constexpr int32_t kSpareFaceRecords = 100;

// v / 1024 rounded to the nearest integer, halves up for v >= 0 and away
// from zero for negative v.
int32_t Q10Round(int64_t v) {
  const int64_t s = v < 0 ? -1 : 0;
  return static_cast<int32_t>((((v + s) >> 9) + 1) >> 1);
}

int32_t RatioQ10(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(a)) << 10) /
                              static_cast<uint32_t>(b));
}

bool EyeTooSmall(const GtRect& eye) {
  if (eye.width == 0 || eye.height == 0) return false;
  const int32_t shorter = eye.width < eye.height ? eye.width : eye.height;
  return shorter <= 15;
}

}  // namespace

int32_t AdmitFaces(ZbBeautifier* b, ZbFaceInput* faces, int32_t count) {
  Heap* heap = b->heap;
  b->callerFaceCount = count;
  b->faceWork = nullptr;
  b->faceWorkCount = 0;
  if (count <= 0) return ZB_OK;

  const uint64_t bytes =
      (static_cast<uint64_t>(count) + kSpareFaceRecords) * static_cast<uint64_t>(sizeof(FaceWork));
  if (bytes > UINT32_MAX) return ZB_NO_MEMORY;
  b->faceWork = static_cast<FaceWork*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)));
  if (b->faceWork == nullptr) return ZB_NO_MEMORY;
  memset(b->faceWork, 0, static_cast<size_t>(bytes));

  const int32_t detW = b->detectionWidth;
  const int32_t detH = b->detectionHeight;
  const int32_t rx = RatioQ10(b->workingWidth, detW);
  const int32_t ry = RatioQ10(b->workingHeight, detH);
  const int32_t M = detW > detH ? detW : detH;
  const int32_t toDetX = RatioQ10(detW, b->processedWidth);
  const int32_t toDetY = RatioQ10(detH, b->processedHeight);
  int32_t nextId = 0;

  for (int32_t i = 0; i < count; ++i) {
    ZbFaceInput copy;
    ZbFaceInput* face = &faces[i];
    if (b->noReferenceImage == 1) {
      ScaleFaceRecord(&faces[i], &copy, toDetX, toDetY);
      face = &copy;
    }
    if (ValidateRects(&face->face, &face->leftEye, &face->rightEye, detW, detH) == 0) {
      return ZB_INVALID_ARGUMENT;
    }
    const int32_t fw = face->face.width;
    const int32_t fh = face->face.height;
    const int32_t shorter = fw < fh ? fw : fh;
    const int32_t longer = fw < fh ? fh : fw;
    if (shorter < M / 16) continue;
    // Too small an eye box takes both eye boxes out of the face, in the
    // examined record (the caller's own when no copy was made).
    if (EyeTooSmall(face->leftEye) || EyeTooSmall(face->rightEye)) {
      memset(&face->leftEye, 0, sizeof(face->leftEye));
      memset(&face->rightEye, 0, sizeof(face->rightEye));
    }
    if ((b->configFlags & ZB_CONFIG_KEEP_SMALL_FACES) == 0 &&
        5 * static_cast<int64_t>(longer) < M) {
      continue;
    }

    FaceWork* w = &b->faceWork[b->faceWorkCount];
    w->input = *face;
    const GtPoint* callerPoints = face->landmarks;
    const int32_t callerCount = face->landmarkCount;
    w->input.landmarks = static_cast<GtPoint*>(
        HeapAlloc(heap, static_cast<uint32_t>(kZbLandmarkBufferPoints * sizeof(GtPoint))));
    if (w->input.landmarks != nullptr) {
      memset(w->input.landmarks, 0, kZbLandmarkBufferPoints * sizeof(GtPoint));
      w->input.landmarkCount = kZbLandmarkBufferPoints;
      int32_t n = callerCount < kZbLandmarkBufferPoints ? callerCount : kZbLandmarkBufferPoints;
      if (callerPoints == nullptr || n < 0) n = 0;
      if (n > 0) memcpy(w->input.landmarks, callerPoints, static_cast<size_t>(n) * sizeof(GtPoint));
    } else {
      w->input.landmarkCount = 0;
    }
    w->isFace = 1;
    if (b->autoIds) w->input.id = nextId++;
    w->admittedRect = w->input.face;
    const GtRect& r = w->input.face;
    w->workingRect.x = Q10Round(static_cast<int64_t>(r.x) * rx);
    w->workingRect.y = Q10Round(static_cast<int64_t>(r.y) * ry);
    w->workingRect.width = Q10Round(static_cast<int64_t>(r.width) * rx);
    w->workingRect.height = Q10Round(static_cast<int64_t>(r.height) * ry);
    ++b->faceWorkCount;
  }
  return b->faceWorkCount == 0 ? ZB_NOT_APPLICABLE : ZB_OK;
}

// Usable landmarks: a buffer that holds the inner-lip points too, inside the
// bound image, in their layout's order once the face is turned upright, and
// every eye point above every outer-lip point.
bool LandmarksUsable(ZbBeautifier* b, const ZbFaceInput* face) {
  if (face->landmarks == nullptr || face->landmarkCount < kLmInnerLipEnd) return false;
  GtPoint* upright = nullptr;
  if (DerotateLandmarks(b->heap, face, &upright) != ZB_OK) return false;
  bool usable = false;
  if (LandmarksInImage(face->landmarks, face->landmarkCount, b->boundImage.width,
                       b->boundImage.height) != 0 &&
      CheckLandmarkOrder(upright) != 0) {
    int32_t lowestEye = 0;
    for (int32_t k = 12; k <= 23; ++k) {
      if (upright[k].y > lowestEye) lowestEye = upright[k].y;
    }
    int32_t highestLip = upright[32].y;
    for (int32_t k = 33; k <= 43; ++k) {
      if (upright[k].y < highestLip) highestLip = upright[k].y;
    }
    usable = lowestEye < highestLip;
  }
  HeapFree(b->heap, upright);
  return usable;
}

void CheckLandmarkQuality(ZbBeautifier* b) {
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceWork* w = &b->faceWork[i];
    w->landmarksUsable = LandmarksUsable(b, &w->input) ? 1 : 0;
  }
}
