// The detection entries: validation, frame import, the still-mode flow with
// its progress reports and optional second pass, the time budget, and the
// choice of the primary face.
#include <string.h>

#include "dq_internal.h"

int32_t DqDefaultProgress(void*, int32_t, int32_t) { return 0; }

// Estimates each ladder pair's window positions as a multiple of the first pair's. For a 640x480
// region, side 22 and currentStep at most 2, a first scale of 4096 gives n = 88, step 4 and 135 *
// 95 = 12825 positions; a second of 1024 gives n = 22, step 2 and 305 * 225 = 68625, so its weight
// is 68625 / 12825 = 5.
void DqComputePairWork(DqDetector* d, const GtRect* region) {
  int64_t first = 0;
  for (int32_t p = 0; p < d->ladderCount / 2; ++p) {
    const int32_t m = p < d->ladder22Count / 2 ? 22 : 14;
    const int64_t n = (static_cast<int64_t>(d->ladder[2 * p]) * m + 512) >> 10;
    int64_t step = (n * 49 + 512) >> 10;
    if (step < 2) step = 2;
    const int64_t a = region->width - n - 2 * step - 3, b = region->height - n - 2 * step - 3;
    int64_t s = step > d->currentStep ? step : d->currentStep;
    if (s < 1) s = 1;
    const int64_t positions = (a <= 0 || b <= 0) ? 0 : (a / s) * (b / s);
    if (p == 0) {
      first = positions;
      d->pairWork[0] = 1;
    } else {
      const int64_t w = first == 0 ? 1 : positions / first;
      d->pairWork[p] = w > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(w);
    }
  }
}

namespace {

void BuildSkinAndIntegrals(DqDetector* d, GtRect* region) {
  d->cur.skinRegion = GtRect{0, 0, static_cast<int32_t>(d->cur.frame->width),
                             static_cast<int32_t>(d->cur.frame->height)};
  if (d->stats->skinMapOn) DqBuildSkinMap(d);
  DqSetSearchRegion(d, region, 1);
}

// Keeps, after the second pass, the faces that pass the stronger skin test
// that any face passes.
void FilterBySkin(DqDetector* d) {
  const DqBuffer* si = d->cur.skinIntegral;
  const int64_t mapW = si->width, mapH = si->height;
  if (mapW == 0 || mapH == 0) return;
  int32_t pass2 = 0, pass1 = 0;
  auto test = [&](const DqFaceTrack* t, int32_t threshold) {
    const GtRect& r = t->rect;
    // The map has half the frame's resolution. With mapW 320, a face at x = 600 and 80 wide gives
    // col 300 and w 40, cut to 19 so that col + w is 319.
    int64_t col = r.x / 2, row = r.y / 2, w = r.width >> 1, h = r.height >> 1;
    // The element below and right of the rectangle must lie in the map.
    if (col + w > mapW - 1) w = mapW - 1 - col;
    if (row + h > mapH - 1) h = mapH - 1 - row;
    if (w < 0 || h < 0) return 0;
    // The area stays that of the uncut rectangle, so 80x80 pixels count as 1600 map cells even
    // where w or h was cut.
    return DqRectSumTest(si, static_cast<uint32_t>(mapW * row + col), static_cast<uint32_t>(w),
                         static_cast<uint32_t>(mapW * h),
                         static_cast<uint32_t>((static_cast<int64_t>(r.width) * r.height) >> 2),
                         static_cast<uint32_t>(threshold));
  };
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    t->scanMark = test(t, d->stats->skinThreshold2) ? 2 : test(t, d->stats->skinThreshold1) ? 1 : 0;
    pass2 += t->scanMark == 2;
    pass1 += t->scanMark >= 1;
  }
  // Marks 2, 1, 0 keep just the first face; marks 1, 0 keep the face with 1; if no face passes
  // either test, all stay.
  const int32_t need = pass2 > 0 ? 2 : pass1 > 0 ? 1 : 0;
  if (need == 0) return;
  for (DqListNode* n = d->faces.next; n != &d->faces;) {
    DqListNode* next = n->next;
    if (DqTrackOf(n)->scanMark < need) DqFreeFaceTrack(d, DqTrackOf(n));
    n = next;
  }
}

