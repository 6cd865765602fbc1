// Face analysis: the cache of per-face analysis records, AnalyzeFaces and
// the per-face steps (mouth, both irises on two threads with the pair test,
// the catchlight geometry with its mirror search, cheeks, the make-up flags,
// the eye-box bits) followed by the contour step. Each step remembers its
// success in the record, so a later analysis of the same face only sets the
// step's bit again; a failed step is retried.
#include <pthread.h>
#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "gt/brightspot.h"
#include "gt/facerecords.h"
#include "zbkit/facerecords.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/jobpool.h"
#include "gt/rect.h"

namespace {

int32_t Round10(int64_t v) { return static_cast<int32_t>(RoundShift64(v, 10)); }
int32_t Round16(int64_t v) { return static_cast<int32_t>(RoundShift64(v, 16)); }

// The running result of the analysis: an error replaces it; a 0 or 97
// replaces it unless it is already 0.
struct Folded {
  // Starting at not applicable means that an analysis in which no step folds a result reports just
  // that.
  int32_t R = ZB_NOT_APPLICABLE;
  void Fold(int32_t r) { R = FoldAnalysisResult(R, r); }
};

bool HasBox(const GtRect& r) { return r.width != 0 && r.height != 0; }

// An id of 0 does not prove a record free, because faces may be numbered from 0. Face 0's used
// record is told apart by its paths or by a non-zero word in its results.
bool IsFreeRecord(const FaceAnalysis& a) {
  if (a.id != 0 || a.mouthUpperPath != nullptr || a.mouthLowerPath != nullptr ||
      a.mouthCentrePath != nullptr) {
    return false;
  }
  // Every field from teethLeft on is a 32-bit word, with no padding between.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&a.teethLeft);
  // Covers the fields from teethLeft to applicableEffects inclusive, so a result field declared
  // outside that span would not be seen by this test.
  const size_t n = offsetof(FaceAnalysis, applicableEffects) + sizeof(a.applicableEffects) -
                   offsetof(FaceAnalysis, teethLeft);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Returns the face's existing record or claims the first free one. It does not grow the cache;
// ZbBeautifierAnalyzeFaces does that beforehand. Null means no room, and AnalyzeFaceFeatures then
// skips the face.
FaceAnalysis* AssignRecord(ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr || b->faceAnalysisCount <= 0) return nullptr;
  FaceAnalysis* found = FindFaceAnalysis(b, id);
  if (found != nullptr) return found;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (IsFreeRecord(b->faceAnalysis[i])) {
      b->faceAnalysis[i].id = id;
      return &b->faceAnalysis[i];
    }
  }
  return nullptr;
}

// Adapts LocateIris to the thread signature. The outcome travels in the job's status, not in the
// return value.
void* LocateIrisThread(void* job) {
  LocateIris(static_cast<IrisSearchJob*>(job));
  return nullptr;
}

// Makes an eye record relative to the face rectangle (sign -1) or back into
// image coordinates (+1). Region and iris x move with the face's x; the
// iris y and the reserved word with its y; the two lid lines with the
// coordinate they measure: y for roll classes 0 and 180, x for 90 and -90.
void ShiftEyeRecord(EyeRecord* e, const GtRect& face, int32_t rollClass, int32_t sign,
                    bool lids) {
  // With the face at x 100, an iris at x 130 is stored as 30 by sign -1, and sign +1 gives 130
  // again.
  const int32_t dx = sign * face.x, dy = sign * face.y;
  e->regionX += dx;
  e->irisX += dx;
  e->regionY += dy;
  e->reserved += dy;
  e->irisY += dy;
  if (lids) {
    const int32_t dl = (rollClass == 90 || rollClass == -90) ? dx : dy;
    e->upperLid += dl;
    e->lowerLid += dl;
  }
}

