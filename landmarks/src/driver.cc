// The fitting driver: per face, the start (initial pose or the tracked
// shape), the level-1 passes, the re-initialisation from fitted eyes, levels
// 2 to 4, the shape-space projections and pose, and the output.
#include <string.h>

#include "lmx_internal.h"

// Weights for ComputePose, one for each entry of coeffs24. Their order must match the level-2
// shape space that fills those coefficients.
const int32_t kLmxPoseWeightsA[24] = {133, 173, -50, -266, -462, 263, 193, 138,
                                      75,  2,   -7,  -32,  -86,  -99, 50,  229,
                                      -48, -40, 4,   133,  -288, 10,  32,  -218};
const int32_t kLmxPoseWeightsB[24] = {2,    -73,  137,  -596, 397, 183, -142, 41,
                                      327,  -49,  -264, 67,   -410, 39, -196, 360,
                                      -538, -450, -50,  -88,  -213, 885, -281, 3};

namespace {

// Two 32-bit words (x, y) per point; 62 points take 2 * 62 * 4 = 496 bytes.
constexpr uint32_t kShapeBytes = 2 * kLmxPointCount * sizeof(int32_t);

// The accepted list ends at a zero entry, so the format value 0 can never match.
bool FormatAccepted(GtFormat f) {
  for (const GtFormat* p = kLmxAcceptedFormats; *p; ++p) {
    if (*p == f) return true;
  }
  return false;
}

// Zero stands for a missing coordinate, so an eye lying exactly on column or row 0 also counts as
// not given. One zero word is enough to reject both eyes.
bool EyesGiven(const LmxFaceInput& in) {
  return in.leftEyeX != 0 && in.leftEyeY != 0 && in.rightEyeX != 0 && in.rightEyeY != 0;
}

bool AnyEyeWordZero(const LmxFaceInput& in) { return !EyesGiven(in); }

// Weighted sums of coeffs24, so a level-2 projection has to come first. Each product is shifted
// down by 10 before it is added and the sum by 16 at the end: weight 133 with coefficient 1048576
// adds 136192, which alone gives 2. The 64-bit sums keep the products from overflowing.
void ComputePose(LmxFaceState* st) {
  int64_t a = 0, b = 0;
  for (int i = 0; i < 24; ++i) {
    a += (static_cast<int64_t>(kLmxPoseWeightsA[i]) * st->coeffs24[i]) >> 10;
    b += (static_cast<int64_t>(kLmxPoseWeightsB[i]) * st->coeffs24[i]) >> 10;
  }
  st->poseA = static_cast<int32_t>(a >> 16);
  st->poseB = static_cast<int32_t>(b >> 16);
}

// Clears the coefficients of one level, then projects into them. The level's model must be
// present: callers check models[1] and models[2] first. A level other than 1 or 2 is handled as 3.
void Project(LmxFaceNode* node, const LmxModelLevel* const* models, int32_t level) {
  LmxFaceState* st = node->state;
  if (level == 1) {
    const LmxLevel1Model& m = models[0]->l1;
    memset(st->coeffs12, 0, sizeof(st->coeffs12));
    LmxProjectShape(node, m.shapeModel, st->coeffs12, 12, m.patchMeanShape, m.patchCentreX,
                    m.patchCentreY, 1);
  } else if (level == 2) {
    const LmxLevel2Model& m = models[1]->l2;
    memset(st->coeffs24, 0, sizeof(st->coeffs24));
    LmxProjectShape(node, m.shapeSpace, st->coeffs24, 24, m.patchMeanShape, m.patchCentreX,
                    m.patchCentreY, 2);
  } else {
    const LmxLevel3Model& m = models[2]->l3;
    memset(st->coeffs36, 0, sizeof(st->coeffs36));
    LmxProjectShape(node, m.shapeSpace, st->coeffs36, 36, m.patchMeanShape, m.patchCentreX,
                    m.patchCentreY, 3);
  }
}

// What happened to one face during this call; the steps at the face's end use it to choose which
// projections and smoothing still apply.
struct FaceRun {
  bool fresh = false;
  bool poseWithoutEyes = false;
  bool shifted = false;
  bool level1Refused = false;  // a level-1 crop refusal ended the face
  // Indexed by level number, so entry 0 stays unused.
  bool failed[5] = {};         // per level
};

// One level-1 pass as the driver runs it: -6 marks the face too small.
// Returns true when the face goes on.
bool Level1Pass(const GtImage* image, LmxFaceNode* node, const LmxModelLevel* const* models,
                int32_t pass, int32_t trackById, bool clearScore, FaceRun* run,
                int32_t* result) {
  const int32_t r = LmxLevelStep(image, node, models, 1, pass, trackById);
  if (r == ZB_OK) return true;
  // A refused crop ends this face but not the frame: the result becomes ZB_OK so that LmxProcess
  // goes on to the next face, and status 3 carries the reason.
  if (r == ZB_UNSUPPORTED) {
    node->status = 3;
    *result = ZB_OK;
    run->level1Refused = true;
  } else {
    *result = r;
  }
  run->failed[1] = true;
  // A zero score makes the next tracked call start again from the initial pose instead of reusing
  // this shape.
  if (clearScore) node->state->residualScore = 0;
  return false;
}

// Runs one face from start to projections. Shapes are held in 1/1024 pixel while the input eyes
// and mouth are whole pixels, hence the factors of 1024 below. The start buffer comes from the
// face's heap and must be freed on every way out.
int32_t ProcessFace(LmxDetector* d, const GtImage* image, LmxFaceNode* node) {
  const LmxModelLevel* const* models = d->levelModels;
  const LmxLevel1Model* l1 = &models[0]->l1;
  int32_t* start = static_cast<int32_t*>(HeapAlloc(node->heap, kShapeBytes));
  if (!start) return ZB_NO_MEMORY;
  memset(start, 0, kShapeBytes);
  FaceRun run;
  int32_t result = ZB_OK;
  const int32_t track = d->trackById ? 1 : 0;
  int32_t passes[3];
  int32_t passCount = 0;
  bool reuse = false;
  const bool tracked = node->state && d->trackById;
  const int32_t S = tracked ? node->state->residualScore : 0;
  // The old shape is reused only for scores 1 to 1300; zero means there is no usable earlier fit.
  if (!tracked || S == 0 || S > 1300) {
    const int32_t r = LmxInitialPose(node, l1, d->faceSizePercent, d->preciseEyes);
    if (r < 0) {
      HeapFree(node->heap, start);
      return r;
    }
    LmxPlaceMeanShape(node->state);
    run.fresh = true;
    // Stays false when a tracked face restarts because its score passed 1300; this later affects
    // whether the fitted mouth replaces the given one.
    run.poseWithoutEyes = (!tracked || S == 0) && r == LMX_FITTED_SMALL;
    passes[passCount++] = 0;
    passes[passCount++] = 1;
  } else {
    reuse = true;
    memcpy(start, node->state->shape, kShapeBytes);
    // A reused shape gets level-1 pass 0 only in this score band. Outside it, and with both eyes
    // given, no level-1 pass runs and fitting goes straight to level 2.
    if (S >= 901 && S <= 1000) passes[passCount++] = 0;
  }
  // Taken only now, because a new face may have no state until the initial pose has run.
  LmxFaceState* st = node->state;
  LmxFaceInput& in = node->input;
  if (reuse) {
    int32_t lx, ly, rx, ry;
    LmxEyeCentres(st->shape, &lx, &ly, &rx, &ry);
    // Coinciding eye centres have no direction, so the angle is set to 0 without calling LmxAtan2.
    st->roll = (lx == rx && ly == ry) ? 0 : LmxAtan2(ry - ly, rx - lx);
    if (track && EyesGiven(in)) {
      const int64_t dLx = static_cast<int64_t>(in.leftEyeX) - lx, dLy = static_cast<int64_t>(in.leftEyeY) - ly;
      const int64_t dRx = static_cast<int64_t>(in.rightEyeX) - rx, dRy = static_cast<int64_t>(in.rightEyeY) - ry;
      const int64_t mx = (dLx + dRx) >> 1, my = (dLy + dRy) >> 1;
      // LmxProcess has already rejected widths and heights below 1, so the divisions below cannot
      // divide by zero.
      const uint64_t W = static_cast<uint64_t>(image->width), H = static_cast<uint64_t>(image->height);
      const uint64_t amx = static_cast<uint64_t>(mx < 0 ? -mx : mx);
      const uint64_t amy = static_cast<uint64_t>(my < 0 ? -my : my);
      int64_t addX = 0, addY = 0;
      // Small eye movements are ignored as a share of the image. At 640 x 480 both axes move when
      // the mean offset is at least 4 across and 6 down; otherwise x alone needs 7, or y alone 11,
      // and the other axis stays put. The sum of both offsets times 512 is their mean times 1024:
      // offsets 6 and 8 give 7168, which is 7 pixels.
      if ((amx * 2048) / W > 10 && (amy * 1024) / H > 10) {
        addX = (dLx + dRx) * 512;
        addY = (dLy + dRy) * 512;
      } else if ((amx * 1024) / W > 10) {
        addX = (dLx + dRx) * 512;
      } else if ((amy * 512) / H > 10) {
        addY = (dLy + dRy) * 512;
      }
      if (addX != 0 || addY != 0) {
        for (int i = 0; i < kLmxPointCount; ++i) {
          st->shape[2 * i] = static_cast<int32_t>(st->shape[2 * i] + addX);
          st->shape[2 * i + 1] = static_cast<int32_t>(st->shape[2 * i + 1] + addY);
        }
        run.shifted = true;
      }
      // Keeps the saved start equal to the shape the fit really begins from.
      memcpy(start, st->shape, kShapeBytes);
    }
  }
  node->status = 0;
  if (AnyEyeWordZero(in)) {
    // The extra pass is 1 when only pass 0 is queued, and 2 when none or both of 0 and 1 are. At
    // most three passes are queued, which is the size of the array.
    const int32_t extra = passCount == 1 ? 1 : 2;
    passes[passCount++] = extra;
  }

  bool goOn = true;
  for (int32_t k = 0; k < passCount && goOn; ++k) {
    goOn = Level1Pass(image, node, models, passes[k], track, true, &run, &result);
  }
  // A fresh start without given eyes is repeated once from the eyes just fitted. They are written
  // into the node's input, so the second initial pose and the preciseEyes step below both see them
  // as given.
  if (goOn && run.fresh && AnyEyeWordZero(in) && (st->residualScore > 800 || track)) {
    int32_t lx, ly, rx, ry, mx, my;
    LmxEyeCentres(st->shape, &lx, &ly, &rx, &ry);
    LmxMouthCentre(st->shape, &mx, &my);
    in.leftEyeX = lx;
    in.leftEyeY = ly;
    in.rightEyeX = rx;
    in.rightEyeY = ry;
    if (run.poseWithoutEyes || st->residualScore <= 900) {
      in.mouthX = mx;
      in.mouthY = my;
    }
    const int32_t r = LmxInitialPose(node, l1, d->faceSizePercent, 1);
    if (r < 0) {
      result = r;
      goOn = false;
    } else {
      LmxPlaceMeanShape(st);
      if (r == ZB_OK) {
        // The score is kept if this pass fails, unlike in the passes above.
        goOn = Level1Pass(image, node, models, 0, track, false, &run, &result);
      } else {
        node->status = 3;
        result = ZB_OK;
        goOn = false;
      }
    }
  }
  for (int32_t level = 2; level <= 4 && goOn; ++level) {
    // A level without a model is skipped, and the next one continues from the current shape.
    if (!models[level - 1]) continue;
    const int32_t r = LmxLevelStep(image, node, models, level, 0, track);
    if (r != ZB_OK) {
      run.failed[level] = true;
      // A refusal at levels 2 to 4 also lets the frame go on, but status stays 0 rather than 3.
      result = r == ZB_UNSUPPORTED ? ZB_OK : r;
      goOn = false;
    }
  }
  if (goOn) {
    node->status = 1;
    if (d->preciseEyes) {
      int32_t c[4];
      LmxEyeCentres(st->shape, &c[0], &c[1], &c[2], &c[3]);
      const int32_t given[4] = {in.leftEyeX, in.leftEyeY, in.rightEyeX, in.rightEyeY};
      for (int e = 0; e < 2; ++e) {
        for (int axis = 0; axis < 2; ++axis) {
          if (given[2 * e + axis] == 0) continue;
          // Moves the eye's six points and its six brow points together so that the eye centre
          // meets the given one, each axis on its own. Given 200 and fitted 197, the delta is 3 *
          // 1024 = 3072.
          const int32_t delta = LmxMul(LmxSub(given[2 * e + axis], c[2 * e + axis]), 1024);
          const int ring = e == 0 ? 12 : 18, brow = e == 0 ? 0 : 6;
          for (int i = 0; i < 6; ++i) {
            st->shape[2 * (ring + i) + axis] = LmxAdd(st->shape[2 * (ring + i) + axis], delta);
            st->shape[2 * (brow + i) + axis] = LmxAdd(st->shape[2 * (brow + i) + axis], delta);
          }
        }
      }
    }
  }
  // Face end.
  if (!track) {
    if (models[1] && !run.failed[2]) {
      Project(node, models, 2);
      ComputePose(st);
    }
  } else {
    // Cleared first so that a level whose projection is skipped below leaves zeros, not the last
    // frame's coefficients.
    memset(st->coeffs12, 0, sizeof(st->coeffs12));
    memset(st->coeffs24, 0, sizeof(st->coeffs24));
    memset(st->coeffs36, 0, sizeof(st->coeffs36));
    // After a fresh start the buffer is still all zero, so start[0] > 0 also limits this to reused
    // shapes. A shape shifted to the given eyes is left out, as its move was deliberate.
    if (start[0] > 0 && result == ZB_OK && !run.shifted) LmxStabilise(st, start, image->width);
    if (!run.level1Refused) {
      Project(node, models, 1);
      if (models[1] && !run.failed[2]) {
        Project(node, models, 2);
        ComputePose(st);
      }
      if (models[2] && !run.failed[3]) Project(node, models, 3);
    }
  }
  HeapFree(node->heap, start);
  return result;
}

}  // namespace

