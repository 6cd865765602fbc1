// Reads a fuzz input as a stream of small fields. Past the end every read
// gives zeros, so a short input is a valid input whose later fields are 0
// (the mutator then only has to grow an input to reach deeper fields).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace bex_fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() {
    uint8_t v = 0;
    Bytes(&v, 1);
    return v;
  }
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }

  // Copies n bytes, zero-filling what the input does not hold.
  void Bytes(void* out, size_t n) {
    const size_t have = size_ - pos_ < n ? size_ - pos_ : n;
    if (have > 0) memcpy(out, data_ + pos_, have);
    if (have < n) memset(static_cast<uint8_t*>(out) + have, 0, n - have);
    pos_ += have;
  }

  // The bytes not read yet.
  const uint8_t* rest() const { return data_ + pos_; }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace bex_fuzz
