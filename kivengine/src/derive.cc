// SHA-1 and the key and IV derivation of aes_crypt.
#include <mbedtls/sha1.h>

#include "kiv_internal.h"

namespace {

constexpr int kDigestSize = 20;
constexpr int kHashesPerBlock = 5;

}  // namespace

int KivSha1(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
            const uint8_t* c, size_t cLength, uint8_t digest[20]) {
  mbedtls_sha1_context ctx;
  mbedtls_sha1_init(&ctx);
  int ret = mbedtls_sha1_starts_ret(&ctx);
  if (ret == 0 && aLength > 0) ret = mbedtls_sha1_update_ret(&ctx, a, aLength);
  if (ret == 0 && bLength > 0) ret = mbedtls_sha1_update_ret(&ctx, b, bLength);
  if (ret == 0 && cLength > 0) ret = mbedtls_sha1_update_ret(&ctx, c, cLength);
  if (ret == 0) ret = mbedtls_sha1_finish_ret(&ctx, digest);
  mbedtls_sha1_free(&ctx);  // wipes the context
  return ret == 0 ? 0 : -1;
}

// Block i of the derivation is D_i = SHA-1^5(D_{i-1} || password || salt),
// with D_0 empty. Key bytes are taken first, then IV bytes, from the front of
// each block in turn.
int KivDeriveKeyIv(const uint8_t* password, size_t passwordLength, const uint8_t salt[8],
                   int32_t keyLength, uint8_t* key, uint8_t iv[16]) {
  uint8_t block[kDigestSize];
  int32_t keyDone = 0;
  int32_t ivDone = 0;
  bool first = true;
  int result = 0;
  while (keyDone < keyLength || ivDone < KIV_AES_IV_SIZE) {
    if (KivSha1(first ? nullptr : block, first ? 0 : kDigestSize, password, passwordLength,
                salt, KIV_SALT_SIZE, block) != 0) {
      result = -1;
      break;
    }
    first = false;
    for (int i = 1; i < kHashesPerBlock && result == 0; ++i) {
      if (KivSha1(block, kDigestSize, nullptr, 0, nullptr, 0, block) != 0) result = -1;
    }
    if (result != 0) break;
    int32_t taken = 0;
    while (keyDone < keyLength && taken < kDigestSize) key[keyDone++] = block[taken++];
    while (ivDone < KIV_AES_IV_SIZE && taken < kDigestSize) iv[ivDone++] = block[taken++];
  }
  KivWipe(block, sizeof(block));
  return result;
}