int32_t SecondPass(DqDetector* d, GtRect* region) {
  DqFrameStats* st = d->stats;
  const int32_t oldClass = st->brightnessClass;
  const uint32_t oldLevel = st->level;
  st->brightnessClass = 4;
  DqSetSkinThresholdLevel(d->flags, &d->stats, 1);
  if (oldClass == 4 && st->level == oldLevel) return 0;
  // A first pass at level 0 has the skin map and integrals made anew; otherwise the map stands,
  // and only a change of class calls for setting the region again.
  if (oldLevel == 0) {
    BuildSkinAndIntegrals(d, region);
  } else if (oldClass != 4) {
    DqSetSearchRegion(d, region, 1);
  }
  // The scan itself runs at level 0; skin is judged afterwards by FilterBySkin. Class 4 and level
  // 0 stay in force after the return.
  DqSetSkinThresholdLevel(d->flags, &d->stats, 0);
  const int32_t r = DqScanAllLevels(d);
  if (r != 0) return r;
  if (!DqListEmpty(&d->faces)) FilterBySkin(d);
  DqAssignFaceIds(d);
  return 0;
}

int32_t StillFrame(DqDetector* d) {
  const int32_t W = static_cast<int32_t>(d->cur.frame->width);
  const int32_t H = static_cast<int32_t>(d->cur.frame->height);
  GtRect region = {0, 0, W, H};
  if (d->pub.searchWidth < 100 || d->pub.searchHeight < 100) {
    const int32_t w = static_cast<int32_t>((static_cast<uint32_t>(W) * d->pub.searchWidth) / 100);
    const int32_t h = static_cast<int32_t>((static_cast<uint32_t>(H) * d->pub.searchHeight) / 100);
    region = GtRect{(W - w) >> 1, (H - h) >> 1, w, h};
  }
  DqComputePairWork(d, &region);
  int64_t sum = 0;
  for (int32_t p = 0; p < d->ladderCount / 2; ++p) sum += d->pairWork[p];
  int64_t N = static_cast<int64_t>(d->viewCount) * sum;
  // A quarter is added for the preparation before the scan: 3 views with a weight sum of 40 give N
  // = 120, Q = 30 and a total of 150. The second pass is counted in advance, doubling that to 300,
  // although it may not run.
  const int64_t Q = (N * 25) / 100;
  int64_t total = N + Q;
  if (d->flags & DQ_FLAG_SECOND_PASS) total *= 2;
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
  int32_t result = 0;
  if (d->progress(d->progressData, 0, clamp32(total)) != 0) {
    result = DQ_ABORTED;
  } else {
    DqMeasureBrightness(d);
    BuildSkinAndIntegrals(d, &region);
    if (d->progress(d->progressData, 1, clamp32(Q)) != 0) {
      result = DQ_ABORTED;
    } else {
      DqFrameStats* st = d->stats;
      if (st->skinMapOn) {
        const uint32_t level = st->halfCoverage > 512 ? 2 : st->fullCoverage > 10 ? 1 : 0;
        DqSetSkinThresholdLevel(d->flags, &d->stats, level);
      }
      result = DqScanAllLevels(d);
      if (result == 0) {
        DqAssignFaceIds(d);
        if ((d->flags & DQ_FLAG_SECOND_PASS) && DqListEmpty(&d->faces) &&
            d->stats->lumaMedian > 39) {
          result = SecondPass(d, &region);
        }
        // Eyes are searched only when the scans succeeded; after a stop the faces found so far
        // still get ids.
        if (result == 0) {
          DqFindEyes(d);
        } else if (!DqListEmpty(&d->faces)) {
          DqAssignFaceIds(d);
        }
      } else if (!DqListEmpty(&d->faces)) {
        DqAssignFaceIds(d);
      }
      // The answer is ignored because the scanning is over. This call also comes after a failed
      // scan, but not after an abort in phase 0 or 1.
      d->progress(d->progressData, 2, 0);
    }
  }
  ++d->frameCounter;
  DqSelectPrimaryFace(d);
  return result;
}

