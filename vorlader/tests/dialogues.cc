/*
 * Builds the scripts for a simulated device: the bytes the host is to send, the answers it gets
 * and, with each step, the result code tied to a failure there. StandardInputs makes the images
 * and BindInputs ties them to the records and lists that RunArgs passes to the driver, so script
 * and driver work from the same bytes. RunDialogue joins the boot ROM stage to the agent stage,
 * and both follow the switches in RunSpec. RunInputs owns the bytes that the records point into,
 * so it must outlive the run and be bound again after a change. FindStep, Head and Tail cut a
 * finished script at a chosen step.
 */
#include "dialogues.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "vorlader/bootrom.h"
#include "vorlader/results.h"

namespace {

// These bytes travel both ways. The host also sends kAck to start a packet and kCont to wake the
// agent after a refusal, so the direction comes from Send or Answer and not from the value.
constexpr uint8_t kAck = 0x5A, kNack = 0xA5, kCont = 0x69, kSync = 0xC0;

// Every step of `d` ends with `as` when it is given.
Dialogue As(Dialogue d, const Code* as) {
  // Null keeps the codes given step by step. BootRomStage passes one code for the EPP upload, so a
  // failure anywhere inside it is expected to surface as that code.
  if (as) {
    for (Step& s : d.steps) s.code = *as;
  }
  return d;
}

// The last piece holds what is left, so 1500 bytes in pieces of 1024 give 1024 and 476. Empty
// input gives no pieces, and n must not be 0 or the loop would not advance.
std::vector<Bytes> Chunks(const Bytes& b, size_t n) {
  std::vector<Bytes> out;
  for (size_t off = 0; off < b.size(); off += n) {
    out.emplace_back(b.begin() + off, b.begin() + std::min(b.size(), off + n));
  }
  return out;
}

// Writes the low byte first, the reverse of the order com_send_dword uses on the line. The vector
// is not grown, so four bytes from `at` must exist.
void PutLe32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The optional parts lie before the content and add to the fixed 56 bytes: 68 with boot-loader
// information, 96 with CBR information, 108 with both.
uint32_t GfhContentOffset(const GfhSpec& s) { return 56 + (s.blInfo ? 12 : 0) + (s.cbrInfo ? 40 : 0); }

// Memory description of a "v1" file with one serial-flash entry (IDs C2 25 39,
// DDR_166) and two registers set.
ExternalMemorySetting StandardMemory() {
  ExternalMemorySetting m;
  memset(&m, 0, sizeof(m));
  m.Valid = 1;
  m.CfgVer = 2;
  m.PMIC = kVlPmic2;
  m.ramSetting.ver = 5;
  m.ramSetting.number = 1;
  // The type stands both for the whole setting and in the entry. EppParamBlock takes the first for
  // its header and the second along with the entry's words.
  m.ramSetting.ramType = kVlRamDdr166;
  m.ramSetting.entries.v05[0].ramType = kVlRamDdr166;
  m.ramSetting.entries.v05[0].EMICONI = 0x11111111;
  m.ramSetting.entries.v05[0].EMIIOCL = 0x22222222;
  m.flashInfo.ver = 1;
  m.flashInfo.number = 1;
  m.flashInfo.flashType = kVlFlashSerial;
  // The three IDs equal the first three that BromSendEpp has the device report. A test that
  // changes them here changes what the driver compares, but not the script.
  m.flashInfo.entries[0].idNumber = 3;
  m.flashInfo.entries[0].id[0] = 0xC2;
  m.flashInfo.entries[0].id[1] = 0x25;
  m.flashInfo.entries[0].id[2] = 0x39;
  return m;
}

// The record points into b and copies nothing, so b must not be resized or destroyed while the
// record is in use.
SwImage Record(Bytes& b, uint32_t loadAddress) {
  SwImage im;
  memset(&im, 0, sizeof(im));
  // data() of an empty vector may be a non-null pointer, so an absent image is given as null with
  // size 0.
  im.data = b.empty() ? nullptr : b.data();
  im.size = static_cast<uint32_t>(b.size());
  im.loadAddress = loadAddress;
  return im;
}

}  // namespace

// Calculates the upload checksum apart from the driver, so that an error in VlBromChecksum cannot
// hide by appearing on both sides. Bytes are paired high byte first, an odd last byte gets a low
// byte of 0, the pairs are XORed and the result is swapped. For 12 34 56: 0x1234 ^ 0x5600 =
// 0x4434, sent as 0x3444. Empty input gives 0.
uint16_t BromUploadChecksum(const Bytes& b) {
  uint16_t x = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    uint16_t pair = static_cast<uint16_t>(b[i] << 8);
    if (i + 1 < b.size()) pair = static_cast<uint16_t>(pair | b[i + 1]);
    x ^= pair;
  }
  return static_cast<uint16_t>((x >> 8) | (x << 8));
}

uint16_t ByteSum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  // The sum is taken modulo 65536. A wrap of the 32-bit total would do no harm, since 65536
  // divides its range.
  return static_cast<uint16_t>(s);
}

// Lays out the block the driver has to send for one entry: three header words, the entry's words
// from byte 12, and zeros up to 256 bytes.
Bytes EppParamBlock(const ExternalMemorySetting& mem, uint32_t entry) {
  Bytes b(256, 0);
  PutLe32(&b, 0, mem.CfgVer);
  PutLe32(&b, 4, mem.ramSetting.ramType);
  PutLe32(&b, 8, mem.PMIC);
  // The size of an entry depends on the layout version. It is also the stride to the next entry:
  // in version 5, entry 1 starts at word 22. The largest layout ends at byte 12 + 4 * 25 = 112,
  // well within the block.
  uint32_t words = mem.ramSetting.ver == 5 ? 22 : mem.ramSetting.ver == 6 ? 25 : 15;
  for (uint32_t i = 0; i < words; ++i) {
    PutLe32(&b, 12 + 4 * i, mem.ramSetting.entries.words[entry * words + i]);
  }
  return b;
}

