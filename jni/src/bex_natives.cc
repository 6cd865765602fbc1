// Natives of com/lumetto/beautify/Bex: the handle's constructors and
// destructor, buffer copies, and the face, settings and grade natives that
// reach the engine's operations.
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "bex/settings.h"
#include "bex_log.h"
#include "java_fields.h"
#include "jpeg_glue.h"
#include "wrapper.h"

namespace {

inline constexpr const char* kPointArraySig = "[Lcom/lumetto/image/Point;";
inline constexpr const char* kRectSig = "Lcom/lumetto/image/Rect;";

// Reads a static int field of android/graphics/ImageFormat.
bool ImageFormatCode(JNIEnv* env, jclass cls, const char* name, int32_t* out) {
  jfieldID id = env->GetStaticFieldID(cls, name, "I");
  if (!id) {
    env->ExceptionClear();
    return false;
  }
  *out = env->GetStaticIntField(cls, id);
  return true;
}

// The record whose id is id among the handle's faces, or null.
BexFaceRecord* FindFace(BexWrapper* w, int32_t id) {
  if (!w->faces) return nullptr;
  for (int32_t i = 0; i < w->facesCnt; ++i) {
    if (w->faces[i].id == id) return &w->faces[i];
  }
  return nullptr;
}

// Writes x, y of up to 250 points into the elements of a Java Point array.
void WriteLandmarks(JNIEnv* env, jobject face, const GtPoint* points) {
  jobjectArray array =
      static_cast<jobjectArray>(GetObjectFieldByName(env, face, "landmarks", kPointArraySig));
  if (!array) return;
  const jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n && i < kBexLandmarkPoints; ++i) {
    jobject p = env->GetObjectArrayElement(array, i);
    if (!p) continue;
    SetIntFieldByName(env, p, "x", points[i].x);
    SetIntFieldByName(env, p, "y", points[i].y);
    env->DeleteLocalRef(p);
  }
  env->DeleteLocalRef(array);
}

// Reads up to 250 points from a Java Point array.
void ReadLandmarks(JNIEnv* env, jobject face, GtPoint* points) {
  jobjectArray array =
      static_cast<jobjectArray>(GetObjectFieldByName(env, face, "landmarks", kPointArraySig));
  if (!array) return;
  const jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n && i < kBexLandmarkPoints; ++i) {
    jobject p = env->GetObjectArrayElement(array, i);
    if (!p) continue;
    GetIntFieldByName(env, p, "x", &points[i].x);
    GetIntFieldByName(env, p, "y", &points[i].y);
    env->DeleteLocalRef(p);
  }
  env->DeleteLocalRef(array);
}

// Destroys the handle's engine after releasing its faces.
void DestroyEngine(BexWrapper* w) {
  if (!w->engine) return;
  w->engine->methods->ReleaseFaces(w->engine, w->faces, w->facesCnt);
  w->faces = nullptr;
  w->facesCnt = 0;
  w->engine->methods->Destroy(w->engine);
  w->engine = nullptr;
}

// A raw camera buffer must fill whole pixel pairs (and, for 4:2:0, whole
// chroma rows) so that the readers of the image stay inside it.
bool RawSizeUsable(uint32_t format, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || (width & 1)) return false;
  if (format == GT_FORMAT_NV21 && (height & 1)) return false;
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_lumetto_beautify_Bex_jniInit(JNIEnv* env, jobject, jstring path,
                                                             jint orientation, jintArray info) {
  BEX_LOGI("jniInit");
  BexWrapper* w = NewWrapper();
  if (!w) {
    BEX_LOGI("jniInit cannot allocate memory for wrapper");
    return 0;
  }
  PinnedString file(env, path);
  PinnedInts pinnedInfo(env, info);
  int32_t* in = pinnedInfo.data();
  if (!file.c_str() || pinnedInfo.length() < 3 || gGetYuv(file.c_str(), orientation, in,
                                                          &w->original) != 0) {
    BEX_LOGI("jniInit cannot read original image");
    FreeWrapper(w);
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
    FreeWrapper(w);
    return 0;
  }
  memcpy(w->processed, w->original, static_cast<size_t>(size));
  BEX_LOGI("jniInit memcpy processed image");
  int32_t status = BexEngineCreate(&w->engine);
  if (status != 0) {
    BEX_LOGI("jniInit BexEngineCreate status=%d", status);
    FreeWrapper(w);
    return 0;
  }
  const jlong handle = HandleFromWrapper(w);
  BEX_LOGI("jniInit wrapper addr=%X", LogHex(handle));
  return handle;
}

