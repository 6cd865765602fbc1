// The face detector: one object, DqDetector, made by DqDetectorCreate and used
// through its table of ten operations. Frames come in as DqImage descriptors;
// faces come out as DqFace records walked with DqNextFace.
//
// Result codes of every operation (signed 32-bit):
//    0  success
//    1  DqDetectorCreate only: made and delivered, and the caller asked for
//       this result with DQ_FLAG_CREATE_RETURNS_1
//   -1  no Heap given to DqDetectorCreate
//   -2  stopped by the progress callback
//   -3  out of memory
//   -4  invalid argument (null pointer, size word or value out of range,
//       empty angle list, bad image descriptor)
//   -5  the detection ran but no face is reported
//   -6  unsupported (roll angle, refused flag or mode, query, budget mode)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"

struct DqDetector;

inline constexpr int32_t DQ_OK = 0;
inline constexpr int32_t DQ_CREATED_RETURNS_1 = 1;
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
  DQ_FLAG_VIDEO = 0x1,  // video mode; clear = still mode
  DQ_FLAG_SKIN_THRESHOLDS = 0x2,  // brightness-dependent skin thresholds and skin map
  // Video: the scan cycle grows by one frame per cycle while faces stay, and
  // a face that appeared is scanned for at once at its own roll.
  DQ_FLAG_ADAPTIVE_CYCLE = 0x4,
  DQ_FLAG_CONFIRMED_AT_ONCE = 0x8,  // a new face is reported in the frame that found it
  DQ_FLAG_KEEP_FOLLOWED_SHAPE = 0x10,  // video: a followed face is not made square
  DQ_FLAG_ROLL_HINT = 0x20,  // use the image's roll hint; short default angle lists
  // Video: the scan looks only for face sizes near those of the known faces.
  DQ_FLAG_SIZE_WINDOW = 0x40,
  // Video: the scan turns through the main face's roll and its two neighbours.
  DQ_FLAG_ROLL_FOCUS = 0x80,
  DQ_FLAG_CREATE_RETURNS_1 = 0x100,  // DqDetectorCreate answers 1 instead of 0
  DQ_FLAG_EYE_SEARCH = 0x800,  // eye search after the scan, roll history of faces
  DQ_FLAG_HOLD_BASE_ROLL = 0x2000,  // video: keep the base roll of the schedule as it is
  DQ_FLAG_NO_HALF_PROFILE = 0x8000,
  DQ_FLAG_SECOND_PASS = 0x10000,  // still: second pass when the first found nothing
  DQ_FLAG_NO_PROFILE = 0x20000,
};
// Bits 9, 10, 12 and 14 ask for modes this detector does not offer; a record
// with any of them is refused.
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
  // Video: frames a face that is no longer found is kept (negative = 0,
  // 0 = 7, at most 30; 7 when not covered).
  int32_t missedFrameHold;
  // Video: frames the size window and the roll focus outlive the last face
  // (0 or below = 0, at most 30; 0 when not covered).
  int32_t emptyFrameHold;
  uint32_t trackingFrames;  // video: the shortest scan cycle, 1..scanFrames
};
// The field order is the record's layout; renaming never moves a field.
static_assert(offsetof(DqParams, maxTracked) == 6 * 4, "maxTracked follows the search area");
static_assert(offsetof(DqParams, trackingFrames) ==
                  offsetof(DqParams, angles) + sizeof(void*) + 9 * 4,
              "nine 32-bit fields follow the angle list");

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

// Optional caller record of an image: the detector checks its size and keeps
// the pointer for the call; it reads nothing else of it.
struct DqImageExtra {
  uint32_t size;  // must be 56
  uint32_t callerData[13];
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
  GtRect rect;           // pixels of the frame given to DqDetect
  int32_t roll;          // degrees: the view's roll, refined by the eye pair
  // Still mode: 0..100. Video mode: the score's share (at most 100), plus 20
  // per supporting window, plus 50 per eye found, plus 20 for each frame
  // fewer than ten since the face was last found; so a face found in this
  // frame with two supporting windows and both eyes reports 440.
  int32_t confidence;
  int32_t trackedOnly;   // video: 1 while the face is followed without detection
  int32_t id;            // 1, 2, 3 ...
  int32_t headSize;      // size of this record in bytes: 128
  int32_t reserved;      // always 0
  // The eye search marks a face too small for it with -100 in each; a
  // reported face has 0.
  int32_t eyeSearchMarks[3];
  GtRect firstEye;       // zero when not found
  GtRect secondEye;
  GtRect mouth;          // never filled by the detector
  int32_t unused[2];     // always 0
  int32_t outOfPlane;    // 0, 45, -45, 90, -90
  int32_t eyeCentres[4]; // Q10: first eye x, y, second eye x, y
};
static_assert(sizeof(DqFace) == 128, "DqFace is 32 words");
static_assert(offsetof(DqFace, headSize) == 8 * 4, "record size at word 8");
static_assert(offsetof(DqFace, firstEye) == 13 * 4, "first eye at word 13");
static_assert(offsetof(DqFace, outOfPlane) == 27 * 4, "out-of-plane angle at word 27");
inline constexpr int32_t kDqFaceHeadSize = 128;

// (data, phase, value): phase 0 announces the total work, 1 reports work
// done, 2 ends the call. A non-zero answer to phase 0 or 1 stops the call.
typedef int32_t (*DqProgressCallback)(void* data, int32_t phase, int32_t value);

// Time budget of DqDetectTimed (caller's time unit).
struct DqTimeBudget {
  uint32_t unused0;            // not read
  uint32_t previousFrameTime;  // time the previous frame took
  uint32_t allowedFrameTime;   // time allowed per frame
  uint32_t unused3;            // not read
  uint32_t mode;               // must be 0: other modes are not offered (-6)
};
static_assert(sizeof(DqTimeBudget) == 20, "five 32-bit words");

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
