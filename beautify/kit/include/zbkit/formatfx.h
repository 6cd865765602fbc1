// The per-format routines the beautifier installs when it binds an image (a
// highlight blend and a luma compare for packed 4:2:2 and for planar or
// semi-planar images, and the default progress callback), and the release of
// a placed-template record.
//
// Contracts:
//  - The highlight blends take the strength in Q16 (up to 65536) and the
//    rectangle by value (the HighlightBlendFn slot of the beautifier). The
//    overlay (ow x oh, row step ow) is centred in the rectangle at
//    (x + ((width - ow + 1) >> 1), y + ((height - oh + 1) >> 1)); for overlay
//    value o, mask value m and luma b: s = b + o, lo = max(s - 255, 0),
//    t = lo + (((min(s, 255) - lo) * o * o) >> 16), and when b < t,
//    b += (strength * (m * (t - b))) >> 16 (unsigned 32-bit product), stored
//    saturated at 255. Overlay pixels that fall outside the image are skipped.
//    0; ZB_INVALID_ARGUMENT for a missing image, overlay or mask, or a mask
//    smaller than the overlay (nothing changes).
//  - The luma compares sum the luma of each rectangle, clipped to the image,
//    as unsigned 32-bit values: 2 when the sum over B is smaller than over A,
//    else 1.
//  - ReleaseTemplateRecordUnchecked takes the address of a heap pointer.
#pragma once

#include "fx/template_record.h"
#include "gt/heap.h"
#include "gt/types.h"

struct ZbBeautifier;

// Luma at byte 2x of a row (YUYV; UYVY at 2x + 1).
int32_t HighlightBlendPacked(ZbBeautifier* beautifier, GtImage* image, const GtImage* overlay,
                             const GtImage* mask, GtRect rect, int32_t strengthQ16);
// Luma in plane 0.
int32_t HighlightBlendPlanar(ZbBeautifier* beautifier, GtImage* image, const GtImage* overlay,
                             const GtImage* mask, GtRect rect, int32_t strengthQ16);

// Luma at byte 2x (YUYV, YVYU) or 2x + 1 (UYVY).
int32_t RectLumaComparePacked(ZbBeautifier* beautifier, const GtImage* image, const GtRect* a,
                              const GtRect* b);
// Luma in plane 0.
int32_t RectLumaComparePlanar(ZbBeautifier* beautifier, const GtImage* image, const GtRect* a,
                              const GtRect* b);

// The default ZbProgressCallback: always 0 (continue).
int32_t NoProgress(void* context, int32_t phase, int32_t value);

// Gives back, through the heap, every plane in use with data of the work and
// the template image (then clears each descriptor), then the points, outline
// and triangle buffers when set (clearing the pointers); the two counts stay.
// No validity test, so a released record releases nothing a second time.
// Always 0 (nothing is done for a null holder or record).
int32_t ReleaseTemplateRecordUnchecked(Heap** heapHolder, TemplateRecord* record);
