/*
 * Plays the modem chip at the master end of a pseudo-terminal, answering the program byte by byte
 * as the boot ROM and then as the download agent. Run goes through the handshake and boot ROM
 * commands until a jump, then Agent takes over and passes on to the boot-loader and image stages.
 * The helpers return false once the line has ended, and this unwinds the whole dialogue. Wrong
 * bytes are mostly reported through Error and the dialogue goes on. What arrives is kept in the
 * SimRecord, and cfg_.fault picks the place where the chip misbehaves.
 */
#include "modem_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kReadWaitMs = 30000;  // longer than any wait of the program
constexpr uint8_t kAck = 0x5A, kNack = 0xA5, kCont = 0x69, kSync = 0xC0;

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof(b), "0x%X", v);
  return b;
}

// Plain byte sum modulo 65536, used for packets and whole images in the agent stage. The boot ROM
// stage uses BromSum instead.
uint16_t Sum16(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint16_t>(s & 0xFFFF);
}

// XORs the bytes at even positions into the low half and those at odd positions into the high
// half. For 1, 2, 3 the low half is 1 ^ 3 = 2 and the high half 2, giving 0x0202; a last unpaired
// byte acts as if paired with 0.
uint16_t BromSum(const std::vector<uint8_t>& d) {
  uint8_t even = 0, odd = 0;
  for (size_t i = 0; i < d.size(); ++i) (i % 2 ? odd : even) ^= d[i];
  return static_cast<uint16_t>((odd << 8) | even);
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// May return false with one or both descriptors already open, so the caller runs PtyClose in
// either case. The slave is opened here too, which keeps the terminal and its settings alive until
// the program opens the path.
bool PtyOpen(Pty* pty) {
  pty->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty->master < 0 || grantpt(pty->master) != 0 || unlockpt(pty->master) != 0) return false;
  const char* name = ptsname(pty->master);
  if (!name) return false;
  pty->path = name;
  pty->slave = open(name, O_RDWR | O_NOCTTY);
  if (pty->slave < 0) return false;
  struct termios t;
  tcgetattr(pty->slave, &t);
  // Raw mode stops the terminal from echoing, translating line ends or acting on control
  // characters, all of which would damage binary data.
  cfmakeraw(&t);
  tcsetattr(pty->slave, TCSANOW, &t);
  tcgetattr(pty->master, &t);
  cfmakeraw(&t);
  tcsetattr(pty->master, TCSANOW, &t);
  return true;
}

void PtyClose(Pty* pty) {
  if (pty->slave >= 0) close(pty->slave);
  if (pty->master >= 0) close(pty->master);
  pty->slave = pty->master = -1;
}

// Returns true only with all n bytes. A timeout, a stop request, a closed line or a read error
// gives false, and bytes already taken are not put back.
bool ModemSim::Read(uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (closed_) return false;
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    // A negative stop_ leaves the second entry out; the forked runner works that way and relies on
    // the line closing.
    int r = poll(fds, stop_ >= 0 ? 2 : 1, kReadWaitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // Checked before the data, so a stop request wins even if bytes are waiting.
    if (stop_ >= 0 && (fds[1].revents & POLLIN)) return false;
    ssize_t k = read(fd_, p + got, n - got);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return false;  // the program closed the line
    got += static_cast<size_t>(k);
    rec_->bytesIn += static_cast<uint64_t>(k);
  }
  return true;
}

bool ModemSim::Read1(uint8_t* b) { return Read(b, 1); }

bool ModemSim::ReadU16(uint16_t* v) {
  uint8_t b[2];
  if (!Read(b, 2)) return false;
  *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool ModemSim::ReadU32(uint32_t* v) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  *v = Be32(b);
  return true;
}

