// Boot ROM link: start handshake, register access, EPP and agent uploads, jump.
#include <stdio.h>
#include <string.h>

#include "vorlader/bootrom.h"

#include "internal.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/transfer.h"

namespace {

// Talks to the chip's boot ROM over the session's port, from the start handshake through register
// access to code upload and the jump. Register operations, uploads and the jump all begin with an
// echoed command byte and echoed 32-bit arguments, built on brom_send_cmd and brom_send_dword. The
// watchdog, chip code, remap and RTC steps are sequences of those register operations. Both
// uploads stream their bytes through UploadImage and compare its checksum with the one the device
// returns. The byte stream has no framing, so each exchange must read exactly the answers that
// belong to it before the next one starts.
constexpr uint32_t kUploadChunk = 1024;
constexpr uint32_t kWatchdogReg = 0xA0030000;
constexpr uint16_t kWatchdogDisable = 0x2200;
constexpr uint32_t kChipCodeReg = 0x80000008;
constexpr uint32_t kRemapReg = 0xA0510000;
constexpr uint32_t kRtcBase = 0xA0710000;
constexpr uint16_t kRtcBusy = 0x40;
constexpr uint32_t kRtcKey1Reg = kRtcBase + 0x50;
constexpr uint32_t kRtcKey2Reg = kRtcBase + 0x54;
constexpr uint16_t kRtcKey1 = 0xA357;
constexpr uint16_t kRtcKey2 = 0x67D2;
constexpr uint32_t kEppWorkArea = 0x7000C000;
constexpr uint32_t kEppWorkSize = 4096;
constexpr uint32_t kDaSignatureLength = 256;
constexpr uint32_t kNandBootStack = 0x7007FFFF;

// Sends the image in chunks of at most 1024 bytes; the checksum goes alongside.
bool UploadImage(VlSession* s, const SwImage* image, uint16_t* checksum) {
  for (uint32_t off = 0; off < image->size; off += kUploadChunk) {
    // The last chunk carries the remainder: an image of 2500 bytes goes out as 1024, 1024 and 452.
    // No answer is read between chunks; the caller reads the device's checksum after the last one.
    uint32_t n = image->size - off < kUploadChunk ? image->size - off : kUploadChunk;
    if (com_send_data(s, image->data + off, n) != COM_OK) return false;
  }
  *checksum = VlBromChecksum(image->data, image->size);
  return true;
}

// Reads the RTC block until it is not busy, within the polling limit.
int32_t RtcWait(VlSession* s, int32_t code) {
  uint32_t start = VlNowMs(s);
  for (;;) {
    uint16_t v = 0;
    if (brom_read16(s, kRtcBase, &v) != 0) return code;
    // The busy bit is tested before the clock, so a block found ready is accepted even when the
    // limit has just passed.
    if ((v & kRtcBusy) == 0) return 0;
    // The unsigned difference stays correct when the 32-bit millisecond counter wraps between the
    // two readings.
    if (VlNowMs(s) - start > kVlRtcPollLimitMs) {
      if (code == VL_RTC_WAIT6) {
        log_printf("[ERROR]RTC polling timeout  [512]!!\n");
      } else {
        log_printf("[ERROR]RTC polling timeout [%d]!!\n", code);
      }
      return code;
    }
  }
}

// The order must follow the words of DRAMSetting_v05 after ramType, since DumpEmiSetting pairs
// names with words by position alone.
const char* const kEmiNamesV05[] = {"CONI", "CONJ", "CONK", "CONL", "CONN", "DRVA", "DRVB",
                                     "ODLA", "ODLB", "ODLC", "ODLD", "ODLE", "ODLF", "ODLG",
                                     "DUTA", "DUTB", "DUTC", "DUCA", "DUCB", "DUCE", "IOCL"};
// Same rule for DRAMSetting_v06: 24 names for its 25 words, the first word being ramType.
const char* const kEmiNamesV06[] = {"CONI", "CONJ", "CONK", "CONL", "CONN", "DRVA", "DRVB",
                                     "ODLE", "ODLF", "ODLG", "ODLH", "ODLI", "ODLJ", "ODLK",
                                     "ODLL", "ODLM", "ODLN", "DUTA", "DUTB", "DUTC", "DUCA",
                                     "DUCB", "DUCE", "IOCL"};

// Logs the chosen entry: its RAM type and, for the two named layouts, every
// register by name.
void DumpEmiSetting(uint32_t ver, const uint8_t* entry) {
  log_printf(" Version[%d] type[%d]\n", static_cast<int>(ver), static_cast<int>(VlGetLe32(entry)));
  const char* const* names = ver == 5 ? kEmiNamesV05 : ver == 6 ? kEmiNamesV06 : nullptr;
  // These counts must equal the lengths of the name tables. For other versions n is 0, so the null
  // table is not touched and just the version and type are logged.
  size_t n = ver == 5 ? 21 : ver == 6 ? 24 : 0;
  for (size_t i = 0; i < n; ++i) {
    // Word 0 of the entry is the RAM type, so name i belongs to word i + 1, at byte offset 4 * (i
    // + 1).
    log_printf(" EMI_%s[%08x]*\n", names[i], VlGetLe32(entry + 4 * (i + 1)));
  }
}

}  // namespace