// Fills the images from the specs and then points records at them. It has to run again after a
// change to the bytes or the specs, because records keep the old address and size. The clearing
// below is what allows that second call.
void BindInputs(RunInputs* in) {
  in->da1Image = Record(in->da1, 0x70007000);
  in->da2Image = Record(in->da2, 0x10020000);
  in->eppImage = Record(in->epp, 0x70008000);
  in->norImage = Record(in->nor, 0);
  in->nandImage = Record(in->nand, 0);
  in->boot.clear();
  in->main.clear();
  for (const GfhSpec& s : in->bootSpecs) in->boot.push_back(MakeGfhImage(s));
  for (const GfhSpec& s : in->mainSpecs) in->main.push_back(MakeGfhImage(s));
  in->bootItems.clear();
  in->mainItems.clear();
  // The records are made after the image vectors are complete. Load address and type come from the
  // spec, not from the built bytes, so both must describe the same image.
  for (size_t i = 0; i < in->boot.size(); ++i) {
    SwImage im = Record(in->boot[i], in->bootSpecs[i].loadAddress);
    im.fileType = in->bootSpecs[i].fileType;
    snprintf(im.typeName, sizeof(im.typeName), "%s", gfh_file_type_name(im.fileType));
    in->bootItems.push_back(im);
  }
  for (size_t i = 0; i < in->main.size(); ++i) {
    SwImage im = Record(in->main[i], in->mainSpecs[i].loadAddress);
    im.fileType = in->mainSpecs[i].fileType;
    snprintf(im.typeName, sizeof(im.typeName), "%s", gfh_file_type_name(im.fileType));
    in->mainItems.push_back(im);
  }
  // The list takes the address of the item array, so it is set after the last push_back, which may
  // move the array. An empty list gets a null pointer.
  in->bootList = {static_cast<uint32_t>(in->bootItems.size()),
                  in->bootItems.empty() ? nullptr : in->bootItems.data()};
  in->mainList = {static_cast<uint32_t>(in->mainItems.size()),
                  in->mainItems.empty() ? nullptr : in->mainItems.data()};
}

// Makes the inputs for an ordinary run, with sizes chosen so that chunk and packet loops pass more
// than once. The object is on the heap because RunArgs hands out pointers to its members: passing
// the unique_ptr on does not move them.
std::unique_ptr<RunInputs> StandardInputs() {
  auto in = std::make_unique<RunInputs>();
  in->da1 = RandomBytes(5, 11);  // odd: the checksum pairs the last byte with 0
  // Six bytes more than one upload chunk of 1024, so the second agent needs a short second chunk.
  in->da2 = RandomBytes(1030, 12);
  in->epp = RandomBytes(1500, 13);
  // The two tables hold whole records, three of 36 bytes and two of 52, the record sizes DaConnect
  // passes to FlashTable.
  in->nor = RandomBytes(3 * 36, 14);
  in->nand = RandomBytes(2 * 52, 15);
  GfhSpec bl1;
  bl1.fileType = 1;
  bl1.loadAddress = 0;
  bl1.size = 300;
  bl1.blInfo = true;
  bl1.blAttribute = 0xB1;
  bl1.seed = 1;
  // The second boot loader starts as a copy and so keeps the type and the boot-loader information.
  // The fields set below differ, so a profile sent for the wrong image would show.
  GfhSpec bl2 = bl1;
  bl2.loadAddress = 0x00010000;
  bl2.size = 4200;  // two packets
  // An explicit maximum makes DaBootLoaders take the boundary from it: 0x10000 + 0x8000 = 0x18000.
  bl2.maxSize = 0x8000;
  bl2.blAttribute = 0xB2;
  bl2.attribute = 0x22;
  bl2.seed = 2;
  GfhSpec rom;
  rom.fileType = 256;
  // The address has a bit above the mask that DaNorImages applies, so masked and unmasked
  // addresses differ: 0x08100000 is sent as 0x00100000 there and unchanged for NAND boot.
  rom.loadAddress = 0x08100000;
  rom.size = 5000;  // two packets
  rom.cbrInfo = true;
  rom.seed = 3;
  GfhSpec cert;
  // DaNorImages expects no checksum exchange for this type, so the standard run covers both an
  // image with one and an image without.
  cert.fileType = 1280;
  cert.loadAddress = 0x08200000;
  cert.size = 100;
  cert.seed = 4;
  in->bootSpecs = {bl1, bl2};
  in->mainSpecs = {rom, cert};
  in->mem = StandardMemory();
  BindInputs(in.get());
  return in;
}

// Copies pointers only, so the inputs must outlive the returned run. The same spec has to be given
// to RunDialogue, or driver and script will disagree about the steps.
DownloadRun RunArgs(const RunSpec& spec, const RunInputs& in) {
  DownloadRun r;
  r.da1 = &in.da1Image;
  r.da2 = &in.da2Image;
  r.norTable = &in.norImage;
  r.nandTable = &in.nandImage;
  r.epp = &in.eppImage;
  r.boot = &in.bootList;
  r.main = &in.mainList;
  r.mem = &in.mem;
  // DaConnect expects this same 0 as the NAND detection word.
  r.nandDetect = 0;
  // The two are opposites: with openRetry at 0 the driver is expected to go through the speed
  // exchange that DaStage adds for speedChange.
  r.openRetry = spec.speedChange ? 0 : 1;
  r.nandBoot = spec.nandBoot ? 1 : 0;
  r.deviceNumber = 0;
  return r;
}

// ---------------------------------------------------------------------------
// Boot ROM.

Dialogue BromCmd(uint8_t cmd, Code code) {
  Dialogue d;
  // The host waits for its own byte to come back. Sending and echo carry one code, so a lost
  // command and a wrong echo are reported alike.
  d.SendU8(cmd, code, "command").AnswerU8(cmd, code, "command echo");
  return d;
}

Dialogue BromDword(uint32_t v, Code code) {
  Dialogue d;
  d.SendU32(v, code, "parameter").AnswerU32(v, code, "parameter echo");
  return d;
}

// Reads one 16-bit register: command, address and a count of 1, each echoed, then the value.
// Unlike the other three register accesses, it has no status word, so the value follows the
// count's echo directly.
Dialogue BromRead16(uint32_t addr, uint16_t value, const Code* as) {
  Dialogue d;
  d.Then(BromCmd(0xA2, VLC(VL_BROM_READ16_CMD)))
      .Then(BromDword(addr, VLC(VL_BROM_READ16_ADDR)))
      .Then(BromDword(1, VLC(VL_BROM_READ16_COUNT)))
      .AnswerU16(value, VLC(VL_BROM_READ16_VALUE), "16-bit value");
  return As(d, as);
}

// Here the value itself is echoed as well, between two status words of 0. The first status belongs
// to the address and count, the second to the finished write.
Dialogue BromWrite16(uint32_t addr, uint16_t value, const Code* as) {
  Dialogue d;
  d.Then(BromCmd(0xD2, VLC(VL_BROM_WRITE16_CMD)))
      .Then(BromDword(addr, VLC(VL_BROM_WRITE16_ADDR)))
      .Then(BromDword(1, VLC(VL_BROM_WRITE16_COUNT)))
      .AnswerU16(0, VLC(VL_BROM_WRITE16_STATUS1), "status")
      .SendU16(value, VLC(VL_BROM_WRITE16_VALUE), "value")
      .AnswerU16(value, VLC(VL_BROM_WRITE16_VALUE), "value echo")
      .AnswerU16(0, VLC(VL_BROM_WRITE16_STATUS2), "status");
  return As(d, as);
}

