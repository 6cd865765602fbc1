/*
 * Moves faces, landmarks, settings and image format codes between Java objects and plain native
 * records. The readers and writers get their field IDs from JavaClassIds, and when it returns null
 * they refuse the object or skip the part that needs those IDs. The IDs of a class sit in one
 * process-wide LazyIds, loaded under a mutex and published through an atomic flag, so later calls
 * take no lock. Local references to nested objects are deleted right after use, which keeps loops
 * over many landmarks from filling the local reference table.
 */
#include "java_objects.h"

#include <string.h>

#include <atomic>
#include <mutex>

namespace {

// JNI field signatures: L...; stands for an object type and a leading [ for an array of it.
// FindClass takes the bare slash form instead, as in the kClass constants.
inline constexpr const char* kPointSig = "Lcom/lumetto/image/Point;";
inline constexpr const char* kRectSig = "Lcom/lumetto/image/Rect;";
inline constexpr const char* kRgbSig = "Lcom/lumetto/image/Rgb;";
inline constexpr const char* kPointArraySig = "[Lcom/lumetto/image/Point;";

// A field ID, or null with the exception cleared when the class lacks it (the
// class is then not used).
jfieldID Field(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID id = env->GetFieldID(cls, name, sig);
  if (!id) env->ExceptionClear();
  return id;
}

jfieldID StaticField(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID id = env->GetStaticFieldID(cls, name, sig);
  if (!id) env->ExceptionClear();
  return id;
}

// The IDs of one class, loaded by its first user. Ids provides
//   static constexpr const char* kClass;  bool Load(JNIEnv*, jclass);
// Load keeps a global reference to the class itself when it needs one.
template <typename Ids>
class LazyIds {
 public:
  // Double-checked loading. The acquire load pairs with the release store below, so a thread that
  // sees true also sees the completed ids_.
  const Ids* Get(JNIEnv* env) {
    if (ready_.load(std::memory_order_acquire)) return &ids_;
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads that waited for the mutex find the work done here. Without this second check they
    // would load again, and ImageFormatIds would make another global reference. Relaxed order is
    // enough because the mutex already orders the two threads.
    if (ready_.load(std::memory_order_relaxed)) return &ids_;
    jclass cls = env->FindClass(Ids::kClass);
    if (!cls) {
      env->ExceptionClear();
      return nullptr;  // tried again by the next call
    }
    const bool loaded = ids_.Load(env, cls);
    // Field IDs do not depend on this local reference; they stay valid as long as the class stays
    // loaded.
    env->DeleteLocalRef(cls);
    // ids_ may be partly filled at this point, but ready_ stays false, so no caller is given it
    // and the next call starts over.
    if (!loaded) return nullptr;
    ready_.store(true, std::memory_order_release);
    return &ids_;
  }

