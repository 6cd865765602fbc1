// The detector object: creation, destruction, the face walk and the small
// operations of the operation table.
#include <string.h>

#include "dq_internal.h"

namespace {

// A detector copies this pointer, not the set behind it, so an installed set must outlive the
// detectors created while it is in force.
const DqModelSet* gModelOverride = nullptr;

const DqFace* DqNextFace(DqDetector* d, const DqFace* previous);
int32_t DqGetVersion(DqDetector*) { return kDqVersion; }
int32_t DqUnsupportedQuery(DqDetector*, int32_t, int32_t* result) {
  if (result) *result = 0;
  return DQ_UNSUPPORTED;
}
int32_t DqClearFaces(DqDetector* d) {
  DqFreeAllFaces(d);
  return DQ_OK;
}
int32_t DqSetPrimaryFaceMode(DqDetector* d, uint32_t mode) {
  d->primaryModeChanged = mode != d->primaryMode ? 1 : 0;
  if (mode == 0) return DQ_OK;
  return mode <= 2 ? DQ_UNSUPPORTED : DQ_INVALID_ARGUMENT;
}
const DqFace* DqGetPrimaryFace(DqDetector* d) {
  // The primary face is kept as an id and looked up again on each call, so a track freed in the
  // meantime gives null instead of a stale pointer.
  if (d->primaryId == 0) return nullptr;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    if (t->face.id == d->primaryId) return &t->face;
  }
  return nullptr;
}

// The entries are matched by position, so their order must follow the member order of
// DqDetectorMethods.
const DqDetectorMethods kDqDetectorMethods = {
    DqDestroy,        DqDetect,          DqNextFace,       DqGetVersion,    DqUnsupportedQuery,
    DqClearFaces,     DqDetectTimed,     DqSetPrimaryFaceMode, DqGetPrimaryFace, DqSetParameters,
};

const DqFace* DqNextFace(DqDetector* d, const DqFace* previous) {
  // The walk resumes from the link inside `previous`, so that face must still be on this
  // detector's list; a track that was freed cannot be stepped from.
  DqListNode* n = previous ? reinterpret_cast<const DqFaceTrack*>(previous)->link.next
                           : d->faces.next;
  for (; n != &d->faces; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    if ((d->flags & DQ_FLAG_VIDEO) && t->confirmations < 2) continue;
    t->face.eyeSearchMarks[0] = t->face.eyeSearchMarks[1] = t->face.eyeSearchMarks[2] = 0;
    t->face.unused[0] = t->face.unused[1] = 0;
    // Eyes of a face not detected for a while are no longer shown.
    if (t->missedFrames > 2) {
      t->face.firstEye = GtRect{0, 0, 0, 0};
      t->face.secondEye = GtRect{0, 0, 0, 0};
    }
    t->face.rect = t->outRect;
    return &t->face;
  }
  return nullptr;
}

}  // namespace

void DqSetModelSetForTesting(const DqModelSet* set) { gModelOverride = set; }
const DqModelSet* DqCurrentModelSet() { return gModelOverride ? gModelOverride : &kDqModelSet; }

// `pixels` is left alone because only `block` belongs to the descriptor. Clearing the caller's
// pointer makes a second call do nothing.
void DqFreeBuffer(Heap* heap, DqBuffer** buffer) {
  if (!*buffer) return;
  if ((*buffer)->block) HeapFree(heap, (*buffer)->block);
  HeapFree(heap, *buffer);
  *buffer = nullptr;
}

void DqFreeFrameBuffers(DqDetector* d) {
  DqFrameSet* sets[2] = {&d->cur, &d->prev};
  for (DqFrameSet* s : sets) {
    DqFreeBuffer(d->heap, &s->frame);
    DqFreeBuffer(d->heap, &s->integral);
    DqFreeBuffer(d->heap, &s->squared);
    DqFreeBuffer(d->heap, &s->skinMap);
    DqFreeBuffer(d->heap, &s->skinIntegral);
  }
}

void DqFreeFaceTrack(DqDetector* d, DqFaceTrack* track) {
  if (!track) return;
  // Unlinking comes first because the link lies inside the block freed last. d->faceCount is left
  // to the caller.
  DqListUnlink(&track->link);
  void** blocks[6] = {reinterpret_cast<void**>(&track->history),
                      reinterpret_cast<void**>(&track->rollHistory),
                      reinterpret_cast<void**>(&track->eyeHistory[0]),
                      reinterpret_cast<void**>(&track->eyeHistory[1]),
                      reinterpret_cast<void**>(&track->columnProfile.sums),
                      reinterpret_cast<void**>(&track->rowProfile.sums)};
  for (void** b : blocks) {
    if (*b) {
      HeapFree(d->heap, *b);
      *b = nullptr;
    }
  }
  HeapFree(d->heap, track);
}

