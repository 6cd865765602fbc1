// Key and cipher engine: the exported C interface of libKivEngine_mbed_jni.
//
// Contract shared by every call:
//  - Every call returns a signed 32-bit result: 0 or an output length on
//    success, a small negative number naming the failure. Nothing logs.
//  - Outputs are written only as far as the stated output length; callers
//    size output buffers as each call states (the validating calls check the
//    capacity they are given, the lower-level calls do not).
//  - The engine keeps one process-wide long-term key (`longtermKey`) and one
//    process-wide HMAC result buffer; it takes no lock, so its caller
//    serialises calls.
//  - Secrets (key bytes, derived keys, passwords, decrypted payloads) are
//    wiped from every working buffer before it is released.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mbedtls/rsa.h>

#ifndef BEX_EXPORT
#define BEX_EXPORT __attribute__((visibility("default")))
#endif

// ---- Sizes of the formats ----------------------------------------------------
enum : int32_t {
  KIV_AES_BLOCK_SIZE = 16,
  KIV_AES_IV_SIZE = 16,
  KIV_KEY_BYTES_SIZE = 32,            // key bytes of the long-term key
  KIV_SALT_SIZE = 8,                  // key-derivation salt
  KIV_RSA_MODULUS_SIZE = 257,         // built-in modulus, leading zero byte included
  KIV_RSA_CIPHERTEXT_SIZE = 256,
  KIV_RSA_PLAINTEXT_MAX_SIZE = 245,
  KIV_HMAC_MD5_SIZE = 16,
  KIV_BLOB_RANDOM_SIZE = 257,         // R, the first blob field
  KIV_BLOB_PAYLOAD_SIZE = 80,         // record image + HMAC of R
  KIV_BLOB_RECORD_IMAGE_SIZE = 64,
  KIV_BLOB_CIPHERTEXT_SIZE = 96,      // AES-256-CBC of the payload
  KIV_BLOB_SIZE = 374,                // as KlKeyGet writes it
  KIV_PACKED_KEY_SIZE = 59,           // KlKeyPackedRecord
  KIV_VALIDATION_REQUEST_SIZE = 16,
  KIV_VALIDATION_TOKEN_SIZE = 288,
  KIV_CORRECT_REPLY_PLAIN_SIZE = 4,
  KIV_FAILED_REPLY_PLAIN_SIZE = 68,
};

// ---- Encryption types ---------------------------------------------------------
enum : uint32_t {
  KIV_ENC_AES_128_CBC = 1,
  KIV_ENC_AES_256_CBC = 2,
  KIV_ENC_AES_128_CTR = 3,
  KIV_ENC_AES_256_CTR = 4,
};

struct EncTypeInfo {
  const char* name;
  int32_t keyLength;
  int32_t ivLength;
  uint32_t type;
};

// ---- Result codes -------------------------------------------------------------
enum : int32_t {
  // aes_crypt
  KIV_AES_ERR_SETKEY_ENC = -1,     // encryption key schedule (or key derivation) failed
  KIV_AES_ERR_ENC_BLOCKS = -2,     // encrypting the whole blocks failed
  KIV_AES_ERR_ENC_FINAL = -3,      // encrypting the final padded block failed
  KIV_AES_ERR_SETKEY_DEC = -4,     // key schedule (or key derivation) failed while decrypting
  KIV_AES_ERR_DECRYPT = -5,        // decryption failed (CBC length not a multiple of 16)
  KIV_AES_ERR_PAD_VALUE = -6,      // last byte 0, above 16 or above the input length; empty input
  KIV_AES_ERR_PAD_BYTES = -7,      // padding bytes differ from the padding value
  KIV_AES_ERR_TYPE = -19,          // type outside 1..4
  // validating calls
  KIV_ERR_CAPACITY = -1,           // output capacity too small or not positive
  KIV_ERR_ARGUMENT = -2,           // null input, bad type, bad length; blob field out of bounds
  KIV_ERR_HMAC = -51,
  KIV_ERR_RSA_CRYPT = -32,
  KIV_ERR_RSA_KEY = -33,
  KIV_ERR_RSA_RNG = -99,
  KIV_ERR_BLOB_RANDOM_LENGTH = -71,
  KIV_ERR_BLOB_HMAC = -72,
  KIV_ERR_BLOB_CHECKSUM_LENGTH = -73,
  KIV_ERR_BLOB_CHECKSUM = -74,
  KIV_ERR_BLOB_PAYLOAD_LENGTH = -75,
  KIV_ERR_NO_MEMORY = -90,         // a working buffer or Java array could not be had
  KIV_ERR_REPLY_LENGTH = -100,
  KIV_ERR_REPLY_VALUE = -101,
};

