// Stand-in for the system property service on Linux builds. Values live in
// process memory; when BEX_PLATFORM_PROPERTY_FILE names a file, every set is
// also appended to it as "name=value" so another process can follow it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// 0 on success, -1 when the name or value is null or too long.
int property_set(const char* key, const char* value);
// Copies the value (or the default, or "") into value; returns its length.
int property_get(const char* key, char* value, const char* default_value);

#ifdef __cplusplus
}
#endif