JNIEXPORT jlong JNICALL Java_com_lumetto_beautify_Bex_jniInitWithBuffer(JNIEnv* env, jobject,
                                                                       jbyteArray data,
                                                                       jint orientation,
                                                                       jintArray info) {
  BEX_LOGI("jniInitWithBuffer with raw image");
  BexWrapper* w = NewWrapper();
  PinnedBytes bytes(env, data);
  PinnedInts pinnedInfo(env, info);
  if (!w || !bytes.data() || pinnedInfo.length() < 4) {
    BEX_LOGI("jniInitWithBuffer cannot allocate memory for wrapper");
    FreeWrapper(w);
    return 0;
  }
  int32_t* in = pinnedInfo.data();
  const int32_t javaFormat = in[0];
  const bool turned = orientation == 90 || orientation == 270;
  int32_t width = turned ? in[2] : in[1];
  int32_t height = turned ? in[1] : in[2];
  BEX_LOGI("jniInitWithBuffer original image size %dx%d", width, height);

  int32_t nv21 = 0, yv12 = 0, yuy2 = 0, jpeg = 0;
  jclass cls = env->FindClass("android/graphics/ImageFormat");
  bool found = false;
  if (!cls) {
    env->ExceptionClear();
  } else {
    found = ImageFormatCode(env, cls, "NV21", &nv21) && ImageFormatCode(env, cls, "YV12", &yv12) &&
            ImageFormatCode(env, cls, "YUY2", &yuy2) && ImageFormatCode(env, cls, "JPEG", &jpeg);
    env->DeleteLocalRef(cls);
  }
  if (!found) {
    BEX_LOGE("jniInitWithBuffer can't find static field android.graphics.ImageFormat.NV21 or "
             "YV12 or YUY2 or JPEG");
    FreeWrapper(w);
    return 0;
  }

  uint32_t format = GT_FORMAT_NV21;
  bool raw = true;
  if (javaFormat == nv21) {
    BEX_LOGI("jniInitWithBuffer raw image format: NV21");
    in[0] = static_cast<int32_t>(GT_FORMAT_NV21);
  } else if (javaFormat == yv12) {
    BEX_LOGI("jniInitWithBuffer raw image format: YV12 not support!");
    FreeWrapper(w);
    return 0;
  } else if (javaFormat == yuy2) {
    BEX_LOGI("jniInitWithBuffer raw image format: YUY2");
    format = GT_FORMAT_YUYV;
    in[0] = static_cast<int32_t>(GT_FORMAT_YUYV);
  } else if (javaFormat == jpeg) {
    BEX_LOGI("jniInitWithBuffer raw image format: JPEG");
    raw = false;
    // The JPEG byte count must lie within the Java array.
    if (in[3] <= 0 || in[3] > bytes.length() ||
        getYUVFromJPEGMem(bytes.data(), orientation, in, &w->original) != 0) {
      BEX_LOGI("jniInitWithBuffer cannot read original image");
      FreeWrapper(w);
      return 0;
    }
    BEX_LOGI("jniInitWithBuffer read original image %p %dx%d successfully",
             static_cast<void*>(w->original), in[1], in[2]);
    format = static_cast<uint32_t>(in[0]);
    width = in[1];
    height = in[2];
  } else {
    in[0] = static_cast<int32_t>(GT_FORMAT_NV21);
  }

  const int64_t size = WrapperBufferSize(format, width, height);
  if (raw && (!RawSizeUsable(format, width, height) || size > bytes.length() ||
              size > static_cast<int64_t>(kJpegMaxYuyvBytes))) {
    // Sizes that the bytes given do not hold are refused before any copy.
    BEX_LOGI("jniInitWithBuffer cannot read original image");
    FreeWrapper(w);
    return 0;
  }
  in[3] = static_cast<int32_t>(size);
  w->format = format;
  w->width = width;
  w->height = height;
  if (raw) {
    w->original = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (w->original) memcpy(w->original, bytes.data(), static_cast<size_t>(size));
  }
  w->processed = w->original ? static_cast<uint8_t*>(malloc(static_cast<size_t>(size))) : nullptr;
  if (!w->processed) {
    BEX_LOGI("jniInitWithBuffer cannot allocate processed image");
    FreeWrapper(w);
    return 0;
  }
  memcpy(w->processed, w->original, static_cast<size_t>(size));
  BEX_LOGI("jniInitWithBuffer memcpy processed image %p", static_cast<void*>(w->processed));

  jlong handle = 0;
  int32_t status = BexEngineCreate(&w->engine);
  if (status != 0) {
    BEX_LOGI("jniInitWithBuffer BexEngineCreate status=%d", status);
    FreeWrapper(w);
  } else {
    // An orientation outside -179..180 leaves the engine at 0.
    w->engine->methods->SetOrientation(w->engine, orientation);
    handle = HandleFromWrapper(w);
  }
  pinnedInfo.Release();
  bytes.Release();
  BEX_LOGI("jniInitWithBuffer wrapper addr=%X", LogHex(handle));
  return handle;
}