// ---- The long-term key --------------------------------------------------------
// In memory; the blob stores it as a 64-byte image written field by field.
struct KlKeyRecord {
  uint8_t valid;                   // 1 when the record holds a usable key
  uint64_t keyId;
  uint8_t keyBytes[32];            // the secret; password of every derivation under the key
  uint16_t keyVersion;
  uint8_t encType;                 // EncryptionType of the validation token
  uint64_t uidUpper;
  uint64_t uidLower;
};
static_assert(sizeof(KlKeyRecord) == 72);
static_assert(offsetof(KlKeyRecord, keyId) == 8);
static_assert(offsetof(KlKeyRecord, keyBytes) == 16);
static_assert(offsetof(KlKeyRecord, keyVersion) == 48);
static_assert(offsetof(KlKeyRecord, encType) == 50);
static_assert(offsetof(KlKeyRecord, uidUpper) == 56);
static_assert(offsetof(KlKeyRecord, uidLower) == 64);

extern "C" {

BEX_EXPORT extern KlKeyRecord longtermKey;
BEX_EXPORT extern uint8_t debug;
BEX_EXPORT extern const EncTypeInfo kEncTypeTable[4];

// ---- Cipher core primitives ---------------------------------------------------
BEX_EXPORT int32_t getLibEngineVersion(void);  // 1
// 0; -1 the generator cannot be seeded; -2 drawing failed (or length negative).
BEX_EXPORT int32_t get_rand_bytes(uint8_t* buffer, int32_t length);
// n - (n rem 16) + 16; -1 when that does not fit in 32 bits.
BEX_EXPORT int32_t aes_encryption_length(int32_t n);
// Encrypts (PKCS#7 padded, aes_encryption_length(n) bytes written) or
// decrypts (up to n bytes written; returns the plaintext length) under the key
// and IV derived from the password. The capacity argument is not checked.
// Encrypting an input whose padded length does not fit in 32 bits (2^31 - 16
// bytes or more) returns -2 before anything is read.
BEX_EXPORT int32_t aes_crypt(uint32_t type, const uint8_t* password, int32_t passwordLength,
                             const uint8_t* input, int32_t inputLength, uint8_t* output,
                             int32_t outputCapacity, int32_t encrypt);
// Pointer to the process-wide 16-byte result, or null; each call overwrites it.
BEX_EXPORT const uint8_t* HMAC_MD5(const uint8_t* key, int32_t keyLength, const uint8_t* data,
                                   int32_t dataLength);
BEX_EXPORT uint32_t adler32_calc(const uint8_t* data, int32_t length);
BEX_EXPORT int32_t RSA_ciphertext_size(const mbedtls_rsa_context* ctx);
BEX_EXPORT int32_t RSA_plaintext_max_size(const mbedtls_rsa_context* ctx);
BEX_EXPORT int32_t RSA_public_enc(int32_t length, const uint8_t* input, uint8_t* output,
                                  mbedtls_rsa_context* ctx);
BEX_EXPORT const uint8_t* get_RSA_n(void);
BEX_EXPORT int32_t get_RSA_n_len(void);
BEX_EXPORT int32_t get_RSA_key_version(void);
BEX_EXPORT int32_t get_RSA_key(int32_t privateKey, mbedtls_rsa_context* ctx);

// ---- Validating calls without the long-term key ---------------------------------
BEX_EXPORT int32_t HmacMd5(const uint8_t* key, int32_t keyLength, const uint8_t* data,
                           int32_t dataLength, uint8_t* output, int32_t outputCapacity);
BEX_EXPORT int32_t Adler32(const uint8_t* data, int32_t length, uint8_t* output,
                           uint32_t outputCapacity);
BEX_EXPORT int32_t RsaKeyVersion(void);
BEX_EXPORT int32_t RsaPlaintextMaxSize(void);
BEX_EXPORT int32_t RsaCiphertextSize(void);
BEX_EXPORT int32_t RsaEncrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                              int32_t outputCapacity);
BEX_EXPORT int32_t RsaDecrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                              int32_t outputCapacity);  // always -1

