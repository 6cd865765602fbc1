// The fault table of the download program, over the memory port: every step
// of whole downloads (and of the operations whose own codes a whole run hides)
// is broken in turn (the write fails, the read fails, or the chip falls
// silent), the chip answers wrong values at every decision, and the inputs the
// program refuses are given. Each row names the entry of the results list it
// must end with; the last test checks that every entry of the list is produced
// by some row.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>

#include "dialogues.h"
#include "platform/test_hooks.h"
#include "script_peer.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/config.h"
#include "vorlader/driver.h"
#include "vorlader/image.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/transfer.h"

namespace {

// The one-byte answers the scripted chip gives in the rows below. A chip that repeats kAck without
// end also turns any 32-bit count read from it into 0x5A5A5A5A, which the two endless-sending rows
// rely on.
constexpr uint8_t kAck = 0x5A, kNack = 0xA5, kCont = 0x69;

// What one scripted run leaves behind for the checks. The code starts at -9999, so an outcome that
// was not filled in cannot pass for success, which is 0.
struct Outcome {
  int32_t code = -9999;
  bool complete = false;
  uint32_t elapsedMs = 0;
  // The peer's description of where the dialogue stood at the end, printed only when a check
  // fails.
  std::string where;
};

// Thousands of runs: their log goes nowhere, their progress values are not kept.
void DropMessage(const char*) {}
// Registered at namespace scope, so it is in place before the tests start and covers all of them.
// GoogleTest takes ownership of the object, which is why nothing here deletes it.
class QuietRuns : public ::testing::Environment {
 public:
  void SetUp() override { VlLogSetSink(DropMessage); }
  void TearDown() override { VlLogSetSink(nullptr); }
};
::testing::Environment* const kQuietRuns = ::testing::AddGlobalTestEnvironment(new QuietRuns);

using Setup = std::function<void(RunSpec*, RunInputs*)>;

// Runs one whole download against a scripted chip. The default breakAt of SIZE_MAX matches no
// step, so the script plays unbroken. A positive failOpens makes that many opens fail first, and
// -1 stands for a device that does not open at all.
Outcome Download(const RunSpec& spec, const RunInputs& in, const Dialogue& d,
                 size_t breakAt = SIZE_MAX, Break how = Break::kNone, int failOpens = 0) {
  // Properties outlive a single run in this process, so they are cleared first to keep one run's
  // progress from showing up in the next.
  PlatformPropertyReset();
  // The link starts closed because run_download has to open the device itself; that is what lets
  // failOpens take effect.
  ScriptLink link(d, breakAt, how, /*open=*/false);
  link.peer.failOpens = failOpens;
  DownloadRun run = RunArgs(spec, in);
  Outcome o;
  // Time is read from the link's own clock before and after the run, so the limits in the tables
  // are compared with the time the session saw.
  uint32_t start = link.NowMs();
  o.code = run_download(&link.s, &run);
  o.elapsedMs = link.NowMs() - start;
  o.complete = link.peer.Complete();
  o.where = link.peer.Describe();
  return o;
}

// One operation over a script link.
Outcome Operation(const Dialogue& d, size_t breakAt, Break how,
                  const std::function<int32_t(VlSession*)>& op) {
  // Unlike Download, this leaves the link's open argument at its default and calls the operation
  // directly, with no opening step of the download around it.
  ScriptLink link(d, breakAt, how);
  Outcome o;
  o.code = op(&link.s);
  o.complete = link.peer.Complete();
  o.where = link.peer.Describe();
  return o;
}

// Breaks every step of `d` in each way that applies and checks the result.
void Sweep(const char* name, const Dialogue& d, const std::function<Outcome(size_t, Break)>& run) {
  SCOPED_TRACE(name);
  // The unbroken run comes first. Unless it returns 0 and uses up the script, a failure in a
  // broken run would say nothing about the step that was broken.
  Outcome clean = run(SIZE_MAX, Break::kNone);
  // An ASSERT leaves only this function, not the test that called it, so callers have to look at
  // HasFatalFailure() before going on to the next dialogue.
  ASSERT_EQ(0, clean.code) << clean.where;
  ASSERT_TRUE(clean.complete) << clean.where;
  for (size_t i = 0; i < d.steps.size(); ++i) {
    const Step& step = d.steps[i];
    const bool send = step.kind == Step::kSend;
    // A send can only fail as a write, so its second entry is left unused. An answer can fail in
    // two ways: the read returns an error, or the chip says nothing.
    const Break kinds[2] = {send ? Break::kWriteError : Break::kReadError, Break::kSilence};
    // One run for a send and two for an answer: a dialogue of one send and one answer costs 1 + 2
    // = 3 broken runs, besides the unbroken one.
    for (int k = 0; k < (send ? 1 : 2); ++k) {
      Outcome o = run(i, kinds[k]);
      // The code attached to the step when the dialogue was built is the expected result, so a
      // wrong code in a dialogue builder fails here just as a wrong code in the program does.
      ASSERT_EQ(step.code.value, o.code)
          << "step " << i << " (" << step.what << ", " << step.code.name << ") broken by "
          << (kinds[k] == Break::kWriteError  ? "a write error"
              : kinds[k] == Break::kReadError ? "a read error"
                                              : "silence")
          << "\n  ended at " << o.where;
    }
  }
}

// ---------------------------------------------------------------------------
// Whole runs whose every step is broken in turn.

struct Variant {
  // One shape of a good download. The name goes into the trace of a failing sweep.
  const char* name;
  // Changes the standard spec and inputs before the dialogue is built; null leaves them as they
  // are.
  Setup setup;
};
// Each variant must be a run that succeeds when unbroken, since Sweep insists on code 0 first.
// Together they bring in steps the standard run does not reach, and the last test collects the
// codes of those steps.
const Variant kVariants[] = {
    {"standard", nullptr},
    {"EPP chip", [](RunSpec* s, RunInputs*) { s->eppChip = true; }},
    {"power key latched, NOR found at once, no NAND table",
     [](RunSpec* s, RunInputs*) {
       s->powerKeyLatched = true;
       s->norFoundAt = 0;
       s->nandTable = false;
     }},
    {"flash without CBR", [](RunSpec* s, RunInputs*) { s->flashHasCbr = false; }},
    {"empty boot region, feature found, nothing to erase",
     [](RunSpec* s, RunInputs* in) {
       // Setups that edit the specs or the EPP bytes call BindInputs afterwards. A new row has to
       // keep that order, because the dialogue and the run both work from the inputs as they are
       // once setup returns.
       in->bootSpecs.clear();
       BindInputs(in);
       s->featureFound = true;
       s->romAddr = 0;
     }},
    {"empty regions",
     [](RunSpec*, RunInputs* in) {
       in->bootSpecs.clear();
       in->mainSpecs.clear();
       BindInputs(in);
     }},
    {"packet refused once", [](RunSpec* s, RunInputs*) { s->refusals = 1; }},
    {"packet refused twice with a receive-buffer clean",
     [](RunSpec* s, RunInputs*) {
       // Two refusals stay within what the program retries, so this run still ends with 0. The row
       // further down that swaps in a fourth refusal shows where the retries end.
       s->refusals = 2;
       s->refusalError = 3065;
       s->unchangedBlocks = 10;
       s->formatTime = 3;
     }},
    {"NAND boot with a speed change and a refused packet",
     [](RunSpec* s, RunInputs*) {
       s->nandBoot = true;
       s->speedChange = true;
       s->refusals = 1;
       s->refusalError = 3000;
     }},
};

// Hands back the spec and inputs together with the dialogue made from them. The caller must run
// the program with that same pair, or the script and the program would disagree.
Dialogue VariantDialogue(const Variant& v, RunSpec* spec, std::unique_ptr<RunInputs>* in) {
  *in = StandardInputs();
  // Setup has to come before RunDialogue, which reads the spec and inputs to decide what the chip
  // expects and answers.
  if (v.setup) v.setup(spec, in->get());
  return RunDialogue(*spec, **in);
}

TEST(FaultTable, EveryStepOfWholeRunsBroken) {
  for (const Variant& v : kVariants) {
    RunSpec spec;
    std::unique_ptr<RunInputs> in;
    Dialogue d = VariantDialogue(v, &spec, &in);
    // Sweep calls this once per break, and each call replays the download from the start with a
    // fresh link. The spec and inputs are captured by reference and stay unchanged through the
    // whole sweep.
    Sweep(v.name, d, [&](size_t i, Break how) { return Download(spec, *in, d, i, how); });
    // Stops at the first variant that fails, so that one broken step does not repeat its message
    // under the remaining variants.
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Operations whose own codes a whole run hides (the boot ROM primitives, whose
// callers name the failure, and the EPP step, which the driver reports as one
// code), every step broken in turn.

struct OperationSweep {
  // Pairs a dialogue with the call that should produce it. Both sides hold the same literals, such
  // as command 0xA2, so a change to one needs the same change to the other.
  const char* name;
  std::function<Dialogue(const RunInputs&)> dialogue;
  // Returns the operation's own code, which Sweep compares with the code on the broken step.
  std::function<int32_t(VlSession*, const RunInputs&)> op;
};
const OperationSweep kOperations[] = {
    {"boot ROM command",
     [](const RunInputs&) {
       Dialogue d;
       d.SendU8(0xA2, VLC(VL_BROM_CMD_SEND)).AnswerU8(0xA2, VLC(VL_BROM_CMD_ECHO_RECV));
       return d;
     },
     [](VlSession* s, const RunInputs&) { return brom_send_cmd(s, 0xA2); }},
    {"boot ROM parameter",
     [](const RunInputs&) {
       Dialogue d;
       d.SendU32(0x12345678, VLC(VL_BROM_DWORD_SEND)).AnswerU32(0x12345678, VLC(VL_BROM_DWORD_ECHO_RECV));
       return d;
     },
     [](VlSession* s, const RunInputs&) { return brom_send_dword(s, 0x12345678); }},
    {"32-bit register read",
     [](const RunInputs&) { return BromRead32(0xA0000100, {0x11, 0x22}); },
     [](VlSession* s, const RunInputs&) {
       uint32_t v[2] = {0, 0};
       int32_t r = brom_read32(s, 0xA0000100, v, 2);
       // On success the words read are checked too: anything but 0x11 and 0x22 becomes -1, which
       // the unbroken run reports as a failure. A broken read keeps its own code, since r is then
       // not 0.
       return r == 0 && (v[0] != 0x11 || v[1] != 0x22) ? -1 : r;
     }},
    {"32-bit register write",
     [](const RunInputs&) { return BromWrite32(0xA0000100, {0x11, 0x22}); },
     [](VlSession* s, const RunInputs&) {
       const uint32_t v[2] = {0x11, 0x22};
       return brom_write32(s, 0xA0000100, v, 2);
     }},
    {"EPP step with NAND boot",
     [](const RunInputs& in) { return BromSendEpp(in, /*nandBoot=*/1, 0); },
     [](VlSession* s, const RunInputs& in) { return brom_send_epp(s, &in.eppImage, &in.mem, 1); }},
};

TEST(FaultTable, EveryStepOfSingleOperationsBroken) {
  auto in = StandardInputs();
  // One set of inputs serves all the operations, because both the dialogue builders and the calls
  // take it as const.
  for (const OperationSweep& op : kOperations) {
    Dialogue d = op.dialogue(*in);
    // Here two lambdas are nested: the outer one chooses the break, and the inner one adapts an
    // operation that also needs the inputs to the session-only form that Operation takes.
    Sweep(op.name, d, [&](size_t i, Break how) {
      return Operation(d, i, how, [&](VlSession* s) { return op.op(s, *in); });
    });
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Wrong answers and refused inputs: the chip's dialogue changed at one step.

// What the chip says instead: the dialogue of a good run up to the `nth` step
// carrying `at`, then `answers`, then (when `resume` names a step) the good
// run's dialogue again from that step on.
using Chip = std::function<Dialogue(const Dialogue& good)>;
// Makes an editor for a good dialogue. Counting is from 0: in the row where the handshake is
// answered wrongly once, step 1 of VL_BROM_START is replaced by a wrong answer, a new send and a
// right answer, and the good run picks up again at step 2.
Chip Swap(Code at, int nth, std::function<void(Dialogue&)> answers, Code resume = {},
          int resumeNth = 0) {
  // Captured by value, because the returned function is stored in a table and called long after
  // the arguments of Swap are gone.
  return [=](const Dialogue& good) {
    // Head keeps the steps before the one found, so the replaced step itself is dropped and what
    // answers appends takes its place.
    Dialogue d = Head(good, FindStep(good, at, nth));
    answers(d);
    // A default Code has a null name, which means no resumption: the script then ends after the
    // new answers, and the program is expected to stop there.
    if (resume.name) d.Then(Tail(good, FindStep(good, resume, resumeNth)));
    return d;
  };
}
// The good run's dialogue up to (not including) the `nth` step carrying `at`.
Chip Until(Code at, int nth = 0) {
  // Used where the program must give up by itself. The script ends just before the named step, and
  // the row's completeness check shows that all steps up to there did take place.
  return [=](const Dialogue& good) { return Head(good, FindStep(good, at, nth)); };
}

// Marks steps that are not broken on purpose, so no code is expected of them. Its null name also
// keeps it out of the set of names gathered by the last test.
const Code kNoCode = {};
// A refusal with its reason: the refusing byte first, then the 32-bit error. With 3000 the rows
// expect the run to end in 3000, while with 0 they expect the program's own code for that step.
void Error32(Dialogue& d, uint32_t e) { d.AnswerU8(kNack, kNoCode).AnswerU32(e, kNoCode); }
void Refuse(Dialogue& d) { d.AnswerU8(kNack, kNoCode); }  // and no error code follows
// The expected result when the program passes on the error the chip sent. The name is only
// descriptive text, so such a row does not count as covering an entry of the results list.
Code Agent(int32_t e) { return {e, "the agent's error code"}; }

// One whole download that departs from the good run, by its setup, by the chip's answers or by
// both. Setup acts before the dialogue is built and chip afterwards.
struct Row {
  const char* name;
  Setup setup;  // may be null
  Chip chip;    // null: the good run's dialogue
  // The code the run must return. Its name also tells the last test that this entry of the results
  // list is covered.
  Code result;
  // Set to false in the rows where the chip sends more than the program will read, such as 1000
  // bytes of noise, so that part of the script is left over.
  bool complete = true;  // the chip's dialogue is played to its end
  uint32_t withinMs = 0;  // when not 0: the run ends within this time
};

// The rows follow the order of a download, from the boot ROM to the speed change, with the refused
// inputs at the end. Where a row swaps a step that only some runs have, its setup must first turn
// on the feature that brings that step into the dialogue.
const Row kRunRows[] = {
    // Boot ROM.
    {"handshake answered wrongly once starts over", nullptr,
     Swap(VLC(VL_BROM_START), 1,
          [](Dialogue& d) { d.AnswerU8(0x33, kNoCode).SendU8(0xA0, kNoCode).AnswerU8(0x5F, kNoCode); },
          VLC(VL_BROM_START), 2),
     VLC(VL_OK)},
    {"handshake answered wrongly for 10 s", nullptr,
     Swap(VLC(VL_BROM_START), 1,
          [](Dialogue& d) {
            // Ten exchanges of just over a second each.
            for (int i = 0; i < 9; ++i) d.AnswerU8(0x33, kNoCode).Late(1000).SendU8(0xA0, kNoCode);
            // The tenth answer has no send after it. Ten exchanges of just over 1000 ms have
            // passed the 10 s limit by then, so the program must give up instead of trying again.
            d.AnswerU8(0x33, kNoCode).Late(1000);
          }),
     VLC(VL_BROM_START_TIMEOUT)},
    {"command echo differs", nullptr,
     Swap(VLC(VL_BROM_READ16_CMD), 1, [](Dialogue& d) { d.AnswerU8(0x5D, kNoCode); }),
     VLC(VL_BROM_READ16_CMD)},
    {"parameter echo differs", nullptr,
     Swap(VLC(VL_BROM_READ16_ADDR), 1, [](Dialogue& d) { d.AnswerU32(0x80000009, kNoCode); }),
     VLC(VL_BROM_READ16_ADDR)},
    {"watchdog write fails but the chip answers a word: the run goes on", nullptr,
     Swap(VLC(VL_BROM_WRITE16_VALUE), 1,
          [](Dialogue& d) { d.AnswerU16(0x2201, kNoCode).AnswerU32(0, kNoCode); },
          VLC(VL_BROM_READ16_CMD)),
     VLC(VL_OK)},
    {"watchdog write fails and nothing follows", nullptr,
     Swap(VLC(VL_BROM_WRITE16_VALUE), 1, [](Dialogue& d) { d.AnswerU16(0x2201, kNoCode); }),
     VLC(VL_BROM_WRITE16_VALUE)},
    {"RTC busy for 10 s", nullptr,
     Swap(VLC(VL_RTC_WAIT3), 0,
          [](Dialogue& d) {
            const Code c = VLC(VL_RTC_WAIT3);
            // Twenty pauses of 500 ms add up to 10 s exactly, and the time the reads themselves
            // take carries the total past the limit.
            for (int i = 0; i < 20; ++i) {  // just over 10 s of busy reads
              d.Then(BromRead16(0xA0710000, 0x40, &c));
              d.Late(500);
            }
          }),
     VLC(VL_RTC_WAIT3)},
    {"agent upload checksum differs", nullptr,
     Swap(VLC(VL_DA_UPLOAD_CHECKSUM_RECV), 0, [](Dialogue& d) { d.AnswerU16(0x1111, kNoCode); }),
     VLC(VL_DA_UPLOAD_CHECKSUM)},
    {"EPP file missing for a chip that needs it",
     [](RunSpec* s, RunInputs* in) {
       // The chip still has to be one that needs the EPP step: that keeps a step carrying
       // VL_ERR_EPP in the dialogue, at which Until can cut it.
       s->eppChip = true;
       in->epp.clear();
       BindInputs(in);
     },
     Until(VLC(VL_ERR_EPP)), VLC(VL_ERR_EPP)},
    // Agent connection.
    {"noise before the sync byte", nullptr,
     Swap(VLC(VL_DA_SYNC), 0, [](Dialogue& d) { d.Answer({0x5A, 0x00, 0xFF}, kNoCode); },
          VLC(VL_DA_SYNC)),
     VLC(VL_OK)},
    {"only noise, never the sync byte", nullptr,
     Swap(VLC(VL_DA_SYNC), 0,
          [](Dialogue& d) { d.AnswerRepeated({0x11}, 1000, kNoCode).Late(500); }),
     VLC(VL_DA_SYNC), false},
    {"wrong agent version", nullptr,
     Swap(VLC(VL_DA_SYNC), 1, [](Dialogue& d) { d.Answer({0x03, 0x01}, kNoCode); }),
     VLC(VL_DA_VERSION)},
    {"unknown chip type", nullptr,
     Swap(VLC(VL_DA_CHIP_RECV), 0, [](Dialogue& d) { d.AnswerU8(0x77, kNoCode); }),
     VLC(VL_DA_UNKNOWN_CHIP)},
    {"flash table count not acknowledged", nullptr, Swap(VLC(VL_FLASH_TABLE_ACK_RECV), 0, Refuse),
     VLC(VL_FLASH_TABLE_ACK)},
    {"report not closed by an acknowledgement", nullptr, Swap(VLC(VL_DA_REPORT_ACK), 0, Refuse),
     VLC(VL_DA_REPORT_ACK)},
    {"CBR format refused", nullptr,
     Swap(VLC(VL_FORMAT_CBR_RECV), 0, [](Dialogue& d) { Error32(d, 3000); }), Agent(3000)},
    {"CBR format refused with error 0", nullptr,
     Swap(VLC(VL_FORMAT_CBR_RECV), 0, [](Dialogue& d) { Error32(d, 0); }), VLC(VL_FORMAT_CBR_ERROR)},
    {"CBR format refused without an error code", nullptr, Swap(VLC(VL_FORMAT_CBR_RECV), 0, Refuse),
     VLC(VL_FORMAT_CBR_ERROR)},
    // Boot loaders.
    {"header-block format refused is only a warning", nullptr,
     Swap(VLC(VL_BL_FORMAT_HB_RECV), 0, [](Dialogue& d) { Error32(d, 77); }, VLC(VL_BL_DOWNLOAD_CMD)),
     VLC(VL_OK)},
    {"header-block format refused without an error code", nullptr,
     Swap(VLC(VL_BL_FORMAT_HB_RECV), 0, Refuse), VLC(VL_BL_FORMAT_HB_ERROR)},
    {"boot-loader download refused", nullptr,
     Swap(VLC(VL_BL_DOWNLOAD_RECV), 0, [](Dialogue& d) { Error32(d, 3100); }), Agent(3100)},
    {"boot-loader download refused without an error code", nullptr,
     Swap(VLC(VL_BL_DOWNLOAD_RECV), 0, Refuse), VLC(VL_BL_DOWNLOAD_ERROR)},
    {"device type refused", nullptr, Swap(VLC(VL_BL_DEV_TYPE_RECV), 0, Refuse),
     VLC(VL_BL_DEV_TYPE_ERROR)},
    {"header block present: an update", nullptr,
     Swap(VLC(VL_BL_HEADER_BLOCK_RECV), 0, [](Dialogue& d) { d.AnswerU8(kCont, kNoCode); },
          VLC(VL_BL_COUNT)),
     VLC(VL_OK)},
    {"header-block check answered wrongly", nullptr, Swap(VLC(VL_BL_HEADER_BLOCK_RECV), 0, Refuse),
     VLC(VL_BL_HEADER_BLOCK_ERROR)},
    {"header-block check refused", nullptr, Swap(VLC(VL_BL_HB_CHECK_RECV), 0, Refuse),
     VLC(VL_BL_HB_CHECK_ERROR)},
    {"second boot-loader profile refused", nullptr, Swap(VLC(VL_BL_PROFILE_RECV), 1, Refuse),
     VLC(VL_BL_PROFILE_ERROR)},
    {"boot-loader profiles refused", nullptr, Swap(VLC(VL_BL_PROFILES_RECV), 0, Refuse),
     VLC(VL_BL_PROFILES_ERROR)},
    {"self-update check refused", nullptr, Swap(VLC(VL_BL_SELF_UPDATE_RECV), 0, Refuse),
     VLC(VL_BL_SELF_UPDATE_ERROR)},
    {"boot-loader packet stopped", nullptr,
     Swap(VLC(VL_BL_PACKET_TIMEOUT), 1, [](Dialogue& d) { d.AnswerU8(0x96, kNoCode); }),
     VLC(VL_BL_PACKET_REFUSED)},
    {"boot-loader packet refused", nullptr, Swap(VLC(VL_BL_PACKET_TIMEOUT), 2, Refuse),
     VLC(VL_BL_PACKET_REFUSED)},
    {"boot-loader packet answered with noise only", nullptr,
     Swap(VLC(VL_BL_PACKET_TIMEOUT), 0,
          [](Dialogue& d) { d.AnswerRepeated({0x11}, 1000, kNoCode).Late(500); }),
     VLC(VL_BL_PACKET_TIMEOUT), false},
    {"boot-loader post-processing fails", nullptr,
     Swap(VLC(VL_BL_FINISH_RECV), 0, [](Dialogue& d) { Error32(d, 3200); }), Agent(3200)},
    {"boot-loader post-processing fails without an error code", nullptr,
     Swap(VLC(VL_BL_FINISH_RECV), 0, Refuse), VLC(VL_BL_FINISH_ERROR)},
    // Control block.
    {"flash CBR version differs", nullptr,
     Swap(VLC(VL_CBR_READ_VERSION), 0, [](Dialogue& d) { d.AnswerU32(3, kNoCode); }),
     VLC(VL_CBR_VERSION)},
    {"flash CBR word at 8 differs", nullptr,
     Swap(VLC(VL_CBR_READ_WORD), 0,
          [](Dialogue& d) {
            // Only the second word departs from the values used in the next row, 0xAB01 against
            // 0xAB00, while the fourth keeps 0xCD00. The rest of the record follows as usual,
            // because the row expects the whole script to be played before the mismatch is
            // reported.
            for (uint32_t w : {1u, 0xAB01u, 3u, 0xCD00u, 5u, 6u}) d.AnswerU32(w, kNoCode);
            d.AnswerU8(7, kNoCode).AnswerU32(2, kNoCode);
          }),
     VLC(VL_CBR_MISMATCH)},
    {"flash CBR word at 12 differs", nullptr,
     Swap(VLC(VL_CBR_READ_WORD), 0,
          [](Dialogue& d) {
            // The counterpart of the row above: the second word is back at 0xAB00 and the fourth
            // is now 0xCD01, so each of the two comparisons is shown to fail alone.
            for (uint32_t w : {1u, 0xAB00u, 3u, 0xCD01u, 5u, 6u}) d.AnswerU32(w, kNoCode);
            d.AnswerU8(7, kNoCode).AnswerU32(2, kNoCode);
          }),
     VLC(VL_CBR_MISMATCH)},
    {"CBR read refused", nullptr,
     Swap(VLC(VL_CBR_READ_RECV), 0, [](Dialogue& d) { Error32(d, 3153); }), Agent(3153)},
    {"CBR read refused without an error code", nullptr, Swap(VLC(VL_CBR_READ_RECV), 0, Refuse),
     VLC(VL_CBR_READ_ERROR)},
    {"CBR creation refused", [](RunSpec* s, RunInputs*) { s->flashHasCbr = false; },
     Swap(VLC(VL_CBR_CREATE_RECV), 0, [](Dialogue& d) { Error32(d, 3154); }), Agent(3154)},
    {"CBR creation refused without an error code",
     [](RunSpec* s, RunInputs*) { s->flashHasCbr = false; }, Swap(VLC(VL_CBR_CREATE_RECV), 0, Refuse),
     VLC(VL_CBR_CREATE_ERROR)},
    {"flash without CBR, no image of type 256: nothing created",
     [](RunSpec* s, RunInputs* in) {
       s->flashHasCbr = false;
       // With the type changed from 256 there is nothing to create the block from. The row has no
       // chip edit, so RunDialogue, given these inputs, decides what a correct run looks like, and
       // the result is success.
       in->mainSpecs[0].fileType = 260;
       BindInputs(in);
     },
     nullptr, VLC(VL_OK)},
    // Memory blocks and erase.
    {"chip keeps sending after the memory blocks (format time 0x5A5A5A5A)", nullptr,
     Swap(VLC(VL_MEM_BLOCK_FORMAT_TIME), 0,
          [](Dialogue& d) { d.AnswerRepeated({kAck}, 20000, kNoCode).Late(100); }),
     VLC(VL_MEM_BLOCK_FORMAT_WAIT), false, kVlFormatWaitLimitMs + 60000},
    {"memory block refused", nullptr, Swap(VLC(VL_MEM_BLOCK_RECV), 1, Refuse), VLC(VL_MEM_BLOCK_ERROR)},
    {"no format when the agent does not acknowledge", nullptr,
     Swap(VLC(VL_MEM_BLOCK_FORMAT_RECV), 0, Refuse, VLC(VL_MEM_BLOCK_DONE_RECV)), VLC(VL_OK)},
    {"first erase answer not an acknowledgement: nothing erased", nullptr,
     Swap(VLC(VL_ERASE_ACK1_RECV), 0, Refuse, VLC(VL_WRITE_CMD)), VLC(VL_OK)},
    {"second erase answer not an acknowledgement", nullptr, Swap(VLC(VL_ERASE_ACK2_RECV), 0, Refuse),
     VLC(VL_ERASE_ACK2)},
    // Image data.
    {"write command refused", nullptr,
     Swap(VLC(VL_WRITE_CMD_RECV), 0, [](Dialogue& d) { Error32(d, 3250); }), Agent(3250)},
    {"write command refused without an error code", nullptr, Swap(VLC(VL_WRITE_CMD_RECV), 0, Refuse),
     VLC(VL_WRITE_CMD_ERROR)},
    {"saving unchanged data fails without an error code", nullptr,
     Swap(VLC(VL_WRITE_SAVE_RECV), 0, Refuse), VLC(VL_WRITE_SAVE_ERROR)},
    {"not ready, without an error code", nullptr, Swap(VLC(VL_WRITE_READY_RECV), 0, Refuse),
     VLC(VL_WRITE_READY_ERROR)},
    {"packet refused with a final error", nullptr,
     Swap(VLC(VL_WRITE_PACKET_ANSWER), 2, [](Dialogue& d) { Error32(d, 4242); }), Agent(4242)},
    {"packet refused with error 0", nullptr,
     Swap(VLC(VL_WRITE_PACKET_ANSWER), 2, [](Dialogue& d) { Error32(d, 0); }),
     VLC(VL_WRITE_PACKET_ERROR_RECV)},
    {"retransmission not acknowledged", [](RunSpec* s, RunInputs*) { s->refusals = 1; },
     Swap(VLC(VL_WRITE_RETRY_RECV), 0, [](Dialogue& d) { d.AnswerU8(0x11, kNoCode); }),
     VLC(VL_WRITE_RETRY_ACK)},
    {"packet refused a fourth time", [](RunSpec* s, RunInputs*) { s->refusals = 3; },
     Swap(VLC(VL_WRITE_PACKET_ANSWER), 11,
          [](Dialogue& d) { Error32(d, 3063); d.SendU8(kNack, kNoCode); }),
     VLC(VL_WRITE_RETRIES)},
    {"recovery fails without an error code", nullptr, Swap(VLC(VL_WRITE_RECOVERY_RECV), 0, Refuse),
     VLC(VL_WRITE_RECOVERY_ERROR)},
    {"ProcessInfo fails", nullptr,
     Swap(VLC(VL_WRITE_PROCESS_INFO_RECV), 0, [](Dialogue& d) { Error32(d, 3300); }), Agent(3300)},
    {"ProcessInfo fails without an error code", nullptr,
     Swap(VLC(VL_WRITE_PROCESS_INFO_RECV), 0, Refuse), VLC(VL_WRITE_PROCESS_INFO_ERROR)},
    {"image checksum on the flash differs", nullptr,
     Swap(VLC(VL_WRITE_CHECKSUM_RECV), 0, [](Dialogue& d) { d.AnswerU8(kNack, kNoCode).AnswerU16(0x1234, kNoCode); }),
     VLC(VL_ERR_IMAGE_CHECKSUM)},
    {"image checksum differs, the flash's not received", nullptr,
     Swap(VLC(VL_WRITE_CHECKSUM_RECV), 0, Refuse), VLC(VL_WRITE_FLASH_CHECKSUM_RECV)},
    // NAND-boot write.
    {"NAND-boot block refused", [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_BLOCK_RECV), 0, Refuse), VLC(VL_NFB_BLOCK_ERROR)},
    {"NAND-boot write refused", [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_WRITE_ACK), 0, [](Dialogue& d) { Error32(d, 3400); }), Agent(3400)},
    {"NAND-boot packet length refused", [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_PACKET_LENGTH_ACK), 0, Refuse), VLC(VL_NFB_PACKET_LENGTH_ACK)},
    {"NAND-boot retransmission not acknowledged",
     [](RunSpec* s, RunInputs*) {
       s->nandBoot = true;
       // One refusal is needed so that the dialogue contains a retransmission, whose answer the
       // swap then replaces.
       s->refusals = 1;
     },
     Swap(VLC(VL_NFB_RETRY_RECV), 0, [](Dialogue& d) { d.AnswerU8(0x11, kNoCode); }),
     VLC(VL_NFB_RETRY_ACK)},
    {"NAND-boot packet refused a fourth time",
     [](RunSpec* s, RunInputs*) {
       s->nandBoot = true;
       // Three refusals are already part of the dialogue; the swapped answer adds the fourth, at
       // which the program must stop retrying.
       s->refusals = 3;
     },
     Swap(VLC(VL_NFB_PACKET_ERROR), 6, Refuse), VLC(VL_NFB_PACKET_ERROR)},
    {"chip keeps sending the NAND-boot region report (0x5A5A5A5A regions)",
     [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_REGION_COUNT), 0,
          [](Dialogue& d) { d.AnswerRepeated({kAck}, 20000, kNoCode).Late(100); }),
     VLC(VL_NFB_REGION_WORD), false, kVlNfbRegionLimitMs + 10000},
    {"NAND-boot regions not acknowledged", [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_REGIONS_ACK), 0, Refuse), VLC(VL_NFB_REGIONS_ACK)},
    {"NAND-boot checksum refused", [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_CHECKSUM_ACK), 0, Refuse), VLC(VL_NFB_CHECKSUM_ACK)},
    {"NAND-boot final answer wrong", [](RunSpec* s, RunInputs*) { s->nandBoot = true; },
     Swap(VLC(VL_NFB_FINAL_ACK), 0, Refuse), VLC(VL_NFB_FINAL_ACK)},
    // Speed change.
    {"speed change refused", [](RunSpec* s, RunInputs*) { s->speedChange = true; },
     Swap(VLC(VL_DA_SPEED), 3, Refuse), VLC(VL_DA_SPEED)},
    {"resynchronisation answered wrongly", [](RunSpec* s, RunInputs*) { s->speedChange = true; },
     Swap(VLC(VL_DA_SPEED), 5, [](Dialogue& d) { d.AnswerU8(0x11, kNoCode); }), VLC(VL_DA_SPEED)},
    // Inputs refused before the operation sends anything.
    {"five boot loaders",
     [](RunSpec*, RunInputs* in) {
       // The braced list copies the old specs before the assignment replaces them, so reading
       // bootSpecs on the right is well defined. Two specs are enough to make five entries.
       in->bootSpecs = {in->bootSpecs[0], in->bootSpecs[0], in->bootSpecs[0], in->bootSpecs[1],
                        in->bootSpecs[1]};
       BindInputs(in);
     },
     Until(VLC(VL_BL_FORMAT_HB_CMD)), VLC(VL_BL_TOO_MANY)},
    {"boot loader without its information header",
     [](RunSpec*, RunInputs* in) {
       // The second boot loader is the one changed, so a check that looked at the first alone
       // would not pass this row.
       in->bootSpecs[1].blInfo = false;
       BindInputs(in);
     },
     Until(VLC(VL_BL_FORMAT_HB_CMD)), VLC(VL_BL_NO_INFO)},
    {"image of type 256 without CBR information",
     [](RunSpec*, RunInputs* in) {
       in->mainSpecs[0].cbrInfo = false;
       BindInputs(in);
     },
     Until(VLC(VL_CBR_READ_CMD)), VLC(VL_IMG_NO_CBR_INFO)},
    {"NAND boot: image of type 256 without CBR information",
     [](RunSpec* s, RunInputs* in) {
       // The same input as in the row above, refused before the same command, but the NAND-boot
       // path reports it with a code of its own.
       s->nandBoot = true;
       in->mainSpecs[0].cbrInfo = false;
       BindInputs(in);
     },
     Until(VLC(VL_CBR_READ_CMD)), VLC(VL_NFB_NO_CBR_INFO)},
};

