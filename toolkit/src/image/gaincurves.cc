// Colour gain curves (contracts in gt/gaincurves.h).
#include "gt/gaincurves.h"

#include <cstring>

#include "gt/fixmath.h"
#include "image_internal.h"

extern "C" const uint32_t refR[6] = {1270, 1311, 1311, 1270, 1198, 1075};
extern "C" const uint32_t refG[6] = {870, 870, 870, 870, 870, 922};
extern "C" const uint32_t refB[6] = {727, 717, 881, 860, 911, 922};

namespace {

// BrightnessBand yields 0 to 5 and the reference tables hold six entries, so the code relies on
// this being 6.
constexpr int32_t kBands = kGtBrightnessBands;
// Largest difference allowed between the ratios of neighbouring bands, in 1/1024 units, so about
// 0.15.
constexpr int64_t kMaxJump = 154;
constexpr int32_t kKnots = 8;
// The ends of the level range plus a point near the middle of each band. The last knot is 256, not
// 255, so that the final half-open segment still covers level 255.
constexpr int32_t kKnotLevel[kKnots] = {0, 21, 64, 107, 150, 193, 235, 256};
const uint32_t* const kRefs[3] = {refR, refG, refB};

// Per band: count and the sums of R, G, B and L.
struct BandSums {
  uint64_t count, r, g, b, l;
};

void FreeAll(Heap* heap, void* const* blocks, int32_t n) {
  for (int32_t i = 0; i < n; ++i) HeapFree(heap, blocks[i]);
}

// Plain average rounded down, always 0 to 255, so it can index the band table and the curves
// directly.
inline int32_t Brightness(const uint8_t* px) { return (px[0] + px[1] + px[2]) / 3; }

// Weighted sum in 16-bit fixed point. Shifting by 15, adding 1 and shifting once more rounds to
// nearest; white gives 510, then 511 >> 1 = 255.
inline int32_t Luma(int32_t r, int32_t g, int32_t b) {
  return (((19654 * r + 38470 * g + 7471 * b) >> 15) + 1) >> 1;
}

bool RgbUsable(const GtImage* image) {
  return image && image->format == GT_FORMAT_RGB24 && gtimg::PlanesUsable(*image);
}

}  // namespace

int32_t BrightnessBand(int32_t level) {
  if (level < 42) return 0;
  if (level < 85) return 1;
  if (level < 128) return 2;
  if (level < 171) return 3;
  if (level < 214) return 4;
  return 5;
}

// Despite the name, the outputs are six ratios per channel: the channel's sum over the brightness
// sum, times 1024. On success the caller owns the three arrays and frees them on the same heap; on
// failure nothing stays allocated.
int32_t RgbChannelHistograms(Heap* const* heap, const GtImage* image, uint32_t** outR,
                             uint32_t** outG, uint32_t** outB) {
  if (!image || !heap || !outR || !outG || !outB) return ZB_INVALID_ARGUMENT;
  if (image->format != GT_FORMAT_RGB24) return ZB_UNSUPPORTED;
  if (!RgbUsable(image)) return ZB_INVALID_ARGUMENT;
  Heap* h = *heap;
  void* blocks[5] = {
      HeapAlloc(h, 256),                          // band of each brightness
      HeapAlloc(h, sizeof(BandSums) * kBands),    // counters and sums
      HeapAlloc(h, sizeof(uint32_t) * kBands),    // ratios R, G, B
      HeapAlloc(h, sizeof(uint32_t) * kBands),
      HeapAlloc(h, sizeof(uint32_t) * kBands),
  };
  for (void* b : blocks) {
    if (!b) {
      FreeAll(h, blocks, 5);
      return ZB_NO_MEMORY;
    }
  }
  uint8_t* band = static_cast<uint8_t*>(blocks[0]);
  BandSums* sums = static_cast<BandSums*>(blocks[1]);
  uint32_t* ratios[3] = {static_cast<uint32_t*>(blocks[2]), static_cast<uint32_t*>(blocks[3]),
                         static_cast<uint32_t*>(blocks[4])};
  for (int32_t v = 0; v < 256; ++v) band[v] = static_cast<uint8_t>(BrightnessBand(v));
  std::memset(sums, 0, sizeof(BandSums) * kBands);

  for (int64_t y = 0; y < image->height; ++y) {
    const uint8_t* px = gtimg::Row(image->planes[0], y);
    for (int64_t x = 0; x < image->width; ++x, px += 3) {
      const int32_t l = Brightness(px);
      const int32_t spread = std::abs(px[0] - l) + std::abs(px[1] - l) + std::abs(px[2] - l);
      // Strongly coloured pixels would pull the averages, so they are left out. Pure red has l =
      // 85 and a spread of 170 + 85 + 85 = 340 and is skipped; (200, 150, 100) has 100 and counts.
      if (spread >= 190) continue;
      BandSums& s = sums[band[l]];
      ++s.count;
      s.r += px[0];
      s.g += px[1];
      s.b += px[2];
      s.l += static_cast<uint32_t>(l);
    }
  }
  uint64_t total = 0;
  for (int32_t b = 0; b < kBands; ++b) total += sums[b].count;
  for (int32_t b = 0; b < kBands; ++b) {
    const BandSums& s = sums[b];
    // A band of black pixels has no brightness to divide by: it counts as
    // matching the reference.
    const bool reference = s.count <= (total >> 7) || s.l == 0;
    const uint64_t channel[3] = {s.r, s.g, s.b};
    for (int32_t c = 0; c < 3; ++c) {
      ratios[c][b] = reference ? kRefs[c][b]
                               : static_cast<uint32_t>((channel[c] * 1024) / s.l);
    }
  }
  HeapFree(h, blocks[0]);
  HeapFree(h, blocks[1]);
  *outR = ratios[0];
  *outG = ratios[1];
  *outB = ratios[2];
  return ZB_OK;
}

