// Colour statistics of a rectangle of the beautifier's working image.
#pragma once

#include "gt/colourstats.h"
#include "gt/types.h"

struct ZbBeautifier;

// Q7 means of Y, U, V over the rectangle of the beautifier's working image,
// read in the bound image's format, and the Q7 covariance added into the
// caller's nine words and divided by the area (MeasureImageRectColour). 0;
// ZB_UNSUPPORTED for a format it does not read; ZB_INVALID_ARGUMENT for a
// null argument or a rectangle not inside the working image or not aligned
// to its chroma.
int32_t MeasureRectColour(ZbBeautifier* beautifier, const GtRect* rect, int32_t covariance[9],
                          int32_t means[3]);