JNIEXPORT void JNICALL Java_com_lumetto_beautify_Bex_jniUninit(JNIEnv*, jobject, jlong handle) {
  BEX_LOGI("jniUninit");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return;
  BEX_LOGI("jniUninit wrapper=%X", LogHex(handle));
  DestroyEngine(w);
  FreeWrapper(w);
}

JNIEXPORT void JNICALL Java_com_lumetto_beautify_Bex_jniUpdateOriginalImage(JNIEnv*, jobject,
                                                                           jlong handle) {
  BEX_LOGI("jniUpdateOriginalImage");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return;
  memcpy(w->original, w->processed,
         static_cast<size_t>(WrapperBufferSize(w->format, w->width, w->height)));
  BEX_LOGI("jniUpdateOriginalImage end");
}

JNIEXPORT void JNICALL Java_com_lumetto_beautify_Bex_jniInitProcessedImage(JNIEnv*, jobject,
                                                                          jlong handle) {
  BEX_LOGI("jniInitProcessedImage");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return;
  memcpy(w->processed, w->original,
         static_cast<size_t>(WrapperBufferSize(w->format, w->width, w->height)));
  BEX_LOGI("jniInitProcessedImage end");
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniDetectFaces(JNIEnv*, jobject,
                                                                   jlong handle) {
  BEX_LOGI("jniDetectFaces");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) {
    BEX_LOGI("detectFaces wrapper is NULL");
    return 0;
  }
  BEX_LOGI("detectFaces ptr=0x%x buffer=%p width=%d height=%d", LogHex(handle),
           static_cast<void*>(w->original), w->width, w->height);
  GtImage image;
  if (initGtImage(w->original, w->format, w->width, w->height, &image) != 0) {
    BEX_LOGI("detectFaces error initializing the image structure");
    return 0;
  }
  if (w->faces) {
    w->engine->methods->ReleaseFaces(w->engine, w->faces, w->facesCnt);
    w->faces = nullptr;
    w->facesCnt = 0;
  }
  int32_t status = w->engine->methods->DetectFaces(w->engine, &image, &w->faces, &w->facesCnt);
  BEX_LOGI("detectFaces status %d, faceCnt %d", status, w->facesCnt);
  return w->facesCnt;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetFaceByIndex(JNIEnv* env, jobject,
                                                                      jlong handle, jint index,
                                                                      jobject face) {
  BEX_LOGI("getFace ptr=%X index=%d face=%X", LogHex(handle), index, LogHex(face));
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w || !w->faces || index < 0 || index >= w->facesCnt || !face) return 0;
  const BexFaceRecord* r = &w->faces[index];
  SetIntFieldByName(env, face, "id", r->id);
  jobject rect = GetObjectFieldByName(env, face, "rcFace", kRectSig);
  if (rect) {
    SetIntFieldByName(env, rect, "left", r->face.x);
    SetIntFieldByName(env, rect, "top", r->face.y);
    SetIntFieldByName(env, rect, "width", r->face.width);
    SetIntFieldByName(env, rect, "height", r->face.height);
    env->DeleteLocalRef(rect);
  }
  SetPointField(env, face, "ptLeftEye", r->leftEye.x, r->leftEye.y);
  SetPointField(env, face, "ptRightEye", r->rightEye.x, r->rightEye.y);
  SetPointField(env, face, "ptMouth", r->mouth.x, r->mouth.y);
  SetIntFieldByName(env, face, "faceFeatures", r->faceFeatures);
  BEX_LOGI("getFace rectangle=%d,%d,%d,%d eyes= %d,%d - %d,%d mouth=%d,%d", r->face.x, r->face.y,
           r->face.width, r->face.height, r->leftEye.x, r->leftEye.y, r->rightEye.x, r->rightEye.y,
           r->mouth.x, r->mouth.y);
  if (r->landmarks) WriteLandmarks(env, face, r->landmarks);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniAnalyzeFaces(JNIEnv* env, jobject,
                                                                    jlong handle, jint count,
                                                                    jobjectArray faces) {
  BEX_LOGI("jniAnalyzeFace");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w || !w->faces) return 0;
  BEX_LOGI("analyzeFace ptr=%X cnt=%d faces=%X", LogHex(handle), count, LogHex(faces));
  if (count > w->facesCnt) {
    BEX_LOGI("analyzeFace input face count is larger than wrapper->facesCnt (%d)", w->facesCnt);
    return 0;
  }
  const jsize given = faces ? env->GetArrayLength(faces) : 0;
  if (count < 0 || count > given) return 0;  // fewer Java faces than announced
  for (jint i = 0; i < count; ++i) {
    jobject f = env->GetObjectArrayElement(faces, i);
    int32_t id = 0;
    BexFaceRecord* r = f && GetIntFieldByName(env, f, "id", &id) ? FindFace(w, id) : nullptr;
    if (!r) {
      if (f) env->DeleteLocalRef(f);
      BEX_LOGI("analyzeFace face id does not exist");
      return 0;
    }
    GetPointField(env, f, "ptLeftEye", &r->leftEye.x, &r->leftEye.y);
    GetPointField(env, f, "ptRightEye", &r->rightEye.x, &r->rightEye.y);
    GetPointField(env, f, "ptMouth", &r->mouth.x, &r->mouth.y);
    env->DeleteLocalRef(f);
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
  int32_t status = w->engine->methods->AnalyzeFaces(w->engine, &image, w->faces, w->facesCnt);
  BEX_LOGI("analyzeFace status = %d", status);
  for (jint i = 0; i < count; ++i) {
    jobject f = env->GetObjectArrayElement(faces, i);
    int32_t id = 0;
    BexFaceRecord* r = f && GetIntFieldByName(env, f, "id", &id) ? FindFace(w, id) : nullptr;
    if (!r) {
      if (f) env->DeleteLocalRef(f);
      BEX_LOGI("analyzeFace face id does not exist");
      return 0;
    }
    SetIntFieldByName(env, f, "faceFeatures", r->faceFeatures);
    if (r->landmarks) WriteLandmarks(env, f, r->landmarks);
    env->DeleteLocalRef(f);
  }
  BEX_LOGI("jniAnalyzeFace exit");
  return 1;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniUpdateFace(JNIEnv* env, jobject,
                                                                  jlong handle, jobject face) {
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return 0;
  BEX_LOGI("updateFace ptr=0x%x face=0x%p", LogHex(handle), static_cast<void*>(face));
  int32_t id = 0;
  BexFaceRecord* r = face && GetIntFieldByName(env, face, "id", &id) ? FindFace(w, id) : nullptr;
  if (!r) {
    BEX_LOGI("updateFace face id does not exist");
    return 0;
  }
  // Only analysed faces hold the buffer Java edits; nothing is written
  // otherwise.
  if (!r->landmarks) return 0;
  ReadLandmarks(env, face, r->landmarks);
  BEX_LOGI("updateFace exit");
  return 1;
}

// The 34 fields of a com/lumetto/beautify/BexConfiguration, by name; a
// missing field or colour object leaves its setting 0.
static void ReadColour(JNIEnv* env, jobject cfg, const char* name, uint8_t rgb[3]) {
  jobject colour = GetObjectFieldByName(env, cfg, name, "Lcom/lumetto/image/Rgb;");
  if (!colour) return;
  const char* parts[3] = {"r", "g", "b"};
  for (int k = 0; k < 3; ++k) {
    int32_t v = 0;
    GetIntFieldByName(env, colour, parts[k], &v);
    rgb[k] = static_cast<uint8_t>(v & 0xFF);
  }
  env->DeleteLocalRef(colour);
}

static void ReadSettings(JNIEnv* env, jobject cfg, BexConfigRecord* s) {
  memset(s, 0, sizeof(*s));
  GetIntFieldByName(env, cfg, "skinSmoothingLevel", &s->skinSmoothingLevel);
  GetIntFieldByName(env, cfg, "skinSmoothingMode", &s->skinSmoothingMode);
  GetIntFieldByName(env, cfg, "skinSmoothingType", &s->skinSmoothingType);
  GetIntFieldByName(env, cfg, "eyesEnhancementLevel", &s->eyesEnhancementLevel);
  GetIntFieldByName(env, cfg, "teethWhiteningLevel", &s->teethWhiteningLevel);
  GetIntFieldByName(env, cfg, "skinToningLevel", &s->skinToningLevel);
  GetIntFieldByName(env, cfg, "skinToningMode", &s->skinToningMode);
  GetIntFieldByName(env, cfg, "skinToningType", &s->skinToningType);
  ReadColour(env, cfg, "foundationColor", s->foundationColor);
  GetIntFieldByName(env, cfg, "eyesEnlargementLevel", &s->eyesEnlargementLevel);
  GetIntFieldByName(env, cfg, "deflashLevel", &s->deflashLevel);
  GetIntFieldByName(env, cfg, "faceSlimmingLevel", &s->faceSlimmingLevel);
  GetIntFieldByName(env, cfg, "catchlightLevel", &s->catchlightLevel);
  GetIntFieldByName(env, cfg, "catchlightType", &s->catchlightType);
  GetIntFieldByName(env, cfg, "blushLevel", &s->blushLevel);
  ReadColour(env, cfg, "blushColor", s->blushColor);
  GetIntFieldByName(env, cfg, "mascaraLevel", &s->mascaraLevel);
  GetIntFieldByName(env, cfg, "mascaraTopType", &s->mascaraTopType);
  GetIntFieldByName(env, cfg, "mascaraBottomType", &s->mascaraBottomType);
  GetIntFieldByName(env, cfg, "eyeshadowLevel", &s->eyeshadowLevel);
  GetIntFieldByName(env, cfg, "eyeshadowType", &s->eyeshadowType);
  ReadColour(env, cfg, "eyeShadowColor1", s->eyeShadowColors[0]);
  ReadColour(env, cfg, "eyeShadowColor2", s->eyeShadowColors[1]);
  ReadColour(env, cfg, "eyeShadowColor3", s->eyeShadowColors[2]);
  GetIntFieldByName(env, cfg, "lipstickLevel", &s->lipstickLevel);
  ReadColour(env, cfg, "lipstickColor", s->lipstickColor);
  GetIntFieldByName(env, cfg, "eyelinerLevel", &s->eyelinerLevel);
  GetIntFieldByName(env, cfg, "eyelinerType", &s->eyelinerType);
  GetIntFieldByName(env, cfg, "liplinerLevel", &s->liplinerLevel);
  ReadColour(env, cfg, "liplinerColor", s->liplinerColor);
  GetIntFieldByName(env, cfg, "lipsharpeningLevel", &s->lipsharpeningLevel);
  GetIntFieldByName(env, cfg, "lipsharpeningType", &s->lipsharpeningType);
  GetIntFieldByName(env, cfg, "eyeCirclesLevel", &s->eyeCirclesLevel);
  GetIntFieldByName(env, cfg, "blemishLevel", &s->blemishLevel);
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniProcessFace(JNIEnv* env, jobject,
                                                                   jlong handle, jint format,
                                                                   jint width, jint height,
                                                                   jobject face, jobject cfg) {
  BEX_LOGI("jniProcessFace");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return 0;
  if (width != w->width || height != w->height) {
    BEX_LOGI("processFace face image has wrong size");
    return 0;
  }
  BEX_LOGI("processFace ptr=%X face=%X  configuration=%X", LogHex(handle), LogHex(face),
           LogHex(cfg));
  int32_t id = 0;
  BexFaceRecord* r = face && GetIntFieldByName(env, face, "id", &id) ? FindFace(w, id) : nullptr;
  if (!r) {
    BEX_LOGI("processFace face id does not exist");
    return 0;
  }
  // The format comes from Java: one that needs more bytes than the handle's
  // buffer holds is refused like an unknown one.
  GtImage image;
  if (WrapperBufferSize(static_cast<uint32_t>(format), width, height) >
          WrapperBufferSize(w->format, w->width, w->height) ||
      initGtImage(w->processed, static_cast<uint32_t>(format), width, height, &image) != 0) {
    BEX_LOGI("processFace error initializing the image structure");
    return 0;
  }
  if (!cfg) return 0;
  BexConfigRecord settings;
  ReadSettings(env, cfg, &settings);
  BEX_LOGI("processFace Process call");
  int32_t status = w->engine->methods->ProcessFace(w->engine, &image, r, 1, &settings);
  BEX_LOGI("processFace status = %d", status);
  BEX_LOGI("processFace exit");
  return 1;
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetRecommendedConfigurations(
    JNIEnv* env, jobject, jlong handle, jobject face, jobject cfg) {
  BEX_LOGI("jniGetRecommendedConfigurations");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return 0;
  BEX_LOGI("getRecommendedConfigurations ptr=%X face=%X  configuration=%X", LogHex(handle),
           LogHex(face), LogHex(cfg));
  int32_t id = 0;
  BexFaceRecord* r = face && GetIntFieldByName(env, face, "id", &id) ? FindFace(w, id) : nullptr;
  if (!r) {
    BEX_LOGI("getRecommendedConfigurations face id does not exist");
    return 0;
  }
  // As in jniProcessFace: reached once detection and the settings map exist.
  return 0;
}

// The two grade natives share the cache: both grades come from one call.
static jint GetGrade(jlong handle, bool wb) {
  BEX_LOGI(wb ? "jniGetWbGrade" : "jniGetExposureGrade");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return 0;
  if ((wb ? w->wbGrade : w->exposureGrade) == -1) {
    GtImage image;
    if (initGtImage(w->original, w->format, w->width, w->height, &image) != 0) {
      BEX_LOGI(wb ? "getWbGrade error initializing the image structure"
                  : "getExposureGrade error initializing the image structure");
      return 0;
    }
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

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetWbGrade(JNIEnv*, jobject,
                                                                  jlong handle) {
  return GetGrade(handle, true);
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniGetExposureGrade(JNIEnv*, jobject,
                                                                        jlong handle) {
  return GetGrade(handle, false);
}

JNIEXPORT jint JNICALL Java_com_lumetto_beautify_Bex_jniPreprocess(JNIEnv* env, jobject,
                                                                  jlong handle, jobject cfg) {
  BEX_LOGI("jniPreprocessFace");
  BexWrapper* w = WrapperFromHandle(handle);
  if (!w) return 0;
  BEX_LOGI("preprocessFace ptr=%X configuration=%X", LogHex(handle), LogHex(cfg));
  memcpy(w->processed, w->original,
         static_cast<size_t>(WrapperBufferSize(w->format, w->width, w->height)));
  GtImage image;
  if (initGtImage(w->processed, w->format, w->width, w->height, &image) != 0) {
    BEX_LOGI("processFace error initializing the image structure");
    return 0;
  }
  BexPreprocessRecord settings = {0, 0};
  if (cfg) {
    jclass cls = env->FindClass("com/lumetto/beautify/BexPreprocessConfiguration");
    if (!cls) {
      env->ExceptionClear();
    } else {
      if (env->IsInstanceOf(cfg, cls)) {
        GetIntFieldByName(env, cfg, "exposureStrength", &settings.exposureStrength);
        GetIntFieldByName(env, cfg, "whiteBalanceStrength", &settings.whiteBalanceStrength);
      }
      env->DeleteLocalRef(cls);
    }
  }
  BEX_LOGI("preprocessFace Process call");
  int32_t status =
      w->engine->methods->Preprocess(w->engine, &image, w->faces, w->facesCnt, &settings);
  BEX_LOGI("preprocessFace status = %d", status);
  BEX_LOGI("preprocessFace exit");
  return 1;
}

}  // extern "C"
