// The template stream encoder (contract in fx/lzw_encoder.h).
#include "fx/lzw_encoder.h"

#include <unordered_map>

namespace fxlzw {

namespace {

constexpr uint32_t kFirstFreeCode = 258;

}  // namespace

uint32_t CodeWidth(uint32_t dataCodesSinceClear) {
  const uint64_t next = kFirstFreeCode + static_cast<uint64_t>(dataCodesSinceClear);
  uint32_t width = 9;
  while (width < 16 && next >= (uint64_t{1} << width)) ++width;
  return width;
}

void BitWriter::Put(uint32_t code, uint32_t width) {
  held_ = (held_ << width) | (code & ((1u << width) - 1));
  bits_ += width;
  while (bits_ >= 8) {
    bits_ -= 8;
    bytes_.push_back(static_cast<uint8_t>(held_ >> bits_));
  }
  held_ &= (uint64_t{1} << bits_) - 1;
}

std::vector<uint8_t> BitWriter::Finish() {
  if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(held_ << (8 - bits_)));
  bits_ = 0;
  held_ = 0;
  return std::move(bytes_);
}

std::vector<uint8_t> Encode(const uint8_t* data, size_t size, const EncodeOptions& options) {
  const uint32_t maxWidth = options.maxWidth < 9 ? 9 : (options.maxWidth > 16 ? 16 : options.maxWidth);
  BitWriter out;
  if (size == 0) {
    out.Put(kEndCode, CodeWidth(0));
    return out.Finish();
  }
  // (code of a string << 8 | next byte) -> code of the longer string.
  std::unordered_map<uint32_t, uint32_t> dict;
  uint32_t dataCodes = 0;  // since the last clear
  uint32_t w = data[0];
  for (size_t i = 1; i < size; ++i) {
    const uint32_t c = data[i];
    const uint32_t key = (w << 8) | c;
    const auto it = dict.find(key);
    if (it != dict.end()) {
      w = it->second;
      continue;
    }
    out.Put(w, CodeWidth(dataCodes));
    ++dataCodes;
    // The decoder's next free entry is now 258 + dataCodes. Once that is the
    // last entry of maxWidth bits, the next code is a clear (read with at
    // most maxWidth bits) and the entry w + c is never completed.
    if (kFirstFreeCode + dataCodes >= (1u << maxWidth) - 1) {
      out.Put(kClearCode, CodeWidth(dataCodes));
      dict.clear();
      dataCodes = 0;
    } else {
      // The decoder completes entry 258 + dataCodes - 1 with the first byte
      // of the next code's string, c.
      dict.emplace(key, kFirstFreeCode + dataCodes - 1);
    }
    w = c;
  }
  out.Put(w, CodeWidth(dataCodes));
  ++dataCodes;
  out.Put(kEndCode, CodeWidth(dataCodes));
  return out.Finish();
}

std::vector<uint8_t> PackCodes(const std::vector<uint32_t>& codes) {
  BitWriter out;
  uint32_t dataCodes = 0;
  for (uint32_t code : codes) {
    out.Put(code, CodeWidth(dataCodes));
    if (code == kClearCode) {
      dataCodes = 0;
    } else if (code != kEndCode) {
      ++dataCodes;
    }
  }
  return out.Finish();
}

}  // namespace fxlzw
