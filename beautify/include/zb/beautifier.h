// The beautifier object and the records it shares with the engine, the
// toolkit routines and the effects: configuration, face input, per-call face
// records, the face-analysis cache and the effect report.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/facepoints.h"
#include "gt/heap.h"
#include "gt/types.h"  // PixelReader, ZbProgressCallback

// ---------------------------------------------------------------------------
// Effects. Effect i is bit i of every effect mask and slot i of the report.
enum ZbEffectId : int32_t {
  ZB_EFFECT_SKIN_SMOOTHING = 0,
  ZB_EFFECT_EYES_ENHANCEMENT = 1,
  ZB_EFFECT_TEETH_WHITENING = 2,
  ZB_EFFECT_SKIN_TONING = 3,
  ZB_EFFECT_EYES_ENLARGEMENT = 4,
  ZB_EFFECT_DEFLASH = 5,
  ZB_EFFECT_FACE_SLIMMING = 6,
  ZB_EFFECT_CATCHLIGHT = 7,
  ZB_EFFECT_BLUSH = 8,
  ZB_EFFECT_MASCARA = 9,
  ZB_EFFECT_EYESHADOW = 10,
  ZB_EFFECT_LIPSTICK = 11,
  ZB_EFFECT_EYELINER = 12,
  ZB_EFFECT_LIPLINER = 13,
  ZB_EFFECT_LIPSHARPENING = 14,
  ZB_EFFECT_EYE_CIRCLES = 15,
  ZB_EFFECT_BLEMISH = 16,
  ZB_EFFECT_COUNT = 17,
};

// ---------------------------------------------------------------------------
// Configuration. A leading size of 80, 84, 92 or 192 decides which effect
// sub-records exist; each sub-record starts with its own size word (0 =
// absent) and a level byte (0 = off).
inline constexpr uint32_t ZB_CONFIG_WHOLE_IMAGE = 0x1;
inline constexpr uint32_t ZB_CONFIG_KEEP_SMALL_FACES = 0x2;

struct ZbLevelConfig {        // size 8
  uint32_t size;
  uint8_t level;
  uint8_t pad[3];
};
struct ZbSmoothingConfig {    // size 16
  uint32_t size;
  uint8_t level;
  uint8_t pad[3];
  uint32_t type;
  uint32_t mode;
};
struct ZbToningConfig {       // size 20
  uint32_t size;
  uint8_t level;
  uint8_t pad[3];
  uint32_t type;
  uint32_t mode;
  uint8_t r, g, b;
  uint8_t pad2;
};
struct ZbCatchlightConfig {   // size 12
  uint32_t size;
  uint8_t level;
  uint8_t pad[3];
  uint32_t type;
};
struct ZbColourConfig {       // size 8
  uint32_t size;
  uint8_t level;
  uint8_t r, g, b;
};
struct ZbMascaraConfig {      // size 8
  uint32_t size;
  uint8_t level;
  uint8_t topType;
  uint8_t bottomType;
  uint8_t pad;
};
struct ZbEyeshadowConfig {    // size 16
  uint32_t size;
  uint8_t level;
  uint8_t type;
  uint8_t colours[3][3];      // three colours of R, G, B
  uint8_t pad;
};
struct ZbLipColourConfig {    // size 12
  uint32_t size;
  uint8_t level;
  uint8_t extra;
  uint8_t r, g, b;
  uint8_t pad[3];
};
struct ZbStyleConfig {        // size 8
  uint32_t size;
  uint8_t level;
  uint8_t type;
  uint8_t pad[2];
};

