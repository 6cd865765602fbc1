// Video mode: one frame of a sequence. Known faces are looked for again near
// their expected places, a bounded share of a full scan runs (one view and a
// part of the scale ladder per frame, spread over a scan cycle), faces that
// were not found again are followed by their colour and appearance for a
// few frames, and the statistics and the import region of the next frame are
// set from the faces.
#include <string.h>

#include "dq_internal.h"

namespace {

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }
bool Upright(int32_t roll) { return roll == 0 || roll == 90 || roll == 180 || roll == -90; }

// The % operator keeps the sign of its left operand, so both corrections are needed to land in
// -179 .. 180. A half turn has one form only: -180 becomes 180, which Upright relies on. For
// example 180 + 90 = 270 gives -90.
int32_t WrapRoll(int32_t roll) {
  int32_t r = roll % 360;
  if (r > 180) r -= 360;
  if (r <= -180) r += 360;
  return r;
}

// The shortest scan cycle; a cycle of no frames would leave the share of a
// frame undefined, so it is at least one frame.
uint32_t TrackingFrames(const DqDetector* d) {
  return d->trackingFrames > 0 ? d->trackingFrames : 1;
}

bool Empty(const GtRect& r) { return r.width <= 0 || r.height <= 0; }

// Answers a reference into the track, so a result that fell back to t->rect changes when that
// field is written. FollowPlausible puts the old rectangle back before it calls this for that
// reason.
const GtRect& ExpectedRect(const DqFaceTrack* t) {
  return Empty(t->predictedRect) ? t->rect : t->predictedRect;
}

// The list holds tracks linked through DqFaceTrack::link.
void MoveAll(DqListNode* from, DqListNode* to) {
  // Each track has a single link, so a node must leave its old list before it is appended to the
  // new one. The next node is read from the head each time, which keeps the order of the tracks.
  while (!DqListEmpty(from)) {
    DqListNode* n = from->next;
    DqListUnlink(n);
    DqListAppend(to, n);
  }
}

// An empty rectangle is not ignored: it counts as a point and the result stretches to hold it.
// Cleanup uses this to seed the import region with the frame centre.
void Union(GtRect* a, const GtRect& b) {
  const int64_t x0 = a->x < b.x ? a->x : b.x, y0 = a->y < b.y ? a->y : b.y;
  const int64_t x1 = Max(a->x + a->width, b.x + b.width);
  const int64_t y1 = Max(a->y + a->height, b.y + b.height);
  *a = GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
              static_cast<int32_t>(y1 - y0)};
}

// The search square about a face: 1.2 times the side of its centred square
// plus a margin, inside the frame (its last column and row one short of the
// edge, as the search region requires).
GtRect SearchSquare(const DqDetector* d, const GtRect& face) {
  const int32_t W = static_cast<int32_t>(d->cur.frame->width);
  const int32_t H = static_cast<int32_t>(d->cur.frame->height);
  GtRect sq;
  DqSquareRoi(W, H, &face, &sq);
  // c is about 1.2 times the side in units of 1/1024, so c >> 11 is half of the enlarged side and
  // c >> 12 a quarter of it, the margin. A side of 100 gives c = 123412, before = 60 + 30 + 1 = 91
  // and side = 120 + 60 + 1 = 181.
  const int64_t c = 1229LL * sq.width + 512;
  const int64_t cx = sq.x + (sq.width >> 1), cy = sq.y + (sq.height >> 1);
  const int64_t before = (c >> 11) + (c >> 12) + 1;
  const int64_t side = (c >> 10) + 2 * (c >> 12) + 1;
  int64_t x = cx - before, y = cy - before;
  // Moving the start to 0 does not shorten the square, so near the left or top edge it reaches
  // further to the other side. Only the right and bottom limits below cut its size, down to 0 at
  // worst.
  x = x < 0 ? 0 : x;
  y = y < 0 ? 0 : y;
  int64_t w = side, h = side;
  if (w > W - 1 - x) w = W - 1 - x;
  if (h > H - 1 - y) h = H - 1 - y;
  return GtRect{static_cast<int32_t>(x), static_cast<int32_t>(y),
                static_cast<int32_t>(w > 0 ? w : 0), static_cast<int32_t>(h > 0 ? h : 0)};
}

// Darker faces get a larger shift, in steps from 19 below 31 down to 14 from 71 upward; a lumaHigh
// of 45 gives 17. FindKnownFaces puts the value into the shared statistics only while it verifies
// one face.
int32_t VarianceShiftFor(int32_t lumaHigh) {
  return lumaHigh < 31 ? 19 : lumaHigh < 41 ? 18 : lumaHigh < 51 ? 17 : lumaHigh < 61 ? 16
         : lumaHigh < 71 ? 15 : 14;
}

// The state the phases of one call hand on to each other. The list head side lives in this object
// and its nodes point back at it, so a Frame must not be copied once the list is set up, and side
// must be emptied into the detector's list before the call returns.
struct Frame {
  DqDetector* d;
  bool stopped = false;
  bool faceLimit = false;
  bool cycleStart = false;
  int32_t roll = 0, outOfPlane = 0;  // this frame's view
  int32_t W = 0, H = 0;              // luma frame
  DqListNode side;                   // old tracks set aside while they are looked for

  // A non-zero answer of the callback sets stopped, and nothing here clears it again. The phases
  // ignore the return value and test f.stopped where they would start costly work, so bookkeeping
  // still runs to its end after a stop.
  bool Report(int32_t phase, int32_t value) {
    if (d->progress(d->progressData, phase, value) != 0) stopped = true;
    return !stopped;
  }
};

// Phase 1: the cycle length from how long faces have been present, and the
// time budget.
void Schedule(Frame& f) {
  DqDetector* d = f.d;
  // faceCount is the count the previous frame's Finish left, and 2147483647 stands for no limit.
  // Once the limit is reached, the cycle region and the scan are skipped, while known faces are
  // still looked for and followed.
  f.faceLimit = d->maxFaces != 2147483647u && d->maxFaces <= static_cast<uint32_t>(d->faceCount);
  d->swappedFrames = 0;
  const bool faces = !DqListEmpty(&d->faces);
  if (d->flags & DQ_FLAG_ADAPTIVE_CYCLE) {
    if (faces) {
      if (d->scanCycleIndex >= d->pub.scanFrames) {
        if (d->budgetActive) {
          DqAdaptToBudget(d, 1);
        } else {
          // The first completed cycle with faces only raises the counter; later ones set the
          // length to the old count less one, at least TrackingFrames and at most the staged
          // length, which is applied last and so wins. With a minimum of 2 and a staged length of
          // 10, an old count of 6 gives 5 frames.
          const int32_t old = d->growthCounter++;
          if (old >= 1) {
            uint32_t len = static_cast<uint32_t>(old - 1);
            if (len < TrackingFrames(d)) len = TrackingFrames(d);
            if (len > d->staged.scanFrames) len = d->staged.scanFrames;
            d->pub.scanFrames = len;
            if (len > 1) d->pub.cyclePercent = d->staged.cyclePercent;
          }
        }
        // The length may just have grown past the index. Setting the index to the new length keeps
        // this frame the end of a cycle for PrepareFrame and SizeWindow, which compare the two
        // again.
        d->scanCycleIndex = d->pub.scanFrames;
      }
    } else {
      // Without faces the growth starts over and the cycle drops to its shortest length at once,
      // even in the middle of a cycle; if the index is already at or past the new length, this
      // frame starts a new one.
      d->growthCounter = 0;
      d->pub.cyclePercent = 1;
      const uint32_t was = d->pub.scanFrames;
      d->pub.scanFrames = TrackingFrames(d);
      if (d->budgetActive) {
        if (was != 1) d->budgetReset = 1;
        DqAdaptToBudget(d, 0);
      }
    }
  } else if (d->budgetActive) {
    DqAdaptToBudget(d, 1);
  }
  f.Report(0, -1);
}