Dialogue BromRead32(uint32_t addr, const std::vector<uint32_t>& values, const Code* as) {
  Dialogue d;
  d.Then(BromCmd(0xD1, VLC(VL_BROM_READ32_CMD)))
      .Then(BromDword(addr, VLC(VL_BROM_READ32_ADDR)))
      .Then(BromDword(static_cast<uint32_t>(values.size()), VLC(VL_BROM_READ32_COUNT)))
      .AnswerU16(0, VLC(VL_BROM_READ32_STATUS1), "status");
  // The values stand between the two status words and share one code, so a failure does not tell
  // which of them was missed.
  for (uint32_t v : values) d.AnswerU32(v, VLC(VL_BROM_READ32_VALUES), "value");
  d.AnswerU16(0, VLC(VL_BROM_READ32_STATUS2), "status");
  return As(d, as);
}

Dialogue BromWrite32(uint32_t addr, const std::vector<uint32_t>& values, const Code* as) {
  Dialogue d;
  d.Then(BromCmd(0xD4, VLC(VL_BROM_WRITE32_CMD)))
      .Then(BromDword(addr, VLC(VL_BROM_WRITE32_ADDR)))
      .Then(BromDword(static_cast<uint32_t>(values.size()), VLC(VL_BROM_WRITE32_COUNT)))
      .AnswerU16(0, VLC(VL_BROM_WRITE32_STATUS1), "status");
  // Each value is echoed before the next one is sent, in contrast to BromRead32, where the device
  // sends them in a row.
  for (uint32_t v : values) d.Then(BromDword(v, VLC(VL_BROM_WRITE32_VALUE)));
  d.AnswerU16(0, VLC(VL_BROM_WRITE32_STATUS2), "status");
  return As(d, as);
}

Dialogue BromConnect() {
  Dialogue d;
  // The device answers each start byte with its complement: A0 gives 5F, 0A gives F5, 50 gives AF
  // and 05 gives FA. The cast is needed because ~ works on int and would leave the upper bits set.
  for (uint8_t b : {0xA0, 0x0A, 0x50, 0x05}) {
    d.SendU8(b, VLC(VL_BROM_START), "start byte")
        .AnswerU8(static_cast<uint8_t>(~b), VLC(VL_BROM_START), "start answer");
  }
  return d;
}

// Scripts the register accesses around the power key latch. When the two key registers already
// hold their values, the part that clears registers and writes the keys is left out. Groups of
// writes end with a 1 written to offset 0x74 and then a wait.
Dialogue BromLatchPowerKey(bool latched) {
  static constexpr uint32_t rtc = 0xA0710000;
  // A wait is one read that answers 0, so the script has the driver find the register ready at its
  // first look. A further poll would not match the next step.
  auto wait = [](Code c) { return BromRead16(rtc, 0, &c); };
  auto write = [](uint32_t off, uint16_t v, Code c) { return BromWrite16(rtc + off, v, &c); };
  // These codes need names because BromRead16 takes a pointer and a temporary has no address to
  // pass. The two lambdas solve the same problem with their parameter.
  const Code key1 = VLC(VL_RTC_KEY1_READ), key2 = VLC(VL_RTC_KEY2_READ);
  Dialogue d;
  d.Then(wait(VLC(VL_RTC_WAIT1)))
      .Then(BromRead16(rtc + 0x50, latched ? 0xA357 : 0, &key1))
      .Then(BromRead16(rtc + 0x54, latched ? 0x67D2 : 0, &key2));
  // Nine more accesses for keys that do not match. The three clearing writes are committed and
  // waited for before the keys are written, and the keys have a commit of their own.
  if (!latched) {
    d.Then(write(0x10, 0, VLC(VL_RTC_CLEAR_10)))
        .Then(write(0x08, 0, VLC(VL_RTC_CLEAR_08)))
        .Then(write(0x0C, 0, VLC(VL_RTC_CLEAR_0C)))
        .Then(write(0x74, 1, VLC(VL_RTC_COMMIT1)))
        .Then(wait(VLC(VL_RTC_WAIT2)))
        .Then(write(0x50, 0xA357, VLC(VL_RTC_KEY1_WRITE)))
        .Then(write(0x54, 0x67D2, VLC(VL_RTC_KEY2_WRITE)))
        .Then(write(0x74, 1, VLC(VL_RTC_COMMIT2)))
        .Then(wait(VLC(VL_RTC_WAIT3)));
  }
  // These three writes run in both cases, and each has its own commit and wait. They must not be
  // merged into one group, since the order of the commits is part of what is checked.
  d.Then(write(0x68, 0x586A, VLC(VL_RTC_PROT1_WRITE)))
      .Then(write(0x74, 1, VLC(VL_RTC_COMMIT3)))
      .Then(wait(VLC(VL_RTC_WAIT4)))
      .Then(write(0x68, 0x9136, VLC(VL_RTC_PROT2_WRITE)))
      .Then(write(0x74, 1, VLC(VL_RTC_COMMIT4)))
      .Then(wait(VLC(VL_RTC_WAIT5)))
      .Then(write(0x00, 0x430E, VLC(VL_RTC_LATCH_WRITE)))
      .Then(write(0x74, 1, VLC(VL_RTC_COMMIT5)))
      .Then(wait(VLC(VL_RTC_WAIT6)));
  return d;
}

