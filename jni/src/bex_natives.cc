// Natives of com/lumetto/beautify/Bex: the handle's constructors and
// destructor, buffer copies, and the face, settings and grade natives that
// reach the engine's operations.
//
// Every native follows one pattern (see java_objects.h): a WrapperScope turns
// the handle into its wrapper or refuses it; Java objects are read with the
// helpers of java_objects.h before any array is pinned; arrays are pinned
// with the scoped pins of platform/jni_pin.h only around the work that needs
// them; results are written back after the pins end.
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "bex/settings.h"
#include "bex_log.h"
#include "com_lumetto_beautify_Bex.h"      // written by javac: the natives as Java declares them
#include "com_lumetto_beautify_BexFace.h"
#include "java_objects.h"
#include "jpeg_glue.h"
#include "platform/jni_pin.h"
#include "wrapper.h"

using jnipin::PinMode;
using jnipin::PinnedBytes;
using jnipin::PinnedInts;
using jnipin::PinnedUtf;

// The Java API's constants say what the natives do.
static_assert(com_lumetto_beautify_Bex_DONE == 1 && com_lumetto_beautify_Bex_REFUSED == 0);
// GetGrade compares the cached grades with this same -1 to decide whether the engine must still be
// asked.
static_assert(com_lumetto_beautify_Bex_GRADE_NOT_YET == -1);
static_assert(com_lumetto_beautify_BexFace_LANDMARK_COUNT == kBexLandmarkPoints);

namespace {

// The record whose id is id among the handle's faces, or null.
BexFaceRecord* FindFace(BexWrapper* w, int32_t id) {
  // Searches in order, so the first record wins if an id occurs twice. The result points into the
  // handle's own array and is good only until the next jniDetectFaces releases that array.
  if (!w->faces) return nullptr;
  for (int32_t i = 0; i < w->facesCnt; ++i) {
    if (w->faces[i].id == id) return &w->faces[i];
  }
  return nullptr;
}

// The record of a Java face's "id", or null (also for a null face).
BexFaceRecord* FindJavaFace(JNIEnv* env, BexWrapper* w, jobject face, JavaFace* read) {
  // A caller that also needs the Java face's points passes read and gets them filled in; with null
  // the fields go into a local that is dropped after the id has been looked up.
  JavaFace local;
  JavaFace* f = read ? read : &local;
  return ReadJavaFace(env, face, f) ? FindFace(w, f->id) : nullptr;
}

// A raw camera buffer must fill whole pixel pairs (and, for 4:2:0, whole
// chroma rows) so that the readers of the image stay inside it.
bool RawSizeUsable(uint32_t format, int32_t width, int32_t height) {
  // For example, 641x480 is refused in both formats, since two neighbouring pixels share their
  // chroma. 640x481 is refused for NV21, where two rows share a chroma row, but passes for YUYV,
  // which has chroma in every row.
  if (width <= 0 || height <= 0 || (width & 1)) return false;
  if (format == GT_FORMAT_NV21 && (height & 1)) return false;
  return true;
}

}  // namespace

