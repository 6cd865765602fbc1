// The process's monotonic millisecond clock.
#include <errno.h>
#include <time.h>

#include "vorlader/port.h"

// Builds the system VlClock on CLOCK_MONOTONIC and nanosleep; milliseconds are cut to 32 bits and
// wrap after about 49.7 days, so two readings may be compared only by unsigned subtraction.
uint32_t get_tick_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

namespace {

uint32_t SystemNowMs(VlClock*) { return get_tick_ms(); }

void SystemSleepMs(VlClock*, uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep writes the unslept time back into ts, so the retry sleeps just the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const VlClockOps kSystemClockOps = {SystemNowMs, SystemSleepMs};
VlClock gSystemClock = {&kSystemClockOps};

}  // namespace

VlClock* VlSystemClock() { return &gSystemClock; }
