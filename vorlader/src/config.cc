// Modem configuration file: region image names and the external memory
// description.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlader/config.h"

#include "internal.h"
#include "vorlader/log.h"
#include "vorlader/results.h"

namespace {

// Parses the modem configuration file line by line into three lists of image paths and one memory
// description. ParseConfigFile opens the file and makes up to four passes, each starting with a
// rewind, so the image sections may stand in any order; the first pass that fails ends the work.
// Each pass reads through ReadCfgLine, strips the comment and searches the text for fixed keys.
// The image paths are heap strings that stay in the lists, even after a failure, until
// release_cfg_images_name frees them.
constexpr size_t kLineBuffer = 256;

enum ReadLine { kLineOk, kLineEof, kLineError, kLineTooLong };

// Reads one line of at most 255 bytes (its line end included when it fits).
// A longer line is refused: read in pieces it would cut a name or make its
// tail look like a line of its own. The length is the count of bytes read, so
// a NUL byte in the line does not hide it; what follows a NUL inside a line
// that fits is not looked at.
ReadLine ReadCfgLine(FILE* f, char* line) {
  // The loop below stores at most 255 bytes, so the zero fill guarantees the terminating NUL that
  // the string searches need.
  memset(line, 0, kLineBuffer);
  size_t n = 0;
  int c = 0;
  while (n < kLineBuffer - 1 && (c = getc(f)) != EOF) {
    line[n++] = static_cast<char>(c);
    if (c == '\n') return kLineOk;
  }
  // getc returns EOF for a read error as well as for the end of the file, so the error has to be
  // ruled out first.
  if (ferror(f)) return kLineError;
  // A last line without a line end is returned as kLineOk; the call after it finds n == 0 and
  // reports the end.
  if (n == 0) return kLineEof;
  if (n == kLineBuffer - 1) {
    // 255 bytes without a line end: only a line end (or the end of the file)
    // may follow.
    c = getc(f);
    // A CR may be the first half of CRLF, so 255 bytes followed by CRLF still count as a line that
    // fits. This line end is consumed but not stored.
    if (c == '\r') c = getc(f);
    if (ferror(f)) return kLineError;
    if (c != '\n' && c != EOF) return kLineTooLong;
  }
  return kLineOk;
}

// A name from the file must stay below the configuration's folder: no
// absolute path and no ".." component.
bool NameStaysInFolder(const char* name) {
  if (name[0] == '/' || name[0] == '\\') return false;
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    // Compares whole components: "a/../b" is refused at its second component, while "..a" passes
    // because its length is 3.
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end ? end + 1 : end;
  }
  return true;
}

