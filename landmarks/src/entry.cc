// Library entry, version record, fitter creation and the face lists.
#include <string.h>

#include <initializer_list>

#include "lmx_internal.h"

// Publishes the library's function tables and creates, feeds and destroys detectors. A detector
// owns two face lists: LmxAddFace appends to the current one, taking a node from the history list
// when it can, and LmxEndFrame moves the current list into history and drops nodes that have grown
// too old. The getters find faces by position in the current list, so they must run before
// LmxEndFrame empties it. The format table ends with a 0 entry.
const GtFormat kLmxAcceptedFormats[7] = {
    GT_FORMAT_GRAY, GT_FORMAT_I420, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12,
    GT_FORMAT_NV21, GT_FORMAT_YUV444_PLANAR, 0,
};

namespace {

// LmxEndFrame adds one to the age and then compares, so a node is freed when its age reaches 30.
// LmxAddFace sets the age back to 0.
constexpr uint32_t kMaxAge = 29;

const char kBuildDate[] = "Nov 20 2015 17:19:37";
const char kBanner[] =
    "Bex facial landmark fitter v.2-1-14-1. Confidential: for use under licence only.";

const LmxLibraryInfo kLibraryInfo = {
    44, 2, 1, 14, 1, 0, 0x1000b, kBuildDate, kBanner, 0, kLmxAcceptedFormats,
};

// The entries are matched to the record's fields by position, so their order must follow
// LmxDetectorMethods.
const LmxDetectorMethods kDetectorMethods = {
    LmxDetectorDestroy, LmxAddFace, LmxGetFaceCount, LmxGetFaceInput, LmxFindFace,
    LmxProcess,         LmxGetLandmarks, LmxGetPose, LmxEndFrame,     LmxResetTracking,
};

const LmxInterface kInterface = {LmxGetLibraryInfo, LmxCreateHeap, LmxDetectorCreate};

// Frees the state before the node, because the node holds the only pointer to it used here. The
// node must already be off its list, or the whole list must be going away.
void FreeNode(LmxFaceNode* node) {
  Heap* heap = node->heap;
  if (node->state) HeapFree(heap, node->state);
  HeapFree(heap, node);
}

void FreeList(Heap* heap, LmxFaceList* list) {
  if (!list) return;
  LmxFaceNode* node = list->head;
  while (node) {
    // The link has to be read before the node that holds it is freed.
    LmxFaceNode* next = node->next;
    FreeNode(node);
    node = next;
  }
  HeapFree(heap, list);
}

// Walks from the head and gives null when the index is past the end. A negative index would yield
// the head, so callers reject it first.
const LmxFaceNode* NodeAt(const LmxDetector* d, int32_t index) {
  const LmxFaceNode* node = d->currentFaces->head;
  for (int32_t i = 0; node && i < index; ++i) node = node->next;
  return node;
}

// Unlinks node from list, prev being its predecessor (null for the head).
void UnlinkNode(LmxFaceList* list, LmxFaceNode* prev, LmxFaceNode* node) {
  if (prev) prev->next = node->next;
  else list->head = node->next;
  // If the tail kept pointing at the removed node, the next append would link behind a node that
  // is no longer in the list.
  if (list->tail == node) list->tail = prev;
  node->next = nullptr;
  list->count -= 1;
}

}  // namespace

extern "C" const LmxInterface* LmxGetInterface() { return &kInterface; }

const LmxLibraryInfo* LmxGetLibraryInfo() { return &kLibraryInfo; }

int32_t LmxDetectorCreate(Heap* heap, const LmxParams* params, LmxDetector** out) {
  return LmxDetectorCreateWithModel(heap, params, &kLmxBuiltinModel, out);
}

