// Skin effects of the beautifier: the skin chroma rule, the skin colour models
// that mark the skin of the working copy, the colour-axis percentiles they
// are fitted with, and skin smoothing (effect 0).
//
// Every routine takes the beautifier whose image is bound (boundImage, the
// working and detection sizes, the face records of the call) and allocates
// only through its heap. Results are ZbResult codes.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

// ---------------------------------------------------------------------------
// Skin chroma wedge. With a chroma threshold t the two bounds are
// A = 30972 t and B = 46747 t - 2213826; a pixel is skin when
// 65536 V + 10656 U - 9752818 > A, 65536 V > 82831 U + B, it is not strongly
// red-blue (V > 168 with 104 <= U <= 152), Y >= 40 and U >= 90.
constexpr int32_t SkinBoundA(int32_t t) { return 30972 * t; }
constexpr int32_t SkinBoundB(int32_t t) { return 46747 * t - 2213826; }
bool SkinChromaWedge(int32_t Y, int32_t U, int32_t V, int32_t boundA, int32_t boundB);
// The wedge without the near-grey pixels (U and V both in 119..137).
bool SkinChromaWedgeNoGrey(int32_t Y, int32_t U, int32_t V, int32_t boundA, int32_t boundB);

// Chroma threshold of an image whose sampled pixels have a mean squared chroma
// distance from neutral of meanSquare: min((53 isqrt(meanSquare) + 345) / 100,
// 25).
int32_t SkinThresholdFromChroma(uint32_t meanSquare);

// Skin map values left in maskImage.
inline constexpr uint8_t kSkinMapSkin = 254;
inline constexpr uint8_t kSkinMapWeak = 1;
inline constexpr uint8_t kSkinMapNone = 0;

// ---------------------------------------------------------------------------
// Skin colour models. Both leave a map of the working copy in maskImage
// (workingWidth x workingHeight, stride = width): 254 skin, 1 weak skin
// (face-seeded map only), 0 not skin; and set skinThreshold, skinBoundA and
// skinBoundB. A mask image the beautifier still held is freed first. The
// caller frees maskImage after use.

// Every pixel of the working copy by the wedge, its threshold taken from the
// chroma of the whole working copy (sampled every 16 pixels). Pixel pairs of
// subsampled and planar formats get one decision. 0; ZB_NO_MEMORY;
// ZB_INVALID_ARGUMENT for a working copy without size, format or planes, or a
// bound format outside packed and planar 4:4:4, YUYV, UYVY, YVYU, planar 4:2:2,
// NV12 and I420; ZB_UNSUPPORTED when the working copy's format has no reader.
int32_t BuildSkinModelNoFace(ZbBeautifier* b);

// The face-seeded map: the no-face map, then per face record a colour model of
// the face's centre (mean, the two eigen-axes of least variance and limits on
// them) marking every pixel of the working copy that fits it; holes inside and
// around each face are filled from a background map, and pixels only the
// background map calls skin get the weak mark. Leaves the last face's model in
// skinModel and may set lightingClass to 0 (little skin) or 2 (much more skin
// than face). 0; ZB_NOT_APPLICABLE when no face was modelled and no background
// region is large enough, or when the last face's hole search found nothing to
// search; ZB_NO_MEMORY; ZB_UNSUPPORTED for packed 4:4:4 and YVYU working
// copies (after the first face's threshold is stored); the failure of the
// colour measurement or of a percentile.
int32_t BuildSkinModel(ZbBeautifier* b);

// ---------------------------------------------------------------------------
// Colour-axis percentiles. Over a rectangle of the working copy (x, y, width
// and height even, inside the copy), every pixel's colour seen from the means
// (Y, U, V x 128) is projected on eigen-axis `axis` of axes (unit vectors x 128,
// component c of axis a at 3c + a); *limit is the absolute projection below
// which a share of the pixels lies that depends on lightingClass (0: 998/1024,
// 2: 922/1024, else 947/1024), found through a 101-bin histogram. 0;
// ZB_NO_MEMORY (limit untouched); ZB_UNSUPPORTED for a working format it does
// not read (before any allocation); ZB_INVALID_ARGUMENT for a rectangle that
// is empty or not inside the working copy.
//
// The general members read YUYV, UYVY, planar 4:4:4, planar 4:2:2 and I420
// (NV12 is passed on to the NV12 reading); the NV12 members read NV12 whatever
// the format says.
int32_t ColourAxisPercentile(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                             const int32_t axes[9], const int32_t means[3], uint8_t axis);
int32_t ColourAxisPercentileNv12(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                 const int32_t axes[9], const int32_t means[3], uint8_t axis);
int32_t ColourAxisPercentileAxis0(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                  const int32_t axes[9], const int32_t means[3]);
int32_t ColourAxisPercentileAxis1(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                  const int32_t axes[9], const int32_t means[3]);
int32_t ColourAxisPercentileNv12Axis0(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                      const int32_t axes[9], const int32_t means[3]);
int32_t ColourAxisPercentileNv12Axis1(ZbBeautifier* b, const GtRect* rect, int32_t* limit,
                                      const int32_t axes[9], const int32_t means[3]);

// ---------------------------------------------------------------------------
// Skin smoothing, effect 0 of the pipeline (smoothingLevel 1..255,
// smoothingType 1..3, smoothingMode 1 regions touching a face / 2 every skin
// region, smoothingQuality 1..3). Smooths the luma of the bound image's skin
// in place; chroma is never changed. Builds the skin map at working size,
// cuts it into skin regions, appends one FaceWork record per region (isFace 0,
// at most until faceWorkCount reaches 100; the array is made when the call
// has none), enlarges every face record's workingRect, and blends each taken
// region at a smoothing resolution where the largest face is about 222 pixels.
// Needs columnBuffer (boundWidth entries). 0 when a region was blended;
// ZB_NOT_APPLICABLE when nothing was; ZB_CANCELLED when the progress callback
// answered non-zero; ZB_NO_MEMORY; ZB_FAILED, ZB_INVALID_ARGUMENT or
// ZB_UNSUPPORTED from a region or the skin model. Regions blended before a
// failure stay blended. The working copy and the skin map are freed on every
// path.
int32_t ApplySkinSmoothing(ZbBeautifier* b);
