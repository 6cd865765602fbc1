// Fuzz target: the key validation exchange, the service's two replies
// (ChkKeyValidationCorrect, ChkKeyValidationFailed) and the token
// (GenKeyValidation).
//
// Input, little-endian:
//   u8 op        0 confirming reply, 1 new-key reply, 2 token, 3 new-key
//                reply and then a token under the key it installed
//   u8 flags     bit 0 the key held is valid; bit 1 the reply is made by
//                encrypting a plaintext from the input with the password the
//                engine will use, so that its content is checked; bit 2 the
//                plaintext's answer or sequence field is set right
//   i32 type     the encryption type named with the reply
//   i32 sequence
//   i32 mask     (new-key reply)
//   u8 encType   the key's own encryption type (for the token)
//   32 bytes     the key bytes
//   then either (flag bit 1) u8 n and n plaintext bytes, or the rest of the
//   input as the reply
//
// Checks: a refused reply leaves the key as it was; an accepted new key is
// installed as sent, with type 1; a token is made only for a valid key of a
// known type and then decrypts to its request.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "kiv/kiv_engine.h"
#include "kiv_internal.h"

namespace {

using bex_fuzz::Check;
using bex_fuzz::FuzzInput;

bool SameRecord(const KlKeyRecord& a, const KlKeyRecord& b) {
  return a.valid == b.valid && a.keyId == b.keyId &&
         memcmp(a.keyBytes, b.keyBytes, sizeof(a.keyBytes)) == 0 &&
         a.keyVersion == b.keyVersion && a.encType == b.encType && a.uidUpper == b.uidUpper &&
         a.uidLower == b.uidLower;
}

// Encrypts plain under the password; for a type the engine does not know
// (it refuses the reply before decrypting) the plaintext stands as the reply.
std::vector<uint8_t> Encrypt(int32_t type, const uint8_t* password, int32_t passwordLength,
                             const std::vector<uint8_t>& plain) {
  const uint32_t t = static_cast<uint32_t>(type);
  if (t < KIV_ENC_AES_128_CBC || t > KIV_ENC_AES_256_CTR) return plain;
  std::vector<uint8_t> out(static_cast<size_t>(aes_encryption_length(
      static_cast<int32_t>(plain.size()))));
  const int32_t n = aes_crypt(t, password, passwordLength, plain.empty() ? nullptr : plain.data(),
                              static_cast<int32_t>(plain.size()), out.data(),
                              static_cast<int32_t>(out.size()), 1);
  Check(n == static_cast<int32_t>(out.size()), "reply encryption");
  return out;
}

void CheckToken(int32_t sequence) {
  const KlKeyRecord key = longtermKey;
  int32_t length = -1;
  uint8_t* token = GenKeyValidation(sequence, &length);
  const bool expected = key.valid != 0 && key.encType >= KIV_ENC_AES_128_CBC &&
                        key.encType <= KIV_ENC_AES_256_CTR;
  Check((token != nullptr) == expected, "a token exactly for a valid key of a known type");
  Check(SameRecord(longtermKey, key), "making a token changes nothing");
  if (token == nullptr) return;
  Check(length == KIV_VALIDATION_TOKEN_SIZE, "a token is 288 bytes");
  uint8_t request[32];
  const int32_t n = aes_crypt(key.encType, key.keyBytes, KIV_KEY_BYTES_SIZE, token, 32, request,
                              sizeof(request), 0);
  Check(n == KIV_VALIDATION_REQUEST_SIZE, "the token's first part decrypts to the request");
  Check(KivGetLe64(request) == key.keyId &&
            static_cast<int32_t>(KivGetLe32(request + 8)) == sequence &&
            KivGetLe32(request + 12) == 0,
        "the request holds the key ID and the sequence number");
  memset(token, 0, static_cast<size_t>(length));
  free(token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t op = in.U8() % 4;
  const uint8_t flags = in.U8();
  const int32_t type = in.I32();
  const int32_t sequence = in.I32();
  const int32_t mask = in.I32();

  KlKeyRecord held;
  memset(&held, 0, sizeof(held));
  held.valid = (flags & 1) ? 1 : 0;
  held.keyId = 0x0123456789ABCDEFull;
  held.encType = in.U8();
  in.Bytes(held.keyBytes, sizeof(held.keyBytes));
  held.keyVersion = 3;
  held.uidUpper = 5;
  held.uidLower = 6;
  longtermKey = held;

  if (op == 2) {
    CheckToken(sequence);
    return 0;
  }

  const bool confirm = op == 0;
  uint8_t rekey[4];
  KivPutLe32(rekey, static_cast<uint32_t>(mask) ^ KivExpectedAnswer(sequence));
  std::vector<uint8_t> plain;
  std::vector<uint8_t> reply;
  if (flags & 2) {
    plain.resize(in.U8());
    in.Bytes(plain.data(), plain.size());
    if (flags & 4) {
      if (confirm && plain.size() >= 4) KivPutLe32(plain.data(), KivExpectedAnswer(sequence));
      if (!confirm && plain.size() >= 64) KivPutLe32(plain.data() + 60, static_cast<uint32_t>(sequence));
    }
    reply = confirm ? Encrypt(type, held.keyBytes, KIV_KEY_BYTES_SIZE, plain)
                    : Encrypt(type, rekey, sizeof(rekey), plain);
  } else {
    reply.assign(in.rest(), in.rest() + in.remaining());
  }
  // Exactly the reply's bytes, so that a read past its end is seen.
  std::vector<uint8_t> exact(reply);
  exact.shrink_to_fit();
  const uint8_t* r = exact.empty() ? nullptr : exact.data();
  const int32_t n = static_cast<int32_t>(exact.size());

  if (confirm) {
    const int32_t result = ChkKeyValidationCorrect(type, sequence, r, n);
    Check(result <= 0, "a confirming reply gives 0 or a negative code");
    Check(SameRecord(longtermKey, held), "a confirming reply changes nothing");
    if ((flags & 6) == 6 && plain.size() == 4 && static_cast<uint32_t>(type) >= 1 &&
        static_cast<uint32_t>(type) <= 4) {
      Check(result == 0, "the right answer confirms the key");
    }
    return 0;
  }
  const int32_t result = ChkKeyValidationFailed(type, sequence, mask, r, n);
  if (result != 0) {
    Check(result < 0, "a refused new-key reply gets a negative code");
    Check(SameRecord(longtermKey, held), "a refused new-key reply leaves the key as it was");
    return 0;
  }
  // Accepted: the record is the packed key the plaintext carried (when the
  // plaintext is known), valid, type 1.
  Check(longtermKey.valid == 1 && longtermKey.encType == KIV_ENC_AES_128_CBC,
        "an installed key is valid with type 1");
  if (flags & 2) {
    Check(plain.size() == KIV_FAILED_REPLY_PLAIN_SIZE, "only a 68-byte plaintext is accepted");
    Check(longtermKey.keyId == KivGetLe64(plain.data()) &&
              memcmp(longtermKey.keyBytes, plain.data() + 8, KIV_KEY_BYTES_SIZE) == 0 &&
              longtermKey.keyVersion == KivGetLe16(plain.data() + 40) &&
              longtermKey.uidUpper == KivGetLe64(plain.data() + 43) &&
              longtermKey.uidLower == KivGetLe64(plain.data() + 51),
          "the installed key is the packed key sent");
  }
  if (op == 3) CheckToken(sequence);
  return 0;
}
