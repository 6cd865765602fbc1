/*
 * Plays a fuzzer's byte string as the far end of a memory port. The port calls the static Open,
 * Write and Read with a base pointer, which is cast back to the enclosing Adapter to reach the
 * StreamPeer, so base must stay the Adapter's first member. Write and Read share broken_: once
 * either sets it, both fail from then on. StreamLink joins peer, port and session by address, so a
 * link must stay where it was built.
 */
#include "stream_peer.h"

#include <string.h>

#include <algorithm>

#include "vorlader/transfer.h"

StreamPeer::StreamPeer(const uint8_t* data, size_t size, uint16_t writeFault, bool openFails)
    : data_(data), size_(size), writeFault_(writeFault), openFails_(openFails) {
  static const VlMemoryPeerOps kOps = {Open, Write, Read};
  adapter_.base.ops = &kOps;
  adapter_.self = this;
}

bool StreamPeer::Open(VlMemoryPeer* p, int32_t) {
  return !reinterpret_cast<Adapter*>(p)->self->openFails_;
}

int64_t StreamPeer::Write(VlMemoryPeer* p, const uint8_t*, uint32_t len) {
  StreamPeer* self = reinterpret_cast<Adapter*>(p)->self;
  if (self->broken_) return -1;
  const uint32_t index = self->writes_++;
  // With a fault value of 3 the fourth write breaks the link; with 0x8003 it only returns 0, and
  // the fifth succeeds.
  if (self->writeFault_ != kNoWriteFault && index == (self->writeFault_ & ~kWriteTimeoutBit)) {
    if (self->writeFault_ & kWriteTimeoutBit) return 0;
    self->broken_ = true;
    return -1;
  }
  return len;
}

namespace {
constexpr uint64_t kFailedReadUs = 100000;
}  // namespace

int64_t StreamPeer::Read(VlMemoryPeer* p, uint8_t* data, uint32_t len) {
  StreamPeer* self = reinterpret_cast<Adapter*>(p)->self;
  if (self->broken_) {
    if (self->port) self->port->nowUs += kFailedReadUs;
    return -1;
  }
  if (self->chunkLeft_ == 0) {
    if (self->pos_ >= self->size_) return 0;
    const uint8_t b = self->data_[self->pos_++];
    if (b == kChunkSilence) return 0;
    if (b == kChunkBreak) {
      self->broken_ = true;
      if (self->port) self->port->nowUs += kFailedReadUs;
      return -1;
    }
    // A length byte of 5 with three bytes left gives a chunk of 3.
    self->chunkLeft_ = std::min<size_t>(b, self->size_ - self->pos_);
    if (self->chunkLeft_ == 0) return 0;
  }
  const size_t n = std::min<size_t>(len, self->chunkLeft_);
  memcpy(data, self->data_ + self->pos_, n);
  self->pos_ += n;
  self->chunkLeft_ -= n;
  return static_cast<int64_t>(n);
}

StreamLink::StreamLink(const uint8_t* data, size_t size, uint16_t writeFault, bool open,
                       bool openFails)
    : peer(data, size, writeFault, openFails) {
  VlMemoryPortInit(&port, peer.peer());
  peer.port = &port;
  VlSessionInit(&s, &port.base, &port.clock);
  if (open) com_open(&s, kVlBaudrate, 0);
}