// Worked example: the bytes 12 34 56 (hex) form the pairs 0x1234 and 0x5600, their XOR is 0x4434,
// and the swapped result is 0x3444. An empty buffer gives 0.
uint16_t VlBromChecksum(const uint8_t* data, uint32_t size) {
  uint16_t x = 0;
  for (uint32_t i = 0; i < size; i += 2) {
    uint16_t hi = data[i];
    uint16_t lo = (i + 1 < size) ? data[i + 1] : 0;
    x = static_cast<uint16_t>(x ^ ((hi << 8) | lo));
  }
  return static_cast<uint16_t>((x << 8) | (x >> 8));
}

// The device must return the same byte before anything else is sent. Sending, receiving and
// comparing fail with separate codes, but the register and upload operations replace these with a
// code of their own that names the step.
int32_t brom_send_cmd(VlSession* s, uint8_t cmd) {
  uint8_t echo = 0;
  if (com_send_byte(s, cmd) != COM_OK) return VL_BROM_CMD_SEND;
  if (com_recv_byte(s, &echo) != COM_OK) return VL_BROM_CMD_ECHO_RECV;
  if (echo != cmd) return VL_BROM_CMD_ECHO;
  return 0;
}

// The echo is compared as a whole 32-bit value, so all four bytes are exchanged before a
// difference shows.
int32_t brom_send_dword(VlSession* s, uint32_t v) {
  uint32_t echo = 0;
  if (com_send_dword(s, v) != COM_OK) return VL_BROM_DWORD_SEND;
  if (com_recv_dword(s, &echo) != COM_OK) return VL_BROM_DWORD_ECHO_RECV;
  if (echo != v) return VL_BROM_DWORD_ECHO;
  return 0;
}

// Two status words frame the data: one after the count and one after the last value. Both have to
// be consumed, or the next receive would take a leftover status for its own answer. `count` is in
// 32-bit words, and each value is echoed like an argument.
int32_t brom_write32(VlSession* s, uint32_t addr, const uint32_t* values, uint32_t count) {
  uint16_t status = 0;
  if (brom_send_cmd(s, BROM_CMD_WRITE32) != 0) return VL_BROM_WRITE32_CMD;
  if (brom_send_dword(s, addr) != 0) return VL_BROM_WRITE32_ADDR;
  if (brom_send_dword(s, count) != 0) return VL_BROM_WRITE32_COUNT;
  if (com_recv_word(s, &status) != COM_OK) return VL_BROM_WRITE32_STATUS1;
  for (uint32_t i = 0; i < count; ++i) {
    if (brom_send_dword(s, values[i]) != 0) return VL_BROM_WRITE32_VALUE;
  }
  if (com_recv_word(s, &status) != COM_OK) return VL_BROM_WRITE32_STATUS2;
  return 0;
}

int32_t brom_read32(VlSession* s, uint32_t addr, uint32_t* values, uint32_t count) {
  uint16_t status = 0;
  if (brom_send_cmd(s, BROM_CMD_READ32) != 0) return VL_BROM_READ32_CMD;
  if (brom_send_dword(s, addr) != 0) return VL_BROM_READ32_ADDR;
  if (brom_send_dword(s, count) != 0) return VL_BROM_READ32_COUNT;
  if (com_recv_word(s, &status) != COM_OK) return VL_BROM_READ32_STATUS1;
  for (uint32_t i = 0; i < count; ++i) {
    // Values arrive back to back and are not echoed. They are stored as they come, so after a
    // failure the earlier entries of `values` are already overwritten.
    if (com_recv_dword(s, &values[i]) != COM_OK) return VL_BROM_READ32_VALUES;
  }
  if (com_recv_word(s, &status) != COM_OK) return VL_BROM_READ32_STATUS2;
  return 0;
}