// The eye step: both irises on two threads, then the pair test.
// threadFailed is set when a thread could not be started.
int32_t EyeStep(ZbBeautifier* b, GtImage* image, const ZbFaceInput& face, FaceAnalysis* rec,
                bool* threadFailed) {
  const int32_t W = image->width, H = image->height;
  if (ValidateRects(&face.face, &face.leftEye, &face.rightEye, W, H) == 0) {
    return ZB_INVALID_ARGUMENT;
  }
  if (!HasBox(face.leftEye) || !HasBox(face.rightEye)) return ZB_NOT_APPLICABLE;
  // Alignment to the chroma grid is done on copies, so the caller's eye boxes stay as given.
  GtRect eyes[2] = {face.leftEye, face.rightEye};
  const uint32_t family = GtFormatFamilyOf(image->format);
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) {
    AlignRectToFormat(&eyes[0], image->format);
    AlignRectToFormat(&eyes[1], image->format);
  }
  const int32_t rollClass = RollClass(face.roll);
  if (GtImageIsValid(image) == 0) return ZB_INVALID_ARGUMENT;

  // Clears what an earlier failed attempt may have left, before the threads write into these
  // records.
  rec->eyesReserved = 0;
  memset(&rec->leftEye, 0, sizeof(rec->leftEye));
  memset(&rec->rightEye, 0, sizeof(rec->rightEye));
  GtImageView view;
  memset(&view, 0, sizeof(view));
  view.image = *image;
  // The view, scratch and jobs live on this stack frame and the threads hold pointers to them, so
  // the function must not return before the joins below.
  IrisScratch scratch[2];
  memset(scratch, 0, sizeof(scratch));
  IrisSearchJob jobs[2];
  EyeRecord* outs[2] = {&rec->leftEye, &rec->rightEye};
  for (int32_t i = 0; i < 2; ++i) {
    jobs[i] = {ZB_NOT_REQUESTED, i, b->heap, &view, rollClass, face.roll, &eyes[i], outs[i],
               &scratch[i]};
  }
  pthread_t threads[2];
  bool started[2] = {false, false};
  int32_t r = ZB_OK;
  for (int32_t i = 0; i < 2; ++i) {
    jobs[i].status = 1001;
    const int32_t s = ThreadStart(&threads[i], LocateIrisThread, &jobs[i]);
    if (s == ZB_OK) {
      started[i] = true;
      continue;
    }
    if (s == ZB_NO_MEMORY) jobs[i].status = ZB_NO_MEMORY;
    // Job statuses are read further down only while r is ZB_OK, so a failed start outranks
    // whatever the first thread found.
    r = ZB_FAILED;
    *threadFailed = true;
    break;
  }
  // Both joined before any result is read; a second thread that could not
  // start leaves the first to finish on the step's data.
  for (int32_t i = 0; i < 2; ++i) {
    if (started[i]) pthread_join(threads[i], nullptr);
  }
  if (r == ZB_OK) {
    // The left eye's error is reported first; the right eye's status counts only when the left one
    // succeeded.
    r = jobs[0].status;
    if (r == ZB_OK && jobs[1].status != ZB_OK) r = jobs[1].status;
  }
  for (int32_t i = 0; i < 2; ++i) {
    // Freed before the error return, so a failed search does not leak. The scratch was zeroed, so
    // a job that did not run hands over null pointers here.
    HeapFree(b->heap, scratch[i].leftEdgeByRow);
    HeapFree(b->heap, scratch[i].rightEdgeByRow);
  }
  if (r != ZB_OK) return r;

  // After a rejection the records stay filled, still in image coordinates. eyesValid 0 keeps the
  // catchlight step from using them and lets the next analysis try again.
  if (!IrisPairAccepted(rec->leftEye, rec->rightEye)) {
    rec->eyesValid = 0;
    return ZB_NOT_APPLICABLE;
  }
  rec->eyesFaceWidth = face.face.width;
  // Stored relative to the face's corner, so a later step can place the eyes by adding the face
  // position it is given. This must happen once per search, after the pair test.
  ShiftEyeRecord(&rec->leftEye, face.face, rollClass, -1, true);
  ShiftEyeRecord(&rec->rightEye, face.face, rollClass, -1, true);
  rec->eyesValid = 1;
  return ZB_OK;
}

bool SquareInImage(const GtRect& s, int32_t W, int32_t H) { return RectInImage(&s, W, H) != 0; }