int32_t RunFrame(DqDetector* d) {
  if (d->flags & DQ_FLAG_VIDEO) {
    const int32_t r = DqProcessVideoFrame(d);
    DqSelectPrimaryFace(d);
    if (r != 0) return r;
    // Records not yet confirmed are not reported.
    for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
      // The same limit as in DqNextFace, so DQ_OK means that the walk has a face to give.
      if (DqTrackOf(n)->confirmations >= 2) return DQ_OK;
    }
    return DQ_NO_FACE;
  }
  const int32_t r = StillFrame(d);
  if (r != 0) return r;
  return DqListEmpty(&d->faces) ? DQ_NO_FACE : DQ_OK;
}

}  // namespace

int32_t DqDetect(DqDetector* d, const DqImage* image, DqProgressCallback progress, void* data) {
  if (DqValidateImage(d, image) != DQ_OK) return DQ_INVALID_ARGUMENT;
  const int32_t r = DqImportFrame(d, image, progress, data);
  if (r != 0) return r;
  // This only asks for the end of the budget; DqAdaptToBudget restores the values when it next
  // runs.
  if (d->budgetActive) d->budgetReset = 1;
  return RunFrame(d);
}

int32_t DqDetectTimed(DqDetector* d, const DqImage* image, DqProgressCallback progress,
                      void* data, const DqTimeBudget* budget) {
  if (DqValidateImage(d, image) != DQ_OK) return DQ_INVALID_ARGUMENT;
  if (budget && budget->mode != 0) return DQ_UNSUPPORTED;
  const int32_t r = DqImportFrame(d, image, progress, data);
  if (r != 0) return r;
  if (!budget) {
    if (d->budgetActive) d->budgetReset = 1;
  } else if (budget->previousFrameTime == 0 || budget->allowedFrameTime == 0) {
    d->budgetReset = 1;
  } else {
    d->budgetReset = 0;
    d->budgetActive = 1;
    d->budgetAllowed = budget->allowedFrameTime;
    for (int32_t i = 8; i > 0; --i) d->budgetHistory[i] = d->budgetHistory[i - 1];
    d->budgetHistory[0] = budget->previousFrameTime;
    uint64_t sum = 0;
    // Times are stored newest first, and only the newest budgetHistoryCount of them are averaged:
    // 30, 40, 50 with a count of 2 give 35. The count starts at 1 and is reset to 1, so the
    // division is defined.
    for (int32_t i = 0; i < d->budgetHistoryCount; ++i) sum += d->budgetHistory[i];
    d->budgetAverage = static_cast<uint32_t>(sum / static_cast<uint64_t>(d->budgetHistoryCount));
    if ((static_cast<uint32_t>(d->budgetHistoryCount) < d->pub.scanFrames ||
         d->budgetHistoryCount < 2) && d->budgetHistoryCount < 9) {
      ++d->budgetHistoryCount;
    }
    // From 101 to 109 smoothing is left as it was, so a limit that hovers there does not toggle
    // it.
    if (d->budgetAllowed >= 110) d->pub.smoothing = 0;
    else if (d->budgetAllowed <= 100) d->pub.smoothing = d->staged.smoothing;
  }
  return RunFrame(d);
}