TEST(FaultTable, WrongAnswersAndRefusedInputs) {
  for (const Row& r : kRunRows) {
    SCOPED_TRACE(r.name);
    RunSpec spec;
    auto in = StandardInputs();
    // The order matters: setup changes the spec and inputs, RunDialogue turns them into the good
    // run, and only then does chip edit that dialogue. The program is run with the same spec and
    // inputs.
    if (r.setup) r.setup(&spec, in.get());
    Dialogue d = RunDialogue(spec, *in);
    if (r.chip) d = r.chip(d);
    Outcome o = Download(spec, *in, d);
    // EXPECT is used here and not ASSERT, so one failing row does not hide the results of the rows
    // after it.
    EXPECT_EQ(r.result.value, o.code) << o.where;
    // The code alone could be right for the wrong reason. This check also shows whether the
    // program stopped before or after the point the row intends.
    EXPECT_EQ(r.complete, o.complete) << o.where;
    // Set only for the rows where the chip keeps sending. Their bound is the program's own limit
    // plus some slack, which proves that a huge count read from the chip does not hold the run for
    // that long.
    if (r.withinMs) {
      EXPECT_LE(o.elapsedMs, r.withinMs);
    }
  }
}

// Wrong echoes of the boot ROM primitives.
TEST(FaultTable, BootRomPrimitiveEchoes) {
  // Whole runs turn a wrong echo into the caller's code, so the primitives are called directly
  // here. The echo arrives without a read error but differs in its last bit, 0xA3 for 0xA2.
  Dialogue cmd;
  cmd.SendU8(0xA2, kNoCode).AnswerU8(0xA3, kNoCode);
  EXPECT_EQ(VL_BROM_CMD_ECHO, Operation(cmd, SIZE_MAX, Break::kNone, [](VlSession* s) {
              return brom_send_cmd(s, 0xA2);
            }).code);
  Dialogue dword;
  // The 32-bit echo also differs only in its lowest bit, 0x12345679 for 0x12345678, so a
  // comparison that ignored the last byte would fail this check.
  dword.SendU32(0x12345678, kNoCode).AnswerU32(0x12345679, kNoCode);
  EXPECT_EQ(VL_BROM_DWORD_ECHO, Operation(dword, SIZE_MAX, Break::kNone, [](VlSession* s) {
              return brom_send_dword(s, 0x12345678);
            }).code);
}
// Lists by hand what the test above proves. A new echo check needs an entry here as well, or the
// last test will report its code as missing.
const Code kEchoCodes[] = {VLC(VL_BROM_CMD_ECHO), VLC(VL_BROM_DWORD_ECHO)};

