// Skin effects of the beautifier: the skin chroma rule, the skin colour models
// that mark the skin of the working copy, the colour-axis percentiles they
// are fitted with, skin smoothing (effect 0), the skin colour weights, skin
// toning and foundation (effect 3) and blemish removal (effect 16).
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

// ---------------------------------------------------------------------------
// Skin colour weights: a weight per pixel, 255 at a face's mean skin colour,
// falling off with the colour distance along the first two eigen-axes of the
// skin's colour covariance, faded in the shadows and damped for hues outside
// the usual skin range. Used by skin toning, blemish removal and blush.

// The colour model used without a face: means Y 130, U 114, V 147; axes in
// the SkinColourModel layout (component c of eigenvector a at 3c + a);
// saturation 557 and mean luma 130, both x 4096.
inline constexpr int32_t kDefaultSkinMeans[3] = {130, 114, 147};
inline constexpr int32_t kDefaultSkinAxes[9] = {-96, 0, 127, 64, 6, 0, 3, 127, 0};
inline constexpr int64_t kDefaultSkinSaturation = int64_t{557} * 4096;
inline constexpr int64_t kDefaultSkinMeanLuma = int64_t{130} * 4096;

// The stored weight of each weight index 0..255 (rising from 1 to 255).
extern const uint8_t kSkinMaskWeight[256];

// Writes skin weights into the beautifier's maskImage (gray, stride = width,
// any size: mask pixel (mx, my) samples the image nearest-neighbour at
// (mx * ((W << 16) / mW) >> 16, my * ((H << 16) / mH) >> 16)). means are Y, U,
// V in sample units; axes as in SkinColourModel (eigenvectors 0 and 1 are
// used); saturation is ((meanV - 128)^2 + (meanU - 128)^2) x 4096, which picks
// the gate set (saturated from 2000 on). Pixels at or beyond the image's
// largest colour distance keep the mask's value. 0; ZB_NOT_APPLICABLE when
// every pixel lies at the means' projections (mask untouched); ZB_UNSUPPORTED
// for formats other than NV12, YUYV, UYVY, planar 4:2:2, I420 and planar
// 4:4:4 (nothing written); ZB_INVALID_ARGUMENT for an image without its
// planes or a mask without data.
int32_t SkinColourMask(ZbBeautifier* b, const GtImage* image, const int32_t means[3],
                       const int32_t axes[9], int64_t saturation);

// Measures the skin colour of a face in the working copy (workingImage at
// workingWidth x workingHeight; face rectangle in detection coordinates,
// scaled in and inset by a sixth of its width and a tenth of its height),
// skipping strongly coloured and near-grey pixels, and fills maskImage with
// SkinColourMask from its means and eigen-axes. Without a face the default
// model is used. *meanLuma and *saturation receive the mean luma and the
// chroma saturation, each x 4096. SkinColourMask's result; ZB_UNSUPPORTED for
// working formats other than those SkinColourMask takes; the colour
// statistics' failure (ZB_NOT_APPLICABLE when no pixel of the face qualifies,
// ZB_INVALID_ARGUMENT for a face rectangle that leaves nothing inside the
// copy).
int32_t EstimateSkinColourModel(ZbBeautifier* b, const ZbFaceInput* face, int64_t* meanLuma,
                                int64_t* saturation);

// ---------------------------------------------------------------------------
// Skin toning and foundation, effect 3 of the pipeline (toningLevel 1..255,
// toningType 1..5, toningMode 1 around the faces / 2 everywhere; type 5 pulls
// the chroma toward foundationCb, foundationCr). A skin-weight mask at 1/8 of
// the bound image is made from the colour model of the largest face (or the
// default model with ZB_CONFIG_WHOLE_IMAGE and no face), shaped by the mode,
// and three tone tables are applied through it, the mask enlarged bilinearly
// over 8 x 8 cells. Rewrites toningMode (1 for type 5, 2 when the largest face
// is large), and workingWidth and workingHeight when the image is not wider
// than the working size. 0; ZB_NOT_APPLICABLE without faces and without
// ZB_CONFIG_WHOLE_IMAGE (image unchanged); ZB_NO_MEMORY (image unchanged);
// ZB_INVALID_ARGUMENT for an image below 8 pixels a side, missing planes or an
// empty area (for NV12 also when the width is not eight times the mask's,
// after the luma was toned); ZB_FAILED for a plane without data beside one
// with; ZB_UNSUPPORTED for other formats; a failure of the colour model or a
// box filter. The working copy and the mask are freed on every path.
int32_t ApplySkinToning(ZbBeautifier* b);