// Phase 2: brightness and the skin map of the region the import read.
void PrepareFrame(Frame& f) {
  DqDetector* d = f.d;
  const bool faces = !DqListEmpty(&d->faces);
  const uint32_t idx = d->scanCycleIndex, len = d->pub.scanFrames;
  // Between cycle starts and without faces there is nothing to follow, and the scan works on the
  // frame kept from the start of the cycle, so neither brightness nor a skin map of this frame is
  // worked out.
  if (f.stopped || (!faces && idx != 0 && idx < len)) return;
  if (!f.faceLimit && !d->partialImport) DqMeasureBrightness(d);
  const GtRect whole = {0, 0, f.W, f.H};
  // The region has to be chosen before the skin map is built, and DqAdjustFollowedEdges later
  // takes it as the limit for growing edges. At the end of a cycle it is the whole frame;
  // otherwise, with faces and a partial import, it is the region that Finish set one frame
  // earlier.
  if (!f.faceLimit && idx >= len) d->cur.skinRegion = whole;
  else if (faces && d->partialImport) d->cur.skinRegion = d->partialRegion;
  else d->cur.skinRegion = whole;
  if (d->stats->skinMapOn) DqBuildSkinMap(d);
  f.Report(1, 1);
}

// Phase 3: the hold counter, the start of a cycle and the size window.
void SizeWindow(Frame& f) {
  DqDetector* d = f.d;
  const bool faces = !DqListEmpty(&d->faces);
  if (d->flags & (DQ_FLAG_SIZE_WINDOW | DQ_FLAG_ROLL_FOCUS)) {
    if (!faces) {
      if (d->holdCounter > 0) --d->holdCounter;
    } else {
      // Refilled on frames that begin with faces and counted down on the others, so the size
      // window and the roll focus outlive the last face by this many frames.
      d->holdCounter = d->emptyFrameHold;
    }
  }
  // This must be read before the index is reset below: ChooseView and SteerStatistics use the flag
  // to tell that a cycle ended and a new one begins.
  f.cycleStart = d->scanCycleIndex >= d->pub.scanFrames;
  if (!f.cycleStart) return;
  d->scanCycleIndex = 0;
  if (!(d->flags & DQ_FLAG_SIZE_WINDOW)) return;
  int64_t lo = 2147483647, hi = 0;
  bool widen = false;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    const DqFaceTrack* t = DqTrackOf(n);
    // The third side is the root of the area the track started with. It counts only for tracks
    // missed at least twice; -1 marks it as absent and the loop skips it.
    const int64_t sides[3] = {t->rect.width, t->rect.height,
                              t->missedFrames >= 2 ? DqIsqrt(static_cast<uint32_t>(t->startArea)) : -1};
    for (int64_t s : sides) {
      if (s < 0) continue;
      lo = s < lo ? s : lo;
      hi = s > hi ? s : hi;
    }
    // One track that is at least two frames old and missed at most five times is enough to set the
    // window, but the limits come from all tracks, including those that fail this test.
    widen |= t->missedFrames <= 5 && t->age >= 2;
  }
  if (widen) {
    // The window reaches about 15 percent below the smallest side and 30 percent above the
    // largest, rounded in 1/1024 units: sides of 100 and 200 give 85 and 260. If no track
    // qualifies, the last window stays until the hold counter is 0, and then it is set to an empty
    // range.
    d->faceSizeLow = static_cast<int32_t>(lo - ((154 * lo + 512) >> 10));
    d->faceSizeHigh = static_cast<int32_t>(hi + ((307 * hi + 512) >> 10));
  } else if (d->holdCounter <= 0) {
    d->faceSizeLow = 2147483647;
    d->faceSizeHigh = 0;
  }
}

// Phase 4: the view of this frame.
void ChooseView(Frame& f) {
  DqDetector* d = f.d;
  if (f.cycleStart && d->frameCounter >= 1) {
    const int32_t g = d->growthCounter;
    // At counts 1 and 2 the view stays as it was, so the same view is scanned again, and at 2 with
    // the finest step. At other counts each new cycle moves on to the next view with the coarse
    // step.
    if (g != 1 && g != 2) {
      d->viewIndex = d->viewCount > 0 ? (d->viewIndex + 1) % d->viewCount : 0;
      d->currentStep = d->coarseStep;
    }
    if (g == 2) {
      d->currentStep = 1;
      d->newFace = 0;
    }
    // The phase runs through n * n values, with n half the coarse step and at least 1. A coarse
    // step of 4 gives phases 0 to 3; a step of 1 leaves the phase at 0.
    const int32_t n = Max(d->coarseStep / 2, 1);
    if (++d->gridPhase >= n * n) d->gridPhase = 0;
  }
  if (!(d->flags & DQ_FLAG_HOLD_BASE_ROLL)) {
    // Only long-known faces seen lately may turn the base roll, so a brief false find does not
    // tilt the whole schedule. The highest score wins, the earlier track on a tie, and without
    // such a face the base roll goes back to 0.
    const DqFaceTrack* best = nullptr;
    for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
      const DqFaceTrack* t = DqTrackOf(n);
      if (t->missedFrames <= 2 && t->age > 9 && (!best || t->score > best->score)) best = t;
    }
    const int32_t r = best ? best->viewRoll : 0;
    d->baseRoll = r >= -45 && r <= 45 ? 0 : r >= 56 && r <= 135 ? 90 : r >= -135 && r <= -46 ? -90
                                                                                              : 180;
  }
  f.roll = WrapRoll(d->viewRolls[d->viewIndex] + d->baseRoll);
  f.outOfPlane = d->viewOutOfPlanes[d->viewIndex];
  // Finish sets newFace when a track is counted for the first time. The next suitable cycle start
  // then spends one short cycle at that face's roll with the finest step. Clearing the flag here
  // makes this happen once per report.
  if ((d->flags & DQ_FLAG_ADAPTIVE_CYCLE) && d->newFace && d->growthCounter >= 3 &&
      d->scanCycleIndex == 0) {
    f.roll = d->newFaceRoll;
    f.outOfPlane = 0;
    d->newFace = 0;
    d->currentStep = 1;
    d->pub.cyclePercent = 1;
    d->pub.scanFrames = TrackingFrames(d);
  }
  if (d->flags & DQ_FLAG_ROLL_HINT) f.roll = DqSnapRoll(f.roll + d->rollHint);
}

