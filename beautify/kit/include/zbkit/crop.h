// Crops against the beautifier's bound image.
#pragma once

#include "gt/crop.h"
#include "gt/types.h"

struct ZbBeautifier;

// Shrinks a rectangle that reaches outside the beautifier's bound image
// together with two images cut for it: a at the bound image's scale with its
// pixel (0, 0) at the rectangle's corner, b the same area at its own scale.
// The cut images are made with CropImage through the beautifier's heap, which
// also frees the two given images. 0 (nothing changes when the rectangle lies
// inside); otherwise ZB_INVALID_ARGUMENT or CropImage's failure, with the
// rectangle and both images unchanged.
int32_t CropImagePairToRect(ZbBeautifier* beautifier, GtRect* rect, GtImage* a, GtImage* b);
