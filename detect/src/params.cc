// Parameters, the view schedule and the ring of supported roll angles.
#include "dq_internal.h"

namespace {

// Applies a caller's parameter block to the detector, lays out the ordered list of views, and
// fills the ring of roll angles. The block states its own size, and a field is read only if that
// size reaches past the field's start, so callers with a shorter block still work. DqSetParameters
// changes local copies and stores them only once all checks have passed. DqBuildViewSchedule reads
// the flags stored that way, so the parameters have to be set first.
template <typename T>
bool Covers(const DqParams* p, T DqParams::*field) {
  const DqParams probe{};
  const size_t offset = reinterpret_cast<const char*>(&(probe.*field)) -
                        reinterpret_cast<const char*>(&probe);
  return p->size > offset;
}

const int16_t kStillDefault[] = {0, 90, -90, 45, -45, kDqAngleListEnd};
// The video lists return to 0 before each tilted angle, so every second entry is upright. The
// short lists serve when DQ_FLAG_ROLL_HINT is set.
const int16_t kVideoDefault[] = {0, 90, 0, -90, 0, 45, 0, -45, kDqAngleListEnd};
const int16_t kStillShort[] = {0, 45, -45, kDqAngleListEnd};
const int16_t kVideoShort[] = {0, 45, 0, -45, kDqAngleListEnd};

const int32_t kRingAngles[16] = {0,    30,   45,   60,   90,  120, 135, 150,
                                 180, -150, -135, -120, -90, -60, -45, -30};

}  // namespace

// These are the same sixteen angles as in kRingAngles, so the two must change together. Half a
// turn is accepted only as 180, not as -180.
bool DqAngleAllowed(int32_t a) {
  switch (a) {
    case 0: case 30: case -30: case 45: case -45: case 60: case -60: case 90: case -90:
    case 120: case -120: case 135: case -135: case 150: case -150: case 180:
      return true;
    default:
      return false;
  }
}

// A null p runs the checks on the present values and stores them again. Any error return leaves
// the detector as it was.
int32_t DqSetParameters(DqDetector* d, const DqParams* p) {
  DqTunables s = d->staged;
  uint32_t flags = d->flags;
  int32_t maxTracked = d->maxTracked;
  uint32_t maxFaces = d->maxFaces;
  int32_t scanDensity = d->scanDensity;
  uint32_t eyeMin = d->eyeMinWidth, eyeMax = d->eyeMaxWidth;
  int32_t missedHold = d->missedFrameHold, emptyHold = d->emptyFrameHold;
  uint32_t trackingFrames = d->trackingFrames;
  int32_t toleranceGiven = 0;
  int32_t tolerance = s.tolerance;
  uint32_t smoothing = s.smoothing;
  if (p) {
    if (p->size == 0 || p->size > 8191) return DQ_INVALID_ARGUMENT;
    if (Covers(p, &DqParams::flags)) {
      // Once frames have been counted, a change to any fixed flag discards the whole new flags
      // word without an error, including changes to flags that are not fixed.
      if (d->frameCounter > 0 && ((p->flags ^ d->flags) & kDqFixedFlags)) {
        flags = d->flags;
      } else {
        // The second-pass bit, once set by the frame import, stays set.
        flags = p->flags | (d->flags & DQ_FLAG_SECOND_PASS);
      }
    }
    if (Covers(p, &DqParams::minFace)) s.minFace = p->minFace;
    if (Covers(p, &DqParams::maxFace)) s.maxFace = p->maxFace;
    if (Covers(p, &DqParams::searchWidth)) s.searchWidth = p->searchWidth;
    if (Covers(p, &DqParams::searchHeight)) s.searchHeight = p->searchHeight;
    if (Covers(p, &DqParams::maxTracked)) maxTracked = p->maxTracked;
    if (Covers(p, &DqParams::scanFrames)) s.scanFrames = p->scanFrames;
    if (Covers(p, &DqParams::smoothing)) smoothing = p->smoothing;
    if (Covers(p, &DqParams::tolerance)) {
      toleranceGiven = 1;
      tolerance = p->tolerance;
    }
    // Unlike the fields above, this limit does not keep its former value when absent: absent or 0
    // means practically no limit. The two hold counts and trackingFrames likewise restart from
    // their defaults whenever p is given.
    maxFaces = Covers(p, &DqParams::maxFaces) && p->maxFaces != 0 ? p->maxFaces : 2147483647u;
    if (Covers(p, &DqParams::scanDensity)) scanDensity = p->scanDensity;
    if (Covers(p, &DqParams::eyeMinWidth)) eyeMin = p->eyeMinWidth;
    if (Covers(p, &DqParams::eyeMaxWidth)) eyeMax = p->eyeMaxWidth;
    missedHold = 7;
    if (Covers(p, &DqParams::missedFrameHold)) {
      const int32_t v = p->missedFrameHold;
      // Zero selects the default of 7, so a caller who wants no hold passes a negative value.
      // Values over 30 become 30.
      missedHold = v < 0 ? 0 : v == 0 ? 7 : v > 30 ? 30 : v;
    }
    emptyHold = 0;
    if (Covers(p, &DqParams::emptyFrameHold)) {
      const int32_t v = p->emptyFrameHold;
      emptyHold = v <= 0 ? 0 : v > 30 ? 30 : v;
    }
    trackingFrames = 1;
    if (Covers(p, &DqParams::trackingFrames)) {
      trackingFrames = p->trackingFrames == 0 ? 1 : p->trackingFrames;
      const uint32_t limit = Covers(p, &DqParams::scanFrames) ? p->scanFrames : s.scanFrames;
      if (trackingFrames > limit) trackingFrames = limit;
    }
  }
  if (flags & kDqRefusedFlags) return DQ_UNSUPPORTED;
  // Contradictory face limits are both reset to 0 instead of being refused. A maxFace of 0 is
  // exempt from the comparison.
  if (s.maxFace != 0 && s.maxFace < s.minFace) s.minFace = s.maxFace = 0;
  if (s.searchWidth > 100 || s.searchHeight > 100) return DQ_INVALID_ARGUMENT;
  if (s.searchWidth == 0) s.searchWidth = 100;
  if (s.searchHeight == 0) s.searchHeight = 100;
  if (s.scanFrames == 0) s.scanFrames = 5;
  if (s.scanFrames > 10) s.scanFrames = 10;
  if (!(flags & DQ_FLAG_VIDEO)) s.scanFrames = 1;
  // DqSetSearchRegion divides this by 100 in whole numbers, so 100 gives 1 and 1 gives 0.
  s.cyclePercent = ((flags & DQ_FLAG_VIDEO) && s.scanFrames != 1) ? 100 : 1;
  if (smoothing > 100) return DQ_INVALID_ARGUMENT;
  if (scanDensity < -100 || scanDensity > 100) return DQ_INVALID_ARGUMENT;
  if (toleranceGiven) {
    if (tolerance < -100 || tolerance > 100) return DQ_INVALID_ARGUMENT;
    // Positive values are scaled by about 1.28: 50 becomes (65550 + 512) >> 10 = 64 and 100
    // becomes 128. Negative ones stay as they are. The step is limited to a value given in this
    // call, as the stored one has been scaled already.
    if (tolerance > 0) tolerance = (tolerance * 1311 + 512) >> 10;
  }
  s.smoothing = smoothing;
  s.tolerance = tolerance;

  d->flags = flags;
  d->staged = s;
  d->pub = s;
  d->maxTracked = maxTracked;
  d->maxFaces = maxFaces;
  d->scanDensity = scanDensity;
  d->eyeMinWidth = eyeMin;
  d->eyeMaxWidth = eyeMax;
  d->missedFrameHold = missedHold;
  d->emptyFrameHold = emptyHold;
  d->trackingFrames = trackingFrames;
  d->workingTolerance = tolerance;
  return DQ_OK;
}