// Wrong answers to the EPP step and memory descriptions it refuses.
struct EppRow {
  const char* name;
  std::function<void(ExternalMemorySetting*)> mem;  // may be null
  // Must not be null here, unlike in Row: the test calls it without a check, and calling an empty
  // std::function throws.
  Chip chip;
  Code result;
};
// The rows with wrong answers swap a step, while the rows with a bad memory description cut the
// script before the first parameter, since those have to be refused before any parameter is sent.
const EppRow kEppRows[] = {
    {"upload checksum differs", nullptr,
     Swap(VLC(VL_EPP_CHECKSUM_RECV), 0, [](Dialogue& d) { d.AnswerU16(0x1111, kNoCode); }),
     VLC(VL_EPP_CHECKSUM)},
    {"flash IDs match no single entry", nullptr,
     Swap(VLC(VL_EPP_FLASH_IDS), 0,
          [](Dialogue& d) {
            // All eight IDs are answered, even though the first could already settle the mismatch,
            // because the row expects the program to read the full set.
            for (int i = 0; i < 8; ++i) d.AnswerU16(0xEF, kNoCode);
          }),
     VLC(VL_EPP_SINGLE_MISMATCH)},
    {"flash IDs match none of two entries",
     [](ExternalMemorySetting* m) {
       // Both counts are raised together. With only one of them at 2 the description would be
       // refused for unequal counts, and the flash IDs would not be read at all.
       m->flashInfo.number = m->ramSetting.number = 2;
       // The second entry is a copy of the first, so both are well formed and neither matches the
       // answered IDs.
       m->flashInfo.entries[1] = m->flashInfo.entries[0];
     },
     Swap(VLC(VL_EPP_FLASH_IDS), 0,
          [](Dialogue& d) {
            for (int i = 0; i < 8; ++i) d.AnswerU16(0xEF, kNoCode);
          }),
     VLC(VL_EPP_COMBO_MISMATCH)},
    {"flash and DRAM entry counts differ", [](ExternalMemorySetting* m) { m->ramSetting.number = 2; },
     Until(VLC(VL_EPP_PARAM_SEND)), VLC(VL_EPP_ENTRY_COUNTS)},
    {"more than 8 IDs in an entry", [](ExternalMemorySetting* m) { m->flashInfo.entries[0].idNumber = 9; },
     Until(VLC(VL_EPP_PARAM_SEND)), VLC(VL_EPP_TOO_MANY_IDS)},
    {"EMI setting version 0", [](ExternalMemorySetting* m) { m->ramSetting.ver = 0; },
     Until(VLC(VL_EPP_PARAM_SEND)), VLC(VL_EPP_EMI_VERSION)},
};