int32_t BuildChannelCurves(Heap* heap, uint32_t* ratiosR, uint32_t* ratiosG, uint32_t* ratiosB,
                           int32_t** outR, int32_t** outG, int32_t** outB) {
  if (!ratiosR || !ratiosG || !ratiosB || !outR || !outG || !outB) return ZB_INVALID_ARGUMENT;
  void* blocks[7] = {
      HeapAlloc(heap, 9 * sizeof(int32_t)),  // knot levels
      HeapAlloc(heap, 9 * sizeof(int32_t)),  // knot gains R, G, B
      HeapAlloc(heap, 9 * sizeof(int32_t)),
      HeapAlloc(heap, 9 * sizeof(int32_t)),
      HeapAlloc(heap, 256 * sizeof(int32_t)),  // curves R, G, B
      HeapAlloc(heap, 256 * sizeof(int32_t)),
      HeapAlloc(heap, 256 * sizeof(int32_t)),
  };
  for (void* b : blocks) {
    if (!b) {
      FreeAll(heap, blocks, 7);
      return ZB_NO_MEMORY;
    }
  }
  int32_t* knotX = static_cast<int32_t*>(blocks[0]);
  for (int32_t k = 0; k < kKnots; ++k) knotX[k] = kKnotLevel[k];
  uint32_t* ratios[3] = {ratiosR, ratiosG, ratiosB};
  for (int32_t c = 0; c < 3; ++c) {
    uint32_t* r = ratios[c];
    // Clamps a band's ratio to within kMaxJump of a neighbour, changing the caller's array in
    // place.
    auto limit = [r](int32_t band, int32_t from) {
      const int64_t lo = int64_t{r[from]} - kMaxJump, hi = int64_t{r[from]} + kMaxJump;
      const int64_t v = r[band];
      r[band] = static_cast<uint32_t>(v < lo ? lo : (v > hi ? hi : v));
    };
    // The order runs outward from band 2, which is left as measured, so each band is held against
    // a neighbour already limited. With band 2 at 1000, a 1300 in band 3 becomes 1154, and band 4
    // may then reach 1308.
    limit(3, 2);
    limit(4, 3);
    limit(5, 4);
    limit(1, 2);
    limit(0, 1);
    int32_t gain[kBands];
    for (int32_t b = 0; b < kBands; ++b) {
      // The gain moves the measured ratio to the reference, 1024 meaning no change. Red in band 3
      // with ratio 1154 gets 1270 * 1024 / 1154 = 1126. A zero ratio cannot be divided by and
      // stays neutral.
      gain[b] = r[b] == 0 ? 1024
                          : static_cast<int32_t>((uint64_t{kRefs[c][b]} * 1024) / r[b]);
    }
    int32_t* knotY = static_cast<int32_t*>(blocks[1 + c]);
    // The outer knots repeat the first and last gain, so the curve is flat below level 21 and from
    // 235 up.
    knotY[0] = gain[0];
    for (int32_t k = 1; k < kKnots - 1; ++k) knotY[k] = gain[k - 1];
    knotY[kKnots - 1] = gain[kBands - 1];
    int32_t* curve = static_cast<int32_t*>(blocks[4 + c]);
    for (int32_t k = 0; k + 1 < kKnots; ++k) {
      const int64_t x0 = knotX[k], x1 = knotX[k + 1], y0 = knotY[k], y1 = knotY[k + 1];
      for (int64_t l = x0; l < x1 && l < 256; ++l) {
        curve[l] = static_cast<int32_t>(y0 + (y1 - y0) * (l - x0) / (x1 - x0));
      }
    }
  }
  // Only the four knot arrays go; the three curves pass to the caller.
  FreeAll(heap, blocks, 4);
  *outR = static_cast<int32_t*>(blocks[4]);
  *outG = static_cast<int32_t*>(blocks[5]);
  *outB = static_cast<int32_t*>(blocks[6]);
  return ZB_OK;
}