 private:
  // Guards ids_ while it is being loaded. Once ready_ is true, ids_ is only read and needs no
  // lock.
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  Ids ids_{};
};

// Each Ids type gets its own static object, and C++ creates it once even when several threads
// arrive together. The returned pointer stays valid for the life of the process.
template <typename Ids>
const Ids* JavaClassIds(JNIEnv* env) {
  // Never destroyed: natives may run while the process exits.
  static LazyIds<Ids>* lazy = new LazyIds<Ids>();
  return lazy->Get(env);
}

struct PointIds {
  static constexpr const char* kClass = "com/lumetto/image/Point";
  jfieldID x, y;
  bool Load(JNIEnv* env, jclass cls) {
    x = Field(env, cls, "x", "I");
    y = Field(env, cls, "y", "I");
    return x && y;
  }
};

struct RectIds {
  static constexpr const char* kClass = "com/lumetto/image/Rect";
  jfieldID left, top, width, height;
  bool Load(JNIEnv* env, jclass cls) {
    left = Field(env, cls, "left", "I");
    top = Field(env, cls, "top", "I");
    width = Field(env, cls, "width", "I");
    height = Field(env, cls, "height", "I");
    return left && top && width && height;
  }
};

struct RgbIds {
  static constexpr const char* kClass = "com/lumetto/image/Rgb";
  // ReadColour and the Colour overload of WriteSetting use the same index for this array and for
  // the record's colour bytes, so the order must match on both sides.
  jfieldID part[3];  // r, g, b
  bool Load(JNIEnv* env, jclass cls) {
    part[0] = Field(env, cls, "r", "I");
    part[1] = Field(env, cls, "g", "I");
    part[2] = Field(env, cls, "b", "I");
    return part[0] && part[1] && part[2];
  }
};

// One missing field makes Load fail for the whole class, so even a call that needs only
// faceFeatures then refuses the face.
struct FaceIds {
  static constexpr const char* kClass = "com/lumetto/beautify/BexFace";
  jfieldID id, rcFace, ptLeftEye, ptRightEye, ptMouth, faceFeatures, landmarks;
  bool Load(JNIEnv* env, jclass cls) {
    id = Field(env, cls, "id", "I");
    rcFace = Field(env, cls, "rcFace", kRectSig);
    ptLeftEye = Field(env, cls, "ptLeftEye", kPointSig);
    ptRightEye = Field(env, cls, "ptRightEye", kPointSig);
    ptMouth = Field(env, cls, "ptMouth", kPointSig);
    faceFeatures = Field(env, cls, "faceFeatures", "I");
    landmarks = Field(env, cls, "landmarks", kPointArraySig);
    return id && rcFace && ptLeftEye && ptRightEye && ptMouth && faceFeatures && landmarks;
  }
};

// field[] has no names: slot i belongs to the i-th entry of BEX_SETTINGS. The read, check and
// write functions expand the same list with their own counter, so they all meet the IDs in this
// order.
struct SettingsIds {
  static constexpr const char* kClass = "com/lumetto/beautify/BexConfiguration";
  jfieldID field[kBexSettingCount];
  bool Load(JNIEnv* env, jclass cls) {
    int i = 0;
    // After a missing field i stops advancing: if the third is missing, i stays at 3 and the later
    // lookups all overwrite field[3]. The false result keeps such an array from being used.
    bool all = true;
#define BEX_SETTING_FIELD_ID(name, member, target, kind)                            \
  field[i] = Field(env, cls, name, bex_setting::kind::kColour ? kRgbSig : "I"); \
  all = all && field[i++];
    BEX_SETTINGS(BEX_SETTING_FIELD_ID)
#undef BEX_SETTING_FIELD_ID
    return all;
  }
};

struct PreprocessIds {
  static constexpr const char* kClass = "com/lumetto/beautify/BexPreprocessConfiguration";
  jfieldID exposureStrength, whiteBalanceStrength;
  bool Load(JNIEnv* env, jclass cls) {
    exposureStrength = Field(env, cls, "exposureStrength", "I");
    whiteBalanceStrength = Field(env, cls, "whiteBalanceStrength", "I");
    return exposureStrength && whiteBalanceStrength;
  }
};

struct ImageFormatIds {
  static constexpr const char* kClass = "android/graphics/ImageFormat";
  jclass cls;  // global reference: the static fields are read at every call
  jfieldID nv21, yv12, yuy2, jpeg;
  bool Load(JNIEnv* env, jclass local) {
    nv21 = StaticField(env, local, "NV21", "I");
    yv12 = StaticField(env, local, "YV12", "I");
    yuy2 = StaticField(env, local, "YUY2", "I");
    jpeg = StaticField(env, local, "JPEG", "I");
    if (!nv21 || !yv12 || !yuy2 || !jpeg) return false;
    // Made only after all four IDs are found, so a failed Load leaves no global reference behind.
    // The local one is deleted by LazyIds::Get once Load returns.
    cls = static_cast<jclass>(env->NewGlobalRef(local));
    if (!cls) env->ExceptionClear();
    return cls != nullptr;
  }
};

// A null object or ID reads as 0, which a caller cannot tell from a stored 0.
int32_t GetInt(JNIEnv* env, jobject obj, jfieldID id) {
  return obj && id ? env->GetIntField(obj, id) : 0;
}

void SetInt(JNIEnv* env, jobject obj, jfieldID id, int32_t value) {
  if (obj && id) env->SetIntField(obj, id, value);
}

// The object a field holds (a local reference), or null.
jobject GetObject(JNIEnv* env, jobject obj, jfieldID id) {
  return obj && id ? env->GetObjectField(obj, id) : nullptr;
}

GtPoint ReadPoint(JNIEnv* env, const PointIds* ids, jobject point) {
  GtPoint p = {0, 0};
  if (ids && point) {
    p.x = GetInt(env, point, ids->x);
    p.y = GetInt(env, point, ids->y);
  }
  return p;
}

void WritePoint(JNIEnv* env, const PointIds* ids, jobject point, GtPoint p) {
  if (!ids || !point) return;
  SetInt(env, point, ids->x, p.x);
  SetInt(env, point, ids->y, p.y);
}

GtPoint ReadPointField(JNIEnv* env, const PointIds* ids, jobject obj, jfieldID field) {
  jobject point = GetObject(env, obj, field);
  const GtPoint p = ReadPoint(env, ids, point);
  if (point) env->DeleteLocalRef(point);
  return p;
}

// Changes the Point object the field already holds and creates none, so a null field stays null
// and other Java holders of that Point see the new values.
void WritePointField(JNIEnv* env, const PointIds* ids, jobject obj, jfieldID field, GtPoint p) {
  jobject point = GetObject(env, obj, field);
  WritePoint(env, ids, point, p);
  if (point) env->DeleteLocalRef(point);
}

// Visits the first 250 elements of a face's "landmarks" array.
template <typename Visit>
void ForEachLandmark(JNIEnv* env, jobject face, Visit visit) {
  const FaceIds* ids = JavaClassIds<FaceIds>(env);
  const PointIds* points = JavaClassIds<PointIds>(env);
  if (!ids || !points || !face) return;
  jobjectArray array = static_cast<jobjectArray>(GetObject(env, face, ids->landmarks));
  if (!array) return;
  const jsize n = env->GetArrayLength(array);
  // An array of 300 elements is visited from 0 to 249, one of 100 from 0 to 99. A null element is
  // skipped without shifting the index of those after it.
  for (jsize i = 0; i < n && i < kBexLandmarkPoints; ++i) {
    jobject p = env->GetObjectArrayElement(array, i);
    if (!p) continue;
    visit(points, p, i);
    env->DeleteLocalRef(p);
  }
  env->DeleteLocalRef(array);
}

}  // namespace