// The catchlight step: the iris geometry of the eye pair, refined by a
// mirror search of the darker eye against the other, and the highlight spot
// of each eye. Runs on the eye records the eye step accepted.
void CatchlightStep(ZbBeautifier* b, GtImage* image, const ZbFaceInput& face, FaceAnalysis* rec,
                    Folded* R) {
  const int32_t W = image->width, H = image->height;
  // The catchlight works on its own copy of the eye pair, so moving an iris here does not change
  // the records used for eye enlargement.
  rec->catchlightEyesReserved = rec->eyesReserved;
  rec->catchlightLeftEye = rec->leftEye;
  rec->catchlightRightEye = rec->rightEye;
  rec->catchlightFaceWidth = rec->eyesFaceWidth;
  // Stays 0 on the two early returns below, so those cases are tried again at the next analysis.
  rec->catchlightDone = 0;
  rec->catchlightValid = 0;
  if (ValidateRects(&face.face, &face.leftEye, &face.rightEye, W, H) == 0) {
    R->Fold(ZB_INVALID_ARGUMENT);
    return;
  }
  if (!HasBox(face.leftEye) || !HasBox(face.rightEye)) {
    R->Fold(ZB_NOT_APPLICABLE);
    return;
  }
  // Working copy in image coordinates.
  EyeRecord eye[2] = {rec->catchlightLeftEye, rec->catchlightRightEye};
  const int32_t rollClass = RollClass(face.roll);
  for (EyeRecord& e : eye) {
    // The lid lines are left relative, since nothing below reads them from the working copy.
    ShiftEyeRecord(&e, face.face, rollClass, 1, false);
    GtRect region = {e.regionX, e.regionY, e.regionWidth, e.regionHeight};
    AlignRectToFormat(&region, image->format);
    e.regionX = region.x;
    e.regionY = region.y;
    e.regionWidth = region.width;
    e.regionHeight = region.height;
  }
  // This result stands when a function slot is empty or when either iris square leaves the image.
  int32_t r = ZB_NOT_APPLICABLE;
  if (b->mirrorCorrelation != nullptr && b->lumaCompare != nullptr) {
    const int32_t rl = eye[0].irisRadius, rr = eye[1].irisRadius;
    // Both squares share the mean radius so that they can be correlated: radii 10 and 13 give s 11
    // and side 23. The unsigned sum avoids signed overflow.
    const int32_t s = static_cast<int32_t>((static_cast<uint32_t>(rl) + static_cast<uint32_t>(rr)) / 2);
    const int32_t side = 2 * s + 1;
    const GtRect Sl = {eye[0].irisX - s, eye[0].irisY - s, side, side};
    const GtRect Sr = {eye[1].irisX - s, eye[1].irisY - s, side, side};
    if (s >= 0 && side > 0 && SquareInImage(Sl, W, H) && SquareInImage(Sr, W, H)) {
      const int32_t c0 = b->mirrorCorrelation(b, image, &Sl, &Sr);
      const int32_t which = b->lumaCompare(b, image, &Sl, &Sr);
      if (GtImageIsValid(image) == 0 || (which != 1 && which != 2)) {
        // Without a usable comparison there is no search, and the correlation of the unshifted
        // squares decides alone.
        r = c0 < 205 ? ZB_NOT_APPLICABLE : ZB_OK;
      } else {
        // which 1: the right eye is searched against the left; 2: the other
        // way round.
        EyeRecord& searched = which == 1 ? eye[1] : eye[0];
        const GtRect& fixed = which == 1 ? Sl : Sr;
        // About a tenth of the side per step, but at least 1, since a step of 0 would never end
        // the loops: side 23 gives 2.
        const int32_t step = std::max(side / 10, 1);
        // These are corners, not centres. Corners from iris - 2s to iris put the candidate's
        // centre from iris - s to iris + s. The 64-bit counters keep the loops from overflowing
        // near the ends of the int32 range.
        const int64_t x0 = int64_t{searched.irisX} - 2 * s, y0 = int64_t{searched.irisY} - 2 * s;
        int32_t best = -1024;
        GtRect bestSquare = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), side, side};
        for (int64_t y = y0; y <= searched.irisY; y += step) {
          for (int64_t x = x0; x <= searched.irisX; x += step) {
            const GtRect cand = {static_cast<int32_t>(x), static_cast<int32_t>(y), side, side};
            // A candidate that leaves the image is not evaluated.
            if (!SquareInImage(cand, W, H)) continue;
            const int32_t c = b->mirrorCorrelation(b, image, &fixed, &cand);
            // The strict comparison keeps the first of equally good candidates in row order.
            if (c > best) {
              best = c;
              bestSquare = cand;
            }
          }
        }
        // The search may fail to beat c0, because the unshifted square can fall between grid
        // steps: with s 11 and step 2 it lies 11 from the start, an odd distance.
        if (best <= c0) {
          r = c0 < 205 ? ZB_NOT_APPLICABLE : ZB_OK;
        } else if (c0 < 205 || best < 410) {
          r = ZB_NOT_APPLICABLE;
        } else {
          // Passing and moving are separate tests. With c0 300 and best 700 the gain is 400 and
          // the iris moves; with c0 500 and best 700 the gain is 200, so the step passes but the
          // iris stays.
          if (best > 676 && best - c0 > 205) {
            // Adding s turns the square's corner back into its centre.
            searched.irisX = bestSquare.x + s;
            searched.irisY = bestSquare.y + s;
          }
          r = ZB_OK;
        }
      }
    }
  }
  // The catchlight records, relative to the face rectangle.
  EyeRecord* outs[2] = {&rec->catchlightLeftEye, &rec->catchlightRightEye};
  // Written even when the pair did not qualify. The region is the iris square cut to the face:
  // relative iris x 95, radius 11 and face width 100 give regionX 84 and width min(23, 16) = 16.
  for (int32_t i = 0; i < 2; ++i) {
    EyeRecord* o = outs[i];
    const int32_t radius = o->irisRadius;
    o->irisX = eye[i].irisX - face.face.x;
    o->irisY = eye[i].irisY - face.face.y;
    o->regionX = std::max(o->irisX - radius, 0);
    o->regionY = std::max(o->irisY - radius, 0);
    o->regionWidth = std::min(2 * radius + 1, face.face.width - o->regionX);
    o->regionHeight = std::min(2 * radius + 1, face.face.height - o->regionY);
  }
  // From here on the verdict is kept, including a not applicable one: AnalyzeFaceFeatures does not
  // run this step again for the record once this is set.
  rec->catchlightDone = 1;
  if (r == ZB_OK) {
    rec->catchlightValid = 1;
    GtPoint spots[2];
    const GtRect regions[2] = {{eye[0].regionX, eye[0].regionY, eye[0].regionWidth, eye[0].regionHeight},
                               {eye[1].regionX, eye[1].regionY, eye[1].regionWidth, eye[1].regionHeight}};
    // The spots are searched in the aligned eye regions, which the mirror search does not move.
    const int32_t a = SelectLabelRegions(b->heap, image, &regions[0], &spots[0]);
    const int32_t c = SelectLabelRegions(b->heap, image, &regions[1], &spots[1]);
    // The highlights are stored as a pair. If either search fails they keep their former values,
    // yet the effect still counts as applicable.
    if (a == ZB_OK && c == ZB_OK) {
      rec->leftHighlight = {spots[0].x - face.face.x, spots[0].y - face.face.y};
      rec->rightHighlight = {spots[1].x - face.face.x, spots[1].y - face.face.y};
    }
    rec->applicableEffects |= 1u << ZB_EFFECT_CATCHLIGHT;
  }
  R->Fold(r);
}

