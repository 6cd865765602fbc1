// What the engine's sources share and no other component may include.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include "kiv/kiv_engine.h"

// Built-in values, set by the build (see kivengine/CMakeLists.txt).
extern const uint8_t kKeyDerivationSalt[KIV_SALT_SIZE];
extern const uint8_t kRsaPublicModulus[KIV_RSA_MODULUS_SIZE];
extern const uint8_t kRsaPublicExponent[3];
extern const char kDrbgPersonalization[64];  // 63 bytes used, no terminator
constexpr size_t kDrbgPersonalizationLength = 63;
// 1 when the build runs on the test key, salt and answer rule.
extern const int kKivBuiltWithTestKey;

// The 32-bit answer that the service and the engine both derive from a
// sequence number (a rule of the build).
uint32_t KivExpectedAnswer(int32_t sequence);

// A CTR_DRBG seeded from the default entropy collector with the
// personalization text. KivDrbgOpen returns 0 or -1 and leaves both contexts
// released on failure; KivDrbgClose releases them.
struct KivDrbg {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
};
int KivDrbgOpen(KivDrbg* rng);
void KivDrbgClose(KivDrbg* rng);

// SHA-1 of the concatenation of up to three byte strings; 0 or -1.
int KivSha1(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
            const uint8_t* c, size_t cLength, uint8_t digest[20]);

// The key and IV derivation: SHA-1 EVP_BytesToKey with 8 salt bytes and five
// hashes per block. Writes keyLength key bytes and 16 IV bytes; 0 or -1.
int KivDeriveKeyIv(const uint8_t* password, size_t passwordLength, const uint8_t salt[8],
                   int32_t keyLength, uint8_t* key, uint8_t iv[16]);

// aes_crypt with an explicit key and IV (no derivation). Same padding, modes
// and result codes; type 1..4.
int32_t KivAesCryptKeyIv(uint32_t type, const uint8_t* key, const uint8_t iv[16],
                         const uint8_t* input, int32_t inputLength, uint8_t* output,
                         int32_t encrypt);
// aes_crypt with an explicit salt.
int32_t KivAesCryptSalted(uint32_t type, const uint8_t salt[8], const uint8_t* password,
                          int32_t passwordLength, const uint8_t* input, int32_t inputLength,
                          uint8_t* output, int32_t encrypt);

// RSA_public_enc with a caller-supplied generator for the padding bytes:
// the ciphertext size, or -32.
int32_t KivRsaPublicEncWithRng(int32_t length, const uint8_t* input, uint8_t* output,
                               mbedtls_rsa_context* ctx,
                               int (*rng)(void* state, unsigned char* out, size_t n),
                               void* rngState);

// Little-endian stores and loads.
inline void KivPutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void KivPutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void KivPutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t KivGetLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t KivGetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t KivGetLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Constant-time comparison; 0 when equal.
int KivMemDiff(const uint8_t* a, const uint8_t* b, size_t n);
// Wipes memory in a way the compiler keeps.
void KivWipe(void* p, size_t n);
