// A port over memory for protocol tests and fuzzing: no device and no real
// waiting. The far end is a peer object that sees every write and answers the
// reads; time is virtual and passes only as the link would spend it (line
// time of each byte at the set speed, one byte time for a failed call, the
// full wait when nothing arrives, and sleeps), so every time limit of the
// protocol is reached at once.
#pragma once

#include <stdint.h>

#include "vorlader/port.h"

struct VlMemoryPeer;
struct VlMemoryPeerOps {
  // The program opens device `number`: false refuses the open.
  bool (*Open)(VlMemoryPeer* peer, int32_t number);
  // The program writes `len` bytes: the count taken (0..len; 0 means nothing
  // was written within the wait), or -1 for an I/O error.
  int64_t (*Write)(VlMemoryPeer* peer, const uint8_t* data, uint32_t len);
  // The program reads up to `len` bytes: the count given, 0 when nothing
  // arrives within the wait, or -1 for an I/O error.
  int64_t (*Read)(VlMemoryPeer* peer, uint8_t* data, uint32_t len);
};
struct VlMemoryPeer {
  const VlMemoryPeerOps* ops;
};

struct VlMemoryPort {
  VlPort base;
  VlClock clock;  // the link's virtual time; give it to the session
  VlMemoryPeer* peer;
  uint64_t nowUs;
  uint64_t lineUsRemainder;  // bit times below one microsecond, carried
  uint32_t baud;
  bool open;
  uint32_t openAttempts;
  uint64_t bytesWritten;
  uint64_t bytesRead;
};
void VlMemoryPortInit(VlMemoryPort* port, VlMemoryPeer* peer);
// Handle reported while the port is open.
constexpr int32_t kVlMemoryPortHandle = 1000;
