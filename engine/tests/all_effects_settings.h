// Settings with all seventeen effect levels at 128 and every type, mode and
// colour at a middle, valid value; shared by the all-effects photo test and
// the whole-Process benchmark.
#pragma once

#include <string.h>

#include "bex/settings.h"

inline BexConfigRecord AllEffectsAtMiddle() {
  BexConfigRecord s;
  memset(&s, 0, sizeof(s));
  const uint8_t rose[3] = {200, 90, 110}, plum[3] = {130, 60, 120}, taupe[3] = {150, 120, 100},
                beige[3] = {215, 170, 140};
  s.skinSmoothingLevel = 128;
  s.skinSmoothingMode = 1;  // regions in the faces
  s.skinSmoothingType = 2;
  s.eyesEnhancementLevel = 128;
  s.teethWhiteningLevel = 128;
  s.skinToningLevel = 128;
  s.skinToningMode = 1;  // around the faces, not the whole image
  s.skinToningType = 3;
  memcpy(s.foundationColor, beige, 3);
  s.eyesEnlargementLevel = 128;
  s.deflashLevel = 128;
  s.faceSlimmingLevel = 128;
  s.catchlightLevel = 128;
  s.catchlightType = 3;
  s.blushLevel = 128;
  memcpy(s.blushColor, rose, 3);
  s.mascaraLevel = 128;
  s.mascaraTopType = 2;
  s.mascaraBottomType = 2;
  s.eyeshadowLevel = 128;
  s.eyeshadowType = 2;
  memcpy(s.eyeShadowColors[0], plum, 3);
  memcpy(s.eyeShadowColors[1], taupe, 3);
  memcpy(s.eyeShadowColors[2], plum, 3);
  s.lipstickLevel = 128;
  memcpy(s.lipstickColor, rose, 3);
  s.eyelinerLevel = 128;
  s.eyelinerType = 3;
  s.liplinerLevel = 128;
  memcpy(s.liplinerColor, plum, 3);
  s.lipsharpeningLevel = 128;
  s.lipsharpeningType = 2;
  s.eyeCirclesLevel = 128;
  s.blemishLevel = 128;
  return s;
}
