// Helpers shared by the engine's tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <mbedtls/rsa.h>

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
Bytes Counting(size_t n, uint8_t start);  // start, start + 1, ...

// The TEST key pair with its private half, in a fresh PKCS#1 v1.5 context.
// Returns 0 or an mbed TLS error; the caller frees the context.
int LoadTestRsaPrivateKey(mbedtls_rsa_context* ctx);
// True when the build's built-in modulus is the TEST key's.
bool BuiltInKeyIsTestKey();
// A generator for tests: the bytes 1, 2, .., 255, 1, .. from *state (a
// uint8_t), never zero.
int CountingRng(void* state, unsigned char* out, size_t n);
// Raw RSA private operation with the TEST key: the padded block of a ciphertext.
Bytes TestRsaRawDecrypt(const uint8_t* ciphertext);

// A 59-byte packed key record with distinct fields: ID 0x1122334455667788,
// key bytes a0..bf, version 0x0203, the given type, UID halves
// 0x8877665544332211 and 0x0102030405060708.
Bytes TestPackedKey(uint8_t type);
// aes_crypt encryption, with the output sized for it.
Bytes AesEncryptWith(uint32_t type, const Bytes& password, const Bytes& plain);

// Holds the process-wide long-term key of one test and restores it after.
struct SavedLongtermKey {
  SavedLongtermKey();
  ~SavedLongtermKey();
  uint8_t bytes[72];
};
