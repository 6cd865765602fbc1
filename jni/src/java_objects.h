// The Java objects the natives read and write: faces, rectangles, points,
// colours, settings and the image format codes.
//
// Field IDs are looked up once per class, on the first native that needs
// that class (the library does no work when it is loaded), by one thread
// while others wait. A class that cannot be found, or lacks one of the fields
// the natives use, is not used (its objects are refused like null ones) and
// is looked up again by the next call. Every lookup failure clears its
// exception, so no native returns with one pending.
//
// Pattern for a native that reads or writes Java objects:
//   1. WrapperScope for the handle (refuses 0, released and unknown handles);
//   2. read what it needs from the Java objects with the helpers below
//      (ReadJavaFace, ReadJavaSettings, ...), before pinning any array;
//   3. pin arrays with platform/jni_pin.h only around the engine call, with no
//      other JNI call while they are pinned;
//   4. write results back with the helpers below after the pins ended.
// A new class gets an Ids record and a Load function in java_objects.cc,
// reached through JavaClassIds<...>; a new kind of object gets its Read/Write
// helper here.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "bex/engine.h"
#include "bex/settings.h"

// What the natives read from a com/lumetto/beautify/BexFace.
struct JavaFace {
  int32_t id;
  GtPoint leftEye;
  GtPoint rightEye;
  GtPoint mouth;
};

// Reads "id" and the "x", "y" of "ptLeftEye", "ptRightEye" and "ptMouth";
// false (out left zero) for a null face or when its class cannot be had. A
// null point reads as 0, 0.
bool ReadJavaFace(JNIEnv* env, jobject face, JavaFace* out);
// Writes a record into an existing face: "id", the "left", "top", "width",
// "height" of "rcFace", the points and "faceFeatures" (landmarks apart).
void WriteJavaFace(JNIEnv* env, jobject face, const BexFaceRecord& record);
// Writes "faceFeatures" alone.
void WriteJavaFaceFeatures(JNIEnv* env, jobject face, int32_t features);
// Sets "x", "y" of the first 250 elements of the face's "landmarks" array
// (shorter arrays and null elements are skipped).
void WriteJavaLandmarks(JNIEnv* env, jobject face, const GtPoint* points);
// Reads "x", "y" of the first 250 elements of "landmarks" into points;
// elements that are missing or null leave their point as it was.
void ReadJavaLandmarks(JNIEnv* env, jobject face, GtPoint* points);
// True when the face's "landmarks" array exists, holds at least 250
// elements and none of the first 250 is null.
bool JavaLandmarksComplete(JNIEnv* env, jobject face);

// The 34 settings of a com/lumetto/beautify/BexConfiguration into a zeroed
// record (ints whole, colours as the low bytes of "r", "g", "b"); false for a
// null object or when its class cannot be had.
bool ReadJavaSettings(JNIEnv* env, jobject cfg, BexConfigRecord* out);

// True when the 34 settings can be written into cfg: a non-null
// com/lumetto/beautify/BexConfiguration whose seven colour fields all hold an
// Rgb object.
bool JavaSettingsWritable(JNIEnv* env, jobject cfg);
// Writes the record into cfg by name: ints with their whole value, each
// colour into the "r", "g", "b" of the Rgb object its field holds (a null
// colour object is skipped; check JavaSettingsWritable first).
void WriteJavaSettings(JNIEnv* env, jobject cfg, const BexConfigRecord& settings);

// "exposureStrength" and "whiteBalanceStrength" of a
// com/lumetto/beautify/BexPreprocessConfiguration; false (out untouched) for
// a null object or when its class cannot be had.
bool ReadJavaPreprocess(JNIEnv* env, jobject cfg, BexPreprocessRecord* out);

// The static int fields "NV21", "YV12", "YUY2" and "JPEG" of
// android/graphics/ImageFormat, read at every call; false when the class or
// any of the four fields cannot be found.
struct ImageFormatCodes {
  int32_t nv21, yv12, yuy2, jpeg;
};
bool ReadImageFormatCodes(JNIEnv* env, ImageFormatCodes* out);
