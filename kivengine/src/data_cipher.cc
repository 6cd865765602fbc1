// Encryption and decryption of caller data under the long-term key.
#include "kiv_internal.h"

namespace {

// Checks caller arguments and buffer sizes, then hands the data to aes_crypt with the bytes of
// longtermKey as the password. Both directions report bad input before a bad output buffer, and
// return the length aes_crypt produced or its error code.
bool IsKnownType(uint32_t type) { return type >= KIV_ENC_AES_128_CBC && type <= KIV_ENC_AES_256_CTR; }

}  // namespace

int32_t AesEncryptMemSize(int32_t n) { return aes_encryption_length(n); }

int32_t AesEncrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                   int32_t outputCapacity, uint32_t type) {
  if (input == nullptr || !IsKnownType(type) || inputLength <= 0) return KIV_ERR_ARGUMENT;
  const int32_t needed = aes_encryption_length(inputLength);
  // Padding needs room too: 16 input bytes require 32 of output.
  if (output == nullptr || outputCapacity <= 0 || needed < 0 || outputCapacity < needed) {
    return KIV_ERR_CAPACITY;
  }
  return aes_crypt(type, longtermKey.keyBytes, KIV_KEY_BYTES_SIZE, input, inputLength, output,
                   outputCapacity, 1);
}

int32_t AesDecrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                   int32_t outputCapacity, uint32_t type) {
  if (input == nullptr || !IsKnownType(type) || inputLength <= 0) return KIV_ERR_ARGUMENT;
  // Padding is removed only after everything is decrypted, so 32 input bytes need 32 of output
  // even if 20 remain.
  if (output == nullptr || outputCapacity <= 0 || outputCapacity < inputLength) {
    return KIV_ERR_CAPACITY;
  }
  return aes_crypt(type, longtermKey.keyBytes, KIV_KEY_BYTES_SIZE, input, inputLength, output,
                   outputCapacity, 0);
}
