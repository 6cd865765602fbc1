// Shared by the skin effect sources: reading the samples of an image in the
// formats the skin routines take, rounding helpers and the progress report.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gt/types.h"
#include "zb/beautifier.h"

namespace fxskin {

// Row y of a plane.
inline const uint8_t* PlaneRow(const GtPlane& p, int64_t y) {
  return p.data + static_cast<ptrdiff_t>(y * p.stride);
}
inline uint8_t* PlaneRowMut(const GtPlane& p, int64_t y) {
  return p.data + static_cast<ptrdiff_t>(y * p.stride);
}

// round(v / 1024) of a non-negative Q10 value, ((v >> 9) + 1) >> 1.
constexpr int64_t RoundQ10(int64_t v) { return ((v >> 9) + 1) >> 1; }
// round(v / 4096) of a non-negative Q12 value.
constexpr int64_t RoundQ12(int64_t v) { return ((v >> 11) + 1) >> 1; }
// round(v / 128) of a non-negative Q7 value.
constexpr int64_t RoundQ7(int64_t v) { return ((v >> 6) + 1) >> 1; }

// The five-degree step, rounded up, of a roll for the 73-entry percent and
// Q16 tables: (roll + 4) / 5 for rolls 0..356 and (roll + 364) / 5 for rolls
// -360..-1; rolls outside -360..356 are first brought into 0..359, so the
// step stays inside the tables.
inline int32_t RollStep(int32_t roll) {
  int64_t m = roll % 360;
  if (m < 0) m += 360;
  return static_cast<int32_t>((m + 4) / 5);
}

// (a << 10) / b in 64 bits; 0 when b is not positive.
constexpr int64_t RatioQ10(int64_t a, int64_t b) { return b > 0 ? (a << 10) / b : 0; }

// Where the samples of one pixel of a YUV format lie. Luma of column x at
// byte lumaStep * x + lumaOffset of plane 0; chroma per format (see
// YuvReader::Read).
struct YuvReader {
  GtFormat format = 0;
  const GtImage* image = nullptr;
  int32_t lumaStep = 1;
  int32_t lumaOffset = 0;
  int32_t lastChromaColumn = 0;  // of subsampled chroma, kept on the samples the image has
  int32_t lastChromaRow = 0;

  // False for a format without a rule or an image without the planes it needs.
  bool Init(const GtImage* img);

  uint8_t Luma(int32_t x, int32_t y) const {
    return PlaneRow(image->planes[0], y)[static_cast<ptrdiff_t>(lumaStep) * x + lumaOffset];
  }
  // Y, U and V of pixel (x, y); the chroma is that of the sample covering it.
  void Read(int32_t x, int32_t y, int32_t* Y, int32_t* U, int32_t* V) const;
};

// The luma byte of column c in a row of the format (for the formats skin
// smoothing reads): step and offset; false for other formats.
bool LumaLayout(GtFormat format, int32_t* step, int32_t* offset);

// Calls the progress callback with phase 1 and value; its answer (0 when the
// beautifier has none).
inline int32_t ReportProgress(ZbBeautifier* b, int32_t value) {
  return b->progressCallback != nullptr ? b->progressCallback(b->progressContext, 1, value) : 0;
}

// Frees the planes of an image the beautifier made, if it holds any, and
// clears the descriptor.
void FreeImageIfHeld(Heap* heap, GtImage* image);

}  // namespace fxskin