TEST(FaultTable, EppWrongAnswers) {
  for (const EppRow& r : kEppRows) {
    SCOPED_TRACE(r.name);
    auto in = StandardInputs();
    // The dialogue is built from the good memory description, before the row's change on the next
    // line. Built afterwards, it would describe a chip that goes along with the bad description.
    Dialogue d = r.chip(BromSendEpp(*in, 0, 0));
    if (r.mem) r.mem(&in->mem);
    // The last argument is 0, the same NAND-boot value the dialogue was built with; the two have
    // to agree.
    Outcome o = Operation(d, SIZE_MAX, Break::kNone,
                          [&](VlSession* s) { return brom_send_epp(s, &in->eppImage, &in->mem, 0); });
    EXPECT_EQ(r.result.value, o.code) << o.where;
    EXPECT_TRUE(o.complete) << o.where;
  }
}

// ---------------------------------------------------------------------------
// The device that never opens, and what the program refuses before it talks.

TEST(FaultTable, DeviceNeverOpens) {
  RunSpec spec;
  auto in = StandardInputs();
  // The dialogue is empty because no byte can be exchanged with a device that does not open.
  Outcome o = Download(spec, *in, Dialogue{}, SIZE_MAX, Break::kNone, -1);
  EXPECT_EQ(VL_ERR_PORT_NOT_OPENED, o.code);
  EXPECT_EQ(202u * 100u, o.elapsedMs);  // 202 attempts, 100 ms apart
  spec.speedChange = true;               // without the retry: one attempt
  o = Download(spec, *in, Dialogue{}, SIZE_MAX, Break::kNone, -1);
  EXPECT_EQ(VL_ERR_PORT_NOT_OPENED, o.code);
  EXPECT_EQ(0u, o.elapsedMs);
  spec.speedChange = false;  // a device that appears after 29 failed opens
  // 29 failures are well inside the 202 attempts, so the download must go on as if nothing had
  // happened and play its whole dialogue.
  o = Download(spec, *in, RunDialogue(spec, *in), SIZE_MAX, Break::kNone, 29);
  EXPECT_EQ(0, o.code) << o.where;
  EXPECT_TRUE(o.complete) << o.where;
  SwImage none;  // the agent upload without an image
  // A zeroed image stands for no image. The script is empty as well, so the refusal has to come
  // without an answer from the chip.
  memset(&none, 0, sizeof(none));
  ScriptLink link(Dialogue{});
  EXPECT_EQ(VL_DA_UPLOAD_NO_IMAGE, brom_send_da(&link.s, &none));
}

