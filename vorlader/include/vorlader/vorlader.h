// Firmware download program for the external modem: records, the serial port
// interface and the contract of every layer.
//
// Every operation returns a signed 32-bit result: 0 for success or a code
// naming the failing step. Codes pass upward unchanged and end as the exit
// status (its low byte) and in the progress property (in full).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <termios.h>

// ---------------------------------------------------------------------------
// Result codes (results.def holds the list).
enum VlResult : int32_t {
#define VL_RESULT(name, value, text) name = value,
#include "vorlader/results.def"
#undef VL_RESULT
};
// The text of a named code, or null for a step code.
const char* VlResultText(int32_t code);

// Status of the byte-transfer primitives.
enum {
  COM_OK = 0,
  COM_NOTHING_READ = 1,     // receives: nothing arrived
  COM_NOTHING_WRITTEN = 2,  // sends: nothing was written
  COM_ERROR = 3,            // read/write error or a short transfer
};

// Protocol time limits, in milliseconds.
constexpr uint32_t kVlSelectWaitMs = 5000;        // one wait for the device to be ready
constexpr uint32_t kVlReceiveLimitMs = 4999;      // a receive stops after more than this
constexpr uint32_t kVlBromStartLimitMs = 9999;    // start handshake
constexpr uint32_t kVlRtcPollLimitMs = 9999;      // real-time clock busy polling
constexpr uint32_t kVlBootLoaderAckLimitMs = 9999;  // agent answer to a boot-loader packet
constexpr uint32_t kVlDaSyncLimitMs = 10000;      // agent announcing itself after the jump
constexpr uint32_t kVlRxCleanLimitMs = 10000;     // agent emptying its receive buffer
constexpr uint32_t kVlNfbAnswerLimitMs = 10000;   // NAND-boot write: answer to one request
constexpr uint32_t kVlOpenRetryDelayMs = 100;
constexpr int kVlOpenAttempts = 202;              // about 20 s
constexpr uint32_t kVlBaudrate = 115200;
constexpr uint32_t kVlFastBaudrate = 921600;

// ---------------------------------------------------------------------------
// Serial port: a table of operations so the protocol never sees termios.
struct VlPort;
struct VlPortOps {
  // Destroys the port object (closing the device when it is still open).
  void (*Release)(VlPort* port);
  // Opens device number `number` at `baud`: 0, or 3 when it cannot be opened.
  int32_t (*Open)(VlPort* port, uint32_t baud, int32_t number);
  // Restores the saved line settings and closes; always 0.
  int32_t (*Close)(VlPort* port);
  // Changes the line speed (unknown speeds give 9600); always 0.
  int32_t (*SetBaudrate)(VlPort* port, uint32_t baud);
  // One wait of at most 5 s for the device, then one write (read) of the
  // whole length: 1 with the count (0 after a time-out), 0 on an I/O error.
  int32_t (*WriteTimed)(VlPort* port, const uint8_t* data, uint32_t len, uint32_t* count);
  int32_t (*ReadTimed)(VlPort* port, uint8_t* data, uint32_t len, uint32_t* count);
  // The device handle, for the log (-1 when closed).
  int32_t (*Handle)(const VlPort* port);
};
struct VlPort {
  const VlPortOps* ops;
};

// ---------------------------------------------------------------------------
// Progress property "persist.sys.extmddlprogress" = "%03d_%04d" (stage, code).
struct VlProgress {
  int32_t stage;
  int32_t lastError;
};

// One download run: the port, the progress it reports and what the boot ROM
// told about the chip. Every protocol operation takes it first.
struct VlSession {
  VlPort* port;
  VlProgress progress;
  uint16_t chipCode;
};
void VlSessionInit(VlSession* s, VlPort* port);

// ---------------------------------------------------------------------------
// Modem configuration file.
constexpr int kVlMaxRegionImages = 16;
constexpr int kVlMaxFlashEntries = 8;
constexpr int kVlPathMax = 256;  // path buffers: 255 characters and the terminator

struct RegionImageList {
  uint32_t count;
  char* names[kVlMaxRegionImages];
};
struct CfgRegionImages {
  RegionImageList boot;
  RegionImageList cbr;
  RegionImageList main;
};

struct DRAMSetting_v05 {
  uint32_t ramType, EMICONI, EMICONJ, EMICONK, EMICONL, EMICONN, EMIDRVA, EMIDRVB, EMIODLA,
      EMIODLB, EMIODLC, EMIODLD, EMIODLE, EMIODLF, EMIODLG, EMIDUTA, EMIDUTB, EMIDUTC, EMIDUCA,
      EMIDUCB, EMIDUCE, EMIIOCL;
};
struct DRAMSetting_v06 {
  uint32_t ramType, EMICONI, EMICONJ, EMICONK, EMICONL, EMICONN, EMIDRVA, EMIDRVB, EMIODLE,
      EMIODLF, EMIODLG, EMIODLH, EMIODLI, EMIODLJ, EMIODLK, EMIODLL, EMIODLM, EMIODLN, EMIDUTA,
      EMIDUTB, EMIDUTC, EMIDUCA, EMIDUCB, EMIDUCE, EMIIOCL;
};
static_assert(sizeof(DRAMSetting_v05) == 88, "DRAMSetting_v05 is 22 words");
static_assert(sizeof(DRAMSetting_v06) == 100, "DRAMSetting_v06 is 25 words");

