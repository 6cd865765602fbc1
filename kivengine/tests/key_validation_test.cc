// The key validation exchange: token contents, the confirming reply and the
// reply that carries a new key.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "kiv_internal.h"
#include "kiv_test_support.h"

namespace {

// A refused token comes back as an empty vector, which the tests below use as the sign of refusal.
// The buffer from GenKeyValidation is the caller's to free.
Bytes TakeToken(int32_t sequence) {
  int32_t length = 0;
  uint8_t* token = GenKeyValidation(sequence, &length);
  if (token == nullptr) return {};
  Bytes out(token, token + length);
  free(token);
  return out;
}

Bytes KeyBytes() { return Bytes(longtermKey.keyBytes, longtermKey.keyBytes + 32); }

Bytes Le32(uint32_t v) {
  Bytes b(4);
  KivPutLe32(b.data(), v);
  return b;
}

// The plaintext is 59 packed bytes, one filler byte, the sequence number at offset 60 and four
// more filler bytes: 68 in all, which pads to 80.
Bytes FailedReplyPlain(int32_t sequenceField, uint8_t packedType) {
  Bytes plain = TestPackedKey(packedType);
  plain.push_back(0xee);  // byte 59, not examined
  const Bytes seq = Le32(static_cast<uint32_t>(sequenceField));
  plain.insert(plain.end(), seq.begin(), seq.end());
  plain.insert(plain.end(), {0xde, 0xad, 0xbe, 0xef});  // not examined
  return plain;
}

// The password is only four bytes, the mask XOR the expected answer in little-endian order, so
// both sides must agree on mask and sequence.
Bytes RekeyPassword(int32_t mask, int32_t sequence) {
  return Le32(static_cast<uint32_t>(mask) ^ KivExpectedAnswer(sequence));
}

class KeyValidation : public testing::Test {
 protected:
  void SetUp() override {
    KlKeyFree();
    const Bytes packed = TestPackedKey(1);
    ASSERT_EQ(set_Longterm_Key(packed.data(), 59, &longtermKey), 0);
    // A random key, so that nothing below depends on the packed test bytes.
    ASSERT_EQ(get_rand_bytes(longtermKey.keyBytes, 32), 0);
  }
  SavedLongtermKey saved_;
};

TEST_F(KeyValidation, TokenCarriesTheRequestTwice) {
  // A negative number shows that the sign survives the trip through an unsigned word.
  const int32_t sequence = -123456789;
  const Bytes token = TakeToken(sequence);
  // 288 is 32 bytes of AES output, for a 16-byte request and its padding block, followed by 256
  // bytes of RSA output.
  ASSERT_EQ(token.size(), 288u);
  Bytes request(32);
  ASSERT_EQ(aes_crypt(1, longtermKey.keyBytes, 32, token.data(), 32, request.data(), 32, 0), 16);
  request.resize(16);
  EXPECT_EQ(KivGetLe64(&request[0]), 0x1122334455667788ull);
  EXPECT_EQ(static_cast<int32_t>(KivGetLe32(&request[8])), sequence);
  EXPECT_EQ(KivGetLe32(&request[12]), 0u);
  // Opening the RSA half needs the private key, so this part runs only when the build carries the
  // TEST modulus.
  if (BuiltInKeyIsTestKey()) {
    const Bytes block = TestRsaRawDecrypt(&token[32]);
    EXPECT_EQ(Bytes(block.end() - 16, block.end()), request);
    // A PKCS#1 v1.5 block ends with a zero separator and then the message, so for 16 message bytes
    // the separator is at 239.
    EXPECT_EQ(block[256 - 17], 0);
  }
  EXPECT_NE(TakeToken(sequence), token);  // fresh RSA padding
}

TEST_F(KeyValidation, TokenFollowsTheRecordsTypeAndValidity) {
  SetEncType(2);
  const Bytes token = TakeToken(5);
  ASSERT_EQ(token.size(), 288u);
  Bytes request(32);
  EXPECT_EQ(aes_crypt(2, longtermKey.keyBytes, 32, token.data(), 32, request.data(), 32, 0), 16);
  EXPECT_EQ(KivGetLe32(&request[8]), 5u);
  // Types 7 and 0 lie on either side of the range 1 to 4, and neither yields a token.
  SetEncType(7);
  EXPECT_TRUE(TakeToken(5).empty());
  SetEncType(0);
  EXPECT_TRUE(TakeToken(5).empty());
  // The type goes back to a good value first, so the cleared valid flag is the only reason left
  // for the refusal.
  SetEncType(1);
  SetKlKeyInvalid();
  EXPECT_TRUE(TakeToken(5).empty());
  EXPECT_EQ(GenKeyValidation(5, nullptr), nullptr);
}

TEST_F(KeyValidation, ConfirmingReply) {
  const KlKeyRecord before = longtermKey;
  // The cipher type comes from the argument: the record stays at type 1 while replies of types 1
  // to 4 are accepted.
  for (uint32_t type = 1; type <= 4; ++type) {
    for (int32_t sequence : {0, 1, -1, 77, INT32_MIN, INT32_MAX}) {
      const Bytes reply = AesEncryptWith(type, KeyBytes(), Le32(KivExpectedAnswer(sequence)));
      EXPECT_EQ(ChkKeyValidationCorrect(static_cast<int32_t>(type), sequence, reply.data(),
                                        static_cast<int32_t>(reply.size())), 0);
      // The same reply does not answer another sequence number.
      EXPECT_EQ(ChkKeyValidationCorrect(static_cast<int32_t>(type), sequence ^ 1, reply.data(),
                                        static_cast<int32_t>(reply.size())),
                KIV_ERR_REPLY_VALUE);
    }
  }
  const int32_t s = 4242;
  const struct {
    const char* name;
    Bytes plain;
    int32_t result;
  } cases[] = {
      {"answer off by one", Le32(KivExpectedAnswer(s) + 1), KIV_ERR_REPLY_VALUE},
      {"the sequence number itself", Le32(static_cast<uint32_t>(s)), KIV_ERR_REPLY_VALUE},
      {"five bytes", Bytes{1, 2, 3, 4, 5}, KIV_ERR_REPLY_LENGTH},
      {"three bytes", Bytes{1, 2, 3}, KIV_ERR_REPLY_LENGTH},
      {"empty", Bytes{}, KIV_ERR_REPLY_LENGTH},
  };
  for (const auto& c : cases) {
    // An empty plaintext still encrypts to one padding block, so it decrypts properly and fails on
    // its length. A ciphertext of no bytes, tried below, fails on the padding instead.
    const Bytes reply = AesEncryptWith(1, KeyBytes(), c.plain);
    EXPECT_EQ(ChkKeyValidationCorrect(1, s, reply.data(), static_cast<int32_t>(reply.size())),
              c.result) << c.name;
  }
  // Not a reply at all.
  uint8_t junk[20] = {};
  EXPECT_EQ(ChkKeyValidationCorrect(1, s, junk, 20), KIV_AES_ERR_DECRYPT);
  EXPECT_EQ(ChkKeyValidationCorrect(1, s, junk, 0), KIV_AES_ERR_PAD_VALUE);
  EXPECT_EQ(ChkKeyValidationCorrect(1, s, nullptr, 0), KIV_AES_ERR_PAD_VALUE);
  // -16 is a multiple of the block size, so a test for whole blocks alone would let it through.
  EXPECT_EQ(ChkKeyValidationCorrect(1, s, junk, -16), KIV_AES_ERR_DECRYPT);
  EXPECT_EQ(ChkKeyValidationCorrect(9, s, junk, 16), KIV_AES_ERR_TYPE);
  // Neither accepted nor refused replies may touch the record, so it is compared once after all of
  // them.
  EXPECT_EQ(memcmp(&before, &longtermKey, sizeof(before)), 0);
}

TEST_F(KeyValidation, NewKeyReplyInstallsThePackedKeyAsType1) {
  const int32_t sequence = 31337;
  // The top bit is set, so the mask is negative as an int32_t and the XOR has to work on the bit
  // pattern.
  const int32_t mask = static_cast<int32_t>(0x9abcdef0u);
  const Bytes reply =
      AesEncryptWith(3, RekeyPassword(mask, sequence), FailedReplyPlain(sequence, 4));
  ASSERT_EQ(reply.size(), 80u);
  // The record is made invalid first, which shows that the reply is accepted without a valid key
  // and that installing it sets the flag.
  SetKlKeyInvalid();
  ASSERT_EQ(ChkKeyValidationFailed(3, sequence, mask, reply.data(), 80), 0);
  EXPECT_EQ(GetKlKeyIsValid(), 1);
  EXPECT_EQ(GetKlKeyType(), 1);  // whatever the packed type said
  EXPECT_EQ(GetKlKeyID(), 0x1122334455667788ull);
  EXPECT_EQ(GetKlKeyVersion(), 0x0203);
  EXPECT_EQ(GetKlKeyUID_u(), 0x8877665544332211ull);
  EXPECT_EQ(GetKlKeyUID_l(), 0x0102030405060708ull);
  // SetUp put random key bytes in the record, so the counting pattern can only have come from the
  // reply.
  EXPECT_EQ(KeyBytes(), Counting(32, 0xa0));
}

TEST_F(KeyValidation, BadNewKeyRepliesChangeNothing) {
  const int32_t sequence = 8;
  const int32_t mask = 0x01020304;
  const Bytes password = RekeyPassword(mask, sequence);
  const KlKeyRecord before = longtermKey;
  // The 67 and 69 byte plaintexts sit on either side of the required 68. Both still pad to 80
  // bytes, so only the decrypted length tells them apart from a good reply.
  const struct {
    const char* name;
    Bytes reply;
    int32_t result;
  } cases[] = {
      {"expected answer in place of the sequence number",
       AesEncryptWith(1, password,
                      FailedReplyPlain(static_cast<int32_t>(KivExpectedAnswer(sequence)), 1)),
       KIV_ERR_REPLY_VALUE},
      {"other sequence number", AesEncryptWith(1, password, FailedReplyPlain(9, 1)),
       KIV_ERR_REPLY_VALUE},
      {"67 bytes", AesEncryptWith(1, password, Bytes(67, 1)), KIV_ERR_REPLY_LENGTH},
      {"69 bytes", AesEncryptWith(1, password, Bytes(69, 1)), KIV_ERR_REPLY_LENGTH},
      {"not whole blocks", Bytes(79, 1), KIV_AES_ERR_DECRYPT},
      {"empty", Bytes{}, KIV_AES_ERR_PAD_VALUE},
  };
  for (const auto& c : cases) {
    // The extra byte keeps the allocation from being empty when the reply is.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.reply.size() + 1]);
    if (!c.reply.empty()) memcpy(copy.get(), c.reply.data(), c.reply.size());
    EXPECT_EQ(ChkKeyValidationFailed(1, sequence, mask, copy.get(),
                                     static_cast<int32_t>(c.reply.size())), c.result) << c.name;
    EXPECT_EQ(memcmp(&before, &longtermKey, sizeof(before)), 0) << c.name;
  }
  // A reply for another mask or another sequence number does not decrypt to a
  // reply (here: a padding failure, as for any wrong password).
  const Bytes good = AesEncryptWith(1, password, FailedReplyPlain(sequence, 1));
  // The masks change the lowest bit, change a high bit, or leave the expected answer alone as the
  // password.
  for (int32_t otherMask : {mask ^ 1, mask ^ 0x40000000, 0}) {
    const int32_t r = ChkKeyValidationFailed(1, sequence, otherMask, good.data(), 80);
    // Only failure is required, because the check that trips depends on what the wrong password
    // decrypts to.
    EXPECT_NE(r, 0) << otherMask;
  }
  // The right password with the wrong cipher type must fail too.
  EXPECT_NE(ChkKeyValidationFailed(2, sequence, mask, good.data(), 80), 0);
  EXPECT_EQ(memcmp(&before, &longtermKey, sizeof(before)), 0);
}

}  // namespace