// The cheek rectangles below the two eye boxes.
void BlushStep(const ZbFaceInput& face, FaceAnalysis* rec, int32_t W, int32_t H, Folded* R) {
  if (ValidateRects(&face.face, &face.leftEye, &face.rightEye, W, H) == 0) {
    R->R = ZB_INVALID_ARGUMENT;
    return;
  }
  if (!HasBox(face.leftEye) || !HasBox(face.rightEye)) {
    R->Fold(ZB_NOT_APPLICABLE);
    return;
  }
  int32_t angle = face.roll, d = 0;
  RectPairAngle(&face.leftEye, &face.rightEye, face.roll, &angle, &d);
  // Offsets in 1024ths of d: 0.6 d along the face and 0.25 d outwards. For d 100 that is 60 and
  // 25.
  const int64_t a = Round10(614 * int64_t{d}), bb = Round10(256 * int64_t{d});
  const int32_t k = NegatedAngleStep(angle);
  const int64_t c = kCos5Q16[k], s = kSin5Q16[k];
  const GtRect& A = face.leftEye;
  const GtRect& B = face.rightEye;
  // The half sizes cancel, so this is the eye box shifted and not resized. Where k selects cosine
  // 65536 and sine 0, the left cheek lies 25 to the left and 60 below its eye box for d 100, and
  // the right cheek 25 to the right and 60 below.
  rec->leftCheekRect = {A.x + A.width / 2 + Round16(s * a) - Round16(c * bb) - A.width / 2,
                        A.y + A.height / 2 + Round16(c * a) + Round16(s * bb) - A.height / 2,
                        A.width, A.height};
  rec->rightCheekRect = {B.x + B.width / 2 + Round16(s * a) + Round16(c * bb) - B.width / 2,
                         B.y + B.height / 2 + Round16(c * a) - Round16(s * bb) - B.height / 2,
                         B.width, B.height};
  rec->blushFaceWidth = face.face.width;
  rec->blushDone = 1;
  rec->applicableEffects |= 1u << ZB_EFFECT_BLUSH;
  R->Fold(ZB_OK);
}

