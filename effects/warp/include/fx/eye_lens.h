// Eyes enlargement (effect 4): a circular lens centred on each iris magnifies
// the eye in place. Inside a disc of radius r every pixel is replaced by a
// sample taken closer to the centre, the pull strongest at the centre and
// nil at the rim; outside the disc nothing changes.
//
// All arithmetic is integer. Positions and offsets inside the lens are Q12
// (4096 = one pixel). The lens profile of a level is the circular arc of
// kEyeWarpLevelTables in the plane of (destination distance, source
// distance), both in units of r.
//
// Disc and visiting order, shared by every layout (it decides which value
// stands where a subsampled chroma sample is written more than once): for
// j = r - 1 down to 1, the row y = -j then the row y = +j, each from
// x = -n to +n (n the largest with n^2 + j^2 <= r^2); then the centre row
// y = 0 from x = -r to -1 and from 1 to r - 1. The centre pixel, (r, 0) and
// (0, +-r) are never visited; every other pixel of the disc is visited once.
//
// Every routine allocates only through the heap it is given and frees what it
// took on every path.
#pragma once

#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"
#include "zb/beautifier.h"

// Lens profiles by level - 1: kEyeWarpLevelTables[0] T0 (the arc's radius),
// [1] T1 and [2] T2 (its centre (T2, T1)), Q12; constant over groups of five
// levels; entry 255 is never used. Written by tools/fxtables/gen_eye_tables.py.
extern const int64_t kEyeWarpLevelTables[3][256];

// The lens of one eye at a level 1..255.
struct EyeLens {
  int32_t r;        // radius in pixels (even; 0 warps nothing)
  int32_t cx, cy;   // centre: cx a multiple of 4, cy even
  int64_t C;        // r * 4096: the centre of the lens's source square, Q12
  int64_t P0, P1, P2;  // T0 r, T1 r, T2 r
};

// The lens of an eye record in image coordinates (irisX, irisY, irisRadius):
// r = ((irisRadius * kEyeEnlargeFactor[level - 1] / 20480 + 1) >> 1) + 1 with
// bit 0 cleared (unsigned 32-bit arithmetic, as EyeWarpFitsImage sizes it),
// cx = (irisX + 1) with bits 0 and 1 cleared, cy = irisY with bit 0 cleared.
// False for a null argument or a level outside 1..255.
bool EyeLensOf(const EyeRecord* eye, int32_t level, EyeLens* lens);
// True when the lens's (2r + 1) x (2r + 1) source square, top-left pixel
// (cx - r, cy - r), lies inside a width x height image.
bool EyeLensFits(const EyeLens& lens, int32_t width, int32_t height);

// The source offset (Q12) of the disc point (x, y), destination pixel
// (cx + x, cy + y): the point is sampled at (C + *ox, C + *oy) of the lens's
// source square. Points off both axes scale (x, y) by
// q = min(num * 4096 / D, 4096), D the point's distance and num its source
// distance on the arc (both Q12, num at least 0); points on an axis take
// min(num, D) along it. The centre (0, 0) gives (0, 0).
void EyeLensOffset(const EyeLens& lens, int32_t x, int32_t y, int32_t* ox, int32_t* oy);

// One eighth-step bilinear sample of an 8-bit plane at the Q12 position
// (x, y): the weights are bits 9..11 of x and y, each step rounded to nearest
// with halves away from zero. Reads the four neighbours (ix, iy) ..
// (ix + 1, iy + 1) whatever the weights.
void WarpSamplePlane(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                     int32_t y);
// One packed 4:2:2 pixel sampled at the Q12 luma position (x, y) of a plane
// of 2-byte pixels: the luma from the lumas of pixels ix and ix + 1, the
// chroma (Cb for parity 0, Cr for parity 1) from that component of the pixel
// pair of ix and of the next pair, with the luma weights. YUYV writes
// destination[0] = luma, [1] = chroma; UYVY [0] = chroma, [1] = luma.
void WarpSampleYuyv(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                    int32_t y, int32_t parity);
void WarpSampleUyvy(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                    int32_t y, int32_t parity);
// One Cb, Cr pair of an interleaved half-resolution chroma plane at the Q12
// luma position (x, y): chroma row y >> 13, byte column (x >> 12) with bit 0
// cleared, each byte interpolated with the next pair and the next row by the
// luma fractions of x and y.
void WarpSampleChromaPair(uint8_t* destination, const uint8_t* plane, int32_t stride, int32_t x,
                          int32_t y);