// Appends base plus name for each "- file: " line between the key line and the next line
// containing "_region". A section without files is a success; a missing section is
// VL_ERR_CFG_FORMAT. Names added before a failure stay in the list for the caller to release.
int32_t GetRegionImagesName(FILE* f, const char* base, const char* key, RegionImageList* list) {
  char line[kLineBuffer];
  bool inSection = false;
  size_t keyLen = strlen(key);
  rewind(f);
  for (;;) {
    ReadLine r = ReadCfgLine(f, line);
    if (r == kLineEof) {
      log_printf("GetBootRegionImagesNameFromCFG() EOF\n");
      break;
    }
    if (r == kLineError) {
      log_printf("ERROR : GetBootRegionImagesNameFromCFG() read cfg file error\n");
      return VL_ERR_FILE;
    }
    if (r == kLineTooLong) return VL_ERR_CFG_FORMAT;
    strip_cfg_comment(line);
    size_t len = strlen(line);
    // Removes LF, CR or CRLF from the end, since the rest of the line after "- file: " is used as
    // the name. A line of one character is left alone, because len - 2 would wrap.
    if (len > 1) {
      if (line[len - 1] == '\n' || line[len - 1] == '\r') line[len - 1] = '\0';
      if (line[len - 2] == '\n' || line[len - 2] == '\r') line[len - 2] = '\0';
    }
    // The key must start in the first column; an indented key does not open the section.
    if (strncmp(line, key, keyLen) == 0) {
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    // Tested before the "_region" check below, so an image whose own name contains "_region" is
    // taken as a file and does not end the section.
    if (const char* file = strstr(line, "- file: ")) {
      const char* name = file + 8;
      size_t nameLen = strlen(name);
      log_printf("GetBootRegionImagesNameFromCFG() Get rom name : [%s] (len = %d)\n", name,
                 static_cast<int>(nameLen));
      if (!NameStaysInFolder(name) || list->count >= static_cast<uint32_t>(kVlMaxRegionImages)) {
        return VL_ERR_CFG_FORMAT;
      }
      size_t baseLen = strlen(base);
      char* full = static_cast<char*>(calloc(baseLen + nameLen + 1, 1));
      if (!full) {
        log_printf("ERROR : GetBootRegionImagesNameFromCFG() : Memory allocation failed.\n");
        continue;
      }
      // calloc left one zero byte beyond the two copied parts, which ends the string.
      memcpy(full, base, baseLen);
      memcpy(full + baseLen, name, nameLen);
      list->names[list->count++] = full;
    } else if (strstr(line, "_region")) {
      return 0;
    }
  }
  // The last section of the file has no following "_region" line, so reaching the end inside it is
  // success.
  if (inSection) return 0;
  log_printf("ERROR : GetBootRegionImagesNameFromCFG() : Region not found.\n");
  return VL_ERR_CFG_FORMAT;
}

// A hexadecimal 32-bit value: false when no digit is there or it overflows.
bool ParseHex32(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 16);
  // strtoull works in 64 bits, so the 32-bit limit needs its own test: 100000000 parses without
  // errno but is refused here. Text after the digits is ignored.
  if (end == text || errno != 0 || v > 0xFFFFFFFFull) return false;
  while (*text == ' ' || *text == '\t') ++text;
  // strtoull accepts a minus sign and negates the value as unsigned, so -FFFFFFFFFFFFFFFF would
  // come out as 1 and pass the range test.
  if (*text == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// 1 for a flash line, 0 for another line, -1 for a malformed value.
int ParseFlashInfoLine(const char* line, FlashInfoSetting* info, int entry) {
  // The caller must have opened an entry, so entry is at least 0. The flash type is kept once for
  // the whole description, so a later entry's type replaces an earlier one; the id length and id
  // bytes are kept per entry.
  FlashInfoEntry* e = &info->entries[entry];
  if (const char* p = strstr(line, "flash_type: ")) {
    p += 12;
    if (strstr(p, "SF")) {
      info->flashType = 3;
    } else if (strstr(p, "NAND")) {
      info->flashType = 1;
    } else if (strstr(p, "NOR")) {
      info->flashType = 2;
    }
    return 1;
  }
  if (const char* p = strstr(line, "id_length: ")) {
    // Only one digit is read, which limits idNumber to 0 to 9.
    char d = p[11];
    if (d < '0' || d > '9') return -1;
    e->idNumber = static_cast<uint32_t>(d - '0');
    return 1;
  }
  if (const char* p = strstr(line, "flash_id: ")) {
    char copy[kLineBuffer];
    // strtok_r writes into its input, so it works on a copy; the caller still needs the line
    // unchanged.
    snprintf(copy, sizeof(copy), "%s", p + 10);
    size_t n = strcspn(copy, "\r\n");
    copy[n] = '\0';
    char* save = nullptr;
    char* piece = strtok_r(copy, " [],", &save);
    // The id_length line must come before flash_id, since idNumber limits this loop. With idNumber
    // 2, "[0x12, 0x34, 0x56]" stores 0x12 and 0x34 and ignores the third. The sizeof test protects
    // the array when idNumber is larger, and a list with fewer values than idNumber is accepted.
    for (uint32_t k = 0; k < e->idNumber && k < sizeof(e->id) && piece; ++k) {
      uint32_t v = 0;
      if (!ParseHex32(piece, &v)) return -1;
      e->id[k] = static_cast<uint8_t>(v);
      piece = strtok_r(nullptr, " [],", &save);
    }
    return 1;
  }
  return 0;
}

// Register keys and their word index in the two DRAM layouts (-1: absent).
struct EmiKey {
  const char* key;
  int v05;
  int v06;
};
// Example: EMI_ODLE goes to word 12 in the v05 layout but to word 8 in v06, where ODLA to ODLD do
// not exist. Each key must be exactly 10 characters with its colon and space, because the parser
// skips a fixed 10 to reach the value.
const EmiKey kEmiKeys[] = {
    {"EMI_CONI: ", 1, 1},   {"EMI_CONJ: ", 2, 2},   {"EMI_CONK: ", 3, 3},
    {"EMI_CONL: ", 4, 4},   {"EMI_CONN: ", 5, 5},   {"EMI_DRVA: ", 6, 6},
    {"EMI_DRVB: ", 7, 7},   {"EMI_ODLA: ", 8, -1},  {"EMI_ODLB: ", 9, -1},
    {"EMI_ODLC: ", 10, -1}, {"EMI_ODLD: ", 11, -1}, {"EMI_ODLE: ", 12, 8},
    {"EMI_ODLF: ", 13, 9},  {"EMI_ODLG: ", 14, 10}, {"EMI_ODLH: ", -1, 11},
    {"EMI_ODLI: ", -1, 12}, {"EMI_ODLJ: ", -1, 13}, {"EMI_ODLK: ", -1, 14},
    {"EMI_ODLL: ", -1, 15}, {"EMI_ODLM: ", -1, 16}, {"EMI_ODLN: ", -1, 17},
    {"EMI_DUTA: ", 15, 18}, {"EMI_DUTB: ", 16, 19}, {"EMI_DUTC: ", 17, 20},
    {"EMI_DUCA: ", 18, 21}, {"EMI_DUCB: ", 19, 22}, {"EMI_DUCE: ", 20, 23},
    {"EMI_IOCL: ", 21, 24},
};
// Values are stored by word index, so these checks stop the build if a field at one of the points
// where the numbering shifts moves away from its index in the table.
static_assert(offsetof(DRAMSetting_v05, EMIODLA) == 8 * 4);
static_assert(offsetof(DRAMSetting_v05, EMIDUTA) == 15 * 4);
static_assert(offsetof(DRAMSetting_v06, EMIODLH) == 11 * 4);
static_assert(offsetof(DRAMSetting_v06, EMIIOCL) == 24 * 4);

// Views one entry as an array of 32-bit words. For a CfgVer other than 2 or 3 it returns null, and
// callers must test for that before storing.
uint32_t* EntryWords(ExternalRAMSetting* ram, int entry, uint32_t cfgVer) {
  if (cfgVer == 2) return reinterpret_cast<uint32_t*>(&ram->entries.v05[entry]);
  if (cfgVer == 3) return reinterpret_cast<uint32_t*>(&ram->entries.v06[entry]);
  return nullptr;
}

// 1 handled, -1 malformed value.
int ParseMemoryTypeLine(const char* line, ExternalRAMSetting* ram, int entry, uint32_t cfgVer) {
  uint32_t* words = EntryWords(ram, entry, cfgVer);
  if (const char* p = strstr(line, "memory_type: ")) {
    p += 13;
    uint32_t code = 0;
    // The names do not contain one another ("DDR2_166" has no "DDR_166" in it), so the order of
    // these tests does not matter. An unknown type leaves code at 0.
    if (strstr(p, "DDR_166")) {
      code = 3;
    } else if (strstr(p, "DDR_200")) {
      code = 4;
    } else if (strstr(p, "DDR2_166")) {
      code = 5;
    } else if (strstr(p, "DDR2_200")) {
      code = 6;
    } else if (strstr(p, "PSRAM")) {
      code = 0x10000;
    }
    ram->ramType = code;
    // Word 0 of the entry takes the same code except for PSRAM, which is stored there as 0 and is
    // recognisable only through ramType.
    if (words) words[0] = (code == 0x10000) ? 0 : code;
    return 1;
  }
  for (const EmiKey& k : kEmiKeys) {
    const char* p = strstr(line, k.key);
    if (!p) continue;
    uint32_t v = 0;
    // The value is checked before the layout is considered, so a malformed number fails the parse
    // even for a key that this version does not store.
    if (!ParseHex32(p + 10, &v)) return -1;
    int index = (cfgVer == 2) ? k.v05 : (cfgVer == 3) ? k.v06 : -1;
    if (words && index >= 0) words[index] = v;
    return 1;
  }
  // Unrelated lines also count as handled, so unknown keys are skipped without an error.
  return 1;
}

// Fills mem from the whole file. The two entry counts are incremented rather than set, so mem must
// arrive with them at zero to stay in step with entry. After a failure mem may be partly filled,
// but Valid has not been set here.
int32_t GetExternalMemorySettingFromCFG(FILE* f, ExternalMemorySetting* mem) {
  char line[kLineBuffer];
  bool versionSeen = false;
  int entry = -1;
  rewind(f);
  for (;;) {
    ReadLine r = ReadCfgLine(f, line);
    if (r == kLineEof) {
      log_printf("GetExternalMemorySettingFromCFG() EOF\n");
      break;
    }
    if (r == kLineError) {
      log_printf("GetExternalMemorySettingFromCFG() read cfg file error\n");
      return VL_ERR_FILE;
    }
    if (r == kLineTooLong) return VL_ERR_CFG_FORMAT;
    strip_cfg_comment(line);
    if (const char* p = strstr(line, "parameters_version: v")) {
      p += 21;
      if (p[0] == '1') {
        mem->CfgVer = 2;
        mem->ramSetting.ver = 5;
      } else if (p[0] == '2') {
        // CfgVer selects the parsing layout and ramSetting.ver is set beside it. The two do not
        // rise together: v2 gives 3 and 6, v3.1 gives 5 and 6, and plain v3 gives 4 and 7.
        mem->CfgVer = 3;
        // The longer version 3.1 has to be tested before the plain 3 below, which would match it
        // too.
        mem->ramSetting.ver = 6;
      } else if (p[0] == '3' && p[1] == '.' && p[2] == '1') {
        mem->CfgVer = 5;
        mem->ramSetting.ver = 6;
      } else if (p[0] == '3') {
        mem->CfgVer = 4;
        mem->ramSetting.ver = 7;
      } else {
        log_printf("ERROR : GetExternalMemorySettingFromCFG() Unkown cfg version = %s\n", line);
        return VL_ERR_CFG_FORMAT;
      }
      mem->flashInfo.ver = 1;
      versionSeen = true;
    } else if (const char* q = strstr(line, "PMIC: ")) {
      q += 6;
      if (strstr(q, "RX3301")) {
        mem->PMIC = 1;
      } else if (strstr(q, "RX3302")) {
        mem->PMIC = 2;
      } else if (strstr(q, "RX3303")) {
        mem->PMIC = 3;
      }
    } else if (versionSeen) {
      // Entries are read only once the version is known, because it decides where register values
      // go. A "- flash_info:" line ahead of the version line is ignored; a PMIC line is accepted
      // in either place.
      if (strstr(line, "- flash_info:")) {
        if (entry + 1 >= kVlMaxFlashEntries) return VL_ERR_CFG_FORMAT;
        ++entry;
        ++mem->ramSetting.number;
        ++mem->flashInfo.number;
      } else if (entry >= 0) {
        int h = ParseFlashInfoLine(line, &mem->flashInfo, entry);
        // A result of 0 means that the line held no flash key, and only then is it tried as a
        // memory line.
        if (h == 0) h = ParseMemoryTypeLine(line, &mem->ramSetting, entry, mem->CfgVer);
        if (h < 0) return VL_ERR_CFG_FORMAT;
      }
    }
  }
  if (versionSeen) {
    mem->Valid = 1;
    return 0;
  }
  log_printf("ERROR : GetExternalMemorySettingFromCFG() : Region not found.\n");
  return VL_ERR_CFG_FORMAT;
}

}  // namespace

// Cuts at the first '#', wherever it stands, so a file name cannot contain one. The line end goes
// with the comment. The buffer must be a full line buffer or end in NUL, since the scan is bounded
// by kLineBuffer.
void strip_cfg_comment(char* line) {
  for (size_t i = 0; i < kLineBuffer && line[i]; ++i) {
    if (line[i] == '#') {
      line[i] = '\0';
      return;
    }
  }
}

// On failure the lists may already hold names from earlier passes, so the caller releases them in
// that case as well.
int32_t ParseConfigFile(const char* path, CfgRegionImages* images, ExternalMemorySetting* mem) {
  if (!path) {
    log_printf("Error : CFG path is NULL. Please assign CFG path for parsing.\n");
    return VL_ERR_BAD_ARGUMENT;
  }
  // GetBaseDirectory: the path up to and including its last separator.
  char base[kVlPathMax] = {0};
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  // Takes the later of the two separators when both occur; with neither, base stays empty and the
  // names are used as written.
  const char* last = (slash && back) ? (slash > back ? slash : back) : (slash ? slash : back);
  if (last) {
    size_t n = static_cast<size_t>(last - path) + 1;
    // For "cfg/board.cfg" n is 4 and base becomes "cfg/". A length equal to the buffer is refused
    // too, because the terminating NUL needs the last byte.
    if (n >= sizeof(base)) {
      log_printf("ParseConfigFile():  Failed, ret = %d \n", VL_ERR_BAD_ARGUMENT);
      return VL_ERR_BAD_ARGUMENT;  // the folder does not fit its buffer
    }
    memcpy(base, path, n);
  }
  FILE* f = VlOpenRegularFile(path);
  if (!f) {
    log_printf(
        "Error : Open CFG file is failed. Please check CFG path is correct or CFG file exist. "
        "errno=%d.\n",
        errno);
    return VL_ERR_CFG_OPEN;
  }
  int32_t ret = GetRegionImagesName(f, base, "boot_region:", &images->boot);
  if (ret != 0) {
    log_printf(
        "Error : Failed to parse boot region images name, GetBootRegionImagesNameFromCFG() ret = "
        "%d\n",
        ret);
  } else if ((ret = GetRegionImagesName(f, base, "control_block_region:", &images->cbr)) != 0) {
    log_printf(
        "Error : Failed to parse CBR region images name, GetCBRImagesNameFromCFG() ret = %d\n",
        ret);
  } else if ((ret = GetRegionImagesName(f, base, "main_region:", &images->main)) != 0) {
    log_printf(
        "Error : Failed to parse main region images name, GetMainRegionImagesNameFromCFG() ret = "
        "%d\n",
        ret);
  } else if ((ret = GetExternalMemorySettingFromCFG(f, mem)) != 0) {
    log_printf(
        "Error : Failed to parse ExternalMemorySetting, GetExternalMemorySettingFromCFG() ret = "
        "%d\n",
        ret);
  }
  // Success and parse failures both come through here, so the file is closed on each path after
  // the open.
  fclose(f);
  if (ret != 0) {
    log_printf("ParseConfigFile():  Failed, ret = %d \n", ret);
    return ret;
  }
  log_printf("ParseConfigFile():  Done \n");
  return 0;
}

// Frees the names of the three lists and clears their pointers. The counts stay as they are, so a
// second call walks the same entries, finds null and frees nothing.
int32_t release_cfg_images_name(CfgRegionImages* images) {
  struct {
    RegionImageList* list;
    const char* what;
    bool withName;
  } lists[] = {{&images->boot, "boot", true}, {&images->cbr, "CBR", false}, {&images->main, "main", true}};
  for (auto& l : lists) {
    // Limits the walk to the array size even if count holds a larger number.
    uint32_t n = l.list->count <= static_cast<uint32_t>(kVlMaxRegionImages) ? l.list->count
                                                                              : kVlMaxRegionImages;
    for (uint32_t i = 0; i < n; ++i) {
      log_printf("release_cfg_images_name():  free %s region entry %d \n", l.what, static_cast<int>(i));
      char* name = l.list->names[i];
      if (!name) continue;
      if (l.withName) {
        log_printf("release_cfg_images_name():  free entry %d [%s](%d)\n", static_cast<int>(i), name,
                   static_cast<int>(strlen(name)));
      } else {
        log_printf("release_cfg_images_name():  free entry %d \n", static_cast<int>(i));
      }
      free(name);
      l.list->names[i] = nullptr;
    }
  }
  return 0;
}