enum class MakeUp { kMascara, kEyeshadow, kLipstick };

// Decides whether a make-up effect can be applied and remembers a yes in the record; it computes
// no geometry. On refusal the done flag stays 0, so the test is repeated next time.
void MakeUpStep(MakeUp kind, const ZbFaceInput& face, const GtImage* image, FaceAnalysis* rec,
                Folded* R) {
  uint32_t* done;
  int32_t* width;
  int32_t bit;
  switch (kind) {
    case MakeUp::kMascara:
      done = &rec->mascaraDone;
      width = &rec->mascaraFaceWidth;
      bit = ZB_EFFECT_MASCARA;
      break;
    case MakeUp::kEyeshadow:
      done = &rec->eyeshadowDone;
      width = &rec->eyeshadowFaceWidth;
      bit = ZB_EFFECT_EYESHADOW;
      break;
    default:
      done = &rec->lipstickDone;
      width = &rec->lipstickFaceWidth;
      bit = ZB_EFFECT_LIPSTICK;
      break;
  }
  // A remembered step just restores its bit, which was cleared at the start of this analysis; it
  // folds no result.
  if (*done != 0) {
    rec->applicableEffects |= 1u << bit;
    return;
  }
  if (ValidateRects(&face.face, &face.leftEye, &face.rightEye, image->width, image->height) == 0) {
    R->R = ZB_INVALID_ARGUMENT;
    return;
  }
  const bool eyes = HasBox(face.leftEye) && HasBox(face.rightEye);
  // Mascara also needs landmarks, while the other two need a valid image.
  if (kind == MakeUp::kMascara) {
    if (!eyes || face.landmarkCount == 0) {
      R->Fold(ZB_NOT_APPLICABLE);
      return;
    }
  } else {
    if (GtImageIsValid(image) == 0) {
      R->R = ZB_INVALID_ARGUMENT;
      return;
    }
    if (!eyes) {
      R->Fold(ZB_NOT_APPLICABLE);
      return;
    }
  }
  *done = 1;
  *width = face.face.width;
  rec->applicableEffects |= 1u << bit;
  R->Fold(ZB_OK);
}

}  // namespace

int32_t FoldAnalysisResult(int32_t running, int32_t step) {
  // An error replaces the running result but does not stick: ZB_OK, then an error, then not
  // applicable ends as not applicable. That is why a failed thread start is tracked separately in
  // AnalyzeFaceFeatures.
  if (step != ZB_OK && step != ZB_NOT_APPLICABLE) return step;
  return running == ZB_OK ? ZB_OK : step;
}

int32_t MouthPatchScale(int32_t W, int32_t H) {
  // The longer side in units of 1024, rounded to nearest and at least 1: 640x480 is raised to 1024
  // and gives 1, while 4000x3000 gives ((7 + 1) >> 1) = 4.
  const int64_t m = std::max({int64_t{W}, int64_t{H}, int64_t{1024}});
  return static_cast<int32_t>(NearestPowerOfTwo(static_cast<int32_t>(((m >> 9) + 1) >> 1)));
}

int32_t MouthPatchAngle(const GtRect& eyeA, const GtRect& eyeB, int32_t roll) {
  int32_t angle = roll;
  RectPairAngle(&eyeA, &eyeB, roll, &angle, nullptr);
  // A small tilt is taken as upright: 7 becomes 0, 8 stays 8.
  return angle >= -7 && angle <= 7 ? 0 : angle;
}

