// Modem configuration file: the image names of the three regions and the
// description of the modem's external memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

// Flash types of the flash information (one for the whole file).
enum VlFlashType : uint32_t {
  kVlFlashUnset = 0,
  kVlFlashNand = 1,
  kVlFlashNor = 2,
  kVlFlashSerial = 3,  // serial flash: the chip executes in place
};
// RAM types of a "memory_type: " line.
enum VlRamType : uint32_t {
  kVlRamUnset = 0,
  kVlRamDdr166 = 3,
  kVlRamDdr200 = 4,
  kVlRamDdr2_166 = 5,
  kVlRamDdr2_200 = 6,
  kVlRamPsram = 0x10000,
};
// Power-management chips of the "PMIC: " line.
enum VlPmic : uint32_t { kVlPmicNone = 0, kVlPmic1 = 1, kVlPmic2 = 2, kVlPmic3 = 3 };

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
  uint32_t flashType;  // VlFlashType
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

// 0; 1002 null path or a folder that does not fit; 4058 not opened or not a
// regular file; 4073 a section or the version missing, an unknown version, or
// a malformed line; 5008 read error.
int32_t ParseConfigFile(const char* path, CfgRegionImages* images, ExternalMemorySetting* mem);
int32_t release_cfg_images_name(CfgRegionImages* images);
void strip_cfg_comment(char* line);