bool ModemSim::Write(const uint8_t* p, size_t n) {
  if (closed_) return false;
  if (cfg_.fault == SimFault::kSilent) return true;
  size_t done = 0;
  while (done < n) {
    ssize_t k = write(fd_, p + done, n - done);
    // A full terminal buffer is no failure: wait a millisecond for the program to read, then send
    // the rest.
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) {
      poll(nullptr, 0, 1);
      continue;
    }
    if (k <= 0) return false;
    done += static_cast<size_t>(k);
  }
  rec_->bytesOut += n;
  return true;
}

bool ModemSim::W16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return Write(b, 2);
}

bool ModemSim::W32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return Write(b, 4);
}

// A wrong value is reported but still returns true, so the dialogue stays in step and later errors
// show as well. False means that no byte came.
bool ModemSim::Expect(uint8_t want, const char* what) {
  uint8_t b = 0;
  if (!Read1(&b)) return false;
  if (b != want) Error(std::string(what) + ": got " + Hex(b) + " want " + Hex(want));
  return true;
}

bool ModemSim::ExpectU32(uint32_t want, const char* what) {
  uint32_t v = 0;
  if (!ReadU32(&v)) return false;
  if (v != want) Error(std::string(what) + ": got " + Hex(v) + " want " + Hex(want));
  return true;
}

// The boot ROM repeats each argument, and the program can compare the echo before it sends the
// next one.
bool ModemSim::EchoDword(uint32_t* v) { return ReadU32(v) && W32(*v); }

bool ModemSim::Upload(uint32_t size, std::vector<uint8_t>* data, uint16_t* checksum) {
  data->resize(size);
  if (size && !Read(data->data(), size)) return false;
  *checksum = BromSum(*data);
  return true;
}

