// The beautification settings as Java holds them, and the one fixed map
// between them and the beautifier's full configuration.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bex/engine.h"
#include "zb/beautifier.h"

// The fields of com/lumetto/beautify/BexConfiguration in their order. Int
// fields are taken whole; colours are the low bytes of an Rgb's r, g, b.
struct BexConfigRecord {
  int32_t skinSmoothingLevel;
  int32_t skinSmoothingMode;
  int32_t skinSmoothingType;
  int32_t eyesEnhancementLevel;
  int32_t teethWhiteningLevel;
  int32_t skinToningLevel;
  int32_t skinToningMode;
  int32_t skinToningType;
  uint8_t foundationColor[3];
  int32_t eyesEnlargementLevel;
  int32_t deflashLevel;
  int32_t faceSlimmingLevel;
  int32_t catchlightLevel;
  int32_t catchlightType;
  int32_t blushLevel;
  uint8_t blushColor[3];
  int32_t mascaraLevel;
  int32_t mascaraTopType;
  int32_t mascaraBottomType;
  int32_t eyeshadowLevel;
  int32_t eyeshadowType;
  uint8_t eyeShadowColors[3][3];  // eyeShadowColor1, 2, 3
  int32_t lipstickLevel;
  uint8_t lipstickColor[3];
  int32_t eyelinerLevel;
  int32_t eyelinerType;
  int32_t liplinerLevel;
  uint8_t liplinerColor[3];
  int32_t lipsharpeningLevel;
  int32_t lipsharpeningType;
  int32_t eyeCirclesLevel;
  int32_t blemishLevel;
};
static_assert(sizeof(BexConfigRecord) == 136);
static_assert(offsetof(BexConfigRecord, foundationColor) == 32);
static_assert(offsetof(BexConfigRecord, eyesEnlargementLevel) == 36);
static_assert(offsetof(BexConfigRecord, blushColor) == 60);
static_assert(offsetof(BexConfigRecord, eyeShadowColors) == 84);
static_assert(offsetof(BexConfigRecord, lipstickLevel) == 96);
static_assert(offsetof(BexConfigRecord, blemishLevel) == 132);

// The one list of the 34 settings, in the field order of the Java class and
// of BexConfigRecord: X(Java field name, record member, configuration member,
// kind). It drives both directions of the configuration map and the natives
// that read and write the Java object. Kinds:
//   Byte    the int's low byte into a level or type byte (zero-extended back);
//   Word    the int unchanged into a mode or type word;
//   Colour  three bytes r, g, b into a colour of the configuration (a Java
//           Rgb object; the record holds its fields' low bytes).
#define BEX_SETTINGS(X)                                                          \
  X("skinSmoothingLevel", skinSmoothingLevel, smoothing.level, Byte)             \
  X("skinSmoothingMode", skinSmoothingMode, smoothing.mode, Word)                \
  X("skinSmoothingType", skinSmoothingType, smoothing.type, Word)                \
  X("eyesEnhancementLevel", eyesEnhancementLevel, eyesEnhancement.level, Byte)   \
  X("teethWhiteningLevel", teethWhiteningLevel, teethWhitening.level, Byte)      \
  X("skinToningLevel", skinToningLevel, toning.level, Byte)                      \
  X("skinToningMode", skinToningMode, toning.mode, Word)                         \
  X("skinToningType", skinToningType, toning.type, Word)                         \
  X("foundationColor", foundationColor, toning, Colour)                          \
  X("eyesEnlargementLevel", eyesEnlargementLevel, eyesEnlargement.level, Byte)   \
  X("deflashLevel", deflashLevel, deflash.level, Byte)                           \
  X("faceSlimmingLevel", faceSlimmingLevel, faceSlimming.level, Byte)            \
  X("catchlightLevel", catchlightLevel, catchlight.level, Byte)                  \
  X("catchlightType", catchlightType, catchlight.type, Word)                     \
  X("blushLevel", blushLevel, blush.level, Byte)                                 \
  X("blushColor", blushColor, blush, Colour)                                     \
  X("mascaraLevel", mascaraLevel, mascara.level, Byte)                           \
  X("mascaraTopType", mascaraTopType, mascara.topType, Byte)                     \
  X("mascaraBottomType", mascaraBottomType, mascara.bottomType, Byte)            \
  X("eyeshadowLevel", eyeshadowLevel, eyeshadow.level, Byte)                     \
  X("eyeshadowType", eyeshadowType, eyeshadow.type, Byte)                        \
  X("eyeShadowColor1", eyeShadowColors[0], eyeshadow.colours[0], Colour)         \
  X("eyeShadowColor2", eyeShadowColors[1], eyeshadow.colours[1], Colour)         \
  X("eyeShadowColor3", eyeShadowColors[2], eyeshadow.colours[2], Colour)         \
  X("lipstickLevel", lipstickLevel, lipstick.level, Byte)                        \
  X("lipstickColor", lipstickColor, lipstick, Colour)                            \
  X("eyelinerLevel", eyelinerLevel, eyeliner.level, Byte)                        \
  X("eyelinerType", eyelinerType, eyeliner.type, Byte)                           \
  X("liplinerLevel", liplinerLevel, lipliner.level, Byte)                        \
  X("liplinerColor", liplinerColor, lipliner, Colour)                            \
  X("lipsharpeningLevel", lipsharpeningLevel, lipSharpening.level, Byte)         \
  X("lipsharpeningType", lipsharpeningType, lipSharpening.type, Byte)            \
  X("eyeCirclesLevel", eyeCirclesLevel, eyeCircles.level, Byte)                  \
  X("blemishLevel", blemishLevel, blemish.level, Byte)