void DqFreeAllFaces(DqDetector* d) {
  while (!DqListEmpty(&d->faces)) DqFreeFaceTrack(d, DqTrackOf(d->faces.next));
  d->faceCount = 0;
}

// The lists must have been initialised: a zeroed head does not compare as empty, and its null
// `next` would be followed. The object goes last because its heap pointer and list heads are read
// until then.
void DqDestroy(DqDetector* d) {
  DqFreeFrameBuffers(d);
  if (d->viewRolls) HeapFree(d->heap, d->viewRolls);
  if (d->viewOutOfPlanes) HeapFree(d->heap, d->viewOutOfPlanes);
  if (d->focusList) HeapFree(d->heap, d->focusList);
  DqFreeAllFaces(d);
  while (!DqListEmpty(&d->eyeCandidates)) {
    DqListNode* n = d->eyeCandidates.next;
    DqListUnlink(n);
    HeapFree(d->heap, reinterpret_cast<char*>(n) - offsetof(DqEyeCandidate, link));
  }
  while (!DqListEmpty(&d->rollRing)) {
    DqListNode* n = d->rollRing.next;
    DqListUnlink(n);
    // Unlike in DqEyeCandidate, the link is not the first member here, so the subtraction is what
    // yields the start of the record.
    HeapFree(d->heap, reinterpret_cast<char*>(n) - offsetof(DqRollNode, link));
  }
  if (d->searchGrid.sums) HeapFree(d->heap, d->searchGrid.sums);
  HeapFree(d->heap, d);
}

extern "C" int32_t DqDetectorCreate(Heap* heap, const DqParams* params, DqDetector** out) {
  // Null params pass this check, and a given size must be 1 to 8191. On this error *out is left
  // untouched; later errors leave it null.
  if (!out || (params && (params->size == 0 || params->size > 8191))) return DQ_INVALID_ARGUMENT;
  *out = nullptr;
  if (!heap) return DQ_NO_HEAP;
  DqDetector* d = static_cast<DqDetector*>(HeapAlloc(heap, sizeof(DqDetector)));
  if (!d) return DQ_NO_MEMORY;
  // The zeroing matters for failure too: DqDestroy frees only the pointers that are not null.
  memset(d, 0, sizeof(*d));
  d->ops = &kDqDetectorMethods;
  d->heap = heap;
  d->models = DqCurrentModelSet();
  d->stats = &d->statsRecords[0];
  d->prevStats = &d->statsRecords[1];
  DqListInit(&d->faces);
  DqListInit(&d->eyeCandidates);
  DqListInit(&d->rollRing);
  d->viewRoll = -1;
  d->maxFaces = 2147483647;
  d->missedFrameHold = 7;
  d->trackingFrames = 1;
  d->staged.scanFrames = d->pub.scanFrames = 1;
  d->staged.searchWidth = d->pub.searchWidth = 100;
  d->staged.searchHeight = d->pub.searchHeight = 100;
  d->staged.cyclePercent = d->pub.cyclePercent = 1;
  d->primarySwitch = 20;

  int32_t r = DqSetParameters(d, params);
  if (r == DQ_OK) r = DqBuildViewSchedule(d, params);
  // Both failures go through DqDestroy, which can take the half-built object because the lists
  // were set up before these calls.
  if (r != DQ_OK) {
    DqDestroy(d);
    return r;
  }
  DqSetSkinThresholdLevel(d->flags, &d->stats, (d->flags & DQ_FLAG_SKIN_THRESHOLDS) ? 1 : 0);
  d->stats->brightnessClass = 0;
  d->focusTurn = 0;
  d->trackGridColumns = 22;
  d->trackGridRows = 22;
  d->faceSizeLow = 2147483647;
  d->faceSizeHigh = 0;
  d->budgetHistoryCount = 1;
  if (DqListEmpty(&d->rollRing)) DqBuildRollRing(d);
  *out = d;
  // The detector is handed over with either code, so a caller who sets this flag must accept
  // DQ_CREATED_RETURNS_1 as success.
  return (d->flags & DQ_FLAG_CREATE_RETURNS_1) ? DQ_CREATED_RETURNS_1 : DQ_OK;
}
