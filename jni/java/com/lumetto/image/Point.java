package com.lumetto.image;

/** A point in image pixels. */
public class Point {
  public int x;
  public int y;
}