// Kept by hand for the last test, like the echo codes: the checks above compare values directly
// and have no table to collect from.
const Code kDeviceCodes[] = {VLC(VL_ERR_PORT_NOT_OPENED), VLC(VL_DA_UPLOAD_NO_IMAGE)};

// Refusals of the layers below the link (their own tests hold the full
// tables: config_test, image_test, e2e_test).
struct InputRow {
  const char* name;
  // Gets a temporary directory shared by all the rows, and returns the code of the layer under
  // test.
  std::function<int32_t(const std::string& dir)> run;
  Code result;
};
// Parses the text by way of a real file. The same m.cfg is overwritten on each call, so callers
// need not choose names of their own.
int32_t ParseText(const std::string& dir, const std::string& text) {
  CfgRegionImages names;
  ExternalMemorySetting mem;
  // Zeroed first because names is released below whatever the parser returns, and a refused file
  // may have filled little or nothing of it.
  memset(&names, 0, sizeof(names));
  memset(&mem, 0, sizeof(mem));
  WriteText(dir + "/m.cfg", text);
  int32_t r = ParseConfigFile((dir + "/m.cfg").c_str(), &names, &mem);
  release_cfg_images_name(&names);
  return r;
}
int32_t LoadOne(const std::string& path) {
  RegionImageList names;
  memset(&names, 0, sizeof(names));
  // The list takes a writable char pointer, which a const string cannot give. This copy must live
  // until the list of names is no longer used.
  std::string p = path;
  names.names[0] = p.data();
  names.count = 1;
  SwImageList list = {0, nullptr};
  int32_t r = load_SW_images(&list, &names);
  // Released after a failed load too, so the list starts out empty above to give the release a
  // defined state.
  release_image_list(&list);
  return r;
}
const InputRow kInputRows[] = {
    {"option without its argument",
     [](const std::string&) {
       char cfg[kVlPathMax], da[kVlPathMax];
       int32_t n = 0;
       std::string a0 = "Vorlader", a1 = "-i";
       // The argument count is 2, and the null after it ends the array as it does for main. The
       // option is therefore the last argument, with nothing behind it to take as its value.
       char* argv[] = {a0.data(), a1.data(), nullptr};
       // Any non-zero return of ParseArguments is turned into the code from the results list. The
       // row proves that the input is refused, not which value the parser uses for it.
       return ParseArguments(2, argv, cfg, da, &n) == 0 ? 0 : int32_t{VL_ERR_BAD_ARGUMENT};
     },
     VLC(VL_ERR_BAD_ARGUMENT)},
    {"configuration file missing",
     [](const std::string& dir) {
       CfgRegionImages names;
       ExternalMemorySetting mem;
       memset(&names, 0, sizeof(names));
       memset(&mem, 0, sizeof(mem));
       return ParseConfigFile((dir + "/none.cfg").c_str(), &names, &mem);
     },
     VLC(VL_ERR_CFG_OPEN)},
    {"configuration without a version line",
     [](const std::string& dir) {
       // All three region headings are present and empty, so the missing version line is the one
       // thing left to refuse.
       return ParseText(dir, "boot_region:\ncontrol_block_region:\nmain_region:\n");
     },
     VLC(VL_ERR_CFG_FORMAT)},
    {"image file missing", [](const std::string& dir) { return LoadOne(dir + "/none.bin"); },
     VLC(VL_ERR_FILE)},
    {"image without the GFH magic",
     [](const std::string& dir) {
       // The bytes come from a fixed seed, so the file is the same in each run and the result can
       // be repeated.
       WriteFile(dir + "/x.bin", RandomBytes(100, 1));
       return LoadOne(dir + "/x.bin");
     },
     VLC(VL_ERR_IMAGE_REFUSED)},
};