int32_t brom_read16(VlSession* s, uint32_t addr, uint16_t* value) {
  if (brom_send_cmd(s, BROM_CMD_READ16) != 0) return VL_BROM_READ16_CMD;
  if (brom_send_dword(s, addr) != 0) return VL_BROM_READ16_ADDR;
  if (brom_send_dword(s, 1) != 0) return VL_BROM_READ16_COUNT;
  // The first word after the echoed count is taken as the register value itself. `value` is left
  // unchanged on failure, because com_recv_word writes only on success.
  if (com_recv_word(s, value) != COM_OK) return VL_BROM_READ16_VALUE;
  return 0;
}

int32_t brom_write16(VlSession* s, uint32_t addr, uint16_t value) {
  uint16_t status = 0;
  uint16_t echo = 0;
  if (brom_send_cmd(s, BROM_CMD_WRITE16) != 0) return VL_BROM_WRITE16_CMD;
  if (brom_send_dword(s, addr) != 0) return VL_BROM_WRITE16_ADDR;
  if (brom_send_dword(s, 1) != 0) return VL_BROM_WRITE16_COUNT;
  if (com_recv_word(s, &status) != COM_OK) return VL_BROM_WRITE16_STATUS1;
  // The 16-bit value needs its own send and echo check, as brom_send_dword handles 32 bits only. A
  // failed send, a missing echo and a wrong echo all give the same code.
  if (com_send_word(s, value) != COM_OK || com_recv_word(s, &echo) != COM_OK || echo != value) {
    return VL_BROM_WRITE16_VALUE;
  }
  if (com_recv_word(s, &status) != COM_OK) return VL_BROM_WRITE16_STATUS2;
  return 0;
}

// The device answers each start byte with its complement, for example 0x5F for 0xA0. Having no
// answer at all ends the attempt at once with VL_BROM_START; wrong answers are retried until the
// time limit.
int32_t bootrom_connect(VlSession* s) {
  static const uint8_t kStart[4] = {0xA0, 0x0A, 0x50, 0x05};
  uint32_t start = VlNowMs(s);
  int i = 0;
  while (i < 4) {
    uint8_t answer = 0;
    log_printf("send 0x%x \n", kStart[i]);
    if (com_send_byte(s, kStart[i]) != COM_OK) {
      log_printf("ERROR : bootrom_connect() start command send failed.\n");
      return VL_BROM_START;
    }
    if (com_recv_byte(s, &answer) != COM_OK) {
      log_printf("ERROR : bootrom_connect() recv byte fail.\n");
      return VL_BROM_START;
    }
    log_printf("recv 0x%x \n", answer);
    // One wrong answer restarts the sequence from the first byte, since the four bytes have to be
    // accepted in a row.
    i = (answer == static_cast<uint8_t>(~kStart[i])) ? i + 1 : 0;
    // Checked after every answer, including the fourth, so a handshake completed past the limit
    // still reports a time-out.
    if (VlNowMs(s) - start > kVlBromStartLimitMs) {
      log_printf("ERROR : bootrom_connect() start command timeout.\n");
      return VL_BROM_START_TIMEOUT;
    }
  }
  return 0;
}

int32_t brom_disable_watchdog(VlSession* s) {
  return brom_write16(s, kWatchdogReg, kWatchdogDisable);
}

int32_t brom_get_bb_code(VlSession* s, uint16_t* code) {
  return brom_read16(s, kChipCodeReg, code);
}

