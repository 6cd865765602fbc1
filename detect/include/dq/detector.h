// The face detector: one object, DqDetector, made by DqDetectorCreate and used
// through its table of ten operations. Frames come in as DqImage descriptors;
// faces come out as DqFace records walked with DqNextFace.
//
// Result codes of every operation (signed 32-bit):
//    0  success
//    1  DqDetectorCreate only: made and delivered, flag bit 8 was set
//   -1  no Heap given to DqDetectorCreate
//   -2  stopped by the progress callback
//   -3  out of memory
//   -4  invalid argument (null pointer, size word or value out of range,
//       empty angle list, bad image descriptor)
//   -5  the detection ran but no face is reported
//   -6  unsupported (roll angle, refused flag or mode, query, budget word 4)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"

struct DqDetector;

inline constexpr int32_t DQ_OK = 0;
inline constexpr int32_t DQ_CREATED_FLAG8 = 1;
inline constexpr int32_t DQ_NO_HEAP = -1;
inline constexpr int32_t DQ_ABORTED = -2;
inline constexpr int32_t DQ_NO_MEMORY = -3;
inline constexpr int32_t DQ_INVALID_ARGUMENT = -4;
inline constexpr int32_t DQ_NO_FACE = -5;
inline constexpr int32_t DQ_UNSUPPORTED = -6;

inline constexpr int32_t kDqVersion = 65566;  // 0x1001E
inline constexpr int16_t kDqAngleListEnd = 8191;

// ---------------------------------------------------------------------------
// Option flags (DqParams.flags).
enum DqFlags : uint32_t {
  DQ_FLAG_VIDEO = 0x1,
  DQ_FLAG_SKIN_THRESHOLDS = 0x2,
  DQ_FLAG_VIDEO_OPTION_2 = 0x4,
  DQ_FLAG_CONFIRMED_AT_ONCE = 0x8,
  DQ_FLAG_VIDEO_OPTION_4 = 0x10,
  DQ_FLAG_ROLL_HINT = 0x20,
  DQ_FLAG_VIDEO_WINDOW_STEP = 0x40,
  DQ_FLAG_VIDEO_ROLL_RING = 0x80,
  DQ_FLAG_CREATE_RETURNS_1 = 0x100,
  DQ_FLAG_REFUSED_9 = 0x200,
  DQ_FLAG_REFUSED_10 = 0x400,
  DQ_FLAG_EYE_SEARCH = 0x800,
  DQ_FLAG_REFUSED_12 = 0x1000,
  DQ_FLAG_VIDEO_OPTION_13 = 0x2000,
  DQ_FLAG_REFUSED_14 = 0x4000,
  DQ_FLAG_NO_HALF_PROFILE = 0x8000,
  DQ_FLAG_SECOND_PASS = 0x10000,
  DQ_FLAG_NO_PROFILE = 0x20000,
};
inline constexpr uint32_t kDqRefusedFlags = 0x200 | 0x400 | 0x1000 | 0x4000;
// Bits that stay as they are once the detector has processed a frame.
inline constexpr uint32_t kDqFixedFlags = 0x28021;

// ---------------------------------------------------------------------------
// Parameters. A field is read only when the size word is larger than the
// field's byte offset in this record (offsetof on the build's data model), so
// a shorter record leaves the later fields alone. Callers that fill the whole
// record pass sizeof(DqParams).
struct DqParams {
  uint32_t size;          // 1..8191
  uint32_t flags;         // DqFlags
  uint32_t minFace;       // 0 = no minimum
  uint32_t maxFace;       // 0 = as large as the frame allows
  uint32_t searchWidth;   // percent 0..100, 0 = 100
  uint32_t searchHeight;  // percent 0..100, 0 = 100
  int32_t maxTracked;     // video mode
  const int16_t* angles;  // DqAngleList ended by 8191, or null; creation only
  uint32_t scanFrames;    // video mode 1..10, 0 = 5
  uint32_t smoothing;     // video mode 0..100
  int32_t tolerance;      // -100..100
  uint32_t maxFaces;      // 0 = no limit
  int32_t scanDensity;    // -100..100
  uint32_t eyeMinWidth;
  uint32_t eyeMaxWidth;   // 0 = no limit
  int32_t holdA;
  int32_t holdB;
  uint32_t trackingFrames;
};

