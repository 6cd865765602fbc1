// Deflash, effect 5 of the pipeline (deflashLevel 1..255): the shiny
// highlights a camera flash leaves on facial skin are found on faces with
// both eye boxes and toned down. Four steps on the bound image and the
// beautifier's work images:
//   1. BuildDeflashSkinMask: a skin mask at one eighth of the image, each
//      face classified by a colour model of its centre, cleaned and
//      hole-filled; each face's mean skin colour;
//   2. BuildDeflashMap: per face the brightest blurred skin luma and a
//      quarter-size map of the skin samples brighter than it;
//   3. BuildDeflashWeightMap: the map turned into soft weights scaled by the
//      level, the eyes and the area below them excluded;
//   4. ApplyDeflashCorrection: inside each highlighted face, luma pulled down
//      toward a blurred, tone-compressed copy (never up) and chroma toward
//      the face's mean skin colour.
// Every routine allocates only through the beautifier's heap. Results are
// ZbResult codes; -8 is the status of a layout below the 4:2:2 family other
// than planar 4:4:4.
#pragma once

#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

inline constexpr int32_t kDeflashWrongLayout = -8;

// The effect. 0 when a face was corrected; ZB_NOT_APPLICABLE without face
// records, without a record whose two eye boxes have a width, when the skin
// mask finds no skin on a classified face, or when no face shows highlights
// (image unchanged); otherwise the first failure of a step: ZB_NO_MEMORY,
// ZB_INVALID_ARGUMENT, ZB_UNSUPPORTED, kDeflashWrongLayout (the image is
// unchanged unless the correction had corrected some faces). Sets
// ownsWorkingImage and, for a bound image not wider than the working width,
// workingWidth and workingHeight to the bound size. A working copy the
// beautifier still owns is freed first. workingImage, maskImage and
// deflashMapImage are empty afterwards, whatever the outcome. Writes the
// face records' deflash fields and leaves skinThreshold 15 with its bounds.
int32_t ApplyDeflash(ZbBeautifier* b);

// Step 1. Makes maskImage (gray, ceil(W / 8) x ceil(H / 8), stride = width,
// 254 skin and 0 elsewhere) from the bound image and the working copy the
// caller made, and writes meanY, meanCb, meanCr of each classified face. 0;
// ZB_NOT_APPLICABLE when a classified face has no sample rows or no skin
// sample (later faces are not classified); kDeflashWrongLayout, ZB_UNSUPPORTED
// for layouts outside YUYV, UYVY, planar 4:4:4, planar 4:2:2, NV12 and I420
// (found when the first face is classified); ZB_NO_MEMORY; the failures of the
// colour measurement and the percentiles. The caller frees maskImage.
int32_t BuildDeflashSkinMask(ZbBeautifier* b);

// Step 2. Makes deflashMapImage (gray, ceil(W / 4) x ceil(H / 4), stride =
// width; 255 highlight, 0 elsewhere) from maskImage and the blurred luma
// image given by its row stride and data (the mask's size), and writes each
// record's highlightCount (0 or 1), brightestSkinLuma and highlightBlurSize.
// 0; ZB_UNSUPPORTED for a layout outside the six; ZB_INVALID_ARGUMENT without
// a skin mask or luma data; the error of CreateGrayImage. The caller frees
// deflashMapImage.
int32_t BuildDeflashMap(ZbBeautifier* b, int32_t lumaStride, const uint8_t* luma);

// Step 3. Rewrites the map (deflashMapImage's layout) in place into weights
// 0..255. 0; the error of CreateGrayImage (ZB_INVALID_ARGUMENT for a map
// narrower or lower than 2); ZB_NO_MEMORY from a blur.
int32_t BuildDeflashWeightMap(ZbBeautifier* b, GtImage* map);

// Step 4. Corrects the bound image through deflashMapImage. 0 (also when
// nothing was highlighted; *corrected, when given, tells whether a face was
// changed); ZB_INVALID_ARGUMENT for a layout outside the six (before anything
// changes) or an empty face box; ZB_NO_MEMORY; ZB_UNSUPPORTED. Faces
// corrected before a failure stay corrected.
int32_t ApplyDeflashCorrection(ZbBeautifier* b, bool* corrected = nullptr);