// Phase 5: at the start of a cycle, the search region (the search area of
// the parameters, widened to hold every known face) and its integrals.
void InstallCycleRegion(Frame& f) {
  DqDetector* d = f.d;
  if (d->scanCycleIndex != 0 || f.stopped || f.faceLimit) return;
  uint32_t pw = d->pub.searchWidth, ph = d->pub.searchHeight;
  // With the base roll a quarter turn to the side, the width percentage applies along the frame's
  // height, so the two are exchanged before they are used.
  if (d->baseRoll == 90 || d->baseRoll == -90) {
    const uint32_t t = pw;
    pw = ph;
    ph = t;
  }
  GtRect region = {0, 0, f.W, f.H};
  if (pw < 100 || ph < 100) {
    const int32_t w = static_cast<int32_t>((static_cast<uint64_t>(f.W) * pw) / 100);
    const int32_t h = static_cast<int32_t>((static_cast<uint64_t>(f.H) * ph) / 100);
    region = GtRect{(f.W - w) >> 1, (f.H - h) >> 1, w, h};
  }
  // A known face may lie outside the centred search area. Without this union, the integrals of the
  // cycle would not cover it and its surroundings.
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    Union(&region, SearchSquare(d, DqTrackOf(n)->rect));
  }
  // Kept because Scan may have to build these integrals again after the per-face regions have
  // overwritten them.
  d->cycleRegion = region;
  DqSetSearchRegion(d, &region, 1);
  // Tells SteerStatistics and Finish that this frame opened a cycle; Schedule clears it on every
  // frame.
  d->swappedFrames = 1;
  f.Report(1, 1);
}

// One attempt to find a face again: the view to try, and the step and the relaxed flag handed on
// to DqVerifyCandidate.
struct CandidateView {
  int32_t roll, outOfPlane, minStep, relaxed;
};

// The views a known face is looked for in, in order.
int32_t CandidateViews(const DqDetector* d, const DqFaceTrack* t, CandidateView* out) {
  const int32_t fine = d->videoFineStep;
  // The neighbouring rolls are searched more coarsely than the face's own unless the fine step is
  // 1: a fine step of 2 gives 5 and one of 3 gives 6.
  const int32_t ringStep = fine == 1 ? 1 : Max(2 * fine, 5);
  // Relaxed checks are granted only to a face confirmed more than four times and missed fewer than
  // three times. Follow lowers confirmations to 2 for a face it merely keeps, which takes this
  // away.
  const int32_t relaxed = t->missedFrames < 3 && t->confirmations > 4 ? 1 : 0;
  const bool half = !(d->flags & DQ_FLAG_NO_HALF_PROFILE), profile = !(d->flags & DQ_FLAG_NO_PROFILE);
  const int32_t vr = t->viewRoll, oop = t->viewOutOfPlane;
  int32_t n = 0;
  int32_t first = vr, firstRelaxed = relaxed;
  // A frontal track of some age may have turned a little since its view was set, so its measured
  // roll is tried first. If that leads to another view than the stored one, it gets no relaxation,
  // and the stored view follows as the second attempt.
  if (oop == 0 && t->missedFrames < 2 && t->age >= 6 && Abs64(t->face.roll - vr) <= 20) {
    first = DqSnapRoll(t->face.roll);
    if (first != vr) firstRelaxed = 0;
  }
  // The order matters because the caller stops at the first view that succeeds. At most nine
  // entries are ever written: three for a turned face, two ring neighbours, two half profiles and
  // two profiles. The caller's array of 12 has to stay at least that large if views are added.
  out[n++] = CandidateView{first, 0, fine, firstRelaxed};
  if (first != vr) out[n++] = CandidateView{vr, 0, fine, relaxed};
  const int32_t a = oop < 0 ? -oop : oop;
  if ((a == 45 && half) || (a == 90 && profile)) out[n++] = CandidateView{vr, oop, fine, relaxed};
  if (oop != 0 && half && profile) {
    const int32_t other = a == 45 ? 90 : 45;
    out[n++] = CandidateView{vr, oop < 0 ? -other : other, fine, relaxed};
  }
  for (DqListNode* r = d->rollRing.next; r != &d->rollRing; r = r->next) {
    const DqRollNode* node = reinterpret_cast<const DqRollNode*>(
        reinterpret_cast<const char*>(r) - offsetof(DqRollNode, link));
    if (node->angle != vr) continue;
    const DqListNode* around[2] = {r->prev, r->next};
    for (const DqListNode* m : around) {
      // The list is used as a ring, so the first roll has the last one as its neighbour and the
      // other way round. In a ring of one node both neighbours are the node itself.
      if (m == &d->rollRing) m = m == r->prev ? m->prev : m->next;  // skip the sentinel
      const int32_t ringRoll = reinterpret_cast<const DqRollNode*>(
                                   reinterpret_cast<const char*>(m) - offsetof(DqRollNode, link))
                                   ->angle;
      // Out-of-plane views are kept only at the four upright rolls; at other rolls the neighbour
      // is tried as a frontal view.
      out[n++] = CandidateView{ringRoll, Upright(ringRoll) ? oop : 0, ringStep, relaxed};
    }
    break;
  }
  if (half) {
    out[n++] = CandidateView{vr, 45, fine, relaxed};
    out[n++] = CandidateView{vr, -45, fine, relaxed};
  }
  if (profile) {
    out[n++] = CandidateView{vr, 90, fine, relaxed};
    out[n++] = CandidateView{vr, -90, fine, relaxed};
  }
  return n;
}

// Phase 6: every known face is looked for around its expected place; a face
// found again passes its identity to the record that found it.
bool FindKnownFaces(Frame& f) {
  DqDetector* d = f.d;
  // With the old tracks set aside, the detector's list starts empty and takes only records found
  // in this frame. Merge puts the unmatched old tracks back.
  MoveAll(&d->faces, &f.side);
  bool installed = false;
  for (DqListNode* n = f.side.next; n != &f.side && !f.stopped;) {
    // The successor is read first because a merge may take t out of the list.
    DqListNode* next = n->next;
    DqFaceTrack* t = DqTrackOf(n);
    GtRect region = SearchSquare(d, ExpectedRect(t));
    // The per-face integrals go to the current set; the cycle's scan reads
    // the other one (or has its region built again before it runs).
    if (DqSetSearchRegion(d, &region, 0)) {
      installed = true;
      const int32_t savedShift = d->stats->varianceShift;
      // The statistics are shared with the later phases, so the face's own shift must be taken
      // back after the attempts, whether or not one of them succeeded.
      d->stats->varianceShift = VarianceShiftFor(t->lumaHigh);
      GtRect square;
      DqSquareRoi(f.W, f.H, &ExpectedRect(t), &square);
      CandidateView views[12];
      const int32_t count = CandidateViews(d, t, views);
      for (int32_t i = 0; i < count; ++i) {
        if (DqVerifyCandidate(d, &square, views[i].roll, views[i].outOfPlane, views[i].minStep,
                              views[i].relaxed)) {
          DqMergeOverlapping(d, t, nullptr, 0, 0);
          break;
        }
      }
      d->stats->varianceShift = savedShift;
    }
    f.Report(1, 1);
    n = next;
  }
  return installed;
}

