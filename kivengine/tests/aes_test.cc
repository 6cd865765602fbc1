// AES with derived keys: NIST SP 800-38A vectors for the modes, independently
// computed vectors for the derivation, padding and its failures.
#include <string.h>

#include <memory>

#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include "aes_derived_vectors.h"
#include "kiv_internal.h"
#include "kiv_test_support.h"

namespace {

// Checks the AES layer from the inside out. The published vectors go through the explicit-key
// entry, the derived vectors through the explicit-salt entry, and the remaining cases mostly
// through aes_crypt, which uses the salt of the build. Those last cases therefore compare lengths,
// result codes and round trips rather than fixed ciphertext, except for one test that skips itself
// when the salts differ. Types 1 and 2 are CBC and 3 and 4 are CTR, and many tests loop over all
// four.
const Bytes kTestSalt = FromHex("5445535453414c54");

// NIST SP 800-38A, appendix F: F.2.1, F.2.5 (CBC encrypt), F.5.1, F.5.5 (CTR encrypt).
struct NistVector {
  // The strings other than the name are hex. The ciphertext covers the 64 plaintext bytes only,
  // without the padding block that the engine adds.
  const char* name;
  uint32_t type;
  const char* key;
  const char* iv;
  const char* ciphertext;
};
// Four whole blocks, 64 bytes, shared by the four vectors.
constexpr const char* kNistPlaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr NistVector kNistVectors[] = {
    {"F.2.1 CBC-AES128", KIV_ENC_AES_128_CBC, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"F.2.5 CBC-AES256", KIV_ENC_AES_256_CBC,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"F.5.1 CTR-AES128", KIV_ENC_AES_128_CTR, "2b7e151628aed2a6abf7158809cf4f3c",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"F.5.5 CTR-AES256", KIV_ENC_AES_256_CTR,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST(AesModes, NistVectorsAreThePrefixOfThePaddedEncryption) {
  const Bytes plain = FromHex(kNistPlaintext);
  for (const NistVector& v : kNistVectors) {
    SCOPED_TRACE(v.name);
    const Bytes key = FromHex(v.key);
    const Bytes iv = FromHex(v.iv);
    // Room for the padded result: 64 - 64 % 16 + 16 = 80.
    Bytes out(80);
    ASSERT_EQ(KivAesCryptKeyIv(v.type, key.data(), iv.data(), plain.data(), 64, out.data(), 1), 80);
    EXPECT_EQ(ToHex(out.data(), 64), v.ciphertext);
    // The extra block is the padding block, and decryption strips it again.
    Bytes back(80);
    ASSERT_EQ(KivAesCryptKeyIv(v.type, key.data(), iv.data(), out.data(), 80, back.data(), 0), 64);
    EXPECT_EQ(ToHex(back.data(), 64), kNistPlaintext);
    // The return value excludes the padding, but the decrypted padding bytes are still written, so
    // the output buffer needs the full 80 bytes.
    EXPECT_EQ(ToHex(back.data() + 64, 16), "10101010101010101010101010101010");
  }
}

TEST(AesDerivation, IndependentVectors) {
  for (const AesDerivedVector& v : kAesDerivedVectors) {
    SCOPED_TRACE(testing::Message() << "type " << v.type << " password " << v.password);
    const Bytes password = FromHex(v.password);
    const Bytes plain = FromHex(v.plaintext);
    // Types start at 1 and the table at 0, hence the shift; the 32-byte buffer below holds the
    // longest key.
    const int32_t keyLength = kEncTypeTable[v.type - 1].keyLength;
    uint8_t key[32];
    uint8_t iv[16];
    ASSERT_EQ(KivDeriveKeyIv(password.data(), password.size(), kTestSalt.data(), keyLength, key,
                             iv), 0);
    EXPECT_EQ(ToHex(key, keyLength), v.key);
    EXPECT_EQ(ToHex(iv, 16), v.iv);

    const int32_t n = static_cast<int32_t>(plain.size());
    // Sized exactly, so the comparison with the returned length also ties aes_encryption_length to
    // what the cipher really produces.
    Bytes out(aes_encryption_length(n));
    ASSERT_EQ(KivAesCryptSalted(v.type, kTestSalt.data(), password.data(),
                                static_cast<int32_t>(password.size()), plain.data(), n, out.data(),
                                1),
              static_cast<int32_t>(out.size()));
    EXPECT_EQ(ToHex(out), v.ciphertext);
    // As large as the ciphertext, not the plaintext, because decryption writes the padding too.
    Bytes back(out.size());
    ASSERT_EQ(KivAesCryptSalted(v.type, kTestSalt.data(), password.data(),
                                static_cast<int32_t>(password.size()), out.data(),
                                static_cast<int32_t>(out.size()), back.data(), 0),
              n);
    EXPECT_EQ(ToHex(back.data(), plain.size()), v.plaintext);
  }
}

TEST(AesDerivation, BuiltInSaltIsUsedByAesCrypt) {
  // aes_crypt takes no salt argument, so the expected ciphertext holds only if the built-in salt
  // equals the one the vectors were made with.
  if (memcmp(kKeyDerivationSalt, kTestSalt.data(), 8) != 0) {
    GTEST_SKIP() << "built with a product salt; the vectors use the TEST salt";
  }
  for (const AesDerivedVector& v : kAesDerivedVectors) {
    const Bytes password = FromHex(v.password);
    const Bytes plain = FromHex(v.plaintext);
    Bytes out(aes_encryption_length(static_cast<int32_t>(plain.size())));
    ASSERT_GT(aes_crypt(v.type, password.data(), static_cast<int32_t>(password.size()),
                        plain.data(), static_cast<int32_t>(plain.size()), out.data(),
                        static_cast<int32_t>(out.size()), 1), 0);
    EXPECT_EQ(ToHex(out), v.ciphertext);
  }
}

TEST(AesCrypt, EncryptionLength) {
  // The result is n - n % 16 + 16, so a whole number of blocks still grows by one. INT32_MAX - 16
  // leaves remainder 15 and gains 1 byte, giving the largest valid result; INT32_MAX - 15 is a
  // multiple of 16 and would need 2^31.
  const struct { int32_t n, length; } cases[] = {
      {0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {80, 96},
      {INT32_MAX - 16, INT32_MAX - 15}, {INT32_MAX - 15, -1}, {INT32_MAX, -1}};
  for (const auto& c : cases) EXPECT_EQ(aes_encryption_length(c.n), c.length) << c.n;
}

TEST(AesCrypt, SixteenBytesGetAFullPaddingBlock) {
  const Bytes password = Counting(32, 5);
  const Bytes plain = Counting(16, 0);
  for (uint32_t type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    Bytes out(32);
    ASSERT_EQ(aes_crypt(type, password.data(), 32, plain.data(), 16, out.data(), 32, 1), 32);
    Bytes back(32);
    ASSERT_EQ(aes_crypt(type, password.data(), 32, out.data(), 32, back.data(), 32, 0), 16);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), plain);
    // The sixteen padding bytes, each of value 16, remain in the buffer behind the 16 bytes
    // reported.
    EXPECT_EQ(Bytes(back.begin() + 16, back.end()), Bytes(16, 16));
    // Same password and type: same key and IV, so the same ciphertext.
    Bytes again(32);
    ASSERT_EQ(aes_crypt(type, password.data(), 32, plain.data(), 16, again.data(), 32, 1), 32);
    EXPECT_EQ(again, out);
  }
}

TEST(AesCrypt, UnknownTypeIsRefusedInBothDirections) {
  uint8_t in[32] = {};
  uint8_t out[32] = {};
  // The values just below and just above the valid range, and the largest one, which is -1 when
  // read as signed. The lengths and capacities suit each direction, so only the type can cause the
  // refusal.
  for (uint32_t type : {0u, 5u, 0xffffffffu}) {
    EXPECT_EQ(aes_crypt(type, in, 4, in, 16, out, 32, 1), KIV_AES_ERR_TYPE);
    EXPECT_EQ(aes_crypt(type, in, 4, in, 32, out, 32, 0), KIV_AES_ERR_TYPE);
  }
}

TEST(AesCrypt, CbcNeedsWholeBlocksWhileCtrTakesAnyLength) {
  const Bytes password = Counting(32, 1);
  // 20 is one block and 4 bytes, so CBC cannot decrypt it.
  Bytes in(20, 0x33);
  Bytes out(20);
  EXPECT_EQ(aes_crypt(1, password.data(), 32, in.data(), 20, out.data(), 20, 0), KIV_AES_ERR_DECRYPT);
  EXPECT_EQ(aes_crypt(2, password.data(), 32, in.data(), 20, out.data(), 20, 0), KIV_AES_ERR_DECRYPT);
  // A 19-byte CTR text whose plaintext ends in three bytes of value 3 decrypts
  // to 16 bytes: the CTR encryption of 19 bytes starts with the raw stream.
  Bytes plain = Counting(19, 40);
  plain[16] = plain[17] = plain[18] = 3;
  for (uint32_t type : {3u, 4u}) {
    Bytes ct(32);
    // The full encryption pads 19 bytes with thirteen bytes of 13. Passing only the first 19
    // ciphertext bytes back cuts that padding off, so the text's own final 3, 3, 3 is taken as
    // padding: 19 - 3 = 16.
    ASSERT_EQ(aes_crypt(type, password.data(), 32, plain.data(), 19, ct.data(), 32, 1), 32);
    Bytes back(19);
    EXPECT_EQ(aes_crypt(type, password.data(), 32, ct.data(), 19, back.data(), 19, 0), 16);
    // All 19 bytes match, since stripping changes only the returned length and does not erase the
    // padding.
    EXPECT_EQ(back, plain);
  }
}

TEST(AesCrypt, WrongPasswordFailsThePaddingCheck) {
  const Bytes password = Counting(32, 1);
  const Bytes plain = Counting(40, 0);
  for (uint32_t type = 1; type <= 4; ++type) {
    Bytes ct(48);
    ASSERT_EQ(aes_crypt(type, password.data(), 32, plain.data(), 40, ct.data(), 48, 1), 48);
    // Starts at 2 because 1 is the right password. A wrong key yields a random-looking last block,
    // which could pass the check by chance, for example by ending in 1 (about 1 in 256). The
    // passwords are fixed, so the outcome repeats for a given salt.
    for (uint8_t first = 2; first < 10; ++first) {
      const Bytes other = Counting(32, first);
      Bytes back(48);
      const int32_t r = aes_crypt(type, other.data(), 32, ct.data(), 48, back.data(), 48, 0);
      EXPECT_TRUE(r == KIV_AES_ERR_PAD_VALUE || r == KIV_AES_ERR_PAD_BYTES)
          << "type " << type << " password start " << int(first) << " gave " << r;
    }
  }
}

// Decrypts a crafted final plaintext block: a raw CBC/CTR encryption of the
// given bytes (no padding added), then the padding check of aes_crypt.
int32_t DecryptCrafted(uint32_t type, const Bytes& plain) {
  const Bytes key = Counting(32, 9);
  // The same key and IV must serve the raw encryption and the decryption below, or the crafted
  // bytes would not come back. For types 1 and 2 the plaintext must be whole blocks, as mbedTLS
  // CBC adds no padding.
  const Bytes iv = Counting(16, 100);
  Bytes ct(plain.size());
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  // With 128 bits only the first 16 of the 32 key bytes are used.
  const unsigned bits = type == 1 || type == 3 ? 128 : 256;
  mbedtls_aes_setkey_enc(&aes, key.data(), bits);
  // mbedTLS advances the IV in place, so it works on a copy and the original stays intact for the
  // decryption.
  uint8_t ivCopy[16];
  memcpy(ivCopy, iv.data(), 16);
  if (type <= 2) {
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, plain.size(), ivCopy, plain.data(), ct.data());
  } else {
    size_t off = 0;
    uint8_t stream[16];
    mbedtls_aes_crypt_ctr(&aes, plain.size(), &off, ivCopy, stream, plain.data(), ct.data());
  }
  mbedtls_aes_free(&aes);
  Bytes out(plain.size());
  return KivAesCryptKeyIv(type, key.data(), iv.data(), ct.data(),
                          static_cast<int32_t>(ct.size()), out.data(), 0);
}

TEST(AesCrypt, BadPaddingIsRefused) {
  struct Case {
    const char* name;
    Bytes plain;
    int32_t result;
  };
  Bytes zeroPad(16, 7);
  zeroPad[15] = 0;
  // Uses 32 bytes so that 17 still fits inside the input; the refusal then comes from the limit of
  // 16, not from the length.
  Bytes seventeen(32, 17);
  Bytes mixed(16, 4);
  // The last byte, 4, claims indexes 12 to 15. The wrong byte sits at the far end of that range,
  // so a check that stops early would miss it.
  mixed[12] = 5;
  // Valid: the last 16 bytes are padding and 32 - 16 = 16 remain, although those have the value 16
  // as well.
  Bytes allSixteen(32, 16);
  Bytes one(16, 0);
  one[15] = 1;
  const Case cases[] = {
      {"last byte 0", zeroPad, KIV_AES_ERR_PAD_VALUE},
      {"last byte 17", seventeen, KIV_AES_ERR_PAD_VALUE},
      {"padding bytes differ", mixed, KIV_AES_ERR_PAD_BYTES},
      {"sixteen bytes of 16", allSixteen, 16},
      {"one byte of 1", one, 15},
  };
  for (uint32_t type = 1; type <= 4; ++type) {
    for (const Case& c : cases) {
      EXPECT_EQ(DecryptCrafted(type, c.plain), c.result) << c.name << ", type " << type;
    }
  }
  // CTR only: a padding value above the input length.
  EXPECT_EQ(DecryptCrafted(3, Bytes(3, 4)), KIV_AES_ERR_PAD_VALUE);
  // A value equal to the length is still valid and leaves an empty plaintext: 3 - 3 = 0.
  EXPECT_EQ(DecryptCrafted(4, Bytes(3, 3)), 0);
}

TEST(AesCrypt, EmptyAndNegativeInputsAreRefusedWithoutTouchingMemory) {
  const Bytes password = Counting(32, 1);
  for (uint32_t type = 1; type <= 4; ++type) {
    // Heap buffers so that a read before them would be caught by ASan.
    std::unique_ptr<uint8_t[]> in(new uint8_t[1]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[1]);
    // Every encryption yields at least one block, so empty ciphertext has no last byte to take a
    // padding value from.
    EXPECT_EQ(aes_crypt(type, password.data(), 32, in.get(), 0, out.get(), 1, 0),
              KIV_AES_ERR_PAD_VALUE);
    EXPECT_EQ(aes_crypt(type, password.data(), 32, nullptr, 0, nullptr, 0, 0),
              KIV_AES_ERR_PAD_VALUE);
    // -16 is a multiple of 16, so a test for whole blocks alone would let it through to CBC.
    EXPECT_EQ(aes_crypt(type, password.data(), 32, in.get(), -16, out.get(), 1, 0),
              KIV_AES_ERR_DECRYPT);
    EXPECT_EQ(aes_crypt(type, password.data(), 32, in.get(), -1, out.get(), 1, 1),
              KIV_AES_ERR_ENC_BLOCKS);
    // A negative password length is reported as a key setup failure, with a separate code for each
    // direction.
    EXPECT_EQ(aes_crypt(type, password.data(), -1, in.get(), 1, out.get(), 1, 1),
              KIV_AES_ERR_SETKEY_ENC);
    EXPECT_EQ(aes_crypt(type, password.data(), -1, in.get(), 1, out.get(), 1, 0),
              KIV_AES_ERR_SETKEY_DEC);
  }
}

// Encrypting n bytes gives n - n % 16 + 16 bytes; lengths whose result would
// not fit in 32 bits are refused before any byte is read or written.
TEST(AesCrypt, LengthsWhoseOutputExceedsInt32AreRefused) {
  const Bytes password = Counting(32, 1);
  for (uint32_t type = 1; type <= 4; ++type) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[1]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[1]);
    // Starts at the smallest refused length. The output capacity of 1 is too small as well, so the
    // expected code also shows that the length error is the one reported.
    for (int32_t n : {INT32_MAX - 15, INT32_MAX - 1, INT32_MAX}) {
      EXPECT_EQ(aes_crypt(type, password.data(), 32, in.get(), n, out.get(), 1, 1),
                KIV_AES_ERR_ENC_BLOCKS)
          << "type " << type << ", " << n << " bytes";
    }
  }
}

TEST(AesCrypt, EncryptsInPlace) {
  const Bytes password = Counting(7, 1);
  Bytes buf = Counting(48, 3);
  // Grows the buffer for the padding block before the call: 48 bytes of text become 64 of
  // ciphertext.
  buf.resize(64);
  Bytes expected(64);
  // The reference must be made first, because the in-place call overwrites the plaintext that both
  // read.
  ASSERT_EQ(aes_crypt(2, password.data(), 7, buf.data(), 48, expected.data(), 64, 1), 64);
  ASSERT_EQ(aes_crypt(2, password.data(), 7, buf.data(), 48, buf.data(), 64, 1), 64);
  EXPECT_EQ(buf, expected);
}

}  // namespace
