// Face classification: matching results to faces, the five scores and the
// age and gender decision.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agc_internal.h"
#include "gt/fixmath.h"

namespace {

// An all-zero record doubles as a free slot: AssignSlots looks for id 0, and a box of zero size
// overlaps no face.
void ClearResult(AgcResult* r) { std::memset(r, 0, sizeof(*r)); }

}  // namespace

void AgcScorePatch(const uint8_t patch[32 * 32], int32_t scores[kAgcScoreCount]) {
  AgcPatchMaps maps;
  AgcPatchMapsOf(patch, &maps);
  AgcScoreMaps(maps, kAgcCellTables, scores);
}

namespace {

// Matches result slots to faces by id, then by overlap, clears unmatched
// slots and orders the pointer table by face. ZB_FAILED when a face finds no
// free slot.
int32_t AssignSlots(AgcInstance* inst, AgcFaceInput* faces, int32_t count) {
  const uint32_t max = inst->maxFaces;
  // One byte per slot, then one per face. The face half is large enough because AgcProcess has
  // already limited count to maxFaces.
  uint8_t* slotMatched = inst->matchFlags;
  uint8_t* faceMatched = inst->matchFlags + max;
  std::memset(inst->matchFlags, 0, 2 * static_cast<size_t>(max));
  for (uint32_t s = 0; s < max; ++s) {
    for (int32_t f = 0; f < count; ++f) {
      if (faces[f].id == inst->results[s].id) {
        slotMatched[s] = 1;
        faceMatched[f] = 1;
        break;
      }
    }
  }
  for (int32_t f = 0; f < count; ++f) {
    if (faceMatched[f]) continue;
    const AgcFaceInput& fi = faces[f];
    for (uint32_t s = 0; s < max; ++s) {
      AgcResult& r = inst->results[s];
      const int64_t ox = std::min<int64_t>(int64_t{fi.x} + fi.width, int64_t{r.x} + r.width) -
                         std::max(fi.x, r.x);
      const int64_t oy = std::min<int64_t>(int64_t{fi.y} + fi.height, int64_t{r.y} + r.height) -
                         std::max(fi.y, r.y);
      if (ox <= 0 || oy <= 0) continue;
      const int64_t M = std::max(fi.width, r.width), mm = std::min(fi.width, r.width);
      if (M <= 0) continue;
      // The percentage is overlap area over the squared larger width, times the ratio of the
      // widths, so both a shift and a change of size lower it. A square of 95 inside one of 100
      // gives 90, then 95 * 90 / 100 = 85 and matches; one of 90 gives 81, then 72, and does not.
      const int64_t score = static_cast<int64_t>(
          static_cast<uint64_t>(mm * ((100 * ox * oy) / (M * M))) / static_cast<uint64_t>(M));
      if (score > 80) {
        slotMatched[s] = 1;
        faceMatched[f] = 1;
        // The slot takes over the new id, so the ordering step below finds it by id and the face
        // keeps its score history.
        r.id = fi.id;
        break;
      }
    }
  }
  // Must precede the ordering step, which takes slots with id 0 for faces that matched nothing.
  for (uint32_t s = 0; s < max; ++s) {
    if (!slotMatched[s]) ClearResult(&inst->results[s]);
  }
  for (int32_t f = 0; f < count; ++f) {
    int32_t j = -1;
    for (uint32_t p = 0; p < max && j < 0; ++p) {
      if (inst->order[p]->id == faces[f].id) j = static_cast<int32_t>(p);
    }
    for (uint32_t p = 0; p < max && j < 0; ++p) {
      if (inst->order[p]->id == 0) j = static_cast<int32_t>(p);
    }
    if (j < 0) {
      inst->resultCount = static_cast<uint32_t>(count);
      return ZB_FAILED;
    }
    // Swapping keeps the table a permutation of all slots while the records, with their rings,
    // stay in place. Afterwards order[f] is the record of face f, as the queries expect.
    std::swap(inst->order[f], inst->order[j]);
    AgcResult* r = inst->order[f];
    r->id = faces[f].id;
    r->x = faces[f].x;
    r->y = faces[f].y;
    r->width = faces[f].width;
    r->height = faces[f].height;
  }
  // Slots past the last face are emptied, so a face that disappeared cannot be matched again in a
  // later call.
  for (uint32_t p = static_cast<uint32_t>(count); p < max; ++p) ClearResult(inst->order[p]);
  inst->resultCount = static_cast<uint32_t>(count);
  return ZB_OK;
}

}  // namespace

