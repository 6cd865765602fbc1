// The Java handle: one BexWrapper per opened image, with the two image
// buffers and the engine, and the rules every native shares.
//
// Java holds a handle as an opaque long issued by the handle registry
// (handle_registry.h); natives reach the wrapper only through a WrapperScope,
// which refuses 0, released and unknown values.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "bex/engine.h"
#include "gt/types.h"
#include "handle_registry.h"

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

// A new wrapper with both grades -1 (C library); null when out of memory.
BexWrapper* NewWrapper();
// Releases the faces, destroys the engine, frees the buffers and the wrapper.
void DestroyWrapper(BexWrapper* w);

// The library's one registry of live handles.
HandleRegistry& BexHandles();

// Registers a complete wrapper and returns its handle; when it cannot be
// registered the wrapper is destroyed and 0 returned.
jlong OpenHandle(BexWrapper* w);
// Releases a handle: false when it is not live (nothing happens then).
bool CloseHandle(jlong handle);
// Logs "<native> unknown handle=%X" at error priority: the line of every
// native refused a handle other than 0 that is not live.
void LogUnknownHandle(const char* native, jlong handle);

// The wrapper of a live handle for the length of one native; null for
// handle 0 and for released or unknown handles. For values other than 0 a
// refusal is logged with LogUnknownHandle, so the native only adds its own
// lines.
class WrapperScope {
 public:
  WrapperScope(jlong handle, const char* native);
  WrapperScope(const WrapperScope&) = delete;
  WrapperScope& operator=(const WrapperScope&) = delete;
  BexWrapper* get() const { return static_cast<BexWrapper*>(scope_.get()); }
  BexWrapper* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  HandleScope scope_;
};
