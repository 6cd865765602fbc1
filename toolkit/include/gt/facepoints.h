// Indices into a face's 250-point landmark buffer: the 62 fitted points in
// the landmark fitter's order first, then the points the beautifier and the
// effects add.
#pragma once

#include <stdint.h>

// Points in a face's landmark buffer.
inline constexpr int32_t kLmBufferPoints = 250;

// First eye ring (the one with the smaller x): corners 15 (outer) and 12
// (inner), lower lid 14 and 13, upper lid 16 and 17.
inline constexpr int32_t kLmFirstEyeBegin = 12;
inline constexpr int32_t kLmFirstEyeInner = 12;
inline constexpr int32_t kLmFirstEyeLower2 = 13;
inline constexpr int32_t kLmFirstEyeLower1 = 14;
inline constexpr int32_t kLmFirstEyeOuter = 15;
inline constexpr int32_t kLmFirstEyeUpper1 = 16;
inline constexpr int32_t kLmFirstEyeUpper2 = 17;
// Second eye ring: corners 18 (inner) and 21 (outer), upper lid 19 and 20,
// lower lid 23 and 22.
inline constexpr int32_t kLmSecondEyeBegin = 18;
inline constexpr int32_t kLmSecondEyeInner = 18;
inline constexpr int32_t kLmSecondEyeUpper1 = 19;
inline constexpr int32_t kLmSecondEyeUpper2 = 20;
inline constexpr int32_t kLmSecondEyeOuter = 21;
inline constexpr int32_t kLmSecondEyeLower2 = 22;
inline constexpr int32_t kLmSecondEyeLower1 = 23;
inline constexpr int32_t kLmEyesEnd = 24;
// Outer lip 32..43 with the corners 32 and 38; inner lip 62..67.
inline constexpr int32_t kLmOuterLipBegin = 32;
inline constexpr int32_t kLmLipCornerA = 32;
inline constexpr int32_t kLmLipCornerB = 38;
inline constexpr int32_t kLmOuterLipEnd = 44;
inline constexpr int32_t kLmFittedCount = 62;
inline constexpr int32_t kLmInnerLipBegin = 62;
inline constexpr int32_t kLmInnerLipEnd = 68;
// The two 17-point eye polygons.
inline constexpr int32_t kLmFirstEyePolygon = 112;
inline constexpr int32_t kLmSecondEyePolygon = 162;
inline constexpr int32_t kLmEyePolygonPoints = 17;
