// Places on a face derived from its two eye boxes and its roll: the mouth
// estimate, a skin sample rectangle below the eyes and the angle and distance
// between two boxes, with the eye-enlargement radius factors. All pure. The
// working rectangle of a face record and the eye-warp test of an eye record
// are in zbkit/faceregions.h.
//
// Eye centre of a box E (mouth estimate, skin sample):
// (E.x + (E.width - 1) / 2, E.y + (E.height - 1) / 2). RectPairAngle uses
// (x + width / 2, y + height / 2).
//
// Roll quadrants: Q1 0..89, Q2 90..180, Q3 -90..-1, Q4 -180..-91; a roll
// outside -180..180 belongs to none.
#pragma once

#include "gt/types.h"

// Eye-enlargement radius factors, indexed by level - 1 (levels 1..256):
// 40960 x a factor with two decimals rising strictly from 1.00 to 3.00, by
// 0.04 to 0.10 a level and more slowly towards the top (4096 q rounded for
// q in hundredths). Written by tools/fxtables/gen_eye_tables.py.
extern const int32_t kEyeEnlargeFactor[256];

// Mouth centre on the perpendicular through the eye midpoint, 1142/1024 of
// the eye distance away on the side the roll quadrant gives, and mouth size
// (110 % x 70 % of the eye distance). Writes nothing when face, eyeA or eyeB
// is null or any of their widths and heights is 0; the centre is (0, 0) for
// a roll outside -180..180 (the size is still written).
void EstimateMouthFromEyes(const GtRect* face, const GtRect* eyeA, const GtRect* eyeB, int32_t roll,
                           GtPoint* centre, GtPoint* size);
// A skin sample rectangle below the eyes turned with the face, clipped to the
// image and with even width and height. Nothing is written for a null
// argument.
void SkinSampleRect(const int32_t* W, const int32_t* H, const GtRect* eyeA, const GtRect* eyeB,
                    int32_t roll, GtRect* out);
// Angle in whole degrees (-180..180) of the line from a's centre to b's and
// the distance of the centres. The default angle and distance 0 when either
// box is missing or of zero width, when the centres coincide, or when they
// lie 2^31 or more apart in squared distance.
void RectPairAngle(const GtRect* a, const GtRect* b, int32_t defaultAngle, int32_t* angle,
                   int32_t* distance);