struct ZbConfig {             // the full 192-byte layout
  uint32_t size;
  uint32_t flags;
  uint32_t smoothingQuality;
  ZbSmoothingConfig smoothing;         // 12
  ZbToningConfig toning;               // 28
  ZbLevelConfig teethWhitening;        // 48
  ZbLevelConfig eyesEnhancement;       // 56
  ZbLevelConfig eyesEnlargement;       // 64
  ZbLevelConfig deflash;               // 72
  ZbLevelConfig faceSlimming;          // 80 (sizes 92 and 192)
  ZbCatchlightConfig catchlight;       // 88 (size 192 and below)
  ZbColourConfig blush;                // 100
  ZbMascaraConfig mascara;             // 108
  ZbEyeshadowConfig eyeshadow;         // 116
  ZbLipColourConfig lipstick;          // 132
  ZbStyleConfig eyeliner;              // 144
  ZbLipColourConfig lipliner;          // 152
  ZbStyleConfig lipSharpening;         // 164
  ZbLevelConfig eyeCircles;            // 172
  ZbLevelConfig blemish;               // 180
  uint32_t trailing;                   // 188
};
static_assert(sizeof(ZbLevelConfig) == 8);
static_assert(sizeof(ZbSmoothingConfig) == 16);
static_assert(sizeof(ZbToningConfig) == 20);
static_assert(sizeof(ZbCatchlightConfig) == 12);
static_assert(sizeof(ZbColourConfig) == 8);
static_assert(sizeof(ZbMascaraConfig) == 8);
static_assert(sizeof(ZbEyeshadowConfig) == 16);
static_assert(sizeof(ZbLipColourConfig) == 12);
static_assert(sizeof(ZbStyleConfig) == 8);
static_assert(sizeof(ZbConfig) == 192);
static_assert(offsetof(ZbConfig, smoothing) == 12);
static_assert(offsetof(ZbConfig, toning) == 28);
static_assert(offsetof(ZbConfig, teethWhitening) == 48);
static_assert(offsetof(ZbConfig, faceSlimming) == 80);
static_assert(offsetof(ZbConfig, catchlight) == 88);
static_assert(offsetof(ZbConfig, blush) == 100);
static_assert(offsetof(ZbConfig, mascara) == 108);
static_assert(offsetof(ZbConfig, eyeshadow) == 116);
static_assert(offsetof(ZbConfig, lipstick) == 132);
static_assert(offsetof(ZbConfig, eyeliner) == 144);
static_assert(offsetof(ZbConfig, lipliner) == 152);
static_assert(offsetof(ZbConfig, lipSharpening) == 164);
static_assert(offsetof(ZbConfig, eyeCircles) == 172);
static_assert(offsetof(ZbConfig, blemish) == 180);
static_assert(offsetof(ZbConfig, trailing) == 188);

struct ZbPreprocessConfig {
  uint32_t size;  // 12
  int32_t exposureStrength;
  int32_t whiteBalanceStrength;
};
static_assert(sizeof(ZbPreprocessConfig) == 12);

// ---------------------------------------------------------------------------
// Per-face input the engine hands to every operation. The size word keeps its
// value 96 as the layout tag (the record holds a pointer, so its byte size
// differs on a 64-bit build).
inline constexpr uint32_t kZbFaceInputSize = 96;
inline constexpr int32_t kZbLandmarkBufferPoints = kLmBufferPoints;

struct ZbFaceInput {
  uint32_t size;
  int32_t id;
  GtRect face;
  int32_t roll;        // in-plane angle, whole degrees
  int32_t outOfPlane;  // 0, +-45 or +-90 degrees; the engine passes 0
  GtRect leftEye;
  GtRect rightEye;
  GtRect mouth;
  GtPoint* landmarks;  // 250-point buffer: 0..61 fitted, 62..67 inner lip, ...
  int32_t landmarkCount;
  int32_t ageClass;
  int32_t genderClass;
};

// ---------------------------------------------------------------------------
// Face-analysis cache: one record per face id.
struct EyeRecord {
  int32_t regionX, regionY, regionWidth, regionHeight;  // analysed eye region
  int32_t found;
  int32_t reserved;
  int32_t irisX, irisY;
  int32_t irisRadius;
  int32_t upperLid, lowerLid;
};
static_assert(sizeof(EyeRecord) == 11 * 4);

struct ContourQuad {
  int32_t leftExtent;   // skin extent left of the eye midpoint (negative)
  int32_t rightExtent;
  int32_t refWidth, refHeight;
  int32_t refCentreX, refCentreY;
  GtPoint corners[4];   // top-left, top-right, bottom-right, bottom-left
  uint32_t contourValid;
  uint32_t quadSet;
};
static_assert(sizeof(ContourQuad) == 16 * 4);

