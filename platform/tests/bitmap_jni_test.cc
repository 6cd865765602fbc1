// Native half of the bitmap stand-in test.
#include <android/bitmap.h>
#include <jni.h>

#include <cstring>

// Fills a bitmap with one byte value; returns 0, or 1, 2 or 3 for the failed step.
extern "C" JNIEXPORT jint JNICALL Java_platformtest_BitmapTest_fill(JNIEnv* env, jclass,
                                                                    jobject bitmap, jint value) {
  AndroidBitmapInfo info;
  if (AndroidBitmap_getInfo(env, bitmap, &info) != 0) return 1;
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != 0) return 2;
  // Stride counts bytes, so row padding is filled too.
  std::memset(pixels, value, static_cast<size_t>(info.stride) * info.height);
  return AndroidBitmap_unlockPixels(env, bitmap) == 0 ? 0 : 3;
}