bool ReadJavaFace(JNIEnv* env, jobject face, JavaFace* out) {
  memset(out, 0, sizeof(*out));
  const FaceIds* ids = face ? JavaClassIds<FaceIds>(env) : nullptr;
  if (!ids) return false;
  // May be null when the Point class cannot be used. The eyes and mouth then read as 0, 0 and the
  // function still returns true.
  const PointIds* points = JavaClassIds<PointIds>(env);
  out->id = GetInt(env, face, ids->id);
  out->leftEye = ReadPointField(env, points, face, ids->ptLeftEye);
  out->rightEye = ReadPointField(env, points, face, ids->ptRightEye);
  out->mouth = ReadPointField(env, points, face, ids->ptMouth);
  return true;
}

void WriteJavaFace(JNIEnv* env, jobject face, const BexFaceRecord& r) {
  const FaceIds* ids = face ? JavaClassIds<FaceIds>(env) : nullptr;
  if (!ids) return;
  SetInt(env, face, ids->id, r.id);
  const RectIds* rects = JavaClassIds<RectIds>(env);
  jobject rect = GetObject(env, face, ids->rcFace);
  // The Rect is updated in place. If it is null or its class cannot be used, only these four
  // values are skipped and the rest of the face is still written.
  if (rect && rects) {
    SetInt(env, rect, rects->left, r.face.x);
    SetInt(env, rect, rects->top, r.face.y);
    SetInt(env, rect, rects->width, r.face.width);
    SetInt(env, rect, rects->height, r.face.height);
  }
  if (rect) env->DeleteLocalRef(rect);
  const PointIds* points = JavaClassIds<PointIds>(env);
  WritePointField(env, points, face, ids->ptLeftEye, r.leftEye);
  WritePointField(env, points, face, ids->ptRightEye, r.rightEye);
  WritePointField(env, points, face, ids->ptMouth, r.mouth);
  SetInt(env, face, ids->faceFeatures, r.faceFeatures);
}

