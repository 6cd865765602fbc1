// A simulated modem chip on the master side of a pseudo-terminal: the boot
// ROM first, then the download agent, byte for byte. It checks every byte the
// program sends, records what it received, and can be told to misbehave.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

enum class SimFault {
  kNone,
  kSilent,                 // reads everything, answers nothing
  kHandshakeGarbageOnce,   // first start byte answered wrongly
  kHandshakeGarbage,       // every start byte answered wrongly
  kBadEcho,                // echo of the command byte `arg` is corrupted
  kDropByte,               // the chip-code value loses its second byte
  kDaChecksum,             // DA1 upload checksum answered wrongly
  kEppChecksum,            // EPP upload checksum answered wrongly
  kEppFlashIdMismatch,     // the chip reports other flash IDs
  kRtcBusyForever,         // the RTC block never leaves busy
  kNoSync,                 // the agent never announces itself
  kNoiseBeforeSync,        // stray bytes before SYNC_CHAR
  kBadDaVersion,
  kUnknownChip,
  kFormatCbrError,         // CBR format refused with error `arg`
  kFormatHbWarning,        // header-block format refused (a warning)
  kBlPacketNack,           // first boot-loader packet refused
  kBlSilentAfterPacket,    // no answer to the first boot-loader packet
  kBlFinishError,          // boot-loader post-processing fails with `arg`
  kFlashNoCbr,             // the flash has no CBR (agent error 3152)
  kCbrMismatch,            // the flash's CBR differs from the image's
  kPacketError,            // first image packet refused `count` times with `arg`
  kCorruptPacket,          // first image packet arrives with one byte flipped
  kImageChecksum,          // whole-image checksum on the flash differs
  kProcessInfoError,       // ProcessInfo fails with `arg`
  kHangUp,                 // line closed after `count` image packets
};

struct SimConfig {
  SimFault fault = SimFault::kNone;
  uint32_t arg = 0;
  int count = 1;
  uint16_t chipCode = 0x1234;
  bool powerKeyLatched = false;
  uint16_t flashIds[8] = {0xC2, 0x25, 0x39, 0, 0, 0, 0, 0};
  int norFoundAt = 1;        // NOR record answered ACK (-1: none)
  bool nandTable = true;     // ask for the NAND table
  bool headerBlockPresent = false;
  // The flash's CBR: u32 at 8, u32 at 12 and version of the main image's.
  uint32_t cbrAt8 = 0, cbrAt12 = 0, cbrVersion = 0;
  uint8_t unchangedBlocks = 0;
  uint32_t formatTime = 2;   // bytes per image while formatting
  uint32_t romAddr = 0x1000;  // 0: nothing to erase
  uint32_t featureAnswer = 1;  // boot-loader feature query: 0 found
  bool speedChange = false;  // the driver changes speed and resynchronises
  bool nandBoot = false;     // boot loaders on SPI NAND, images by the NAND-boot write
};

struct SimRecord {
  // Uploads to the boot ROM by load address; boot loaders and images in order.
  std::map<uint32_t, std::vector<uint8_t>> uploads;
  std::vector<uint8_t> eppParam;
  std::vector<std::vector<uint8_t>> bootLoaders;
  std::vector<std::vector<uint8_t>> blProfiles;
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint32_t> imageTypes;
  std::vector<std::pair<uint32_t, uint32_t>> writes16;
  std::vector<std::pair<uint32_t, uint32_t>> writes32;
  std::vector<std::vector<uint8_t>> norRecords, nandRecords;
  std::vector<uint32_t> createdCbr;
  int retransmissions = 0;
  bool finished = false;      // the whole dialogue ran to its end
  bool hungUp = false;        // the simulator closed the line (its descriptor is gone)
  std::vector<std::string> errors;  // bytes from the program that were wrong
  uint64_t bytesIn = 0, bytesOut = 0;  // link bytes, both directions
  // Link bytes, both directions, from the first image packet's leading ACK to
  // the agent's answer to the last packet (retransmissions included).
  uint64_t imagePhaseBytes = 0;
};

class ModemSim {
 public:
  ModemSim(int masterFd, int stopFd, const SimConfig& cfg, SimRecord* rec)
      : fd_(masterFd), stop_(stopFd), cfg_(cfg), rec_(rec) {}
  // Runs the chip until its dialogue ends, the line closes or `stopFd` becomes
  // readable.
  void Run();

 private:
  bool Read(uint8_t* p, size_t n);
  bool Read1(uint8_t* b);
  bool ReadU16(uint16_t* v);
  bool ReadU32(uint32_t* v);
  bool Write(const uint8_t* p, size_t n);
  bool W1(uint8_t b) { return Write(&b, 1); }
  bool W16(uint16_t v);
  bool W32(uint32_t v);
  bool Expect(uint8_t want, const char* what);
  bool ExpectU32(uint32_t want, const char* what);
  bool EchoDword(uint32_t* v);
  void Error(const std::string& e) { rec_->errors.push_back(e); }

  bool BootRom();
  bool Agent();
  bool AgentBootLoaders();
  bool AgentImages();
  bool AgentNfbImages();
  bool Upload(uint32_t size, std::vector<uint8_t>* data, uint16_t* checksum);

  int fd_;
  int stop_;
  SimConfig cfg_;
  SimRecord* rec_;
  bool closed_ = false;
  std::map<uint32_t, uint32_t> regs_;
};

// A pseudo-terminal pair: the master for the chip, the slave path for the port.
struct Pty {
  int master = -1;
  int slave = -1;  // held open so the line stays up between opens
  std::string path;
};
bool PtyOpen(Pty* pty);
void PtyClose(Pty* pty);
