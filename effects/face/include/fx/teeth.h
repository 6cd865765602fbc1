// Teeth whitening, effect 2 of the pipeline (teethWhiteningLevel 1..255):
// for every face whose mouth analysis found the teeth, the visible teeth are
// marked in an upright mouth patch, the mark is turned back, softened into a
// mask, and the teeth's luma and chroma are pulled toward three fixed target
// curves in proportion to the level. Images longer than 1535 pixels are
// worked at a power-of-two scale and the mask is stretched back.
#pragma once

#include <stdint.h>

#include "zb/beautifier.h"

// The target curves, indexed by the sample value: luma, Cb, Cr. The tables
// applied at level L are ((4096 - 16 L) i + 16 L C[i]) >> 12.
extern const uint8_t kTeethCurves[3][256];

// 0 when a face was whitened; ZB_NOT_APPLICABLE for level 0, no face records
// or no face with a usable mouth analysis (a face whose rotated mouth box
// leaves the image, or whose patch shows too little of an opening, counts as
// such); ZB_INVALID_ARGUMENT when a record's face or eye boxes do not fit the
// bound image, a record is not a face or an eye box scales to nothing;
// ZB_NO_MEMORY; ZB_UNSUPPORTED for layouts outside planar 4:4:4, planar
// 4:2:2, I420, NV12 (NV21 as bound), YUYV and UYVY. A failure ends the
// effect; faces whitened before it stay whitened. Allocates only through the
// beautifier's heap and frees everything before it returns.
int32_t ApplyTeethWhitening(ZbBeautifier* b);