// Returns true only after a jump command, which hands over to Agent. Register writes are kept in
// regs_, so later reads see them.
bool ModemSim::BootRom() {
  static const uint8_t kStart[4] = {0xA0, 0x0A, 0x50, 0x05};
  int idx = 0;
  bool garbageSent = false;
  // Each start byte is answered with its complement, 0xA0 with 0x5F. Anything else gets 0x33 and
  // sends the sequence back to its first byte.
  while (idx < 4) {
    uint8_t b = 0;
    if (!Read1(&b)) return false;
    bool garbage = cfg_.fault == SimFault::kHandshakeGarbage ||
                   (cfg_.fault == SimFault::kHandshakeGarbageOnce && !garbageSent);
    if (b == kStart[idx] && !garbage) {
      if (!W1(static_cast<uint8_t>(~b))) return false;
      ++idx;
    } else {
      garbageSent = true;
      if (!W1(0x33)) return false;
      idx = 0;
    }
  }
  regs_[0x80000008] = cfg_.chipCode;
  regs_[0xA0510000] = 0x10;
  if (cfg_.powerKeyLatched) {
    regs_[0xA0710050] = 0xA357;
    regs_[0xA0710054] = 0x67D2;
  }
  bool echoCorrupted = false;
  bool dropped = false;
  for (;;) {
    uint8_t cmd = 0;
    if (!Read1(&cmd)) return false;
    uint8_t echo = cmd;
    // Spoils the echo of the command named in arg one time only, so a repeat of that command is
    // echoed correctly.
    if (cfg_.fault == SimFault::kBadEcho && cmd == cfg_.arg && !echoCorrupted) {
      echo = static_cast<uint8_t>(cmd ^ 0xFF);
      echoCorrupted = true;
    }
    if (!W1(echo)) return false;
    uint32_t addr = 0, count = 0, v = 0;
    switch (cmd) {
      // The count is echoed, but a single value is sent whatever it says.
      case 0xA2: {  // read16
        if (!EchoDword(&addr) || !EchoDword(&count)) return false;
        uint16_t value = static_cast<uint16_t>(regs_[addr]);
        // The bit is set on every read of this register, so a program that waits for it to clear
        // runs into its own limit.
        if (addr == 0xA0710000 && cfg_.fault == SimFault::kRtcBusyForever) value |= 0x40;
        // Sends the high byte alone, once. The program is left waiting for the second byte, and a
        // later read of the register is answered in full.
        if (addr == 0x80000008 && cfg_.fault == SimFault::kDropByte && !dropped) {
          dropped = true;
          if (!W1(static_cast<uint8_t>(value >> 8))) return false;
          break;
        }
        if (!W16(value)) return false;
        break;
      }
      // The value is echoed like the arguments but is 16 bits wide, with a zero status word before
      // and after it.
      case 0xD2: {  // write16
        uint16_t value = 0;
        if (!EchoDword(&addr) || !EchoDword(&count) || !W16(0) || !ReadU16(&value) ||
            !W16(value) || !W16(0)) {
          return false;
        }
        regs_[addr] = value;
        rec_->writes16.push_back({addr, value});
        break;
      }
      case 0xD1: {  // read32
        if (!EchoDword(&addr) || !EchoDword(&count) || !W16(0)) return false;
        // Addresses advance by 4 per word: address 0x1000 with count 2 reads 0x1000 and 0x1004.
        for (uint32_t i = 0; i < count; ++i) {
          if (!W32(regs_[addr + 4 * i])) return false;
        }
        if (!W16(0)) return false;
        break;
      }
      case 0xD4: {  // write32
        if (!EchoDword(&addr) || !EchoDword(&count) || !W16(0)) return false;
        for (uint32_t i = 0; i < count; ++i) {
          if (!EchoDword(&v)) return false;
          regs_[addr + 4 * i] = v;
          rec_->writes32.push_back({addr + 4 * i, v});
        }
        if (!W16(0)) return false;
        break;
      }
      // Uploads a block and then talks to it in the same command: checksum and status, a flash
      // type from the program, eight flash ids back, and a 256-byte parameter block that is kept
      // for the test.
      case 0xD9: {  // EPP
        uint32_t size = 0, a = 0, b = 0;
        if (!EchoDword(&addr) || !EchoDword(&size) || !EchoDword(&a) || !EchoDword(&b)) return false;
        if (a != 0x7000C000 || b != 4096) Error("EPP work area");
        if (!W16(0)) return false;
        std::vector<uint8_t> data;
        uint16_t sum = 0;
        if (!Upload(size, &data, &sum)) return false;
        rec_->uploads[addr] = data;
        // The data is recorded before the sum is spoiled, so the test can still compare the
        // upload.
        if (cfg_.fault == SimFault::kEppChecksum) sum ^= 1;
        if (!W16(sum) || !W16(0) || !W32(0)) return false;
        uint32_t flashType = 0;
        if (!ReadU32(&flashType)) return false;
        for (int i = 0; i < 8; ++i) {
          uint16_t id = cfg_.flashIds[i];
          if (cfg_.fault == SimFault::kEppFlashIdMismatch) id ^= 0x11;
          if (!W16(id)) return false;
        }
        rec_->eppParam.resize(256);
        if (!Read(rec_->eppParam.data(), 256)) return false;
        if (!W1(kAck) || !W1(kAck) || !W32(0) || !W16(0) || !W32(0)) return false;
        break;
      }
      case 0xD7: {  // DA upload
        uint32_t size = 0, sig = 0;
        if (!EchoDword(&addr) || !EchoDword(&size) || !EchoDword(&sig) || !W16(0)) return false;
        if (sig != 256) Error("DA signature length");
        std::vector<uint8_t> data;
        uint16_t sum = 0;
        if (!Upload(size, &data, &sum)) return false;
        // Tested before this upload is recorded, so it spoils the first upload of the run only. An
        // EPP upload counts as one, and after it this fault does not fire.
        if (cfg_.fault == SimFault::kDaChecksum && rec_->uploads.empty()) sum ^= 0x8000;
        rec_->uploads[addr] = data;
        if (!W16(sum) || !W16(0)) return false;
        break;
      }
      case 0xD5: {  // jump
        if (!EchoDword(&addr) || !W16(0)) return false;
        // A wrong address is reported, yet the jump still counts and the agent stage starts.
        if (addr != 0x70007000) Error("jump address " + Hex(addr));
        return true;
      }
      default:
        Error("unknown boot ROM command " + Hex(cmd));
        return false;
    }
  }
}

