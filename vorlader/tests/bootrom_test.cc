// Boot ROM link against a scripted chip on the memory port.
#include <gtest/gtest.h>
#include <string.h>

#include "dialogues.h"
#include "internal.h"
#include "platform/test_hooks.h"
#include "script_peer.h"
#include "vorlader/bootrom.h"
#include "vorlader/results.h"

namespace {

// Runs the boot ROM calls against scripted chips and checks the parameter blocks built for
// external memory. A link test first lays out the exchanges it expects as a Dialogue and then
// makes its calls in the same order, because the script is played step by step. Where Complete()
// is asserted, the test also demands that the calls used up the whole script. Time limits are
// measured on the link's own clock, and log texts are captured and compared where they are part of
// the expected behaviour.
TEST(BootRom, PreparesTheChip) {
  // Remap register 0x10: XIP clears bit 0 and sets bit 1, then non-XIP sets both.
  Dialogue d;
  d.Then(BromConnect())
      .Then(BromWrite16(0xA0030000, 0x2200))
      .Then(BromRead16(0x80000008, 0x6255))
      .Then(BromLatchPowerKey(false))
      .Then(BromRead32(0xA0510000, {0x10}))
      .Then(BromWrite32(0xA0510000, {0x12}))
      .Then(BromRead32(0xA0510000, {0x12}))
      .Then(BromWrite32(0xA0510000, {0x13}));
  ScriptLink link(d);
  uint16_t code = 0;
  ASSERT_EQ(0, bootrom_connect(&link.s));
  ASSERT_EQ(0, brom_disable_watchdog(&link.s));
  ASSERT_EQ(0, brom_get_bb_code(&link.s, &code));
  EXPECT_EQ(0x6255, code);
  ASSERT_EQ(0, brom_latch_powerkey(&link.s));
  // The order of these two calls matters: the second one reads back the 0x12 that the first one
  // wrote and turns it into 0x13.
  ASSERT_EQ(0, brom_set_remap(&link.s, 1));
  ASSERT_EQ(0, brom_set_remap(&link.s, 0));
  EXPECT_TRUE(link.peer.Complete()) << link.peer.Describe();
}

TEST(BootRom, LatchedPowerKeyAndHandshakeRestart) {
  Dialogue d;
  // The stray 0x33 stands where the start byte's answer 0x5f belongs, so the whole connect
  // sequence has to follow it from the beginning.
  d.SendU8(0xA0, {}).AnswerU8(0x33, {}).Then(BromConnect()).Then(BromLatchPowerKey(true));
  ScriptLink link(d);
  PlatformLogCaptureBegin();
  ASSERT_EQ(0, bootrom_connect(&link.s));
  auto logs = PlatformLogCaptureEnd();
  ASSERT_EQ(0, brom_latch_powerkey(&link.s));
  EXPECT_TRUE(link.peer.Complete()) << link.peer.Describe();
  // The wrong first answer starts the sequence over: five exchanges in all.
  ASSERT_EQ(10u, logs.size());
  EXPECT_EQ("send 0xa0 \n", logs[0].text);
  EXPECT_EQ("recv 0x33 \n", logs[1].text);
  EXPECT_EQ("send 0xa0 \n", logs[2].text);
  EXPECT_EQ("recv 0x5f \n", logs[3].text);
  EXPECT_EQ("recv 0xfa \n", logs[9].text);
}

TEST(BootRom, TimeLimits) {
  // A chip that keeps answering the start byte wrongly: 2006 just after 10 s.
  Dialogue garbage;
  // Ten answers of 950 ms come to 9500 ms, still inside the limit; the eleventh brings 10450 ms
  // and crosses it. That is why the elapsed time must lie between 10 and 11 s.
  for (int i = 0; i < 11; ++i) garbage.SendU8(0xA0, {}).AnswerU8(0x33, {}).Late(950);
  ScriptLink g(garbage);
  uint32_t start = g.NowMs();
  EXPECT_EQ(VL_BROM_START_TIMEOUT, bootrom_connect(&g.s));
  EXPECT_GT(g.NowMs() - start, 9999u);
  EXPECT_LT(g.NowMs() - start, 11000u);
  // A silent chip: the first receive gives up after its 5 s.
  ScriptLink silent(Dialogue().SendU8(0xA0, {}));
  start = silent.NowMs();
  EXPECT_EQ(VL_BROM_START, bootrom_connect(&silent.s));
  EXPECT_EQ(5000u, silent.NowMs() - start);
}

TEST(BootRom, AgentUploadChecksumMismatchIsLogged) {
  // 2049 is odd and one more than 2048, so the data splits evenly neither into 16-bit words nor
  // into larger power-of-two blocks.
  Bytes da = RandomBytes(2049, 5);
  Dialogue good = BromSendDa(da, 0x70007000);
  // Keeps the good dialogue up to the checksum receive, so that a wrong checksum can be appended
  // in its place.
  Dialogue d = Head(good, FindStep(good, VLC(VL_DA_UPLOAD_CHECKSUM_RECV)));
  const uint16_t mine = BromUploadChecksum(da);
  // Flipping the top bit gives a value that differs from the right one whatever that is: 0x1234
  // would become 0x9234.
  d.AnswerU16(mine ^ 0x8000, {});
  ScriptLink link(d);
  // The image only borrows the vector's memory, so da has to outlive the call and the image must
  // not be released.
  SwImage im = {da.data(), static_cast<uint32_t>(da.size()), 0x70007000, 0, {0}};
  PlatformLogCaptureBegin();
  EXPECT_EQ(VL_DA_UPLOAD_CHECKSUM, brom_send_da(&link.s, &im));
  auto logs = PlatformLogCaptureEnd();
  EXPECT_TRUE(link.peer.Complete()) << link.peer.Describe();
  char want[128];
  snprintf(want, sizeof(want),
           "[ERROR] : DA checksum mis-match, pc_checksun(0x%04x) != brom_checksum(0x%04x)\n", mine,
           mine ^ 0x8000);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(want, logs.back().text);
}

// Builds a setting with two entries whose flash IDs differ in length and value. Each RAM word
// holds 0x1000 plus its index, so a copied word tells where it came from: 0x1016 is word 22.
ExternalMemorySetting TwoEntryMemory(uint32_t cfgVer, uint32_t emiVer) {
  ExternalMemorySetting m;
  memset(&m, 0, sizeof(m));
  m.CfgVer = cfgVer;
  m.PMIC = 2;
  m.ramSetting.ver = emiVer;
  m.ramSetting.ramType = 3;
  m.ramSetting.number = m.flashInfo.number = 2;
  m.flashInfo.flashType = 3;
  m.flashInfo.entries[0].idNumber = 2;
  m.flashInfo.entries[0].id[0] = 0xEF;
  m.flashInfo.entries[0].id[1] = 0x40;
  m.flashInfo.entries[1].idNumber = 3;
  m.flashInfo.entries[1].id[0] = 0xC2;
  m.flashInfo.entries[1].id[1] = 0x25;
  m.flashInfo.entries[1].id[2] = 0x39;
  for (uint32_t i = 0; i < 200; ++i) m.ramSetting.entries.words[i] = 0x1000 + i;
  return m;
}

TEST(Epp, ParameterBlockLayouts) {
  struct Case {
    uint32_t emiVer, entry, firstWord, words;
  } cases[] = {{5, 1, 22, 22}, {6, 1, 25, 25}, {7, 1, 15, 15}, {6, 0, 0, 25}};
  for (const Case& c : cases) {
    ExternalMemorySetting m = TwoEntryMemory(3, c.emiVer);
    uint8_t p[256];
    ASSERT_EQ(0, VlBuildEppParam(&m, c.entry, p));
    EXPECT_EQ(3u, VlGetLe32(p));
    EXPECT_EQ(3u, VlGetLe32(p + 4));
    EXPECT_EQ(2u, VlGetLe32(p + 8));
    for (uint32_t i = 0; i < 25; ++i) {
      // A shorter layout must be padded with zeros: for version 5, words 22 to 24 have to be 0.
      uint32_t want = i < c.words ? 0x1000 + c.firstWord + i : 0;
      EXPECT_EQ(want, VlGetLe32(p + 12 + 4 * i)) << c.emiVer << " word " << i;
    }
    // The words end at 12 + 4 * 25 = 112. p starts uninitialized, so the builder itself has to
    // clear the rest of the 256 bytes.
    for (int i = 112; i < 256; ++i) EXPECT_EQ(0, p[i]);
  }
  // Version 0 has no layout and must give an error instead of a block.
  ExternalMemorySetting m = TwoEntryMemory(3, 0);
  uint8_t p[256];
  EXPECT_EQ(541, VlBuildEppParam(&m, 0, p));
}

// The entry whose flash IDs match the chip's is the one sent; without RAM
// type (or with PSRAM) entry 0 is sent unexamined.
TEST(Epp, ChoosesTheMatchingEntry) {
  struct Case {
    const char* what;
    uint32_t ramType;
    uint32_t entry;
  } cases[] = {{"second entry matches the chip's IDs", 3, 1}, {"PSRAM takes entry 0", 0x10000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = StandardInputs();
    in->mem = TwoEntryMemory(2, 5);
    // Set after TwoEntryMemory, which stores 3. The rest is the same in both cases, so the RAM
    // type alone decides which entry is sent.
    in->mem.ramSetting.ramType = c.ramType;
    ScriptLink link(BromSendEpp(*in, 0, c.entry));
    EXPECT_EQ(0, brom_send_epp(&link.s, &in->eppImage, &in->mem, 0));
    EXPECT_TRUE(link.peer.Complete()) << link.peer.Describe();
  }
}

}  // namespace
