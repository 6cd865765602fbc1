/*
 * Plays a fixed dialogue against the program under test through the open, write and read callbacks
 * of a memory port. A dialogue is built by chained calls that append steps, and the peer walks it
 * with one position that a matching write or a fully read answer advances. A wrong or untimely
 * write is recorded as a deviation, after which the peer goes silent. A chosen break step makes
 * the link fail there instead, and the broken state lasts for the rest of the peer's life.
 */
#include "script_peer.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "vorlader/transfer.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n && i < 24; ++i) {
    snprintf(b, sizeof(b), "%02X", p[i]);
    if (i) out += ' ';
    out += b;
  }
  if (n > 24) out += " ... (" + std::to_string(n) + " bytes)";
  return out;
}

}  // namespace

Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

Dialogue& Dialogue::Send(Bytes b, Code code, std::string what) {
  Step s;
  s.kind = Step::kSend;
  s.bytes = std::move(b);
  s.code = code;
  s.what = std::move(what);
  steps.push_back(std::move(s));
  return *this;
}

Dialogue& Dialogue::Answer(Bytes b, Code code, std::string what) {
  return AnswerRepeated(std::move(b), 1, code, std::move(what));
}

Dialogue& Dialogue::AnswerRepeated(Bytes b, uint64_t times, Code code, std::string what) {
  // With a total of zero bytes, Read would return nothing yet still move to the next step.
  if (b.empty() || times == 0) abort();  // an answer has bytes
  Step s;
  s.kind = Step::kAnswer;
  s.bytes = std::move(b);
  s.code = code;
  s.what = std::move(what);
  s.repeat = times;
  steps.push_back(std::move(s));
  return *this;
}

Dialogue& Dialogue::Late(uint32_t ms) {
  // Applies to the step appended last, so call it directly after the answer it delays; the list
  // must not be empty.
  steps.back().delayMs = ms;
  return *this;
}

Dialogue& Dialogue::SendU16(uint16_t v, Code code, std::string what) {
  return Send(Be16(v), code, std::move(what));
}
Dialogue& Dialogue::SendU32(uint32_t v, Code code, std::string what) {
  return Send(Be32(v), code, std::move(what));
}
Dialogue& Dialogue::AnswerU16(uint16_t v, Code code, std::string what) {
  return Answer(Be16(v), code, std::move(what));
}
Dialogue& Dialogue::AnswerU32(uint32_t v, Code code, std::string what) {
  return Answer(Be32(v), code, std::move(what));
}
Dialogue& Dialogue::Then(const Dialogue& d) {
  steps.insert(steps.end(), d.steps.begin(), d.steps.end());
  return *this;
}

ScriptPeer::ScriptPeer(const Dialogue& d, size_t breakAt, Break how)
    : dialogue_(d), breakAt_(breakAt), how_(how) {
  // The callbacks are static and get only the base pointer. They cast it back to the adapter,
  // which works because base is its first member, and reach the object through self. A copied peer
  // would still point to the original.
  static const VlMemoryPeerOps kOps = {Open, Write, Read};
  adapter_.base.ops = &kOps;
  adapter_.self = this;
}

std::string ScriptPeer::Describe() const {
  std::string out = "step " + std::to_string(pos_) + " of " + std::to_string(dialogue_.steps.size());
  if (pos_ < dialogue_.steps.size()) {
    const Step& s = dialogue_.steps[pos_];
    out += std::string(s.kind == Step::kSend ? " (program sends " : " (chip answers ") +
           Hex(s.bytes.data(), s.bytes.size()) + ": " + s.what + ")";
  }
  for (const std::string& d : deviations_) out += "\n  " + d;
  return out;
}

void ScriptPeer::Deviate(const std::string& what) {
  deviations_.push_back(what + " at " + Describe());
  // The chip stops answering, so the program runs into a failure soon.
  broken_ = true;
  // Overrides the configured break, since with any other value the following calls would return -1
  // instead of looking like a quiet chip.
  how_ = Break::kSilence;
}

bool ScriptPeer::Open(VlMemoryPeer* p, int32_t) {
  ScriptPeer* self = reinterpret_cast<Adapter*>(p)->self;
  if (self->failOpens < 0) return false;
  // With failOpens at 2, the first two opens fail and the third succeeds.
  if (self->opens_ < self->failOpens) {
    ++self->opens_;
    return false;
  }
  return true;
}

int64_t ScriptPeer::Write(VlMemoryPeer* p, const uint8_t* data, uint32_t len) {
  ScriptPeer* self = reinterpret_cast<Adapter*>(p)->self;
  if (self->broken_) return self->how_ == Break::kSilence ? len : -1;
  const std::vector<Step>& steps = self->dialogue_.steps;
  if (self->pos_ >= steps.size()) {
    self->Deviate("program sent " + Hex(data, len) + " after the end of the dialogue");
    return len;
  }
  const Step& step = steps[self->pos_];
  if (step.kind != Step::kSend) {
    self->Deviate("program sent " + Hex(data, len) + " while the chip was to answer");
    return len;
  }
  // Tested before the bytes are compared, so a write that hits the break is not also logged as a
  // deviation.
  if (self->pos_ == self->breakAt_) {
    self->broken_ = true;
    return -1;
  }
  // One write must match one whole step; the same bytes split over two writes deviate.
  if (Bytes(data, data + len) != step.bytes) {
    self->Deviate("program sent " + Hex(data, len));
    return len;
  }
  ++self->pos_;
  self->offset_ = 0;
  return len;
}

int64_t ScriptPeer::Read(VlMemoryPeer* p, uint8_t* data, uint32_t len) {
  ScriptPeer* self = reinterpret_cast<Adapter*>(p)->self;
  if (self->broken_) return self->how_ == Break::kSilence ? 0 : -1;
  const std::vector<Step>& steps = self->dialogue_.steps;
  if (self->pos_ >= steps.size()) return 0;  // the chip has nothing more to say
  const Step& step = steps[self->pos_];
  if (step.kind != Step::kAnswer) return 0;  // the chip waits for the program
  if (self->pos_ == self->breakAt_) {
    self->broken_ = true;
    return self->how_ == Break::kSilence ? 0 : -1;
  }
  if (step.delayMs && self->port) self->port->nowUs += uint64_t{step.delayMs} * 1000u;
  const uint64_t total = static_cast<uint64_t>(step.bytes.size()) * step.repeat;
  const uint64_t n = std::min<uint64_t>(len, total - self->offset_);
  // The modulo repeats the pattern without storing it. For 3 bytes sent 4 times, total is 12; at
  // offset 8 a read of 10 gets 4 bytes, with indices 2, 0, 1, 2.
  for (uint64_t k = 0; k < n; ++k) data[k] = step.bytes[(self->offset_ + k) % step.bytes.size()];
  self->offset_ += n;
  // A partly read answer stays current, so a write before its last byte is taken counts as a
  // deviation.
  if (self->offset_ == total) {
    ++self->pos_;
    self->offset_ = 0;
  }
  return static_cast<int64_t>(n);
}

ScriptLink::ScriptLink(const Dialogue& d, size_t breakAt, Break how, bool open)
    : peer(d, breakAt, how) {
  VlMemoryPortInit(&port, peer.peer());
  // Set before the open, so that late answers can advance this port's clock from the first read
  // on.
  peer.port = &port;
  VlSessionInit(&s, &port.base, &port.clock);
  if (open) com_open(&s, kVlBaudrate, 0);
}
