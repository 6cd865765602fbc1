// The key blob: format, round trip, and refusal of every damaged blob with the
// record left as it was.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "kiv_internal.h"
#include "kiv_test_support.h"

namespace {

// KlKeyGet returns a heap buffer that the caller must free. A null result is recorded as a test
// failure and becomes an empty vector, so callers that index the blob should check its size first.
Bytes TakeBlob() {
  int32_t length = 0;
  uint8_t* blob = KlKeyGet(&length);
  EXPECT_NE(blob, nullptr);
  if (blob == nullptr) return {};
  Bytes out(blob, blob + length);
  // The buffer is wiped before it is freed, because the key can be recovered from a blob.
  KivWipe(blob, static_cast<size_t>(length));
  free(blob);
  return out;
}

// Calls KlKeyAlloc on an exact-size heap copy, so that ASan sees any read past it.
int32_t Restore(const Bytes& blob) {
  // An empty blob still gets one allocated byte, so KlKeyAlloc sees a non-null pointer with size 0
  // and the length check is what gets tested.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[blob.size() > 0 ? blob.size() : 1]);
  if (!blob.empty()) memcpy(copy.get(), blob.data(), blob.size());
  return KlKeyAlloc(copy.get(), static_cast<uint32_t>(blob.size()));
}

// Flattens the global record so that tests can compare its state before and after with ==. The
// last range runs from uidUpper to the end of the struct, so it takes in whatever is laid out
// there.
Bytes RecordBytes() {
  const auto* p = reinterpret_cast<const uint8_t*>(&longtermKey);
  // Fields only: the record's padding is not part of its value.
  Bytes b;
  b.push_back(longtermKey.valid);
  b.insert(b.end(), p + offsetof(KlKeyRecord, keyId), p + offsetof(KlKeyRecord, keyId) + 8);
  b.insert(b.end(), longtermKey.keyBytes, longtermKey.keyBytes + 32);
  b.insert(b.end(), p + offsetof(KlKeyRecord, keyVersion), p + offsetof(KlKeyRecord, keyVersion) + 3);
  b.insert(b.end(), p + offsetof(KlKeyRecord, uidUpper), p + sizeof(KlKeyRecord));
  return b;
}

// Builds a blob around a payload of our choosing, with consistent checksum.
Bytes BlobAround(const Bytes& random, const Bytes& payload) {
  Bytes password(random.size());
  // The password is the random value XOR the modulus, byte by byte. The bound of 257 keeps the
  // read inside the modulus when the random value is longer; such extra password bytes would stay
  // zero.
  for (size_t i = 0; i < random.size() && i < 257; ++i) password[i] = random[i] ^ get_RSA_n()[i];
  const Bytes ct = AesEncryptWith(2, password, payload);
  Bytes blob;
  blob.reserve(16 + random.size() + ct.size() + 1);
  blob.resize(4);
  // The order is random length, random, ciphertext length, ciphertext, checksum length 4,
  // checksum, a word holding 1, and one zero byte. Integers are little-endian.
  KivPutLe32(blob.data(), static_cast<uint32_t>(random.size()));
  blob.insert(blob.end(), random.begin(), random.end());
  Bytes word(4);
  KivPutLe32(word.data(), static_cast<uint32_t>(ct.size()));
  blob.insert(blob.end(), word.begin(), word.end());
  blob.insert(blob.end(), ct.begin(), ct.end());
  KivPutLe32(word.data(), 4);
  blob.insert(blob.end(), word.begin(), word.end());
  // The checksum covers the ciphertext, not the plaintext or the random value.
  KivPutLe32(word.data(), adler32_calc(ct.data(), static_cast<int32_t>(ct.size())));
  blob.insert(blob.end(), word.begin(), word.end());
  KivPutLe32(word.data(), 1);
  blob.insert(blob.end(), word.begin(), word.end());
  blob.push_back(0);
  return blob;
}

class KeyBlob : public testing::Test {
 protected:
  // saved_ is constructed with the fixture, before SetUp runs, so it captures the process-wide
  // record before KlKeyFree clears it.
  void SetUp() override {
    KlKeyFree();
    const Bytes packed = TestPackedKey(3);
    ASSERT_EQ(set_Longterm_Key(packed.data(), 59, &longtermKey), 0);
  }
  SavedLongtermKey saved_;
};

TEST_F(KeyBlob, FormatOfTheWrittenBlob) {
  const Bytes blob = TakeBlob();
  // 374 is 4 + 257 + 4 + 96 + 4 + 4 + 4 + 1. The 96 is an 80-byte payload plus a full 16-byte
  // padding block.
  ASSERT_EQ(blob.size(), 374u);
  EXPECT_EQ(KivGetLe32(&blob[0]), 257u);
  EXPECT_EQ(KivGetLe32(&blob[261]), 96u);
  EXPECT_EQ(KivGetLe32(&blob[361]), 4u);
  EXPECT_EQ(KivGetLe32(&blob[365]), adler32_calc(&blob[265], 96));
  EXPECT_EQ(KivGetLe32(&blob[369]), 1u);
  EXPECT_EQ(blob[373], 0);
}

TEST_F(KeyBlob, RoundTripRestoresTheSameRecord) {
  const Bytes before = RecordBytes();
  const Bytes a = TakeBlob();
  const Bytes b = TakeBlob();
  EXPECT_NE(a, b);  // fresh R each time
  // The record is cleared before each restore, so a match with the earlier bytes can only come
  // from the blob.
  KlKeyFree();
  ASSERT_EQ(Restore(a), 0);
  EXPECT_EQ(RecordBytes(), before);
  KlKeyFree();
  ASSERT_EQ(Restore(b), 0);
  EXPECT_EQ(RecordBytes(), before);
  // Trailing bytes after the four fields are not part of the blob.
  Bytes longer = a;
  longer.push_back(0x55);
  KlKeyFree();
  EXPECT_EQ(Restore(longer), 0);
  EXPECT_EQ(RecordBytes(), before);
}

TEST_F(KeyBlob, InvalidRecordStaysInvalid) {
  SetKlKeyInvalid();
  const Bytes before = RecordBytes();
  const Bytes blob = TakeBlob();
  // A valid record is put in place first, so the test fails if Restore does not carry the cleared
  // valid flag over.
  SetFakeKlKey(9, 9);
  ASSERT_EQ(Restore(blob), 0);
  EXPECT_EQ(GetKlKeyIsValid(), 0);
  EXPECT_EQ(RecordBytes(), before);
}

TEST_F(KeyBlob, EveryFlippedByteIsRefusedAndChangesNothing) {
  const Bytes blob = TakeBlob();
  SetFakeKlKey(3, 4);  // a different record, which must survive every attempt
  const Bytes before = RecordBytes();
  for (size_t i = 0; i < blob.size(); ++i) {
    // Flipping the lowest and the highest bit tries both a small and a large change, which matters
    // most in the length words.
    for (uint8_t bit : {0x01, 0x80}) {
      Bytes bad = blob;
      bad[i] ^= bit;
      const int32_t r = Restore(bad);
      ASSERT_LT(r, 0) << "byte " << i << " bit " << int(bit);
      // A one-byte change shifts the first Adler-32 sum by at most 255, less than the modulus
      // 65521, so a damaged ciphertext cannot keep its checksum.
      if (i >= 265 && i < 361) {
        EXPECT_EQ(r, KIV_ERR_BLOB_CHECKSUM) << i;
      }
      if (i >= 365 && i < 369) {
        EXPECT_EQ(r, KIV_ERR_BLOB_CHECKSUM) << i;
      }
      // The checksum does not cover the random value. A flip there yields a wrong password, and
      // which later check fails depends on what the decryption happens to produce, so several
      // codes are accepted.
      if (i >= 4 && i < 261) {
        EXPECT_TRUE(r == KIV_ERR_BLOB_HMAC || r == KIV_ERR_BLOB_PAYLOAD_LENGTH ||
                    (r >= -7 && r <= -5))
            << i << " gave " << r;
      }
      if (i >= 369) {
        EXPECT_EQ(r, KIV_ERR_ARGUMENT) << i;
      }
      // Checking inside the loop names the byte whose refusal disturbed the record.
      ASSERT_EQ(RecordBytes(), before) << "byte " << i;
    }
  }
}

TEST_F(KeyBlob, EveryShortenedBlobIsRefused) {
  const Bytes blob = TakeBlob();
  SetFakeKlKey(3, 4);
  const Bytes before = RecordBytes();
  // The longest attempt, 373 bytes, lacks only the final zero byte. Even then the answer is an
  // argument error and not a checksum error.
  for (size_t n = 0; n < blob.size(); ++n) {
    ASSERT_EQ(Restore(Bytes(blob.begin(), blob.begin() + static_cast<long>(n))), KIV_ERR_ARGUMENT)
        << n;
  }
  EXPECT_EQ(KlKeyAlloc(nullptr, 0), KIV_ERR_ARGUMENT);
  EXPECT_EQ(KlKeyAlloc(nullptr, 374), KIV_ERR_ARGUMENT);
  EXPECT_EQ(RecordBytes(), before);
}

TEST_F(KeyBlob, OverLongLengthsAreRefused) {
  const Bytes blob = TakeBlob();
  SetFakeKlKey(3, 4);
  const Bytes before = RecordBytes();
  const size_t lengthWords[] = {0, 261, 361, 369};
  for (size_t at : lengthWords) {
    // As signed 32-bit values the first three are -1, the minimum and -4, and adding 4 to the
    // third wraps to 0. The last, 375, is one more than the whole blob.
    for (uint32_t value : {0xffffffffu, 0x80000000u, 0xfffffffcu, 375u}) {
      Bytes bad = blob;
      KivPutLe32(&bad[at], value);
      EXPECT_EQ(Restore(bad), KIV_ERR_ARGUMENT) << at << " " << value;
    }
  }
  EXPECT_EQ(RecordBytes(), before);
}

TEST_F(KeyBlob, EachCheckHasItsCode) {
  const Bytes random = Counting(257, 1);
  Bytes payload(80);
  {
    const Bytes packed = TestPackedKey(1);
    // The payload holds the valid flag at 0, the key ID at 4, the key bytes at 12 and the MAC at
    // 64; the bytes not set here stay zero.
    payload[0] = 1;
    memcpy(&payload[4], packed.data(), 8);
    memcpy(&payload[12], packed.data() + 8, 32);
    // The MAC has an empty key and covers only the random value. It needs the raw call, because
    // HmacMd5 refuses an empty key.
    const uint8_t* mac = HMAC_MD5(nullptr, 0, random.data(), 257);
    ASSERT_NE(mac, nullptr);
    memcpy(&payload[64], mac, 16);
  }
  SetFakeKlKey(3, 4);
  const Bytes before = RecordBytes();

  // The consistent hand-made blob restores.
  {
    // keep puts the fake record back at the end of this scope. Without it the successful restore
    // would break the comparison with before at the end of the test.
    SavedLongtermKey keep;
    EXPECT_EQ(Restore(BlobAround(random, payload)), 0);
    EXPECT_EQ(GetKlKeyID(), 0x1122334455667788ull);
  }
  Bytes wrongMac = payload;
  // Byte 70 lies inside the MAC at 64 to 79. The checksum is computed afterwards, so the blob
  // still reaches the MAC check.
  wrongMac[70] ^= 1;
  EXPECT_EQ(Restore(BlobAround(random, wrongMac)), KIV_ERR_BLOB_HMAC);
  EXPECT_EQ(Restore(BlobAround(random, Bytes(payload.begin(), payload.begin() + 64))),
            KIV_ERR_BLOB_PAYLOAD_LENGTH);
  Bytes longPayload = payload;
  longPayload.resize(96);
  EXPECT_EQ(Restore(BlobAround(random, longPayload)), KIV_ERR_BLOB_PAYLOAD_LENGTH);
  EXPECT_EQ(Restore(BlobAround(Counting(256, 1), payload)), KIV_ERR_BLOB_RANDOM_LENGTH);

  Bytes badChecksumLength = BlobAround(random, payload);
  KivPutLe32(&badChecksumLength[361], 3);
  // One checksum byte goes with the shortened length, so the fields after it still start where the
  // lengths say they do.
  badChecksumLength.erase(badChecksumLength.begin() + 365);
  EXPECT_EQ(Restore(badChecksumLength), KIV_ERR_BLOB_CHECKSUM_LENGTH);

  // A ciphertext that is not whole blocks, with a matching checksum.
  Bytes ragged = BlobAround(random, payload);
  ragged.erase(ragged.begin() + 265);
  KivPutLe32(&ragged[261], 95);
  // Dropping one ciphertext byte moves the checksum from offset 365 to 364.
  KivPutLe32(&ragged[364], adler32_calc(&ragged[265], 95));
  EXPECT_EQ(Restore(ragged), KIV_AES_ERR_DECRYPT);
  // An empty ciphertext: no padding byte to read.
  Bytes empty = BlobAround(random, payload);
  empty.erase(empty.begin() + 265, empty.begin() + 361);
  KivPutLe32(&empty[261], 0);
  // Without the 96 ciphertext bytes the checksum sits at 365 - 96 = 269, and the Adler-32 of no
  // bytes is 1.
  KivPutLe32(&empty[269], 1);
  EXPECT_EQ(Restore(empty), KIV_AES_ERR_PAD_VALUE);
  EXPECT_EQ(RecordBytes(), before);
}

TEST_F(KeyBlob, PublicValuesAloneOpenABlob) {
  // What a holder of a blob can do: the password is R XOR the public modulus,
  // so the key bytes come out without any secret.
  const Bytes blob = TakeBlob();
  Bytes password(257);
  for (int i = 0; i < 257; ++i) password[i] = blob[4 + i] ^ get_RSA_n()[i];
  Bytes plain(96);
  // The blob is opened with type 2 although SetUp gave the record type 3, so the record's type
  // plays no part in it.
  ASSERT_EQ(aes_crypt(2, password.data(), 257, &blob[265], 96, plain.data(), 96, 0), 80);
  EXPECT_EQ(memcmp(&plain[12], longtermKey.keyBytes, 32), 0);
}

}  // namespace
