// The long-term key record: field access, the local key, the packed form and
// data encryption under the key.
#include <string.h>

#include <gtest/gtest.h>

#include "kiv_internal.h"
#include "kiv_test_support.h"

namespace {

class LongtermKey : public testing::Test {
 protected:
  // There is no SetUp, so each test must put the record into a known state itself.
  SavedLongtermKey saved_;
};

TEST_F(LongtermKey, FreeWipesEverything) {
  // The record is filled first, so that the zeros checked below are the work of KlKeyFree.
  SetFakeKlKey(5, 6);
  SetKlKeyUID_u(7);
  EXPECT_EQ(KlKeyFree(), 0);
  EXPECT_EQ(GetKlKeyIsValid(), 0);
  EXPECT_EQ(GetKlKeyID(), 0u);
  EXPECT_EQ(GetKlKeyVersion(), 0);
  EXPECT_EQ(GetKlKeyType(), 0);
  EXPECT_EQ(GetKlKeyUID_u(), 0u);
  EXPECT_EQ(GetKlKeyUID_l(), 0u);
  EXPECT_EQ(Bytes(longtermKey.keyBytes, longtermKey.keyBytes + 32), Bytes(32, 0));
  // -5 is a marker: a refused token must leave the caller's length untouched.
  int32_t length = -5;
  EXPECT_EQ(GenKeyValidation(1, &length), nullptr);
  EXPECT_EQ(length, -5);
}

TEST_F(LongtermKey, FakeKeyIsALocalRandomKey) {
  // The two halves differ throughout, so swapped or truncated UID fields would show.
  SetFakeKlKey(0xaaaa0000bbbb1111ull, 0x2222cccc3333ddddull);
  EXPECT_EQ(GetKlKeyIsValid(), 1);
  EXPECT_EQ(GetKlKeyType(), 1);
  EXPECT_EQ(GetKlKeyID(), 0u);
  EXPECT_EQ(GetKlKeyVersion(), 0);
  EXPECT_EQ(GetKlKeyUID_u(), 0xaaaa0000bbbb1111ull);
  EXPECT_EQ(GetKlKeyUID_l(), 0x2222cccc3333ddddull);
  // The low bit of the first key byte is set, which rules out an all-zero key. It is checked again
  // after a second draw, since a plain random byte would pass half the time.
  EXPECT_EQ(longtermKey.keyBytes[0] & 1, 1);
  const Bytes first(longtermKey.keyBytes, longtermKey.keyBytes + 32);
  SetFakeKlKey(1, 2);
  EXPECT_NE(Bytes(longtermKey.keyBytes, longtermKey.keyBytes + 32), first);
  EXPECT_EQ(longtermKey.keyBytes[0] & 1, 1);
}

TEST_F(LongtermKey, SettersChangeOneFieldEach) {
  SetFakeKlKey(1, 2);
  const KlKeyRecord before = longtermKey;
  // The setter returns its argument unchanged, but the record keeps only the low byte: 0x102 is
  // stored as 2.
  EXPECT_EQ(SetEncType(0x102), 0x102);
  EXPECT_EQ(GetKlKeyType(), 2);
  EXPECT_EQ(SetEncType(7), 7);  // no range check
  EXPECT_EQ(GetKlKeyType(), 7);
  EXPECT_EQ(SetKlKeyUID_u(0xfedcba9876543210ull), 0xfedcba9876543210ull);
  EXPECT_EQ(SetKlKeyUID_l(42), 42u);
  EXPECT_EQ(GetKlKeyUID_u(), 0xfedcba9876543210ull);
  EXPECT_EQ(GetKlKeyUID_l(), 42u);
  SetKlKeyInvalid();
  EXPECT_EQ(GetKlKeyIsValid(), 0);
  EXPECT_EQ(memcmp(longtermKey.keyBytes, before.keyBytes, 32), 0);
  // The debug flag and the dump change nothing that can be observed.
  const KlKeyRecord now = longtermKey;
  // The flag is narrowed in the same way, so 0x101 is returned while debug becomes 1.
  EXPECT_EQ(SetDebug(0x101), 0x101);
  EXPECT_EQ(debug, 1);
  DumpLongtermKey();
  EXPECT_EQ(memcmp(&now, &longtermKey, sizeof(now)), 0);
}

TEST_F(LongtermKey, PackedRecordIsLittleEndianAndExactly59Bytes) {
  KlKeyFree();
  const Bytes packed = TestPackedKey(4);
  // Parsing goes into a local record, so these checks do not depend on the global one.
  KlKeyRecord record = {};
  EXPECT_EQ(set_Longterm_Key(packed.data(), 58, &record), -1);
  EXPECT_EQ(set_Longterm_Key(packed.data(), 60, &record), -1);
  EXPECT_EQ(set_Longterm_Key(nullptr, 59, &record), -1);
  // The three refused calls must not have marked the record valid.
  EXPECT_EQ(record.valid, 0);
  ASSERT_EQ(set_Longterm_Key(packed.data(), 59, &record), 0);
  EXPECT_EQ(record.valid, 1);
  EXPECT_EQ(record.keyId, 0x1122334455667788ull);
  EXPECT_EQ(record.keyBytes[0], 0xa0);
  EXPECT_EQ(record.keyBytes[31], 0xbf);
  EXPECT_EQ(record.keyVersion, 0x0203);
  EXPECT_EQ(record.encType, 4);
  EXPECT_EQ(record.uidUpper, 0x8877665544332211ull);
  EXPECT_EQ(record.uidLower, 0x0102030405060708ull);
  // Reading from offset 1 of a nine-byte buffer makes the address odd for a normally aligned
  // allocation, so the conversion must not rely on alignment.
  Bytes unaligned(9);
  KivPutLe64(unaligned.data() + 1, 0x0807060504030201ull);
  EXPECT_EQ(binary_2_int64(unaligned.data() + 1), 0x0807060504030201ull);
}

TEST_F(LongtermKey, AesEncryptAndDecryptChecks) {
  SetFakeKlKey(1, 2);
  const Bytes in = Counting(32, 0);
  Bytes out(48);
  // A whole number of blocks still gains a full padding block, so 16 bytes need 32.
  EXPECT_EQ(AesEncryptMemSize(16), 32);
  EXPECT_EQ(AesEncrypt(in.data(), 16, out.data(), 31, 1), KIV_ERR_CAPACITY);
  EXPECT_EQ(AesEncrypt(in.data(), 16, out.data(), 0, 1), KIV_ERR_CAPACITY);
  EXPECT_EQ(AesEncrypt(in.data(), 16, out.data(), -32, 1), KIV_ERR_CAPACITY);
  EXPECT_EQ(AesEncrypt(in.data(), 16, nullptr, 32, 1), KIV_ERR_CAPACITY);
  EXPECT_EQ(AesEncrypt(nullptr, 16, out.data(), 32, 1), KIV_ERR_ARGUMENT);
  EXPECT_EQ(AesEncrypt(in.data(), 0, out.data(), 32, 1), KIV_ERR_ARGUMENT);
  EXPECT_EQ(AesEncrypt(in.data(), -1, out.data(), 32, 1), KIV_ERR_ARGUMENT);
  // Padding INT32_MAX bytes would take 2147483648, one more than an int32_t holds. The call must
  // refuse before it reads, as the input has only 32 bytes.
  EXPECT_EQ(AesEncrypt(in.data(), INT32_MAX, out.data(), INT32_MAX, 1), KIV_ERR_CAPACITY);
  // 0 and 5 are the values just outside the accepted types 1 to 4.
  for (uint32_t type : {0u, 5u}) {
    EXPECT_EQ(AesEncrypt(in.data(), 16, out.data(), 32, type), KIV_ERR_ARGUMENT);
    EXPECT_EQ(AesDecrypt(in.data(), 32, out.data(), 32, type), KIV_ERR_ARGUMENT);
  }
  ASSERT_EQ(AesEncrypt(in.data(), 16, out.data(), 32, 1), 32);
  Bytes back(32);
  // The plaintext would fit, but the capacity must cover the whole input.
  EXPECT_EQ(AesDecrypt(out.data(), 32, back.data(), 31, 1), KIV_ERR_CAPACITY);
  EXPECT_EQ(AesDecrypt(out.data(), 0, back.data(), 32, 1), KIV_ERR_ARGUMENT);
  EXPECT_EQ(AesDecrypt(nullptr, 32, back.data(), 32, 1), KIV_ERR_ARGUMENT);
  EXPECT_EQ(AesDecrypt(out.data(), 32, back.data(), 0, 1), KIV_ERR_CAPACITY);
  // 20 bytes pass the length and capacity checks but are not whole blocks, so the error comes from
  // the AES layer.
  EXPECT_EQ(AesDecrypt(out.data(), 20, back.data(), 32, 1), KIV_AES_ERR_DECRYPT);
  ASSERT_EQ(AesDecrypt(out.data(), 32, back.data(), 32, 1), 16);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), Bytes(in.begin(), in.begin() + 16));
}

TEST_F(LongtermKey, DataEncryptionUsesTheKeyBytesWhateverFlagAndType) {
  SetFakeKlKey(1, 2);
  const Bytes in = Counting(37, 3);
  for (uint32_t type = 1; type <= 4; ++type) {
    Bytes expected(48), out(48);
    // The expected ciphertext is made directly from the key bytes, before the flag and type are
    // spoiled; 37 bytes pad to 48.
    ASSERT_EQ(aes_crypt(type, longtermKey.keyBytes, 32, in.data(), 37, expected.data(), 48, 1), 48);
    SetKlKeyInvalid();
    // Type 9 would be refused as an argument, so success shows that the type passed in is used and
    // the record's is ignored.
    SetEncType(9);
    ASSERT_EQ(AesEncrypt(in.data(), 37, out.data(), 48, type), 48);
    EXPECT_EQ(out, expected);
    Bytes back(48);
    // The return value is the plaintext length without padding, 37, although the output needs room
    // for 48.
    EXPECT_EQ(AesDecrypt(out.data(), 48, back.data(), 48, type), 37);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 37), in);
  }
}

}  // namespace