// Warps plane 0 of a planar 4:4:4, planar 4:2:2, NV12 or I420 image inside
// the eye's disc and hands back the offsets it used: two tables of
// (r + 1)^2 entries indexed [j][i] (j rows from the centre, i columns),
// holding for every point off both axes the magnitudes of its horizontal and
// vertical offsets, and in row 0 of the horizontal table the centre row's
// axis offsets, i = 1..r. The caller frees both tables through the same heap.
// 0; ZB_UNSUPPORTED for another format; ZB_INVALID_ARGUMENT for a null
// argument, a level outside 1..255 or a lens square that leaves the image;
// ZB_NO_MEMORY (image unchanged, nothing left allocated). A radius of 0 warps
// nothing and returns 1-entry tables.
int32_t BuildEyeWarpTables(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level,
                           int32_t** horizontal, int32_t** vertical);
// The chroma pass of the planar layouts for plane 1 or 2, reusing the luma
// pass's tables: every disc point writes the chroma sample under it, sampled
// at its source position scaled to the plane; where several points fall on one
// sample, the one visited last stands. 0; ZB_UNSUPPORTED for a format other
// than planar 4:4:4, planar 4:2:2 and I420; ZB_INVALID_ARGUMENT for a plane
// other than 1 and 2, a level outside 1..255 or a lens square that leaves
// the image; ZB_NO_MEMORY (plane unchanged).
int32_t WarpEyeRegionPlanar(int32_t plane, Heap* heap, GtImage* image, const EyeRecord* eye,
                            int32_t level, const int32_t* horizontal, const int32_t* vertical);
// The eye of a planar 4:4:4, planar 4:2:2 or I420 image: the luma pass, then
// the chroma pass of planes 1 and 2; the status of the first step that fails
// (after the luma pass the image may be partly changed), else 0.
int32_t EnlargeEyePlanar(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level);
// The eye of a YUYV or UYVY image: every disc pixel's two bytes sampled from
// a copy of the square. 0; ZB_INVALID_ARGUMENT for any other format (YVYU
// included), a level outside 1..255 or a lens square that leaves the image;
// ZB_NO_MEMORY (image unchanged).
int32_t WarpEyeRegionPacked(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level);
// The eye of an NV12 image: the luma pass, then every disc point writes the
// chroma pair under it. 0; the luma pass's failure; ZB_INVALID_ARGUMENT when
// r < 2 (the luma pass has run and warped nothing); ZB_NO_MEMORY when the
// chroma square cannot be allocated (the luma of this eye is warped).
int32_t EnlargeEyeNv12(Heap* heap, GtImage* image, const EyeRecord* eye, int32_t level);

// Effect 4 of the pipeline (eyesEnlargementLevel 1..255): both eyes of every
// face record whose analysis located them (FaceAnalysis leftEye and rightEye,
// relative to the face rectangle at the analysis size eyesFaceWidth) are
// mapped to the bound image and magnified, the first eye, then the second.
// 0 when a face had both eyes enlarged; ZB_NOT_APPLICABLE when nothing was
// applicable (level 0, no records, no usable face); ZB_INVALID_ARGUMENT when
// a face's scaled rectangles fail ValidateRects, for a level above 255, or
// from an applier (YVYU); ZB_FAILED when a lens square leaves the image (or
// a mapped eye lies beyond any image); ZB_UNSUPPORTED for a bound
// format without an applier; ZB_NO_MEMORY. Every failure ends the effect at
// once; eyes already done keep their change and nothing stays allocated.
int32_t ApplyEyesEnlargement(ZbBeautifier* b);
