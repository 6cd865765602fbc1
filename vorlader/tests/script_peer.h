// A scripted modem chip for the memory port: the dialogue is a list of steps,
// each either bytes the program must send (in one write) or bytes the chip
// answers. Every step carries the result code the program must end with when
// the link breaks at that step, so one dialogue is at once the protocol's
// byte-for-byte expectation and a fault table.
#pragma once

#include <stdint.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "vorlader/memory_port.h"
#include "vorlader/session.h"

using Bytes = std::vector<uint8_t>;

// An expected result: its value and the name of its entry in the results list.
struct Code {
  int32_t value = 0;
  const char* name = nullptr;
};
#define VLC(entry) Code{entry, #entry}
#define VLC_AT(entry, i) Code{static_cast<int32_t>(entry + (i)), #entry}

struct Step {
  enum Kind { kSend, kAnswer } kind = kSend;
  Bytes bytes;
  Code code;          // result when the link breaks at this step
  std::string what;   // for messages
  uint64_t repeat = 1;  // answers only: the bytes are sent this many times
  uint32_t delayMs = 0;  // answers only: each read of them comes this late
};

// How the link breaks.
enum class Break {
  kNone,
  kWriteError,  // from this step on every write and read fails
  kReadError,   // from this step on every read and write fails
  kSilence,     // from this step on the chip answers nothing (writes still go out)
};

class Dialogue {
 public:
  Dialogue& Send(Bytes b, Code code, std::string what = "");
  Dialogue& Answer(Bytes b, Code code, std::string what = "");
  Dialogue& SendU8(uint8_t v, Code code, std::string what = "") { return Send({v}, code, what); }
  Dialogue& SendU16(uint16_t v, Code code, std::string what = "");
  Dialogue& SendU32(uint32_t v, Code code, std::string what = "");
  Dialogue& AnswerU8(uint8_t v, Code code, std::string what = "") { return Answer({v}, code, what); }
  Dialogue& AnswerU16(uint16_t v, Code code, std::string what = "");
  Dialogue& AnswerU32(uint32_t v, Code code, std::string what = "");
  // The chip answers `b` again and again, `times` times in all.
  Dialogue& AnswerRepeated(Bytes b, uint64_t times, Code code, std::string what = "");
  // The last answer's bytes arrive `ms` late at every read (below the wait of
  // one read).
  Dialogue& Late(uint32_t ms);
  // Appends another dialogue.
  Dialogue& Then(const Dialogue& d);

  std::vector<Step> steps;
};

Bytes Be16(uint16_t v);
Bytes Be32(uint32_t v);

class ScriptPeer {
 public:
  explicit ScriptPeer(const Dialogue& d, size_t breakAt = SIZE_MAX, Break how = Break::kNone);

  VlMemoryPeer* peer() { return &adapter_.base; }
  // Opens that fail before one succeeds (-1: every open fails).
  int failOpens = 0;
  // The port whose clock late answers advance.
  VlMemoryPort* port = nullptr;

  // Every step was played and nothing unexpected was sent.
  bool Complete() const { return pos_ == dialogue_.steps.size() && deviations_.empty(); }
  size_t position() const { return pos_; }
  const std::vector<std::string>& deviations() const { return deviations_; }
  std::string Describe() const;  // where the dialogue stands, for messages

 private:
  static bool Open(VlMemoryPeer* p, int32_t number);
  static int64_t Write(VlMemoryPeer* p, const uint8_t* data, uint32_t len);
  static int64_t Read(VlMemoryPeer* p, uint8_t* data, uint32_t len);
  void Deviate(const std::string& what);

  struct Adapter {
    VlMemoryPeer base;
    ScriptPeer* self;
  };
  Adapter adapter_;
  Dialogue dialogue_;
  size_t breakAt_;
  Break how_;
  bool broken_ = false;
  size_t pos_ = 0;
  uint64_t offset_ = 0;  // bytes of the current answer already given
  int opens_ = 0;
  std::vector<std::string> deviations_;
};

// A session over a memory port whose far end is a script peer.
struct ScriptLink {
  explicit ScriptLink(const Dialogue& d, size_t breakAt = SIZE_MAX, Break how = Break::kNone,
                      bool open = true);
  ScriptPeer peer;
  VlMemoryPort port;
  VlSession s;
  uint32_t NowMs() { return VlNowMs(&s); }
};
