// The engine object: the facade the JNI binding drives. It owns one
// beautifier for its whole life and creates the detector, landmark fitter and
// classifier inside single operations. All results are ZbResult codes.
#pragma once

#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"
#include "zb/beautifier.h"

struct BexEngine;
struct BexConfigRecord;  // the beautification settings, with face processing

// Preprocessing strengths as Java gives them.
struct BexPreprocessRecord {
  int32_t exposureStrength;
  int32_t whiteBalanceStrength;
};

// One detected face. Both landmark buffers come from the engine's heap.
struct BexFaceRecord {
  int32_t id;              // 1..n in the detector's reporting order
  GtRect face;
  int32_t roll;
  int32_t outOfPlane;
  GtPoint leftEye;
  GtPoint rightEye;
  GtPoint mouth;
  GtPoint* landmarks;      // 250 points shown to Java; null until analysis
  int32_t engineLandmarkCount;  // 250 once engineLandmarks exists, else 0
  int32_t faceFeatures;    // applicable-effects mask, 0 until analysis
  GtPoint* engineLandmarks;  // 251 points: 250, then {age class, gender class}
};

inline constexpr int32_t kBexLandmarkPoints = 250;

// Operation table; every slot takes the engine first.
struct BexEngineMethods {
  void (*Destroy)(BexEngine* engine);
  void (*ReleaseFaces)(BexEngine* engine, BexFaceRecord* records, int32_t count);
  int32_t (*DetectFaces)(BexEngine* engine, const GtImage* image, BexFaceRecord** records,
                         int32_t* count);
  int32_t (*Preprocess)(BexEngine* engine, GtImage* image, BexFaceRecord* records, int32_t count,
                        const BexPreprocessRecord* settings);
  int32_t (*AnalyzeFaces)(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                          int32_t count);
  int32_t (*GetRecommendedConfigurations)(BexEngine* engine, const GtImage* image,
                                          BexFaceRecord* records, int32_t count,
                                          BexConfigRecord* out);
  int32_t (*ProcessFace)(BexEngine* engine, GtImage* image, BexFaceRecord* records, int32_t count,
                         const BexConfigRecord* settings);
  int32_t (*SetOrientation)(BexEngine* engine, int32_t degrees);
  int32_t (*GetGrades)(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                       int32_t count, int32_t* exposureGrade, int32_t* wbGrade);
};

struct BexEngine {
  const BexEngineMethods* methods;
  Heap* heap;
  ZbBeautifier* beautifier;
  ZbConfig config;      // creation configuration: size 192, flags 3, all effects absent
  int32_t orientation;  // -179..180 degrees; read by face detection only
  int32_t ownsHeap;     // 1 when the engine installed the default heap itself
};
static_assert(offsetof(BexEngine, methods) == 0);

// Exported constructors. 0; -4 null out pointer (or null heap); -3 no memory;
// otherwise the beautifier's result. *out stays null on failure.
extern "C" BEX_EXPORT int32_t BexEngineCreate(BexEngine** out);
extern "C" BEX_EXPORT int32_t BexEngineCreate2(Heap* heap, BexEngine** out);

// Slot 0: destroys the beautifier (which releases the heap), frees the engine,
// and releases the heap once more when the engine owns it. Null does nothing.
void BexEngineDestroy(BexEngine* engine);
// Slot 1: frees both landmark buffers of each record, then the array.
void BexEngineReleaseFaces(BexEngine* engine, BexFaceRecord* records, int32_t count);
// Slot 7: -4 for a null engine or degrees outside -179..180 (unchanged).
int32_t BexEngineSetOrientation(BexEngine* engine, int32_t degrees);

// The face inputs of the beautifier for count records: one Alloc from the
// engine's heap (null when it fails); the caller frees it.
ZbFaceInput* BuildZbFaceInputs(BexEngine* engine, const GtImage* image,
                               const BexFaceRecord* records, int32_t count);

// Operations of later stages (face detection, analysis, settings, grades and
// preprocessing); each is in its own source file.
int32_t BexEngineDetectFaces(BexEngine* engine, const GtImage* image, BexFaceRecord** records,
                             int32_t* count);
int32_t BexEnginePreprocess(BexEngine* engine, GtImage* image, BexFaceRecord* records,
                            int32_t count, const BexPreprocessRecord* settings);
int32_t BexEngineAnalyzeFaces(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                              int32_t count);
int32_t BexEngineGetRecommendedConfigurations(BexEngine* engine, const GtImage* image,
                                              BexFaceRecord* records, int32_t count,
                                              BexConfigRecord* out);
int32_t BexEngineProcessFace(BexEngine* engine, GtImage* image, BexFaceRecord* records,
                             int32_t count, const BexConfigRecord* settings);
int32_t BexEngineGetGrades(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                           int32_t count, int32_t* exposureGrade, int32_t* wbGrade);

// Exported texts: a one-line version and a rights notice.
extern "C" BEX_EXPORT const char ZbVersion[];
extern "C" BEX_EXPORT const char ZbCopyright[];
