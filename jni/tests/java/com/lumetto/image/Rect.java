package com.lumetto.image;

public class Rect {
  public int left;
  public int top;
  public int width;
  public int height;
}