// Scripts the upload of the EPP and the talk with it once it runs. The exchange up to the checksum
// has the shape of BromSendDa, and what follows is specific to the EPP. `entry` selects the memory
// entry whose parameters the driver must send.
Dialogue BromSendEpp(const RunInputs& in, int nandBoot, uint32_t entry, const Code* as) {
  Dialogue d;
  d.Then(BromCmd(0xD9, VLC(VL_EPP_CMD)))
      .Then(BromDword(in.eppImage.loadAddress, VLC(VL_EPP_LOAD_ADDR)))
      .Then(BromDword(static_cast<uint32_t>(in.epp.size()), VLC(VL_EPP_SIZE)))
      .Then(BromDword(0x7000C000, VLC(VL_EPP_WORK_ADDR)))
      .Then(BromDword(4096, VLC(VL_EPP_WORK_SIZE)))
      .AnswerU16(0, VLC(VL_EPP_STATUS), "status");
  // The chunks follow one another with no answer in between; the device replies once, with the
  // checksum over the whole image.
  for (const Bytes& c : Chunks(in.epp, 1024)) d.Send(c, VLC(VL_EPP_DATA), "EPP chunk");
  d.AnswerU16(BromUploadChecksum(in.epp), VLC(VL_EPP_CHECKSUM_RECV), "checksum")
      .AnswerU16(0, VLC(VL_EPP_REPLY16), "answer")
      .AnswerU32(0, VLC(VL_EPP_REPLY32), "answer")
      .SendU32(in.mem.flashInfo.flashType, VLC(VL_EPP_FLASH_TYPE), "flash type");
  // The two extra values come between the flash type and the IDs, so a driver that sends them in a
  // run without NAND boot fails at the next step.
  if (nandBoot) {
    d.SendU8(0, VLC(VL_EPP_NAND_BYTE), "NAND-boot byte")
        .SendU32(0x7007FFFF, VLC(VL_EPP_NAND_STACK), "NAND-boot word");
  }
  // The device reports eight 16-bit IDs, whatever the inputs say. The first three match the entry
  // in StandardMemory, where they are stored as single bytes, and the rest are 0.
  const uint16_t ids[8] = {0xC2, 0x25, 0x39, 0, 0, 0, 0, 0};
  for (uint16_t id : ids) d.AnswerU16(id, VLC(VL_EPP_FLASH_IDS), "flash ID");
  // The block is compared whole, including its zero padding, so leftover bytes behind the entry's
  // words would be noticed.
  d.Send(EppParamBlock(in.mem, entry), VLC(VL_EPP_PARAM_SEND), "parameter block")
      .AnswerU8(kAck, VLC(VL_EPP_ANSWER1), "answer")
      .AnswerU8(kAck, VLC(VL_EPP_ANSWER2), "answer")
      .AnswerU32(0, VLC(VL_EPP_ANSWER3), "answer")
      .AnswerU16(0, VLC(VL_EPP_ANSWER4), "answer")
      .AnswerU32(0, VLC(VL_EPP_ANSWER5), "answer");
  return As(d, as);
}

// Scripts the upload of one agent image, used for both agents. There is no override here: every
// step keeps its own code.
Dialogue BromSendDa(const Bytes& image, uint32_t loadAddress) {
  Dialogue d;
  d.Then(BromCmd(0xD7, VLC(VL_DA_UPLOAD_CMD)))
      .Then(BromDword(loadAddress, VLC(VL_DA_UPLOAD_ADDR)))
      .Then(BromDword(static_cast<uint32_t>(image.size()), VLC(VL_DA_UPLOAD_SIZE)))
      .Then(BromDword(256, VLC(VL_DA_UPLOAD_SIG_LEN)))
      .AnswerU16(0, VLC(VL_DA_UPLOAD_STATUS1), "status");
  // The first agent, with five bytes, gives one chunk, and the second, with 1030, gives 1024 and
  // 6.
  for (const Bytes& c : Chunks(image, 1024)) d.Send(c, VLC(VL_DA_UPLOAD_DATA), "agent chunk");
  d.AnswerU16(BromUploadChecksum(image), VLC(VL_DA_UPLOAD_CHECKSUM_RECV), "checksum")
      .AnswerU16(0, VLC(VL_DA_UPLOAD_STATUS2), "status");
  return d;
}

// Scripts the whole boot ROM stage, from the start bytes to the jump into the first agent. The
// spec decides about the EPP upload and the power key part, and the inputs about the second agent
// and the remap values.
Dialogue BootRomStage(const RunSpec& spec, const RunInputs& in) {
  const Code remapRead = VLC(VL_REMAP_READ), remapWrite = VLC(VL_REMAP_WRITE);
  const Code epp = VLC(VL_ERR_EPP);
  const bool xip = in.mem.flashInfo.flashType == kVlFlashSerial;
  const uint32_t remap0 = 0x10;
  // Serial flash replaces the low two bits by 2, so 0x10 becomes 0x12; other types set both bits,
  // giving 0x13.
  const uint32_t remap1 = xip ? ((remap0 & ~3u) | 2u) : (remap0 | 3u);
  // The same rule applied to its own result changes nothing. The value is still derived from the
  // previous one, because the driver reads the register again and writes what follows from that
  // reading.
  const uint32_t remap2 = xip ? ((remap1 & ~3u) | 2u) : (remap1 | 3u);
  Dialogue d;
  d.Then(BromConnect())
      .Then(BromWrite16(0xA0030000, 0x2200))
      .Then(BromRead16(0x80000008, spec.eppChip ? kVlEppChipCode : 0x1234))
      .Then(BromLatchPowerKey(spec.powerKeyLatched))
      .Then(BromRead32(0xA0510000, {remap0}, &remapRead))
      .Then(BromWrite32(0xA0510000, {remap1}, &remapWrite));
  // The EPP steps depend on the chip code answered above. Without them, the second remap access
  // follows the first directly.
  if (spec.eppChip) d.Then(BromSendEpp(in, spec.nandBoot, 0, &epp));
  d.Then(BromRead32(0xA0510000, {remap1}, &remapRead))
      .Then(BromWrite32(0xA0510000, {remap2}, &remapWrite))
      .Then(BromSendDa(in.da1, in.da1Image.loadAddress));
  // An empty second agent leaves out its whole upload, not just the data.
  if (!in.da2.empty()) d.Then(BromSendDa(in.da2, in.da2Image.loadAddress));
  // The jump goes to the first agent even though the second was uploaded last.
  d.Then(BromCmd(0xD5, VLC(VL_JUMP_CMD)))
      .Then(BromDword(in.da1Image.loadAddress, VLC(VL_JUMP_ADDR)))
      .AnswerU16(0, VLC(VL_JUMP_STATUS), "status");
  return d;
}

namespace {

// A flash table streamed record by record until the agent recognises one.
Dialogue FlashTable(const Bytes& table, uint32_t recordSize, int foundAt, const Code* as) {
  Dialogue d;
  // The record count goes ahead of the records and is the full number in the table, even if the
  // agent stops the transfer early.
  const uint32_t records = static_cast<uint32_t>(table.size() / recordSize);
  d.SendU32(records, VLC(VL_FLASH_TABLE_COUNT), "record count")
      .AnswerU8(kAck, VLC(VL_FLASH_TABLE_ACK_RECV), "acknowledgement");
  for (uint32_t r = 0; r < records; ++r) {
    // With foundAt 1 of three records, record 0 is refused, record 1 is accepted and record 2 is
    // not sent. An index outside the table, such as -1, has every record refused.
    bool found = static_cast<int>(r) == foundAt;
    d.Send(Bytes(table.begin() + r * recordSize, table.begin() + (r + 1) * recordSize),
           VLC(VL_FLASH_TABLE_RECORD), "record")
        .AnswerU8(found ? kAck : kNack, VLC(VL_FLASH_TABLE_ANSWER), "record answer");
    if (found) break;
  }
  return As(d, as);
}

}  // namespace