extern "C" {

// Builds a handle from an image file: decode into original, copy to processed, create the engine,
// then open the handle. Each failure on the way gives the half-built wrapper to DestroyWrapper and
// returns 0, so a new step that can fail must do the same.
JNIEXPORT jlong JNICALL Java_com_lumetto_beautify_Bex_jniInit(JNIEnv* env, jclass, jstring path,
                                                             jint orientation, jintArray info) {
  BEX_LOGI("jniInit");
  BexWrapper* w = NewWrapper();
  if (!w) {
    BEX_LOGI("jniInit cannot allocate memory for wrapper");
    return 0;
  }
  PinnedUtf file(env, path);
  PinnedInts pinnedInfo(env, info, PinMode::kWrite);
  int32_t* in = pinnedInfo.data();
  // The order of the tests matters: the path and the room for three ints are checked before the
  // decoder gets in to write to. On success in holds the format, width and height that are read
  // from it below.
  if (!file.c_str() || pinnedInfo.length() < 3 ||
      gGetYuv(file.c_str(), orientation, in, &w->original) != 0) {
    BEX_LOGI("jniInit cannot read original image");
    DestroyWrapper(w);
    return 0;
  }
  BEX_LOGI("jniInit read original image %p %dx%d successfully", static_cast<void*>(w->original),
           in[1], in[2]);
  w->format = static_cast<uint32_t>(in[0]);
  w->width = in[1];
  w->height = in[2];
  const int64_t size = WrapperBufferSize(w->format, w->width, w->height);
  w->processed = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (!w->processed) {
    BEX_LOGI("jniInit cannot allocate processed image");
    DestroyWrapper(w);
    return 0;
  }
  // Both buffers start with equal content and the same size. The natives that copy one over the
  // other depend on that size staying equal.
  memcpy(w->processed, w->original, static_cast<size_t>(size));
  BEX_LOGI("jniInit memcpy processed image");
  int32_t status = BexEngineCreate(&w->engine);
  if (status != 0) {
    BEX_LOGI("jniInit BexEngineCreate status=%d", status);
    DestroyWrapper(w);
    return 0;
  }
  // The handle is opened last, so no other native can reach the wrapper before its buffers, sizes
  // and engine are all in place.
  const jlong handle = OpenHandle(w);
  BEX_LOGI("jniInit wrapper addr=%X", LogHex(handle));
  return handle;
}

// Builds a handle from bytes in memory, which are either raw pixels or a JPEG. The info array
// works both ways: on entry it holds the Java format code, width, height and, for a JPEG, the byte
// count; on success in[0] holds the GT format and in[3] the size of one image buffer.
JNIEXPORT jlong JNICALL Java_com_lumetto_beautify_Bex_jniInitWithBuffer(JNIEnv* env, jclass,
                                                                       jbyteArray data,
                                                                       jint orientation,
                                                                       jintArray info) {
  BEX_LOGI("jniInitWithBuffer with raw image");
  // The format codes are read before any array is pinned.
  ImageFormatCodes codes;
  const bool haveCodes = ReadImageFormatCodes(env, &codes);
  BexWrapper* w = NewWrapper();
  PinnedBytes bytes(env, data, PinMode::kRead);
  PinnedInts pinnedInfo(env, info, PinMode::kWrite);
  if (!w || !bytes.pinned() || pinnedInfo.length() < 4) {
    BEX_LOGI("jniInitWithBuffer cannot allocate memory for wrapper");
    DestroyWrapper(w);
    return 0;
  }
  int32_t* in = pinnedInfo.data();
  const uint8_t* source = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t javaFormat = in[0];
  // For a quarter turn the two sizes change places: with orientation 90 and an info of 640 and
  // 480, the buffer is treated as 480 wide and 640 high. Raw bytes are copied as they are, and
  // in[1] and in[2] keep Java's values for them; a JPEG takes its sizes from the decoder instead.
  const bool turned = orientation == 90 || orientation == 270;
  int32_t width = turned ? in[2] : in[1];
  int32_t height = turned ? in[1] : in[2];
  BEX_LOGI("jniInitWithBuffer original image size %dx%d", width, height);
  if (!haveCodes) {
    BEX_LOGE("jniInitWithBuffer can't find static field android.graphics.ImageFormat.NV21 or "
             "YV12 or YUY2 or JPEG");
    DestroyWrapper(w);
    return 0;
  }

  // These defaults hold for NV21 and for format codes not named below. Only the JPEG branch clears
  // raw, because its decoder supplies both the original buffer and the final format and sizes.
  uint32_t format = GT_FORMAT_NV21;
  bool raw = true;
  if (javaFormat == codes.nv21) {
    BEX_LOGI("jniInitWithBuffer raw image format: NV21");
    in[0] = static_cast<int32_t>(GT_FORMAT_NV21);
  } else if (javaFormat == codes.yv12) {
    BEX_LOGI("jniInitWithBuffer raw image format: YV12 not support!");
    DestroyWrapper(w);
    return 0;
  } else if (javaFormat == codes.yuy2) {
    BEX_LOGI("jniInitWithBuffer raw image format: YUY2");
    format = GT_FORMAT_YUYV;
    in[0] = static_cast<int32_t>(GT_FORMAT_YUYV);
  } else if (javaFormat == codes.jpeg) {
    BEX_LOGI("jniInitWithBuffer raw image format: JPEG");
    raw = false;
    // The JPEG byte count may not reach past the Java array; a count of 0 or
    // less is the decoder's own refusal.
    if (in[3] > bytes.length() || getYUVFromJPEGMem(source, orientation, in, &w->original) != 0) {
      BEX_LOGI("jniInitWithBuffer cannot read original image");
      DestroyWrapper(w);
      return 0;
    }
    BEX_LOGI("jniInitWithBuffer read original image %p %dx%d successfully",
             static_cast<void*>(w->original), in[1], in[2]);
    format = static_cast<uint32_t>(in[0]);
    width = in[1];
    height = in[2];
  } else {
    // A code that matches none of the four is read as NV21 and still has to pass the size checks
    // for that format.
    in[0] = static_cast<int32_t>(GT_FORMAT_NV21);
  }

  const int64_t size = WrapperBufferSize(format, width, height);
  // Raw input only: the caller's sizes are held against the real array length. An NV21 image of
  // 640x480 needs 640 * 480 * 3 / 2 = 460800 bytes, so an array of 400000 is refused here, before
  // memcpy could read past its end.
  if (raw && (!RawSizeUsable(format, width, height) || size > bytes.length() ||
              size > static_cast<int64_t>(kJpegMaxYuyvBytes))) {
    // Sizes that the bytes given do not hold are refused before any copy.
    BEX_LOGI("jniInitWithBuffer cannot read original image");
    DestroyWrapper(w);
    return 0;
  }
  // Overwrites the JPEG byte count, which has been used by now, with the size of the decoded
  // image.
  in[3] = static_cast<int32_t>(size);
  w->format = format;
  w->width = width;
  w->height = height;
  if (raw) {
    // The source is a pinned Java array that is let go before this native returns, so the wrapper
    // needs its own copy. For a JPEG the decoder has already set original.
    w->original = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (w->original) memcpy(w->original, source, static_cast<size_t>(size));
  }
  // If original could not be allocated, processed becomes null too, so the single test below
  // covers both allocations.
  w->processed = w->original ? static_cast<uint8_t*>(malloc(static_cast<size_t>(size))) : nullptr;
  if (!w->processed) {
    BEX_LOGI("jniInitWithBuffer cannot allocate processed image");
    DestroyWrapper(w);
    return 0;
  }
  memcpy(w->processed, w->original, static_cast<size_t>(size));
  BEX_LOGI("jniInitWithBuffer memcpy processed image %p", static_cast<void*>(w->processed));

  jlong handle = 0;
  int32_t status = BexEngineCreate(&w->engine);
  if (status != 0) {
    BEX_LOGI("jniInitWithBuffer BexEngineCreate status=%d", status);
    // handle is still 0 on this path, so the shared exit below releases the pins and reports the
    // failure to Java.
    DestroyWrapper(w);
  } else {
    // An orientation outside -179..180 leaves the engine at 0.
    w->engine->methods->SetOrientation(w->engine, orientation);
    handle = OpenHandle(w);
  }
  pinnedInfo.Release();
  bytes.Release();
  BEX_LOGI("jniInitWithBuffer wrapper addr=%X", LogHex(handle));
  return handle;
}

JNIEXPORT void JNICALL Java_com_lumetto_beautify_Bex_jniUninit(JNIEnv*, jclass, jlong handle) {
  BEX_LOGI("jniUninit");
  // 0 is what the constructors return on failure, so it is ignored without the log entry that
  // other dead handles get.
  if (handle == 0) return;
  // A released handle does nothing: the wrapper was destroyed once already.
  if (!CloseHandle(handle)) {
    LogUnknownHandle("jniUninit", handle);
    return;
  }
  BEX_LOGI("jniUninit wrapper=%X", LogHex(handle));
}

JNIEXPORT void JNICALL Java_com_lumetto_beautify_Bex_jniUpdateOriginalImage(JNIEnv*, jclass,
                                                                           jlong handle) {
  BEX_LOGI("jniUpdateOriginalImage");
  WrapperScope w(handle, "jniUpdateOriginalImage");
  if (!w) return;
  // Makes the edits so far the new starting point: detection, analysis, recommendations and grades
  // read original, while jniProcessFace changes processed.
  memcpy(w->original, w->processed,
         static_cast<size_t>(WrapperBufferSize(w->format, w->width, w->height)));
  BEX_LOGI("jniUpdateOriginalImage end");
}

JNIEXPORT void JNICALL Java_com_lumetto_beautify_Bex_jniInitProcessedImage(JNIEnv*, jclass,
                                                                          jlong handle) {
  BEX_LOGI("jniInitProcessedImage");
  WrapperScope w(handle, "jniInitProcessedImage");
  if (!w) return;
  // The opposite copy: it drops all edits made since original was last set, so that jniProcessFace
  // starts again from the unedited image.
  memcpy(w->processed, w->original,
         static_cast<size_t>(WrapperBufferSize(w->format, w->width, w->height)));
  BEX_LOGI("jniInitProcessedImage end");
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniDetectFaces(JNIEnv*, jclass,
                                                                   jlong handle) {
  BEX_LOGI("jniDetectFaces");
  WrapperScope w(handle, "jniDetectFaces");
  if (!w) {
    if (handle == 0) BEX_LOGI("detectFaces wrapper is NULL");
    return 0;
  }
  BEX_LOGI("detectFaces ptr=0x%x buffer=%p width=%d height=%d", LogHex(handle),
           static_cast<void*>(w->original), w->width, w->height);
  GtImage image;
  // The image is set up before the old faces are released, so a failure here leaves the earlier
  // detection usable.
  if (initGtImage(w->original, w->format, w->width, w->height, &image) != 0) {
    BEX_LOGI("detectFaces error initializing the image structure");
    return 0;
  }
  // The engine is about to overwrite the pointer and the count, so the old records must go back to
  // it first or they would leak. Clearing both fields also keeps FindFace and the later natives
  // away from released records if detection yields nothing.
  if (w->faces) {
    w->engine->methods->ReleaseFaces(w->engine, w->faces, w->facesCnt);
    w->faces = nullptr;
    w->facesCnt = 0;
  }
  int32_t status = w->engine->methods->DetectFaces(w->engine, &image, &w->faces, &w->facesCnt);
  BEX_LOGI("detectFaces status %d, faceCnt %d", status, w->facesCnt);
  // Java gets the count alone; the engine's status goes only to the log.
  return w->facesCnt;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetFaceByIndex(JNIEnv* env, jclass,
                                                                      jlong handle, jint index,
                                                                      jobject face) {
  BEX_LOGI("getFace ptr=%X index=%d face=%X", LogHex(handle), index, LogHex(face));
  WrapperScope w(handle, "jniGetFaceByIndex");
  // A missing detection, an index outside 0 to facesCnt - 1 and a null face all give 0, and the
  // Java object is left untouched.
  if (!w || !w->faces || index < 0 || index >= w->facesCnt || !face) return 0;
  const BexFaceRecord& r = w->faces[index];
  WriteJavaFace(env, face, r);
  BEX_LOGI("getFace rectangle=%d,%d,%d,%d eyes= %d,%d - %d,%d mouth=%d,%d", r.face.x, r.face.y,
           r.face.width, r.face.height, r.leftEye.x, r.leftEye.y, r.rightEye.x, r.rightEye.y,
           r.mouth.x, r.mouth.y);
  // landmarks is null for a record that holds no analysis result; the Java face then keeps
  // whatever landmarks it had.
  if (r.landmarks) WriteJavaLandmarks(env, face, r.landmarks);
  return 1;
}

// Runs in two passes around one engine call. The first copies the eye and mouth points, which Java
// may have moved, into the records and clears their old results; the second writes the new
// features and landmarks back to the same Java faces. Records are matched by id, so the array need
// not follow detection order.
JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniAnalyzeFaces(JNIEnv* env, jclass,
                                                                    jlong handle, jint count,
                                                                    jobjectArray faces) {
  BEX_LOGI("jniAnalyzeFace");
  WrapperScope w(handle, "jniAnalyzeFaces");
  if (!w || !w->faces) return 0;
  BEX_LOGI("analyzeFace ptr=%X cnt=%d faces=%X", LogHex(handle), count, LogHex(faces));
  if (count > w->facesCnt) {
    BEX_LOGI("analyzeFace input face count is larger than wrapper->facesCnt (%d)", w->facesCnt);
    return 0;
  }
  const jsize given = faces ? env->GetArrayLength(faces) : 0;
  // Tested before the loop because GetObjectArrayElement throws for an index past the end: a count
  // of 3 with an array of 2 returns 0 here.
  if (count < 0 || count > given) return 0;  // fewer Java faces than announced
  for (jint i = 0; i < count; ++i) {
    jobject f = env->GetObjectArrayElement(faces, i);
    JavaFace jf;
    BexFaceRecord* r = FindJavaFace(env, w.get(), f, &jf);
    // jf already holds the values and r points into native memory, so the reference can go now.
    // Dropping it in each round keeps a long array from filling the JNI local reference table.
    if (f) env->DeleteLocalRef(f);
    if (!r) {
      BEX_LOGI("analyzeFace face id does not exist");
      return 0;
    }
    r->leftEye = jf.leftEye;
    r->rightEye = jf.rightEye;
    r->mouth = jf.mouth;
    // The old landmarks belong to the engine's heap and must be freed there, not with free.
    // Setting the pointer to null prevents a second release and lets the second pass see whether
    // the analysis supplied new ones.
    if (r->landmarks) HeapFree(w->engine->heap, r->landmarks);
    r->landmarks = nullptr;
    r->engineLandmarkCount = 0;
    r->faceFeatures = 0;
    BEX_LOGI("analyzeFace face[%d]: LeftEye=%d,%d RightEye=%d,%d Mouth=%d,%d", i, r->leftEye.x,
             r->leftEye.y, r->rightEye.x, r->rightEye.y, r->mouth.x, r->mouth.y);
  }
  GtImage image;
  if (initGtImage(w->original, w->format, w->width, w->height, &image) != 0) {
    BEX_LOGI("analyzeFace error initializing the image structure");
    return 0;
  }
  // The engine gets every detected face, not just the count given by Java: with three detected and
  // a count of 1, one record takes new points and all three are passed on.
  int32_t status = w->engine->methods->AnalyzeFaces(w->engine, &image, w->faces, w->facesCnt);
  BEX_LOGI("analyzeFace status = %d", status);
  for (jint i = 0; i < count; ++i) {
    jobject f = env->GetObjectArrayElement(faces, i);
    // The points are not needed this time, so null is passed and only the id is used.
    const BexFaceRecord* r = FindJavaFace(env, w.get(), f, nullptr);
    if (!r) {
      if (f) env->DeleteLocalRef(f);
      BEX_LOGI("analyzeFace face id does not exist");
      return 0;
    }
    WriteJavaFaceFeatures(env, f, r->faceFeatures);
    if (r->landmarks) WriteJavaLandmarks(env, f, r->landmarks);
    env->DeleteLocalRef(f);
  }
  BEX_LOGI("jniAnalyzeFace exit");
  return 1;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniUpdateFace(JNIEnv* env, jclass,
                                                                  jlong handle, jobject face) {
  WrapperScope w(handle, "jniUpdateFace");
  if (!w) return 0;
  BEX_LOGI("updateFace ptr=0x%x face=0x%p", LogHex(handle), static_cast<void*>(face));
  // Java's edited landmarks go into the record that jniProcessFace later hands to the engine, so
  // an edit takes effect with the next processing call.
  BexFaceRecord* r = FindJavaFace(env, w.get(), face, nullptr);
  if (!r) {
    BEX_LOGI("updateFace face id does not exist");
    return 0;
  }
  // Only analysed faces hold the buffer Java edits, and only a complete set
  // of 250 points is taken: nothing is written otherwise.
  if (!r->landmarks || !JavaLandmarksComplete(env, face)) return 0;
  ReadJavaLandmarks(env, face, r->landmarks);
  BEX_LOGI("updateFace exit");
  return 1;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniProcessFace(JNIEnv* env, jclass,
                                                                   jlong handle, jint format,
                                                                   jint width, jint height,
                                                                   jobject face, jobject cfg) {
  // Applies the settings to one face, in place on processed. Calls therefore build on one another,
  // face after face, until jniInitProcessedImage or jniPreprocess copies the original back.
  BEX_LOGI("jniProcessFace");
  WrapperScope w(handle, "jniProcessFace");
  if (!w) return 0;
  if (width != w->width || height != w->height) {
    BEX_LOGI("processFace face image has wrong size");
    return 0;
  }
  BEX_LOGI("processFace ptr=%X face=%X  configuration=%X", LogHex(handle), LogHex(face),
           LogHex(cfg));
  BexFaceRecord* r = FindJavaFace(env, w.get(), face, nullptr);
  if (!r) {
    BEX_LOGI("processFace face id does not exist");
    return 0;
  }
  // The format comes from Java: one that needs more bytes than the handle's
  // buffer holds is refused like an unknown one.
  GtImage image;
  // For a 640x480 handle in NV21, with 460800 bytes, a request for YUYV needs 614400 and is
  // refused; the reverse, NV21 on a YUYV handle, fits.
  if (WrapperBufferSize(static_cast<uint32_t>(format), width, height) >
          WrapperBufferSize(w->format, w->width, w->height) ||
      initGtImage(w->processed, static_cast<uint32_t>(format), width, height, &image) != 0) {
    BEX_LOGI("processFace error initializing the image structure");
    return 0;
  }
  BexConfigRecord settings;
  if (!ReadJavaSettings(env, cfg, &settings)) return 0;
  BEX_LOGI("processFace Process call");
  int32_t status = w->engine->methods->ProcessFace(w->engine, &image, r, 1, &settings);
  BEX_LOGI("processFace status = %d", status);
  BEX_LOGI("processFace exit");
  // 1 tells Java that the engine was called; its status is only logged.
  return 1;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetRecommendedConfigurations(
    JNIEnv* env, jclass, jlong handle, jobject face, jobject cfg) {
  BexConfigRecord settings;
  // The settings are written to Java whatever status the engine returns, so fields it does not
  // fill must read as zero and not as leftover stack content.
  memset(&settings, 0, sizeof(settings));
  BEX_LOGI("jniGetRecommendedConfigurations");
  WrapperScope w(handle, "jniGetRecommendedConfigurations");
  if (!w) return 0;
  BEX_LOGI("getRecommendedConfigurations ptr=%X face=%X  configuration=%X", LogHex(handle),
           LogHex(face), LogHex(cfg));
  BexFaceRecord* r = FindJavaFace(env, w.get(), face, nullptr);
  if (!r) {
    BEX_LOGI("getRecommendedConfigurations face id does not exist");
    return 0;
  }
  // Every field is written back, colours into the Rgb objects cfg holds: a
  // configuration without them is refused before any work.
  if (!JavaSettingsWritable(env, cfg)) {
    BEX_LOGI("getRecommendedConfigurations configuration is incomplete");
    return 0;
  }
  GtImage image;
  // Recommendations are worked out on the original, so edits already made to processed do not
  // influence them.
  if (initGtImage(w->original, w->format, w->width, w->height, &image) != 0) {
    BEX_LOGI("getRecommendedConfigurations error initializing the image structure");
    return 0;
  }
  BEX_LOGI("getRecommendedConfigurations Process call");
  const int32_t status =
      w->engine->methods->GetRecommendedConfigurations(w->engine, &image, r, 1, &settings);
  BEX_LOGI("getRecommendedConfigurations status = %d", status);
  WriteJavaSettings(env, cfg, settings);
  BEX_LOGI("getRecommendedConfigurations exit");
  return 1;
}

namespace {

// The two grade natives share the cache: both grades come from one call.
jint GetGrade(jlong handle, bool wb) {
  BEX_LOGI(wb ? "jniGetWbGrade" : "jniGetExposureGrade");
  WrapperScope w(handle, wb ? "jniGetWbGrade" : "jniGetExposureGrade");
  if (!w) return 0;
  // -1 marks a grade not yet computed. One GetGrades call fills both fields, so asking for the
  // white balance grade first normally makes the exposure call a plain read. A grade that is still
  // -1 afterwards is asked for again next time.
  if ((wb ? w->wbGrade : w->exposureGrade) == -1) {
    GtImage image;
    if (initGtImage(w->original, w->format, w->width, w->height, &image) != 0) {
      BEX_LOGI(wb ? "getWbGrade error initializing the image structure"
                  : "getExposureGrade error initializing the image structure");
      return 0;
    }
    // The faces are optional here: before any detection the engine gets a null array with a count
    // of 0.
    w->engine->methods->GetGrades(w->engine, &image, w->faces, w->facesCnt, &w->exposureGrade,
                                  &w->wbGrade);
  }
  if (wb) {
    BEX_LOGI("jniGetWbGrade grade = %d", w->wbGrade);
    return w->wbGrade;
  }
  BEX_LOGI("jniGetExposureGrade grade = %d", w->exposureGrade);
  return w->exposureGrade;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetWbGrade(JNIEnv*, jclass,
                                                                  jlong handle) {
  return GetGrade(handle, true);
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetExposureGrade(JNIEnv*, jclass,
                                                                        jlong handle) {
  return GetGrade(handle, false);
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniPreprocess(JNIEnv* env, jclass,
                                                                  jlong handle, jobject cfg) {
  BEX_LOGI("jniPreprocessFace");
  WrapperScope w(handle, "jniPreprocess");
  if (!w) return 0;
  BEX_LOGI("preprocessFace ptr=%X configuration=%X", LogHex(handle), LogHex(cfg));
  // Starts from the original each time, so repeated calls with different strengths do not add up.
  // It also wipes earlier jniProcessFace results, so this call belongs before the work on single
  // faces.
  memcpy(w->processed, w->original,
         static_cast<size_t>(WrapperBufferSize(w->format, w->width, w->height)));
  GtImage image;
  if (initGtImage(w->processed, w->format, w->width, w->height, &image) != 0) {
    BEX_LOGI("processFace error initializing the image structure");
    return 0;
  }
  // A null or unreadable configuration reads as zero strengths.
  BexPreprocessRecord settings = {0, 0};
  ReadJavaPreprocess(env, cfg, &settings);
  BEX_LOGI("preprocessFace Process call");
  int32_t status =
      w->engine->methods->Preprocess(w->engine, &image, w->faces, w->facesCnt, &settings);
  BEX_LOGI("preprocessFace status = %d", status);
  BEX_LOGI("preprocessFace exit");
  return 1;
}

}  // extern "C"
