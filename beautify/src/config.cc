// Configuration: the size and range checks of a ZbConfig, its unpacking into
// the beautifier's setting fields, and the face-effects query.
#include "beautifier_internal.h"

namespace {

// The layouts a leading size word may name, and how much of the record each
// covers: sizes 80 and 84 stop before face slimming, 92 adds it, 192 holds
// every effect.
enum ConfigCoverage { kCoverBase, kCoverSlimming, kCoverAll, kCoverUnknown };

// The result drives all later reads of the record. An unlisted size, 0 included, becomes
// kCoverUnknown, which CheckConfig turns down before it touches a sub-record. The enumerators run
// from least to most coverage, so callers may compare them with >=.
ConfigCoverage CoverageOf(uint32_t size) {
  switch (size) {
    case 80:
    case 84:
      return kCoverBase;
    case 92:
      return kCoverSlimming;
    case 192:
      return kCoverAll;
    default:
      return kCoverUnknown;
  }
}

// A zero word marks a sub-record as absent and passes here; Enabled then treats it as switched
// off, whatever its level says.
bool SizeWordOk(uint32_t word, uint32_t expected) { return word == 0 || word == expected; }

// Present and switched on: the only state in which a sub-record's further
// fields are checked and taken over.
template <typename Sub>
bool Enabled(const Sub& sub) {
  return sub.size != 0 && sub.level != 0;
}

// Used for the makeup styles, whose out-of-range values are pulled to the nearest bound instead of
// failing the configuration: with bounds 1 and 6, a 0 becomes 1 and a 9 becomes 6.
uint8_t ClampByte(uint8_t v, uint8_t lo, uint8_t hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Takes a signed chroma sum in Q16 and returns it rounded and centred on 128.
uint8_t YccChannel(int32_t s) {
  // Lowering negative sums by one makes halves round away from zero on both sides: 32768 gives 129
  // and -32768 gives 127, where the plain shift would leave the latter at 128.
  const int32_t t = s < 0 ? s - 1 : s;
  const int32_t v = (((t >> 15) + 1) >> 1) + 128;
  // Full blue or red sums to 32768 * 255, which rounds to 128 and would give 256, so the top needs
  // a cap. The lowest sum, -32768 * 255, lands exactly on 0, so the bottom needs none.
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// The three output bytes are in the order Y, Cb, Cr.
void StoreColour(const uint8_t rgb[3], uint8_t out[3]) {
  ZbRgbToYcc(rgb[0], rgb[1], rgb[2], &out[0], &out[1], &out[2]);
}

// Sets or clears one effect: a set level enables the effect and returns true
// so the caller stores the further fields; anything else switches it off.
template <typename Sub>
bool TakeLevel(ZbBeautifier* b, const Sub& sub, uint32_t* level, int32_t effect) {
  // The effect number is a bit position, so it has to stay within 0 to 31.
  const uint32_t bit = 1u << effect;
  if (Enabled(sub)) {
    *level = sub.level;
    b->enabledEffects |= bit;
    return true;
  }
  *level = 0;
  b->enabledEffects &= ~bit;
  return false;
}

// Reads the configuration without writing any setting, so ZbUnpackConfig can run it in full before
// it stores the first field.
int32_t CheckConfig(const ZbConfig* c, ConfigCoverage cover) {
  if (cover == kCoverUnknown) return ZB_INVALID_ARGUMENT;
  // Size words of every sub-record the size covers.
  if (!SizeWordOk(c->smoothing.size, sizeof(ZbSmoothingConfig)) ||
      !SizeWordOk(c->toning.size, sizeof(ZbToningConfig)) ||
      !SizeWordOk(c->eyesEnhancement.size, sizeof(ZbLevelConfig)) ||
      !SizeWordOk(c->eyesEnlargement.size, sizeof(ZbLevelConfig)) ||
      !SizeWordOk(c->teethWhitening.size, sizeof(ZbLevelConfig)) ||
      !SizeWordOk(c->deflash.size, sizeof(ZbLevelConfig))) {
    return ZB_INVALID_ARGUMENT;
  }
  // A shorter record ends before this field, so coverage has to be tested before the size word is
  // read.
  if (cover >= kCoverSlimming && !SizeWordOk(c->faceSlimming.size, sizeof(ZbLevelConfig))) {
    return ZB_INVALID_ARGUMENT;
  }
  if (cover == kCoverAll &&
      (!SizeWordOk(c->catchlight.size, sizeof(ZbCatchlightConfig)) ||
       !SizeWordOk(c->blush.size, sizeof(ZbColourConfig)) ||
       !SizeWordOk(c->mascara.size, sizeof(ZbMascaraConfig)) ||
       !SizeWordOk(c->eyeshadow.size, sizeof(ZbEyeshadowConfig)) ||
       !SizeWordOk(c->lipstick.size, sizeof(ZbLipColourConfig)) ||
       !SizeWordOk(c->eyeliner.size, sizeof(ZbStyleConfig)) ||
       !SizeWordOk(c->lipliner.size, sizeof(ZbLipColourConfig)) ||
       !SizeWordOk(c->lipSharpening.size, sizeof(ZbStyleConfig)) ||
       !SizeWordOk(c->eyeCircles.size, sizeof(ZbLevelConfig)) ||
       !SizeWordOk(c->blemish.size, sizeof(ZbLevelConfig)))) {
    return ZB_INVALID_ARGUMENT;
  }
  // Ranges of the enabled effects that have typed fields. The smoothing type
  // is judged by its low byte; the toning and catchlight types as words.
  if (Enabled(c->smoothing)) {
    // A smoothing record that is absent or has level 0 never gets here, so its type and mode may
    // hold any value.
    const uint32_t type = c->smoothing.type & 0xFF;
    if (type < 1 || type > 3) return ZB_INVALID_ARGUMENT;
    if (c->smoothing.mode < 1 || c->smoothing.mode > 2) return ZB_INVALID_ARGUMENT;
  }
  if (Enabled(c->toning)) {
    if (c->toning.mode < 1 || c->toning.mode > 2) return ZB_INVALID_ARGUMENT;
    if (c->toning.type < 1 || c->toning.type > 5) return ZB_INVALID_ARGUMENT;
  }
  if (cover == kCoverAll && Enabled(c->catchlight)) {
    if (c->catchlight.type < 1 || c->catchlight.type > 5) return ZB_INVALID_ARGUMENT;
  }
  return ZB_OK;
}

}  // namespace

// The chroma weights of each row sum to zero, so any grey gives Cb = Cr = 128. The luma weights
// sum to slightly over 65536, yet white still rounds to 255. Pure red gives Y = 76: 19654 * 255 >>
// 15 is 152, and (152 + 1) >> 1 is 76.
void ZbRgbToYcc(uint8_t r, uint8_t g, uint8_t bl, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int32_t R = r, G = g, B = bl;
  *y = static_cast<uint8_t>((((19654 * R + 38470 * G + 7471 * B) >> 15) + 1) >> 1);
  *cb = YccChannel(-11059 * R - 21709 * G + 32768 * B);
  *cr = YccChannel(32768 * R - 27439 * G - 5329 * B);
}

// A configuration that fails the check leaves the previous settings in place, because nothing is
// stored before the check has passed.
int32_t ZbUnpackConfig(ZbBeautifier* b, const ZbConfig* c) {
  const ConfigCoverage cover = CoverageOf(c->size);
  const int32_t check = CheckConfig(c, cover);
  if (check != ZB_OK) return check;

  // Both defaults are restored on each accepted configuration. A quality outside 1 to 3 therefore
  // ends as 3 without an error, and the type returns to 1 when smoothing is off.
  b->smoothingQuality = 3;
  b->smoothingType = 1;
  if (c->smoothingQuality >= 1 && c->smoothingQuality <= 3) {
    b->smoothingQuality = c->smoothingQuality;
  }
  b->configFlags = c->flags;

  // When an effect is off, TakeLevel clears its level and bit but its further fields, such as the
  // mode here, keep their last values. Readers have to look at the level or the bit first.
  if (TakeLevel(b, c->smoothing, &b->smoothingLevel, ZB_EFFECT_SKIN_SMOOTHING)) {
    b->smoothingType = c->smoothing.type;
    b->smoothingMode = c->smoothing.mode;
  }
  if (TakeLevel(b, c->toning, &b->toningLevel, ZB_EFFECT_SKIN_TONING)) {
    uint8_t y;
    b->toningType = c->toning.type;
    b->toningMode = c->toning.mode;
    // The conversion needs somewhere to put the luma, but only the two chroma values are kept for
    // the foundation colour.
    ZbRgbToYcc(c->toning.r, c->toning.g, c->toning.b, &y, &b->foundationCb, &b->foundationCr);
  }
  TakeLevel(b, c->teethWhitening, &b->teethWhiteningLevel, ZB_EFFECT_TEETH_WHITENING);
  TakeLevel(b, c->eyesEnhancement, &b->eyesEnhancementLevel, ZB_EFFECT_EYES_ENHANCEMENT);
  TakeLevel(b, c->eyesEnlargement, &b->eyesEnlargementLevel, ZB_EFFECT_EYES_ENLARGEMENT);
  TakeLevel(b, c->deflash, &b->deflashLevel, ZB_EFFECT_DEFLASH);
  if (cover >= kCoverSlimming) {
    TakeLevel(b, c->faceSlimming, &b->slimmingLevel, ZB_EFFECT_FACE_SLIMMING);
  }
  // Effects beyond the record's coverage are left as they were, not cleared: lipstick enabled by a
  // 192-byte record stays enabled after a 92-byte one.
  if (cover != kCoverAll) return ZB_OK;

  if (TakeLevel(b, c->catchlight, &b->catchlightLevel, ZB_EFFECT_CATCHLIGHT)) {
    b->catchlightType = c->catchlight.type;
  }
  if (TakeLevel(b, c->blush, &b->blushLevel, ZB_EFFECT_BLUSH)) {
    const uint8_t rgb[3] = {c->blush.r, c->blush.g, c->blush.b};
    StoreColour(rgb, b->blushColour);
  }
  if (TakeLevel(b, c->mascara, &b->mascaraLevel, ZB_EFFECT_MASCARA)) {
    b->mascaraTopType = ClampByte(c->mascara.topType, 1, 6);
    b->mascaraBottomType = ClampByte(c->mascara.bottomType, 1, 6);
  }
  if (TakeLevel(b, c->eyeshadow, &b->eyeshadowLevel, ZB_EFFECT_EYESHADOW)) {
    b->eyeshadowType = ClampByte(c->eyeshadow.type, 1, 4);
    // Each of the three colours is converted separately and keeps its index.
    for (int k = 0; k < 3; ++k) StoreColour(c->eyeshadow.colours[k], b->eyeshadowColours[k]);
  }
  if (TakeLevel(b, c->lipstick, &b->lipstickLevel, ZB_EFFECT_LIPSTICK)) {
    const uint8_t rgb[3] = {c->lipstick.r, c->lipstick.g, c->lipstick.b};
    StoreColour(rgb, b->lipstickColour);
  }
  if (TakeLevel(b, c->eyeliner, &b->eyelinerLevel, ZB_EFFECT_EYELINER)) {
    b->eyelinerType = ClampByte(c->eyeliner.type, 1, 6);
  }
  if (TakeLevel(b, c->lipliner, &b->liplinerLevel, ZB_EFFECT_LIPLINER)) {
    const uint8_t rgb[3] = {c->lipliner.r, c->lipliner.g, c->lipliner.b};
    StoreColour(rgb, b->liplinerColour);
  }
  if (TakeLevel(b, c->lipSharpening, &b->lipSharpeningLevel, ZB_EFFECT_LIPSHARPENING)) {
    b->lipSharpeningType = ClampByte(c->lipSharpening.type, 1, 3);
  }
  TakeLevel(b, c->eyeCircles, &b->eyeCirclesLevel, ZB_EFFECT_EYE_CIRCLES);
  TakeLevel(b, c->blemish, &b->blemishLevel, ZB_EFFECT_BLEMISH);
  return ZB_OK;
}

int32_t ZbBeautifierSetConfiguration(ZbBeautifier* b, const ZbConfig* config) {
  if (b == nullptr || config == nullptr) return ZB_INVALID_ARGUMENT;
  // The call is recorded before the configuration is checked, so a rejected one is recorded too.
  b->calledMethods |= kZbCalledConfiguration;
  return ZbUnpackConfig(b, config);
}

// The mask is zeroed first, so a caller that passes one reads 0 on the failure paths that don't
// set it, such as a null beautifier or an unknown face id.
int32_t ZbBeautifierGetFaceEffects(ZbBeautifier* b, int32_t faceId, uint32_t* mask) {
  if (mask != nullptr) *mask = 0;
  if (b == nullptr || mask == nullptr) return ZB_INVALID_ARGUMENT;
  b->calledMethods |= kZbCalledGetFaceEffects;
  // Without an analysis there is nothing specific to the face to report; the mask then carries the
  // globally enabled effects although the return value is an error.
  if (b->faceAnalysis == nullptr) {
    *mask = b->enabledEffects;
    return ZB_INVALID_ARGUMENT;
  }
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == faceId) {
      *mask = b->faceAnalysis[i].applicableEffects;
      return ZB_OK;
    }
  }
  return ZB_INVALID_ARGUMENT;
}

