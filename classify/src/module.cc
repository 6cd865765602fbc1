// Classifier module, instance, configuration and result queries.
#include <cstring>

#include "agc_internal.h"

namespace {

// The tables below are constant and shared: AgcGetModule and AgcGetLibraryInfo hand out pointers
// to static data, so a caller must neither free nor change them.
const AgcLibraryInfo kLibraryInfo = {20, 0x0100182C, 0x00040005, "Nov 20 2015 17:19:01",
                                     "1-0-24-44"};

const AgcModuleTable kModuleTable = {AgcGetLibraryInfo, AgcCreate, AgcCreate2};
const AgcModule kModule = {&kModuleTable};

// Entries are matched to AgcInstanceOps by position, so their order must follow that struct.
// AgcGetFaceValid has no entry here and is reached only by a direct call.
const AgcInstanceOps kInstanceOps = {AgcDestroy,      AgcConfigure, AgcProcess,
                                     AgcNotSupported, AgcGetAge,    AgcGetGender};

// Returns the instance to the unconfigured state. maxFaces == 0 is the mark of that state, which
// QueryResult and AgcProcess test before they touch a buffer, so it must be reset together with
// the pointers.
void FreeResultBuffers(AgcInstance* inst) {
  HeapFree(inst->heap, inst->results);
  HeapFree(inst->heap, inst->order);
  HeapFree(inst->heap, inst->matchFlags);
  inst->results = nullptr;
  inst->order = nullptr;
  inst->matchFlags = nullptr;
  inst->maxFaces = 0;
  inst->resultCount = 0;
}

// Takes zeroed results, an identity pointer table and the match flags for n
// faces. On failure nothing is held and the instance is unconfigured.
int32_t AllocResultBuffers(AgcInstance* inst, uint32_t n) {
  // The products are formed in 64 bits because HeapAlloc is given a 32-bit size; a large n would
  // otherwise wrap to a small buffer. The same limit keeps 2 * n below from overflowing.
  const uint64_t resultBytes = static_cast<uint64_t>(n) * sizeof(AgcResult);
  const uint64_t orderBytes = static_cast<uint64_t>(n) * sizeof(AgcResult*);
  if (resultBytes > UINT32_MAX || orderBytes > UINT32_MAX) return ZB_NO_MEMORY;
  inst->results = static_cast<AgcResult*>(HeapAlloc(inst->heap, static_cast<uint32_t>(resultBytes)));
  inst->order = static_cast<AgcResult**>(HeapAlloc(inst->heap, static_cast<uint32_t>(orderBytes)));
  // AssignSlots splits this buffer in two: the first n bytes mark matched slots, the next n mark
  // matched faces.
  inst->matchFlags = static_cast<uint8_t*>(HeapAlloc(inst->heap, 2 * n));
  if (!inst->results || !inst->order || !inst->matchFlags) {
    FreeResultBuffers(inst);
    return ZB_NO_MEMORY;
  }
  std::memset(inst->results, 0, static_cast<size_t>(resultBytes));
  for (uint32_t i = 0; i < n; ++i) inst->order[i] = &inst->results[i];
  std::memset(inst->matchFlags, 0, 2 * static_cast<size_t>(n));
  // Set last, so a nonzero maxFaces implies that all three buffers are held.
  inst->maxFaces = n;
  return ZB_OK;
}

// Shared checks of the three queries; the result is the designated record or
// null with *status set.
AgcResult* QueryResult(AgcInstance* inst, int32_t index, int32_t* status) {
  if (!inst) {
    *status = ZB_INVALID_ARGUMENT;
    return nullptr;
  }
  if (inst->maxFaces == 0) {
    inst->resultCount = 0;
    *status = ZB_FAILED;
    return nullptr;
  }
  // The sign is tested before the cast, which would turn -1 into a huge index. With resultCount 3,
  // the indices 0 to 2 pass.
  if (inst->resultCount == 0 || index < 0 || static_cast<uint32_t>(index) >= inst->resultCount) {
    *status = ZB_INVALID_ARGUMENT;
    return nullptr;
  }
  *status = ZB_OK;
  // Goes through the pointer table, since AssignSlots reorders pointers, not records: order[index]
  // belongs to face index of the last call, while results[index] may belong to another.
  return inst->order[index];
}

}  // namespace