// ---------------------------------------------------------------------------
// Image descriptor. The size word says how many bytes the caller provides; the
// record must cover at least the data pointer. The roll hint is read when the
// size covers it (and flag bit 5 is set), the extra pointer likewise, and the
// plane pairs when the size covers plane0.
enum DqFormat : uint32_t {
  DQ_FORMAT_GREY = 1,
  DQ_FORMAT_YUYV = 2,
  DQ_FORMAT_BGR24 = 3,
  DQ_FORMAT_UYVY = 4,
  DQ_FORMAT_BGRX32 = 5,
  DQ_FORMAT_RGB24 = 6,
  DQ_FORMAT_SEMIPLANAR422 = 7,
  DQ_FORMAT_PLANAR422 = 8,
  DQ_FORMAT_PLANAR420 = 9,
  DQ_FORMAT_YUV444 = 10,
  DQ_FORMAT_PLANAR420_BUFFER = 11,
  DQ_FORMAT_YUV444_B = 12,
  DQ_FORMAT_PACKED422_REVERSED = 13,
  DQ_FORMAT_NV12_BUFFER = 14,
  DQ_FORMAT_NV12_PLANES = 15,
  DQ_FORMAT_NV21_BUFFER = 16,
  DQ_FORMAT_NV21_PLANES = 17,
};
inline constexpr uint32_t kDqFormatCount = 18;  // codes 1..17

struct DqImageExtra {
  uint32_t size;  // must be 56
  uint32_t words[13];
};

struct DqImage {
  uint32_t size;
  uint32_t width;
  uint32_t height;
  int32_t stride;       // row stride of the first plane; may be negative
  uint32_t format;      // DqFormat
  const void* data;     // one-buffer formats: the pixels; plane formats: an
                        // array of plane pointers, or null for the pairs below
  int32_t rollHint;
  const DqImageExtra* extra;
  int32_t plane0Stride;
  const uint8_t* plane0;
  int32_t plane1Stride;
  const uint8_t* plane1;
  int32_t plane2Stride;
  const uint8_t* plane2;
};

// ---------------------------------------------------------------------------
// The public face record: the head of each face the detector keeps. The caller
// reads it and never writes it; it stays valid until the next DqDetect,
// DqDetectTimed, DqClearFaces or DqDestroy.
struct DqFace {
  GtRect rect;           // words 0-3, pixels of the frame given to DqDetect
  int32_t roll;          // 4, degrees
  int32_t confidence;    // 5, 0..100
  int32_t trackedOnly;   // 6, 0 in still mode
  int32_t id;            // 7, 1, 2, 3 ...
  int32_t constant128;   // 8
  int32_t reserved9;     // 9
  int32_t scratch[3];    // 10-12, 0 in a reported face
  GtRect firstEye;       // 13-16, zero when not found
  GtRect secondEye;      // 17-20
  GtRect mouth;          // 21-24, never filled by the detector
  int32_t internal[2];   // 25-26
  int32_t outOfPlane;    // 27: 0, 45, -45, 90, -90
  int32_t eyeCentres[4]; // 28-31, Q10: first eye x, y, second eye x, y
};
static_assert(sizeof(DqFace) == 128, "DqFace is 32 words");
static_assert(offsetof(DqFace, firstEye) == 13 * 4, "word 13");
static_assert(offsetof(DqFace, outOfPlane) == 27 * 4, "word 27");

// (data, phase, value): phase 0 announces the total work, 1 reports work
// done, 2 ends the call. A non-zero answer to phase 0 or 1 stops the call.
typedef int32_t (*DqProgressCallback)(void* data, int32_t phase, int32_t value);

// Time budget of DqDetectTimed: word 1 the time of the previous frame, word 2
// the time allowed per frame (caller's unit), word 4 must be 0.
struct DqTimeBudget {
  uint32_t words[5];
};

// ---------------------------------------------------------------------------
// Operation table; the first word of every detector points to it.
struct DqDetectorMethods {
  void (*Destroy)(DqDetector* detector);
  int32_t (*Detect)(DqDetector* detector, const DqImage* image, DqProgressCallback progress,
                    void* data);
  const DqFace* (*NextFace)(DqDetector* detector, const DqFace* previous);
  int32_t (*GetVersion)(DqDetector* detector);
  int32_t (*UnsupportedQuery)(DqDetector* detector, int32_t argument, int32_t* result);
  int32_t (*ClearFaces)(DqDetector* detector);
  int32_t (*DetectTimed)(DqDetector* detector, const DqImage* image, DqProgressCallback progress,
                         void* data, const DqTimeBudget* budget);
  int32_t (*SetPrimaryFaceMode)(DqDetector* detector, uint32_t mode);
  const DqFace* (*GetPrimaryFace)(DqDetector* detector);
  int32_t (*SetParameters)(DqDetector* detector, const DqParams* params);
};

// The public head of every detector.
struct DqDetectorHead {
  const DqDetectorMethods* ops;
};

// Makes a detector that allocates through heap. params may be null (all
// defaults). On success *out receives the detector and the result is 0, or 1
// when flag bit 8 is set; on failure *out is null.
extern "C" BEX_EXPORT int32_t DqDetectorCreate(Heap* heap, const DqParams* params,
                                               DqDetector** out);

// Calls through the operation table.
inline const DqDetectorMethods* DqOps(DqDetector* d) {
  return reinterpret_cast<DqDetectorHead*>(d)->ops;
}