// One crop, fit and map-back round. The crop fills the transform t and the points in patch pixels,
// the level's fit refines the points, and the same t carries them back into the state's shape. The
// model for the level must not be null.
int32_t LmxLevelStep(const GtImage* image, LmxFaceNode* node, const LmxModelLevel* const* models,
                     int32_t level, int32_t passIndex, int32_t trackById) {
  int32_t side;
  const int32_t* mean;
  int32_t cx, cy;
  switch (level) {
    case 1: {
      const LmxLevel1Model& m = models[0]->l1;
      side = 96, mean = m.patchMeanShape, cx = m.patchCentreX, cy = m.patchCentreY;
      break;
    }
    case 2: {
      const LmxLevel2Model& m = models[1]->l2;
      side = 128, mean = m.patchMeanShape, cx = m.patchCentreX, cy = m.patchCentreY;
      break;
    }
    case 3: {
      const LmxLevel3Model& m = models[2]->l3;
      side = 192, mean = m.patchMeanShape, cx = m.patchCentreX, cy = m.patchCentreY;
      break;
    }
    case 4: {
      const LmxLevel4Model& m = models[3]->l4;
      side = 320, mean = m.patchMeanShape, cx = m.patchCentreX, cy = m.patchCentreY;
      break;
    }
    default:
      return ZB_UNSUPPORTED;
  }
  Heap* heap = node->heap;
  int32_t* points = static_cast<int32_t*>(HeapAlloc(heap, kShapeBytes));
  uint8_t* patch = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(side * side)));
  // Preset so that a failure of either allocation is reported; whichever one succeeded is still
  // freed below.
  int32_t result = ZB_NO_MEMORY;
  if (points && patch) {
    memset(points, 0, kShapeBytes);
    memset(patch, 0, static_cast<size_t>(side * side));
    LmxPatchTransform t;
    result = LmxCropPatch(node, image, side, patch, points, &t, mean, cx, cy, level);
    if (result == ZB_OK) {
      switch (level) {
        case 1: LmxLevel1Fit(node, &models[0]->l1, patch, points, passIndex, trackById); break;
        case 2: LmxLevel2Fit(node, &models[1]->l2, patch, points, trackById); break;
        case 3: LmxLevel3Fit(node, &models[2]->l3, patch, points); break;
        default: LmxLevel4Fit(node, &models[3]->l4, patch, points); break;
      }
      LmxMapShapeToImage(&node->input.roll, points, node->state->shape, &t, side);
    }
  }
  if (patch) HeapFree(heap, patch);
  if (points) HeapFree(heap, points);
  return result;
}