// Builds a detector from a caller's model bundle. The caller's pointer is left untouched when the
// first two checks fail; after them it is null until everything has succeeded.
int32_t LmxDetectorCreateWithModel(Heap* heap, const LmxParams* params, const LmxModel* model,
                                   LmxDetector** out) {
  if (!params || !out) return ZB_INVALID_ARGUMENT;
  if (params->size != static_cast<int32_t>(sizeof(LmxParams))) return LMX_BAD_RECORD_SIZE;
  *out = nullptr;
  if (!heap) return LMX_NO_HEAP;
  if (!model) return ZB_INVALID_ARGUMENT;
  LmxDetector* d = static_cast<LmxDetector*>(HeapAlloc(heap, sizeof(LmxDetector)));
  if (!d) return ZB_NO_MEMORY;
  // The zero fill is what lets LmxDetectorDestroy run on a half-built detector: members not yet
  // allocated are null and are skipped.
  memset(d, 0, sizeof(*d));
  d->methods = &kDetectorMethods;
  d->heap = heap;
  d->ownsHeap = 0;
  d->faceSizePercent = 220;
  d->preciseEyes = (params->flags & LMX_PARAM_PRECISE_EYES) ? 1 : 0;
  d->trackById = (params->flags & LMX_PARAM_TRACK_BY_ID) ? 1 : 0;
  // Negative counts act as "all levels" like 0; the fitter never runs
  // fewer than one level.
  uint32_t levels = params->levelCount <= 0 ? 4 : static_cast<uint32_t>(params->levelCount);
  // The requested count is stored before the cap. A request for 7 stores 7 but allocates only four
  // level models.
  d->levelCount = levels;
  if (levels > 4) levels = 4;
  int32_t result = ZB_OK;
  for (uint32_t i = 0; i < levels; ++i) {
    LmxModelLevel* m = static_cast<LmxModelLevel*>(HeapAlloc(heap, sizeof(LmxModelLevel)));
    if (!m) {
      result = ZB_NO_MEMORY;
      break;
    }
    memset(m, 0, sizeof(*m));
    // The centre words are constants of the record, whatever the bundle
    // says.
    switch (i) {
      case 0:
        m->l1 = model->level1;
        m->l1.centreX = kLmxModelCentreX;
        m->l1.centreY = kLmxModelCentreY;
        m->l1.patchCentreX = kLmxPatchCentres[0][0];
        m->l1.patchCentreY = kLmxPatchCentres[0][1];
        break;
      case 1:
        m->l2 = model->level2;
        m->l2.patchCentreX = kLmxPatchCentres[1][0];
        m->l2.patchCentreY = kLmxPatchCentres[1][1];
        break;
      case 2:
        m->l3 = model->level3;
        m->l3.patchCentreX = kLmxPatchCentres[2][0];
        m->l3.patchCentreY = kLmxPatchCentres[2][1];
        break;
      default:
        m->l4 = model->level4;
        m->l4.patchCentreX = kLmxPatchCentres[3][0];
        m->l4.patchCentreY = kLmxPatchCentres[3][1];
        break;
    }
    d->levelModels[i] = m;
  }
  if (result == ZB_OK) {
    d->currentFaces = static_cast<LmxFaceList*>(HeapAlloc(heap, sizeof(LmxFaceList)));
    d->historyFaces = static_cast<LmxFaceList*>(HeapAlloc(heap, sizeof(LmxFaceList)));
    if (!d->currentFaces || !d->historyFaces) result = ZB_NO_MEMORY;
    // Each list that was obtained is cleared even if the other one failed, since the clean-up
    // below walks from its head pointer.
    if (d->currentFaces) memset(d->currentFaces, 0, sizeof(LmxFaceList));
    if (d->historyFaces) memset(d->historyFaces, 0, sizeof(LmxFaceList));
  }
  if (result != ZB_OK) {
    LmxDetectorDestroy(d);
    return result;
  }
  *out = d;
  return ZB_OK;
}

