// The stages of skin smoothing below the effect: the region blend, the
// smoothing core that makes the weight and smoothed-luma planes at smoothing
// resolution, the 4 x 4 box mean, and the upsample-blend kernels that carry
// the planes back to the bound image. Used by the effect and its tests.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

// ---------------------------------------------------------------------------
// Upsample-blend kernels. One call blends one band of the bound image's luma:
// the rows between the centres of low-resolution rows r and r + 1. weightRow
// and lowRow point at row r, column of the band's first block, of the weight
// plane (Q7 weights 0..128) and of the smoothed luma plane (row r + 1 one
// planeStride further); dst at the luma byte of the band's first pixel (packed
// kernels: every second byte is luma). Block i covers counts[i] pixels of each
// of the R rows. Tone-protecting kernels keep darker pixels of a block between
// toneFar[v] and toneNear[v] (v the block's smoothed value) and below
// darkLimit from full smoothing. Chroma is never written.
typedef void (*UpsampleBlendFn)(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst,
                                int32_t n, int32_t R, const uint32_t* counts, int32_t dstStride,
                                int32_t planeStride, int32_t darkLimit, const uint8_t* toneNear,
                                const uint8_t* toneFar);

// Workers with the flat/interpolated weight threshold as the last argument.
void UpsampleBlendTonePlanar(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst,
                             int32_t n, int32_t R, const uint32_t* counts, int32_t dstStride,
                             int32_t planeStride, int32_t darkLimit, const uint8_t* toneNear,
                             const uint8_t* toneFar, int32_t threshold);
void UpsampleBlendTonePacked(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst,
                             int32_t n, int32_t R, const uint32_t* counts, int32_t dstStride,
                             int32_t planeStride, int32_t darkLimit, const uint8_t* toneNear,
                             const uint8_t* toneFar, int32_t threshold);
void UpsampleBlendPlanar(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst, int32_t n,
                         int32_t R, const uint32_t* counts, int32_t dstStride, int32_t planeStride,
                         int32_t darkLimit, const uint8_t* toneNear, const uint8_t* toneFar,
                         int32_t threshold);
void UpsampleBlendPacked(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst, int32_t n,
                         int32_t R, const uint32_t* counts, int32_t dstStride, int32_t planeStride,
                         int32_t darkLimit, const uint8_t* toneNear, const uint8_t* toneFar,
                         int32_t threshold);

// The members the region blend chooses from (UpsampleBlendFn each).
#define FX_DECLARE_UPSAMPLE_BLEND(name)                                                        \
  void name(const uint8_t* weightRow, const uint8_t* lowRow, uint8_t* dst, int32_t n,          \
            int32_t R, const uint32_t* counts, int32_t dstStride, int32_t planeStride,         \
            int32_t darkLimit, const uint8_t* toneNear, const uint8_t* toneFar)
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendTonePlanar45);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendTonePlanar64);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendTonePlanarFixed);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendTonePacked45);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendTonePacked64);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendTonePackedFixed);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendPlanar45);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendPlanar64);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendPlanarFixed);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendPacked45);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendPacked64);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendPackedFixed);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendFlatTonePlanar);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendFlatTonePacked);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendFlatPlanar);
FX_DECLARE_UPSAMPLE_BLEND(UpsampleBlendFlatPacked);
#undef FX_DECLARE_UPSAMPLE_BLEND

// The main and last-band kernels for a bound format, smoothingType and
// smoothingQuality; false for a combination without a pair.
bool ChooseUpsampleKernels(GtFormat format, uint32_t type, uint32_t quality, UpsampleBlendFn* main,
                           UpsampleBlendFn* lastBand);

// ---------------------------------------------------------------------------
// Smoothing core.

// Deviation of a local variance: round(sqrt(v)) below 256, then three linear
// pieces.
int32_t SmoothDeviation(int32_t v);

// Fills the weight plane (the caller's, zero-filled, the size of the region)
// and a new auxImage of the same size (the smoothed luma) for the rectangle in
// smoothing coordinates, from the bound image's luma sampled at smoothing
// resolution, the skin map in maskImage and the region record's eye and mouth
// boxes (record may be null). Sets skinBoundA, skinBoundB, smoothingStrength
// and smoothingThreshold; an auxImage the beautifier still held is freed first.
// 0; ZB_NO_MEMORY; ZB_INVALID_ARGUMENT for a bound format it does not read
// (after auxImage was made; the caller frees it) or missing planes;
// ZB_CANCELLED when the progress callback answers non-zero.
int32_t SmoothSkinCore(ZbBeautifier* b, GtImage* weights, const GtRect* rect,
                       const FaceWork* record);

// In place: every pixel of rows 9 .. H - 9 and columns 9 .. W - 10 of plane 0
// becomes the mean of the 4 x 4 box of rows y - 2 .. y + 1, columns
// x - 2 .. x + 1 (sum >> 4) of the plane as it was. 0; ZB_NO_MEMORY;
// ZB_CANCELLED when the progress callback answers non-zero.
int32_t SkinSmoothRowSums(ZbBeautifier* b, GtImage* image);

// ---------------------------------------------------------------------------
// Region blend: smooths one region record (a copy of it is handed to the
// core). *blended is set when its bands finished. 0 (also for a region
// skipped as too dark); ZB_NOT_APPLICABLE when its bands miss the bound image
// or the sizes leave nothing to blend; ZB_CANCELLED; ZB_FAILED when the inner
// rectangle leaves the outer one; ZB_NO_MEMORY; ZB_INVALID_ARGUMENT for a
// format, type or quality without kernels or a missing column buffer; the
// codes of the core and the plane filters.
int32_t SmoothSkinRegion(ZbBeautifier* b, const FaceWork* record, bool* blended);
