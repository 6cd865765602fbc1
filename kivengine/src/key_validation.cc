// The key validation exchange: the token sent to the service, and the
// service's two replies (key confirmed; new key).
//
// Request (16 bytes): key ID u64 | sequence number i32 | 4 zero bytes.
// Token (288 bytes): aes_crypt of the request under the key bytes with the
//   record's type (32 bytes) | RsaEncrypt of the request (256 bytes).
// Confirming reply: aes_crypt under the key bytes of the 4-byte expected answer.
// New-key reply: aes_crypt under a 4-byte password (mask XOR expected answer)
//   of 68 bytes: packed key (59) | 1 unused | sequence number i32 | 4 unused.
#include <stdlib.h>
#include <string.h>

#include "kiv_internal.h"

namespace {

// Decrypts a reply into a heap working buffer of the reply's length. Returns
// the plaintext length or a negative code; *plain is set when allocated.
int32_t DecryptReply(int32_t type, const uint8_t* password, int32_t passwordLength,
                     const uint8_t* reply, int32_t replyLength, uint8_t** plain) {
  *plain = static_cast<uint8_t*>(malloc(replyLength > 0 ? static_cast<size_t>(replyLength) : 1));
  if (*plain == nullptr) return KIV_ERR_NO_MEMORY;
  return aes_crypt(static_cast<uint32_t>(type), password, passwordLength, reply, replyLength,
                   *plain, replyLength, 0);
}

void FreeReply(uint8_t* plain, int32_t replyLength) {
  if (plain == nullptr) return;
  KivWipe(plain, replyLength > 0 ? static_cast<size_t>(replyLength) : 0);
  free(plain);
}

}  // namespace

uint8_t* GenKeyValidation(int32_t sequence, int32_t* outLength) {
  if (outLength == nullptr) return nullptr;
  const int32_t aesSize = AesEncryptMemSize(KIV_VALIDATION_REQUEST_SIZE);
  const int32_t rsaSize = RsaCiphertextSize();
  if (aesSize != 32 || rsaSize != KIV_RSA_CIPHERTEXT_SIZE) return nullptr;
  const size_t size = static_cast<size_t>(aesSize + rsaSize);
  uint8_t* token = static_cast<uint8_t*>(malloc(size));
  if (token == nullptr) return nullptr;

  uint8_t request[KIV_VALIDATION_REQUEST_SIZE] = {};
  bool ok = longtermKey.valid != 0 && RsaPlaintextMaxSize() >= KIV_VALIDATION_REQUEST_SIZE;
  if (ok) {
    KivPutLe64(request, longtermKey.keyId);
    KivPutLe32(request + 8, static_cast<uint32_t>(sequence));
    ok = aes_crypt(longtermKey.encType, longtermKey.keyBytes, KIV_KEY_BYTES_SIZE, request,
                   sizeof(request), token, aesSize, 1) >= 0;
  }
  if (ok) ok = RsaEncrypt(request, sizeof(request), token + aesSize, rsaSize) > 0;
  KivWipe(request, sizeof(request));
  if (!ok) {
    KivWipe(token, size);
    free(token);
    return nullptr;
  }
  *outLength = static_cast<int32_t>(size);
  return token;
}

int32_t ChkKeyValidationCorrect(int32_t type, int32_t sequence, const uint8_t* reply,
                                int32_t replyLength) {
  uint8_t* plain = nullptr;
  int32_t result = DecryptReply(type, longtermKey.keyBytes, KIV_KEY_BYTES_SIZE, reply,
                                replyLength, &plain);
  if (result >= 0) {
    if (result != KIV_CORRECT_REPLY_PLAIN_SIZE) {
      result = KIV_ERR_REPLY_LENGTH;
    } else if (KivGetLe32(plain) != KivExpectedAnswer(sequence)) {
      result = KIV_ERR_REPLY_VALUE;
    } else {
      result = 0;
    }
  }
  FreeReply(plain, replyLength);
  return result;
}

int32_t ChkKeyValidationFailed(int32_t type, int32_t sequence, int32_t mask,
                               const uint8_t* reply, int32_t replyLength) {
  uint8_t password[4];
  KivPutLe32(password, static_cast<uint32_t>(mask) ^ KivExpectedAnswer(sequence));
  uint8_t* plain = nullptr;
  int32_t result = DecryptReply(type, password, sizeof(password), reply, replyLength, &plain);
  if (result >= 0) {
    if (result != KIV_FAILED_REPLY_PLAIN_SIZE) {
      result = KIV_ERR_REPLY_LENGTH;
    } else if (static_cast<int32_t>(KivGetLe32(plain + 60)) != sequence) {
      result = KIV_ERR_REPLY_VALUE;
    } else {
      set_Longterm_Key(plain, KIV_PACKED_KEY_SIZE, &longtermKey);
      longtermKey.encType = KIV_ENC_AES_128_CBC;
      result = 0;
    }
  }
  KivWipe(password, sizeof(password));
  FreeReply(plain, replyLength);
  return result;
}
