// Encryption under the built-in RSA public key, PKCS#1 version 1.5.
#include <mbedtls/bignum.h>

#include "kiv_internal.h"

namespace {

// Encrypts short messages under a key compiled into the engine. RsaEncrypt and the two size
// queries each build a context on the stack, load the key into it and free it before returning, so
// no RSA state outlives a call. RsaEncrypt checks its arguments, then RSA_public_enc opens a fresh
// generator and passes it on for the padding bytes.
constexpr int32_t kBuiltInKeyVersion = 1;
// Two leading bytes, at least eight nonzero padding bytes and a zero separator; a 256-byte modulus
// would leave 245 bytes for the message.
constexpr int32_t kPkcs1Overhead = 11;

// Loads the built-in key into a fresh context; 0 or -1. The caller frees ctx.
int LoadBuiltInKey(mbedtls_rsa_context* ctx) {
  mbedtls_rsa_init(ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  return get_RSA_key(0, ctx);
}

}  // namespace

const uint8_t* get_RSA_n(void) { return kRsaPublicModulus; }
int32_t get_RSA_n_len(void) { return KIV_RSA_MODULUS_SIZE; }
int32_t get_RSA_key_version(void) { return kBuiltInKeyVersion; }

// A request for the private key is refused only after the modulus and exponent are in ctx, so ctx
// is partly filled on that failure.
int32_t get_RSA_key(int32_t privateKey, mbedtls_rsa_context* ctx) {
  if (ctx == nullptr) return -1;
  if (mbedtls_mpi_read_binary(&ctx->N, kRsaPublicModulus, KIV_RSA_MODULUS_SIZE) != 0 ||
      mbedtls_mpi_read_binary(&ctx->E, kRsaPublicExponent, sizeof(kRsaPublicExponent)) != 0) {
    return -1;
  }
  if (privateKey != 0) return -1;  // the engine holds only the public half
  // Rounds bits up to whole bytes: 2041 and 2048 bits both give 256. The size functions read this
  // field, so it must be set before they are used.
  ctx->len = (mbedtls_mpi_bitlen(&ctx->N) + 7) / 8;
  return 0;
}

int32_t RSA_ciphertext_size(const mbedtls_rsa_context* ctx) {
  return static_cast<int32_t>(ctx->len);
}

int32_t RSA_plaintext_max_size(const mbedtls_rsa_context* ctx) {
  const int32_t size = RSA_ciphertext_size(ctx);
  return size <= 0 ? -1 : size - kPkcs1Overhead;
}

int32_t KivRsaPublicEncWithRng(int32_t length, const uint8_t* input, uint8_t* output,
                               mbedtls_rsa_context* ctx,
                               int (*rng)(void* state, unsigned char* out, size_t n),
                               void* rngState) {
  if (length < 0 || input == nullptr || output == nullptr) return KIV_ERR_RSA_CRYPT;
  if (mbedtls_rsa_pkcs1_encrypt(ctx, rng, rngState, MBEDTLS_RSA_PUBLIC,
                                static_cast<size_t>(length), input, output) != 0) {
    return KIV_ERR_RSA_CRYPT;
  }
  return RSA_ciphertext_size(ctx);
}

int32_t RSA_public_enc(int32_t length, const uint8_t* input, uint8_t* output,
                       mbedtls_rsa_context* ctx) {
  KivDrbg rng;
  // The generator opens before the arguments are checked, so a seeding failure is reported first.
  if (KivDrbgOpen(&rng) != 0) return KIV_ERR_RSA_RNG;
  const int32_t result =
      KivRsaPublicEncWithRng(length, input, output, ctx, mbedtls_ctr_drbg_random, &rng.drbg);
  KivDrbgClose(&rng);
  return result;
}

int32_t RsaKeyVersion(void) { return kBuiltInKeyVersion; }

int32_t RsaPlaintextMaxSize(void) {
  mbedtls_rsa_context ctx;
  const int32_t result = LoadBuiltInKey(&ctx) == 0 ? RSA_plaintext_max_size(&ctx) : -1;
  mbedtls_rsa_free(&ctx);
  return result;
}

int32_t RsaCiphertextSize(void) {
  mbedtls_rsa_context ctx;
  const int32_t result = LoadBuiltInKey(&ctx) == 0 ? RSA_ciphertext_size(&ctx) : -1;
  mbedtls_rsa_free(&ctx);
  return result;
}

int32_t RsaEncrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                   int32_t outputCapacity) {
  mbedtls_rsa_context ctx;
  int32_t result = 0;
  // The order of the checks decides which code is returned when several things are wrong: key,
  // then input, then capacity. LoadBuiltInKey initializes ctx before it can fail, so the free
  // below is valid on every path.
  if (LoadBuiltInKey(&ctx) != 0 || mbedtls_rsa_check_pubkey(&ctx) != 0) {
    result = KIV_ERR_RSA_KEY;
  } else if (input == nullptr || inputLength < 1 || inputLength > RSA_plaintext_max_size(&ctx)) {
    result = KIV_ERR_ARGUMENT;
  } else if (output == nullptr || outputCapacity <= 0 ||
             outputCapacity < RSA_ciphertext_size(&ctx)) {
    result = KIV_ERR_CAPACITY;
  } else {
    result = RSA_public_enc(inputLength, input, output, &ctx);
  }
  mbedtls_rsa_free(&ctx);
  return result;
}

int32_t RsaDecrypt(const uint8_t* input, int32_t inputLength, uint8_t* output,
                   int32_t outputCapacity) {
  // Decryption is not offered: the engine holds no private key.
  return -1;
}
