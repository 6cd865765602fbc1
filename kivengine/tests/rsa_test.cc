// Encryption under the built-in RSA public key: sizes, argument checks and the
// PKCS #1 v1.5 block structure.
#include <string.h>

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include "kiv_internal.h"
#include "kiv_test_support.h"
#include "test_rsa_key.h"

namespace {

// Checks that block is 00 02 PS 00 message with PS at least 8 non-zero bytes.
void ExpectPkcs1Block(const Bytes& block, const Bytes& message) {
  // Fatal assertions in this helper return only from the helper, so the calling test carries on.
  // The size is checked first because the indexing below relies on 256 bytes.
  ASSERT_EQ(block.size(), 256u);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  // Index of the zero that ends the padding. A 16-byte message gives 239, so the padding is bytes
  // 2 to 238. A 245-byte message gives 10, the smallest value that still leaves eight padding
  // bytes.
  const size_t psEnd = 256 - message.size() - 1;
  ASSERT_GE(psEnd, 10u);
  for (size_t i = 2; i < psEnd; ++i) ASSERT_NE(block[i], 0) << "padding byte " << i;
  EXPECT_EQ(block[psEnd], 0x00);
  EXPECT_EQ(Bytes(block.begin() + static_cast<long>(psEnd) + 1, block.end()), message);
}

// Frees the context in the destructor, so a fatal assertion that leaves a test early still
// releases it.
struct RsaContext {
  RsaContext() { mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE); }
  ~RsaContext() { mbedtls_rsa_free(&ctx); }
  mbedtls_rsa_context ctx;
};

TEST(Rsa, SizesOfTheBuiltInKey) {
  // One byte more than the 2048-bit modulus: a leading zero, as a DER integer has when the top bit
  // is set.
  EXPECT_EQ(get_RSA_n_len(), 257);
  EXPECT_EQ(get_RSA_n()[0], 0);
  EXPECT_GE(get_RSA_n()[1], 0x80);  // a full 2048-bit number
  EXPECT_EQ(get_RSA_key_version(), 1);
  EXPECT_EQ(RsaKeyVersion(), 1);
  // 256 minus 11: the bytes 00, 02 and 00 plus at least eight bytes of padding.
  EXPECT_EQ(RsaPlaintextMaxSize(), 245);
  EXPECT_EQ(RsaCiphertextSize(), 256);
  RsaContext rsa;
  ASSERT_EQ(get_RSA_key(0, &rsa.ctx), 0);
  EXPECT_EQ(RSA_ciphertext_size(&rsa.ctx), 256);
  EXPECT_EQ(RSA_plaintext_max_size(&rsa.ctx), 245);
  RsaContext priv;
  EXPECT_EQ(get_RSA_key(1, &priv.ctx), -1);
  // Initialised but without a modulus. The result must be the error -1, not the -11 that a length
  // of 0 minus 11 would give.
  RsaContext empty;
  EXPECT_EQ(RSA_plaintext_max_size(&empty.ctx), -1);
}

TEST(Rsa, EncryptChecksLengthsAndCapacity) {
  // One byte above the limit, so the oversized call below still has a real buffer behind its
  // length. The 245-byte calls use a prefix of it.
  const Bytes in = Counting(246, 1);
  Bytes out(256);
  EXPECT_EQ(RsaEncrypt(in.data(), 245, out.data(), 256), 256);
  Bytes out2(256);
  EXPECT_EQ(RsaEncrypt(in.data(), 245, out2.data(), 256), 256);
  EXPECT_NE(out, out2);  // random padding
  EXPECT_EQ(RsaEncrypt(in.data(), 246, out.data(), 256), KIV_ERR_ARGUMENT);
  EXPECT_EQ(RsaEncrypt(in.data(), 0, out.data(), 256), KIV_ERR_ARGUMENT);
  EXPECT_EQ(RsaEncrypt(in.data(), -1, out.data(), 256), KIV_ERR_ARGUMENT);
  EXPECT_EQ(RsaEncrypt(nullptr, 16, out.data(), 256), KIV_ERR_ARGUMENT);
  // With valid input, an unusable output is a capacity error, and that includes a null output
  // pointer, which is not reported as an argument error.
  EXPECT_EQ(RsaEncrypt(in.data(), 16, out.data(), 255), KIV_ERR_CAPACITY);
  EXPECT_EQ(RsaEncrypt(in.data(), 16, out.data(), 0), KIV_ERR_CAPACITY);
  EXPECT_EQ(RsaEncrypt(in.data(), 16, nullptr, 256), KIV_ERR_CAPACITY);
  EXPECT_EQ(RsaDecrypt(out.data(), 256, out2.data(), 256), -1);
  EXPECT_EQ(RsaDecrypt(nullptr, 0, nullptr, 0), -1);
}