void WriteJavaFaceFeatures(JNIEnv* env, jobject face, int32_t features) {
  const FaceIds* ids = face ? JavaClassIds<FaceIds>(env) : nullptr;
  if (ids) SetInt(env, face, ids->faceFeatures, features);
}

// points must hold kBexLandmarkPoints entries, since a long enough array makes the visitor index
// all of them. Entry i goes to element i even when earlier elements are null.
void WriteJavaLandmarks(JNIEnv* env, jobject face, const GtPoint* points) {
  ForEachLandmark(env, face, [&](const PointIds* ids, jobject p, jsize i) {
    WritePoint(env, ids, p, points[i]);
  });
}

// points needs room for kBexLandmarkPoints entries. Skipped elements keep the old values, so call
// JavaLandmarksComplete first when leftovers would matter.
void ReadJavaLandmarks(JNIEnv* env, jobject face, GtPoint* points) {
  ForEachLandmark(env, face, [&](const PointIds* ids, jobject p, jsize i) {
    points[i] = ReadPoint(env, ids, p);
  });
}

bool JavaLandmarksComplete(JNIEnv* env, jobject face) {
  const FaceIds* ids = face ? JavaClassIds<FaceIds>(env) : nullptr;
  if (!ids) return false;
  jobjectArray array = static_cast<jobjectArray>(GetObject(env, face, ids->landmarks));
  if (!array) return false;
  bool complete = env->GetArrayLength(array) >= kBexLandmarkPoints;
  // The loop condition includes complete, so the search ends at the first null element.
  for (jsize i = 0; complete && i < kBexLandmarkPoints; ++i) {
    jobject p = env->GetObjectArrayElement(array, i);
    complete = p != nullptr;
    if (p) env->DeleteLocalRef(p);
  }
  env->DeleteLocalRef(array);
  return complete;
}

namespace {

void ReadColour(JNIEnv* env, const RgbIds* ids, jobject cfg, jfieldID field, uint8_t (&rgb)[3]) {
  jobject colour = GetObject(env, cfg, field);
  if (!colour) return;
  // With null ids the loop does not run and the bytes keep the zeros set by ReadJavaSettings.
  for (int k = 0; ids && k < 3; ++k) {
    // Only the low byte is kept, not a clamped value: 300 becomes 44 and -1 becomes 255.
    rgb[k] = static_cast<uint8_t>(GetInt(env, colour, ids->part[k]) & 0xFF);
  }
  env->DeleteLocalRef(colour);
}

// One setting of each kind from its Java field into the record.
void ReadSetting(bex_setting::Byte, JNIEnv* env, const RgbIds*, jobject cfg, jfieldID field,
                 int32_t& v) {
  v = GetInt(env, cfg, field);
}
// Byte and Word settings are read alike. The unnamed tag argument picks the overload at compile
// time, which lets one macro line serve both int members and colour arrays.
void ReadSetting(bex_setting::Word, JNIEnv* env, const RgbIds*, jobject cfg, jfieldID field,
                 int32_t& v) {
  v = GetInt(env, cfg, field);
}
void ReadSetting(bex_setting::Colour, JNIEnv* env, const RgbIds* rgb, jobject cfg,
                 jfieldID field, uint8_t (&v)[3]) {
  ReadColour(env, rgb, cfg, field, v);
}
}  // namespace

bool ReadJavaSettings(JNIEnv* env, jobject cfg, BexConfigRecord* out) {
  // The zeroing also gives a value to colours whose Rgb object is null, because ReadColour returns
  // without writing them.
  memset(out, 0, sizeof(*out));
  const SettingsIds* ids = cfg ? JavaClassIds<SettingsIds>(env) : nullptr;
  if (!ids) return false;
  const RgbIds* rgb = JavaClassIds<RgbIds>(env);
  int i = 0;
#define BEX_SETTING_READ(name, member, target, kind) \
  ReadSetting(bex_setting::kind{}, env, rgb, cfg, ids->field[i++], out->member);
  BEX_SETTINGS(BEX_SETTING_READ)
#undef BEX_SETTING_READ
  return true;
}

