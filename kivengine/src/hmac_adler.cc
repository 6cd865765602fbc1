// HMAC-MD5 and Adler-32, raw and validating.
#include <string.h>

#include <mbedtls/md.h>
#include <zlib.h>

#include "kiv_internal.h"

namespace {

// The result of the last HMAC_MD5 call, process-wide by contract.
uint8_t gHmacMd5Result[KIV_HMAC_MD5_SIZE];

}  // namespace

// The returned pointer refers to the shared result buffer, so the next call overwrites it; callers
// copy or compare the MAC before calling again. A null key or data is accepted with length 0,
// which the key blob code uses for its empty key.
const uint8_t* HMAC_MD5(const uint8_t* key, int32_t keyLength, const uint8_t* data,
                        int32_t dataLength) {
  if (keyLength < 0 || dataLength < 0 || (key == nullptr && keyLength > 0) ||
      (data == nullptr && dataLength > 0)) {
    return nullptr;
  }
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
  bool ok = info != nullptr && mbedtls_md_setup(&ctx, info, 1) == 0 &&
            mbedtls_md_hmac_starts(&ctx, key, static_cast<size_t>(keyLength)) == 0 &&
            mbedtls_md_hmac_update(&ctx, data, static_cast<size_t>(dataLength)) == 0 &&
            mbedtls_md_hmac_finish(&ctx, gHmacMd5Result) == 0;
  mbedtls_md_free(&ctx);  // wipes the keyed pads
  // On failure the shared buffer must not be read, as it may still hold an earlier MAC.
  return ok ? gHmacMd5Result : nullptr;
}

uint32_t adler32_calc(const uint8_t* data, int32_t length) {
  // zlib's starting value is 1, which is also the result for null or empty data.
  const uLong start = adler32(0L, Z_NULL, 0);
  if (data == nullptr || length <= 0) return static_cast<uint32_t>(start);
  return static_cast<uint32_t>(adler32(start, data, static_cast<uInt>(length)));
}

// Stricter than HMAC_MD5: an empty key or empty data is an argument error here. The MAC is copied
// out, so the caller's result outlives later calls.
int32_t HmacMd5(const uint8_t* key, int32_t keyLength, const uint8_t* data, int32_t dataLength,
                uint8_t* output, int32_t outputCapacity) {
  if (keyLength <= 0 || dataLength <= 0 || key == nullptr || data == nullptr) {
    return KIV_ERR_ARGUMENT;
  }
  if (outputCapacity < KIV_HMAC_MD5_SIZE || output == nullptr) return KIV_ERR_CAPACITY;
  const uint8_t* mac = HMAC_MD5(key, keyLength, data, dataLength);
  if (mac == nullptr) return KIV_ERR_HMAC;
  memcpy(output, mac, KIV_HMAC_MD5_SIZE);
  return 0;
}

// Empty data is refused here, although adler32_calc would return 1 for it.
int32_t Adler32(const uint8_t* data, int32_t length, uint8_t* output, uint32_t outputCapacity) {
  if (length <= 0 || data == nullptr) return KIV_ERR_ARGUMENT;
  if (outputCapacity < 4 || output == nullptr) return KIV_ERR_CAPACITY;
  const uint32_t value = adler32_calc(data, length);
  memcpy(output, &value, sizeof(value));  // host byte order, as the callers expect
  return 0;
}
