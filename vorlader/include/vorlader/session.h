// One download run: the link, its clock, the progress it reports and what the
// boot ROM told about the chip. Every protocol operation takes it first.
#pragma once

#include <stdint.h>

#include "vorlader/port.h"
#include "vorlader/progress.h"

struct VlSession {
  VlPort* port;
  VlClock* clock;
  VlProgress progress;
  uint16_t chipCode;
};
void VlSessionInit(VlSession* s, VlPort* port, VlClock* clock);

inline uint32_t VlNowMs(VlSession* s) { return s->clock->ops->NowMs(s->clock); }
inline void VlSleep(VlSession* s, uint32_t ms) { s->clock->ops->SleepMs(s->clock, ms); }
