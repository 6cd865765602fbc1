// Colour statistics on the beautifier object (contracts in zbkit/colourstats.h).
#include "zbkit/colourstats.h"

#include "zb/beautifier.h"

int32_t MeasureRectColour(ZbBeautifier* beautifier, const GtRect* rect, int32_t covariance[9],
                          int32_t means[3]) {
  if (!beautifier) return ZB_INVALID_ARGUMENT;
  // The working image is a reduced copy of the bound image in its format.
  GtImage working = beautifier->workingImage;
  working.format = beautifier->boundImage.format;
  return MeasureImageRectColour(&working, rect, covariance, means);
}