struct FaceAnalysis {
  int32_t id;
  int32_t* mouthUpperPath;
  int32_t* mouthLowerPath;
  int32_t* mouthCentrePath;
  int32_t teethLeft, teethRight, mouthPatchWidth, mouthFaceWidth;
  uint32_t teethFound;
  uint32_t eyesReserved;            // 0; cleared and copied with the eye records
  EyeRecord leftEye;
  EyeRecord rightEye;
  int32_t eyesFaceWidth;
  uint32_t eyesValid;
  // The catchlight's saved geometry (the effect's eye A and B, its ready
  // flag catchlightValid; upperLid and lowerLid bound the visible iris).
  uint32_t catchlightEyesReserved;  // the catchlight's copy of eyesReserved
  EyeRecord catchlightLeftEye;
  EyeRecord catchlightRightEye;
  int32_t catchlightFaceWidth;
  uint32_t catchlightDone;
  uint32_t catchlightValid;
  GtPoint leftHighlight;
  GtPoint rightHighlight;
  ContourQuad contour;
  uint32_t blushDone;
  int32_t blushFaceWidth;
  GtRect leftCheekRect;
  GtRect rightCheekRect;
  uint32_t mascaraDone;
  int32_t mascaraFaceWidth;
  uint32_t eyeshadowDone;
  int32_t eyeshadowFaceWidth;
  uint32_t lipstickDone;
  int32_t lipstickFaceWidth;
  uint32_t applicableEffects;
};

// ---------------------------------------------------------------------------
// Per-call face record: a copy of the caller's input followed by the
// pipeline's own fields.
// The deflash effect's description calls highlightCount hasHighlight (it
// holds 0 or 1 there).
struct FaceWork {
  ZbFaceInput input;      // rectangles in detection coordinates
  GtRect admittedRect;
  int32_t meanY, meanCb, meanCr;  // mean skin colour, written by deflash
  int32_t highlightCount;         // 1 when deflash found highlights on the face
  uint32_t landmarksUsable;
  uint32_t isFace;        // 0 for a skin region appended by skin smoothing
  uint32_t regionInFace;
  GtRect workingRect;
  GtImage faceImageA;
  GtImage faceImageB;
  // Deflash: the brightest blurred skin luma of the face and the blur size
  // of its correction (detection pixels).
  int32_t brightestSkinLuma;
  uint8_t highlightBlurSize;
};

// ---------------------------------------------------------------------------
// Skin colour model of the last face processed.
struct SkinColourModel {
  int32_t skinThreshold;  // 15 at creation
  int32_t minorAxisLimit;
  int32_t secondAxisLimit;
  int32_t axes[9];        // component c of eigenvector a at 3c + a, x 128
  int32_t meanY128, meanU128, meanV128;
  uint8_t minorAxis;
  uint8_t secondAxis;
};

// ---------------------------------------------------------------------------
struct ZbBeautifier;
struct EffectReport;
struct ZbEffectSlot;

// Highlight blend of the catchlight: (beautifier, image, overlay gray, mask
// gray, rectangle, Q16 strength) -> 0.
typedef int32_t (*HighlightBlendFn)(ZbBeautifier* b, GtImage* image, const GtImage* overlay,
                                    const GtImage* mask, GtRect rect, int32_t strengthQ16);
// Luma compare: 2 when rectangle B's luma sum is smaller than A's, else 1.
typedef int32_t (*LumaCompareFn)(ZbBeautifier* b, const GtImage* image, const GtRect* a,
                                 const GtRect* b2);
// Mirror correlation used by the face analysis.
typedef int32_t (*MirrorCorrelationFn)(ZbBeautifier* b, const GtImage* image, const GtRect* a,
                                       const GtRect* b2);

struct ZbBeautifierMethods {
  void (*Destroy)(ZbBeautifier* b);
  int32_t (*Process)(ZbBeautifier* b, uint32_t mode, const GtImage* reference, GtImage* image,
                     ZbFaceInput* faces, int32_t count, EffectReport** report,
                     ZbProgressCallback callback, void* context);
  int32_t (*AnalyzeFaces)(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                          int32_t* ids);
  int32_t (*SetConfiguration)(ZbBeautifier* b, const ZbConfig* config);
  int32_t (*GetFaceEffects)(ZbBeautifier* b, int32_t faceId, uint32_t* mask);
  int32_t (*GetRecommendedConfigurations)(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces,
                                          int32_t count, ZbConfig* out);
  int32_t (*Preprocess)(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                        const ZbPreprocessConfig* config);
  int32_t (*GetGrades)(ZbBeautifier* b, GtImage* image, ZbFaceInput* faces, int32_t count,
                       uint8_t* exposureGrade, uint8_t* whiteBalanceGrade);
};

// Bits of calledMethods.
inline constexpr uint32_t kZbCalledPreprocess = 0x4;
inline constexpr uint32_t kZbCalledAnalyzeFaces = 0x8;
inline constexpr uint32_t kZbCalledRecommended = 0x10;
inline constexpr uint32_t kZbCalledProcess = 0x20;
inline constexpr uint32_t kZbCalledGetGrades = 0x80;
inline constexpr uint32_t kZbCalledConfiguration = 0x100;
inline constexpr uint32_t kZbCalledGetFaceEffects = 0x200;