TEST(FaultTable, InputsRefused) {
  std::string dir = MakeTempDir();
  for (const InputRow& r : kInputRows) {
    SCOPED_TRACE(r.name);
    // Failures do not leave the loop, so the directory is still removed below after a row has
    // failed.
    EXPECT_EQ(r.result.value, r.run(dir));
  }
  RemoveTree(dir);
}

// ---------------------------------------------------------------------------

TEST(FaultTable, EveryResultCodeIsProducedBySomeRow) {
  // Holds names together with values, because an entry of the results list can cover a range of
  // codes and each code in it has to be shown separately.
  std::set<std::pair<std::string, int32_t>> named;
  auto name = [&named](const Code& c) {
    // Steps and rows without a code have a null name, and building a std::string from a null
    // pointer is not allowed.
    if (c.name) named.insert({c.name, c.value});
  };
  auto nameAll = [&name](const Dialogue& d) {
    for (const Step& s : d.steps) name(s.code);
  };
  for (const Variant& v : kVariants) {
    RunSpec spec;
    std::unique_ptr<RunInputs> in;
    // The dialogues are rebuilt here but not run. This test only gathers which codes the tables
    // promise; the tests above prove that the promises hold, so it gives the same answer when it
    // is run alone.
    nameAll(VariantDialogue(v, &spec, &in));
  }
  auto in = StandardInputs();
  for (const OperationSweep& op : kOperations) nameAll(op.dialogue(*in));
  for (const Row& r : kRunRows) name(r.result);
  for (const EppRow& r : kEppRows) name(r.result);
  for (const Code& c : kDeviceCodes) name(c);
  for (const Code& c : kEchoCodes) name(c);
  for (const InputRow& r : kInputRows) name(r.result);
  std::string missing;
  for (size_t i = 0; i < kVlResultCount; ++i) {
    const VlResultInfo& e = kVlResults[i];
    // Success is not a fault, so no row has to be found for it.
    if (e.first == VL_OK) continue;
    // Both ends belong to the range: an entry from 10 to 12 would need three pairs, one for each
    // of 10, 11 and 12.
    for (int32_t v = e.first; v <= e.last; ++v) {
      // The name and the value must both match. Gaps are collected in one string, so a single
      // failure lists all the missing codes at once.
      if (!named.count({e.name, v})) missing += std::string("\n  ") + e.name + " " + std::to_string(v);
    }
  }
  EXPECT_EQ("", missing) << "codes no row produces";
}

}  // namespace