// Releases everything the detector owns, whether complete or half-built, and accepts null.
void LmxDetectorDestroy(LmxDetector* d) {
  if (!d) return;
  Heap* heap = d->heap;
  FreeList(heap, d->currentFaces);
  FreeList(heap, d->historyFaces);
  for (LmxModelLevel* m : d->levelModels) {
    if (m) HeapFree(heap, m);
  }
  // The flag is read before the detector is freed, and the heap goes last because every earlier
  // free still needs it.
  const uint32_t owns = d->ownsHeap;
  HeapFree(heap, d);
  if (owns) HeapRelease(heap);
}

int32_t LmxAddFace(LmxDetector* d, const LmxFaceInput* face) {
  if (!d || !face) return ZB_INVALID_ARGUMENT;
  // The first face added after a processed frame closes that frame, so old and new faces never
  // share the current list.
  if (d->frameProcessed) LmxEndFrame(d);
  if (face->size != static_cast<int32_t>(sizeof(LmxFaceInput))) return LMX_BAD_RECORD_SIZE;
  // A zero in any of the four coordinates means that no eye positions were given.
  const bool eyes = face->leftEyeX != 0 && face->leftEyeY != 0 && face->rightEyeX != 0 &&
                    face->rightEyeY != 0;
  if (eyes) {
    // The subtraction is done in 64 bits so that extreme coordinates cannot overflow. A difference
    // of 2048 passes and 2049 is refused.
    const int64_t dx = static_cast<int64_t>(face->leftEyeX) - face->rightEyeX;
    const int64_t dy = static_cast<int64_t>(face->leftEyeY) - face->rightEyeY;
    if (dx > 2048 || dx < -2048 || dy > 2048 || dy < -2048) return LMX_IMPLAUSIBLE_FACE;
  } else if (face->width > 4096 || face->height > 4096) {
    return LMX_IMPLAUSIBLE_FACE;
  }
  LmxFaceList* history = d->historyFaces;
  LmxFaceNode* node = nullptr;
  // With tracking by id, the node of the same id returns with its state intact, so the fit can be
  // smoothed against earlier frames.
  if (d->trackById) {
    LmxFaceNode* prev = nullptr;
    for (LmxFaceNode* n = history->head; n; prev = n, n = n->next) {
      if (n->input.id == face->id) {
        UnlinkNode(history, prev, n);
        node = n;
        break;
      }
    }
  } else if (history->head) {
    node = history->head;
    UnlinkNode(history, nullptr, node);
    LmxFaceState* state = node->state;
    // Without ids any old node will do, so the first is recycled for its memory alone. Heap and
    // state pointers are saved across the wipe, and the state is cleared so that nothing of
    // another face carries over.
    Heap* heap = node->heap;
    memset(node, 0, sizeof(*node));
    node->heap = heap;
    node->state = state;
    if (state) memset(state, 0, sizeof(*state));
  }
  if (!node) {
    node = static_cast<LmxFaceNode*>(HeapAlloc(d->heap, sizeof(LmxFaceNode)));
    if (!node) return ZB_NO_MEMORY;
    memset(node, 0, sizeof(*node));
    node->heap = d->heap;
  }
  LmxFaceList* current = d->currentFaces;
  // Appending at the tail makes a face's index equal to the order in which it was added.
  node->next = nullptr;
  if (current->tail) current->tail->next = node;
  else current->head = node;
  current->tail = node;
  current->count += 1;

  node->age = 0;
  LmxFaceInput& in = node->input;
  in.size = face->size;
  in.x = face->x;
  in.y = face->y;
  in.width = face->width;
  in.height = face->height;
  in.id = face->id;
  in.leftEyeX = face->leftEyeX;
  in.leftEyeY = face->leftEyeY;
  in.rightEyeX = face->rightEyeX;
  in.rightEyeY = face->rightEyeY;
  in.mouthX = face->mouthX;
  in.mouthY = face->mouthY;
  // Angles outside -179 to 180 are replaced by 0, not wrapped: 190 becomes 0, not -170.
  in.roll = (face->roll >= -179 && face->roll <= 180) ? face->roll : 0;
  if (eyes) {
    // Limited to 20 either way, so 35 is stored as 20. The second value is taken as given.
    int32_t o = face->outOfPlane;
    if (o < -20) o = -20;
    if (o > 20) o = 20;
    node->outOfPlane = o;
    node->outOfPlane2 = face->outOfPlane2;
  }
  return ZB_OK;
}

