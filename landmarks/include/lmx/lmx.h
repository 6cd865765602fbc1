// Facial landmark fitting library: entry table, fitter object, face records
// and the buffer heap.
//
// A caller takes the entry table from LmxGetInterface, creates one fitter per
// job with LmxDetectorCreate, queues the faces of one frame with LmxAddFace,
// runs LmxProcess on a gray or planar YUV image (only plane 0, the luma, is
// read), reads each face's 62 landmarks and pose, and destroys the fitter.
// Everything is integer fixed point; memory comes only from the Heap given at
// creation, which may be a buffer heap laid inside a caller's buffer.
//
// Units: coordinates in Q10 pixels inside the library, whole pixels at the
// interface; model shapes in Q16; angles in 1/128 degree inside (46080 per
// turn), whole degrees at the interface (roll -179..180).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"

// Results of the library (besides ZB_OK, ZB_NO_MEMORY, ZB_INVALID_ARGUMENT
// and ZB_UNSUPPORTED_FORMAT of ZbResult).
inline constexpr int32_t LMX_FITTED_SMALL = 102;      // fitted, face too small for a full fit
inline constexpr int32_t LMX_NO_HEAP = -1;
inline constexpr int32_t LMX_BAD_RECORD_SIZE = -9;
inline constexpr int32_t LMX_NO_SUCH_FACE = -102;
inline constexpr int32_t LMX_IMPLAUSIBLE_FACE = -103;

inline constexpr int32_t kLmxPointCount = 62;
inline constexpr int32_t kLmxTurn = 46080;            // 360 degrees in 1/128 degree

// ---------------------------------------------------------------------------
// Records of the interface.

struct LmxLibraryInfo {
  uint32_t size;         // 44, the record's size as specified for 32-bit words
  uint32_t major;        // 2
  uint32_t minor;        // 1
  uint32_t build;        // 14
  uint32_t revision;     // 1
  uint32_t reserved;     // 0
  uint32_t versionCode;  // 0x1000b
  const char* buildDate;
  const char* banner;
  uint32_t reserved2;    // 0
  const GtFormat* formats;  // zero-terminated list of accepted formats
};

// Creation record.
struct LmxParams {
  int32_t size;        // must be 12
  int32_t flags;       // LMX_PARAM_*; other bits are ignored
  int32_t levelCount;  // 1..4; 0 means 4, above 4 acts as 4
};
static_assert(sizeof(LmxParams) == 12);
static_assert(offsetof(LmxParams, flags) == 4 && offsetof(LmxParams, levelCount) == 8);

// The given eye positions are landmark-precise: the second set of initial
// scale constants, and each eye ring with its brow is moved onto the given eye
// after fitting.
inline constexpr int32_t LMX_PARAM_PRECISE_EYES = 1 << 0;
// Faces keep their record and fitting state across frames by id.
inline constexpr int32_t LMX_PARAM_TRACK_BY_ID = 1 << 1;

// The caller's face record, pixels of the processed image.
struct LmxFaceInput {
  int32_t size;  // must be 60
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t roll;  // whole degrees, kept only within -179..180
  int32_t leftEyeX;   // eye on the image's left; any eye word 0 = eyes unknown
  int32_t leftEyeY;
  int32_t rightEyeX;
  int32_t rightEyeY;
  int32_t id;
  int32_t mouthX;  // either word 0 = mouth unknown
  int32_t mouthY;
  int32_t outOfPlane;   // degrees; weights the first correction shape by value/10
  int32_t outOfPlane2;  // weights the second correction shape by value/10
};
static_assert(sizeof(LmxFaceInput) == 60);
static_assert(offsetof(LmxFaceInput, roll) == 20 && offsetof(LmxFaceInput, id) == 40 &&
              offsetof(LmxFaceInput, outOfPlane2) == 56);

// Per-face fitting state (allocated through the face's heap, owned by its
// node).
struct LmxFaceState {
  int32_t roll;           // 1/128 degree, 0..46079
  int32_t scaleX;         // model-to-image scales of LmxPlaceMeanShape
  int32_t scaleY;
  int32_t offsetX;        // image position of the model origin, Q10
  int32_t offsetY;
  int32_t referenceShape[2 * kLmxPointCount];  // model units: the blended mean shape
  int32_t shape[2 * kLmxPointCount];           // Q10 image pixels: the current shape
  int32_t poseA;
  int32_t poseB;
  int32_t residualScore;  // level-1 feature residual; 0 = no usable fit
  int32_t coeffs12[12];   // shape-space coefficients of levels 1, 2 and 3
  int32_t coeffs24[24];
  int32_t coeffs36[36];
};