// Runs the agent's side in a fixed order: sync and version, start parameters, NOR table, NAND
// table, flash report, optional speed change, CBR format, then boot loaders or a feature query,
// and last the images.
bool ModemSim::Agent() {
  if (cfg_.fault == SimFault::kNoSync) {
    // Keeps sending noise that is not SYNC_CHAR.
    for (int i = 0; i < 300; ++i) {
      // Without traffic from the program each round waits 100 ms, so the 300 rounds last about 30
      // seconds.
      if (!W1(0x11)) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      poll(&p, 1, 100);
      if (p.revents & (POLLHUP | POLLERR)) return false;  // the program closed the line
      // Input is drained and dropped; left unread, it would make every later poll return at once.
      if (p.revents & POLLIN) {
        uint8_t junk[64];
        if (read(fd_, junk, sizeof(junk)) <= 0) return false;
      }
    }
    return false;
  }
  if (cfg_.fault == SimFault::kNoiseBeforeSync) {
    // Contains the acknowledge value but not the sync byte, so the program has to skip all four.
    const uint8_t noise[] = {0x5A, 0x00, 0xFF, 0x3C};
    if (!Write(noise, sizeof(noise))) return false;
  }
  uint8_t version[2] = {0x03, static_cast<uint8_t>(cfg_.fault == SimFault::kBadDaVersion ? 0x01 : 0x02)};
  uint8_t chip = cfg_.fault == SimFault::kUnknownChip ? 0x77 : 0x8B;
  if (!W1(kSync) || !Write(version, 2) || !W1(chip)) return false;
  static const uint8_t kParams[] = {0xA5, 0x05, 0xFE, 0x00, 0x08, 0x00};
  for (uint8_t p : kParams) {
    if (!Expect(p, "start parameter")) return false;
  }
  if (!ExpectU32(0x7007FFFF, "start parameter word") || !Expect(0x02, "start parameter end")) {
    return false;
  }
  uint32_t count = 0;
  if (!ReadU32(&count) || !W1(kAck)) return false;
  for (uint32_t r = 0; r < count; ++r) {
    std::vector<uint8_t> rec(36);
    if (!Read(rec.data(), 36)) return false;
    rec_->norRecords.push_back(rec);
    // The table is read up to the matching record: with norFoundAt 1, record 0 is refused, record
    // 1 accepted and the rest not read. A negative value matches none, and every record is
    // refused.
    bool found = static_cast<int>(r) == cfg_.norFoundAt;
    if (!W1(found ? kAck : kNack)) return false;
    if (found) break;
  }
  if (!W1(cfg_.nandTable ? kAck : kNack)) return false;
  if (cfg_.nandTable) {
    uint32_t detect = 0;
    if (!ReadU32(&detect) || !ReadU32(&count) || !W1(kAck)) return false;
    for (uint32_t r = 0; r < count; ++r) {
      std::vector<uint8_t> rec(52);
      if (!Read(rec.data(), 52)) return false;
      rec_->nandRecords.push_back(rec);
      // Only the last record is accepted, so the whole table is always sent: two records get a
      // refusal and then an acknowledge.
      if (!W1(r + 1 == count ? kAck : kNack)) return false;
    }
    if (!W32(0)) return false;
  }
  std::vector<uint8_t> report(164);
  // A fixed pattern, cut to 8 bits: byte 37 is 259 - 256 = 3.
  for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i * 7);
  if (!Write(report.data(), report.size())) return false;
  if (!W1(kAck) || !W32(1) || !W32(2) || !W1(3)) return false;

  // Both sides confirm twice after the command: sync is answered with sync, then acknowledge with
  // acknowledge. The simulator leaves its own line settings alone.
  if (cfg_.speedChange) {
    if (!Expect(0xD2, "speed command") || !Expect(0x01, "speed") || !Expect(0x00, "speed") ||
        !W1(kAck) || !Expect(kSync, "resync") || !W1(kSync) || !Expect(kAck, "resync ack") ||
        !W1(kAck)) {
      return false;
    }
  }
  // CBR format.
  if (!Expect(0x56, "format CBR")) return false;
  if (cfg_.fault == SimFault::kFormatCbrError) {
    if (!W1(kNack) || !W32(cfg_.arg)) return false;
    return true;
  }
  if (!W1(kAck)) return false;

  // The command byte decides the path: 0x55 means boot loaders follow, 0xB6 asks for a feature
  // instead. Either way the next command is read here, before AgentImages.
  uint8_t cmd = 0;
  if (!Read1(&cmd)) return false;
  if (cmd == 0x55) {
    if (!AgentBootLoaders()) return false;
    if (!Read1(&cmd)) {
      // An empty main region ends the dialogue here.
      rec_->finished = rec_->errors.empty();
      return false;
    }
  } else if (cmd == 0xB6) {
    if (!ExpectU32(0, "feature index") || !W32(cfg_.featureAnswer)) return false;
    // Two more words follow only a zero answer; after any other value the program must go straight
    // to its next command.
    if (cfg_.featureAnswer == 0 && (!W32(4) || !W32(5))) return false;
    if (!Read1(&cmd)) {
      rec_->finished = rec_->errors.empty();
      return false;
    }
  } else {
    Error("expected boot loaders or feature query, got " + Hex(cmd));
    return false;
  }
  if (cmd != 0x52) {
    Error("expected CBR read, got " + Hex(cmd));
    return false;
  }
  return AgentImages();
}

