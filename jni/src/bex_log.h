// Log of the JNI binding: the Android log, tag "LMBEX_JNI".
#pragma once

#include <android/log.h>
#include <stdint.h>

inline constexpr const char* kBexLogTag = "LMBEX_JNI";

#define BEX_LOGI(...) __android_log_print(ANDROID_LOG_INFO, kBexLogTag, __VA_ARGS__)
#define BEX_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kBexLogTag, __VA_ARGS__)

// Log texts print handles and buffer addresses with %X / %x: the low 32 bits
// of the value (the whole pointer is kept everywhere else).
inline unsigned LogHex(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}
inline unsigned LogHex(int64_t v) { return static_cast<unsigned>(static_cast<uint64_t>(v)); }