int32_t LmxGetFaceCount(const LmxDetector* d) { return d ? d->currentFaces->count : 0; }

// The result points into the detector's own node and must not be freed by the caller.
const LmxFaceInput* LmxGetFaceInput(const LmxDetector* d, int32_t index) {
  if (!d || index < 0) return nullptr;
  const LmxFaceNode* node = NodeAt(d, index);
  return node ? &node->input : nullptr;
}

// Returns the position that the getters take as index, or -1 when no current face has the id. With
// duplicate ids the first one added wins.
int32_t LmxFindFace(const LmxDetector* d, int32_t id) {
  if (!d) return ZB_INVALID_ARGUMENT;
  int32_t i = 0;
  for (const LmxFaceNode* n = d->currentFaces->head; n; n = n->next, ++i) {
    if (n->input.id == id) return i;
  }
  return -1;
}

int32_t LmxGetLandmarks(const LmxDetector* d, int32_t index, const GtPoint** points,
                        int32_t* count) {
  if (!d || index < 0 || !points) return ZB_INVALID_ARGUMENT;
  *points = nullptr;
  if (count) *count = 0;
  const LmxFaceNode* node = NodeAt(d, index);
  if (!node) return LMX_NO_SUCH_FACE;
  *points = node->landmarks;
  // The points are lent from the node, not copied.
  if (count) *count = kLmxPointCount;
  // Status 3 still delivers its results; only the return code differs.
  return node->status == 3 ? LMX_FITTED_SMALL : ZB_OK;
}

int32_t LmxGetPose(const LmxDetector* d, int32_t index, int32_t* roll, int32_t* poseA,
                   int32_t* poseB) {
  if (!d || index < 0) return ZB_INVALID_ARGUMENT;
  const LmxFaceNode* node = NodeAt(d, index);
  if (!node) return LMX_NO_SUCH_FACE;
  if (roll) *roll = node->roll;
  if (poseA) *poseA = node->poseA;
  if (poseB) *poseB = node->poseB;
  return node->status == 3 ? LMX_FITTED_SMALL : ZB_OK;
}

// Moves the current faces to the front of the history and ages the whole history by one. Without
// current faces nothing ages, so empty frames do not use up a node's lifetime.
void LmxEndFrame(LmxDetector* d) {
  if (!d) return;
  d->frameProcessed = 0;
  LmxFaceList* current = d->currentFaces;
  LmxFaceList* history = d->historyFaces;
  if (current->count == 0 || !current->head) return;
  current->tail->next = history->head;
  // An empty history has no tail yet, so it takes over that of the current list.
  if (!history->head) history->tail = current->tail;
  history->head = current->head;
  history->count += current->count;
  current->head = current->tail = nullptr;
  current->count = 0;
  LmxFaceNode* prev = nullptr;
  LmxFaceNode* node = history->head;
  while (node) {
    LmxFaceNode* next = node->next;
    node->age += 1;
    if (node->age > kMaxAge) {
      UnlinkNode(history, prev, node);
      // After a removal prev stays where it is, since it is now the predecessor of the next node.
      FreeNode(node);
    } else {
      prev = node;
    }
    node = next;
  }
}

// Forgets the past of all faces but keeps the nodes. With the stored coefficients zero, levels 1
// and 2 skip their damping, which needs a nonzero first coefficient.
void LmxResetTracking(LmxDetector* d) {
  if (!d || !d->trackById) return;
  for (LmxFaceList* list : {d->currentFaces, d->historyFaces}) {
    for (LmxFaceNode* n = list->head; n; n = n->next) {
      if (n->state) memset(n->state, 0, sizeof(*n->state));
    }
  }
}