// ---- Record access --------------------------------------------------------------
BEX_EXPORT int32_t GetKlKeyIsValid(void);
BEX_EXPORT uint64_t GetKlKeyID(void);
BEX_EXPORT int32_t GetKlKeyVersion(void);
BEX_EXPORT int32_t GetKlKeyType(void);
BEX_EXPORT uint64_t GetKlKeyUID_u(void);
BEX_EXPORT uint64_t GetKlKeyUID_l(void);
BEX_EXPORT uint64_t SetKlKeyUID_u(uint64_t value);
BEX_EXPORT uint64_t SetKlKeyUID_l(uint64_t value);
BEX_EXPORT int32_t SetEncType(int32_t type);  // low byte stored, no range check
BEX_EXPORT void SetKlKeyInvalid(void);
BEX_EXPORT int32_t KlKeyFree(void);           // whole record wiped; 0
BEX_EXPORT int32_t SetDebug(int32_t flag);
BEX_EXPORT void dumpBinary(const void* buffer, int32_t length);  // no effect
BEX_EXPORT void DumpLongtermKey(void);                           // no effect
BEX_EXPORT uint64_t binary_2_int64(const uint8_t* bytes);        // little-endian, unaligned
// -1 unless length is 59; else unpacks the KlKeyPackedRecord, valid = 1, 0.
BEX_EXPORT int32_t set_Longterm_Key(const uint8_t* packed, int32_t length, KlKeyRecord* record);

// ---- Key making and wrapping ----------------------------------------------------
BEX_EXPORT void SetFakeKlKey(uint64_t uidUpper, uint64_t uidLower);
// A new blob from malloc with its length in *outLength, or null. The caller
// wipes and frees it.
BEX_EXPORT uint8_t* KlKeyGet(int32_t* outLength);
// 0 with longtermKey restored; -2, -71..-75, an aes_crypt code or -90. On any
// failure longtermKey stays as it was.
BEX_EXPORT int32_t KlKeyAlloc(const uint8_t* blob, uint32_t blobLength);

// ---- Data under the long-term key ----------------------------------------------
BEX_EXPORT int32_t AesEncryptMemSize(int32_t n);
BEX_EXPORT int32_t AesEncrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                              int32_t outputCapacity, uint32_t type);
BEX_EXPORT int32_t AesDecrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                              int32_t outputCapacity, uint32_t type);

// ---- Key validation -------------------------------------------------------------
// A new 288-byte token from malloc with its length in *outLength, or null.
BEX_EXPORT uint8_t* GenKeyValidation(int32_t sequence, int32_t* outLength);
// 0 key confirmed; -100 wrong plaintext length; -101 wrong answer; an
// aes_crypt code; -90. Changes nothing.
BEX_EXPORT int32_t ChkKeyValidationCorrect(int32_t type, int32_t sequence, const uint8_t* reply,
                                           int32_t replyLength);
// 0 new key installed (type forced to 1); -100; -101 wrong sequence number; an
// aes_crypt code; -90. On failure longtermKey stays as it was.
BEX_EXPORT int32_t ChkKeyValidationFailed(int32_t type, int32_t sequence, int32_t mask,
                                          const uint8_t* reply, int32_t replyLength);

}  // extern "C"
