package com.lumetto.beautify;

import com.lumetto.image.Rgb;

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
