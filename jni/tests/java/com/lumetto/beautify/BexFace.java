package com.lumetto.beautify;

import com.lumetto.image.Point;
import com.lumetto.image.Rect;

public class BexFace {
  public int id;
  public Rect rcFace = new Rect();
  public Point ptLeftEye = new Point();
  public Point ptRightEye = new Point();
  public Point ptMouth = new Point();
  public int faceFeatures;
  public Point[] landmarks = new Point[250];

  public BexFace() {
    for (int i = 0; i < landmarks.length; i++) landmarks[i] = new Point();
  }
}
