package com.lumetto.beautify;

/** Handle natives of the face imaging library. */
public class Bex {
  static {
    System.loadLibrary("BexJni");
  }

  public static native long jniInitWithBuffer(byte[] data, int orientation, int[] info);
  public static native long jniInit(String path, int orientation, int[] info);
  public static native void jniUninit(long handle);
  public static native int jniDetectFaces(long handle);
  public static native int jniGetFaceByIndex(long handle, int index, BexFace face);
  public static native int jniAnalyzeFaces(long handle, int count, BexFace[] faces);
  public static native int jniUpdateFace(long handle, BexFace face);
  public static native int jniProcessFace(long handle, int format, int width, int height,
      BexFace face, BexConfiguration cfg);
  public static native int jniGetRecommendedConfigurations(long handle, BexFace face,
      BexConfiguration cfg);
  public static native int jniGetWbGrade(long handle);
  public static native int jniGetExposureGrade(long handle);
  public static native int jniPreprocess(long handle, BexPreprocessConfiguration cfg);
  public static native void jniUpdateOriginalImage(long handle);
  public static native void jniInitProcessedImage(long handle);
}