TEST(Rsa, Pkcs1StructureUnderTheTestKeyPair) {
  const Bytes n = FromHex(kTestRsaModulusHex);
  // Big-endian 0x010001, which is 65537.
  const uint8_t e[3] = {1, 0, 1};
  // From the shortest message to the longest allowed. At 245 the padding is 256 - 3 - 245 = 8
  // bytes, its minimum.
  for (size_t length : {1u, 16u, 100u, 245u}) {
    SCOPED_TRACE(length);
    RsaContext rsa;
    // Only N and E are imported. The null factors and private exponent leave a public key, which
    // mbedtls_rsa_complete must accept before the context is used.
    ASSERT_EQ(mbedtls_rsa_import_raw(&rsa.ctx, n.data(), n.size(), nullptr, 0, nullptr, 0,
                                     nullptr, 0, e, 3), 0);
    ASSERT_EQ(mbedtls_rsa_complete(&rsa.ctx), 0);
    const Bytes message = Counting(length, 200);
    Bytes ct(256);
    ASSERT_EQ(RSA_public_enc(static_cast<int32_t>(length), message.data(), ct.data(), &rsa.ctx),
              256);
    ExpectPkcs1Block(TestRsaRawDecrypt(ct.data()), message);
  }
}

TEST(Rsa, BuiltInKeyEncryptsTheKnownPaddedBlock) {
  // With a generator of known bytes, the ciphertext must be EM^65537 mod N for
  // EM = 00 02 PS 00 M, computed here with the big-number layer alone.
  const Bytes message = Counting(16, 0x30);
  RsaContext rsa;
  ASSERT_EQ(get_RSA_key(0, &rsa.ctx), 0);
  uint8_t state = 1;
  Bytes ct(256);
  ASSERT_EQ(KivRsaPublicEncWithRng(16, message.data(), ct.data(), &rsa.ctx, CountingRng, &state),
            256);

  Bytes em(256);
  // The leading zero keeps EM below N, whose top byte is at least 0x80, so the modular power loses
  // nothing.
  em[0] = 0;
  em[1] = 2;
  // A second state with the same start value, because the encryption above has already been handed
  // the first one.
  uint8_t expectState = 1;
  // 237 padding bytes at offsets 2 to 238, followed by the zero at 239 and the message from 240.
  // The comparison holds only if the encryption draws the same bytes in the same order.
  CountingRng(&expectState, em.data() + 2, 256 - 3 - 16);
  em[256 - 17] = 0;
  memcpy(em.data() + 256 - 16, message.data(), 16);
  mbedtls_mpi m, r, nn, ee;
  mbedtls_mpi_init(&m);
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&nn);
  mbedtls_mpi_init(&ee);
  ASSERT_EQ(mbedtls_mpi_read_binary(&m, em.data(), em.size()), 0);
  ASSERT_EQ(mbedtls_mpi_read_binary(&nn, get_RSA_n(), 257), 0);
  ASSERT_EQ(mbedtls_mpi_lset(&ee, 65537), 0);
  ASSERT_EQ(mbedtls_mpi_exp_mod(&r, &m, &ee, &nn, nullptr), 0);
  Bytes expected(256);
  // Pads on the left with zeros to 256 bytes, so a result with small leading bytes still lines up
  // with the ciphertext.
  ASSERT_EQ(mbedtls_mpi_write_binary(&r, expected.data(), expected.size()), 0);
  mbedtls_mpi_free(&m);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&nn);
  mbedtls_mpi_free(&ee);
  EXPECT_EQ(ToHex(ct), ToHex(expected));
}

TEST(Rsa, RsaEncryptDecryptsUnderTheTestKey) {
  // The raw decryption helper works with the test key pair, so it can open this ciphertext only
  // when the built-in key is that key.
  if (!BuiltInKeyIsTestKey()) GTEST_SKIP() << "built with the service's key";
  const Bytes message = Counting(245, 9);
  Bytes ct(256);
  ASSERT_EQ(RsaEncrypt(message.data(), 245, ct.data(), 256), 256);
  ExpectPkcs1Block(TestRsaRawDecrypt(ct.data()), message);
}

}  // namespace
