// Natives of com/lumetto/image/Image: the JPEG header and decode natives
// without a handle, ARGB conversion, and the image output natives on a
// handle (JPEG file, JPEG bytes, raw copies, bitmap drawing). They follow the
// pattern of bex_natives.cc.
#include <android/bitmap.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "bex_log.h"
#include "com_lumetto_image_Image.h"  // written by javac: the natives as Java declares them
#include "jpeg_glue.h"
#include "platform/jni_pin.h"
#include "wrapper.h"

using jnipin::PinMode;
using jnipin::PinnedBytes;
using jnipin::PinnedInts;
using jnipin::PinnedUtf;

// The Java API's format codes and JPEG results are the library's.
static_assert(com_lumetto_image_Image_FORMAT_YUYV == GT_FORMAT_YUYV);
static_assert(com_lumetto_image_Image_FORMAT_YVYU == GT_FORMAT_YVYU);
static_assert(com_lumetto_image_Image_FORMAT_NV12 == GT_FORMAT_NV12);
static_assert(com_lumetto_image_Image_FORMAT_NV21 == GT_FORMAT_NV21);
static_assert(com_lumetto_image_Image_FORMAT_I420 == GT_FORMAT_I420);
// jniSaveProcessedImage and jniGetProcessedJpegData hand the library's result codes to Java
// unchanged, so a mismatch has to stop the build.
static_assert(com_lumetto_image_Image_JPEG_ERROR_HANDLE_OR_FILE == kJpegEncodeHandleOrFile);
static_assert(com_lumetto_image_Image_JPEG_ERROR_ARGUMENTS == kJpegEncodeInvalidArguments);

extern "C" {

// GetJpegInfo fills three ints: the YUYV format code, the width rounded down to even and the
// stored height. A 641 x 481 file gives 640 and 481. Java gets no result code from this native,
// and a failed header read writes none of the three.
JNIEXPORT void JNICALL Java_com_lumetto_image_Image_jniGetJpegInfo(JNIEnv* env, jclass,
                                                                   jstring path, jintArray info) {
  BEX_LOGI("jniGetJpegInfo");
  PinnedUtf file(env, path);
  PinnedInts out(env, info, PinMode::kWrite);
  // GetJpegInfo takes no length and writes info[0] to info[2], so a shorter array must be stopped
  // here.
  if (out.length() < 3) {
    BEX_LOGE("\tError opening jpeg file %s\n!", file.c_str() ? file.c_str() : "(null)");
    return;
  }
  GetJpegInfo(file.c_str(), out.data());
}

// The decoder rounds the width down to even and keeps the stored height, so a 641 x 481 file needs
// 2 x 640 x 481 = 615680 bytes. Orientations 90 and 270 swap the output's sides; other values
// decode unrotated. Java gets no result code, and a stream that fails midway may already have
// filled part of the array.
JNIEXPORT void JNICALL Java_com_lumetto_image_Image_jniGetYuv(JNIEnv* env, jclass, jstring path,
                                                              jint orientation, jbyteArray out) {
  BEX_LOGI("jniGetYuv");
  PinnedUtf file(env, path);
  BEX_LOGI("jniGetYuv  file=%s", file.c_str() ? file.c_str() : "(null)");
  PinnedBytes bytes(env, out, PinMode::kWrite);
  // The decoder refuses, before writing, an array below 2 x width x height.
  GetYuvIntoBuffer(file.c_str(), orientation, reinterpret_cast<uint8_t*>(bytes.data()),
                   static_cast<uint64_t>(bytes.length()));
}

// Converts YUYV alone; another format, a bad size or a short array skips the conversion without
// telling Java. A 640 x 480 image needs 614400 input bytes and 307200 output ints.
JNIEXPORT void JNICALL Java_com_lumetto_image_Image_jniGetArgb(JNIEnv* env, jclass,
                                                               jbyteArray yuyv, jint format,
                                                               jint width, jint height,
                                                               jintArray argb) {
  BEX_LOGI("jniGetArgb format=%d WxH=%dx%d", format, width, height);
  PinnedBytes in(env, yuyv, PinMode::kRead);
  PinnedInts out(env, argb, PinMode::kWrite);
  // The product is taken in 64 bits because 50000 x 50000 would overflow a jint. Both sides are
  // also checked for being positive, since -2 x -2 would pass as 4 pixels.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (static_cast<uint32_t>(format) == GT_FORMAT_YUYV && width > 0 && height > 0 &&
      in.pinned() && out.pinned() && in.length() >= 2 * pixels && out.length() >= pixels) {
    convert_yuyv_argb(reinterpret_cast<const uint8_t*>(in.data()), width, height,
                      reinterpret_cast<uint32_t*>(out.data()));
  }
  // Ends the pins, the last taken first, before the exit line is logged.
  out.Release();
  in.Release();
  BEX_LOGI("jniGetArgb exit");
}

