// Random bytes: a CTR_DRBG seeded from the default entropy collector, built
// for one call and discarded.
#include "kiv_internal.h"

int KivDrbgOpen(KivDrbg* rng) {
  mbedtls_ctr_drbg_init(&rng->drbg);
  mbedtls_entropy_init(&rng->entropy);
  if (mbedtls_ctr_drbg_seed(&rng->drbg, mbedtls_entropy_func, &rng->entropy,
                            reinterpret_cast<const unsigned char*>(kDrbgPersonalization),
                            kDrbgPersonalizationLength) != 0) {
    KivDrbgClose(rng);
    return -1;
  }
  return 0;
}

void KivDrbgClose(KivDrbg* rng) {
  // Both free calls wipe the generator state.
  mbedtls_ctr_drbg_free(&rng->drbg);
  mbedtls_entropy_free(&rng->entropy);
}

int32_t get_rand_bytes(uint8_t* buffer, int32_t length) {
  if (length < 0 || (buffer == nullptr && length > 0)) return -2;
  KivDrbg rng;
  if (KivDrbgOpen(&rng) != 0) return -1;
  // CTR_DRBG hands out at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes per call.
  int32_t result = 0;
  int32_t done = 0;
  while (done < length) {
    int32_t chunk = length - done;
    if (chunk > MBEDTLS_CTR_DRBG_MAX_REQUEST) chunk = MBEDTLS_CTR_DRBG_MAX_REQUEST;
    if (mbedtls_ctr_drbg_random(&rng.drbg, buffer + done, static_cast<size_t>(chunk)) != 0) {
      result = -2;
      break;
    }
    done += chunk;
  }
  KivDrbgClose(&rng);
  return result;
}
