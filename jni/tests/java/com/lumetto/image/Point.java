package com.lumetto.image;

public class Point {
  public int x;
  public int y;
}
