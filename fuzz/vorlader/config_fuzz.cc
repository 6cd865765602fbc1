// Fuzz target: the modem configuration parser. The input is the file.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "quiet.h"
#include "vorlader/bootrom.h"
#include "vorlader/config.h"

namespace {

// The input becomes a regular file in memory, reached by a path as the
// parser wants it.
const char* InputPath(const uint8_t* data, size_t size) {
  static int fd = memfd_create("vorlader-cfg", 0);
  static char path[64];
  if (fd < 0) return nullptr;
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  if (ftruncate(fd, 0) != 0) return nullptr;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return nullptr;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorlader_fuzz::QuietInput();
  const char* path = InputPath(data, size);
  if (!path) return 0;
  CfgRegionImages names;
  ExternalMemorySetting mem;
  memset(&names, 0, sizeof(names));
  memset(&mem, 0, sizeof(mem));
  if (ParseConfigFile(path, &names, &mem) == 0) {
    // Whatever the file said, each entry the EPP step may choose builds a
    // parameter block within the setting.
    uint8_t param[kVlEppParamSize];
    const uint32_t entries = mem.flashInfo.number < kVlMaxFlashEntries ? mem.flashInfo.number : kVlMaxFlashEntries;
    for (uint32_t e = 0; e < entries; ++e) VlBuildEppParam(&mem, e, param);
  }
  release_cfg_images_name(&names);
  return 0;
}