// Expands the processed YUYV buffer into a temporary RGB buffer and encodes that to the file. The
// encoder's result goes back to Java as it is.
JNIEXPORT jint JNICALL Java_com_lumetto_image_Image_jniSaveProcessedImage(JNIEnv* env, jclass,
                                                                          jlong handle,
                                                                          jstring path,
                                                                          jint quality) {
  WrapperScope w(handle, "jniSaveProcessedImage");
  // The handle is tested first because w->format may only be read through an accepted one. Both
  // refusals share one code, so Java cannot tell a bad handle from a buffer that is not YUYV.
  if (!w || w->format != GT_FORMAT_YUYV) return kJpegEncodeHandleOrFile;
  // This native owns rgb from here on. The null return below comes before there is anything to
  // free.
  uint8_t* rgb = YuyvToNewRgb888(w->processed, w->width, w->height);
  if (!rgb) return kJpegEncodeInvalidArguments;
  PinnedUtf file(env, path);
  int result = saveRGBAsJpeg(rgb, w->width, w->height, file.c_str(), quality);
  // Freed before the result is looked at, so a failed save releases the buffer too.
  free(rgb);
  return result;
}

// Encodes the handle's YUYV buffer directly into the Java array, without the RGB step that
// jniSaveProcessedImage takes here.
JNIEXPORT jint JNICALL Java_com_lumetto_image_Image_jniGetProcessedJpegData(JNIEnv* env, jclass,
                                                                            jlong handle,
                                                                            jbyteArray out,
                                                                            jint outSize,
                                                                            jint quality) {
  WrapperScope w(handle, "jniGetProcessedJpegData");
  if (!w || w->format != GT_FORMAT_YUYV) return kJpegEncodeHandleOrFile;
  BEX_LOGI("jniGetProcessedJpegData started");
  // This is what Java gets when the encoder is not called: an outSize of 5000 with a 4000-byte
  // array skips the encoding and returns this value.
  int result = kJpegEncodeInvalidArguments;
  PinnedBytes bytes(env, out, PinMode::kWrite);
  // outSize may not promise more room than the Java array has; a null array
  // is the encoder's own refusal.
  if (outSize <= bytes.length() || !bytes.pinned()) {
    result = EncodeYuyvAsJpegMem(w->processed, w->width, w->height,
                                 reinterpret_cast<uint8_t*>(bytes.data()), outSize, quality);
  }
  bytes.Release();
  BEX_LOGI("jniGetProcessedJpegData done");
  return result;
}

namespace {

// Copies one of the handle's buffers into a Java array that can hold it.
void CopyBuffer(JNIEnv* env, jlong handle, jbyteArray out, bool processed) {
  BEX_LOGI(processed ? "jniGetProcessedImage started" : "jniGetOriginalImage started");
  WrapperScope w(handle, processed ? "jniGetProcessedImage" : "jniGetOriginalImage");
  if (!w) return;
  // The size comes from the handle's own format and dimensions, so the Java array is measured
  // against the buffer and not the other way round.
  const int64_t size = WrapperBufferSize(w->format, w->width, w->height);
  PinnedBytes bytes(env, out, PinMode::kWrite);
  // A size of zero or less must not reach memcpy, because a negative value cast to size_t becomes
  // an enormous length. An array longer than the buffer is accepted, and the copy stops at size.
  if (bytes.pinned() && size > 0 && bytes.length() >= size) {
    memcpy(bytes.data(), processed ? w->processed : w->original, static_cast<size_t>(size));
  }
  bytes.Release();
  BEX_LOGI(processed ? "jniGetProcessedImage done" : "jniGetOriginalImage done");
}

}  // namespace

