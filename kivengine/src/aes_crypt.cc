// AES in CBC and CTR mode with PKCS#7 padding, under a key and IV derived from
// a password.
#include <string.h>

#include <mbedtls/aes.h>

#include "kiv_internal.h"

namespace {

// Runs AES over caller buffers through mbedtls, with PKCS#7 padding in CTR mode as well as CBC. A
// password call enters at aes_crypt, which adds the fixed salt; KivAesCryptSalted derives key and
// IV, and KivAesCryptKeyIv picks Encrypt or Decrypt. The result is the number of bytes produced or
// an error code. The type has to be checked before KeyLengthOf sees it, because it becomes a table
// index.
bool IsCbcType(uint32_t type) { return type == KIV_ENC_AES_128_CBC || type == KIV_ENC_AES_256_CBC; }
bool IsKnownType(uint32_t type) { return type >= KIV_ENC_AES_128_CBC && type <= KIV_ENC_AES_256_CTR; }
// Types count from 1 and table rows from 0, so a type that failed IsKnownType would read outside
// the table.
int32_t KeyLengthOf(uint32_t type) { return kEncTypeTable[type - 1].keyLength; }

int32_t Encrypt(uint32_t type, const uint8_t* key, const uint8_t ivIn[16], const uint8_t* input,
                int32_t n, uint8_t* output) {
  if (n < 0 || output == nullptr || (input == nullptr && n > 0)) return KIV_AES_ERR_ENC_BLOCKS;
  // The result must be a 32-bit length: inputs of 2^31 - 16 bytes or more
  // are refused before anything is read.
  const int32_t outputLength = aes_encryption_length(n);
  if (outputLength < 0) return KIV_AES_ERR_ENC_BLOCKS;
  const int32_t rem = n % KIV_AES_BLOCK_SIZE;
  const int32_t whole = n - rem;
  uint8_t iv[KIV_AES_IV_SIZE];
  uint8_t last[KIV_AES_BLOCK_SIZE];
  uint8_t stream[KIV_AES_BLOCK_SIZE];
  size_t offset = 0;
  memcpy(iv, ivIn, sizeof(iv));
  // The tail is saved before any output is written, so it survives when input and output are the
  // same buffer.
  if (rem > 0) memcpy(last, input + whole, static_cast<size_t>(rem));
  // Padding is never empty. For n = 20, rem is 4 and twelve bytes of value 12 follow; for n = 32,
  // rem is 0 and a whole extra block of sixteen 16s is added.
  memset(last + rem, KIV_AES_BLOCK_SIZE - rem, static_cast<size_t>(KIV_AES_BLOCK_SIZE - rem));

  int32_t result = outputLength;
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  const size_t wholeSize = static_cast<size_t>(whole);
  if (mbedtls_aes_setkey_enc(&aes, key, static_cast<unsigned>(KeyLengthOf(type) * 8)) != 0) {
    result = KIV_AES_ERR_SETKEY_ENC;
  } else if (IsCbcType(type)) {
    // mbedtls leaves the last ciphertext block in iv, so the second call continues the chain and
    // the two calls equal one pass over the padded message.
    if (mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, wholeSize, iv, input, output) != 0) {
      result = KIV_AES_ERR_ENC_BLOCKS;
    } else if (mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, KIV_AES_BLOCK_SIZE, iv, last,
                                     output + whole) != 0) {
      result = KIV_AES_ERR_ENC_FINAL;
    }
  } else {
    // Here iv is the running counter; it, offset and stream carry over into the call for the last
    // block.
    if (mbedtls_aes_crypt_ctr(&aes, wholeSize, &offset, iv, stream, input, output) != 0) {
      result = KIV_AES_ERR_ENC_BLOCKS;
    } else if (mbedtls_aes_crypt_ctr(&aes, KIV_AES_BLOCK_SIZE, &offset, iv, stream, last,
                                     output + whole) != 0) {
      result = KIV_AES_ERR_ENC_FINAL;
    }
  }
  mbedtls_aes_free(&aes);  // wipes the key schedule
  KivWipe(iv, sizeof(iv));
  KivWipe(last, sizeof(last));
  KivWipe(stream, sizeof(stream));
  return result;
}