struct ExternalRAMSetting {
  uint32_t ver;      // EMI setting version 5, 6 or 7
  uint32_t number;   // flash-information entries
  uint32_t ramType;  // RAM type of the last "memory_type: " line
  union {
    DRAMSetting_v05 v05[kVlMaxFlashEntries];
    DRAMSetting_v06 v06[kVlMaxFlashEntries];
    uint32_t words[kVlMaxFlashEntries * 25];
  } entries;
};
struct FlashInfoEntry {
  uint32_t idNumber;
  uint8_t id[12];
};
struct FlashInfoSetting {
  uint32_t ver;
  uint32_t number;
  uint32_t flashType;  // 1 NAND, 2 NOR, 3 serial flash
  FlashInfoEntry entries[kVlMaxFlashEntries];
};
struct ExternalMemorySetting {
  uint32_t Valid;
  uint32_t CfgVer;  // 2, 3, 4 or 5
  uint32_t PMIC;
  ExternalRAMSetting ramSetting;
  FlashInfoSetting flashInfo;
};
static_assert(sizeof(FlashInfoEntry) == 16);
static_assert(sizeof(ExternalRAMSetting) == 812);
static_assert(sizeof(FlashInfoSetting) == 140);
static_assert(sizeof(ExternalMemorySetting) == 964);
static_assert(offsetof(ExternalMemorySetting, ramSetting) == 12);
static_assert(offsetof(ExternalMemorySetting, flashInfo) == 824);

// 0; 1002 null path; 4058 not opened; 4073 a section or the version missing,
// an unknown version, or a malformed line; 5008 read error.
int32_t ParseConfigFile(const char* path, CfgRegionImages* images, ExternalMemorySetting* mem);
int32_t release_cfg_images_name(CfgRegionImages* images);
void strip_cfg_comment(char* line);

// ---------------------------------------------------------------------------
// Images in memory and their GFH headers.
struct SwImage {
  uint8_t* data;
  uint32_t size;
  uint32_t loadAddress;
  uint32_t fileType;
  char typeName[64];
};
struct SwImageList {
  uint32_t count;
  SwImage* items;
};

constexpr uint16_t kGfhTypeBlInfo = 0x0001;
constexpr uint16_t kGfhTypeCbrInfo = 0x020E;
constexpr uint32_t kGfhFileInfoSize = 56;
constexpr uint32_t kGfhFileTypePrimaryKoru = 256;
constexpr uint32_t kGfhFileTypeBootCert = 1280;

// The fields of the leading GfhFileInfo header that the program uses.
struct GfhFileInfo {
  uint16_t fileType;
  uint32_t loadAddress;
  uint32_t fileLen;
  uint32_t maxSize;
  uint32_t contentOffset;
  uint32_t attribute;
};

int32_t load_image_and_set_address(SwImage* image, const char* path, uint32_t loadAddress);
int32_t load_SW_images(SwImageList* list, const RegionImageList* names);
void release_image_buffer(SwImage* image);
void release_image_list(SwImageList* list);
const char* gfh_file_type_name(uint32_t type);
// Reads the leading file-information header; false when the image is too short.
bool GfhReadFileInfo(const SwImage* image, GfhFileInfo* out);
// Walks the header chain from offset 0 for a header of `type` whose first
// `need` bytes lie inside the image; false after 10 headers or at the end.
bool GfhFindHeader(const SwImage* image, uint16_t type, uint32_t need, uint32_t* offset);

// ---------------------------------------------------------------------------
// Byte transfers, clock, logger, progress.
int32_t com_open(VlSession* s, uint32_t baud, int32_t number);
int32_t com_close(VlSession* s);
int32_t com_set_baudrate(VlSession* s, uint32_t baud);
int32_t com_send_data(VlSession* s, const uint8_t* data, uint32_t len);
int32_t com_send_byte(VlSession* s, uint8_t v);
int32_t com_send_word(VlSession* s, uint16_t v);
int32_t com_send_dword(VlSession* s, uint32_t v);
int32_t com_recv_data(VlSession* s, uint8_t* buf, uint32_t len);
int32_t com_recv_byte(VlSession* s, uint8_t* v);
int32_t com_recv_word(VlSession* s, uint16_t* v);
int32_t com_recv_dword(VlSession* s, uint32_t* v);
int32_t com_recv_data_chk_len(VlSession* s, uint8_t* buf, uint32_t len);
int32_t com_recv_byte_without_retry(VlSession* s, uint8_t* v);