// Scripts the agent's greeting, the start parameters, the flash tables and the long report. The
// agent speaks first here, so the driver has to listen before it sends anything.
Dialogue DaConnect(const RunSpec& spec, const RunInputs& in) {
  Dialogue d;
  d.AnswerU8(kSync, VLC(VL_DA_SYNC), "sync")
      .Answer({0x03, 0x02}, VLC(VL_DA_SYNC), "agent version")
      .AnswerU8(0x8B, VLC(VL_DA_CHIP_RECV), "chip type");
  const uint8_t params[6] = {0xA5, 0x05, 0xFE, 0x00, 0x08, 0x00};
  // The loop index goes into the code, so a failure names the exact parameter.
  for (int i = 0; i < 6; ++i) d.SendU8(params[i], VLC_AT(VL_DA_START_PARAM, i), "start parameter");
  d.SendU32(0x7007FFFF, VLC(VL_DA_START_STACK), "stack word")
      .SendU8(0x02, VLC(VL_DA_START_END), "last start parameter")
      .Then(FlashTable(in.nor, 36, spec.norFoundAt, nullptr))
      .AnswerU8(spec.nandTable ? kAck : kNack, VLC(VL_DA_NAND_ASK_RECV), "NAND question");
  // A refusal of the NAND question skips the table. Otherwise the last record is the one
  // recognised, index 1 of 2, so the whole table is sent.
  if (spec.nandTable) {
    const Code nand = VLC(VL_DA_NAND_TABLE);
    // All steps of this table share one code, while the NOR table above keeps its own by passing
    // null.
    d.SendU32(0, VLC(VL_DA_NAND_DETECT), "NAND detection word")
        .Then(FlashTable(in.nand, 52, static_cast<int>(in.nand.size() / 52) - 1, &nand))
        .AnswerU32(0, VLC(VL_DA_NAND_RESULT), "NAND result");
  }
  // The report: (width, count, one code per repeat).
  struct Field {
    int width, count;
    bool codeEach;
  };
  const Field report[] = {{4, 1, true},  {2, 1, true}, {2, 1, true},  {4, 2, true},  {2, 4, true},
                          {4, 2, true},  {2, 1, true}, {4, 1, true},  {2, 4, true},  {4, 3, true},
                          {1, 1, true},  {2, 1, true}, {4, 1, true},  {2, 11, true}, {2, 1, true},
                          {4, 1, true},  {1, 1, true}, {1, 6, false}, {1, 1, true},  {4, 11, true},
                          {2, 1, true},  {4, 1, true}, {1, 12, false}, {1, 1, true}};
  // Counts report codes, not fields. The six bytes sent as one block share index 37, so the field
  // after them has 38; the block of twelve has 52 and the last byte 53.
  int code = 0;
  // The bytes count up through the report: the first field is 01 02 03 04 and the next 05 06. A
  // field read with the wrong width would show wrong values from there on. The report is 164 bytes
  // long, so the counter does not wrap.
  uint8_t fill = 1;
  for (const Field& f : report) {
    for (int i = 0; i < f.count; ++i) {
      Bytes b(static_cast<size_t>(f.width));
      for (uint8_t& x : b) x = fill++;
      d.Answer(b, VLC_AT(VL_DA_REPORT_FIELD, code), "report field");
      if (f.codeEach) ++code;
    }
    if (!f.codeEach) ++code;
  }
  d.AnswerU8(kAck, VLC(VL_DA_REPORT_ACK), "report acknowledgement")
      .AnswerU32(1, VLC(VL_DA_REPORT_TAIL1), "report word")
      .AnswerU32(2, VLC(VL_DA_REPORT_TAIL2), "report word")
      .AnswerU8(3, VLC(VL_DA_REPORT_TAIL3), "report byte");
  return d;
}

