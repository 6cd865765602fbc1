// Fuzz target: the boot ROM's answers. Input: 4 control bytes, then the
// chip's answers (stream_peer.h). Every step of the boot ROM stage runs, in
// the driver's order, whatever the steps before it returned.
//   byte 0: bit 0 NAND boot; bit 1 XIP remap; bits 2-3 flash entries (0, 1, 2
//           or 8); bits 4-5 EMI version (5, 6, 7 or 0); bits 6-7 RAM type
//           (DDR_166, PSRAM, none, out of range)
//   bytes 1-2: write fault (little-endian, see stream_peer.h)
//   byte 3: bits 0-3 ID count of every entry; bits 4-5 configuration version
#include <string.h>

#include <memory>

#include "quiet.h"
#include "dialogues.h"
#include "stream_peer.h"
#include "vorlader/bootrom.h"

namespace {

constexpr size_t kControl = 4;

ExternalMemorySetting Memory(const RunInputs& in, uint8_t c0, uint8_t c3) {
  ExternalMemorySetting m = in.mem;
  static const uint32_t kEntries[4] = {0, 1, 2, kVlMaxFlashEntries};
  static const uint32_t kEmi[4] = {5, 6, 7, 0};
  static const uint32_t kRam[4] = {kVlRamDdr166, kVlRamPsram, kVlRamUnset, 5000};
  const uint32_t entries = kEntries[(c0 >> 2) & 3];
  m.flashInfo.number = m.ramSetting.number = entries;
  m.ramSetting.ver = kEmi[(c0 >> 4) & 3];
  m.ramSetting.ramType = kRam[(c0 >> 6) & 3];
  m.CfgVer = 2 + ((c3 >> 4) & 3);
  for (uint32_t e = 0; e < kVlMaxFlashEntries; ++e) {
    m.flashInfo.entries[e] = in.mem.flashInfo.entries[0];
    m.flashInfo.entries[e].idNumber = c3 & 0x0F;
    m.flashInfo.entries[e].id[0] = static_cast<uint8_t>(0xC2 + e);
  }
  for (uint32_t i = 0; i < kVlMaxFlashEntries * 25; ++i) m.ramSetting.entries.words[i] = 0x1000 + i;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorlader_fuzz::QuietInput();
  static const RunInputs* in = StandardInputs().release();
  if (size < kControl) return 0;
  const uint8_t c0 = data[0], c3 = data[3];
  const uint16_t writeFault = static_cast<uint16_t>(data[1] | (data[2] << 8));
  const ExternalMemorySetting mem = Memory(*in, c0, c3);
  const int nandBoot = c0 & 1;
  const int xip = (c0 >> 1) & 1;
  StreamLink link(data + kControl, size - kControl, writeFault);
  VlSession* s = &link.s;
  uint16_t chip = 0;
  bootrom_connect(s);
  brom_disable_watchdog(s);
  brom_get_bb_code(s, &chip);
  brom_latch_powerkey(s);
  brom_set_remap(s, xip);
  brom_send_epp(s, &in->eppImage, &mem, nandBoot);
  brom_set_remap(s, xip);
  brom_send_da(s, &in->da1Image);
  brom_send_da(s, &in->da2Image);
  brom_jump_da(s, &in->da1Image);
  return 0;
}