// Runs table-driven RTC writes, waiting for the busy bit to clear between commits. The unlatched
// part runs only when the two key registers do not both hold their expected values; the latch part
// runs each time.
int32_t brom_latch_powerkey(VlSession* s) {
  struct Step {
    uint32_t reg;  // offset in the RTC block; kWait polls the busy bit
    uint16_t value;
    // Returned when this step fails, in place of the register operation's own code, so the result
    // names the exact step.
    int32_t code;
  };
  // Lies outside the small register offsets used in the tables, so it can mark a wait step in the
  // same field.
  constexpr uint32_t kWait = 0xFFFFFFFF;
  int32_t r = RtcWait(s, VL_RTC_WAIT1);
  if (r != 0) return r;
  uint16_t key1 = 0, key2 = 0;
  if (brom_read16(s, kRtcKey1Reg, &key1) != 0) return VL_RTC_KEY1_READ;
  if (brom_read16(s, kRtcKey2Reg, &key2) != 0) return VL_RTC_KEY2_READ;
  // Offsets in the RTC block; 0x74 commits the registers written before it.
  static const Step kUnlatched[] = {
      {0x10, 0, VL_RTC_CLEAR_10},         {0x08, 0, VL_RTC_CLEAR_08},
      {0x0C, 0, VL_RTC_CLEAR_0C},         {0x74, 1, VL_RTC_COMMIT1},
      {kWait, 0, VL_RTC_WAIT2},           {0x50, kRtcKey1, VL_RTC_KEY1_WRITE},
      {0x54, kRtcKey2, VL_RTC_KEY2_WRITE}, {0x74, 1, VL_RTC_COMMIT2},
      {kWait, 0, VL_RTC_WAIT3},
  };
  // Three rounds of write, commit and wait. The order matters: a new value is written only after
  // the previous commit has left the busy state.
  static const Step kLatch[] = {
      {0x68, 0x586A, VL_RTC_PROT1_WRITE}, {0x74, 1, VL_RTC_COMMIT3}, {kWait, 0, VL_RTC_WAIT4},
      {0x68, 0x9136, VL_RTC_PROT2_WRITE}, {0x74, 1, VL_RTC_COMMIT4}, {kWait, 0, VL_RTC_WAIT5},
      {0x00, 0x430E, VL_RTC_LATCH_WRITE}, {0x74, 1, VL_RTC_COMMIT5}, {kWait, 0, VL_RTC_WAIT6},
  };
  auto run = [s](const Step* steps, size_t n) -> int32_t {
    for (size_t i = 0; i < n; ++i) {
      int32_t rr = steps[i].reg == kWait ? RtcWait(s, steps[i].code)
                   : (brom_write16(s, kRtcBase + steps[i].reg, steps[i].value) != 0 ? steps[i].code : 0);
      if (rr != 0) return rr;
    }
    return 0;
  };
  // One differing key is enough to run the first table, which clears three registers and ends by
  // writing both keys tested here.
  if (!(key1 == kRtcKey1 && key2 == kRtcKey2)) {
    r = run(kUnlatched, sizeof(kUnlatched) / sizeof(kUnlatched[0]));
    if (r != 0) return r;
  }
  return run(kLatch, sizeof(kLatch) / sizeof(kLatch[0]));
}

int32_t brom_set_remap(VlSession* s, int xip) {
  uint32_t v = 0;
  if (brom_read32(s, kRemapReg, &v, 1) != 0) return VL_REMAP_READ;
  // Changes only bits 0 and 1 and keeps the rest of the register: a value of 0x10 becomes 0x12
  // when xip is 1 and 0x13 for any other xip.
  v = (xip == 1) ? ((v & ~3u) | 2u) : (v | 3u);
  if (brom_write32(s, kRemapReg, &v, 1) != 0) return VL_REMAP_WRITE;
  return 0;
}

int32_t VlBuildEppParam(const ExternalMemorySetting* mem, uint32_t entry,
                        uint8_t out[kVlEppParamSize]) {
  memset(out, 0, kVlEppParamSize);
  uint32_t ver = mem->ramSetting.ver;
  // Version 0 is rejected before any field is written, leaving the block all zero.
  if (ver == 0) {
    log_printf("[ERROR]Unknow EMI setting version\n");
    return VL_EPP_EMI_VERSION;
  }
  const uint32_t* words = mem->ramSetting.entries.words;
  // Versions other than 5 and 6 use entries of 15 words, so entry 2 starts at word 30. With
  // version 5 entry 1 starts at word 22, with version 6 at word 25. The caller keeps `entry`
  // within the stored entries.
  uint32_t count = 15;
  uint32_t first = entry * 15;
  if (ver == 5) {
    count = sizeof(DRAMSetting_v05) / 4;
    first = entry * count;
  } else if (ver == 6) {
    count = sizeof(DRAMSetting_v06) / 4;
    first = entry * count;
  } else {
    log_printf("Old EMI setting version = %d\n", static_cast<int>(ver));
  }
  VlPutLe32(out + 0, mem->CfgVer);
  VlPutLe32(out + 4, mem->ramSetting.ramType);
  VlPutLe32(out + 8, mem->PMIC);
  // The entry follows three header words, hence offset 12. The largest layout, 25 words, ends at
  // byte 112; the remainder stays zero from the memset.
  for (uint32_t i = 0; i < count; ++i) VlPutLe32(out + 12 + 4 * i, words[first + i]);
  log_printf("epp_param.cfg_version = %d \n", static_cast<int>(mem->CfgVer));
  log_printf("epp_param.m_ExtRamType = %d \n", static_cast<int>(mem->ramSetting.ramType));
  log_printf("epp_param.m_PMIC_Controller = %d \n", static_cast<int>(mem->PMIC));
  DumpEmiSetting(ver, out + 12);
  return 0;
}

