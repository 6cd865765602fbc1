// Colour gain curves on the beautifier object (contracts in zbkit/gaincurves.h).
#include "zbkit/gaincurves.h"

#include "zb/beautifier.h"

int32_t BuildColourGainCurves(ZbBeautifier* beautifier, GtImage* image, int32_t** outR,
                              int32_t** outG, int32_t** outB, int32_t* weight) {
  if (!beautifier) return ZB_INVALID_ARGUMENT;
  return BuildColourGainCurvesWithHeap(beautifier->heap, image, outR, outG, outB, weight);
}
