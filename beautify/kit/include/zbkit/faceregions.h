// Places on a face record: the working rectangle of a face, and the test that
// the eye-enlargement warp of one analysed eye fits the image. All pure.
//
// Roll quadrants as in gt/faceregions.h; a roll outside -180..180 belongs to
// none.
#pragma once

#include "gt/faceregions.h"
#include "gt/types.h"
#include "zb/beautifier.h"

// The face rectangle widened along the face's vertical axis and narrowed
// across it by the roll, limited to W x H, every field even. out may be the
// record's own face rectangle. A roll outside -180..180 gives the zero
// rectangle; nothing is written for a null argument.
void FaceWorkRect(const ZbFaceInput* face, GtRect* out, int32_t W, int32_t H);
// The same with smaller narrowing margins (height / 13 in place of / 9).
void FaceWorkRectWide(const ZbFaceInput* face, GtRect* out, int32_t W, int32_t H);
// 0 when the warp square of the eye (its iris centre and radius) at the
// given level fits inside W x H, else -1; also -1 for a null argument or a
// level outside 1..256. The radius comes from kEyeEnlargeFactor[level - 1].
int32_t EyeWarpFitsImage(const EyeRecord* eye, const int32_t* W, const int32_t* H, int32_t level);