// Phase 7: this frame's share of the scan cycle, at the frame's view (or the
// roll focus), and the extra rolls the time budget grants.
int32_t Scan(Frame& f, bool regionsBuilt) {
  DqDetector* d = f.d;
  // Cleared ahead of the early return, since Follow reads it even on frames without a scan and a
  // leftover value would make it drop faces.
  d->faceAdded = 0;
  if (f.stopped || f.faceLimit) return DQ_OK;
  int32_t roll = f.roll, oop = f.outOfPlane;
  int32_t ringSize = 0;
  for (DqListNode* r = d->rollRing.next; r != &d->rollRing; r = r->next) ++ringSize;
  if ((d->flags & DQ_FLAG_ROLL_FOCUS) && ringSize >= 4 &&
      (!DqListEmpty(&d->faces) || !DqListEmpty(&f.side) || d->holdCounter > 0)) {
    const DqFaceTrack* main = nullptr;
    bool wide = false;
    // Faces up to 22 wide are considered as the main face only if no wider one was found in this
    // frame. Among those left, the one with the most confirmations decides the roll, and without
    // any the focus is at 0.
    for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
      const DqFaceTrack* t = DqTrackOf(n);
      if (t->missedFrames == 0 && t->rect.width > 22) wide = true;
    }
    for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
      const DqFaceTrack* t = DqTrackOf(n);
      if (t->missedFrames != 0 || (wide && t->rect.width <= 22)) continue;
      if (!main || t->confirmations > main->confirmations) main = t;
    }
    const int32_t r = main ? main->viewRoll : 0;
    if (!d->focusList) {
      d->focusList = static_cast<int32_t*>(HeapAlloc(d->heap, 4 * sizeof(int32_t)));
      if (!d->focusList) return DQ_NO_MEMORY;
      d->focusRoll = r + 1;  // forces the build below
    }
    // The list is built again only when the main roll changes, so the turn carries on from frame
    // to frame. Every second turn goes to the main roll: for 30 in a ring of 0, 30, 60 and more,
    // the order is 30, 0, 30, 60. A roll missing from the ring fills all four places.
    if (r != d->focusRoll) {
      int32_t before = r, after = r;
      for (DqListNode* n = d->rollRing.next; n != &d->rollRing; n = n->next) {
        if (reinterpret_cast<DqRollNode*>(reinterpret_cast<char*>(n) - offsetof(DqRollNode, link))
                ->angle != r) {
          continue;
        }
        DqListNode* p = n->prev == &d->rollRing ? d->rollRing.prev : n->prev;
        DqListNode* q = n->next == &d->rollRing ? d->rollRing.next : n->next;
        before = reinterpret_cast<DqRollNode*>(reinterpret_cast<char*>(p) - offsetof(DqRollNode, link))->angle;
        after = reinterpret_cast<DqRollNode*>(reinterpret_cast<char*>(q) - offsetof(DqRollNode, link))->angle;
        break;
      }
      d->focusList[0] = r;
      d->focusList[1] = before;
      d->focusList[2] = r;
      d->focusList[3] = after;
      d->focusRoll = r;
      d->focusTurn = 0;
    }
    roll = d->focusList[d->focusTurn];
    oop = 0;
    d->focusTurn = (d->focusTurn + 1) % 4;
  }
  // With one frame set the per-face regions of phase 6 were built into the
  // integrals the scan reads: the cycle's region is built again first.
  if (d->staged.scanFrames <= 1 && regionsBuilt && !Empty(d->cycleRegion)) {
    GtRect region = d->cycleRegion;
    DqSetSearchRegion(d, &region, 0);
  }
  // The scan reads the other frame set. The second swap below has to run on every path, also after
  // an abort, because the later phases expect the sets as they were.
  DqSwapFrames(d);
  int32_t r = DqScanRegionLevels(d, roll, oop);
  if (r != DQ_ABORTED && d->budgetActive && d->extraRollViews > 0) {
    int16_t done[64];
    int32_t scanned = 0;
    // Starts at the view after the current one and wraps round, so index 3 of 5 visits 4, 0, 1 and
    // 2. Rolls already scanned here are passed over without using up the grant, as scanned counts
    // real scans only.
    for (int32_t k = 1; k < d->viewCount && scanned < d->extraRollViews && r != DQ_ABORTED; ++k) {
      const int32_t v = (d->viewIndex + k) % d->viewCount;
      const int16_t sched = d->viewRolls[v];
      bool seen = sched == roll;
      for (int32_t i = 0; i < scanned && i < 64; ++i) seen |= done[i] == sched;
      if (seen) continue;
      r = DqScanRegionLevels(d, WrapRoll(sched + d->baseRoll), d->viewOutOfPlanes[v]);
      if (scanned < 64) done[scanned] = sched;
      ++scanned;
    }
  }
  DqSwapFrames(d);
  // An abort is kept in the frame state and answered as DQ_OK, so that the caller still merges and
  // puts the lists in order; running out of memory is the only error passed up.
  if (r == DQ_ABORTED) f.stopped = true;
  return DQ_OK;
}

// A width of 0 marks a record that was absorbed by a merge. Merge skips such records while it
// walks the list and frees them here afterwards, so its own walk never stands on a freed node.
void RemoveZeroWidth(DqDetector* d) {
  for (DqListNode* n = d->faces.next; n != &d->faces;) {
    DqListNode* next = n->next;
    if (DqTrackOf(n)->rect.width == 0) DqFreeFaceTrack(d, DqTrackOf(n));
    n = next;
  }
}

// Phase 8: new records of one face merge; old tracks that were not found
// again pass their identity to a new record over them.
void Merge(Frame& f) {
  DqDetector* d = f.d;
  if (!f.stopped) {
    for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
      DqFaceTrack* t = DqTrackOf(n);
      if (t->rect.width != 0) DqMergeOverlapping(d, t, nullptr, 1, 1);
    }
    RemoveZeroWidth(d);
    for (DqListNode* n = f.side.next; n != &f.side;) {
      DqListNode* next = n->next;
      DqMergeOverlapping(d, DqTrackOf(n), nullptr, 0, 1);
      n = next;
    }
  }
  // Runs after a stop as well: the head of the side list ends with this call, and tracks left on
  // it would be lost.
  MoveAll(&f.side, &d->faces);
  DqRemoveDuplicates(d);
}

