#include "skin_test_support.h"

#include "blemish_internal.h"
#include "fx/deflash.h"
#include "fx/skin.h"
#include "gt/rect.h"
#include "zbkit/faceregions.h"

namespace skintest {

namespace {

void Configure(ZbBeautifier* b, uint8_t level, const uint8_t*) {
  b->smoothingLevel = level;
  b->smoothingType = 1;
  b->smoothingMode = 1;
  b->smoothingQuality = 3;
}

}  // namespace

std::vector<GtRect> SmoothingMayTouch(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  if (b->smoothingWidth <= 0 || b->smoothingHeight <= 0 || b->maskImage.width < 0) return out;
  const int64_t pw = b->processedWidth, ph = b->processedHeight;
  const int64_t sw = b->smoothingWidth, sh = b->smoothingHeight;
  const int64_t maskW = b->workingWidth > 0 ? b->workingWidth : 1;
  const int64_t maskH = b->workingHeight > 0 ? b->workingHeight : 1;
  // The blend reaches twice the working-to-smoothing scale plus 8 samples
  // beyond a region's rectangle, and half a sample more around the centres.
  const int64_t mx = ((2 * sw / maskW + 10) * pw) / sw + 2;
  const int64_t my = ((2 * sh / maskH + 10) * ph) / sh + 2;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const GtRect& f = b->faceWork[i].input.face;
    const int64_t x = f.x * pw / b->detectionWidth, y = f.y * ph / b->detectionHeight;
    const int64_t w = (static_cast<int64_t>(f.x) + f.width) * pw / b->detectionWidth - x;
    const int64_t h = (static_cast<int64_t>(f.y) + f.height) * ph / b->detectionHeight - y;
    out.push_back(GtRect{static_cast<int32_t>(x - mx), static_cast<int32_t>(y - my),
                         static_cast<int32_t>(w + 2 * mx + 1), static_cast<int32_t>(h + 2 * my + 1)});
  }
  return out;
}

namespace {

void ConfigureFoundation(ZbBeautifier* b, uint8_t level, const uint8_t* colour) {
  b->toningLevel = level;
  b->toningType = 5;
  b->toningMode = 1;
  b->foundationCb = colour[1];
  b->foundationCr = colour[2];
}

void ConfigureBlemish(ZbBeautifier* b, uint8_t level, const uint8_t*) { b->blemishLevel = level; }

}  // namespace

const fxkit::EffectUnderTest& FoundationEffect() {
  static const fxkit::EffectUnderTest e = {
      "foundation", ApplySkinToning, ConfigureFoundation, nullptr, false, {ZB_OK}};
  return e;
}

std::vector<GtRect> BlemishMayTouch(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return out;
  const int32_t sx = static_cast<int32_t>((int64_t{b->processedWidth} * 1024) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((int64_t{b->processedHeight} * 1024) / b->detectionHeight);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    if (b->faceWork[i].isFace == 0) continue;
    fxskin::BlemishRegions g;
    fxskin::PlaceBlemishRegions(b, b->faceWork[i], sx, sy, &g);
    out.push_back(g.r2);
  }
  return out;
}

const fxkit::EffectUnderTest& BlemishEffect() {
  static const fxkit::EffectUnderTest e = {
      "blemish", ApplyBlemishRemoval, ConfigureBlemish, BlemishMayTouch, false,
      {ZB_OK, ZB_NOT_APPLICABLE}};
  return e;
}

namespace {

void ConfigureDeflash(ZbBeautifier* b, uint8_t level, const uint8_t*) { b->deflashLevel = level; }

}  // namespace

std::vector<GtRect> DeflashMayTouch(const ZbBeautifier* b) {
  std::vector<GtRect> out;
  if (b->detectionWidth <= 0 || b->detectionHeight <= 0) return out;
  const int32_t sx = static_cast<int32_t>((int64_t{b->boundImage.width} << 10) / b->detectionWidth);
  const int32_t sy = static_cast<int32_t>((int64_t{b->boundImage.height} << 10) / b->detectionHeight);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (w.isFace == 0 || w.highlightCount == 0) continue;
    // The face as the correction grows it: its working rectangle and a
    // quarter of its width on every side.
    GtRect r, grown, R;
    FaceWorkRect(&w.input, &r, b->detectionWidth, b->detectionHeight);
    const int32_t q = w.input.face.width / 4;
    ExpandRectEven(&grown, &r, -q, -q, q, q, b->detectionWidth, b->detectionHeight);
    ScaleRectQ10(&grown, &R, sx, sy);
    // Walked in whole cells of the map (4 pixels), a subsampled chroma
    // plane's last row of cells reaching a cell further down.
    out.push_back(GtRect{R.x - 4, R.y - 4, R.width + 8, R.height + 12});
  }
  return out;
}

const fxkit::EffectUnderTest& DeflashEffect() {
  static const fxkit::EffectUnderTest e = {
      "deflash", ApplyDeflash, ConfigureDeflash, DeflashMayTouch, false, {ZB_OK}};
  return e;
}

const fxkit::EffectUnderTest& SkinSmoothingEffect() {
  static const fxkit::EffectUnderTest e = {
      "smoothing", ApplySkinSmoothing, Configure, SmoothingMayTouch, true, {ZB_OK}};
  return e;
}

}  // namespace skintest
