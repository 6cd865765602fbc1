// Scene brightness, skin thresholds, the skin-label map and the detector's
// integer square root and sine table.
#include <string.h>

#include "dq_internal.h"

// 65536 sin d, d = 0..90, rounded (the detector's own copy).
const int32_t kDqSinQ16[91] = {
    0,     1144,  2287,  3430,  4572,  5712,  6850,  7987,  9121,  10252, 11380, 12505, 13626,
    14742, 15855, 16962, 18064, 19161, 20252, 21336, 22415, 23486, 24550, 25607, 26656, 27697,
    28729, 29753, 30767, 31772, 32768, 33754, 34729, 35693, 36647, 37590, 38521, 39441, 40348,
    41243, 42126, 42995, 43852, 44695, 45525, 46341, 47143, 47930, 48703, 49461, 50203, 50931,
    51643, 52339, 53020, 53684, 54332, 54963, 55578, 56175, 56756, 57319, 57865, 58393, 58903,
    59396, 59870, 60326, 60764, 61183, 61584, 61966, 62328, 62672, 62997, 63303, 63589, 63856,
    64104, 64332, 64540, 64729, 64898, 65048, 65177, 65287, 65376, 65446, 65496, 65526, 65536,
};

// Folds the angle into the 0..90 table by symmetry and takes the cosine as the sine 90 degrees
// further on. For 210 the sine is -table[30] = -32768 and the cosine, from 300, is -table[60] =
// -56756.
void DqSinCosQ16(int32_t degrees, int32_t* sine, int32_t* cosine) {
  auto sinOf = [](int32_t a) {
    a %= 360;
    if (a < 0) a += 360;
    if (a <= 90) return kDqSinQ16[a];
    if (a <= 180) return kDqSinQ16[180 - a];
    if (a <= 270) return -kDqSinQ16[a - 180];
    return -kDqSinQ16[360 - a];
  };
  *sine = sinOf(degrees);
  *cosine = sinOf(degrees + 90);
}

// Builds the root bit by bit from the largest power of four not above v, rounding down: 10 gives
// 3, and 0 gives 0.
uint32_t DqIsqrt(uint32_t v) {
  uint32_t result = 0;
  uint32_t bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= result + bit) {
      v -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return result;
}

// Returns the level just below the bin where the count, started at `from`, reaches target. With 3
// samples at 10 and 5 at 12, target 4 gives 11. Target 0 stops at the first filled bin; 255 means
// the target was not reached.
int32_t DqHistogramPercentile(const uint32_t* h, uint32_t target, int32_t from) {
  uint64_t run = 0;
  int32_t k = from;
  for (; k < 256; ++k) {
    run += h[k];
    if (target > 0 ? run >= target : h[k] > 0) break;
  }
  if (k >= 256) return 255;
  return k == 0 ? 0 : k - 1;
}

void DqSetSkinThresholdLevel(uint32_t flags, DqFrameStats** stats, uint32_t level) {
  DqFrameStats* s = *stats;
  if (!(flags & DQ_FLAG_SKIN_THRESHOLDS)) {
    s->level = 0;
    s->activeSkinThreshold = 0;
    return;
  }
  s->level = static_cast<uint8_t>(level);
  s->activeSkinThreshold = level == 0 ? 0 : level == 1 ? s->skinThreshold1 : s->skinThreshold2;
}