// Phase 9: the brightness class and skin level of the next frame, from the
// faces found again (or, without faces, stepping through the settings).
void SteerStatistics(Frame& f) {
  DqDetector* d = f.d;
  const bool faces = !DqListEmpty(&d->faces);
  const bool swap = d->swappedFrames && faces;
  if (swap) DqSwapFrames(d);
  DqFrameStats* st = d->stats;
  const bool skinFlag = (d->flags & DQ_FLAG_SKIN_THRESHOLDS) != 0;
  int32_t veryDark = 0, dark = 0, bright = 0, normal = 0, level1 = 0, level2 = 0;
  bool anyVote = false, dim = false;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    const DqFaceTrack* t = DqTrackOf(n);
    // Only faces known before this frame and found again in it may vote. New records still have
    // age 0, and the others have not been seen in this frame.
    if (t->age <= 0 || t->missedFrames != 0) continue;
    anyVote = true;
    const int32_t mean = t->lumaMean, dev = t->lumaDeviation;
    if (mean < 20) {
      ++veryDark;
    } else if (mean < 40) {
      ++dark;
    } else if (dev < 20) {
      if (mean > 150) ++bright;
      else ++normal;
    } else if (dev < 40) {
      if (st->lumaMedian < 20) ++veryDark;
      else if (st->lumaMedian < 40) ++dark;
      else ++normal;
    } else {
      ++normal;
    }
    if (st->skinMapOn) {
      const uint64_t c1 = static_cast<uint32_t>(t->skinCounts[1]);
      const uint64_t c2 = static_cast<uint32_t>(t->skinCounts[2]);
      const uint64_t all = static_cast<uint32_t>(t->skinCounts[0]) + c1 + c2;
      // More than 70 percent is needed. Counts of 20, 30 and 50 fail for level 2 with 50 percent,
      // but reach level 1 with 30 + 50 = 80. A face without counts votes for neither, as 0 > 0 is
      // false.
      if (100 * c2 > 70 * all && t->lumaHigh >= 16) ++level2;
      else if (100 * (c1 + c2) > 70 * all && t->lumaHigh >= 8) ++level1;
    }
    dim |= mean < 40;
  }
  if (anyVote) {
    const int32_t top = Max(Max(veryDark, dark), Max(bright, normal));
    // On a tie the order of the tests decides: very dark before dark, dark before bright, and
    // normal last. One dark and one normal face therefore give class 2.
    st->brightnessClass = veryDark == top ? 1 : dark == top ? 2 : bright == top ? 4 : 0;
  }
  if (skinFlag) {
    if (st->skinMapOn && anyVote) {
      // A single dim face forces level 0, and one vote for level 1 outweighs any number for level
      // 2. Without votes the level stays as it is.
      if (dim) DqSetSkinThresholdLevel(d->flags, &d->stats, 0);
      else if (level1 > 0) DqSetSkinThresholdLevel(d->flags, &d->stats, 1);
      else if (level2 > 0) DqSetSkinThresholdLevel(d->flags, &d->stats, 2);
    }
  } else {
    st->level = 0;
    st->activeSkinThreshold = 0;
  }
  if (f.cycleStart) {
    if (faces) {
      d->exploration = 0;
    } else if (st->lumaMedian < 20) {
      st->brightnessClass = 1;
      DqSetSkinThresholdLevel(d->flags, &d->stats, 0);
    } else if (st->lumaMedian < 40) {
      st->brightnessClass = 2;
      DqSetSkinThresholdLevel(d->flags, &d->stats, 0);
    } else {
      static const int32_t kLevels[7] = {2, 1, 2, 1, 2, 1, 0};
      static const int32_t kClasses[7] = {0, 0, 0, 0, 0, 4, 4};
      // Each cycle start without faces in a frame that is not dark takes the next of seven
      // settings. Step 5 uses class 4 with level 1, step 6 class 4 with level 0, and then the
      // counter returns to 0.
      const int32_t k = d->exploration++;
      st->brightnessClass = kClasses[k % 7];
      DqSetSkinThresholdLevel(d->flags, &d->stats, static_cast<uint32_t>(kLevels[k % 7]));
      if (d->exploration >= 7) d->exploration = 0;
    }
  }
  if (swap) DqSwapFrames(d);
}

// The luma deviation of a rectangle, sampled as the face-centre statistics
// sample a face (a 10 x 10 grid over its top-left square, or every pixel).
int32_t LumaDeviation(const DqDetector* d, const GtRect& r) {
  const DqBuffer* fb = d->cur.frame;
  const uint8_t* luma = static_cast<const uint8_t*>(fb->pixels);
  const int64_t W = fb->width, H = fb->height;
  const int32_t m = Min(r.width, r.height);
  uint64_t sum = 0, sumSq = 0, n = 0;
  auto add = [&](int64_t x, int64_t y) {
    // Samples outside the frame are left out rather than moved to the edge, so n can be smaller
    // than the grid and the variance below has to use the real count.
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    const uint32_t v = luma[y * W + x];
    sum += v;
    sumSq += static_cast<uint64_t>(v) * v;
    ++n;
  };
  if (m >= 20) {
    // The grid step is in 1/65536 pixels, so sides that are not multiples of 10 are covered
    // evenly: a side of 25 gives a step of 2.5 and samples at 0, 2, 5, 7 and so on up to 22.
    const int64_t q = (static_cast<int64_t>(m) << 16) / 10;
    for (int32_t j = 0; j < 10; ++j) {
      for (int32_t i = 0; i < 10; ++i) add(r.x + ((i * q) >> 16), r.y + ((j * q) >> 16));
    }
  } else {
    for (int32_t j = 0; j < r.height; ++j) {
      for (int32_t i = 0; i < r.width; ++i) add(static_cast<int64_t>(r.x) + i, static_cast<int64_t>(r.y) + j);
    }
  }
  // The sample variance divides by n - 1, so fewer than two samples would divide by zero; they
  // count as no deviation.
  if (n <= 1) return 0;
  const uint64_t var = (sumSq * n - sum * sum) / (n * (n - 1));
  return static_cast<int32_t>(DqIsqrt(var > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(var)));
}

}  // namespace

// Moves the edges of a face one pixel at a time while the strip just outside
// matches the face's colours (growing), or, for an edge that could not grow,
// while the strip just inside does not (shrinking).
GtRect DqAdjustFollowedEdges(const DqDetector* d, const DqFaceTrack* t, const GtRect& start) {
  enum { kGrowing, kShrinking, kFinished };
  const GtRect& sr = d->cur.skinRegion;
  // The edges are inclusive positions, ordered so that k ^ 1 is the edge opposite to k; the result
  // adds 1 to turn them back into sizes.
  int64_t e[4] = {start.y, static_cast<int64_t>(start.y) + start.height - 1, start.x,
                  static_cast<int64_t>(start.x) + start.width - 1};  // top, bottom, left, right
  int32_t state[4] = {kGrowing, kGrowing, kGrowing, kGrowing};
  bool grew[4] = {false, false, false, false};
  // Checks a strip one pixel thick at the given position, spanning the rectangle as it is now.
  // Moves of the other edges therefore change the strip that is tested next.
  auto test = [&](int32_t edge, int64_t at) {
    const int64_t l = e[2], r = e[3], tp = e[0], b = e[1];
    const bool row = edge < 2;
    const int64_t x = row ? l : at, y = row ? at : tp;
    const int64_t w = row ? r - l + 1 : 1, h = row ? 1 : b - tp + 1;
    if (x < 0 || y < 0 || w < 0 || h < 0) return false;
    return DqVerifyFaceColour(d, t, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                              static_cast<uint32_t>(w), static_cast<uint32_t>(h), 410) != 0;
  };
  bool moved = true;
  // Each round moves an edge by one pixel at most, so no side runs ahead of the others. The loop
  // ends because growing is limited by the skin region, shrinking by the opposite edge, and an
  // edge that has grown never shrinks.
  while (moved) {
    moved = false;
    for (int32_t k = 0; k < 4; ++k) {
      const int64_t outward = k == 0 || k == 2 ? -1 : 1;
      if (state[k] == kGrowing) {
        const int64_t c = e[k] + outward;
        bool allowed;
        switch (k) {
          case 0: allowed = c >= sr.y; break;
          // Bottom and right stop one short of the region's last row and column, unlike top and
          // left: in a region of 480 rows from 0 the bottom edge grows to 478 at most.
          case 1: allowed = c < static_cast<int64_t>(sr.y) + sr.height - 1; break;
          case 2: allowed = c >= sr.x; break;
          default: allowed = c < static_cast<int64_t>(sr.x) + sr.width - 1; break;
        }
        if (allowed && test(k, c)) {
          e[k] = c;
          grew[k] = true;
          moved = true;
        } else {
          state[k] = grew[k] ? kFinished : kShrinking;
        }
      } else if (state[k] == kShrinking) {
        const int64_t c = e[k] - outward;
        const int64_t opposite = e[k ^ 1];
        const bool short_ = outward < 0 ? c < opposite : c > opposite;
        if (!test(k, c) && short_) {
          e[k] = c;
          moved = true;
        } else {
          state[k] = kFinished;
        }
      }
    }
  }
  return GtRect{static_cast<int32_t>(e[2]), static_cast<int32_t>(e[0]),
                static_cast<int32_t>(e[3] - e[2] + 1), static_cast<int32_t>(e[1] - e[0] + 1)};
}

