package com.lumetto.image;

/** A rectangle in image pixels: its top-left corner and its size. */
public class Rect {
  public int left;
  public int top;
  public int width;
  public int height;
}
