// Conversions between the YUV layouts of the pixel-format vocabulary.
#pragma once

#include "gt/types.h"

// Fills dst (allocated by the caller, the size of src) from src: luma copied,
// chroma repeated where dst has more chroma samples than src and averaged
// (rounded mean of the covered samples of src's full-resolution chroma) where
// it has fewer, so layouts that differ only in byte order (NV12 and I420, NV12
// and NV21) receive the same samples. Formats: packed and planar 4:4:4, YUYV,
// UYVY, YVYU, planar 4:2:2, NV12, NV21 and I420 either way; gray as source
// (chroma 128) or destination (luma only). Subsampled chroma has (width >> 1)
// columns and, for 4:2:0, (height >> 1) rows; an odd last pixel shares its
// neighbour's. 0; ZB_INVALID_ARGUMENT for a missing image or plane, sizes that
// differ or are below 1, or a plane whose stride cannot hold a row;
// ZB_UNSUPPORTED for another format. Nothing allocates.
int32_t ConvertYuvImage(const GtImage* src, GtImage* dst);
