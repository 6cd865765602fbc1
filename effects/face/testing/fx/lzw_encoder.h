// The LZW encoder of the template streams, and code-level helpers for tests:
// it writes exactly the stream the template decoder (fx/templates.h) reads.
// Used by the template generator (tools/fxtemplates) and by the tests; no
// deliverable links it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace fxlzw {

inline constexpr uint32_t kClearCode = 256;
inline constexpr uint32_t kEndCode = 257;

// The code width the decoder reads its next code with, given the number of
// data codes read since the last clear (or the start): 9 bits while the next
// free entry 258 + dataCodes is below 512, one more bit each time it reaches
// the next power of two.
uint32_t CodeWidth(uint32_t dataCodesSinceClear);

struct EncodeOptions {
  // Widest code the stream may use (9..16). The encoder clears the dictionary
  // before a code would need more bits; 16 clears before the decoder's 16-bit
  // entry counter would wrap.
  uint32_t maxWidth = 16;
};

// The stream of data: a data code per longest known string, a clear where
// the dictionary is full, then the end code, the last byte padded with zero
// bits. An empty input gives the end code alone.
std::vector<uint8_t> Encode(const uint8_t* data, size_t size, const EncodeOptions& options = {});
inline std::vector<uint8_t> Encode(const std::vector<uint8_t>& data,
                                   const EncodeOptions& options = {}) {
  return Encode(data.data(), data.size(), options);
}

// Writes codes most significant bit first, each with the given width, and
// pads the last byte with zero bits.
class BitWriter {
 public:
  void Put(uint32_t code, uint32_t width);
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> bytes_;
  uint64_t held_ = 0;
  uint32_t bits_ = 0;
};

// A sequence of codes packed with the widths the decoder expects for them
// (CodeWidth of the data codes since the last clear); 257 is written like
// any other code and does not stop the packing.
std::vector<uint8_t> PackCodes(const std::vector<uint32_t>& codes);

}  // namespace fxlzw