#define BEX_SETTING_PLUS_ONE(name, member, target, kind) +1
inline constexpr int kBexSettingCount = 0 BEX_SETTINGS(BEX_SETTING_PLUS_ONE);
#undef BEX_SETTING_PLUS_ONE
static_assert(kBexSettingCount == 34);

// How one setting of each kind moves between the record and the
// configuration. A target of the wrong width for its kind does not compile.
namespace bex_setting {

struct Byte {
  static constexpr bool kColour = false;
};
struct Word {
  static constexpr bool kColour = false;
};
struct Colour {
  static constexpr bool kColour = true;
};

inline void ToConfig(Byte, uint8_t& target, int32_t v) { target = static_cast<uint8_t>(v & 0xFF); }
inline void ToConfig(Word, uint32_t& target, int32_t v) { target = static_cast<uint32_t>(v); }
// A sub-record with r, g, b bytes.
template <typename SubRecord>
void ToConfig(Colour, SubRecord& target, const uint8_t (&rgb)[3]) {
  target.r = rgb[0];
  target.g = rgb[1];
  target.b = rgb[2];
}
inline void ToConfig(Colour, uint8_t (&target)[3], const uint8_t (&rgb)[3]) {
  for (int k = 0; k < 3; ++k) target[k] = rgb[k];
}

inline void FromConfig(Byte, const uint8_t& target, int32_t& v) { v = target; }
inline void FromConfig(Word, const uint32_t& target, int32_t& v) {
  v = static_cast<int32_t>(target);
}
template <typename SubRecord>
void FromConfig(Colour, const SubRecord& target, uint8_t (&rgb)[3]) {
  rgb[0] = target.r;
  rgb[1] = target.g;
  rgb[2] = target.b;
}
inline void FromConfig(Colour, const uint8_t (&target)[3], uint8_t (&rgb)[3]) {
  for (int k = 0; k < 3; ++k) rgb[k] = target[k];
}

}  // namespace bex_setting

// A zeroed 192-byte configuration with flags 3, quality 3 and every effect
// sub-record present; levels and type bytes take the low byte of their
// setting, mode and type words the whole int.
void ZbConfigFromBexConfig(const BexConfigRecord* settings, ZbConfig* out);
// The inverse: a zeroed record, bytes zero-extended, words as they are; the
// flags, quality and size words are not carried back.
void BexConfigFromZbConfig(const ZbConfig* config, BexConfigRecord* out);
// Copies points 12-23, 32-43 and 62-67 of the Java-edited landmark buffer
// into the engine's buffer of one face record holding both.
void CopyEditableLandmarks(BexFaceRecord* record);