const AgcModule* AgcGetModule() { return &kModule; }

const AgcLibraryInfo* AgcGetLibraryInfo() { return &kLibraryInfo; }

int32_t AgcCreate(const AgcModule*, Heap* heap, AgcInstance** out) {
  if (!out) return ZB_INVALID_ARGUMENT;
  *out = nullptr;
  if (!heap) return ZB_FAILED;
  auto* inst = static_cast<AgcInstance*>(HeapAlloc(heap, sizeof(AgcInstance)));
  if (!inst) return ZB_NO_MEMORY;
  std::memset(inst, 0, sizeof(*inst));
  inst->ops = &kInstanceOps;
  inst->heap = heap;
  // A new instance has room for 20 faces and can process without a call to AgcConfigure.
  if (AllocResultBuffers(inst, 20) != ZB_OK) {
    AgcDestroy(inst);
    return ZB_NO_MEMORY;
  }
  inst->keep = 0;
  *out = inst;
  return ZB_OK;
}

int32_t AgcCreate2(const AgcModule*, void*, void*, AgcInstance** out) {
  if (out) *out = nullptr;
  return ZB_UNSUPPORTED;
}

int32_t AgcDestroy(AgcInstance* inst) {
  if (!inst) return ZB_INVALID_ARGUMENT;
  Heap* heap = inst->heap;
  FreeResultBuffers(inst);
  HeapFree(heap, inst);
  return ZB_OK;
}

int32_t AgcConfigure(AgcInstance* inst, const AgcConfig* config) {
  if (!inst || !config) return ZB_INVALID_ARGUMENT;
  // A bad size or mode also drops the current buffers, leaving the instance unconfigured rather
  // than on its old settings. A null argument, by contrast, changes nothing.
  if (config->size != sizeof(AgcConfig) || config->mode > 1) {
    FreeResultBuffers(inst);
    return ZB_INVALID_ARGUMENT;
  }
  // Mode 0 carries results over between calls and mode 1 starts fresh; a new instance acts as in
  // mode 1.
  inst->keep = config->mode == 0 ? 1 : 0;
  // Each configuration discards earlier results, even when maxFaces is unchanged. A maxFaces of 0
  // is accepted, but processing and queries then fail until the next configuration.
  FreeResultBuffers(inst);
  if (config->maxFaces == 0) return ZB_OK;
  return AllocResultBuffers(inst, config->maxFaces);
}

int32_t AgcNotSupported(AgcInstance*) { return ZB_UNSUPPORTED; }

int32_t AgcGetAge(AgcInstance* inst, int32_t index, int32_t* ageClass, int32_t* confidence) {
  int32_t status;
  const AgcResult* r = QueryResult(inst, index, &status);
  if (!r) return status;
  if (ageClass) *ageClass = r->ageClass;
  if (confidence) *confidence = r->ageConfidence;
  return ZB_OK;
}

int32_t AgcGetGender(AgcInstance* inst, int32_t index, int32_t* genderClass,
                     int32_t* confidence) {
  int32_t status;
  const AgcResult* r = QueryResult(inst, index, &status);
  if (!r) return status;
  if (genderClass) *genderClass = r->genderClass;
  if (confidence) *confidence = r->genderConfidence;
  return ZB_OK;
}

// The age and gender queries also succeed for a face that was not classified, and in keep mode
// they may then return an earlier decision. This flag tells the cases apart.
int32_t AgcGetFaceValid(AgcInstance* inst, int32_t index, int32_t* classified) {
  int32_t status;
  const AgcResult* r = QueryResult(inst, index, &status);
  if (!r) return status;
  if (classified) *classified = r->classified;
  return ZB_OK;
}
