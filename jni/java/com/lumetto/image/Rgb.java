package com.lumetto.image;

/**
 * A colour. The natives read the low byte of each component and write
 * components in 0..255.
 */
public class Rgb {
  public int r;
  public int g;
  public int b;
}
