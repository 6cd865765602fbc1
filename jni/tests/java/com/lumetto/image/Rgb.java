package com.lumetto.image;

public class Rgb {
  public int r;
  public int g;
  public int b;
}