// Measures, corrects the image in place, measures again and merges both sets of curves. The pixels
// have already changed if the second round fails, so a caller needing the original must keep a
// copy.
int32_t BuildColourGainCurvesWithHeap(Heap* heap, GtImage* image, int32_t** outR, int32_t** outG,
                                      int32_t** outB, int32_t* weight) {
  if (!heap || !image || !outR || !outG || !outB || !weight) return ZB_INVALID_ARGUMENT;
  if (image->format != GT_FORMAT_RGB24) return ZB_UNSUPPORTED;
  if (!RgbUsable(image)) return ZB_INVALID_ARGUMENT;
  uint32_t* ratios[3] = {};
  int32_t* first[3] = {};
  int32_t* second[3] = {};
  int32_t result = RgbChannelHistograms(&heap, image, &ratios[0], &ratios[1], &ratios[2]);
  if (result != ZB_OK) return result;
  result = BuildChannelCurves(heap, ratios[0], ratios[1], ratios[2], &first[0], &first[1],
                              &first[2]);
  // Freed whether or not the curves were built, and set to null because the second measurement
  // reuses the same variables.
  for (uint32_t*& r : ratios) {
    HeapFree(heap, r);
    r = nullptr;
  }
  if (result != ZB_OK) return result;

  // Correct the image with the first curves, keeping each pixel's luma.
  for (int64_t y = 0; y < image->height; ++y) {
    uint8_t* px = gtimg::Row(image->planes[0], y);
    for (int64_t x = 0; x < image->width; ++x, px += 3) {
      const int32_t l = Brightness(px);
      int32_t c[3];
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t v = RoundShift(first[k][l] * px[k], 10);
        c[k] = v > 255 ? 255 : (v < 0 ? 0 : v);
      }
      const int32_t yNew = Luma(c[0], c[1], c[2]);
      // Rescaling by old over new luma undoes the brightness shift caused by the gains: a channel
      // of 120 with luma going from 100 to 110 becomes 109. A new luma of 0 cannot be divided by,
      // so that pixel is kept as corrected.
      if (yNew != 0) {
        const int32_t yOld = Luma(px[0], px[1], px[2]);
        for (int32_t k = 0; k < 3; ++k) c[k] = std::min(c[k] * yOld / yNew, 255);
      }
      for (int32_t k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(c[k]);
    }
  }

  result = RgbChannelHistograms(&heap, image, &ratios[0], &ratios[1], &ratios[2]);
  if (result == ZB_OK) {
    result = BuildChannelCurves(heap, ratios[0], ratios[1], ratios[2], &second[0], &second[1],
                                &second[2]);
    for (uint32_t* r : ratios) HeapFree(heap, r);
  }
  if (result != ZB_OK) {
    for (int32_t* c : first) HeapFree(heap, c);
    return result;
  }
  for (int32_t k = 0; k < 3; ++k) {
    int32_t* c = first[k];
    for (int32_t l = 0; l < 256; ++l) {
      // Applying two gains in turn is their product, scaled back by 1024: 1100 and 1050 give 1127.
      c[l] = static_cast<int32_t>((int64_t{c[l]} * second[k][l]) >> 10);
    }
    const int64_t at70 = c[70], at190 = c[190];
    // Shadows ease in quadratically from neutral at level 0 to the measured gain at 70, 4900 being
    // 70 squared. With 1124 at 70, level 35 gets 1024 + 100 * 1225 / 4900 = 1049.
    for (int64_t l = 0; l < 70; ++l) c[l] = static_cast<int32_t>(1024 + (at70 - 1024) * l * l / 4900);
    for (int64_t l = 191; l < 230; ++l) {
      // Highlights fade linearly back to neutral over 40 levels: 1064 at 190 becomes 1044 at 210.
      // Levels 70 to 190 keep the merged gain.
      c[l] = static_cast<int32_t>(at190 + (l - 190) * (1024 - at190) / 40);
    }
    for (int64_t l = 230; l < 256; ++l) c[l] = 1024;
    HeapFree(heap, second[k]);
  }
  *outR = first[0];
  *outG = first[1];
  *outB = first[2];
  *weight = 1024;
  return ZB_OK;
}