// Takes the number of boot loaders, one profile for each, and then their data in the same order.
// The device byte is expected twice and depends on nandBoot.
bool ModemSim::AgentBootLoaders() {
  const uint8_t dev = cfg_.nandBoot ? 0x09 : 0x07;
  if (!Expect(dev, "flash device")) return false;
  if (cfg_.fault == SimFault::kFormatHbWarning) {
    // The refusal and its code are sent, but the dialogue goes on, so the program has to treat
    // this as a warning.
    if (!W1(kNack) || !W32(77)) return false;
  } else if (!W1(kAck)) {
    return false;
  }
  if (!Expect(0x51, "download boot loader") || !W1(kAck)) return false;
  if (!ExpectU32(4096, "packet size") || !Expect(dev, "flash device type") || !W1(kAck)) {
    return false;
  }
  if (!W1(cfg_.headerBlockPresent ? kCont : kAck)) return false;
  uint32_t n = 0;
  if (!ReadU32(&n) || !Expect(0x5A, "format HB") || !Expect(0xA5, "check HB") || !W1(kAck)) {
    return false;
  }
  std::vector<uint32_t> sizes;
  for (uint32_t j = 0; j < n; ++j) {
    std::vector<uint8_t> prof(39);
    if (!Read(prof.data(), prof.size())) return false;
    rec_->blProfiles.push_back(prof);
    sizes.push_back(Be32(&prof[29]));  // BL_SIZE
    if (!W1(kAck)) return false;
  }
  if (!W1(kAck) || !W1(kAck)) return false;
  for (uint32_t j = 0; j < n; ++j) {
    std::vector<uint8_t> data;
    // Packets hold up to 4096 bytes, each led by an acknowledge and followed by its sum. A size of
    // 5000 takes packets of 4096 and 904; a size of 0 takes none.
    while (data.size() < sizes[j]) {
      size_t len = std::min<size_t>(4096, sizes[j] - data.size());
      std::vector<uint8_t> packet(len);
      uint16_t sum = 0;
      if (!Expect(kAck, "boot-loader packet start") || !Read(packet.data(), len) || !ReadU16(&sum)) {
        return false;
      }
      if (sum != Sum16(packet.data(), len)) Error("boot-loader packet sum");
      data.insert(data.end(), packet.begin(), packet.end());
      // The trailing false ends the dialogue even when the byte was sent. The same form is used
      // for other final errors below.
      if (cfg_.fault == SimFault::kBlPacketNack) return W1(kNack) && false;
      if (cfg_.fault == SimFault::kBlSilentAfterPacket) {
        // Sends nothing useful, then waits for the program to give up.
        uint8_t b;
        Read1(&b);
        return false;
      }
      if (!W1(kCont)) return false;
    }
    rec_->bootLoaders.push_back(data);
  }
  if (cfg_.fault == SimFault::kBlFinishError) return W1(kNack) && W32(cfg_.arg) && false;
  return W1(kAck) && W32(0);
}

