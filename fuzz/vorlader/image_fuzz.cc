// Fuzz target: the image loader, the GFH header walk, and the operations that
// read a firmware image's headers before they send it (boot-loader profiles,
// CBR information, NAND-boot blocks). The input is the image file; the chip
// answers nothing, so each operation ends at its first receive.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "quiet.h"
#include "stream_peer.h"
#include "vorlader/agent.h"
#include "vorlader/image.h"

namespace {

const char* InputPath(const uint8_t* data, size_t size) {
  static int fd = memfd_create("vorlader-image", 0);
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
  std::string name = path;
  RegionImageList names;
  memset(&names, 0, sizeof(names));
  names.names[0] = name.data();
  names.count = 1;
  SwImageList list = {0, nullptr};
  if (load_SW_images(&list, &names) == 0) {
    const SwImage* im = &list.items[0];
    GfhFileInfo info;
    GfhReadFileInfo(im, &info);
    uint32_t at = 0;
    GfhFindHeader(im, kGfhTypeBlInfo, kGfhBlInfoSize, &at);
    GfhFindHeader(im, kGfhTypeCbrInfo, kGfhCbrInfoSize, &at);
    gfh_file_type_name(im->fileType);
    for (int op = 0; op < 3; ++op) {
      StreamLink link(nullptr, 0, kNoWriteFault);
      if (op == 0) da_write_boot_loader(&link.s, &list, 0);
      if (op == 1) da_write_nor_images(&link.s, &list, kVlPacketLength);
      if (op == 2) da_write_nfb_images(&link.s, &list, kVlPacketLength);
    }
  }
  release_image_list(&list);
  SwImage da;
  memset(&da, 0, sizeof(da));
  if (load_image_and_set_address(&da, path, 0x70007000) == 0) release_image_buffer(&da);
  return 0;
}
