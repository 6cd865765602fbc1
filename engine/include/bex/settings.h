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