JNIEXPORT void JNICALL Java_com_lumetto_image_Image_jniGetProcessedImage(JNIEnv* env, jclass,
                                                                         jlong handle,
                                                                         jbyteArray out) {
  CopyBuffer(env, handle, out, true);
}

JNIEXPORT void JNICALL Java_com_lumetto_image_Image_jniGetOriginalImage(JNIEnv* env, jclass,
                                                                        jlong handle,
                                                                        jbyteArray out) {
  CopyBuffer(env, handle, out, false);
}

// Checks the handle, the bitmap and the sizes first, and only then locks the pixels, converts and
// unlocks. width and height come from Java and need not equal the handle's; they only have to fit
// inside its buffer. The format argument is just logged, as the decision rests on w->format.
JNIEXPORT void JNICALL Java_com_lumetto_image_Image_jniDrawRawOnBitmap(
    JNIEnv* env, jclass, jlong handle, jint useOriginal, jobject bitmap, jint format, jint width,
    jint height, jint factor) {
  BEX_LOGI("jniDrawRawOnBitmap format=%d WxH=%dx%d factor=%d", format, width, height, factor);
  WrapperScope w(handle, "jniDrawRawOnBitmap");
  if (!w) return;
  AndroidBitmapInfo info;
  int rc = AndroidBitmap_getInfo(env, bitmap, &info);
  if (rc < 0) {
    BEX_LOGI("AndroidBitmap_getInfo() failed ! error=%d", rc);
    return;
  }
  // The converter writes 16-bit pixels, so a bitmap with another pixel layout would be filled with
  // wrong data.
  if (info.format != ANDROID_BITMAP_FORMAT_RGB_565) {
    BEX_LOGI("Bitmap format is not RGB_565 !");
    return;
  }
  // The drawing reads 2 x width x height bytes of a YUYV buffer and writes
  // packed rows of width / factor pixels: refuse what the buffer or the
  // bitmap cannot hold.
  if (w->format != GT_FORMAT_YUYV || factor < 1 || width <= 0 || height <= 0 || (width & 1) ||
      2 * static_cast<int64_t>(width) * height > WrapperBufferSize(w->format, w->width, w->height)) {
    return;
  }
  // The division rounds down: 640 x 480 with factor 2 gives 320 x 240, and with factor 3 gives 213
  // x 160.
  const int64_t outW = width / factor, outH = height / factor;
  // The byte total is checked as well as the sides. A 320 x 240 result takes 153600 bytes, which a
  // bitmap of that size with a stride of 640 holds exactly.
  if (outW > info.width || outH > info.height ||
      2 * outW * outH > static_cast<int64_t>(info.stride) * info.height) {
    return;
  }
  void* pixels = nullptr;
  // Locking comes after every size and format refusal, so those returns have nothing to unlock.
  // Keep the path from a successful lock to the unlock free of returns.
  rc = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (rc < 0) {
    BEX_LOGI("AndroidBitmap_lockPixels() failed ! error=%d", rc);
    return;
  }
  const uint8_t* source = useOriginal ? w->original : w->processed;
  BEX_LOGI("convert_yuyv_rgb565 WxH=%dx%d inputBuffer=%x outputbuffer=%x", width, height,
           LogHex(source), LogHex(pixels));
  convert_yuyv_rgb565(source, width, height, factor, static_cast<uint16_t*>(pixels));
  BEX_LOGI("convert_yuyv_rgb565 done ");
  BEX_LOGI("drawraw Unlock pixels");
  AndroidBitmap_unlockPixels(env, bitmap);
  BEX_LOGI("jniDrawRawOnBitmap exit");
}

}  // extern "C"
