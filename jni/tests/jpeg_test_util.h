// JPEG fixtures for the glue tests: synthetic photos encoded with libjpeg and
// a plain libjpeg decode to full YCbCr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A smooth, textured test picture of width x height, encoded at quality.
// colourSpace: 3 components RGB, 1 gray, 4 CMYK.
std::vector<uint8_t> MakeTestJpeg(int width, int height, int components, int quality = 90);

// Decodes with libjpeg to Y, Cb, Cr triples (no rounding of our own). Empty
// on failure.
struct YccImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> ycc;  // 3 bytes per pixel
  const uint8_t* at(int x, int y) const { return &ycc[3 * (static_cast<size_t>(y) * width + x)]; }
};
YccImage DecodeReferenceYcc(const std::vector<uint8_t>& jpeg);

std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes);
