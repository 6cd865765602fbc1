// The process-wide long-term key: field access, the local key and the packed
// form that the service sends.
#include <string.h>

#include "kiv_internal.h"

// Keeps one global record that the getters and setters below use directly. A record is filled
// either by unpacking a fixed-size byte string into the caller's record or by generating a local
// key straight into the global one. Both set the valid flag last, so a refused or failed fill
// never marks a record valid.
KlKeyRecord longtermKey;
uint8_t debug;

int32_t GetKlKeyIsValid(void) { return longtermKey.valid; }
uint64_t GetKlKeyID(void) { return longtermKey.keyId; }
int32_t GetKlKeyVersion(void) { return longtermKey.keyVersion; }
int32_t GetKlKeyType(void) { return longtermKey.encType; }
uint64_t GetKlKeyUID_u(void) { return longtermKey.uidUpper; }
uint64_t GetKlKeyUID_l(void) { return longtermKey.uidLower; }

uint64_t SetKlKeyUID_u(uint64_t value) {
  longtermKey.uidUpper = value;
  return value;
}

uint64_t SetKlKeyUID_l(uint64_t value) {
  longtermKey.uidLower = value;
  return value;
}

// Only the low byte is stored, but the full argument is returned: 0x101 stores 1 and returns 257.
int32_t SetEncType(int32_t type) {
  longtermKey.encType = static_cast<uint8_t>(type);
  return type;
}

void SetKlKeyInvalid(void) { longtermKey.valid = 0; }

int32_t KlKeyFree(void) {
  KivWipe(&longtermKey, sizeof(longtermKey));
  return 0;
}

int32_t SetDebug(int32_t flag) {
  debug = static_cast<uint8_t>(flag);
  return flag;
}

// Key material is never traced: the dump hook does nothing.
void dumpBinary(const void* buffer, int32_t length) {}

void DumpLongtermKey(void) { dumpBinary(&longtermKey, sizeof(longtermKey)); }

uint64_t binary_2_int64(const uint8_t* bytes) { return KivGetLe64(bytes); }

// The checks precede the first write, so a refusal leaves the record untouched. The last field
// ends at byte 59 (51 + 8).
int32_t set_Longterm_Key(const uint8_t* packed, int32_t length, KlKeyRecord* record) {
  if (length != KIV_PACKED_KEY_SIZE || packed == nullptr || record == nullptr) return -1;
  record->keyId = KivGetLe64(packed + 0);
  memcpy(record->keyBytes, packed + 8, KIV_KEY_BYTES_SIZE);
  record->keyVersion = KivGetLe16(packed + 40);
  record->encType = packed[42];
  record->uidUpper = KivGetLe64(packed + 43);
  record->uidLower = KivGetLe64(packed + 51);
  record->valid = 1;
  return 0;
}

void SetFakeKlKey(uint64_t uidUpper, uint64_t uidLower) {
  // Wiping first means that a failed random draw leaves no earlier key behind.
  KivWipe(&longtermKey, sizeof(longtermKey));
  uint8_t bytes[KIV_KEY_BYTES_SIZE];
  if (get_rand_bytes(bytes, KIV_KEY_BYTES_SIZE) != 0) {
    KivWipe(bytes, sizeof(bytes));
    return;
  }
  memcpy(longtermKey.keyBytes, bytes, sizeof(bytes));
  KivWipe(bytes, sizeof(bytes));
  // Keeps the first key byte odd and so never zero: 0x42 becomes 0x43.
  longtermKey.keyBytes[0] |= 1;
  longtermKey.uidUpper = uidUpper;
  longtermKey.uidLower = uidLower;
  longtermKey.encType = KIV_ENC_AES_128_CBC;
  longtermKey.valid = 1;
}