// Runs in two passes: first the eyes and patches of all faces, then scores and decisions. The
// refined eye positions are written back into the caller's faces.
int32_t AgcProcess(AgcInstance* inst, int32_t, AgcFaceInput* faces, int32_t count,
                   const GtImage* image) {
  if (!inst) return ZB_INVALID_ARGUMENT;
  if (!image || !image->planes[0].data || image->planes[0].stride == 0) return ZB_INVALID_ARGUMENT;
  if (image->format != GT_FORMAT_GRAY) return ZB_UNSUPPORTED;
  // A descriptor that cannot hold its own rows is refused before any read.
  if (image->width <= 0 || image->height <= 0 || image->planes[0].stride < image->width) {
    return ZB_INVALID_ARGUMENT;
  }
  if (inst->maxFaces == 0) {
    inst->resultCount = 0;
    return ZB_FAILED;
  }
  if (count < 0 || static_cast<uint32_t>(count) > inst->maxFaces) {
    inst->resultCount = 0;
    return ZB_INVALID_ARGUMENT;
  }
  if (count == 0) {
    for (uint32_t s = 0; s < inst->maxFaces; ++s) ClearResult(&inst->results[s]);
    return ZB_OK;
  }
  // Tested after the case of no faces, so a null array is accepted when count is 0.
  if (!faces) return ZB_INVALID_ARGUMENT;
  // Without keep, ids and score rings are wiped before matching, so nothing from the previous call
  // affects this one.
  if (!inst->keep) {
    for (uint32_t s = 0; s < inst->maxFaces; ++s) ClearResult(&inst->results[s]);
  }
  int32_t status = AssignSlots(inst, faces, count);
  if (status != ZB_OK) return status;

  // Per-call workspace: one patch and two flags per face.
  struct FaceSpace {
    uint8_t patch[32 * 32];
    uint8_t patchDone;
    uint8_t eyesFound;
  };
  // FaceSpace is 1026 bytes, so 20 faces take 20520. The size is checked in 64 bits before it is
  // narrowed for HeapAlloc.
  const uint64_t spaceBytes = static_cast<uint64_t>(count) * sizeof(FaceSpace);
  if (spaceBytes > UINT32_MAX) return ZB_NO_MEMORY;
  auto* space = static_cast<FaceSpace*>(HeapAlloc(inst->heap, static_cast<uint32_t>(spaceBytes)));
  if (!space) return ZB_NO_MEMORY;
  std::memset(space, 0, static_cast<size_t>(spaceBytes));

  status = ZB_OK;
  for (int32_t f = 0; f < count; ++f) {
    AgcFaceInput& fi = faces[f];
    // A zero coordinate stands for an eye that was not found; the face is then left unclassified.
    if (fi.leftEyeX == 0 || fi.leftEyeY == 0 || fi.rightEyeX == 0 || fi.rightEyeY == 0) continue;
    int32_t lx = fi.leftEyeX, ly = fi.leftEyeY, rx = fi.rightEyeX, ry = fi.rightEyeY;
    status = AgcRefineEyes(inst->heap, image, fi.width, &lx, &ly, &rx, &ry);
    if (status != ZB_OK) continue;
    fi.leftEyeX = lx;
    fi.leftEyeY = ly;
    fi.rightEyeX = rx;
    fi.rightEyeY = ry;
    space[f].eyesFound = 1;
    if (lx == 0 || ly == 0 || rx == 0 || ry == 0) {
      space[f].eyesFound = 0;
      continue;
    }
    const int32_t r = AgcExtractPatch(inst->heap, image, lx, ly, rx, ry, space[f].patch);
    if (r == ZB_NO_MEMORY) {
      status = ZB_NO_MEMORY;
      continue;
    }
    if (r == ZB_OK) space[f].patchDone = 1;
  }
  // Returning here leaves the rings and decisions as they were after slot assignment, since scores
  // are stored only in the second pass.
  if (status != ZB_OK) {
    HeapFree(inst->heap, space);
    return status;
  }

  for (int32_t f = 0; f < count; ++f) {
    AgcResult* r = inst->order[f];
    const bool usable = space[f].eyesFound && space[f].patchDone;
    r->classified = usable ? 1 : 0;
    r->lastWidth = faces[f].width;
    // A gap restarts the ring at slot 0, but the stored scores and the last age and gender stay in
    // the record.
    if (!usable) {
      r->pending = 0;
      r->ringIndex = 0;
      continue;
    }
    // AgcDecide acts only on a record with a pending classification and resets the count, so this
    // must come before it.
    r->pending += 1;
    int32_t scores[kAgcScoreCount];
    AgcScorePatch(space[f].patch, scores);
    // The clamp keeps the write inside the ring whatever the record holds. In keep mode the index
    // wraps, with slot 9 of 10 followed by 0; otherwise slot 0 is used each time, and AgcDecide
    // reads it there.
    const int32_t slot = std::clamp(r->ringIndex, 0, kAgcRingLength - 1);
    for (int32_t s = 0; s < kAgcScoreCount; ++s) r->rings[s][slot] = scores[s];
    if (inst->keep) r->ringIndex = (slot + 1) % kAgcRingLength;
    else r->ringIndex = 0;
    AgcDecide(r, inst->keep != 0);
  }
  HeapFree(inst->heap, space);
  return ZB_OK;
}
