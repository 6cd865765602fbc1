// The key blob: the long-term key wrapped for storage by the caller, and its
// restoration.
//
// Blob: four fields, each a u32 little-endian length and that many bytes:
//   R (257 random bytes) | AES-256-CBC of the 80-byte payload | Adler-32 of
//   that ciphertext (4 bytes) | one zero byte.
// The wrapping password is R XOR the built-in RSA modulus; the payload is the
// 64-byte record image followed by HMAC-MD5 of R under an empty key.
#include <stdlib.h>
#include <string.h>

#include "kiv_internal.h"

namespace {

constexpr int kFieldCount = 4;
constexpr int32_t kBlobType = KIV_ENC_AES_256_CBC;

void MakeBlobPassword(const uint8_t* random, uint8_t* password) {
  for (int i = 0; i < KIV_BLOB_RANDOM_SIZE; ++i) {
    password[i] = static_cast<uint8_t>(random[i] ^ kRsaPublicModulus[i]);
  }
}

void WriteRecordImage(const KlKeyRecord& record, uint8_t* image) {
  memset(image, 0, KIV_BLOB_RECORD_IMAGE_SIZE);
  image[0] = record.valid;
  KivPutLe64(image + 4, record.keyId);
  memcpy(image + 12, record.keyBytes, KIV_KEY_BYTES_SIZE);
  KivPutLe16(image + 44, record.keyVersion);
  image[46] = record.encType;
  KivPutLe64(image + 48, record.uidUpper);
  KivPutLe64(image + 56, record.uidLower);
}

void ReadRecordImage(const uint8_t* image, KlKeyRecord* record) {
  record->valid = image[0];
  record->keyId = KivGetLe64(image + 4);
  memcpy(record->keyBytes, image + 12, KIV_KEY_BYTES_SIZE);
  record->keyVersion = KivGetLe16(image + 44);
  record->encType = image[46];
  record->uidUpper = KivGetLe64(image + 48);
  record->uidLower = KivGetLe64(image + 56);
}

struct BlobField {
  uint32_t length;
  const uint8_t* data;
};

// Splits the blob into its four fields; false when one does not fit, or when
// the closing field is not the single zero byte that every blob ends with (so
// that no byte of a blob can change unnoticed). Bytes after it are ignored.
bool SplitBlob(const uint8_t* blob, uint32_t blobLength, BlobField fields[kFieldCount]) {
  uint64_t offset = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    if (offset + 4 > blobLength) return false;
    const uint32_t length = KivGetLe32(blob + offset);
    offset += 4;
    if (offset + length > blobLength) return false;
    fields[i].length = length;
    fields[i].data = blob + offset;
    offset += length;
  }
  return fields[3].length == 1 && fields[3].data[0] == 0;
}

}  // namespace

