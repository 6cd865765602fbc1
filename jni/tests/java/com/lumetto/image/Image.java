package com.lumetto.image;

import android.graphics.Bitmap;

/** Image natives of the face imaging library. */
public class Image {
  public static native void jniGetJpegInfo(String path, int[] info);
  public static native void jniGetYuv(String path, int orientation, byte[] out);
  public static native int jniSaveProcessedImage(long handle, String path, int quality);
  public static native int jniGetProcessedJpegData(long handle, byte[] out, int outSize, int quality);
  public static native void jniGetProcessedImage(long handle, byte[] out);
  public static native void jniGetOriginalImage(long handle, byte[] out);
  public static native void jniDrawRawOnBitmap(long handle, int useOriginal, Bitmap bitmap,
      int format, int width, int height, int factor);
  public static native void jniGetArgb(byte[] yuyv, int format, int width, int height, int[] argb);
}