int32_t Decrypt(uint32_t type, const uint8_t* key, const uint8_t ivIn[16], const uint8_t* input,
                int32_t n, uint8_t* output) {
  if (n < 0 || (n > 0 && (input == nullptr || output == nullptr))) return KIV_AES_ERR_DECRYPT;
  // An empty input has no padding byte to read.
  if (n == 0) return KIV_AES_ERR_PAD_VALUE;
  uint8_t iv[KIV_AES_IV_SIZE];
  uint8_t stream[KIV_AES_BLOCK_SIZE];
  size_t offset = 0;
  memcpy(iv, ivIn, sizeof(iv));
  const unsigned keyBits = static_cast<unsigned>(KeyLengthOf(type) * 8);
  const size_t size = static_cast<size_t>(n);

  int32_t result = 0;
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  if (IsCbcType(type)) {
    // mbedtls refuses a CBC length that is not a multiple of 16, which ends as
    // KIV_AES_ERR_DECRYPT.
    if (mbedtls_aes_setkey_dec(&aes, key, keyBits) != 0) {
      result = KIV_AES_ERR_SETKEY_DEC;
    } else if (mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, size, iv, input, output) != 0) {
      result = KIV_AES_ERR_DECRYPT;
    }
  } else {
    // CTR makes the same key stream in both directions, so decryption also needs the encryption
    // key schedule. The error code still names the decrypt side.
    if (mbedtls_aes_setkey_enc(&aes, key, keyBits) != 0) {
      result = KIV_AES_ERR_SETKEY_DEC;
    } else if (mbedtls_aes_crypt_ctr(&aes, size, &offset, iv, stream, input, output) != 0) {
      result = KIV_AES_ERR_DECRYPT;
    }
  }
  mbedtls_aes_free(&aes);
  KivWipe(iv, sizeof(iv));
  KivWipe(stream, sizeof(stream));
  if (result != 0) return result;

  const int32_t pad = output[n - 1];
  // The test against n matters in CTR mode, where short inputs get this far: with n = 5 and a last
  // byte of 9, the loop below would start before the buffer.
  if (pad < 1 || pad > KIV_AES_BLOCK_SIZE || pad > n) return KIV_AES_ERR_PAD_VALUE;
  uint8_t diff = 0;
  // Differences are gathered over the whole padding without an early exit. For n = 32 and pad =
  // 12, bytes 20 to 31 must all be 12, and the result is 20.
  for (int32_t i = n - pad; i < n; ++i) diff |= static_cast<uint8_t>(output[i] ^ pad);
  if (diff != 0) return KIV_AES_ERR_PAD_BYTES;
  return n - pad;
}

}  // namespace

int32_t aes_encryption_length(int32_t n) {
  // The sum is done in 64 bits because it can pass INT32_MAX: n = 2147483640 gives 2147483648,
  // reported as -1. A negative n is not caught here (-5 gives 16), so Encrypt tests the sign
  // first.
  const int64_t length = static_cast<int64_t>(n) - n % KIV_AES_BLOCK_SIZE + KIV_AES_BLOCK_SIZE;
  return length > INT32_MAX ? -1 : static_cast<int32_t>(length);
}

int32_t KivAesCryptKeyIv(uint32_t type, const uint8_t* key, const uint8_t iv[16],
                         const uint8_t* input, int32_t inputLength, uint8_t* output,
                         int32_t encrypt) {
  if (!IsKnownType(type)) return KIV_AES_ERR_TYPE;
  return encrypt != 0 ? Encrypt(type, key, iv, input, inputLength, output)
                      : Decrypt(type, key, iv, input, inputLength, output);
}

int32_t KivAesCryptSalted(uint32_t type, const uint8_t salt[8], const uint8_t* password,
                          int32_t passwordLength, const uint8_t* input, int32_t inputLength,
                          uint8_t* output, int32_t encrypt) {
  if (!IsKnownType(type)) return KIV_AES_ERR_TYPE;
  const int32_t keyFailure = encrypt != 0 ? KIV_AES_ERR_SETKEY_ENC : KIV_AES_ERR_SETKEY_DEC;
  if (passwordLength < 0 || (password == nullptr && passwordLength > 0)) return keyFailure;
  uint8_t key[32];
  uint8_t iv[KIV_AES_IV_SIZE];
  // Preset so that a failed derivation is reported like a failed key setup in the same direction.
  int32_t result = keyFailure;
  if (KivDeriveKeyIv(password, static_cast<size_t>(passwordLength), salt, KeyLengthOf(type), key,
                     iv) == 0) {
    result = KivAesCryptKeyIv(type, key, iv, input, inputLength, output, encrypt);
  }
  KivWipe(key, sizeof(key));
  KivWipe(iv, sizeof(iv));
  return result;
}

int32_t aes_crypt(uint32_t type, const uint8_t* password, int32_t passwordLength,
                  const uint8_t* input, int32_t inputLength, uint8_t* output,
                  int32_t outputCapacity, int32_t encrypt) {
  (void)outputCapacity;  // sized by every caller, as the contract says
  return KivAesCryptSalted(type, kKeyDerivationSalt, password, passwordLength, input, inputLength,
                           output, encrypt);
}