// Scripts the boot-loader download in two rounds: first the profiles of all images, then their
// data. The agent confirms the profiles together before the first packet, so the rounds must not
// be interleaved.
Dialogue DaBootLoaders(const RunInputs& in, bool nandBoot) {
  const uint8_t dev = nandBoot ? 9 : 7;
  const uint32_t n = static_cast<uint32_t>(in.boot.size());
  Dialogue d;
  d.SendU8(0x55, VLC(VL_BL_FORMAT_HB_CMD), "format header block")
      .SendU8(dev, VLC(VL_BL_FORMAT_HB_DEV), "flash device")
      .AnswerU8(kAck, VLC(VL_BL_FORMAT_HB_RECV), "format answer")
      .SendU8(0x51, VLC(VL_BL_DOWNLOAD_CMD), "download boot loaders")
      .AnswerU8(kAck, VLC(VL_BL_DOWNLOAD_RECV), "download answer")
      .SendU32(4096, VLC(VL_BL_PACKET_SIZE), "packet size")
      .SendU8(dev, VLC(VL_BL_DEV_TYPE), "flash device type")
      .AnswerU8(kAck, VLC(VL_BL_DEV_TYPE_RECV), "device type answer")
      .AnswerU8(kAck, VLC(VL_BL_HEADER_BLOCK_RECV), "header block")
      .SendU32(n, VLC(VL_BL_COUNT), "boot-loader count")
      .SendU8(0x5A, VLC(VL_BL_HB_REQUEST), "format request")
      .SendU8(0xA5, VLC(VL_BL_HB_REQUEST), "check request")
      .AnswerU8(kAck, VLC(VL_BL_HB_CHECK_RECV), "check answer");
  for (uint32_t j = 0; j < n; ++j) {
    const GfhSpec& s = in.bootSpecs[j];
    // A maximum of 0xFFFFFFFF stands for no limit. Adding it to the load address would wrap to one
    // below that address, so the boundary is taken from the size. The two ways have separate
    // codes, and the maximum itself is sent unchanged in both.
    const bool fromLen = s.maxSize == 0xFFFFFFFF;
    d.SendU8(0x5A, VLC(VL_BL_EXIST_MAGIC), "magic")
        .SendU8(dev, VLC(VL_BL_DEV), "device")
        .SendU16(s.fileType, VLC(VL_BL_TYPE), "type")
        .SendU32(s.loadAddress, VLC(VL_BL_BEGIN_ADDR), "begin")
        .SendU32(s.loadAddress + (fromLen ? s.size : s.maxSize),
                 fromLen ? VLC(VL_BL_BOUNDARY_LEN) : VLC(VL_BL_BOUNDARY_MAX), "boundary")
        .SendU32(s.blAttribute, VLC(VL_BL_ATTRIBUTE), "attribute")
        .SendU32(s.maxSize, VLC(VL_BL_MAX_SIZE), "maximum size")
        .SendU8(0, VLC(VL_BL_AC_ENABLE), "AC enable")
        .SendU32(GfhContentOffset(s), VLC(VL_BL_AC_OFFSET), "AC offset")
        .SendU32(0, VLC(VL_BL_AC_LENGTH), "AC length")
        .SendU32(s.size, VLC(VL_BL_SIZE), "size")
        .SendU8(0, VLC(VL_BL_RESERVED_BLOCK), "reserved block")
        .SendU8(0, VLC(VL_BL_ALIGN_TYPE), "align type")
        .SendU32(s.attribute, VLC(VL_BL_FILEINFO_ATTR), "file attribute")
        .AnswerU8(kAck, VLC(VL_BL_PROFILE_RECV), "profile answer");
  }
  d.AnswerU8(kAck, VLC(VL_BL_PROFILES_RECV), "profiles answer")
      .AnswerU8(kAck, VLC(VL_BL_SELF_UPDATE_RECV), "self-update answer");
  for (uint32_t j = 0; j < n; ++j) {
    // Packets do not span images: 4200 bytes give packets of 4096 and 104, and the next image
    // starts a new one.
    for (const Bytes& p : Chunks(in.boot[j], 4096)) {
      // The host opens a packet with kAck, and the agent closes it with kCont. The sum covers this
      // packet alone.
      d.SendU8(kAck, VLC(VL_BL_PACKET_ACK), "packet start")
          .Send(p, VLC(VL_BL_PACKET_DATA), "boot-loader packet")
          .SendU16(ByteSum(p.data(), p.size()), VLC(VL_BL_PACKET_SUM), "packet sum")
          .AnswerU8(kCont, VLC(VL_BL_PACKET_TIMEOUT), "packet answer");
    }
  }
  d.AnswerU8(kAck, VLC(VL_BL_FINISH_RECV), "finish answer")
      .AnswerU32(0, VLC(VL_BL_FINISH_STATUS), "finish status");
  return d;
}

namespace {

// The flash's CBR read: present (matching the image's) or missing.
Dialogue CbrCheck(const RunSpec& spec, const RunInputs& in) {
  // Takes the CBR values from the main images. With more than one match the last wins, and with
  // none the values stay 0, which also suppresses the creation below.
  uint8_t version = 0;
  uint32_t at8 = 0, at12 = 0;
  for (const GfhSpec& s : in.mainSpecs) {
    if (s.fileType == 256 && s.cbrInfo) {
      version = s.cbrVersion;
      at8 = s.cbrAt8;
      at12 = s.cbrAt12;
    }
  }
  Dialogue d;
  d.SendU8(0x52, VLC(VL_CBR_READ_CMD), "read CBR");
  if (spec.flashHasCbr) {
    // The words at index 1 and 3 repeat the image's own values, so the driver finds the flash in
    // agreement. The others are fillers that differ from one another.
    const uint32_t words[6] = {1, at8, 3, at12, 5, 6};
    d.AnswerU8(kAck, VLC(VL_CBR_READ_RECV), "CBR answer");
    for (int i = 0; i < 6; ++i) d.AnswerU32(words[i], VLC_AT(VL_CBR_READ_WORD, i), "CBR word");
    d.AnswerU8(7, VLC(VL_CBR_READ_BYTE), "CBR byte").AnswerU32(version, VLC(VL_CBR_READ_VERSION), "CBR version");
  } else {
    // A missing CBR is a refusal followed by an error number. The driver is expected to go on
    // after this one and not end the run.
    d.AnswerU8(kNack, VLC(VL_CBR_READ_RECV), "CBR answer")
        .AnswerU32(3152, VLC(VL_CBR_READ_ERROR), "no CBR on the flash");
    // A CBR is created only if the image gives a nonzero value here. Otherwise the read's error is
    // the last step and the image steps follow.
    if (at8 != 0) {
      const uint32_t words[5] = {at8, 0, at12, at12, 16};
      d.SendU8(0x53, VLC(VL_CBR_CREATE_CMD), "create CBR");
      for (int i = 0; i < 5; ++i) d.SendU32(words[i], VLC_AT(VL_CBR_CREATE_WORD, i), "CBR word");
      d.SendU8(0, VLC(VL_CBR_CREATE_FLAG), "CBR flag")
          .SendU32(version, VLC(VL_CBR_CREATE_VERSION), "CBR version")
          .AnswerU8(kAck, VLC(VL_CBR_CREATE_RECV), "create answer");
    }
  }
  return d;
}

}  // namespace

