package com.lumetto.beautify;

import com.lumetto.image.Point;
import com.lumetto.image.Rect;
import java.lang.annotation.Native;

/**
 * One face of a handle, as {@link Bex#jniGetFaceByIndex} copies it. The
 * natives fill the objects that exist: {@code rcFace}, the three points and
 * the 250 landmark points must be allocated (the constructor does so).
 */
public class BexFace {
  /** Number of landmark points the natives read and write. */
  @Native public static final int LANDMARK_COUNT = 250;

  /** The face's id on its handle (1 .. face count); faces are found by it. */
  public int id;
  /** The face rectangle in pixels of the handle's image. */
  public Rect rcFace = new Rect();
  public Point ptLeftEye = new Point();
  public Point ptRightEye = new Point();
  public Point ptMouth = new Point();
  /** Mask of the effects that apply to the face (bit i: effect i), 0 until analysis. */
  public int faceFeatures;
  /** Landmark points, set by analysis; Java may move them and hand them back. */
  public Point[] landmarks = new Point[LANDMARK_COUNT];

  public BexFace() {
    for (int i = 0; i < landmarks.length; i++) landmarks[i] = new Point();
  }
}
