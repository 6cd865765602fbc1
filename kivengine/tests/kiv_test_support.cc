/*
 * Gives the engine's tests their fixed inputs, hex conversion, reference RSA operations and
 * protection of the global key record. The RSA helpers build a private context from hex constants,
 * so a test can open what the engine encrypted, provided BuiltInKeyIsTestKey holds. Packed keys
 * and AES ciphertexts are made with the engine's own routines and serve as input to its other
 * calls. SavedLongtermKey copies the record on construction and writes it back on destruction, so
 * it must be created before a test changes the key.
 */
#include "kiv_test_support.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "kiv_internal.h"
#include "test_rsa_key.h"

Bytes FromHex(const std::string& hex) {
  Bytes out;
  // An odd last digit is dropped: "abc" gives the single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(buf, sizeof(buf), "%02x", data[i]);
    s += buf;
  }
  return s;
}

Bytes Counting(size_t n, uint8_t start) {
  Bytes b(n);
  // Values wrap after 255, so Counting(257, 1) ends with 255, 0, 1.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

int LoadTestRsaPrivateKey(mbedtls_rsa_context* ctx) {
  mbedtls_rsa_init(ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  const Bytes n = FromHex(kTestRsaModulusHex);
  const Bytes d = FromHex(kTestRsaPrivateExponentHex);
  const Bytes p = FromHex(kTestRsaPrimePHex);
  const Bytes q = FromHex(kTestRsaPrimeQHex);
  // Big-endian 65537, the public exponent.
  const uint8_t e[3] = {1, 0, 1};
  int ret = mbedtls_rsa_import_raw(ctx, n.data(), n.size(), p.data(), p.size(), q.data(),
                                   q.size(), d.data(), d.size(), e, sizeof(e));
  // Each step runs only if the one before succeeded, and the first error is returned. The context
  // is initialised in either case, so the caller frees it after a failure too.
  if (ret == 0) ret = mbedtls_rsa_complete(ctx);
  if (ret == 0) ret = mbedtls_rsa_check_privkey(ctx);
  return ret;
}

bool BuiltInKeyIsTestKey() {
  const Bytes n = FromHex(kTestRsaModulusHex);
  // The lengths are compared first, so memcmp never reads past the shorter modulus.
  return get_RSA_n_len() == static_cast<int32_t>(n.size()) &&
         memcmp(get_RSA_n(), n.data(), n.size()) == 0;
}

int CountingRng(void* state, unsigned char* out, size_t n) {
  auto* next = static_cast<uint8_t*>(state);
  for (size_t i = 0; i < n; ++i) {
    // After 255 the counter wraps to 0 and is moved on to 1. PKCS#1 v1.5 encryption padding must
    // not contain zero bytes.
    if (*next == 0) *next = 1;  // never a zero byte
    out[i] = (*next)++;
  }
  return 0;
}

Bytes TestRsaRawDecrypt(const uint8_t* ciphertext) {
  mbedtls_rsa_context ctx;
  Bytes block(256);
  uint8_t rngState = 1;
  EXPECT_EQ(LoadTestRsaPrivateKey(&ctx), 0);
  EXPECT_EQ(mbedtls_rsa_private(&ctx, CountingRng, &rngState, ciphertext, block.data()), 0);
  mbedtls_rsa_free(&ctx);
  return block;
}

SavedLongtermKey::SavedLongtermKey() {
  // The header gives the size as a plain 72, so a change to KlKeyRecord stops the build here
  // instead of saving part of the record.
  static_assert(sizeof(bytes) == sizeof(KlKeyRecord));
  memcpy(bytes, &longtermKey, sizeof(bytes));
}

SavedLongtermKey::~SavedLongtermKey() { memcpy(&longtermKey, bytes, sizeof(bytes)); }

Bytes TestPackedKey(uint8_t type) {
  Bytes p(59);
  KivPutLe64(p.data(), 0x1122334455667788ull);
  for (int i = 0; i < 32; ++i) p[8 + i] = static_cast<uint8_t>(0xa0 + i);
  KivPutLe16(p.data() + 40, 0x0203);
  p[42] = type;
  KivPutLe64(p.data() + 43, 0x8877665544332211ull);
  KivPutLe64(p.data() + 51, 0x0102030405060708ull);
  return p;
}

Bytes AesEncryptWith(uint32_t type, const Bytes& password, const Bytes& plain) {
  const int32_t n = static_cast<int32_t>(plain.size());
  Bytes out(static_cast<size_t>(aes_encryption_length(n)));
  const int32_t r = aes_crypt(type, password.data(), static_cast<int32_t>(password.size()),
                              plain.data(), n, out.data(), static_cast<int32_t>(out.size()), 1);
  // Fails the calling test if the output does not fill the buffer exactly.
  EXPECT_EQ(r, static_cast<int32_t>(out.size()));
  return out;
}
