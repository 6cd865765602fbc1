// A port over memory with a virtual clock.
#include "vorlader/memory_port.h"

#include <stddef.h>
#include <string.h>

namespace {

// Implements the port and clock interfaces over a peer in memory, so a dialogue runs without a
// device or real waiting. Opens, reads and writes go to the peer's callbacks, and the byte counts
// they return become time on nowUs, which the clock reports. Port and clock are members of one
// VlMemoryPort and so share that counter. VlMemoryPortInit has to run first, as it sets both
// operation tables and the peer.
VlMemoryPort* Self(VlPort* p) { return reinterpret_cast<VlMemoryPort*>(p); }
// The clock is not the first member, so its offset is subtracted to get back to the enclosing
// port.
VlMemoryPort* FromClock(VlClock* c) {
  return reinterpret_cast<VlMemoryPort*>(reinterpret_cast<char*>(c) - offsetof(VlMemoryPort, clock));
}

// Ten bit times per byte (start, 8 data bits, stop) at the set speed.
void ChargeLine(VlMemoryPort* port, uint64_t bytes) {
  uint64_t baud = port->baud ? port->baud : kVlBaudrate;
  // The remainder is carried over so that many small transfers cost as much as one large one. At
  // 115200 baud one byte is 10000000 / 115200 = 86 us, and 92800 stays for the next call.
  uint64_t bitUs = bytes * 10u * 1000000u + port->lineUsRemainder;
  port->nowUs += bitUs / baud;
  port->lineUsRemainder = bitUs % baud;
}

void ChargeWait(VlMemoryPort* port) { port->nowUs += uint64_t{kVlSelectWaitMs} * 1000u; }

void MemRelease(VlPort*) {}

int32_t MemOpen(VlPort* p, uint32_t baud, int32_t number) {
  VlMemoryPort* port = Self(p);
  ++port->openAttempts;
  if (!port->peer->ops->Open(port->peer, number)) return kVlPortOpenFailed;
  port->open = true;
  port->baud = baud;
  return 0;
}

int32_t MemClose(VlPort* p) {
  Self(p)->open = false;
  return 0;
}

int32_t MemSetBaudrate(VlPort* p, uint32_t baud) {
  Self(p)->baud = baud;
  return 0;
}

int32_t MemWriteTimed(VlPort* p, const uint8_t* data, uint32_t len, uint32_t* count) {
  VlMemoryPort* port = Self(p);
  *count = 0;
  if (!port->open) return 0;
  int64_t n = port->peer->ops->Write(port->peer, data, len);
  if (n < 0) {
    ChargeLine(port, 1);  // a failed call still takes time
    return 0;
  }
  // Zero bytes from the peer plays a select time-out: the whole wait is charged and the call
  // succeeds with *count 0. An empty write is no time-out and costs nothing.
  if (n == 0 && len > 0) {
    ChargeWait(port);
    return 1;
  }
  if (n > static_cast<int64_t>(len)) n = len;
  *count = static_cast<uint32_t>(n);
  port->bytesWritten += static_cast<uint64_t>(n);
  ChargeLine(port, static_cast<uint64_t>(n));
  return 1;
}

int32_t MemReadTimed(VlPort* p, uint8_t* data, uint32_t len, uint32_t* count) {
  VlMemoryPort* port = Self(p);
  *count = 0;
  if (!port->open) return 0;
  int64_t n = port->peer->ops->Read(port->peer, data, len);
  if (n < 0) {
    ChargeLine(port, 1);  // a failed call still takes time
    return 0;
  }
  if (n == 0) {
    ChargeWait(port);
    return 1;
  }
  if (n > static_cast<int64_t>(len)) n = len;
  *count = static_cast<uint32_t>(n);
  port->bytesRead += static_cast<uint64_t>(n);
  ChargeLine(port, static_cast<uint64_t>(n));
  return 1;
}

int32_t MemHandle(const VlPort* p) {
  return reinterpret_cast<const VlMemoryPort*>(p)->open ? kVlMemoryPortHandle : -1;
}

const VlPortOps kMemoryPortOps = {MemRelease,     MemOpen,       MemClose, MemSetBaudrate,
                                  MemWriteTimed, MemReadTimed, MemHandle};

// The 32-bit value wraps after about 49.7 days of virtual time; unsigned differences stay correct
// across one wrap.
uint32_t MemNowMs(VlClock* c) { return static_cast<uint32_t>(FromClock(c)->nowUs / 1000u); }
void MemSleepMs(VlClock* c, uint32_t ms) { FromClock(c)->nowUs += uint64_t{ms} * 1000u; }

const VlClockOps kMemoryClockOps = {MemNowMs, MemSleepMs};

}  // namespace

static_assert(offsetof(VlMemoryPort, base) == 0, "the port interface comes first");

void VlMemoryPortInit(VlMemoryPort* port, VlMemoryPeer* peer) {
  memset(port, 0, sizeof(*port));
  port->base.ops = &kMemoryPortOps;
  port->clock.ops = &kMemoryClockOps;
  port->peer = peer;
  port->baud = kVlBaudrate;
}
