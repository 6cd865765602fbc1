// Image loader: files read whole into memory, GFH headers of firmware images.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlader/image.h"

#include "internal.h"
#include "vorlader/log.h"
#include "vorlader/results.h"

namespace {

// Reads whole image files into heap buffers and takes the load address and type of firmware images
// from their headers. Both loaders share one whole-file read: the single-image loader gets its
// address from the caller, while the list loader demands a header at the start of each file and
// uses the address and type found there. A buffer belongs to the SwImage that received it until
// one of the release functions frees it. A list load that fails midway keeps the entries already
// read, so the caller has to release the list after a failure too.
struct FileTypeName {
  uint32_t type;
  const char* name;
};
const FileTypeName kFileTypeNames[] = {
    {0, "GFH_FILE_NONE"},
    {1, "ARM_BL"},
    {2, "ARM_EXT_BL"},
    {3, "DUALMAC_DSP_BL"},
    {4, "SCTRL_CERT"},
    {5, "TOOL_AUTH"},
    {6, "FILE_ZNL_RESERVED1"},
    {7, "EPP"},
    {8, "FILE_ZNL_RESERVED2"},
    {9, "FILE_ZNL_RESERVED3"},
    {10, "ROOT_CERT"},
    {11, "AP_BL"},
    {256, "PRIMARY_KORU"},
    {257, "SECONDARY_KORU"},
    {258, "ON_DEMAND_PAGING"},
    {259, "THIRD_ROM"},
    {260, "DSP_ROM"},
    {261, "CACHED_DSP_ROM"},
    {262, "FIRST_FACTORY_KORU"},
    {263, "SECONDARY_FACTORY_KORU"},
    {264, "LUPA"},
    {265, "LTE_DSP_ROM"},
    {266, "TINY_SYS_ROM1"},
    {267, "TINY_SYS_ROM2"},
    {384, "CUSTOM_PACK"},
    {385, "LANGUAGE_PACK"},
    {386, "JUMP_TABLE"},
    {512, "FOTA_UE"},
    {768, "SECURE_RO_S"},
    {769, "SECURE_RO_ME"},
    {1024, "CARD_DOWNLOAD_PACKAGE"},
    {1025, "CONFIDENTIAL_BINARY"},
    {1152, "FILE_SYSTEM"},
    {1280, "BOOT_CERT"},
    {1281, "BOOT_CERT_DUMMY_BIN"},
};

// kReadNotFound stands for every failure except a failed allocation: no open, no seek, a file too
// large or a short read.
enum ReadWhole { kReadOk, kReadNotFound, kReadNoMemory };

// Reads a regular file of at most 4 GiB - 1 bytes whole. The buffer gets one
// spare byte so that an empty file still has a buffer.
ReadWhole ReadWholeFile(const char* path, uint8_t** data, uint32_t* size) {
  FILE* f = VlOpenRegularFile(path);
  if (!f) return kReadNotFound;
  ReadWhole result = kReadNotFound;
  uint8_t* buf = nullptr;
  long end = -1;
  if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  // The size is compared as 64 bits, so a file of exactly 4 GiB is turned away rather than its
  // length wrapping to 0 in the 32-bit *size.
  if (end >= 0 && static_cast<uint64_t>(end) <= 0xFFFFFFFFull && fseek(f, 0, SEEK_SET) == 0) {
    size_t n = static_cast<size_t>(end);
    buf = static_cast<uint8_t*>(malloc(n + 1));
    if (!buf) {
      result = kReadNoMemory;
    } else if (fread(buf, 1, n, f) == n) {
      *data = buf;
      *size = static_cast<uint32_t>(n);
      // The caller owns the buffer now; clearing buf turns the free shared by all paths into a
      // no-op.
      buf = nullptr;
      result = kReadOk;
    }
  }
  free(buf);
  fclose(f);
  return result;
}

}  // namespace

// A linear search that never returns null: an unlisted type such as 12 gives "UNKNOW", so the
// result can go straight to a %s.
const char* gfh_file_type_name(uint32_t type) {
  for (const FileTypeName& t : kFileTypeNames) {
    if (t.type == type) return t.name;
  }
  return "UNKNOW";
}