// The image stage for NAND boot. Unlike the other path, packets have no leading acknowledge, and
// all image checksums come after the data of the last image.
bool ModemSim::AgentNfbImages() {
  uint8_t count = 0, count2 = 0;
  if (!Expect(0xDD, "NAND-boot blocks") || !Expect(0xA5, "magic") || !Expect(0xA5, "magic") ||
      !Expect(0xA5, "magic") || !Read1(&count) || !Read1(&count2)) {
    return false;
  }
  if (count != count2) Error("NAND-boot image counts differ");
  std::vector<uint32_t> sizes;
  for (uint8_t i = 0; i < count; ++i) {
    uint32_t load = 0, end = 0, max = 0, type = 0;
    if (!Expect(0x01, "block start") || !ReadU32(&load) || !ReadU32(&end) || !ReadU32(&max) ||
        !ReadU32(&type) || !W1(kAck)) {
      return false;
    }
    // The end address is inclusive: 0x1000 to 0x1FFF is 4096 bytes. The packet loop depends on
    // this for the length of its last packet.
    sizes.push_back(end - load + 1);
    rec_->imageTypes.push_back(type);
  }
  if (!Expect(0xDE, "NAND-boot write") || !W1(kAck) || !ExpectU32(4096, "packet length") ||
      !W1(kAck)) {
    return false;
  }
  int refusals = 0;
  for (uint8_t i = 0; i < count; ++i) {
    std::vector<uint8_t> data;
    while (data.size() < sizes[i]) {
      size_t len = std::min<size_t>(4096, sizes[i] - data.size());
      std::vector<uint8_t> packet(len);
      uint16_t sum = 0;
      if (!Read(packet.data(), len) || !ReadU16(&sum)) return false;
      if (sum != Sum16(packet.data(), len)) Error("NAND-boot packet sum");
      // Refuses the first packet of the first image only, up to cfg_.count times. Nothing is added
      // to data, so the next round reads the same length again.
      if (cfg_.fault == SimFault::kPacketError && data.empty() && i == 0 && refusals < cfg_.count) {
        ++refusals;
        if (!W1(0x13) || !W1(kNack) || !W32(cfg_.arg) || !W1(kAck)) return false;  // noise first
        // Three refusals can be followed by a resend; the fourth ends the dialogue before the
        // wake-up byte.
        if (refusals > 3) return false;
        if (!Expect(kCont, "wake-up after refusal")) return false;
        ++rec_->retransmissions;
        continue;
      }
      if (!W1(kCont)) return false;
      data.insert(data.end(), packet.begin(), packet.end());
    }
    rec_->images.push_back(data);
  }
  if (!W32(1) || !W32(0x100) || !W32(0x10) || !W32(0x200) || !W1(kAck)) return false;
  for (uint8_t i = 0; i < count; ++i) {
    uint16_t sum = 0;
    if (!ReadU16(&sum)) return false;
    const std::vector<uint8_t>& d = rec_->images[i];
    // Compares with the bytes as received here, so it also shows packets that were lost, doubled
    // or put in the wrong order.
    if (sum != Sum16(d.data(), d.size())) Error("NAND-boot image checksum");
    if (!W1(kAck)) return false;
  }
  if (!W1(kAck)) return false;
  rec_->finished = rec_->errors.empty();
  return true;
}

