// Blush (effect 8): the blush colour painted onto both cheeks of every face,
// through a cheek mask drawn from the face analysis's cheek rectangles,
// softened, restricted to the skin weights of the largest face and softened
// again, blended into the bound image region by region.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

// blushLevel (1..255) and blushColour (Y, Cb, Cr). A face takes part when
// isFace is set, both eye boxes have a width and a height and ValidateRects
// admits face and eyes in the detection image; its cheeks are drawn when its
// face-analysis record (found by id) has the cheeks located (blushDone). 0
// when the blend ran; ZB_NOT_APPLICABLE for level 0, no face records or no
// face taking part; the failure of the working copy, of a mask's creation,
// of the skin colour model (ZB_NOT_APPLICABLE when the largest face holds no
// usable skin pixel) or of a region's blend (regions blended before keep
// their colour); ZB_NO_MEMORY for the region array or a table. maskImage and
// the working copy are left released.
int32_t ApplyBlush(ZbBeautifier* b);

// The sizes blush works at for a bound image of W x H in format: n the
// nearest power of two to round(max(W, H, 640) / 640) (ties to the lower);
// the cheek mask W / n x H / n and the skin weights W / 2n x H / 2n, widths
// even for 4:2:2 and 4:2:0 layouts and heights even for 4:2:0.
struct BlushScales {
  int32_t n;
  int32_t cheekWidth, cheekHeight;
  int32_t skinWidth, skinHeight;
};
BlushScales BlushScalesFor(int32_t W, int32_t H, GtFormat format);

// The rectangles of the bound image blush blends (after merging the regions
// that overlap or touch), as the effect computes them from the records; at
// most max are written. The number of regions, 0 when no face takes part.
int32_t BlushBlendRegions(const ZbBeautifier* b, GtRect* out, int32_t max);
