// Boot ROM link against the simulated chip.
#include <gtest/gtest.h>

#include "harness.h"
#include "internal.h"
#include "platform/test_hooks.h"
#include "sim_link.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(BootRom, PreparesTheChip) {
  SimConfig cfg;
  cfg.chipCode = 0x6255;
  SimLink link(cfg);
  ASSERT_TRUE(link.ok);
  uint16_t code = 0;
  ASSERT_EQ(0, bootrom_connect(&link.s));
  ASSERT_EQ(0, brom_disable_watchdog(&link.s));
  ASSERT_EQ(0, brom_get_bb_code(&link.s, &code));
  EXPECT_EQ(0x6255, code);
  ASSERT_EQ(0, brom_latch_powerkey(&link.s));
  ASSERT_EQ(0, brom_set_remap(&link.s, 1));
  ASSERT_EQ(0, brom_set_remap(&link.s, 0));
  link.Finish();
  EXPECT_TRUE(link.rec.errors.empty());
  const Writes expected16 = {
      {0xA0030000, 0x2200}, {0xA0710010, 0}, {0xA0710008, 0}, {0xA071000C, 0}, {0xA0710074, 1},
      {0xA0710050, 0xA357}, {0xA0710054, 0x67D2}, {0xA0710074, 1}, {0xA0710068, 0x586A},
      {0xA0710074, 1}, {0xA0710068, 0x9136}, {0xA0710074, 1}, {0xA0710000, 0x430E},
      {0xA0710074, 1}};
  EXPECT_EQ(expected16, link.rec.writes16);
  // Remap register 0x10: XIP clears bit 0 and sets bit 1, then non-XIP sets both.
  EXPECT_EQ((Writes{{0xA0510000, 0x12}, {0xA0510000, 0x13}}), link.rec.writes32);
}

TEST(BootRom, LatchedPowerKeyAndHandshakeRestart) {
  SimConfig cfg;
  cfg.powerKeyLatched = true;
  cfg.fault = SimFault::kHandshakeGarbageOnce;
  SimLink link(cfg);
  ASSERT_TRUE(link.ok);
  PlatformLogCaptureBegin();
  ASSERT_EQ(0, bootrom_connect(&link.s));
  auto logs = PlatformLogCaptureEnd();
  ASSERT_EQ(0, brom_latch_powerkey(&link.s));
  link.Finish();
  // The wrong first answer starts the sequence over: five exchanges in all.
  ASSERT_EQ(10u, logs.size());
  EXPECT_EQ("send 0xa0 \n", logs[0].text);
  EXPECT_EQ("recv 0x33 \n", logs[1].text);
  EXPECT_EQ("send 0xa0 \n", logs[2].text);
  EXPECT_EQ("recv 0x5f \n", logs[3].text);
  EXPECT_EQ("recv 0xfa \n", logs[9].text);
  const Writes expected16 = {{0xA0710068, 0x586A}, {0xA0710074, 1}, {0xA0710068, 0x9136},
                             {0xA0710074, 1},      {0xA0710000, 0x430E}, {0xA0710074, 1}};
  EXPECT_EQ(expected16, link.rec.writes16);
}

TEST(BootRom, EchoAndChecksumFaults) {
  SimConfig cfg;
  cfg.fault = SimFault::kBadEcho;
  cfg.arg = 0xA2;
  {
    SimLink link(cfg);
    ASSERT_TRUE(link.ok);
    uint16_t code = 0;
    ASSERT_EQ(0, bootrom_connect(&link.s));
    EXPECT_EQ(438, brom_get_bb_code(&link.s, &code));
  }
  cfg.fault = SimFault::kDaChecksum;
  SimLink link(cfg);
  ASSERT_TRUE(link.ok);
  ASSERT_EQ(0, bootrom_connect(&link.s));
  Bytes da = RandomBytes(2049, 5);
  SwImage im = {da.data(), static_cast<uint32_t>(da.size()), 0x70007000, 0, {0}};
  PlatformLogCaptureBegin();
  EXPECT_EQ(551, brom_send_da(&link.s, &im));
  auto logs = PlatformLogCaptureEnd();
  char want[128];
  uint16_t mine = VlBromChecksum(da.data(), 2049);
  snprintf(want, sizeof(want),
           "[ERROR] : DA checksum mis-match, pc_checksun(0x%04x) != brom_checksum(0x%04x)\n", mine,
           mine ^ 0x8000);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(want, logs.back().text);
  link.Finish();
  EXPECT_EQ(da, link.rec.uploads[0x70007000]);
  SwImage none;
  memset(&none, 0, sizeof(none));
  EXPECT_EQ(543, brom_send_da(&link.s, &none));
}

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
      uint32_t want = i < c.words ? 0x1000 + c.firstWord + i : 0;
      EXPECT_EQ(want, VlGetLe32(p + 12 + 4 * i)) << c.emiVer << " word " << i;
    }
    for (int i = 112; i < 256; ++i) EXPECT_EQ(0, p[i]);
  }
  ExternalMemorySetting m = TwoEntryMemory(3, 0);
  uint8_t p[256];
  EXPECT_EQ(541, VlBuildEppParam(&m, 0, p));
}

TEST(Epp, UploadsAndChoosesTheMatchingEntry) {
  struct Case {
    const char* what;
    ExternalMemorySetting mem;
    SimFault fault;
    int32_t result;
    uint32_t chosenFirstWord;
  };
  ExternalMemorySetting single = TwoEntryMemory(2, 5);
  single.flashInfo.number = single.ramSetting.number = 1;
  single.flashInfo.entries[0] = single.flashInfo.entries[1];
  ExternalMemorySetting tooMany = TwoEntryMemory(2, 5);
  tooMany.flashInfo.entries[0].idNumber = 9;
  ExternalMemorySetting uneven = TwoEntryMemory(2, 5);
  uneven.ramSetting.number = 1;
  ExternalMemorySetting psram = TwoEntryMemory(2, 5);
  psram.ramSetting.ramType = 0x10000;
  Case cases[] = {
      {"second entry matches", TwoEntryMemory(2, 5), SimFault::kNone, 0, 22},
      {"PSRAM takes entry 0", psram, SimFault::kEppFlashIdMismatch, 0, 0},
      {"single entry mismatch", single, SimFault::kEppFlashIdMismatch, 538, 0},
      {"combo mismatch", TwoEntryMemory(2, 5), SimFault::kEppFlashIdMismatch, 539, 0},
      {"too many IDs", tooMany, SimFault::kNone, 537, 0},
      {"entry counts differ", uneven, SimFault::kNone, 540, 0},
      {"upload checksum", TwoEntryMemory(2, 5), SimFault::kEppChecksum, 530, 0},
  };
  Bytes epp = RandomBytes(1501, 3);
  SwImage im = {epp.data(), static_cast<uint32_t>(epp.size()), 0x70008000, 0, {0}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig cfg;
    cfg.fault = c.fault;
    SimLink link(cfg);
    ASSERT_TRUE(link.ok);
    ASSERT_EQ(0, bootrom_connect(&link.s));
    EXPECT_EQ(c.result, brom_send_epp(&link.s, &im, &c.mem, 0));
    link.Finish();
    EXPECT_EQ(epp, link.rec.uploads[0x70008000]);
    if (c.result == 0) {
      ASSERT_EQ(256u, link.rec.eppParam.size());
      EXPECT_EQ(0x1000 + c.chosenFirstWord, VlGetLe32(&link.rec.eppParam[12]));
    }
  }
}

}  // namespace
