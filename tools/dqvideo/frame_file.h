// Frames read from files: JPEG (colour or gray) and binary PGM.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct FrameFile {
  int32_t width = 0, height = 0;
  int32_t channels = 0;  // 1 gray, 3 R, G, B
  std::vector<uint8_t> pixels;
};

// Reads a frame; false (with a message in *error) when the file is not a
// readable JPEG or PGM, or is larger than the limit of 16384 pixels a side.
bool ReadFrameFile(const std::string& path, FrameFile* out, std::string* error);
