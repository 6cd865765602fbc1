// The modem chip of the download program's fuzz targets: its answers are the
// fuzzer's bytes, through the memory port (virtual time, so every wait of the
// protocol ends at once).
//
// Input layout: a few control bytes (their meaning is the target's), then the
// chip's answers as chunks. A chunk begins with a byte b:
//   0x00       the read that meets it gets nothing (a full wait passes);
//   0xFF       the link breaks: from here every read and write fails (a
//              failed read costs 100 ms of the link's time, so the waits that
//              count failed reads toward their limit end after a hundred);
//   1 .. 254   b answer bytes follow (fewer at the end of the input), given to
//              the reads in order.
// After the last chunk the chip is silent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vorlader/memory_port.h"
#include "vorlader/session.h"

constexpr uint8_t kChunkSilence = 0x00;
constexpr uint8_t kChunkBreak = 0xFF;
constexpr size_t kChunkMax = 254;
// Write control: the write of this index (counted from 0) fails; with the
// time-out bit it writes nothing once instead. kNoWriteFault: none.
constexpr uint16_t kWriteTimeoutBit = 0x8000;
constexpr uint16_t kNoWriteFault = 0xFFFF;

class StreamPeer {
 public:
  StreamPeer(const uint8_t* data, size_t size, uint16_t writeFault, bool openFails = false);
  VlMemoryPeer* peer() { return &adapter_.base; }
  VlMemoryPort* port = nullptr;  // whose clock failed reads advance

 private:
  static bool Open(VlMemoryPeer* p, int32_t number);
  static int64_t Write(VlMemoryPeer* p, const uint8_t* data, uint32_t len);
  static int64_t Read(VlMemoryPeer* p, uint8_t* data, uint32_t len);

  struct Adapter {
    VlMemoryPeer base;
    StreamPeer* self;
  };
  Adapter adapter_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t chunkLeft_ = 0;
  uint32_t writes_ = 0;
  uint16_t writeFault_;
  bool openFails_;
  bool broken_ = false;
};

// A session over a memory port whose far end is a stream peer.
struct StreamLink {
  StreamLink(const uint8_t* data, size_t size, uint16_t writeFault, bool open = true,
             bool openFails = false);
  StreamPeer peer;
  VlMemoryPort port;
  VlSession s;
};