// The beautifier object. Every effect takes it as its only argument; the
// fields below are the contract between the core and the effects.
//
// The effect routines' own descriptions call some of these fields by other
// names: auxImage is workImage; ratioDetToProcXQ10 and ratioDetToProcYQ10
// are detectionToProcessedX and detectionToProcessedY; a FaceWork record's
// workRect is workingRect and its faceRect, leftEyeRect, rightEyeRect and
// mouthRect are input.face, input.leftEye, input.rightEye and input.mouth;
// boundImage's originX and originY are boundOriginX and boundOriginY;
// faceSlimmingLevel is slimmingLevel; a FaceAnalysis record's eyeA, eyeB and
// analysisFaceWidth are leftEye, rightEye and eyesFaceWidth.
struct ZbBeautifier {
  const ZbBeautifierMethods* methods;
  Heap* heap;
  GtImage maskImage;
  GtImage workImage;
  GtImage deflashMapImage;
  FaceWork* faceWork;           // room for callerFaceCount + 100 records
  int32_t faceWorkCount;
  int32_t callerFaceCount;
  ZbFaceInput* callerFaces;     // the caller's array while the effects run (eye circles walks it)
  uint32_t configFlags;
  GtImage detectionImage;       // planes belong to the caller
  uint32_t noReferenceImage;
  int32_t detectionWidth, detectionHeight;
  GtImage workingImage;
  uint32_t ownsWorkingImage;
  GtImage boundImage;           // NV21 shows here as NV12
  int32_t boundOriginX, boundOriginY;  // frame position of the bound pixel (0, 0)
  int32_t boundWidth, boundHeight;
  int32_t processedWidth, processedHeight;
  int32_t workingWidth, workingHeight;
  int32_t detectionToProcessedY, detectionToProcessedX;  // Q10
  int32_t workingToProcessedY, workingToProcessedX;      // Q10
  int32_t processedToDetectionY, processedToDetectionX;  // Q10
  // Skin smoothing's sizes, written by the effect and read by its region
  // steps: the largest face rectangle's area (detection pixels), the size of
  // the smoothing resolution and the Q10 ratios processed / smoothing size.
  int32_t largestFaceArea;
  int32_t smoothingWidth, smoothingHeight;
  int32_t ratioSmoothToProcessedXQ10;
  ZbProgressCallback progressCallback;
  void* progressContext;
  uint32_t smoothingLevel;
  uint32_t smoothingQuality;
  uint32_t smoothingType;
  uint32_t deflashLevel;
  uint32_t slimmingLevel;
  uint32_t catchlightLevel, catchlightType;
  uint32_t blushLevel;
  uint8_t blushColour[3];       // Y, Cb, Cr
  uint32_t mascaraLevel;
  uint8_t mascaraTopType, mascaraBottomType;
  uint32_t eyeshadowLevel;
  uint32_t eyeshadowType;
  uint8_t eyeshadowColours[3][3];
  uint32_t lipstickLevel;
  uint8_t lipstickColour[3];
  uint32_t eyelinerLevel;
  uint8_t eyelinerType;
  uint32_t liplinerLevel;
  uint8_t liplinerColour[3];
  uint32_t lipSharpeningLevel;
  uint32_t lipSharpeningType;
  uint32_t enabledEffects;
  SkinColourModel skinModel;
  uint32_t smoothingMode;
  uint32_t toningMode;
  uint32_t toningLevel;
  uint32_t toningType;
  uint8_t foundationCb, foundationCr;
  uint32_t eyesEnlargementLevel;
  uint32_t teethWhiteningLevel;
  uint32_t eyesEnhancementLevel;
  uint32_t eyeCirclesLevel;
  uint32_t blemishLevel;
  uint32_t boundImageSwapped;
  uint32_t referenceImageSwapped;
  int32_t ratioSmoothToProcessedYQ10;
  GtRect smoothingRect;         // current region's outer rectangle, smoothing pixels
  int32_t lightingClass;
  uint32_t effectsRunning;
  PixelReader pixelReader;
  int32_t minRegionArea;
  int32_t skinBoundA, skinBoundB;
  // Skin smoothing strength of the current level and type, and the deviation
  // at or below which a pixel takes the full weight (strength / 128 rounded).
  int32_t smoothingStrength, smoothingThreshold;
  // Tone limits of the current skin region, indexed by a smoothed luma value:
  // darker pixels between the far and the near limit are protected by the
  // tone-preserving blends. Rewritten for every region; held per beautifier
  // so that two beautifiers can smooth at the same time.
  uint8_t skinToneLimitNear[256];
  uint8_t skinToneLimitFar[256];
  // The descriptor through which blemish removal hands its gray images to
  // the toolkit routines (the work image of the effect's description; only
  // the descriptor, the planes belong to the effect). Held per beautifier so
  // that two beautifiers can remove blemishes at the same time.
  GtImage blemishWorkImage;
  int32_t* columnBuffer;        // boundWidth entries, alive during Process
  EffectReport* currentReport;
  int32_t warpOverlapRows;
  FaceAnalysis* faceAnalysis;
  int32_t faceAnalysisCount;
  uint32_t faceAnalysisOwned;
  uint32_t autoIds;
  MirrorCorrelationFn mirrorCorrelation;
  LumaCompareFn lumaCompare;
  HighlightBlendFn highlightBlend;
  uint32_t calledMethods;
  // The effect slots the pipeline walks, in execution order; kZbEffectPipeline
  // from creation on (tests may lay recording routines in their place).
  const ZbEffectSlot* effectSlots;
};
static_assert(offsetof(ZbBeautifier, methods) == 0);
static_assert(offsetof(ZbBeautifier, heap) == sizeof(void*));