// Scripts the image download for runs without NAND boot: CBR check, memory blocks, erase, packets
// and final checksums. The blocks of all images are announced and formatted before the first
// packet.
Dialogue DaNorImages(const RunSpec& spec, const RunInputs& in) {
  Dialogue d = CbrCheck(spec, in);
  const uint32_t n = static_cast<uint32_t>(in.main.size());
  d.SendU8(0xD3, VLC(VL_MEM_BLOCK_CMD), "memory blocks")
      .SendU8(0xA5, VLC(VL_MEM_BLOCK_MAGIC), "memory block magic")
      .SendU8(static_cast<uint8_t>(n), VLC(VL_MEM_BLOCK_COUNT), "image count");
  for (uint32_t i = 0; i < n; ++i) {
    // The mask removes the upper address bits, and the end is inclusive. For the 5000-byte image
    // at 0x08100000, begin is 0x00100000 and end is 0x00101387.
    uint32_t begin = in.mainSpecs[i].loadAddress & 0x07FFFFFF;
    d.SendU32(begin, VLC(VL_MEM_BLOCK_BEGIN), "begin")
        .SendU32(begin + in.mainSpecs[i].size - 1, VLC(VL_MEM_BLOCK_END), "end")
        .SendU32(in.mainSpecs[i].fileType, VLC(VL_MEM_BLOCK_TYPE), "type")
        .AnswerU8(kAck, VLC(VL_MEM_BLOCK_RECV), "block answer");
  }
  d.AnswerU8(spec.unchangedBlocks, VLC(VL_MEM_BLOCK_UNCHANGED), "unchanged blocks")
      .AnswerU8(kAck, VLC(VL_MEM_BLOCK_FORMAT_RECV), "format answer");
  for (uint32_t i = 0; i < n; ++i) {
    d.AnswerU32(spec.formatTime, VLC(VL_MEM_BLOCK_FORMAT_TIME), "format time");
    // The agent announces how many progress bytes will follow for this image, and the driver must
    // read exactly that many. With 0 it goes straight to the next image.
    for (uint32_t t = 0; t < spec.formatTime; ++t) {
      d.AnswerU8(0x2E, VLC(VL_MEM_BLOCK_FORMAT_WAIT), "format progress");
    }
  }
  d.AnswerU8(kAck, VLC(VL_MEM_BLOCK_DONE_RECV), "blocks done");
  d.SendU8(0x5B, VLC(VL_ERASE_CMD), "erase firmware information")
      .AnswerU32(0x100, VLC(VL_ERASE_INFO_ADDR), "information address")
      .AnswerU32(spec.romAddr, VLC(VL_ERASE_ROM_ADDR), "ROM address")
      .AnswerU32(0x300, VLC(VL_ERASE_BLOCK_ADDR), "block address");
  // A ROM address of 0 ends the erase after the three addresses. Otherwise one more address and
  // two answers follow.
  if (spec.romAddr != 0) {
    d.AnswerU32(0x400, VLC(VL_ERASE_PC_ROM_ADDR), "program's ROM address")
        .AnswerU8(kAck, VLC(VL_ERASE_ACK1_RECV), "first erase answer")
        .AnswerU8(kAck, VLC(VL_ERASE_ACK2_RECV), "second erase answer");
  }
  d.SendU8(0xD5, VLC(VL_WRITE_CMD), "write")
      .AnswerU8(kAck, VLC(VL_WRITE_CMD_RECV), "write answer")
      .SendU8(0x01, VLC(VL_WRITE_MODE), "write mode")
      .SendU32(4096, VLC(VL_WRITE_PACKET_LENGTH), "packet length")
      .AnswerU8(kAck, VLC(VL_WRITE_SAVE_RECV), "unchanged data saved")
      .AnswerU8(kAck, VLC(VL_WRITE_READY_RECV), "ready");
  // Refusals are limited to the first packet of the first image. The flag is declared outside both
  // loops so that it does not start again with the next image.
  bool first = true;
  for (uint32_t i = 0; i < n; ++i) {
    for (const Bytes& p : Chunks(in.main[i], 4096)) {
      // A failed packet or sum send does not end the write: the answer decides.
      auto packet = [&d, &p]() {
        d.SendU8(kAck, VLC(VL_WRITE_PACKET_ACK), "packet start")
            .Send(p, VLC(VL_WRITE_PACKET_ANSWER), "image packet")
            .SendU16(ByteSum(p.data(), p.size()), VLC(VL_WRITE_PACKET_ANSWER), "packet sum");
      };
      packet();
      // Each round refuses the packet, lets the driver recover and has it send the same packet
      // again. With two refusals the packet goes out three times before it is accepted.
      for (int r = 0; first && r < spec.refusals; ++r) {
        d.AnswerU8(kNack, VLC(VL_WRITE_PACKET_ANSWER), "packet refused")
            .AnswerU32(spec.refusalError, VLC(VL_WRITE_PACKET_ERROR_RECV), "agent error");
        // Error 3065 has an extra phase in which the agent reports 0xE1 while it empties its
        // buffer, ended by 0x00. The driver must read past these bytes before it looks for the
        // ready answer.
        if (spec.refusalError == 3065) {
          d.AnswerRepeated({0xE1}, 3, VLC(VL_WRITE_RETRY_RECV), "receive buffer cleaned")
              .AnswerU8(0x00, VLC(VL_WRITE_RETRY_RECV), "end of cleaning");
        }
        d.AnswerU8(kAck, VLC(VL_WRITE_RETRY_RECV), "ready for the packet again")
            .SendU8(kCont, VLC(VL_WRITE_RETRY_WAKE), "wake-up");
        // The repeat includes the start byte and the sum, not just the data.
        packet();
      }
      first = false;
      d.AnswerU8(kCont, VLC(VL_WRITE_PACKET_ANSWER), "packet accepted");
    }
  }
  d.AnswerU8(0x00, VLC(VL_WRITE_FLASH_RECV), "flash written")
      .AnswerU8(kAck, VLC(VL_WRITE_RECOVERY_RECV), "recovery")
      .AnswerU8(kAck, VLC(VL_WRITE_PROCESS_INFO_RECV), "ProcessInfo");
  for (uint32_t i = 0; i < n; ++i) {
    // Images of this type have no checksum exchange, so the number of exchanges can be lower than
    // the number of images.
    if (in.mainSpecs[i].fileType == 1280) continue;
    // This sum runs over the whole image, unlike the packet sums, and is also cut to 16 bits.
    d.SendU16(ByteSum(in.main[i].data(), in.main[i].size()), VLC(VL_WRITE_CHECKSUM_SEND), "checksum")
        .AnswerU8(kAck, VLC(VL_WRITE_CHECKSUM_RECV), "checksum answer");
  }
  return d;
}

