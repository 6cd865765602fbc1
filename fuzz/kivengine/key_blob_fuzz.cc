// Fuzz target: restoring the long-term key from a key blob (KlKeyAlloc).
//
// Input, little-endian:
//   u8 mode      0: the rest of the input is the blob as it stands;
//                1: the blob is framed from the input (below) with a correct
//                   checksum, so that its ciphertext gets decrypted;
//                2: as 1, with a ciphertext made by encrypting a payload from
//                   the input under the blob's own password, so that the
//                   payload checks and the record image are reached
//   u8 flags     bit 0 the key held before is valid; bit 1 (modes 1, 2) a
//                wrong checksum; bit 2 (mode 2) the payload carries the
//                correct HMAC of R; bit 3 (modes 1, 2) the closing field
//                from the input instead of the single zero byte
//   then, for modes 1 and 2:
//   257 bytes    R
//   u8 n         mode 1: ciphertext length 16 n; mode 2: payload length n
//                (80 for the real payload)
//   bytes        mode 1: the ciphertext; mode 2: the payload
//   u8 m, bytes  the closing field's length and bytes (flag bit 3)
//
// Checks: a refused blob leaves the key held before as it was; a blob that
// is accepted gives a record that survives wrapping and restoring again.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "kiv/kiv_engine.h"

namespace {

using bex_fuzz::Check;
using bex_fuzz::FuzzInput;

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutField(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) {
  PutLe32(out, static_cast<uint32_t>(n));
  out.insert(out.end(), bytes, bytes + n);
}

// A record held before the blob is restored: fixed bytes, valid or not.
KlKeyRecord HeldRecord(bool valid) {
  KlKeyRecord r;
  memset(&r, 0, sizeof(r));
  r.valid = valid ? 1 : 0;
  r.keyId = 0x1122334455667788ull;
  for (int i = 0; i < KIV_KEY_BYTES_SIZE; ++i) r.keyBytes[i] = static_cast<uint8_t>(0xA0 + i);
  r.keyVersion = 7;
  r.encType = KIV_ENC_AES_256_CTR;
  r.uidUpper = 0x0102030405060708ull;
  r.uidLower = 0x1112131415161718ull;
  return r;
}

std::vector<uint8_t> FrameBlob(FuzzInput& in, uint8_t mode, uint8_t flags) {
  uint8_t random[KIV_BLOB_RANDOM_SIZE];
  in.Bytes(random, sizeof(random));
  const uint8_t n = in.U8();
  std::vector<uint8_t> cipher;
  if (mode == 1) {
    cipher.resize(16u * n);
    in.Bytes(cipher.data(), cipher.size());
  } else {
    std::vector<uint8_t> payload(n);
    in.Bytes(payload.data(), payload.size());
    if ((flags & 4) && n >= KIV_BLOB_PAYLOAD_SIZE) {
      const uint8_t* mac = HMAC_MD5(nullptr, 0, random, sizeof(random));
      Check(mac != nullptr, "HMAC of R");
      memcpy(payload.data() + KIV_BLOB_RECORD_IMAGE_SIZE, mac, KIV_HMAC_MD5_SIZE);
    }
    uint8_t password[KIV_BLOB_RANDOM_SIZE];
    const uint8_t* modulus = get_RSA_n();
    for (int i = 0; i < KIV_BLOB_RANDOM_SIZE; ++i) {
      password[i] = static_cast<uint8_t>(random[i] ^ modulus[i]);
    }
    cipher.resize(static_cast<size_t>(aes_encryption_length(n)));
    const int32_t len = aes_crypt(KIV_ENC_AES_256_CBC, password, sizeof(password),
                                  payload.empty() ? nullptr : payload.data(), n, cipher.data(),
                                  static_cast<int32_t>(cipher.size()), 1);
    Check(len == static_cast<int32_t>(cipher.size()), "payload encryption");
  }
  uint32_t sum = adler32_calc(cipher.empty() ? nullptr : cipher.data(),
                              static_cast<int32_t>(cipher.size()));
  if (flags & 2) sum ^= 1;
  std::vector<uint8_t> blob;
  PutField(blob, random, sizeof(random));
  PutField(blob, cipher.data(), cipher.size());
  PutLe32(blob, 4);
  PutLe32(blob, sum);
  if (flags & 8) {
    std::vector<uint8_t> closing(in.U8());
    in.Bytes(closing.data(), closing.size());
    PutField(blob, closing.data(), closing.size());
  } else {
    const uint8_t zero = 0;
    PutField(blob, &zero, 1);
  }
  return blob;
}

bool SameRecord(const KlKeyRecord& a, const KlKeyRecord& b) {
  return a.valid == b.valid && a.keyId == b.keyId &&
         memcmp(a.keyBytes, b.keyBytes, sizeof(a.keyBytes)) == 0 &&
         a.keyVersion == b.keyVersion && a.encType == b.encType && a.uidUpper == b.uidUpper &&
         a.uidLower == b.uidLower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.U8() % 3;
  const uint8_t flags = in.U8();
  const KlKeyRecord held = HeldRecord((flags & 1) != 0);
  longtermKey = held;

  std::vector<uint8_t> blob;
  if (mode == 0) {
    blob.assign(in.rest(), in.rest() + in.remaining());
  } else {
    blob = FrameBlob(in, mode, flags);
  }
  // Exactly the blob's bytes, so that a read past its end is seen.
  std::vector<uint8_t> exact(blob);
  exact.shrink_to_fit();
  const int32_t r = KlKeyAlloc(exact.empty() ? nullptr : exact.data(),
                               static_cast<uint32_t>(exact.size()));
  if (r != 0) {
    Check(r < 0, "a refused blob gets a negative code");
    Check(SameRecord(longtermKey, held), "a refused blob leaves the key as it was");
    return 0;
  }
  // Accepted: wrapping the restored record and restoring that blob gives
  // the same record back.
  const KlKeyRecord restored = longtermKey;
  int32_t length = 0;
  uint8_t* again = KlKeyGet(&length);
  Check(again != nullptr && length == KIV_BLOB_SIZE, "the restored key wraps");
  KlKeyFree();
  Check(KlKeyAlloc(again, static_cast<uint32_t>(length)) == 0, "its blob restores");
  Check(SameRecord(longtermKey, restored), "to the same record");
  memset(again, 0, static_cast<size_t>(length));
  free(again);
  return 0;
}
