// Reading and writing Java object fields by name. Every lookup failure
// clears the pending exception and reports false, so a native can refuse
// and return without leaving an exception behind.
#pragma once

#include <jni.h>
#include <stdint.h>

bool GetIntFieldByName(JNIEnv* env, jobject obj, const char* name, int32_t* out);
bool SetIntFieldByName(JNIEnv* env, jobject obj, const char* name, int32_t value);
// The object held by field name (signature sig); null when absent or null.
jobject GetObjectFieldByName(JNIEnv* env, jobject obj, const char* name, const char* sig);
// x and y of a com/lumetto/image/Point held by field name.
bool GetPointField(JNIEnv* env, jobject obj, const char* name, int32_t* x, int32_t* y);
bool SetPointField(JNIEnv* env, jobject obj, const char* name, int32_t x, int32_t y);
