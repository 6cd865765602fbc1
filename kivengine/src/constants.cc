// Constant tables of the engine and its small memory helpers.
#include <mbedtls/platform_util.h>

#include "kiv_internal.h"

// Holds the engine's constant tables and the helpers that wipe and compare memory. Rows must stay
// in type order, since aes_crypt.cc looks up a key length at index type - 1.
const EncTypeInfo kEncTypeTable[4] = {
    {"EVP_aes_128_cbc", 16, 16, KIV_ENC_AES_128_CBC},
    {"EVP_aes_256_cbc", 32, 16, KIV_ENC_AES_256_CBC},
    {"EVP_aes_128_ctr", 16, 16, KIV_ENC_AES_128_CTR},
    {"EVP_aes_256_ctr", 32, 16, KIV_ENC_AES_256_CTR},
};

const uint8_t kRsaPublicExponent[3] = {0x01, 0x00, 0x01};

// Personalization data of every random generator the engine seeds.
const char kDrbgPersonalization[64] =
    "Device key engine: random bytes for keys, blobs and RSA padding";
static_assert(sizeof("Device key engine: random bytes for keys, blobs and RSA padding") - 1 ==
              kDrbgPersonalizationLength);

int32_t getLibEngineVersion(void) { return 1; }

// Uses mbedtls because a plain memset on a dying buffer may be optimized away.
void KivWipe(void* p, size_t n) {
  if (p != nullptr && n > 0) mbedtls_platform_zeroize(p, n);
}

// Zero means equal; the loop runs to n wherever the first difference lies.
int KivMemDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff;
}
