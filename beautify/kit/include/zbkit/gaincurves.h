// Colour gain curves with the beautifier's heap.
#pragma once

#include "gt/gaincurves.h"
#include "gt/types.h"

struct ZbBeautifier;

// BuildColourGainCurvesWithHeap through the beautifier's heap: two passes of
// ratios and curves over the RGB image, which is corrected in place with the
// first curves; the combined curves are handed out, weight 1024. 0;
// ZB_UNSUPPORTED; ZB_INVALID_ARGUMENT (also for a null beautifier);
// ZB_NO_MEMORY (outputs not set).
int32_t BuildColourGainCurves(ZbBeautifier* beautifier, GtImage* image, int32_t** outR,
                              int32_t** outG, int32_t** outB, int32_t* weight);
