// Bitmap stand-in over a Java object with the fields
//   int width; int height; int stride; int format; byte[] pixels;
#include <android/bitmap.h>

#include <mutex>

namespace {

// Reads a bitmap's size and format from Java fields through JNI and lends out its pixel array
// between a lock and an unlock. Each lock fills a slot of a fixed table with global references to
// the bitmap and its array plus the element pointer; unlock finds the slot by object identity,
// hands the elements back and frees it. The table is shared by all threads and is read and changed
// only under the mutex. A bitmap can be locked again only after its unlock.
struct Locked {
  jobject bitmap;  // global reference, null when the slot is free
  jbyteArray pixels;
  jbyte* data;
};

std::mutex gBitmapMutex;
// Zero-initialised, so all slots start free; a lock taken while 16 bitmaps are held returns
// ALLOCATION_FAILED.
Locked gLocked[16];

bool ReadInt(JNIEnv* env, jobject obj, jclass cls, const char* name, jint* out) {
  jfieldID id = env->GetFieldID(cls, name, "I");
  if (!id) {
    // A failed GetFieldID leaves an exception pending, which must be cleared before further
    // ordinary JNI calls.
    env->ExceptionClear();
    return false;
  }
  *out = env->GetIntField(obj, id);
  return true;
}

// Returns a local reference the caller must delete, or null when the field is missing or holds
// null.
jbyteArray PixelArray(JNIEnv* env, jobject bitmap) {
  jclass cls = env->GetObjectClass(bitmap);
  jfieldID id = env->GetFieldID(cls, "pixels", "[B");
  env->DeleteLocalRef(cls);
  if (!id) {
    env->ExceptionClear();
    return nullptr;
  }
  return static_cast<jbyteArray>(env->GetObjectField(bitmap, id));
}

}  // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
  if (!env || !bitmap || !info) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jclass cls = env->GetObjectClass(bitmap);
  jint w = 0, h = 0, stride = 0, format = 0;
  bool ok = ReadInt(env, bitmap, cls, "width", &w) && ReadInt(env, bitmap, cls, "height", &h) &&
            ReadInt(env, bitmap, cls, "stride", &stride) &&
            ReadInt(env, bitmap, cls, "format", &format);
  env->DeleteLocalRef(cls);
  // Checked before info is written, so a failure leaves the caller's struct untouched and the
  // casts to unsigned never see a negative.
  if (!ok || w < 0 || h < 0 || stride < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  info->width = static_cast<uint32_t>(w);
  info->height = static_cast<uint32_t>(h);
  info->stride = static_cast<uint32_t>(stride);
  info->format = format;
  info->flags = 0;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** addr) {
  if (!env || !bitmap) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  AndroidBitmapInfo info;
  if (AndroidBitmap_getInfo(env, bitmap, &info) != 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jbyteArray pixels = PixelArray(env, bitmap);
  if (!pixels) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  // The pixel array must hold stride * height bytes, as a real bitmap does.
  if (static_cast<long long>(env->GetArrayLength(pixels)) <
      static_cast<long long>(info.stride) * info.height) {
    env->DeleteLocalRef(pixels);
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(gBitmapMutex);
  for (Locked& slot : gLocked) {
    // Two references to one object can differ in value, so identity has to be asked of the VM.
    if (slot.bitmap && env->IsSameObject(slot.bitmap, bitmap)) {
      env->DeleteLocalRef(pixels);
      return ANDROID_BITMAP_RESULT_BAD_PARAMETER;  // already locked
    }
  }
  for (Locked& slot : gLocked) {
    if (slot.bitmap) continue;
    jbyte* data = env->GetByteArrayElements(pixels, nullptr);
    if (!data) {
      env->DeleteLocalRef(pixels);
      return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
    }
    // Local references end when the native call returns, so the slot needs global ones to last
    // until unlock. They are made after the elements are obtained, so the failure above leaves the
    // slot free.
    slot.bitmap = env->NewGlobalRef(bitmap);
    slot.pixels = static_cast<jbyteArray>(env->NewGlobalRef(pixels));
    slot.data = data;
    env->DeleteLocalRef(pixels);
    if (addr) *addr = data;
    return ANDROID_BITMAP_RESULT_SUCCESS;
  }
  env->DeleteLocalRef(pixels);
  return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
}

extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
  if (!env || !bitmap) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(gBitmapMutex);
  for (Locked& slot : gLocked) {
    if (!slot.bitmap || !env->IsSameObject(slot.bitmap, bitmap)) continue;
    // Mode 0 copies the pixels back and frees any copy; it needs the same array and pointer as the
    // lock, so it comes before the references are deleted.
    env->ReleaseByteArrayElements(slot.pixels, slot.data, 0);
    env->DeleteGlobalRef(slot.pixels);
    env->DeleteGlobalRef(slot.bitmap);
    slot = Locked{};
    return ANDROID_BITMAP_RESULT_SUCCESS;
  }
  return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
}
