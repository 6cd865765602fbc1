// HMAC-MD5 (RFC 2202), Adler-32, SHA-1 (FIPS 180 examples) and random bytes.
#include <string.h>

#include <gtest/gtest.h>

#include "kiv_internal.h"
#include "kiv_test_support.h"

namespace {

Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

// Each mac is the full 16-byte digest written as 32 lowercase hex digits, the form ToHex gives.
struct HmacVector {
  Bytes key;
  Bytes data;
  const char* mac;
};

// RFC 2202, section 2: test cases 1 to 7 for HMAC-MD5.
std::vector<HmacVector> Rfc2202() {
  return {
      {Bytes(16, 0x0b), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {Counting(25, 1), Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
      {Bytes(16, 0x0c), Text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {Bytes(80, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Bytes(80, 0xaa),
       Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
}

TEST(HmacMd5, Rfc2202Vectors) {
  for (const HmacVector& v : Rfc2202()) {
    SCOPED_TRACE(v.mac);
    // The raw call hands back a pointer that is read at once and not freed here.
    const uint8_t* mac = HMAC_MD5(v.key.data(), static_cast<int32_t>(v.key.size()),
                                  v.data.data(), static_cast<int32_t>(v.data.size()));
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(ToHex(mac, 16), v.mac);
    // Capacity 17 is one more than the digest needs. The call must write exactly 16 bytes, so the
    // 0xee in out[16] has to survive.
    Bytes out(17, 0xee);
    ASSERT_EQ(HmacMd5(v.key.data(), static_cast<int32_t>(v.key.size()), v.data.data(),
                      static_cast<int32_t>(v.data.size()), out.data(), 17), 0);
    EXPECT_EQ(ToHex(out.data(), 16), v.mac);
    EXPECT_EQ(out[16], 0xee);
  }
}

TEST(HmacMd5, EmptyKeyIsAllowedRawButRefusedByTheValidatingCall) {
  // HMAC-MD5 with an empty key and empty message (computed with
  // `openssl dgst -md5 -hmac ""` on empty input).
  const uint8_t* mac = HMAC_MD5(nullptr, 0, nullptr, 0);
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(ToHex(mac, 16), "74e6f7298a9c2d168935f58c001bad88");
  const Bytes data = Text("data");
  uint8_t out[16] = {};
  // Zero and negative lengths and a null key are argument errors here, although the raw call above
  // accepts a null key of length 0.
  EXPECT_EQ(HmacMd5(data.data(), 0, data.data(), 4, out, 16), KIV_ERR_ARGUMENT);
  EXPECT_EQ(HmacMd5(data.data(), 4, data.data(), 0, out, 16), KIV_ERR_ARGUMENT);
  EXPECT_EQ(HmacMd5(data.data(), -4, data.data(), 4, out, 16), KIV_ERR_ARGUMENT);
  EXPECT_EQ(HmacMd5(nullptr, 4, data.data(), 4, out, 16), KIV_ERR_ARGUMENT);
  // One byte short of the 16-byte digest is a capacity error, and so is a null output whatever
  // capacity is claimed.
  EXPECT_EQ(HmacMd5(data.data(), 4, data.data(), 4, out, 15), KIV_ERR_CAPACITY);
  EXPECT_EQ(HmacMd5(data.data(), 4, data.data(), 4, nullptr, 16), KIV_ERR_CAPACITY);
  // The raw call has no error codes, so it reports a negative length by returning null.
  EXPECT_EQ(HMAC_MD5(data.data(), -1, data.data(), 4), nullptr);
  EXPECT_EQ(HMAC_MD5(data.data(), 4, data.data(), -1), nullptr);
}

TEST(Adler32, KnownValues) {
  // RFC 1950 definition; "Wikipedia" and "abc" are the usual worked examples.
  EXPECT_EQ(adler32_calc(nullptr, 0), 1u);
  const Bytes wiki = Text("Wikipedia");
  EXPECT_EQ(adler32_calc(wiki.data(), 9), 0x11e60398u);
  const Bytes abc = Text("abc");
  // Worked through: a goes 1, 98, 196, 295 (0x127) and b sums 98 + 196 + 295 = 589 (0x24d), which
  // gives 0x024d0127.
  EXPECT_EQ(adler32_calc(abc.data(), 3), 0x024d0127u);
  // 5552 bytes of 0xff: the largest run before the sums must be reduced.
  const Bytes ff(5553, 0xff);
  uint32_t a = 1, b = 0;
  // The reference reduces both sums after each byte, so it cannot overflow. The first byte takes a
  // from 1 to 256 and b from 0 to 256.
  for (uint8_t byte : ff) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(adler32_calc(ff.data(), 5553), (b << 16) | a);
}

TEST(Adler32, ValidatingCall) {
  const Bytes wiki = Text("Wikipedia");
  uint8_t out[5] = {0, 0, 0, 0, 0xee};
  ASSERT_EQ(Adler32(wiki.data(), 9, out, 5), 0);
  // The value 0x11e60398 is stored low byte first as 98 03 e6 11, and the fifth byte keeps its
  // 0xee although the capacity was 5.
  EXPECT_EQ(ToHex(out, 5), "9803e611ee");  // little-endian host order
  // An empty input is refused here, whereas adler32_calc returns 1 for it.
  EXPECT_EQ(Adler32(wiki.data(), 0, out, 4), KIV_ERR_ARGUMENT);
  EXPECT_EQ(Adler32(wiki.data(), -3, out, 4), KIV_ERR_ARGUMENT);
  EXPECT_EQ(Adler32(nullptr, 9, out, 4), KIV_ERR_ARGUMENT);
  EXPECT_EQ(Adler32(wiki.data(), 9, out, 3), KIV_ERR_CAPACITY);
}

TEST(Sha1, Fips180Examples) {
  uint8_t d[20];
  const Bytes abc = Text("abc");
  ASSERT_EQ(KivSha1(abc.data(), 3, nullptr, 0, nullptr, 0, d), 0);
  EXPECT_EQ(ToHex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The three ranges are hashed as one message, so "a", "b" and "c" passed separately must give
  // the digest of "abc".
  ASSERT_EQ(KivSha1(abc.data(), 1, abc.data() + 1, 1, abc.data() + 2, 1, d), 0);
  EXPECT_EQ(ToHex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Three empty ranges are valid and give the SHA-1 of the empty message.
  ASSERT_EQ(KivSha1(nullptr, 0, nullptr, 0, nullptr, 0, d), 0);
  EXPECT_EQ(ToHex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // These 56 bytes plus the 0x80 byte and the 8-byte length need 65 bytes, so the padding spills
  // into a second 64-byte block.
  const Bytes two = Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  ASSERT_EQ(KivSha1(two.data(), two.size(), nullptr, 0, nullptr, 0, d), 0);
  EXPECT_EQ(ToHex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Random, DrawsDifferAndBadArgumentsAreRefused) {
  Bytes a(257), b(257);
  ASSERT_EQ(get_rand_bytes(a.data(), 257), 0);
  ASSERT_EQ(get_rand_bytes(b.data(), 257), 0);
  // Two independent draws of 257 bytes are equal with a chance of 2^-2056, so equality means the
  // generator repeated itself.
  EXPECT_NE(a, b);
  Bytes big(3000, 0);  // more than one generator request
  ASSERT_EQ(get_rand_bytes(big.data(), 3000), 0);
  // The last 16 bytes are checked because a request loop that stopped early would leave them zero.
  EXPECT_NE(Bytes(big.end() - 16, big.end()), Bytes(16, 0));
  // Asking for no bytes succeeds, while a negative count or a null buffer returns -2.
  EXPECT_EQ(get_rand_bytes(a.data(), 0), 0);
  EXPECT_EQ(get_rand_bytes(a.data(), -1), -2);
  EXPECT_EQ(get_rand_bytes(nullptr, 4), -2);
  EXPECT_EQ(getLibEngineVersion(), 1);
}

}  // namespace