// The image is written only on success. Its old data pointer is then overwritten without being
// freed, so a reused image has to be released first.
int32_t load_image_and_set_address(SwImage* image, const char* path, uint32_t loadAddress) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int err = 0;
  ReadWhole r = ReadWholeFile(path, &data, &size);
  if (r != kReadOk) {
    err = errno;
    log_printf("load_image_and_set_address() : File not found. path = (%s), errno = %d \n", path,
               err);
    return VL_ERR_FILE;
  }
  image->data = data;
  image->size = size;
  image->loadAddress = loadAddress;
  return 0;
}

// Fields sit at fixed offsets from the start of the image, in little-endian order. The last one
// ends at byte 56, so kGfhFileInfoSize must not be smaller than that. On false, *out is left
// untouched.
bool GfhReadFileInfo(const SwImage* image, GfhFileInfo* out) {
  if (!image->data || image->size < kGfhFileInfoSize) return false;
  const uint8_t* d = image->data;
  out->fileType = VlGetLe16(d + 24);
  out->loadAddress = VlGetLe32(d + 28);
  out->fileLen = VlGetLe32(d + 32);
  out->maxSize = VlGetLe32(d + 36);
  out->contentOffset = VlGetLe32(d + 40);
  out->attribute = VlGetLe32(d + 52);
  return true;
}

// Walks the chain of headers, each holding its own length at +4 and its type at +6: a first header
// of length 56 puts the second at offset 56. A length of 0 would keep the walk in place, and the
// limit on headers ends it.
bool GfhFindHeader(const SwImage* image, uint16_t type, uint32_t need, uint32_t* offset) {
  uint64_t at = 0;
  for (int look = 0; look < kGfhMaxHeaders; ++look) {
    if (!image->data || at + 8 > image->size) return false;
    const uint8_t* h = image->data + at;
    if (VlGetLe16(h + 6) == type) {
      if (at + need > image->size) return false;
      *offset = static_cast<uint32_t>(at);
      return true;
    }
    at += VlGetLe16(h + 4);
  }
  return false;
}

int32_t load_SW_images(SwImageList* list, const RegionImageList* names) {
  list->count = names->count;
  list->items = nullptr;
  if (names->count == 0) return 0;
  if (names->count > static_cast<uint32_t>(kVlMaxRegionImages)) return VL_ERR_IMAGE_REFUSED;
  // Zeroed entries matter on failure: release_image_list walks the full count, and freeing the
  // null data of entries not yet read does nothing.
  list->items = static_cast<SwImage*>(calloc(names->count, sizeof(SwImage)));
  if (!list->items) {
    list->count = 0;
    return VL_ERR_IMAGE_REFUSED;
  }
  for (uint32_t i = 0; i < names->count; ++i) {
    SwImage* item = &list->items[i];
    const char* name = names->names[i];
    size_t len = name ? strlen(name) : 0;
    // An empty name, also one that ends at the firmware folder's separator.
    if (len == 0 || name[len - 1] == '/' || name[len - 1] == '\\') {
      memset(item, 0, sizeof(*item));
      return VL_ERR_BAD_ARGUMENT;
    }
    ReadWhole r = ReadWholeFile(name, &item->data, &item->size);
    if (r != kReadOk) {
      int err = errno;
      log_printf("load_image() : File not found. path = (%s). errno = %d. \n", name, err);
      return VL_ERR_FILE;
    }
    GfhFileInfo info;
    // The size check comes first, so the four bytes read here exist. The mask drops the fourth
    // byte: both 4D 4D 4D 01 and 4D 4D 4D 00 pass.
    if (!GfhReadFileInfo(item, &info) || (VlGetLe32(item->data) & 0xFFFFFFu) != 0x4D4D4Du) {
      return VL_ERR_IMAGE_REFUSED;
    }
    item->loadAddress = info.loadAddress;
    item->fileType = info.fileType;
    snprintf(item->typeName, sizeof(item->typeName), "%s", gfh_file_type_name(info.fileType));
    log_printf("load_image_info(): File Type = [%s], load address = 0x%08x , format = %s\n",
               item->typeName, item->loadAddress, "RAW");
  }
  return 0;
}

void release_image_buffer(SwImage* image) {
  free(image->data);
  image->data = nullptr;
}

// A list refused for its count has a non-zero count but null items, hence the test before the
// loop.
void release_image_list(SwImageList* list) {
  if (list->items) {
    for (uint32_t i = 0; i < list->count; ++i) release_image_buffer(&list->items[i]);
  }
  free(list->items);
  list->items = nullptr;
}