int32_t DqBuildViewSchedule(DqDetector* d, const DqParams* p) {
  const int16_t* list = nullptr;
  if (p && Covers(p, &DqParams::angles) && p->angles) list = p->angles;
  const bool video = (d->flags & DQ_FLAG_VIDEO) != 0;
  if (!list) {
    if (d->flags & DQ_FLAG_ROLL_HINT) list = video ? kVideoShort : kStillShort;
    else list = video ? kVideoDefault : kStillDefault;
  }
  // A list with no angles is refused. The list must end with kDqAngleListEnd, since the loop below
  // has no other bound, and it checks all angles before anything is allocated.
  if (list[0] == kDqAngleListEnd) return DQ_INVALID_ARGUMENT;
  int32_t n = 0;
  for (; list[n] != kDqAngleListEnd; ++n) {
    if (!DqAngleAllowed(list[n])) return DQ_UNSUPPORTED;
  }
  const bool halfProfile = !(d->flags & DQ_FLAG_NO_HALF_PROFILE);
  const bool profile = !(d->flags & DQ_FLAG_NO_PROFILE);
  // Video gets one more entry when a profile view is enabled, for the upright frontal view put
  // before them. The default lists thus give 5 + 2 = 7 views for stills and 8 + 3 = 11 for video.
  // The add calls below must match this count, which sizes both arrays.
  const int32_t extra = (halfProfile ? 1 : 0) + (profile ? 1 : 0) +
                        (video && (halfProfile || profile) ? 1 : 0);
  const int32_t count = n + extra;
  const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(int16_t);
  d->viewRolls = static_cast<int16_t*>(HeapAlloc(d->heap, bytes));
  d->viewOutOfPlanes = d->viewRolls ? static_cast<int16_t*>(HeapAlloc(d->heap, bytes)) : nullptr;
  if (!d->viewRolls || !d->viewOutOfPlanes) return DQ_NO_MEMORY;
  int32_t k = 0;
  auto add = [&](int32_t roll, int32_t oop) {
    d->viewRolls[k] = static_cast<int16_t>(roll);
    d->viewOutOfPlanes[k] = static_cast<int16_t>(oop);
    ++k;
  };
  // Stills try the listed angles first and the profile views last; video puts the profile views in
  // front.
  if (!video) {
    for (int32_t i = 0; i < n; ++i) add(list[i], 0);
    if (halfProfile) add(0, 45);
    if (profile) add(0, 90);
  } else {
    if (extra != 0) {
      add(0, 0);
      if (halfProfile) add(0, 45);
      if (profile) add(0, 90);
    }
    for (int32_t i = 0; i < n; ++i) add(list[i], 0);
  }
  d->viewCount = count;
  int32_t distinct = 0;
  // Counts different rolls, not views. Profile views have roll 0, so the default lists give 5 in
  // both modes.
  for (int32_t i = 0; i < count; ++i) {
    bool seen = false;
    for (int32_t j = 0; j < i; ++j) seen |= d->viewRolls[j] == d->viewRolls[i];
    if (!seen) ++distinct;
  }
  d->distinctRolls = distinct;
  return DQ_OK;
}

void DqBuildRollRing(DqDetector* d) {
  for (int32_t a : kRingAngles) {
    DqRollNode* node = static_cast<DqRollNode*>(HeapAlloc(d->heap, sizeof(DqRollNode)));
    // An angle whose node cannot be allocated is left out without an error, so the ring can hold
    // fewer than sixteen nodes.
    if (!node) continue;
    node->angle = a;
    DqListAppend(&d->rollRing, &node->link);
  }
}
