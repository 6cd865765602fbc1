// Routines shared by the beautifier core's own sources; nothing outside
// beautify/ includes this header.
#pragma once

#include "zb/beautifier.h"

// Operations of the method table.
void ZbBeautifierDestroy(ZbBeautifier* b);
int32_t ZbBeautifierProcess(ZbBeautifier* b, uint32_t mode, const GtImage* reference,
                            GtImage* image, ZbFaceInput* faces, int32_t count,
                            EffectReport** report, ZbProgressCallback callback, void* context);
int32_t ZbBeautifierSetConfiguration(ZbBeautifier* b, const ZbConfig* config);
int32_t ZbBeautifierGetFaceEffects(ZbBeautifier* b, int32_t faceId, uint32_t* mask);

// Checks a configuration and, when every check passes, unpacks it into the
// object. Nothing of the object changes on ZB_INVALID_ARGUMENT.
int32_t ZbUnpackConfig(ZbBeautifier* b, const ZbConfig* config);
// Full-range BT.601 Y, Cb, Cr of an R, G, B colour, Q16 weights.
void ZbRgbToYcc(uint8_t r, uint8_t g, uint8_t bl, uint8_t* y, uint8_t* cb, uint8_t* cr);

// Frees the planes in use of an image the beautifier made (at least plane 0,
// null planes skipped) and clears the descriptor.
void ZbFreeImagePlanes(Heap* heap, GtImage* image);
// Frees what one call made: the effects' mask and work images, the face
// records with their landmark buffers and images, an owned working copy.
void ZbBeautifierReleaseCallData(ZbBeautifier* b);
// Frees each record's mouth paths, then the array; *cache becomes null.
void FreeFaceAnalysisCache(Heap* heap, FaceAnalysis** cache, int32_t count);

// Makes a report with every status at ZB_NOT_REQUESTED; null when the heap
// refuses the block.
EffectReport* CreateEffectReport(Heap* heap);

// Binds the image (and the reference, when given) for one call: descriptor,
// NV21 to NV12 in place, per-format routines, sizes and Q10 ratios, callback.
// 0, ZB_INVALID_ARGUMENT, ZB_UNSUPPORTED. Every size check runs before any
// chroma byte is swapped, so a refused image is left as it came.
int32_t BindImage(ZbBeautifier* b, uint32_t mode, const GtImage* reference, GtImage* image,
                  ZbProgressCallback callback, void* context);
// Swaps the two bytes of every pair in plane 1 (stride / 2 pairs per row over
// height / 2 rows) when plane 1 has data, an even non-zero stride and at
// least one row. Its own inverse.
void SwapChromaPairs(const GtImage* image);

// Structural similarity in Q10 of the luma of rectangle a and the mirrored
// luma of rectangle b (1024 = identical).
int32_t MirrorCorrelationPacked(ZbBeautifier* b, const GtImage* image, const GtRect* a,
                                const GtRect* b2);
int32_t MirrorCorrelationPlanar(ZbBeautifier* b, const GtImage* image, const GtRect* a,
                                const GtRect* b2);

// Face intake: fills faceWork from the caller's faces. 0, ZB_NOT_APPLICABLE
// (no face admitted), ZB_INVALID_ARGUMENT (a face outside the detection
// image), ZB_NO_MEMORY.
int32_t AdmitFaces(ZbBeautifier* b, ZbFaceInput* faces, int32_t count);
// Sets landmarksUsable of every face record.
void CheckLandmarkQuality(ZbBeautifier* b);
// The landmark check of one face: a buffer that holds the inner-lip
// points (68 at least), inside the bound image, in order once derotated, the eyes above
// the outer lip.
bool LandmarksUsable(ZbBeautifier* b, const ZbFaceInput* face);

// The effect pipeline: intake, analysis cache, landmark checks, then every
// effect slot whose level is set. 0 once the effects ran, or the intake's
// result.
int32_t ApplyEffects(ZbBeautifier* b, ZbFaceInput* faces, int32_t count);