// ---------------------------------------------------------------------------
// Effect report: one status per effect of a Process call. 96 not requested
// (initial), 97 nothing to work on, 0 applied, anything else the effect's own
// failure code.
struct EffectReportMethods {
  // Frees the report through its own heap; a null report or heap is left alone.
  void (*Release)(EffectReport* report);
  // Status of the effect named by the highest set bit of flag (1 << id);
  // ZB_INVALID_ARGUMENT for 0 or a bit above 16.
  int32_t (*GetStatus)(const EffectReport* report, uint32_t flag);
  // Bit i set when status i matches: -100 any failure (< 0), 100 any positive
  // status, else equality.
  uint32_t (*GetStatusMask)(const EffectReport* report, int32_t value);
};

struct EffectReport {
  const EffectReportMethods* methods;  // always &kEffectReportOps
  Heap* heap;                          // the heap that allocated the report
  int32_t statuses[ZB_EFFECT_COUNT];
};
// The engine reaches the report's operations through its first word.
static_assert(offsetof(EffectReport, methods) == 0);

extern const EffectReportMethods kEffectReportOps;
void ReleaseEffectReport(EffectReport* report);
int32_t GetEffectStatus(const EffectReport* report, uint32_t flag);
uint32_t GetEffectStatusMask(const EffectReport* report, int32_t value);
inline constexpr int32_t kZbStatusAnyFailure = -100;
inline constexpr int32_t kZbStatusAnyPositive = 100;

// ---------------------------------------------------------------------------
// Effect pipeline. Each slot names the effect whose level word decides
// whether it runs and the routine that applies it to the bound image; the
// routine's result becomes the effect's report status.
typedef int32_t (*ZbEffectRoutine)(ZbBeautifier* b);
struct ZbEffectSlot {
  int32_t effect;        // ZbEffectId
  ZbEffectRoutine apply;
};
// The seventeen slots in execution order: catchlight, eyeshadow, lipstick,
// lip liner, lip sharpening, eyeliner, mascara, eye circles, eyes
// enlargement, teeth whitening, deflash, eyes enhancement, blemish, skin
// smoothing, skin toning, blush, face slimming.
extern const ZbEffectSlot kZbEffectPipeline[ZB_EFFECT_COUNT];
// The 32-bit level word of an effect (0 for an id outside 0..16).
uint32_t ZbEffectLevel(const ZbBeautifier* b, int32_t effect);

// Exported constructor: allocates the object and its operation table through
// the heap and takes over the configuration. 0; -4 for a null argument or a
// configuration it does not accept; -3 when an allocation fails (out stays
// null).
extern "C" BEX_EXPORT int32_t ZbBeautifierCreate(Heap* heap, const ZbConfig* config,
                                                 ZbBeautifier** out);
// Exported; creates nothing and always returns ZB_UNSUPPORTED.
extern "C" BEX_EXPORT int32_t ZbHeapCreate(void* a, void* b, void* c);
