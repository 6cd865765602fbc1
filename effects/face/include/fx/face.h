// Eye, lip and make-up effects of the beautifier, and the lip mask they
// share.
//
// Every effect takes the beautifier whose image is bound (boundImage, the
// face records of the call, the effect's level, colour and type fields),
// changes the bound image in place, allocates only through its heap and
// returns a ZbResult code for its report slot. A face record takes part when
// isFace and landmarksUsable are set, its landmark buffer is present with a
// non-zero count and (where said) both eye boxes have a width and a height.
#pragma once

#include <stdint.h>

#include "fx/template_record.h"
#include "gt/types.h"
#include "zb/beautifier.h"

// ---------------------------------------------------------------------------
// Lip mask.
//
// Lip curves (landmarks): upper outer A 32, 33..37, 38; lower outer B 32,
// 43..39, 38; upper inner C 32, 62, 63, 64, 38; lower inner D 32, 65, 66,
// 67, 38.

// The step for an image of W x H: 1 up to 4,194,304 pixels, else the
// smallest power of two s >= 2 with (H / s) x (W / s) at most that.
int32_t LipMaskAreaStep(int32_t W, int32_t H);
// The step for lips whose upper outer points span X by Y pixels:
// q = max(X, Y) / 50; 1 for q < 2, 2 for q of 2 or 3, 4 from 4 on.
int32_t LipMaskLipStep(int32_t X, int32_t Y);

// The lip rectangle of a face in bound pixels: the box of landmarks 32..43
// inside the image, grown by a fifth of its width left and right and a fifth
// of its height above and below, limited to processedWidth x
// processedHeight, every field even. False (rectangle cleared) when the lip
// points leave no pixel inside the image: such a face has no lips to work
// on.
bool LipRect(const ZbBeautifier* beautifier, const FaceWork* face, GtRect* out);

// A gray mask of the lips of one face, (W / step) x (H / step) with the
// step of the lip size and the image area (the larger one): 255 between the
// outer lip curves, the mouth opening between the inner curves left at 0,
// softened by two 3 x 3 box passes over the box of the selection record's
// landmarks grown by a fifth. mask must be empty; it holds the mask (or what
// was drawn of it) on every result, and the caller frees it with GtImageFree
// through the beautifier's heap. 0; ZB_NO_MEMORY or ZB_INVALID_ARGUMENT from
// the mask's creation, ZB_NO_MEMORY from the curve preparation, the box
// filter's failure; ZB_INVALID_ARGUMENT for missing arguments.
int32_t BuildLipMask(ZbBeautifier* beautifier, const FaceWork* face,
                     const TemplateRecord* selection, GtImage* mask);

// ---------------------------------------------------------------------------
// Effects.

// Lipstick (effect 11): lipstickLevel, lipstickColour (Y, Cb, Cr). Per used
// face (eye boxes needed) the lip mask and the colour blend over the lip
// rectangle; luma moves at half the chroma's weight. 0; ZB_NOT_APPLICABLE
// when there is no face record or no face to use; ZB_NO_MEMORY when a table
// or the selection record cannot be had (nothing changed); otherwise the
// last used face's result (its mask's or blend's failure), except that a
// face's ZB_NO_MEMORY or ZB_FAILED stays the result whatever the faces after
// it return (the same in lip liner and lip sharpening). A face whose lip
// points leave no pixel inside the image is not used.
int32_t ApplyLipstick(ZbBeautifier* beautifier);

// Lip liner (effect 13): liplinerLevel, liplinerColour. Per used face (eye
// boxes not needed) a band along the inside of the outer lip curves, as thick
// as a twelfth of the lip's middle height, softened once and blended in the
// colour over the lip rectangle. 0; ZB_NOT_APPLICABLE; ZB_NO_MEMORY for the
// selection record; otherwise the last used face's result.
int32_t ApplyLipliner(ZbBeautifier* beautifier);

// Lip sharpening (effect 14): lipSharpeningLevel, lipSharpeningType (stored
// back limited to 1..3). Per used face (eye boxes needed) an unsharp mask of
// the luma of the lip rectangle through the lip mask, the blur window the
// rectangle's longer side over 96, 48 or 32 by the type; chroma unchanged.
// ZB_NOT_APPLICABLE when there is no face record or no face to use;
// ZB_NO_MEMORY for the selection record; else 0 unless a face failed after
// the last success (that failure).
int32_t ApplyLipSharpening(ZbBeautifier* beautifier);

// Eyeliner (effect 12): eyelinerLevel, eyelinerType (template 1..6; outside
// limited). Warps the eyeliner template onto both eyes of every used face
// (eye boxes needed), pulling the luma under it toward half the level below
// which 4 % of the first eye's mesh box lie (the second eye's when the first
// lies outside the image; a face with neither is not drawn); writes the eye
// points 100..128 and 150..178 into the face's landmark buffer. 0 when a
// face took part, ZB_NOT_APPLICABLE otherwise; ZB_NO_MEMORY when a template
// record, a face's points, its dark level or a drawing lacked memory (when
// a record is incomplete no face is drawn).
int32_t ApplyEyeliner(ZbBeautifier* beautifier);

// The eyeliner's dark level of a face whose eye points are in place: half
// the 4 % luma level of the box of the mesh points of record (limited to
// the image); the second record's box when the first is incomplete or its
// box empty. 0 with *level set; ZB_NOT_APPLICABLE when neither box can be
// measured (the face is then not drawn); the percentile's failure.
int32_t EyelinerDarkLevel(ZbBeautifier* beautifier, const FaceWork* face,
                          const TemplateRecord* first, const TemplateRecord* second,
                          int32_t* level);