int32_t LmxProcess(LmxDetector* d, const GtImage* image) {
  if (!d || !image) return ZB_INVALID_ARGUMENT;
  if (!FormatAccepted(image->format)) return ZB_UNSUPPORTED_FORMAT;
  // Only plane 0 is read; it must describe a real buffer.
  if (image->width < 1 || image->height < 1 || !image->planes[0].data ||
      image->planes[0].stride < image->width) {
    return ZB_INVALID_ARGUMENT;
  }
  // With no faces the call succeeds but leaves frameProcessed untouched.
  if (!d->currentFaces->head) return ZB_OK;
  int32_t result = ZB_OK;
  for (LmxFaceNode* node = d->currentFaces->head; node; node = node->next) {
    result = ProcessFace(d, image, node);
    // Only a negative result stops the frame; the faces after it are not fitted.
    if (result < 0) break;
  }
  // Runs after an error too, so faces already fitted still get their output. Nodes that never got
  // a state keep their old values.
  for (LmxFaceNode* node = d->currentFaces->head; node; node = node->next) {
    const LmxFaceState* st = node->state;
    if (!st) continue;
    for (int i = 0; i < kLmxPointCount; ++i) {
      node->landmarks[i].x = LmxRound10(st->shape[2 * i]);
      node->landmarks[i].y = LmxRound10(st->shape[2 * i + 1]);
    }
    // Roll is held in 1/128 degree; the division drops the fraction. For example 25600 gives 200,
    // which wraps to -160.
    int32_t roll = st->roll / 128;
    if (roll > 180) roll -= 360;
    node->roll = roll;
    node->poseA = st->poseA;
    node->poseB = st->poseB;
  }
  d->frameProcessed = 1;
  return result;
}