namespace {

// One setting of each kind from the record into its Java field: ints whole,
// colours into the r, g, b of the Rgb object the field holds.
void WriteSetting(bex_setting::Byte, JNIEnv* env, const RgbIds*, jobject cfg, jfieldID field,
                  const int32_t& v) {
  SetInt(env, cfg, field, v);
}
void WriteSetting(bex_setting::Word, JNIEnv* env, const RgbIds*, jobject cfg, jfieldID field,
                  const int32_t& v) {
  SetInt(env, cfg, field, v);
}
void WriteSetting(bex_setting::Colour, JNIEnv* env, const RgbIds* rgb, jobject cfg,
                  jfieldID field, const uint8_t (&v)[3]) {
  jobject colour = GetObject(env, cfg, field);
  if (!colour) return;
  // The bytes are widened to int, so the Java fields receive 0 to 255.
  for (int k = 0; rgb && k < 3; ++k) SetInt(env, colour, rgb->part[k], v[k]);
  env->DeleteLocalRef(colour);
}

}  // namespace

bool JavaSettingsWritable(JNIEnv* env, jobject cfg) {
  const SettingsIds* ids = cfg ? JavaClassIds<SettingsIds>(env) : nullptr;
  // The Rgb IDs are required too, because without them WriteJavaSettings would silently leave the
  // colours unchanged.
  if (!ids || !JavaClassIds<RgbIds>(env)) return false;
  bool complete = true;
  int i = 0;
// The counter advances outside the colour test, so int settings use up their slot and the colours
// still meet their own IDs. The braces give each expansion its own colour variable.
#define BEX_SETTING_COLOUR_PRESENT(name, member, target, kind) \
  if (bex_setting::kind::kColour) {                            \
    jobject colour = GetObject(env, cfg, ids->field[i]);       \
    complete = complete && colour != nullptr;                  \
    if (colour) env->DeleteLocalRef(colour);                   \
  }                                                            \
  ++i;
  BEX_SETTINGS(BEX_SETTING_COLOUR_PRESENT)
#undef BEX_SETTING_COLOUR_PRESENT
  return complete;
}

// Each entry of BEX_SETTINGS expands to one WriteSetting call. Nothing is rolled back, so a
// skipped colour leaves cfg with a mix of new and old settings.
void WriteJavaSettings(JNIEnv* env, jobject cfg, const BexConfigRecord& settings) {
  const SettingsIds* ids = cfg ? JavaClassIds<SettingsIds>(env) : nullptr;
  if (!ids) return;
  const RgbIds* rgb = JavaClassIds<RgbIds>(env);
  int i = 0;
#define BEX_SETTING_WRITE(name, member, target, kind) \
  WriteSetting(bex_setting::kind{}, env, rgb, cfg, ids->field[i++], settings.member);
  BEX_SETTINGS(BEX_SETTING_WRITE)
#undef BEX_SETTING_WRITE
}

bool ReadJavaPreprocess(JNIEnv* env, jobject cfg, BexPreprocessRecord* out) {
  const PreprocessIds* ids = cfg ? JavaClassIds<PreprocessIds>(env) : nullptr;
  if (!ids) return false;
  out->exposureStrength = GetInt(env, cfg, ids->exposureStrength);
  out->whiteBalanceStrength = GetInt(env, cfg, ids->whiteBalanceStrength);
  return true;
}

// out is written only after the class and all four IDs are at hand, so a false result leaves it
// untouched.
bool ReadImageFormatCodes(JNIEnv* env, ImageFormatCodes* out) {
  const ImageFormatIds* ids = JavaClassIds<ImageFormatIds>(env);
  if (!ids) return false;
  out->nv21 = env->GetStaticIntField(ids->cls, ids->nv21);
  out->yv12 = env->GetStaticIntField(ids->cls, ids->yv12);
  out->yuy2 = env->GetStaticIntField(ids->cls, ids->yuy2);
  out->jpeg = env->GetStaticIntField(ids->cls, ids->jpeg);
  return true;
}