// Scripts the image download for NAND boot. It shares the CBR check with DaNorImages, but has its
// own commands, no erase step and a list of regions after the data.
Dialogue DaNfbImages(const RunSpec& spec, const RunInputs& in) {
  Dialogue d = CbrCheck(spec, in);
  const uint8_t n = static_cast<uint8_t>(in.main.size());
  d.SendU8(0xDD, VLC(VL_NFB_CMD), "NAND-boot blocks");
  for (int i = 0; i < 3; ++i) d.SendU8(0xA5, VLC_AT(VL_NFB_MAGIC, i), "magic");
  // The count is sent twice, with separate codes.
  d.SendU8(n, VLC(VL_NFB_COUNT1), "image count").SendU8(n, VLC(VL_NFB_COUNT2), "image count");
  for (uint8_t i = 0; i < n; ++i) {
    const GfhSpec& s = in.mainSpecs[i];
    d.SendU8(0x01, VLC(VL_NFB_BLOCK_START), "block start")
        .SendU32(s.loadAddress, VLC(VL_NFB_BLOCK_LOAD), "load address")
        .SendU32(s.loadAddress + s.size - 1, VLC(VL_NFB_BLOCK_END), "end address")
        .SendU32(s.maxSize, VLC(VL_NFB_BLOCK_MAX), "maximum size")
        .SendU32(s.fileType, VLC(VL_NFB_BLOCK_TYPE), "file type")
        .AnswerU8(kAck, VLC(VL_NFB_BLOCK_RECV), "block answer");
  }
  d.SendU8(0xDE, VLC(VL_NFB_WRITE_CMD), "NAND-boot write")
      .AnswerU8(kAck, VLC(VL_NFB_WRITE_ACK), "write answer")
      .SendU32(4096, VLC(VL_NFB_PACKET_LENGTH), "packet length")
      .AnswerU8(kAck, VLC(VL_NFB_PACKET_LENGTH_ACK), "packet length answer");
  bool first = true;
  for (uint8_t i = 0; i < n; ++i) {
    for (const Bytes& p : Chunks(in.main[i], 4096)) {
      auto packet = [&d, &p]() {
        // No start byte precedes the data, and data and sum have codes of their own, so a failed
        // send counts by itself and is not left to the answer.
        d.Send(p, VLC(VL_NFB_PACKET_DATA), "NAND-boot packet")
            .SendU16(ByteSum(p.data(), p.size()), VLC(VL_NFB_PACKET_SUM), "packet sum");
      };
      packet();
      // The refusal is shorter than for NOR: there is no cleaning phase, whatever the error
      // number. The ready answer follows the error directly.
      for (int r = 0; first && r < spec.refusals; ++r) {
        d.AnswerU8(kNack, VLC(VL_NFB_PACKET_ERROR), "packet refused")
            .AnswerU32(spec.refusalError, VLC(VL_NFB_PACKET_ERROR), "agent error")
            .AnswerU8(kAck, VLC(VL_NFB_RETRY_RECV), "ready again")
            .SendU8(kCont, VLC(VL_NFB_RETRY_WAKE), "wake-up");
        packet();
      }
      first = false;
      d.AnswerU8(kCont, VLC(VL_NFB_PACKET_ERROR), "packet accepted");
    }
  }
  d.AnswerU32(2, VLC(VL_NFB_REGION_COUNT), "region count");
  // Each region has three words, and the code depends on the word's place, not on the region. Word
  // k of region 1 is 0x100 + k, so the two regions differ.
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 3; ++k) d.AnswerU32(0x100 * r + k, VLC_AT(VL_NFB_REGION_WORD, k), "region word");
  }
  d.AnswerU8(kAck, VLC(VL_NFB_REGIONS_ACK), "regions answer");
  // Every image has its checksum here, including the type that DaNorImages leaves out.
  for (uint8_t i = 0; i < n; ++i) {
    d.SendU16(ByteSum(in.main[i].data(), in.main[i].size()), VLC(VL_NFB_CHECKSUM_SEND), "checksum")
        .AnswerU8(kAck, VLC(VL_NFB_CHECKSUM_ACK), "checksum answer");
  }
  d.AnswerU8(kAck, VLC(VL_NFB_FINAL_ACK), "final answer");
  return d;
}

// The whole conversation of one run. The stages are also available singly, for tests that need
// just one of them.
Dialogue RunDialogue(const RunSpec& spec, const RunInputs& in) {
  return BootRomStage(spec, in).Then(DaStage(spec, in));
}

Dialogue DaStage(const RunSpec& spec, const RunInputs& in) {
  const Code speed = VLC(VL_DA_SPEED);
  Dialogue d = DaConnect(spec, in);
  // The exchange lies between the connect and the first format command, so all later steps run
  // after the resync. All its steps share one code.
  if (spec.speedChange) {
    d.SendU8(0xD2, speed, "speed command")
        .SendU8(0x01, speed, "speed")
        .SendU8(0x00, speed, "speed")
        .AnswerU8(kAck, speed, "speed answer")
        .SendU8(kSync, speed, "resync")
        .AnswerU8(kSync, speed, "resync answer")
        .SendU8(kAck, speed, "resync acknowledgement")
        .AnswerU8(kAck, speed, "resync done");
  }
  d.SendU8(0x56, VLC(VL_FORMAT_CBR_CMD), "format CBR").AnswerU8(kAck, VLC(VL_FORMAT_CBR_RECV), "format answer");
  // Without boot loaders the driver asks for a feature instead, so one of the two branches is
  // present in each script.
  if (!in.boot.empty()) {
    d.Then(DaBootLoaders(in, spec.nandBoot));
  } else {
    d.SendU8(0xB6, VLC(VL_BL_FEATURE_CMD), "feature query")
        .SendU32(0, VLC(VL_BL_FEATURE_INDEX), "feature index")
        .AnswerU32(spec.featureFound ? 0 : 1, VLC(VL_BL_FEATURE_RECV), "feature answer");
    // A status of 0 means found and is followed by two words. Any other status ends the query, so
    // the driver must not wait for them.
    if (spec.featureFound) {
      d.AnswerU32(4, VLC(VL_BL_FEATURE_INFO1), "feature word").AnswerU32(5, VLC(VL_BL_FEATURE_INFO2), "feature word");
    }
  }
  // Without main images neither download is scripted, and with it the CBR check falls away too.
  if (!in.main.empty()) d.Then(spec.nandBoot ? DaNfbImages(spec, in) : DaNorImages(spec, in));
  return d;
}

size_t FindStep(const Dialogue& d, Code code, int nth) {
  for (size_t i = 0; i < d.steps.size(); ++i) {
    const Code& c = d.steps[i].code;
    // Both value and name must match, so codes that share a number stay apart. nth counts from 0
    // and, thanks to the short circuit, drops only on a match: 0 finds the first step with this
    // code.
    if (c.value == code.value && strcmp(c.name, code.name) == 0 && nth-- == 0) return i;
  }
  fprintf(stderr, "no step %d of %s\n", nth, code.name);
  // A step that is not there means the test asked for something the script lacks. No index could
  // stand for that, so the program stops.
  abort();
}

Dialogue Head(const Dialogue& d, size_t end) {
  Dialogue out;
  // The step at `end` is left out; pass the index plus one to keep it. Together with Tail from the
  // same index this gives the whole script again. `end` must not exceed the number of steps.
  out.steps.assign(d.steps.begin(), d.steps.begin() + static_cast<long>(end));
  return out;
}

Dialogue Tail(const Dialogue& d, size_t begin) {
  Dialogue out;
  // The step at `begin` is the first one kept. A `begin` equal to the number of steps gives an
  // empty script.
  out.steps.assign(d.steps.begin() + static_cast<long>(begin), d.steps.end());
  return out;
}
