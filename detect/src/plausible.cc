// Video mode: is a tracked face still plausible? Size, aspect and history
// tests on its rectangle, and a colour test against the statistics measured
// when the track was made. Also the centred square that fits the frame.
#include "dq_internal.h"

namespace {

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Which pixels the colour test counts (chosen once per call).
enum ColourRule {
  kLuma,              // inLuma
  kChroma,            // inChroma
  kBrightOrChroma,    // bright or inChroma
  kSkin,              // skin
  kSkinLuma,          // skin and inLuma
  kSkinChroma,        // skin and inChroma
  kSkinBrightChroma,  // skin and (bright or inChroma)
};

ColourRule RuleFor(bool skinMap, int32_t skinFace, int32_t lumaMean) {
  if (!skinMap) {
    if (!skinFace || lumaMean < 20) return kLuma;
    return lumaMean <= 180 ? kChroma : kBrightOrChroma;
  }
  if (lumaMean < 20) return kSkinLuma;
  if (!skinFace) return kSkin;
  return lumaMean <= 180 ? kSkinChroma : kSkinBrightChroma;
}

}  // namespace

void DqSquareRoi(int32_t frameWidth, int32_t frameHeight, const GtRect* in, GtRect* out) {
  const int64_t w = in->width, h = in->height;
  const int64_t m = (w + h) >> 1;
  int64_t r = (w + h) >> 2;
  const int64_t cx = Clamp64(in->x + (w >> 1), 0, static_cast<int64_t>(frameWidth) - 2);
  const int64_t cy = Clamp64(in->y + (h >> 1), 0, static_cast<int64_t>(frameHeight) - 2);
  r = r < cx ? r : cx;
  r = r < cy ? r : cy;
  // The square's last column and row stay at most two short of the frame edge.
  const int64_t odd = m & 1;
  if (cx + r >= frameWidth - odd) r = r < frameWidth - 1 - odd - cx ? r : frameWidth - 1 - odd - cx;
  if (cy + r >= frameHeight - odd) r = r < frameHeight - 1 - odd - cy ? r : frameHeight - 1 - odd - cy;
  if (r < 0) r = 0;
  const int64_t side = 2 * r + odd;
  *out = GtRect{static_cast<int32_t>(cx - r), static_cast<int32_t>(cy - r),
                static_cast<int32_t>(side), static_cast<int32_t>(side)};
}

uint32_t DqVerifyFaceColour(const DqDetector* d, const DqFaceTrack* t, uint32_t x, uint32_t y,
                            uint32_t width, uint32_t height, uint32_t limit) {
  if (width == 0 || height == 0) return 1;
  const uint64_t c0 = static_cast<uint32_t>(t->skinCounts[0]);
  const uint64_t c1 = static_cast<uint32_t>(t->skinCounts[1]);
  const uint64_t c2 = static_cast<uint32_t>(t->skinCounts[2]);
  const uint64_t n = c0 + c1 + c2;
  const int32_t L = 100 * c2 > 85 * n ? 2 : 100 * (c1 + c2) > 85 * n ? 1 : 0;
  const bool skinMap = d->stats->skinMapOn && L > 0;
  const ColourRule rule = RuleFor(skinMap, t->skinFace, t->lumaMean);

  const DqBuffer* frame = d->cur.frame;
  const uint64_t W = frame->width, H = frame->height;
  const uint8_t* luma = static_cast<const uint8_t*>(frame->pixels);
  const uint8_t* chroma = luma + W * H;
  const uint8_t* map = static_cast<const uint8_t*>(d->cur.skinMap->pixels);
  const uint64_t mapW = d->cur.skinMap->width, mapH = d->cur.skinMap->height;
  const int32_t yLo = t->lumaLow, yHi = t->lumaHigh;
  const int32_t cbLo = t->cbMin, cbHi = t->cbMax, crLo = t->crMin, crHi = t->crMax;

  // Pixels outside the frame are never read; they do not match.
  const uint64_t x1 = static_cast<uint64_t>(x) + width > W ? W : static_cast<uint64_t>(x) + width;
  const uint64_t y1 = static_cast<uint64_t>(y) + height > H ? H : static_cast<uint64_t>(y) + height;
  uint64_t count = 0;
  for (uint64_t py = y; py < y1; ++py) {
    const uint8_t* row = luma + py * W;
    const uint64_t blockRow = py >> 1;
    for (uint64_t px = x; px < x1; ++px) {
      const int32_t Y = row[px];
      // The block column counts from the rectangle's start, so an odd x
      // shares its first block with the pixel before it.
      const uint64_t blockCol = (x >> 1) + ((px - x) >> 1);
      const uint8_t* pair = chroma + blockRow * W + 2 * blockCol;
      const bool inLuma = Y >= yLo && Y <= yHi;
      auto inChroma = [&] {
        return pair[0] >= cbLo && pair[0] <= cbHi && pair[1] >= crLo && pair[1] <= crHi;
      };
      auto skin = [&] {
        return blockRow < mapH && blockCol < mapW && map[blockRow * mapW + blockCol] >= L;
      };
      bool counted = false;
      switch (rule) {
        case kLuma: counted = inLuma; break;
        case kChroma: counted = inChroma(); break;
        case kBrightOrChroma: counted = Y > 239 || inChroma(); break;
        case kSkin: counted = skin(); break;
        case kSkinLuma: counted = skin() && inLuma; break;
        case kSkinChroma: counted = skin() && inChroma(); break;
        case kSkinBrightChroma: counted = skin() && (Y > 239 || inChroma()); break;
      }
      count += counted ? 1 : 0;
    }
  }
  const uint64_t need = (static_cast<uint64_t>(limit) * width * height) >> 10;
  return count >= need ? 1 : 0;
}

bool DqCheckFacePlausible(const DqDetector* d, const DqFaceTrack* t) {
  const uint64_t w = static_cast<uint32_t>(t->rect.width), h = static_cast<uint32_t>(t->rect.height);
  const uint64_t lo = w < h ? w : h, hi = w < h ? h : w;
  if (lo < (d->pub.minFace >> 1)) return false;
  if (hi > ((3ull * d->pub.maxFace) >> 1)) return false;
  if (hi >= (25 * lo) / 10) return false;
  const uint64_t area = w * h, a0 = static_cast<uint32_t>(t->startArea);
  const uint64_t growth = t->skinFace ? 4 : 2;
  if (a0 > growth * area || area > growth * a0) return false;
  if (a0 >= 484) {
    const uint64_t b = static_cast<uint64_t>(static_cast<uint32_t>(t->prevRect.width)) *
                       static_cast<uint32_t>(t->prevRect.height);
    if (b > 3 * area || area > 3 * b) return false;
  }
  if (!DqVerifyFaceColour(d, t, static_cast<uint32_t>(t->rect.x), static_cast<uint32_t>(t->rect.y),
                          static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                          a0 < 484 ? 179 : 358)) {
    return false;
  }
  if (t->skinFace == 0 && t->missedFrames > 20) return false;
  const uint64_t W = d->cur.frame->width, H = d->cur.frame->height;
  if (w + 1 < W && h + 1 < H) return true;
  // A face that spans the frame in width or height.
  return t->lumaMean >= 20 && t->missedFrames < 4;
}