// A level of 0 means off, since TakeLevel zeroes it when the effect is disabled; an unknown effect
// number also reads as 0. The beautifier pointer must not be null.
uint32_t ZbEffectLevel(const ZbBeautifier* b, int32_t effect) {
  switch (effect) {
    case ZB_EFFECT_SKIN_SMOOTHING: return b->smoothingLevel;
    case ZB_EFFECT_EYES_ENHANCEMENT: return b->eyesEnhancementLevel;
    case ZB_EFFECT_TEETH_WHITENING: return b->teethWhiteningLevel;
    case ZB_EFFECT_SKIN_TONING: return b->toningLevel;
    case ZB_EFFECT_EYES_ENLARGEMENT: return b->eyesEnlargementLevel;
    case ZB_EFFECT_DEFLASH: return b->deflashLevel;
    case ZB_EFFECT_FACE_SLIMMING: return b->slimmingLevel;
    case ZB_EFFECT_CATCHLIGHT: return b->catchlightLevel;
    case ZB_EFFECT_BLUSH: return b->blushLevel;
    case ZB_EFFECT_MASCARA: return b->mascaraLevel;
    case ZB_EFFECT_EYESHADOW: return b->eyeshadowLevel;
    case ZB_EFFECT_LIPSTICK: return b->lipstickLevel;
    case ZB_EFFECT_EYELINER: return b->eyelinerLevel;
    case ZB_EFFECT_LIPLINER: return b->liplinerLevel;
    case ZB_EFFECT_LIPSHARPENING: return b->lipSharpeningLevel;
    case ZB_EFFECT_EYE_CIRCLES: return b->eyeCirclesLevel;
    case ZB_EFFECT_BLEMISH: return b->blemishLevel;
    default: return 0;
  }
}
