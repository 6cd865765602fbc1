/*
 * Looks up a Java object's fields by name and signature, then reads or writes ints, object
 * references and the x and y of a Point. FieldId does the lookup anew at each call and keeps no
 * IDs. The Point functions fetch the nested object and run the int functions on it.
 */
#include "java_fields.h"

namespace {

inline constexpr const char* kPointSig = "Lcom/lumetto/image/Point;";

jfieldID FieldId(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  if (!obj) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  jfieldID id = cls ? env->GetFieldID(cls, name, sig) : nullptr;
  // A missing field leaves NoSuchFieldError pending, and most JNI calls are not allowed until it
  // is cleared.
  if (!id) env->ExceptionClear();
  if (cls) env->DeleteLocalRef(cls);
  return id;
}

}  // namespace

bool GetIntFieldByName(JNIEnv* env, jobject obj, const char* name, int32_t* out) {
  jfieldID id = FieldId(env, obj, name, "I");
  if (!id) return false;
  *out = env->GetIntField(obj, id);
  return true;
}

bool SetIntFieldByName(JNIEnv* env, jobject obj, const char* name, int32_t value) {
  jfieldID id = FieldId(env, obj, name, "I");
  if (!id) return false;
  env->SetIntField(obj, id, value);
  return true;
}

jobject GetObjectFieldByName(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  jfieldID id = FieldId(env, obj, name, sig);
  return id ? env->GetObjectField(obj, id) : nullptr;
}

bool GetPointField(JNIEnv* env, jobject obj, const char* name, int32_t* x, int32_t* y) {
  jobject p = GetObjectFieldByName(env, obj, name, kPointSig);
  if (!p) return false;
  // Stops at the first failure, so *x may already be set when y is missing.
  bool ok = GetIntFieldByName(env, p, "x", x) && GetIntFieldByName(env, p, "y", y);
  env->DeleteLocalRef(p);
  return ok;
}

bool SetPointField(JNIEnv* env, jobject obj, const char* name, int32_t x, int32_t y) {
  jobject p = GetObjectFieldByName(env, obj, name, kPointSig);
  if (!p) return false;
  bool ok = SetIntFieldByName(env, p, "x", x) && SetIntFieldByName(env, p, "y", y);
  env->DeleteLocalRef(p);
  return ok;
}