namespace {

// Unlike ClipToFrame, this keeps the right and bottom edges one pixel short of the frame: at a
// frame width of 640, x = 600 with a width of 60 is cut to 39 here and to 40 there. A start beyond
// the frame gives size 0.
GtRect ClampToFrame(const GtRect& r, int32_t W, int32_t H) {
  int64_t x = r.x < 0 ? 0 : r.x, y = r.y < 0 ? 0 : r.y;
  int64_t w = r.width, h = r.height;
  if (w > W - 1 - x) w = W - 1 - x;
  if (h > H - 1 - y) h = H - 1 - y;
  return GtRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w > 0 ? w : 0),
                static_cast<int32_t>(h > 0 ? h : 0)};
}

// x and y into 0 .. size - 1, the right and bottom edges at most the size.
GtRect ClipToFrame(const GtRect& r, int32_t W, int32_t H) {
  int64_t x = r.x < 0 ? 0 : r.x > W - 1 ? W - 1 : r.x;
  int64_t y = r.y < 0 ? 0 : r.y > H - 1 ? H - 1 : r.y;
  int64_t w = r.width, h = r.height;
  if (x + w > W) w = W - x;
  if (y + h > H) h = H - y;
  return GtRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w > 0 ? w : 0),
                static_cast<int32_t>(h > 0 ? h : 0)};
}

// A plausible followed face: aspect, squaring and size corrected, then moved
// by its appearance. Its rectangle is the result.
void FollowPlausible(Frame& f, DqFaceTrack* t, const GtRect& before, const GtRect& adjusted) {
  DqDetector* d = f.d;
  const int64_t w0 = before.width, h0 = before.height;
  const int64_t cx0 = before.x + w0 / 2, cy0 = before.y + h0 / 2;
  const int64_t l = adjusted.x, tp = adjusted.y;
  const int64_t r = l + adjusted.width - 1, b = tp + adjusted.height - 1;
  int64_t x = l, y = tp, w = adjusted.width, h = adjusted.height;
  if (r > l && b > tp) {
    // A rectangle narrower than 0.8 of its height is cut to a height of width / 0.8, so 60 x 100
    // becomes 60 x 75. The cut keeps the old centre where it can and otherwise slides to stay
    // within the adjusted edges. The other branch does the same for wide rectangles.
    if (100 * w < 80 * h) {
      int64_t h2 = 100 * w / 80;
      int64_t top = cy0 - h2 / 2;
      if (top < tp) top = tp;
      else if (cy0 + h2 / 2 > b) top = b - h2 + 1;
      if (top < 0) top = 0;
      if (h2 > f.H - 1 - top) h2 = f.H - 1 - top;
      y = top;
      h = h2;
    } else if (100 * h < 80 * w) {
      int64_t w2 = 100 * h / 80;
      int64_t left = cx0 - w2 / 2;
      if (left < l) left = l;
      else if (cx0 + w2 / 2 > r) left = r - w2 + 1;
      if (left < 0) left = 0;
      if (w2 > f.W - 1 - left) w2 = f.W - 1 - left;
      x = left;
      w = w2;
    }
  }
  if (!(d->flags & DQ_FLAG_KEEP_FOLLOWED_SHAPE)) {
    const int64_t ox = Min(static_cast<int32_t>(x + w), before.x + before.width) -
                       Max(static_cast<int32_t>(x), before.x);
    const int64_t oy = Min(static_cast<int32_t>(y + h), before.y + before.height) -
                       Max(static_cast<int32_t>(y), before.y);
    // Squaring needs some overlap with the old rectangle. The shorter side is used, and along the
    // longer axis the centre goes as near to the old one as the adjusted edges allow: with edges
    // 100 and 199 and a side of 60, an old centre of 110 becomes 130.
    if (ox > 0 && oy > 0) {
      const int64_t s = w < h ? w : h;
      const int64_t half = s / 2;
      int64_t cx = x + w / 2, cy = y + h / 2;
      if (r - l > b - tp) {
        if ((r - half) - (l + half) > 0) cx = cx0 < l + half ? l + half : cx0 > r - half ? r - half : cx0;
      } else {
        if ((b - half) - (tp + half) > 0) cy = cy0 < tp + half ? tp + half : cy0 > b - half ? b - half : cy0;
      }
      x = cx - half;
      y = cy - half;
      w = h = s;
    }
  }
  if (t->missedFrames <= 9) {
    const int64_t cx = x + w / 2, cy = y + h / 2;
    // A small shift, under about 15 percent of the old size on both axes, is taken as movement
    // without a change of size. The old width and height return about the new centre, which keeps
    // the size from drifting frame by frame.
    if (Abs64(cx - cx0) < ((154 * w0 + 512) >> 10) && Abs64(cy - cy0) < ((154 * h0 + 512) >> 10)) {
      x = cx - w0 / 2;
      y = cy - h0 / 2;
      w = w0;
      h = h0;
    }
  }
  const GtRect A = ClipToFrame(GtRect{static_cast<int32_t>(x), static_cast<int32_t>(y),
                                      static_cast<int32_t>(w), static_cast<int32_t>(h)},
                               f.W, f.H);
  // The old rectangle has to be back in place before ExpectedRect is asked, or a track without a
  // prediction would be searched for from the adjusted rectangle.
  t->rect = before;
  GtRect tracked;
  const GtRect from = ExpectedRect(t);
  const int32_t ok = DqTrackFacePatch(d, t, &from, &tracked);
  t->rect = tracked;
  if (ok && DqCheckFacePlausible(d, t)) {
    // The new side is the mean of the tracked width and the mean side of A, centred on the tracked
    // place. A width of 100 and a 120 x 120 A give 110, and a tracked x of 50 then becomes (200 -
    // 110) / 2 = 45.
    const int64_t s = ((tracked.width + (static_cast<int64_t>(A.height) + A.width) / 2) * 512 + 512) >> 10;
    const int64_t nx = (((2LL * tracked.x + tracked.width) & ~1LL) - s) / 2;
    const int64_t ny = (((2LL * tracked.y + tracked.height) & ~1LL) - s) / 2;
    t->rect = ClipToFrame(GtRect{static_cast<int32_t>(nx), static_cast<int32_t>(ny),
                                 static_cast<int32_t>(s), static_cast<int32_t>(s)},
                          f.W, f.H);
  } else {
    // The patch gave no plausible place, so the rectangle from the colours stands and both stored
    // profiles are marked as empty.
    t->rect = A;
    t->columnProfile.hasData = t->rowProfile.hasData = 0;
  }
}

