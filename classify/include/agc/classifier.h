// Age and gender classifier. Entered through AgcGetModule; an instance
// classifies the faces of a gray image into an age class and a gender class
// with confidences, from five boosted gradient-cell scores.
//
// Class codes: age 0 (undecided), 4, 2 or 1; gender 0 (undecided), 16 or 8.
// Results are ZbResult codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"

inline constexpr int32_t AGC_AGE_UNDECIDED = 0;
inline constexpr int32_t AGC_AGE_CLASS_4 = 4;
inline constexpr int32_t AGC_AGE_CLASS_2 = 2;
inline constexpr int32_t AGC_AGE_CLASS_1 = 1;
inline constexpr int32_t AGC_GENDER_UNDECIDED = 0;
inline constexpr int32_t AGC_GENDER_CLASS_16 = 16;
inline constexpr int32_t AGC_GENDER_CLASS_8 = 8;

struct AgcConfig {
  uint32_t size;      // 12
  uint32_t maxFaces;
  uint32_t mode;      // 0 keep results per face id and average, 1 fresh
};
static_assert(sizeof(AgcConfig) == 12);

struct AgcFaceInput {
  int32_t size;       // 40
  int32_t x, y, width, height;
  int32_t leftEyeX, leftEyeY, rightEyeX, rightEyeY;  // refined eyes written back
  int32_t id;
};
static_assert(sizeof(AgcFaceInput) == 40);
static_assert(offsetof(AgcFaceInput, leftEyeX) == 20);
static_assert(offsetof(AgcFaceInput, id) == 36);

inline constexpr int32_t kAgcRingLength = 10;
inline constexpr int32_t kAgcScoreCount = 5;

// Per-face result (63 words).
struct AgcResult {
  int32_t id;
  int32_t x, y, width, height;
  int32_t genderConfidence;   // 0..100
  int32_t genderClass;
  int32_t lastWidth;          // face width of the last classification
  int32_t ageClass;
  int32_t ageConfidence;      // 0..100
  int32_t pending;            // raised when classified, consumed by the decision
  int32_t rings[kAgcScoreCount][kAgcRingLength];
  int32_t ringIndex;          // 0..9
  int32_t classified;         // 1 when the last call classified this face
};
static_assert(sizeof(AgcResult) == 63 * 4);

struct AgcLibraryInfo {
  uint32_t size;              // 20
  uint32_t version;           // 0x0100182C
  uint32_t word;              // 0x00040005
  const char* buildDate;
  const char* versionText;
};

struct AgcInstance;
struct AgcModuleTable;

struct AgcInstanceOps {
  int32_t (*Destroy)(AgcInstance* inst);
  int32_t (*Configure)(AgcInstance* inst, const AgcConfig* config);
  int32_t (*Process)(AgcInstance* inst, int32_t mode, AgcFaceInput* faces, int32_t count,
                     const GtImage* image);
  int32_t (*NotSupported)(AgcInstance* inst);
  int32_t (*GetAge)(AgcInstance* inst, int32_t index, int32_t* ageClass, int32_t* confidence);
  int32_t (*GetGender)(AgcInstance* inst, int32_t index, int32_t* genderClass,
                       int32_t* confidence);
};

struct AgcInstance {
  const AgcInstanceOps* ops;
  AgcResult* results;         // maxFaces records, one allocation
  AgcResult** order;          // entry i belongs to input face i after Process
  uint32_t resultCount;
  Heap* heap;
  uint32_t maxFaces;          // 0: unconfigured
  uint32_t keep;              // 1 in mode 0
  uint8_t* matchFlags;        // 2 x maxFaces bytes of scratch
};
static_assert(offsetof(AgcInstance, ops) == 0);

// The module handle points to one word that points to the module table.
struct AgcModule {
  const AgcModuleTable* table;
};
static_assert(offsetof(AgcModule, table) == 0);

struct AgcModuleTable {
  const AgcLibraryInfo* (*GetLibraryInfo)();
  int32_t (*Create)(const AgcModule* module, Heap* heap, AgcInstance** out);
  int32_t (*Create2)(const AgcModule* module, void* a, void* b, AgcInstance** out);
};

const AgcModule* AgcGetModule();
const AgcLibraryInfo* AgcGetLibraryInfo();
int32_t AgcCreate(const AgcModule* module, Heap* heap, AgcInstance** out);
int32_t AgcCreate2(const AgcModule* module, void* a, void* b, AgcInstance** out);
int32_t AgcDestroy(AgcInstance* inst);
int32_t AgcConfigure(AgcInstance* inst, const AgcConfig* config);
int32_t AgcProcess(AgcInstance* inst, int32_t mode, AgcFaceInput* faces, int32_t count,
                   const GtImage* image);
int32_t AgcNotSupported(AgcInstance* inst);
int32_t AgcGetAge(AgcInstance* inst, int32_t index, int32_t* ageClass, int32_t* confidence);
int32_t AgcGetGender(AgcInstance* inst, int32_t index, int32_t* genderClass, int32_t* confidence);
int32_t AgcGetFaceValid(AgcInstance* inst, int32_t index, int32_t* classified);