// Takes at most one step per call. With 100 allowed, an average below 80 first shortens the cycle
// to one frame, then adds roll views, then sets effort bit 2; 80 to 99 takes no step; 100 or more
// undoes these in reverse order. Each step sets budgetHistoryCount back to 1, so times from before
// it drop out of the average.
void DqAdaptToBudget(DqDetector* d, uint32_t f) {
  if (d->savedEffort == 0) d->savedEffort = d->effort;
  if (d->budgetReset) {
    // The budget ended: every adapted value returns to the caller's, the
    // scan frames too (else a budget would shorten the cycle for good).
    d->pub.cyclePercent = d->staged.cyclePercent;
    d->pub.scanFrames = d->staged.scanFrames;
    d->pub.smoothing = d->staged.smoothing;
    d->extraRollViews = 0;
    d->budgetActive = 0;
    d->budgetHistoryCount = 1;
    return;
  }
  const uint64_t allowed = d->budgetAllowed;
  if (d->budgetAverage < (allowed * 80) / 100) {
    if (d->pub.scanFrames < 2) {
      if (d->extraRollViews < d->distinctRolls) {
        ++d->extraRollViews;
        d->budgetHistoryCount = 1;
      } else if (!(d->savedEffort & 2)) {
        d->savedEffort |= 2;
        d->budgetHistoryCount = 1;
      }
    } else {
      d->pub.scanFrames = d->pub.scanFrames - 1 > 1 ? d->pub.scanFrames - 1 : 1;
      d->budgetHistoryCount = 1;
      if (d->pub.scanFrames == 1) d->pub.cyclePercent = 1;
    }
  } else if (d->budgetAverage >= allowed) {
    if (d->savedEffort & 2) {
      d->savedEffort &= ~2;
      d->budgetHistoryCount = 1;
    } else if (d->extraRollViews > 0) {
      --d->extraRollViews;
      d->budgetHistoryCount = 1;
    } else {
      if (f == 1 && d->pub.scanFrames < d->staged.scanFrames) {
        ++d->pub.scanFrames;
        d->budgetHistoryCount = 1;
        if (d->pub.scanFrames > 1) d->pub.cyclePercent = d->staged.cyclePercent;
      }
      d->effort = d->savedEffort;
      return;
    }
  }
  if (d->extraRollViews > 0) {
    d->pub.scanFrames = 1;
    d->pub.cyclePercent = 1;
  }
  d->effort = d->savedEffort;
}

void DqSelectPrimaryFace(DqDetector* d) {
  const bool video = (d->flags & DQ_FLAG_VIDEO) != 0;
  if (!(d->primaryModeChanged == 0 && video && d->frameCounter > 0 && !DqListEmpty(&d->faces))) {
    d->primaryId = 0;
    d->primaryCount = 0;
    d->primaryModeChanged = 0;
    d->primarySwitch = 20;
    if (DqListEmpty(&d->faces)) return;
  }
  const int64_t W = d->frameWidth, H = d->frameHeight;
  const int64_t R = (W >> 1) > (H >> 1) ? (W >> 1) : (H >> 1);
  // A score of -1 or less is not chosen. In a 640x480 frame R * R is 102400, while a face centred
  // on a corner has d2 = 160000; at 40 wide and confidence 50 it scores -55600. If no other face
  // does better, bestId stays 0, which stands for no primary face.
  int64_t bestScore = -1, bestDist = 0;
  int32_t bestId = 0;
  bool primaryPresent = false;
  int32_t count = 0;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    const DqFaceTrack* t = DqTrackOf(n);
    ++count;
    const GtRect& r = t->outRect;
    const int64_t cx = r.x + (r.width >> 1), cy = r.y + (r.height >> 1);
    const int64_t d2 = (W / 2 - cx) * (W / 2 - cx) + (H / 2 - cy) * (H / 2 - cy);
    const int64_t score = static_cast<int64_t>(t->face.confidence) * r.width + R * R - d2;
    const int64_t near = ((W >> 1) - cx) * ((W >> 1) - cx) + ((H >> 1) - cy) * ((H >> 1) - cy);
    if (score > bestScore || (score == bestScore && score > 0 && near < bestDist)) {
      bestScore = score;
      bestDist = near;
      bestId = t->face.id;
    }
    if (d->primaryId != 0 && t->face.id == d->primaryId) primaryPresent = true;
  }
  // The held face stays only while the face count is unchanged and it is still listed; otherwise
  // the best face takes over at once.
  if (count == d->primaryCount && primaryPresent) {
    if (bestId == d->primaryId) {
      d->primarySwitch = 20;
    } else if (--d->primarySwitch <= 0) {
      // Reached on the twentieth call on which another face is best; a call won by the held face
      // starts the count again, but a change of rival does not.
      d->primaryId = bestId;
      d->primarySwitch = 20;
    }
  } else {
    d->primaryId = bestId;
    d->primarySwitch = 20;
    d->primaryCount = count;
  }
}
