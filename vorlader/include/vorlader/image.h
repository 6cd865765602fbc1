// Images in memory and their GFH headers: the download agent's files and the
// firmware images named by the configuration.
#pragma once

#include <stdint.h>

#include "vorlader/config.h"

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

// GFH header types and the file types that have a role in the program.
constexpr uint16_t kGfhTypeFileInfo = 0x0000;
constexpr uint16_t kGfhTypeBlInfo = 0x0001;
constexpr uint16_t kGfhTypeCbrInfo = 0x020E;
constexpr uint32_t kGfhFileInfoSize = 56;
constexpr uint32_t kGfhBlInfoSize = 12;
constexpr uint32_t kGfhCbrInfoSize = 32;
constexpr int kGfhMaxHeaders = 10;
constexpr uint32_t kGfhNoMaxSize = 0xFFFFFFFF;
constexpr uint32_t kGfhFileTypePrimaryKoru = 256;  // carries the CBR information
constexpr uint32_t kGfhFileTypeBootCert = 1280;    // written, not verified

// The fields of the leading GfhFileInfo header that the program uses.
struct GfhFileInfo {
  uint16_t fileType;
  uint32_t loadAddress;
  uint32_t fileLen;
  uint32_t maxSize;
  uint32_t contentOffset;
  uint32_t attribute;
};

// 0, or 5008 when the file cannot be opened, is not a regular file or cannot
// be read (the record is then left as it was).
int32_t load_image_and_set_address(SwImage* image, const char* path, uint32_t loadAddress);
// 0; 1 more than 16 names or an image that is not a GFH image; 1002 an empty
// name; 5008 a file that cannot be opened or read or is not a regular file.
int32_t load_SW_images(SwImageList* list, const RegionImageList* names);
void release_image_buffer(SwImage* image);
void release_image_list(SwImageList* list);
const char* gfh_file_type_name(uint32_t type);
// Reads the leading file-information header; false when the image is too short.
bool GfhReadFileInfo(const SwImage* image, GfhFileInfo* out);
// Walks the header chain from offset 0 for a header of `type` whose first
// `need` bytes lie inside the image; false after 10 headers or at the end.
bool GfhFindHeader(const SwImage* image, uint16_t type, uint32_t need, uint32_t* offset);
