// The one logger, the millisecond clock and the progress property.
#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "vorlader/vorlader.h"

const char* VlResultText(int32_t code) {
  switch (code) {
#define VL_RESULT(name, value, text) \
  case value:                        \
    return text;
#include "vorlader/results.def"
#undef VL_RESULT
    default:
      return nullptr;
  }
}

void VlSessionInit(VlSession* s, VlPort* port) {
  s->port = port;
  s->progress.stage = 0;
  s->progress.lastError = 0;
  s->chipCode = 0;
}

uint32_t get_tick_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void VlSleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void log_printf(const char* fmt, ...) {
  char buf[kVlLogBufferSize];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);  // cut at 511 characters
  va_end(ap);
  if (n < 0) buf[0] = '\0';
  __android_log_print(ANDROID_LOG_ERROR, "Vorlader", "%s", buf);
}

void log_errno(const char* name) {
  int err = errno;
  log_printf("func=%s. errno=%d", name, err);
}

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

int32_t set_progress_stage(VlSession* s, int32_t stage) {
  if (stage == s->progress.stage) return 0;
  s->progress.stage = stage;
  return WriteProgress(&s->progress);
}

int32_t set_progress_error(VlSession* s, int32_t code) {
  s->progress.lastError = code;
  return WriteProgress(&s->progress);
}