struct LmxFaceNode {
  uint32_t age;    // frame ends survived in the history list
  int32_t status;  // 0 queued or ended early, 1 all levels, 3 too small
  LmxFaceInput input;
  LmxFaceState* state;
  Heap* heap;
  GtPoint landmarks[kLmxPointCount];
  int32_t roll;  // whole degrees, -179..180
  int32_t poseA;
  int32_t poseB;
  int32_t outOfPlane;   // the record's outOfPlane clamped to -20..20 (eyes given)
  int32_t outOfPlane2;
  LmxFaceNode* next;
};

struct LmxFaceList {
  int32_t count;
  LmxFaceNode* head;
  LmxFaceNode* tail;
};

struct LmxModelLevel;  // lmx/lmx_model.h
struct LmxDetectorMethods;

struct LmxDetector {
  const LmxDetectorMethods* methods;
  Heap* heap;
  uint32_t ownsHeap;        // always 0 from LmxDetectorCreate
  int32_t faceSizePercent;  // 220
  LmxModelLevel* levelModels[4];
  LmxFaceList* currentFaces;
  LmxFaceList* historyFaces;
  uint32_t preciseEyes;
  uint32_t trackById;
  uint32_t levelCount;
  uint32_t frameProcessed;
};
static_assert(offsetof(LmxDetector, methods) == 0);

// Operation table of every fitter, in slot order.
struct LmxDetectorMethods {
  void (*Destroy)(LmxDetector* detector);
  int32_t (*AddFace)(LmxDetector* detector, const LmxFaceInput* face);
  int32_t (*GetFaceCount)(const LmxDetector* detector);
  const LmxFaceInput* (*GetFaceInput)(const LmxDetector* detector, int32_t index);
  int32_t (*FindFace)(const LmxDetector* detector, int32_t id);
  int32_t (*Process)(LmxDetector* detector, const GtImage* image);
  int32_t (*GetLandmarks)(const LmxDetector* detector, int32_t index, const GtPoint** points,
                          int32_t* count);
  int32_t (*GetPose)(const LmxDetector* detector, int32_t index, int32_t* roll, int32_t* poseA,
                     int32_t* poseB);
  void (*EndFrame)(LmxDetector* detector);
  void (*ResetTracking)(LmxDetector* detector);
};

struct LmxInterface {
  const LmxLibraryInfo* (*GetLibraryInfo)();
  int32_t (*CreateHeap)(void* buffer, uint32_t size, Heap** out);
  int32_t (*DetectorCreate)(Heap* heap, const LmxParams* params, LmxDetector** out);
};

// ---------------------------------------------------------------------------
// Entry points.

extern "C" {
// The library's read-only entry table; never null.
const LmxInterface* LmxGetInterface();
// Lays a first-fit heap inside buffer (at least 131072 bytes): -4 for a null
// buffer or out pointer or a smaller size; *out is set to null first.
BEX_EXPORT int32_t LmxCreateHeap(void* buffer, uint32_t size, Heap** out);
}

extern const GtFormat kLmxAcceptedFormats[7];
const LmxLibraryInfo* LmxGetLibraryInfo();

// Builds a fitter on the library's built-in model. -4 null params or out,
// -9 params size not 12, -1 null heap (out cleared), -3 out of memory (nothing
// left built).
int32_t LmxDetectorCreate(Heap* heap, const LmxParams* params, LmxDetector** out);

// The ten operations, callable directly or through the table.
void LmxDetectorDestroy(LmxDetector* detector);
// -4 null argument, -9 size not 60, -103 eyes more than 2048 pixels apart in
// x or y (all four eye words given) or, without eyes, a side above 4096; -3.
int32_t LmxAddFace(LmxDetector* detector, const LmxFaceInput* face);
int32_t LmxGetFaceCount(const LmxDetector* detector);
const LmxFaceInput* LmxGetFaceInput(const LmxDetector* detector, int32_t index);
int32_t LmxFindFace(const LmxDetector* detector, int32_t id);
// Fits every queued face: 0; -4 null argument or an unusable image (null
// plane 0, size below 1, stride below the width); -7 format not accepted;
// -3; the first negative result of a face ends the loop.
int32_t LmxProcess(LmxDetector* detector, const GtImage* image);
// 0, or 102 for a face fitted only partly because it is too small; -4, -102.
int32_t LmxGetLandmarks(const LmxDetector* detector, int32_t index, const GtPoint** points,
                        int32_t* count);
int32_t LmxGetPose(const LmxDetector* detector, int32_t index, int32_t* roll, int32_t* poseA,
                   int32_t* poseB);
void LmxEndFrame(LmxDetector* detector);
void LmxResetTracking(LmxDetector* detector);