// After the echoed arguments and the checksummed upload, the exchange changes to plain sends
// without echoes: flash type, optional NAND values, flash IDs back, then the parameter block. The
// device's IDs decide which DRAM entry goes into that block, so it cannot be built earlier.
int32_t brom_send_epp(VlSession* s, const SwImage* epp, const ExternalMemorySetting* mem,
                      int nandBoot) {
  uint16_t status = 0, checksum = 0, bromChecksum = 0, dummy1 = 0;
  uint32_t dummy2 = 0;
  if (brom_send_cmd(s, BROM_CMD_SEND_EPP) != 0) return VL_EPP_CMD;
  if (brom_send_dword(s, epp->loadAddress) != 0) return VL_EPP_LOAD_ADDR;
  if (brom_send_dword(s, epp->size) != 0) return VL_EPP_SIZE;
  if (brom_send_dword(s, kEppWorkArea) != 0) return VL_EPP_WORK_ADDR;
  if (brom_send_dword(s, kEppWorkSize) != 0) return VL_EPP_WORK_SIZE;
  if (com_recv_word(s, &status) != COM_OK) return VL_EPP_STATUS;
  if (!UploadImage(s, epp, &checksum)) return VL_EPP_DATA;
  if (com_recv_word(s, &bromChecksum) != COM_OK) return VL_EPP_CHECKSUM_RECV;
  if (checksum != bromChecksum) return VL_EPP_CHECKSUM;
  VlSleep(s, kVlEppSettleMs);
  if (com_recv_word(s, &dummy1) != COM_OK) return VL_EPP_REPLY16;
  int32_t ret = com_recv_dword(s, &dummy2);
  if (ret != COM_OK) {
    // com_recv_dword writes its result only on success, so dummy2 is printed here as 0.
    printf("ret = %d, dummy2 = %d \n", ret, static_cast<int>(dummy2));
    fflush(stdout);
    return VL_EPP_REPLY32;
  }
  const FlashInfoSetting* info = &mem->flashInfo;
  const ExternalRAMSetting* ram = &mem->ramSetting;
  if (com_send_dword(s, info->flashType) != COM_OK) return VL_EPP_FLASH_TYPE;
  // These two extra values belong to the NAND-boot exchange only and must precede the reading of
  // the IDs.
  if (nandBoot) {
    if (com_send_byte(s, 0) != COM_OK) return VL_EPP_NAND_BYTE;
    if (com_send_dword(s, kNandBootStack) != COM_OK) return VL_EPP_NAND_STACK;
  }
  uint16_t ids[8];
  // All eight words are read whatever the configuration, so that the stream is at the right place
  // for the parameter block.
  for (uint16_t& id : ids) {
    if (com_recv_word(s, &id) != COM_OK) return VL_EPP_FLASH_IDS;
  }
  uint32_t chosen = 0;
  // Matching by flash ID happens only for a RAM type of 1 to 4095 with flash entries present.
  // Otherwise entry 0 is used without looking at the IDs.
  if (ram->ramType >= 1 && ram->ramType <= 4095 && info->number != 0) {
    // The index found in the flash list is used to pick the DRAM entry, so both lists must have
    // the same length and fit their arrays of eight.
    if (info->number != ram->number || info->number > static_cast<uint32_t>(kVlMaxFlashEntries)) {
      log_printf("[ERROR]The FlashInfo entry number is not match DRamSetting !!\n");
      return VL_EPP_ENTRY_COUNTS;
    }
    bool found = false;
    for (uint32_t e = 0; e < info->number && !found; ++e) {
      const FlashInfoEntry* fe = &info->entries[e];
      // The entry has room for 12 IDs, but only eight were received, so a larger count would read
      // past `ids`.
      if (fe->idNumber > 8) {
        log_printf("[ERROR]Too much flash IDs in KORU bin !!\n");
        return VL_EPP_TOO_MANY_IDS;
      }
      bool match = true;
      // Only the first idNumber IDs count: an entry listing 1, 2 matches a device reporting 1, 2,
      // 9. The first matching entry wins. Entry IDs are bytes, so a received word above 0xFF
      // matches none.
      for (uint32_t k = 0; k < fe->idNumber; ++k) {
        if (fe->id[k] != ids[k]) match = false;
      }
      if (match) {
        chosen = e;
        found = true;
        log_printf("Find match flash IDs, setting index = %d\n", static_cast<int>(e));
      }
    }
    if (!found) {
      if (info->number == 1) {
        log_printf(
            "[Single Memory] The flash IDs on Target is not match the flash IDs in KORU bin, there "
            "is no suitable EMI setting can init DRAM\n");
        return VL_EPP_SINGLE_MISMATCH;
      }
      log_printf(
          "[Combo Memory] The flash IDs on Target is not match the flash IDs in KORU bin, there is "
          "no suitable EMI setting can init DRAM\n");
      return VL_EPP_COMBO_MISMATCH;
    }
  }
  uint8_t param[kVlEppParamSize];
  ret = VlBuildEppParam(mem, chosen, param);
  if (ret != 0) return ret;
  uint8_t b1 = 0, b2 = 0;
  uint32_t w1 = 0, w3 = 0;
  uint16_t w2 = 0;
  if (com_send_data(s, param, sizeof(param)) != COM_OK) return VL_EPP_PARAM_SEND;
  // The answer is 12 bytes in five parts (1, 1, 4, 2 and 4). Reading them all leaves the line
  // ready for the next command.
  if (com_recv_byte(s, &b1) != COM_OK) return VL_EPP_ANSWER1;
  if (com_recv_byte(s, &b2) != COM_OK) return VL_EPP_ANSWER2;
  if (com_recv_dword(s, &w1) != COM_OK) return VL_EPP_ANSWER3;
  if (com_recv_word(s, &w2) != COM_OK) return VL_EPP_ANSWER4;
  if (com_recv_dword(s, &w3) != COM_OK) return VL_EPP_ANSWER5;
  return 0;
}

