// The Java handle: one BexWrapper per opened image, with the two image
// buffers and the engine, and the rules every native shares.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "bex/engine.h"
#include "gt/types.h"

struct BexWrapper {
  BexEngine* engine;
  BexFaceRecord* faces;  // owned by the engine; null before the first detection
  int32_t facesCnt;
  int32_t wbGrade;        // -1 until obtained
  int32_t exposureGrade;  // -1 until obtained
  uint8_t* original;      // the image as opened (C library)
  uint8_t* processed;     // same size; changed by processing (C library)
  int32_t width;
  int32_t height;
  uint32_t format;
};

// Bytes of each buffer: YUYV/YVYU 2wh, NV12/NV21/I420 wh + wh/2, else 0.
// Computed in 64 bits; sizes are non-negative for non-negative sizes.
int64_t WrapperBufferSize(uint32_t format, int32_t width, int32_t height);

// Lays a descriptor over one wrapper buffer. 0, or -1 for a format without a
// layout (the "initGtImage format %d not supported" line is logged).
int32_t initGtImage(const uint8_t* buffer, uint32_t format, int32_t width, int32_t height,
                    GtImage* image);

inline BexWrapper* WrapperFromHandle(jlong handle) {
  return reinterpret_cast<BexWrapper*>(static_cast<intptr_t>(handle));
}
inline jlong HandleFromWrapper(const BexWrapper* w) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(w));
}

// A new wrapper with both grades -1 (C library); null when out of memory.
BexWrapper* NewWrapper();
// Frees the buffers and the wrapper (the engine is destroyed by the caller).
void FreeWrapper(BexWrapper* w);

// Pins a Java byte array for the length of a native and releases it with
// mode 0 (changes copied back). Null arrays pin nothing.
class PinnedBytes {
 public:
  PinnedBytes(JNIEnv* env, jbyteArray array);
  ~PinnedBytes() { Release(); }
  PinnedBytes(const PinnedBytes&) = delete;
  PinnedBytes& operator=(const PinnedBytes&) = delete;
  uint8_t* data() const { return data_; }
  int64_t length() const { return length_; }
  void Release();

 private:
  JNIEnv* env_;
  jbyteArray array_;
  uint8_t* data_ = nullptr;
  int64_t length_ = 0;
};

class PinnedInts {
 public:
  PinnedInts(JNIEnv* env, jintArray array);
  ~PinnedInts() { Release(); }
  PinnedInts(const PinnedInts&) = delete;
  PinnedInts& operator=(const PinnedInts&) = delete;
  int32_t* data() const { return data_; }
  int64_t length() const { return length_; }
  void Release();

 private:
  JNIEnv* env_;
  jintArray array_;
  int32_t* data_ = nullptr;
  int64_t length_ = 0;
};

class PinnedString {
 public:
  PinnedString(JNIEnv* env, jstring s);
  ~PinnedString();
  PinnedString(const PinnedString&) = delete;
  PinnedString& operator=(const PinnedString&) = delete;
  const char* c_str() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_ = nullptr;
};
