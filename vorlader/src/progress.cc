// The progress property.
#include "vorlader/progress.h"

#include <cutils/properties.h>
#include <stdio.h>

#include "vorlader/log.h"

namespace {

// The value carries the whole code: a 10-byte buffer would cut codes of more
// than four digits (agent error codes are 32-bit).
int32_t WriteProgress(const VlProgress* p) {
  char value[PROPERTY_VALUE_MAX] = {0};
  snprintf(value, sizeof(value), "%03d_%04d", p->stage, p->lastError);
  int32_t ret = property_set(kVlProgressProperty, value);
  log_printf("[System property] %s, ret %d \n", value, ret);
  return ret;
}

}  // namespace

void VlProgressInit(VlProgress* p) {
  p->stage = kVlStageStart;
  p->lastError = 0;
}

int32_t set_progress_stage(VlProgress* p, int32_t stage) {
  if (stage == p->stage) return 0;
  p->stage = stage;
  return WriteProgress(p);
}

int32_t set_progress_error(VlProgress* p, int32_t code) {
  p->lastError = code;
  return WriteProgress(p);
}