// The announced size is the whole image, and the signature length is sent as an extra argument; no
// separate signature transfer follows the data.
int32_t brom_send_da(VlSession* s, const SwImage* da) {
  uint16_t status = 0, checksum = 0, bromChecksum = 0;
  if (!da || !da->data) return VL_DA_UPLOAD_NO_IMAGE;
  if (brom_send_cmd(s, BROM_CMD_SEND_DA) != 0) return VL_DA_UPLOAD_CMD;
  if (brom_send_dword(s, da->loadAddress) != 0) return VL_DA_UPLOAD_ADDR;
  if (brom_send_dword(s, da->size) != 0) return VL_DA_UPLOAD_SIZE;
  if (brom_send_dword(s, kDaSignatureLength) != 0) return VL_DA_UPLOAD_SIG_LEN;
  if (com_recv_word(s, &status) != COM_OK) return VL_DA_UPLOAD_STATUS1;
  if (!UploadImage(s, da, &checksum)) return VL_DA_UPLOAD_DATA;
  if (com_recv_word(s, &bromChecksum) != COM_OK) return VL_DA_UPLOAD_CHECKSUM_RECV;
  if (checksum != bromChecksum) {
    log_printf(
        "[ERROR] : DA checksum mis-match, pc_checksun(0x%04x) != brom_checksum(0x%04x)\n",
        checksum, bromChecksum);
    return VL_DA_UPLOAD_CHECKSUM;
  }
  // A second status word follows the checksum and must be consumed before brom_jump_da or another
  // upload sends its command.
  if (com_recv_word(s, &status) != COM_OK) return VL_DA_UPLOAD_STATUS2;
  return 0;
}

// Takes the same image record as brom_send_da because the jump target is its loadAddress. Success
// means that the command was echoed and a status word arrived; it does not show that the agent is
// running.
int32_t brom_jump_da(VlSession* s, const SwImage* da) {
  uint16_t status = 0;
  if (brom_send_cmd(s, BROM_CMD_JUMP_DA) != 0) return VL_JUMP_CMD;
  if (brom_send_dword(s, da->loadAddress) != 0) return VL_JUMP_ADDR;
  if (com_recv_word(s, &status) != COM_OK) return VL_JUMP_STATUS;
  return 0;
}