// Samples the frame sparsely, then derives the skin settings from the histograms. Returns 0 only
// when a histogram cannot be allocated, by which time the spread and range fields are already
// cleared.
int32_t DqMeasureBrightness(DqDetector* d) {
  DqFrameStats* st = d->stats;
  const bool skin = (d->flags & DQ_FLAG_SKIN_THRESHOLDS) != 0;
  st->chromaSpread = st->lumaLow = st->lumaHigh = 0;
  st->crLow = st->crHigh = st->cbLow = st->cbHigh = 0;
  // A still image starts afresh; in video the level and brightness class carry over unless a test
  // below changes them.
  if (!(d->flags & DQ_FLAG_VIDEO)) {
    if (skin) {
      st->level = 1;
      st->activeSkinThreshold = st->skinThreshold1;
    } else {
      st->level = 0;
      st->activeSkinThreshold = 0;
    }
    st->brightnessClass = 0;
  }
  const DqBuffer* frame = d->cur.frame;
  const uint32_t W = frame->width, H = frame->height;
  // Rounded up so partial blocks count: 1920 x 1080 gives 120 x 68 = 8160 samples.
  const uint32_t cols = (W + 15) / 16, rows = (H + 15) / 16;
  const uint32_t n = cols * rows;
  const int32_t histCount = skin ? 3 : 1;
  uint32_t* hist[3] = {nullptr, nullptr, nullptr};
  for (int32_t i = 0; i < histCount; ++i) {
    hist[i] = static_cast<uint32_t*>(HeapAlloc(d->heap, 256 * sizeof(uint32_t)));
    if (!hist[i]) {
      for (int32_t j = 0; j < i; ++j) HeapFree(d->heap, hist[j]);
      return 0;
    }
    memset(hist[i], 0, 256 * sizeof(uint32_t));
  }
  const uint8_t* luma = static_cast<const uint8_t*>(frame->pixels);
  const uint8_t* chroma = luma + static_cast<size_t>(W) * H;
  uint32_t sum = 0;
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < cols; ++i) {
      hist[0][luma[static_cast<size_t>(16 * j) * W + 16 * i]]++;
      if (skin) {
        // Chroma has half the rows but the same byte stride, with cb and cr side by side, so byte
        // 16 * i holds the pair for luma column 16 * i.
        const uint8_t* c = chroma + static_cast<size_t>(8 * j) * W + 16 * i;
        hist[1][c[0]]++;
        hist[2][c[1]]++;
        const int32_t cb = c[0] - 128, cr = c[1] - 128;
        sum += static_cast<uint32_t>(cb * cb + cr * cr);
      }
    }
  }
  const uint32_t* hl = hist[0];
  if (n > 0) {
    if (skin) st->chromaSpread = static_cast<int32_t>(DqIsqrt(sum / n));
    st->lumaLow = DqHistogramPercentile(hl, (5 * n) >> 9, 0);
    // Leaves out pure black, so black borders do not pull the median down.
    st->lumaMedian = DqHistogramPercentile(hl, (n - hl[0]) >> 1, 1);
    st->lumaHigh = DqHistogramPercentile(hl, (1014ull * n) >> 10, 0);
    if (skin) {
      st->cbLow = DqHistogramPercentile(hist[1], (5 * n) >> 9, 0);
      st->crLow = DqHistogramPercentile(hist[2], (5 * n) >> 9, 0);
      st->cbHigh = DqHistogramPercentile(hist[1], (1014ull * n) >> 10, 0);
      st->crHigh = DqHistogramPercentile(hist[2], (1014ull * n) >> 10, 0);
    }
    st->darkShare = static_cast<int32_t>(
        (static_cast<uint64_t>(hl[0] + hl[1] + hl[2] + hl[3] + hl[4]) * 1024) / n);
  }
  const int32_t cbRange = st->cbHigh - st->cbLow, crRange = st->crHigh - st->crLow;
  if (skin) {
    // A narrow colour range tells skin from background poorly, so the level drops to 0. While
    // faces are tracked, the range must be under 10, not 20.
    if (DqListEmpty(&d->faces) && cbRange < 20 && crRange < 20) {
      st->level = 0;
      st->activeSkinThreshold = 0;
    }
    if (cbRange < 10 && crRange < 10) {
      st->level = 0;
      st->activeSkinThreshold = 0;
    }
  }
  // A spread of 20 gives 14; the cap of 25 applies from a spread of 43.
  d->skinT = st->chromaSpread == 0 ? 0 : (53 * st->chromaSpread + 345) / 100;
  if (d->skinT > 25) d->skinT = 25;
  if (st->lumaMedian < 20) {
    st->brightnessClass = 1;
    st->level = 0;
  } else if (st->lumaMedian < 40) {
    st->brightnessClass = 2;
    st->level = 0;
  }
  // Half the bright level, held to 50..70, becomes a fraction in 1/65536: lumaHigh 120 gives 60
  // and a first threshold of 39321.
  int32_t u = st->lumaHigh >> 1;
  if (u < 50) u = 50;
  if (u > 70) u = 70;
  st->skinThreshold1 = static_cast<int32_t>((static_cast<int64_t>(u) * 65536) / 100);
  st->skinThreshold2 = 2 * st->skinThreshold1;
  // Has to follow the two new thresholds, since the active one may still hold an old value.
  DqSetSkinThresholdLevel(d->flags, &d->stats, st->level);
  const int32_t hi = st->lumaHigh;
  st->varianceShift = hi < 31 ? 19 : hi <= 40 ? 18 : hi <= 50 ? 17 : hi <= 60 ? 16
                      : hi <= 70 ? 15 : 14;
  const int32_t cls = st->brightnessClass;
  d->workingTolerance = (cls >= 1 && cls <= 3) ? 70 : d->pub.tolerance;
  if (!skin) {
    st->skinMapOn = 0;
    st->level = 0;
    st->activeSkinThreshold = 0;
  } else {
    st->skinMapOn = 1;
    if (st->lumaMedian < 40 || (cbRange < 20 && crRange < 20) || cls == 1 || cls == 2) {
      st->skinMapOn = 0;
    }
  }
  for (int32_t i = 0; i < histCount; ++i) HeapFree(d->heap, hist[i]);
  return 1;
}

// Writes one label per 2 x 2 block, using skinT from DqMeasureBrightness. skinRegion.x has to be
// even, as an odd start would swap cb and cr.
void DqBuildSkinMap(DqDetector* d) {
  const DqBuffer* frame = d->cur.frame;
  DqBuffer* map = d->cur.skinMap;
  const GtRect r = d->cur.skinRegion;
  const int32_t T = d->skinT;
  const uint32_t W = frame->width;
  const uint8_t* luma = static_cast<const uint8_t*>(frame->pixels);
  const uint8_t* chroma = luma + static_cast<size_t>(W) * frame->height;
  uint8_t* out = static_cast<uint8_t*>(map->pixels);
  const uint32_t mapW = map->width;
  const int32_t bw = r.width / 2, bh = r.height / 2;
  for (int32_t j = 0; j < bh; ++j) {
    const size_t cy = static_cast<size_t>(r.y / 2 + j);
    const uint8_t* c = chroma + cy * W + r.x;
    const uint8_t* y = luma + static_cast<size_t>(r.y + 2 * j) * W + r.x;
    uint8_t* o = out + cy * mapW + r.x / 2;
    for (int32_t i = 0; i < bw; ++i) {
      const int32_t cb = c[2 * i], cr = c[2 * i + 1];
      const int32_t L = 65536 * cr + 10656 * cb - 9752818;
      uint8_t label;
      // Neutral grey (128, 128) gives L = -242 and label 0, unless the pixel is nearly white.
      if (L <= 0) {
        label = y[2 * i] > 240 ? 2 : 0;
      } else if (L > 30972 * T && 65536 * cr > 82831 * cb + 46747 * T - 2213826) {
        label = 2;
      } else {
        label = 1;
      }
      o[i] = label;
    }
  }
}
