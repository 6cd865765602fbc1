// Colour gain curves for the white balance: per-band colour ratios of the
// pixels that are not strongly coloured, gains toward the reference ratios,
// curves over the 256 brightness levels L = (R + G + B) / 3. Ratios and gains
// are Q10 (1024 = 1.0). Arrays handed out come from the heap and belong to
// the caller. BuildColourGainCurves, which takes the beautifier object for
// its heap, is in zbkit/gaincurves.h.
#pragma once

#include "gt/heap.h"
#include "gt/types.h"

inline constexpr int32_t kGtBrightnessBands = 6;

// Reference ratios R / L, G / L and B / L per brightness band.
extern "C" BEX_EXPORT const uint32_t refR[6];
extern "C" BEX_EXPORT const uint32_t refG[6];
extern "C" BEX_EXPORT const uint32_t refB[6];

// Band of a brightness: 0..41, 42..84, 85..127, 128..170, 171..213, 214..255.
int32_t BrightnessBand(int32_t level);

// Three arrays of six band ratios of a GT_FORMAT_RGB24 image. A band with at
// most 1/128 of the counted pixels (or a zero brightness sum) takes the
// reference ratios. 0; ZB_UNSUPPORTED; ZB_INVALID_ARGUMENT for a missing
// image or output; ZB_NO_MEMORY (nothing handed out).
int32_t RgbChannelHistograms(Heap* const* heap, const GtImage* image, uint32_t** outR,
                             uint32_t** outG, uint32_t** outB);

// Limits the jumps between neighbouring bands of the three ratio arrays (in
// place), forms the band gains and interpolates three 256-entry curves.
// 0; ZB_NO_MEMORY (nothing handed out).
int32_t BuildChannelCurves(Heap* heap, uint32_t* ratiosR, uint32_t* ratiosG, uint32_t* ratiosB,
                           int32_t** outR, int32_t** outG, int32_t** outB);

// Two passes of ratios and curves over the RGB image, which is corrected in
// place with the first curves (each pixel keeping its luma); the combined
// curves are shaped to 1.0 at both ends and handed out, weight 1024.
// 0; ZB_UNSUPPORTED; ZB_INVALID_ARGUMENT (also for a null heap); ZB_NO_MEMORY
// (outputs not set; a failure in the second pass leaves the image corrected
// by the first).
int32_t BuildColourGainCurvesWithHeap(Heap* heap, GtImage* image, int32_t** outR, int32_t** outG,
                                      int32_t** outB, int32_t* weight);