// Phase 10: faces not found again are followed by their colour and
// appearance, or dropped. Answers whether the track survives.
bool Follow(Frame& f, DqFaceTrack* t) {
  DqDetector* d = f.d;
  const GtRect before = t->rect;
  const GtRect adjusted = ClampToFrame(DqAdjustFollowedEdges(d, t, ExpectedRect(t)), f.W, f.H);
  // The plausibility check works on the track itself, so the candidate rectangle is stored for it.
  // On the path that keeps an implausible face, the old rectangle must be put back.
  t->rect = adjusted;
  if (DqCheckFacePlausible(d, t)) {
    FollowPlausible(f, t, before, adjusted);
    // The merge may let another record win. The track then no longer belongs to the caller, which
    // must not append it to a list; only the pointers are compared here.
    DqFaceTrack* survivor = t;
    DqMergeOverlapping(d, t, &survivor, 0, 0);
    return survivor == t;
  }
  const int32_t cls = d->stats->brightnessClass;
  const int32_t hold = (cls == 1 || cls == 2 || cls == 4) ? 2 * d->missedFrameHold : d->missedFrameHold;
  // Finish raises age and missedFrames together, so equal values mean that the face was never
  // found again after its first frame. The hold is doubled in brightness classes 1, 2 and 4, from
  // 5 to 10 frames for example.
  bool drop = t->missedFrames > hold || d->faceAdded || t->age == t->missedFrames;
  if (!drop) {
    t->confirmations = 2;
    // A face whose place has become much flatter has probably left: a stored deviation of 30 is
    // dropped over an area of 14 but kept over one of 15. Very dark faces are exempt from the
    // test.
    if (t->lumaMean >= 20) drop = t->lumaDeviation > 2 * LumaDeviation(d, adjusted);
  }
  if (drop) {
    DqFreeFaceTrack(d, t);
    return false;
  }
  t->rect = before;
  return true;
}

void FollowMissed(Frame& f) {
  DqDetector* d = f.d;
  DqListNode missed;
  DqListInit(&missed);
  for (DqListNode* n = d->faces.next; n != &d->faces;) {
    DqListNode* next = n->next;
    // Finish left every track with at least 1, so a 0 here means found in this frame. The missed
    // ones are taken out first, so that each is merged against the found faces and the followed
    // ones already put back.
    if (DqTrackOf(n)->missedFrames >= 1) {
      DqListUnlink(n);
      DqListAppend(&missed, n);
    }
    n = next;
  }
  while (!DqListEmpty(&missed)) {
    DqListNode* n = missed.next;
    DqListUnlink(n);
    DqFaceTrack* t = DqTrackOf(n);
    // After a stop the remaining tracks return to the list unchanged, so none is lost with the
    // local list head.
    if (f.stopped) {
      DqListAppend(&d->faces, n);
      continue;
    }
    if (Follow(f, t)) DqListAppend(&d->faces, &t->link);
    f.Report(1, 1);
  }
}

// Phase 11: at most maxTracked faces, those nearest the frame centre.
void LimitTracked(Frame& f) {
  DqDetector* d = f.d;
  // A limit of 0 or less means no limit. Otherwise the nearest face is picked again and again, so
  // the list ends up ordered by distance, and what is left after the picks is freed.
  if (d->maxTracked <= 0) return;
  DqListNode kept;
  DqListInit(&kept);
  const int64_t cx = f.W / 2, cy = f.H / 2;
  for (int32_t k = 0; k < d->maxTracked && !DqListEmpty(&d->faces); ++k) {
    DqListNode* best = nullptr;
    int64_t bestDist = 0;
    for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
      const GtRect& r = DqTrackOf(n)->rect;
      const int64_t dx = r.x + r.width / 2 - cx, dy = r.y + r.height / 2 - cy;
      const int64_t dist = dx * dx + dy * dy;
      if (!best || dist < bestDist) {
        best = n;
        bestDist = dist;
      }
    }
    DqListUnlink(best);
    DqListAppend(&kept, best);
  }
  while (!DqListEmpty(&d->faces)) DqFreeFaceTrack(d, DqTrackOf(d->faces.next));
  MoveAll(&kept, &d->faces);
}

}  // namespace

// Is (px, py) inside the region below a face where its body lies (the face's
// top edge widened downward to 2.5 face widths at three face heights, turned
// with the face)?
bool DqInBodyRegion(const DqFaceTrack* a, int64_t px, int64_t py) {
  const GtRect& o = a->outRect;
  const int64_t x = o.x, y = o.y, w = o.width, h = o.height;
  // dd is what each side gains at the bottom, (2.5 w - w) / 2. A width of 100 gives (250 - 100) /
  // 2 = 75, so the bottom edge runs from x - 75 to x + 175 at three heights below the top.
  const int64_t dd = (((2560 * w + 512) >> 10) - w) >> 1;
  const int64_t cx = x + w / 2, cy = y + h / 2;
  int32_t sine, cosine;
  DqSinCosQ16(a->viewRoll, &sine, &cosine);
  const int64_t corners[4][2] = {{x, y}, {x + w, y}, {x + w + dd, y + 3 * h}, {x - dd, y + 3 * h}};
  int64_t p[4][2];
  for (int32_t i = 0; i < 4; ++i) {
    const int64_t dx = corners[i][0] - cx, dy = corners[i][1] - cy;
    p[i][0] = cx + ((cosine * dx - sine * dy + 32768) >> 16);
    p[i][1] = cy + ((sine * dx + cosine * dy + 32768) >> 16);
  }
  // Edges top-left to bottom-left, top-right to top-left, bottom-right to
  // top-right and bottom-left to bottom-right.
  const int32_t edges[4][2] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}};
  int32_t crossings = 0;
  for (const auto& e : edges) {
    const int64_t x1 = p[e[0]][0], y1 = p[e[0]][1], x2 = p[e[1]][0], y2 = p[e[1]][1];
    // The lower end counts and the upper does not, so a corner shared by two edges is not counted
    // twice. Level edges never pass, which also keeps y2 - y1 below from being zero.
    if (!((y1 < y2 ? y1 : y2) <= py && py < (y1 > y2 ? y1 : y2))) continue;
    // 64-bit: the product passes 31 bits for faces of a few hundred pixels.
    const int64_t xs = x1 * 1024 + ((py - y1) * (x2 - x1) * 1024) / (y2 - y1);
    if (xs > px * 1024) ++crossings;
  }
  // A ray to the right leaves this convex shape once from inside, and crosses it not at all or
  // twice from outside.
  return crossings == 1;
}

