// Curve resampling inside a face's landmark buffer with the beautifier's heap.
#pragma once

#include "gt/spline.h"
#include "gt/types.h"

struct ZbBeautifier;

// ResampleCurve through landmarks[i0], [i1], [i2], [i3] with the
// beautifier's heap, writing 6 (or 3) points into the same array from index
// dst. The array is a 250-point landmark buffer: indices outside it are
// refused with ZB_INVALID_ARGUMENT, as are a null beautifier or array.
int32_t ResampleCurve6(ZbBeautifier* beautifier, GtPoint* landmarks, int32_t i0, int32_t i1,
                       int32_t i2, int32_t i3, int32_t dst);
int32_t ResampleCurve3(ZbBeautifier* beautifier, GtPoint* landmarks, int32_t i0, int32_t i1,
                       int32_t i2, int32_t i3, int32_t dst);