uint8_t* KlKeyGet(int32_t* outLength) {
  if (outLength == nullptr) return nullptr;
  uint8_t random[KIV_BLOB_RANDOM_SIZE];
  uint8_t password[KIV_BLOB_RANDOM_SIZE];
  uint8_t payload[KIV_BLOB_PAYLOAD_SIZE];
  uint8_t ciphertext[KIV_BLOB_CIPHERTEXT_SIZE];
  uint8_t* blob = nullptr;
  const uint8_t* mac = nullptr;
  int32_t cipherLength = 0;
  uint64_t size = 0;
  uint8_t* p = nullptr;

  if (get_rand_bytes(random, sizeof(random)) != 0) goto done;
  MakeBlobPassword(random, password);
  WriteRecordImage(longtermKey, payload);
  mac = HMAC_MD5(nullptr, 0, random, sizeof(random));
  if (mac == nullptr) goto done;
  memcpy(payload + KIV_BLOB_RECORD_IMAGE_SIZE, mac, KIV_HMAC_MD5_SIZE);
  cipherLength = aes_crypt(kBlobType, password, sizeof(password), payload, sizeof(payload),
                           ciphertext, sizeof(ciphertext), 1);
  if (cipherLength != KIV_BLOB_CIPHERTEXT_SIZE) goto done;

  size = 4 + KIV_BLOB_RANDOM_SIZE + 4 + static_cast<uint64_t>(cipherLength) + 4 + 4 + 4 + 1;
  blob = static_cast<uint8_t*>(malloc(size));
  if (blob == nullptr) goto done;
  p = blob;
  KivPutLe32(p, KIV_BLOB_RANDOM_SIZE);
  memcpy(p + 4, random, KIV_BLOB_RANDOM_SIZE);
  p += 4 + KIV_BLOB_RANDOM_SIZE;
  KivPutLe32(p, static_cast<uint32_t>(cipherLength));
  memcpy(p + 4, ciphertext, static_cast<size_t>(cipherLength));
  p += 4 + cipherLength;
  KivPutLe32(p, 4);
  KivPutLe32(p + 4, adler32_calc(ciphertext, cipherLength));
  p += 8;
  KivPutLe32(p, 1);
  p[4] = 0;
  *outLength = static_cast<int32_t>(size);

done:
  KivWipe(password, sizeof(password));
  KivWipe(payload, sizeof(payload));
  return blob;
}

int32_t KlKeyAlloc(const uint8_t* blob, uint32_t blobLength) {
  BlobField fields[kFieldCount];
  if (blob == nullptr || !SplitBlob(blob, blobLength, fields)) return KIV_ERR_ARGUMENT;
  if (fields[0].length != KIV_BLOB_RANDOM_SIZE) return KIV_ERR_BLOB_RANDOM_LENGTH;
  if (fields[2].length != 4) return KIV_ERR_BLOB_CHECKSUM_LENGTH;

  const BlobField& random = fields[0];
  const BlobField& cipher = fields[1];
  uint8_t password[KIV_BLOB_RANDOM_SIZE];
  MakeBlobPassword(random.data, password);
  uint8_t* plain = nullptr;
  const uint8_t* mac = nullptr;
  KlKeyRecord restored;
  int32_t result = 0;

  // A ciphertext beyond 2 GiB cannot hold the payload; it gets the checksum code.
  if (cipher.length > INT32_MAX ||
      adler32_calc(cipher.data, static_cast<int32_t>(cipher.length)) !=
          KivGetLe32(fields[2].data)) {
    result = KIV_ERR_BLOB_CHECKSUM;
    goto done;
  }
  // The working buffer is as long as the caller's ciphertext: from the heap.
  plain = static_cast<uint8_t*>(malloc(cipher.length > 0 ? cipher.length : 1));
  if (plain == nullptr) {
    result = KIV_ERR_NO_MEMORY;
    goto done;
  }
  result = aes_crypt(kBlobType, password, sizeof(password), cipher.data,
                     static_cast<int32_t>(cipher.length), plain,
                     static_cast<int32_t>(cipher.length), 0);
  if (result < 0) goto done;
  if (result != KIV_BLOB_PAYLOAD_SIZE) {
    result = KIV_ERR_BLOB_PAYLOAD_LENGTH;
    goto done;
  }
  mac = HMAC_MD5(nullptr, 0, random.data, KIV_BLOB_RANDOM_SIZE);
  if (mac == nullptr ||
      KivMemDiff(mac, plain + KIV_BLOB_RECORD_IMAGE_SIZE, KIV_HMAC_MD5_SIZE) != 0) {
    result = KIV_ERR_BLOB_HMAC;
    goto done;
  }
  ReadRecordImage(plain, &restored);
  longtermKey = restored;
  KivWipe(&restored, sizeof(restored));
  result = 0;

done:
  KivWipe(password, sizeof(password));
  if (plain != nullptr) {
    KivWipe(plain, cipher.length);
    free(plain);
  }
  return result;
}
