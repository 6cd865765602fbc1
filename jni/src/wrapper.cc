/*
 * Builds, describes and frees the native state behind a Java handle. A wrapper from NewWrapper
 * goes to OpenHandle, which hands it to a shared registry; WrapperScope then looks it up by handle
 * and CloseHandle removes it. DestroyWrapper serves both a failed registration and the registry's
 * callback. WrapperBufferSize and initGtImage must agree on each format's layout.
 */
#include "wrapper.h"

#include <stdlib.h>
#include <string.h>

#include "bex_log.h"

int64_t WrapperBufferSize(uint32_t format, int32_t width, int32_t height) {
  const int64_t area = static_cast<int64_t>(width) * height;
  switch (format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_YVYU:
      return area * 2;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_I420:
      return area + area / 2;
    default:
      return 0;
  }
}

int32_t initGtImage(const uint8_t* buffer, uint32_t format, int32_t width, int32_t height,
                    GtImage* image) {
  // Cleared before the format check, so a refused format leaves an all-zero descriptor.
  memset(image, 0, sizeof(*image));
  uint8_t* base = const_cast<uint8_t*>(buffer);
  const int64_t area = static_cast<int64_t>(width) * height;
  switch (format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_YVYU:
      image->planes[0] = GtPlane{2 * width, base};
      break;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      image->planes[0] = GtPlane{width, base};
      image->planes[1] = GtPlane{width, base + area};
      break;
    case GT_FORMAT_I420:
      image->planes[0] = GtPlane{width, base};
      image->planes[1] = GtPlane{width / 2, base + area};
      // For 640x480, U starts at 307200 and V at 384000; V's 76800 bytes end at 460800, the size
      // WrapperBufferSize gives.
      image->planes[2] = GtPlane{width / 2, base + area + area / 4};
      break;
    default:
      BEX_LOGI("initGtImage format %d not supported", static_cast<int>(format));
      return -1;
  }
  image->format = format;
  image->width = width;
  image->height = height;
  return 0;
}

BexWrapper* NewWrapper() {
  // Zeroed memory lets DestroyWrapper take a half-filled wrapper: a null engine is skipped and
  // free(nullptr) does nothing.
  BexWrapper* w = static_cast<BexWrapper*>(calloc(1, sizeof(BexWrapper)));
  if (w) {
    w->wbGrade = -1;
    w->exposureGrade = -1;
  }
  return w;
}

void DestroyWrapper(BexWrapper* w) {
  if (!w) return;
  if (w->engine) {
    // Faces go back first, because the call needs the engine that owns them.
    w->engine->methods->ReleaseFaces(w->engine, w->faces, w->facesCnt);
    w->faces = nullptr;
    w->facesCnt = 0;
    w->engine->methods->Destroy(w->engine);
    w->engine = nullptr;
  }
  free(w->original);
  free(w->processed);
  free(w);
}

namespace {

void DestroyRegistered(void* object) { DestroyWrapper(static_cast<BexWrapper*>(object)); }

}  // namespace

HandleRegistry& BexHandles() {
  // Never destroyed: natives may still run on other threads while the
  // process exits.
  static HandleRegistry* registry = new HandleRegistry(DestroyRegistered);
  return *registry;
}

jlong OpenHandle(BexWrapper* w) {
  const int64_t handle = BexHandles().Add(w);
  // The caller must not touch or free w after a 0 result.
  if (handle == 0) DestroyWrapper(w);
  return static_cast<jlong>(handle);
}

bool CloseHandle(jlong handle) { return BexHandles().Remove(static_cast<int64_t>(handle)); }

void LogUnknownHandle(const char* native, jlong handle) {
  BEX_LOGE("%s unknown handle=%X", native, LogHex(handle));
}

WrapperScope::WrapperScope(jlong handle, const char* native)
    : scope_(BexHandles(), static_cast<int64_t>(handle)) {
  // Handle 0 is refused silently.
  if (handle != 0 && scope_.get() == nullptr) LogUnknownHandle(native, handle);
}