// Monotonic milliseconds, wrapping at 32 bits; compare by unsigned difference.
uint32_t get_tick_ms();
void VlSleepMs(uint32_t ms);

constexpr size_t kVlLogBufferSize = 512;
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_errno(const char* name);

int32_t set_progress_stage(VlSession* s, int32_t stage);
int32_t set_progress_error(VlSession* s, int32_t code);
constexpr const char* kVlProgressProperty = "persist.sys.extmddlprogress";

// ---------------------------------------------------------------------------
// POSIX serial port on "/dev/ttyACM%d" (device numbers 0..255, else 0).
struct VlSerialPort {
  VlPort base;
  int fd;
  bool saved;
  struct termios savedAttrs;
  const char* fixedPath;  // null: the numbered ACM device
};
void VlSerialPortInit(VlSerialPort* port);
// A port that opens `path` whatever the device number; for links set up by
// the caller (a pseudo-terminal in tests). Not reachable from the command line.
void VlSerialPortInitPath(VlSerialPort* port, const char* path);

// ---------------------------------------------------------------------------
// Boot ROM link.
constexpr uint16_t kVlEppChipCode = 0x6295;  // chip model that needs the EPP step

int32_t brom_send_cmd(VlSession* s, uint8_t cmd);
int32_t brom_send_dword(VlSession* s, uint32_t v);
int32_t brom_write32(VlSession* s, uint32_t addr, const uint32_t* values, uint32_t count);
int32_t brom_read32(VlSession* s, uint32_t addr, uint32_t* values, uint32_t count);
int32_t brom_read16(VlSession* s, uint32_t addr, uint16_t* value);
int32_t brom_write16(VlSession* s, uint32_t addr, uint16_t value);
int32_t bootrom_connect(VlSession* s);
int32_t brom_disable_watchdog(VlSession* s);
int32_t brom_get_bb_code(VlSession* s, uint16_t* code);
int32_t brom_latch_powerkey(VlSession* s);
int32_t brom_set_remap(VlSession* s, int xip);
int32_t brom_send_epp(VlSession* s, const SwImage* epp, const ExternalMemorySetting* mem,
                      int nandBoot);
int32_t brom_send_da(VlSession* s, const SwImage* da);
int32_t brom_jump_da(VlSession* s, const SwImage* da);
// 16-bit XOR of big-endian byte pairs, byte-swapped; an odd last byte is
// paired with a zero byte.
uint16_t VlBromChecksum(const uint8_t* data, uint32_t size);
// Builds the 256-byte parameter block from the chosen DRAM entry.
int32_t VlBuildEppParam(const ExternalMemorySetting* mem, uint32_t entry, uint8_t out[256]);

// ---------------------------------------------------------------------------
// Download-agent protocol.
constexpr uint8_t ACK = 0x5A;
constexpr uint8_t NACK = 0xA5;
constexpr uint8_t CONT_CHAR = 0x69;
constexpr uint8_t SYNC_CHAR = 0xC0;
constexpr uint8_t STOP_CHAR = 0x96;
constexpr uint8_t RX_CLEAN_CHAR = 0xE1;
constexpr uint32_t kVlPacketLength = 4096;
constexpr uint32_t kVlNorRecordSize = 36;
constexpr uint32_t kVlNandRecordSize = 52;

int32_t da_connect(VlSession* s, const SwImage* nor, const SwImage* nand, uint32_t nandDetect);
int32_t da_send_flash_table(VlSession* s, const SwImage* table, uint32_t recordSize);
int32_t da_format_cbr(VlSession* s);
int32_t da_get_bl_feature(VlSession* s, uint32_t index);
int32_t da_change_speed(VlSession* s);
int32_t da_resync(VlSession* s);
int32_t da_write_boot_loader(VlSession* s, const SwImageList* boot, int nandBoot);
int32_t da_write_nor_images(VlSession* s, const SwImageList* images, uint32_t packetLength);
int32_t da_write_nfb_images(VlSession* s, const SwImageList* images, uint32_t packetLength);
// 16-bit sum of unsigned bytes.
uint16_t VlByteSum16(const uint8_t* data, uint32_t size);

// ---------------------------------------------------------------------------
// Options and driver.
struct DownloadRun {
  const SwImage* da1;
  const SwImage* da2;
  const SwImage* norTable;
  const SwImage* nandTable;
  const SwImage* epp;
  const SwImageList* boot;
  const SwImageList* main;
  const ExternalMemorySetting* mem;
  uint32_t nandDetect;
  int openRetry;
  int nandBoot;
  int32_t deviceNumber;
};

int32_t ParseArguments(int argc, char** argv, char* cfgPath, char* daPath, int32_t* number);
int32_t run_download(VlSession* s, const DownloadRun* run);
// The whole program over `port`: returns the result code.
int32_t VorladerMain(int argc, char** argv, VlPort* port);
// The exit status for a result code: its low byte, or 1 when a failure's low
// byte is 0 (so that no failure exits with status 0).
int VorladerExitStatus(int32_t code);