namespace {

// Phase 13: duplicates, a small record inside a much larger face, and
// followed records on the body below a face are dropped.
void Cleanup(Frame& f) {
  DqDetector* d = f.d;
  // With faces, the region starts as a point at the frame centre and Finish widens it around each
  // face, so the centre always stays in it. Without faces the next import covers the whole frame.
  d->partialRegion = DqListEmpty(&d->faces) ? GtRect{0, 0, f.W, f.H} : GtRect{f.W / 2, f.H / 2, 0, 0};
  d->faceCount = 0;
  DqRemoveDuplicates(d);
  const int32_t confirmedAge = (d->flags & DQ_FLAG_CONFIRMED_AT_ONCE) ? 1 : 0;
  for (DqListNode* an = d->faces.next; an != &d->faces; an = an->next) {
    DqFaceTrack* A = DqTrackOf(an);
    // Records are only marked with a score of 0 here and freed in the loop below, because both
    // walks are still using the list. A marked A ends its inner walk at once.
    for (DqListNode* bn = d->faces.next; bn != &d->faces && A->score != 0; bn = bn->next) {
      DqFaceTrack* B = DqTrackOf(bn);
      if (B == A) continue;
      const GtRect& o = A->outRect;
      const int64_t side = 3LL * o.width;
      const int64_t cx = o.x + o.width / 2, cy = o.y + o.height / 2;
      const GtRect around = ClipToFrame(GtRect{static_cast<int32_t>(cx - side / 2),
                                               static_cast<int32_t>(cy - side / 2),
                                               static_cast<int32_t>(side), static_cast<int32_t>(side)},
                                        f.W, f.H);
      if (DqIntersection(&around, &B->outRect) == 0) continue;
      const uint64_t areaA = static_cast<uint64_t>(static_cast<uint32_t>(o.width)) * static_cast<uint32_t>(o.height);
      const uint64_t areaB = static_cast<uint64_t>(static_cast<uint32_t>(B->outRect.width)) *
                             static_cast<uint32_t>(B->outRect.height);
      // A small record near a face of more than eight times its area is taken as part of that
      // face: 40 x 40 next to 120 x 120 goes, since 14400 > 12800, but next to 110 x 110 it stays.
      if (areaB > 8 * areaA) {
        A->score = 0;
      } else if (A->age != confirmedAge && B->face.trackedOnly) {
        const int64_t px = B->outRect.x + B->outRect.width / 2;
        const int64_t py = B->outRect.y + B->outRect.height / 2;
        if (DqInBodyRegion(A, px, py)) B->score = 0;
      }
    }
  }
  for (DqListNode* n = d->faces.next; n != &d->faces;) {
    DqListNode* next = n->next;
    if (DqTrackOf(n)->score == 0) DqFreeFaceTrack(d, DqTrackOf(n));
    n = next;
  }
}

// Phase 14: ids, confidences, the import region of the next frame, and the
// frame sets for the next frame of the cycle.
void Finish(Frame& f) {
  DqDetector* d = f.d;
  GtRect& region = d->partialRegion;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    if (t->face.id == 0) t->face.id = ++d->idCounter;
    // The score adds about a tenth of itself, up to 100. A score of 500 with three hits, both eyes
    // and no missed frame gives 50 + 60 + 100 + 200 = 410. missedFrames is read before it is
    // raised below.
    const int64_t share = (102LL * static_cast<uint32_t>(t->score) + 512) >> 10;
    const int32_t eyes = (t->face.firstEye.width > 0 ? 1 : 0) + (t->face.secondEye.width > 0 ? 1 : 0);
    int64_t c = (share < 100 ? share : 100) + 20LL * t->hitCount + 50 * eyes;
    if (t->missedFrames <= 9) c += (10 - t->missedFrames) * 20;
    t->face.confidence = static_cast<int32_t>(c > 0x7FFFFFFF ? 0x7FFFFFFF : c);
    if (Abs64(static_cast<int64_t>(t->face.roll) - t->viewRoll) > 20) t->face.roll = t->viewRoll;
    if (t->age == 0) {
      d->newFace = 1;
      d->newFaceRoll = t->viewRoll;
    }
    ++t->age;
    // Raised in advance for the next frame: a track that is not found again there arrives in
    // FollowMissed with at least 1.
    ++t->missedFrames;
    ++d->faceCount;
    const GtRect& e = ExpectedRect(t);
    // The next import covers 2.4 times the face's width about its expected centre, 240 pixels for
    // a width of 100, which leaves room for movement.
    const int64_t side = (2458LL * e.width + 512) >> 10;
    const int64_t cx = e.x + e.width / 2, cy = e.y + e.height / 2;
    Union(&region, ClipToFrame(GtRect{static_cast<int32_t>(cx - side / 2),
                                      static_cast<int32_t>(cy - side / 2),
                                      static_cast<int32_t>(side), static_cast<int32_t>(side)},
                               f.W, f.H));
  }
  // The edges move outward to even positions, to suit the two planes of half width and height
  // behind the luma. A region from 13 with a width of 10 becomes 12 to 24.
  const int64_t x0 = region.x & ~1, y0 = region.y & ~1;
  const int64_t x1 = (static_cast<int64_t>(region.x) + region.width + 1) & ~1LL;
  const int64_t y1 = (static_cast<int64_t>(region.y) + region.height + 1) & ~1LL;
  region = ClipToFrame(GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                              static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)},
                       f.W, f.H);
  if (d->staged.scanFrames >= 2 && d->swappedFrames) {
    // The frame of the cycle's start is kept for the rest of the cycle. A
    // caller's buffer used in place is copied first: it is gone after this
    // call.
    DqBuffer* fb = d->cur.frame;
    if (fb->pixels != fb->block) {
      // One full plane and two of half width and height: 640 x 480 gives 307200 + 153600 = 460800
      // bytes.
      const size_t bytes = static_cast<size_t>(fb->width) * fb->height +
                           2 * static_cast<size_t>(fb->width / 2) * (fb->height / 2);
      memcpy(fb->block, fb->pixels, bytes);
      fb->pixels = fb->block;
    }
    *d->prevStats = *d->stats;
    // Frame, skin map, region and statistics must change sides together, since they describe the
    // same picture, and d->luma has to follow the new current frame.
    DqBuffer* t = d->cur.frame;
    d->cur.frame = d->prev.frame;
    d->prev.frame = t;
    t = d->cur.skinMap;
    d->cur.skinMap = d->prev.skinMap;
    d->prev.skinMap = t;
    const GtRect sr = d->cur.skinRegion;
    d->cur.skinRegion = d->prev.skinRegion;
    d->prev.skinRegion = sr;
    d->luma = d->cur.frame;
  }
  ++d->scanCycleIndex;
  ++d->frameCounter;
}

}  // namespace

// The phases depend on their order: Finish needs the eyes for the confidence, and Cleanup the
// output rectangles of the final set of faces. A stop skips the costly steps, but the later phases
// still run, so the lists and counters stay consistent.
int32_t DqProcessVideoFrame(DqDetector* d) {
  Frame f;
  f.d = d;
  f.W = static_cast<int32_t>(d->cur.frame->width);
  f.H = static_cast<int32_t>(d->cur.frame->height);
  DqListInit(&f.side);
  Schedule(f);
  PrepareFrame(f);
  SizeWindow(f);
  ChooseView(f);
  InstallCycleRegion(f);
  const bool regionsBuilt = !f.stopped && FindKnownFaces(f);
  if (Scan(f, regionsBuilt) == DQ_NO_MEMORY) {
    // The set-aside tracks must be handed back before the early return, as their list head is on
    // this stack frame. The cycle index and frame counter do not advance on this path.
    MoveAll(&f.side, &d->faces);
    return DQ_NO_MEMORY;
  }
  Merge(f);
  SteerStatistics(f);
  FollowMissed(f);
  LimitTracked(f);
  DqUpdateFacePositions(d, f.W, f.H);
  DqFindEyes(d);
  Cleanup(f);
  Finish(f);
  // The callback is asked once more after all work is done, so it can still turn a finished frame
  // into DQ_ABORTED.
  f.Report(2, 0);
  return f.stopped ? DQ_ABORTED : DQ_OK;
}
