package com.lumetto.beautify;

import com.lumetto.image.Rgb;

/**
 * Beautification settings of {@link Bex#jniProcessFace}. Levels are 0..255
 * (0: the effect is off) and are taken as their low byte, as are the
 * mascara, eyeshadow, eyeliner and lip-sharpening types; the smoothing and
 * toning modes and types and the catchlight type are taken whole. Colours are
 * taken as the low bytes of their components.
 */
public class BexConfiguration {
  public int skinSmoothingLevel;
  public int skinSmoothingMode;
  public int skinSmoothingType;
  public int eyesEnhancementLevel;
  public int teethWhiteningLevel;
  public int skinToningLevel;
  public int skinToningMode;
  public int skinToningType;
  public Rgb foundationColor = new Rgb();
  public int eyesEnlargementLevel;
  public int deflashLevel;
  public int faceSlimmingLevel;
  public int catchlightLevel;
  public int catchlightType;
  public int blushLevel;
  public Rgb blushColor = new Rgb();
  public int mascaraLevel;
  public int mascaraTopType;
  public int mascaraBottomType;
  public int eyeshadowLevel;
  public int eyeshadowType;
  public Rgb eyeShadowColor1 = new Rgb();
  public Rgb eyeShadowColor2 = new Rgb();
  public Rgb eyeShadowColor3 = new Rgb();
  public int lipstickLevel;
  public Rgb lipstickColor = new Rgb();
  public int eyelinerLevel;
  public int eyelinerType;
  public int liplinerLevel;
  public Rgb liplinerColor = new Rgb();
  public int lipsharpeningLevel;
  public int lipsharpeningType;
  public int eyeCirclesLevel;
  public int blemishLevel;
}