// Settles the CBR first, then takes block ranges, formats, erases and receives the data, and
// compares a checksum for each image at the end. NAND boot branches off after the CBR.
bool ModemSim::AgentImages() {
  // CBR read (the command byte was read by the caller).
  if (cfg_.fault == SimFault::kFlashNoCbr) {
    if (!W1(kNack) || !W32(3152)) return false;
    // The program is expected to create a CBR only if the settings hold a value for it; otherwise
    // it goes on to the images. A created one is recorded as five words, a byte and a word, seven
    // entries in all.
    if (cfg_.cbrAt8 != 0) {
      if (!Expect(0x53, "create CBR")) return false;
      for (int i = 0; i < 5; ++i) {
        uint32_t v = 0;
        if (!ReadU32(&v)) return false;
        rec_->createdCbr.push_back(v);
      }
      uint8_t f = 0;
      uint32_t v = 0;
      if (!Read1(&f) || !ReadU32(&v)) return false;
      rec_->createdCbr.push_back(f);
      rec_->createdCbr.push_back(v);
      if (!W1(kAck)) return false;
    }
  } else {
    uint32_t at12 = cfg_.cbrAt12 + (cfg_.fault == SimFault::kCbrMismatch ? 1 : 0);
    if (!W1(kAck) || !W32(1) || !W32(cfg_.cbrAt8) || !W32(3) || !W32(at12) || !W32(5) ||
        !W32(6) || !W1(7) || !W32(cfg_.cbrVersion)) {
      return false;
    }
    // The values were sent in full, with one of them 1 too high. The chip stops here, since the
    // program should not go on to write.
    if (cfg_.fault == SimFault::kCbrMismatch) return false;
  }
  if (cfg_.nandBoot) return AgentNfbImages();
  // Memory blocks.
  uint8_t count = 0;
  if (!Expect(0xD3, "set memory block") || !Expect(0xA5, "memory block magic") || !Read1(&count)) {
    return false;
  }
  std::vector<uint32_t> sizes;
  for (uint8_t i = 0; i < count; ++i) {
    uint32_t begin = 0, end = 0, type = 0;
    if (!ReadU32(&begin) || !ReadU32(&end) || !ReadU32(&type) || !W1(kAck)) return false;
    sizes.push_back(end - begin + 1);
    rec_->imageTypes.push_back(type);
  }
  if (!W1(cfg_.unchangedBlocks) || !W1(kAck)) return false;
  for (uint8_t i = 0; i < count; ++i) {
    if (!W32(cfg_.formatTime)) return false;
    // The announced number is followed by exactly that many progress bytes for the block, so a
    // value of 0 sends none.
    for (uint32_t t = 0; t < cfg_.formatTime; ++t) {
      if (!W1(0x2E)) return false;
    }
  }
  if (!W1(kAck)) return false;
  // Firmware information erase.
  if (!Expect(0x5B, "erase firmware info") || !W32(0x100) || !W32(cfg_.romAddr) || !W32(0x300)) {
    return false;
  }
  // The extra word and two acknowledges are sent only for a nonzero address. With 0 the program
  // must go on without waiting for them.
  if (cfg_.romAddr != 0 && (!W32(0x400) || !W1(kAck) || !W1(kAck))) return false;
  // Data.
  if (!Expect(0xD5, "write command") || !W1(kAck) || !Expect(0x01, "write mode") ||
      !ExpectU32(4096, "packet length") || !W1(kAck) || !W1(kAck)) {
    return false;
  }
  // Both counters run across all images: packets counts accepted ones, refusals every rejected
  // one.
  int packets = 0;
  int refusals = 0;
  const uint64_t phaseStart = rec_->bytesIn + rec_->bytesOut;
  for (uint8_t i = 0; i < count; ++i) {
    std::vector<uint8_t> data;
    while (data.size() < sizes[i]) {
      size_t len = std::min<size_t>(4096, sizes[i] - data.size());
      std::vector<uint8_t> packet(len);
      uint16_t sum = 0;
      if (!Expect(kAck, "image packet start") || !Read(packet.data(), len) || !ReadU16(&sum)) {
        return false;
      }
      // Hangs up after a packet has been read but not answered. With count 2, two packets are
      // accepted and the third gets no reply. closed_ stops further use of the descriptor, and
      // hungUp keeps the runner from closing it again.
      if (cfg_.fault == SimFault::kHangUp && packets == cfg_.count) {
        close(fd_);
        closed_ = true;
        rec_->hungUp = true;
        return false;
      }
      bool first = packets == 0;
      // Flips one bit after the packet has arrived, as if damaged on the line, so the sum check
      // below fails. It happens before the first refusal only, and the resent packet passes.
      if (cfg_.fault == SimFault::kCorruptPacket && first && refusals == 0) packet[len / 2] ^= 0x40;
      uint32_t err = 0;
      bool refuse = false;
      if (sum != Sum16(packet.data(), len)) {
        err = 3062;  // checksum mismatch: the agent asks for the packet again
        refuse = true;
      } else if (cfg_.fault == SimFault::kPacketError && first && refusals < cfg_.count) {
        err = cfg_.arg;
        refuse = true;
      }
      if (!refuse) {
        if (!W1(kCont)) return false;
        data.insert(data.end(), packet.begin(), packet.end());
        ++packets;
        continue;
      }
      ++refusals;
      if (!W1(kNack) || !W32(err)) return false;
      // Codes 3061 to 3065 allow a resend; any other code ends the dialogue right after it is
      // sent.
      if (err < 3061 || err > 3065) return false;
      if (err == 3065) {
        // Code 3065 adds three 0xE1 bytes and an acknowledge, which the program must read past
        // before the usual acknowledge.
        const uint8_t clean[] = {0xE1, 0xE1, 0xE1, kAck};
        if (!Write(clean, sizeof(clean))) return false;
      }
      // After the fourth refusal the program should give up and say so with a refusal of its own,
      // instead of waiting for an acknowledge.
      if (refusals > 3) {
        Expect(kNack, "stop after retries");
        return false;
      }
      // The resend starts only after this exchange. Since data has not grown, the loop then reads
      // the same part of the image again.
      if (!W1(kAck) || !Expect(kCont, "wake-up after retry")) return false;
      ++rec_->retransmissions;
    }
    rec_->images.push_back(data);
  }
  // Traffic of both directions since phaseStart, resends included, so a test can see what the data
  // phase cost.
  rec_->imagePhaseBytes = rec_->bytesIn + rec_->bytesOut - phaseStart;
  if (!W1(kAck) || !W1(kAck)) return false;
  if (cfg_.fault == SimFault::kProcessInfoError) return W1(kNack) && W32(cfg_.arg) && false;
  if (!W1(kAck)) return false;
  for (uint8_t i = 0; i < count; ++i) {
    // No checksum is exchanged for this type. Reading one here would take bytes that belong to the
    // next image.
    if (rec_->imageTypes[i] == 1280) continue;
    uint16_t sum = 0;
    if (!ReadU16(&sum)) return false;
    const std::vector<uint8_t>& d = rec_->images[i];
    uint16_t mine = Sum16(d.data(), d.size());
    // Answers the first checked image with a sum that is 1 too high, even if the program's own sum
    // was right.
    if (cfg_.fault == SimFault::kImageChecksum) {
      return W1(kNack) && W16(static_cast<uint16_t>(mine + 1)) && false;
    }
    if (!W1(sum == mine ? kAck : kNack)) return false;
    if (sum != mine) {
      Error("image checksum");
      return W16(mine) && false;
    }
  }
  rec_->finished = rec_->errors.empty();
  return true;
}

// A silent chip still reads, so the program's writes don't block and its own timeouts decide the
// outcome. Agent's return value is not used; whether the dialogue was complete is told by finished
// in the record.
void ModemSim::Run() {
  if (cfg_.fault == SimFault::kSilent) {
    uint8_t b;
    while (Read1(&b)) {
    }
    return;
  }
  if (!BootRom()) return;
  Agent();
}