// ---------------------------------------------------------------------------
// Blemish removal, effect 16 of the pipeline (blemishLevel 1..255): per face,
// small reddish spots on the skin are found in a region around the face at a
// reduced scale and painted over with the blurred colour of their
// surroundings. 0 when a face was corrected; ZB_NOT_APPLICABLE for level 0,
// an image without planes, no face or nothing found; a face's failure
// (ZB_NO_MEMORY, ZB_INVALID_ARGUMENT, ZB_UNSUPPORTED for formats other than
// planar 4:4:4, YUYV, UYVY, planar 4:2:2, NV12 and I420) unless a later face
// succeeds. The faces' images are freed on every path; workingImage and
// maskImage are left empty.
int32_t ApplyBlemishRemoval(ZbBeautifier* b);

// The routines blemish removal is built from.

// Fills the gray destination (its own size and stride) from a gray source by
// bilinear interpolation with 16.16 steps (source size << 16) / destination
// size; destination columns and rows whose source position lies past the
// source's last interval repeat its last column or row. 0; ZB_UNSUPPORTED for
// a source that is not GT_FORMAT_GRAY (nothing written); ZB_INVALID_ARGUMENT
// for a missing plane or an empty size.
int32_t ResizeGrayBilinear(const GtImage* src, GtImage* dst);

// Stretches a gray image (stride = width) in place to 0..n: p becomes
// (p - min) * n / (max - min), or 0 everywhere for a uniform image. Nothing
// for an image that is not valid.
void StretchGrayContrast(GtImage* image, int32_t n);

// A new gray image of width x height (through the beautifier's heap) holding
// channel 0 (Y), 1 (Cb) or 2 (Cr) of the rectangle of src, stepping by
// rectangle size / size, box-filtered once with the window. CreateGrayImage's
// failure (out untouched), else the filter's result; on a filter failure out
// stays allocated for the caller to free.
int32_t BlurredChannelRect(ZbBeautifier* b, const GtImage* src, int32_t channel, int32_t width,
                           int32_t height, const GtRect* rect, uint32_t window, GtImage* out);

// Moves the pixels of an image region toward lifted values of low-resolution
// grids: node (i, j) of the luma and weight grids stands for image pixel
// (imageRect.x + i * cell, imageRect.y + j * cell); the chroma grids have one
// node per chroma cell. Inside a cell, weights and values are interpolated
// bilinearly; a sample s with weight w > 0 and value g becomes
// (s * (256 - w) + T[g] * w) >> 8, T the lift table of its component. Only
// the blend rectangle (inside the grid rectangle, both in nodes) is walked;
// cells are walked over its first height - 1 rows of nodes (at least one).
// cell is a power of two. 0; ZB_INVALID_ARGUMENT for an image that is not
// valid, a grid rectangle not inside the image, a blend rectangle outside the
// grid rectangle or grids too small for the nodes the walk reads (nothing
// changed); ZB_NOT_APPLICABLE for formats other than YUYV, UYVY, NV12, planar
// 4:4:4, planar 4:2:2 and I420 (nothing changed); a failure of the planar
// blend.
int32_t BlendColourGrids(GtImage* image, const GtImage* luma, const GtImage* cb, const GtImage* cr,
                         const GtImage* weight, const GtRect* imageRect, const GtRect* gridRect,
                         const GtRect* blendRect, int32_t cell);
