// Catchlight, eyeshadow and mascara: the eye make-up effects drawn from the
// stored templates. Each takes the beautifier whose image is bound, changes
// the bound image in place, allocates only through its heap and returns a
// ZbResult code for its report slot.
#pragma once

#include <stdint.h>

#include "zb/beautifier.h"

// Catchlight (effect 7): catchlightLevel, catchlightType (1..5, the
// highlight shape). For every face with a ready catchlight geometry in the
// face analysis (both irises found), the shape is cut to the visible iris
// height, turned to the eye line, sized to the smaller iris box and
// brightened into the luma of both iris boxes through the bound format's
// highlight blend, with a strength from the level and the eyes' own
// brightest 4 %. Only luma inside the two iris boxes changes.
// ZB_NOT_APPLICABLE for level 0 or no face records; ZB_INVALID_ARGUMENT for
// a type outside 1..5 (nothing decoded) or a face whose scaled rectangles
// leave the image (the loop ends there); ZB_NO_MEMORY when the template or
// an image cannot be had; a face's rotation or blend failure ends the loop
// with that status. Faces without a ready geometry, or whose iris boxes
// hold no pixel, are skipped; then the result is 0.
int32_t ApplyCatchlight(ZbBeautifier* beautifier);

// Eyeshadow (effect 10): eyeshadowLevel, eyeshadowType (stored back limited
// to 1..4), eyeshadowColours (three Y, Cb, Cr colours; type 4 uses the first
// colour's chroma at lumas 250, 175 and 125). Three template layers per eye
// of every used face (eye boxes needed), each warped through a mesh on the
// eye ring and a border built around the eye into a gray mask at the step
// of the image area and the eye size, and blended in its colour over the
// mask's box. 0 when a face was used; ZB_NOT_APPLICABLE when there is no
// face record or none to use; ZB_NO_MEMORY when a colour table cannot be
// had (nothing drawn), or when a used face's mask, points, template record
// or drawing lacked memory (other layers or faces may have been drawn).
int32_t ApplyEyeshadow(ZbBeautifier* beautifier);

// Mascara (effect 9): mascaraLevel, mascaraTopType and mascaraBottomType
// (1..6). The upper and the lower lash templates warped onto both eyes of
// every used face (eye boxes needed), pulling the luma under them toward the
// level below which 1 % of the upper lash mesh's box lies (each eye its own
// level; the lower lash mesh's box when the upper cannot be measured; an
// eye with neither is not drawn); writes the eye points 100..128 and
// 150..178 into the face's landmark buffer. Chroma is not changed. 0 when a
// face took part; ZB_NOT_APPLICABLE when none did; ZB_NO_MEMORY when a
// template record, a face's points, a dark level or a drawing lacked memory.
int32_t ApplyMascara(ZbBeautifier* beautifier);
