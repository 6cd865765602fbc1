// 8-bit gray image files of the training and evaluation tools: JPEG decoded
// to its luma (libjpeg's own gray conversion), PNG (libpng's gray
// conversion) and binary PGM.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace toolimage {

// Decodes a JPEG file to 8-bit gray, rows of width bytes. False when the file
// cannot be opened or is not a JPEG libjpeg can read (nothing is kept then).
bool LoadGrayJpeg(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
                  int32_t* height);
// Reads a binary PGM (P5, maximum 255, sides up to 20000).
bool LoadGrayPgm(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
                 int32_t* height);
// Decodes a PNG file to 8-bit gray.
bool LoadGrayPng(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
                 int32_t* height);
// PGM when the name ends in ".pgm", PNG for ".png", else JPEG.
bool LoadGray(const std::string& path, std::vector<uint8_t>* pixels, int32_t* width,
              int32_t* height);
// Writes a gray PNG (libpng).
bool SaveGrayPng(const std::string& path, const std::vector<uint8_t>& pixels, int32_t width,
                 int32_t height);
// Writes a binary PGM.
bool SaveGrayPgm(const std::string& path, const std::vector<uint8_t>& pixels, int32_t width,
                 int32_t height);

}  // namespace toolimage