bool IrisPairAccepted(const EyeRecord& l, const EyeRecord& r) {
  const int64_t r1 = l.irisRadius, r2 = r.irisRadius;
  // Also keeps s5, the divisor below, from being zero.
  if (r1 <= 0 || r2 <= 0) return false;
  const int64_t dx = int64_t{l.irisX} - r.irisX, dy = int64_t{l.irisY} - r.irisY;
  const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
  // The squared distance is capped so that it fits the 32-bit root instead of wrapping to a small
  // value.
  const uint64_t d = Isqrt32(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2));
  const uint64_t s5 = static_cast<uint64_t>(5 * (r1 + r2));
  const uint64_t diff = static_cast<uint64_t>(r1 > r2 ? r1 - r2 : r2 - r1);
  const uint64_t ratio = d * 10 / s5;
  // The radii must be similar and the distance must fit them. Radii 10 and 12 give s5 110 and 2 *
  // 1000 / 110 = 18, which passes; distances from 77 to 153 are then accepted, because 76 gives
  // ratio 6 and 154 gives 14.
  return diff * 1000 / s5 < 60 && ratio >= 7 && ratio <= 13;
}

// A zeroed record matches id 0, so a lookup for 0 may return one that has not been analysed yet.
// The pointer goes stale when ZbBeautifierAnalyzeFaces grows the cache.
FaceAnalysis* FindFaceAnalysis(ZbBeautifier* b, int32_t id) {
  if (b == nullptr || b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

// Runs the steps for each face that has a record, then the contour step. A non-zero full runs them
// whatever the effect levels are; otherwise a step runs when a level that depends on it is set.
int32_t AnalyzeFaceFeatures(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                            uint32_t full) {
  if (b == nullptr || image == nullptr || (count > 0 && faces == nullptr)) {
    return ZB_INVALID_ARGUMENT;
  }
  Folded R;
  bool threadFailed = false;
  const int32_t W = image->width, H = image->height;
  for (int32_t i = 0; i < count; ++i) {
    const ZbFaceInput& face = faces[i];
    FaceAnalysis* rec = AssignRecord(b, face.id);
    if (rec == nullptr) continue;
    const bool hasEyes = HasBox(face.leftEye) && HasBox(face.rightEye);
    // The bits are rebuilt on each analysis, while the done and valid flags in the record persist
    // and spare the work.
    rec->applicableEffects = 0;
    uint32_t& mask = rec->applicableEffects;

    // Effects that need no analysis of their own.
    if (full) {
      mask = (1u << ZB_EFFECT_SKIN_SMOOTHING) | (1u << ZB_EFFECT_SKIN_TONING) |
             (1u << ZB_EFFECT_BLEMISH);
      R.Fold(ZB_OK);
    } else {
      const struct {
        uint32_t level;
        int32_t bit;
      } base[] = {{b->smoothingLevel, ZB_EFFECT_SKIN_SMOOTHING},
                  {b->toningLevel, ZB_EFFECT_SKIN_TONING},
                  {b->blemishLevel, ZB_EFFECT_BLEMISH}};
      for (const auto& e : base) {
        if (e.level != 0) {
          mask |= 1u << e.bit;
          R.Fold(ZB_OK);
        }
      }
    }

    // Mouth.
    if (full || b->teethWhiteningLevel != 0 || b->lipstickLevel != 0) {
      if (rec->teethFound == 1) {
        mask |= 1u << ZB_EFFECT_TEETH_WHITENING;
      } else {
        FaceWork work;
        memset(&work, 0, sizeof(work));
        // The mouth step gets its own copy of the face, so the size set on the next line does not
        // reach the caller's record.
        work.input = face;
        work.input.size = kZbFaceInputSize;
        work.isFace = 1;
        const int32_t r = AnalyzeMouth(b, image, &work, rec);
        if (r == ZB_OK) mask |= 1u << ZB_EFFECT_TEETH_WHITENING;
        R.Fold(r);
      }
    }

    // Eyes, then the catchlight geometry on the accepted pair.
    if (full || b->eyesEnlargementLevel != 0 || b->catchlightLevel != 0) {
      if (rec->eyesValid != 0) {
        mask |= 1u << ZB_EFFECT_EYES_ENLARGEMENT;
      } else {
        const int32_t r = EyeStep(b, image, face, rec, &threadFailed);
        if (r == ZB_OK) mask |= 1u << ZB_EFFECT_EYES_ENLARGEMENT;
        R.Fold(r);
      }
      // Tested after the eye step, since that step may just have produced the pair the catchlight
      // needs.
      if (rec->catchlightDone != 0) {
        if (rec->catchlightValid == 1) mask |= 1u << ZB_EFFECT_CATCHLIGHT;
      } else if (rec->eyesValid == 1) {
        CatchlightStep(b, image, face, rec, &R);
      }
    }

    // Cheeks.
    if (full || b->blushLevel != 0) {
      if (rec->blushDone != 0) {
        mask |= 1u << ZB_EFFECT_BLUSH;
      } else {
        BlushStep(face, rec, W, H, &R);
      }
    }

    if (full || b->mascaraLevel != 0) MakeUpStep(MakeUp::kMascara, face, image, rec, &R);
    if (full || b->eyeshadowLevel != 0) MakeUpStep(MakeUp::kEyeshadow, face, image, rec, &R);
    if (full || b->lipstickLevel != 0) MakeUpStep(MakeUp::kLipstick, face, image, rec, &R);

    // Effects that need only the eye boxes.
    if (hasEyes) {
      const struct {
        uint32_t level;
        int32_t bit;
      } boxBits[] = {{b->eyesEnhancementLevel, ZB_EFFECT_EYES_ENHANCEMENT},
                     {b->deflashLevel, ZB_EFFECT_DEFLASH},
                     {b->eyelinerLevel, ZB_EFFECT_EYELINER},
                     {b->liplinerLevel, ZB_EFFECT_LIPLINER},
                     {b->lipSharpeningLevel, ZB_EFFECT_LIPSHARPENING},
                     {b->eyeCirclesLevel, ZB_EFFECT_EYE_CIRCLES}};
      for (const auto& e : boxBits) {
        if (full || e.level != 0) {
          mask |= 1u << e.bit;
          R.Fold(ZB_OK);
        }
      }
    }
  }

  // Runs once on the whole face array, after the loop has given the faces their records.
  if (full || b->slimmingLevel != 0) {
    R.Fold(EstimateFaceContour(b, image, faces, count, b->faceAnalysis));
  }
  // A thread that could not be started fails the whole analysis, whatever
  // later steps found.
  return threadFailed ? ZB_FAILED : R.R;
}

// ---------------------------------------------------------------------------
// AnalyzeFaces.

namespace {

// A face ranks before another when it has both eye boxes and the other has
// not; otherwise when its face rectangle is larger.
bool RanksBefore(const ZbFaceInput& a, const ZbFaceInput& o) {
  const bool ea = HasBox(a.leftEye) && HasBox(a.rightEye);
  const bool eo = HasBox(o.leftEye) && HasBox(o.rightEye);
  if (ea != eo) return ea;
  // Multiplied in 64 bits, since large rectangles would overflow 32: 70000 x 70000 is 4.9 billion.
  const uint64_t areaA = static_cast<uint64_t>(static_cast<uint32_t>(a.face.width)) *
                         static_cast<uint32_t>(a.face.height);
  const uint64_t areaO = static_cast<uint64_t>(static_cast<uint32_t>(o.face.width)) *
                         static_cast<uint32_t>(o.face.height);
  return areaA > areaO;
}

const ZbFaceInput* FaceWithId(const ZbFaceInput* faces, int32_t count, int32_t id) {
  for (int32_t i = 0; i < count; ++i) {
    if (faces[i].id == id) return &faces[i];
  }
  return nullptr;
}

}  // namespace

// Analyses the faces with every step enabled and, if ids is given, returns the face ids in order
// of rank. Arguments are checked before the image is bound, so the early refusals have no image
// change to undo.
int32_t ZbBeautifierAnalyzeFaces(ZbBeautifier* b, GtImage* image, ZbFaceInput* callerFaces,
                                 int32_t count, int32_t* ids) {
  if (b == nullptr || image == nullptr || callerFaces == nullptr || count == 0) {
    return ZB_INVALID_ARGUMENT;
  }
  b->autoIds = 0;
  b->calledMethods |= kZbCalledAnalyzeFaces;
  bool allZero = true;
  for (int32_t i = 0; i < count; ++i) allZero = allZero && callerFaces[i].id == 0;
  // Zero ids throughout mean that the caller did not number the faces. Otherwise ids must be
  // distinct, so a single 0 beside other ids is fine, but two zeros are refused.
  if (allZero) {
    b->autoIds = 1;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = i + 1; j < count; ++j) {
        if (callerFaces[i].id == callerFaces[j].id) return ZB_INVALID_ARGUMENT;
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const ZbFaceInput& f = callerFaces[i];
    if (ValidateRects(&f.face, &f.leftEye, &f.rightEye, image->width, image->height) == 0) {
      return ZB_INVALID_ARGUMENT;
    }
  }
  b->boundImageSwapped = 0;
  int32_t result = BindImage(b, 0, nullptr, image, nullptr, nullptr);
  if (result != ZB_OK) return result;
  // The image now carries the NV12 label for the steps that follow. Every later exit has to pass
  // through done, which restores the pixels and the format.
  if (b->boundImageSwapped) image->format = GT_FORMAT_NV12;

  Heap* heap = b->heap;
  ZbFaceInput* faces = callerFaces;
  ZbFaceInput* numbered = nullptr;
  int32_t added = 0;
  if (count > 0 && b->autoIds) {
    // Faces without ids are numbered 0, 1, 2, ... in array order, as Process
    // numbers them, so each keeps a record of its own and a later Process
    // with the same faces finds it.
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(ZbFaceInput);
    // The heap takes a 32-bit size, so a larger request is treated as out of memory instead of
    // being cut short.
    numbered = bytes <= UINT32_MAX
                   ? static_cast<ZbFaceInput*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)))
                   : nullptr;
    if (numbered == nullptr) {
      result = ZB_NO_MEMORY;
      goto done;
    }
    memcpy(numbered, callerFaces, static_cast<size_t>(bytes));
    // Numbering goes into a copy; the caller's array keeps its zero ids and learns the numbers
    // through ids.
    for (int32_t i = 0; i < count; ++i) numbered[i].id = i;
    faces = numbered;
  }

  // Grow the cache by one record per face that has none yet.
  for (int32_t i = 0; i < count; ++i) {
    if (FindFaceAnalysis(b, faces[i].id) == nullptr || b->faceAnalysisCount <= 0) ++added;
  }
  if (added > 0) {
    const int64_t newCount = int64_t{b->faceAnalysisCount} + added;
    const uint64_t bytes = static_cast<uint64_t>(newCount) * sizeof(FaceAnalysis);
    FaceAnalysis* grown =
        bytes <= UINT32_MAX ? static_cast<FaceAnalysis*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)))
                            : nullptr;
    if (grown == nullptr) {
      result = ZB_NO_MEMORY;
      goto done;
    }
    // Zeroed records are what AssignRecord recognises as free.
    memset(grown, 0, static_cast<size_t>(bytes));
    if (b->faceAnalysis != nullptr && b->faceAnalysisCount > 0) {
      // A plain byte copy hands the path pointers over to the new array, so just the old array is
      // freed and not the paths it refers to.
      memcpy(grown, b->faceAnalysis, static_cast<size_t>(b->faceAnalysisCount) * sizeof(FaceAnalysis));
    }
    HeapFree(heap, b->faceAnalysis);
    b->faceAnalysis = grown;
    b->faceAnalysisCount = static_cast<int32_t>(newCount);
  }

  result = AnalyzeFaceFeatures(b, image, faces, count, 1);

  // Inner-lip points into the caller's landmark arrays.
  for (int32_t i = 0; i < count; ++i) {
    FaceWork work;
    memset(&work, 0, sizeof(work));
    work.input = faces[i];
    work.isFace = 1;
    work.landmarksUsable = LandmarksUsable(b, &work.input) ? 1 : 0;
    // work is local, but its landmark pointer is the caller's, so the completed points outlive
    // this loop. This runs even when the analysis above reported an error.
    if (work.landmarksUsable == 1) CompleteLandmarks(b, &work, 1, 1024, 1024);
  }

  if (ids != nullptr) {
    for (int32_t i = 0; i < count; ++i) ids[i] = faces[i].id;
    // Sorts the ids in place while faces keeps its order, so faces must be looked up by id and not
    // by index. With eyes on each face and areas 100, 400 and 900 for ids 0, 1 and 2, the order
    // goes 1 0 2 and ends as 2 1 0.
    for (int32_t i = 1; i < count; ++i) {
      for (int32_t j = 0; j < i; ++j) {
        const ZbFaceInput* fi = FaceWithId(faces, count, ids[i]);
        const ZbFaceInput* fj = FaceWithId(faces, count, ids[j]);
        if (fi != nullptr && fj != nullptr && RanksBefore(*fi, *fj)) std::swap(ids[i], ids[j]);
      }
    }
  }

// Success comes through here as well; numbered is still null when the caller supplied ids.
done:
  HeapFree(heap, numbered);
  if (b->boundImageSwapped) {
    SwapChromaPairs(image);
    image->format = GT_FORMAT_NV21;
  }
  return result;
}
