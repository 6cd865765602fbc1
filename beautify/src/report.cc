// The effect report of a Process call: one status per effect, released
// through the heap that made it.
#include <string.h>

#include "beautifier_internal.h"

// Builds a report whose method table points at the three functions below, so a holder can release
// it or query it by effect flag or status value.
const EffectReportMethods kEffectReportOps = {
    ReleaseEffectReport,
    GetEffectStatus,
    GetEffectStatusMask,
};

EffectReport* CreateEffectReport(Heap* heap) {
  EffectReport* report = static_cast<EffectReport*>(HeapAlloc(heap, sizeof(EffectReport)));
  if (report == nullptr) return nullptr;
  memset(report, 0, sizeof(*report));
  report->methods = &kEffectReportOps;
  report->heap = heap;
  // Overwrites the zeroes from memset, so an effect whose status is not set later reads as not
  // requested.
  for (int32_t i = 0; i < ZB_EFFECT_COUNT; ++i) report->statuses[i] = ZB_NOT_REQUESTED;
  return report;
}

void ReleaseEffectReport(EffectReport* report) {
  if (report == nullptr || report->heap == nullptr) return;
  HeapFree(report->heap, report);
}

int32_t GetEffectStatus(const EffectReport* report, uint32_t flag) {
  if (report == nullptr || flag == 0) return ZB_INVALID_ARGUMENT;
  // The highest set bit picks the effect: flag 0x5 reads statuses[2]. The zero check above
  // guarantees the loop ends.
  int32_t top = 31;
  while ((flag & (1u << top)) == 0) --top;
  if (top >= ZB_EFFECT_COUNT) return ZB_INVALID_ARGUMENT;
  return report->statuses[top];
}

uint32_t GetEffectStatusMask(const EffectReport* report, int32_t value) {
  uint32_t mask = 0;
  if (report == nullptr) return 0;
  for (int32_t i = 0; i < ZB_EFFECT_COUNT; ++i) {
    const int32_t s = report->statuses[i];
    bool match;
    // The two special values select by sign and are tested before plain equality; a status of 0
    // matches neither.
    if (value == kZbStatusAnyFailure) {
      match = s < 0;
    } else if (value == kZbStatusAnyPositive) {
      match = s > 0;
    } else {
      match = s == value;
    }
    if (match) mask |= 1u << i;
  }
  return mask;
}
