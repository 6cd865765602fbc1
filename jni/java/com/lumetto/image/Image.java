package com.lumetto.image;

import android.graphics.Bitmap;

/**
 * The image natives of the face imaging library: JPEG header and decoding
 * without a handle, YUYV to ARGB, and the outputs of a handle made by
 * {@link com.lumetto.beautify.Bex} (JPEG file, JPEG bytes, raw copies,
 * bitmap drawing). Handles are checked as described there.
 *
 * <p>YUYV data hold two bytes per pixel in pairs Y0 U Y1 V, rows packed (a
 * row is 2 x width bytes), full-range Y, Cb, Cr. The 4:2:0 formats hold
 * width x height luma bytes followed by the chroma (width x height / 2).
 */
public class Image {
  static {
    NativeLibrary.load();
  }

  /** Format code: packed 4:2:2, bytes Y0 U Y1 V (handles from JPEG and YUY2). */
  public static final int FORMAT_YUYV = 0x20000001;
  /** Format code: packed 4:2:2, bytes Y0 V Y1 U. */
  public static final int FORMAT_YVYU = 0x20000003;
  /** Format code: luma plane, then interleaved U V. */
  public static final int FORMAT_NV12 = 0x30100001;
  /** Format code: luma plane, then interleaved V U (handles from NV21). */
  public static final int FORMAT_NV21 = 0x30100002;
  /** Format code: luma plane, then the U plane, then the V plane. */
  public static final int FORMAT_I420 = 0x30200001;

  /**
   * JPEG outputs: the handle is 0, not live or not YUYV; for a file also: the
   * file cannot be created.
   */
  public static final int JPEG_ERROR_HANDLE_OR_FILE = -1;
  /**
   * JPEG outputs: invalid arguments (no array or path, quality outside
   * 0..100, {@code outSize} beyond the array) or a JPEG that does not fit.
   */
  public static final int JPEG_ERROR_ARGUMENTS = -2;

  /**
   * Reads a JPEG file's header: {@code info[0]} = {@link #FORMAT_YUYV},
   * {@code info[1]} = width made even, {@code info[2]} = height as stored;
   * {@link #jniGetYuv} then writes 2 x info[1] x info[2] bytes. Nothing is
   * written when the file cannot be read.
   */
  public static native void jniGetJpegInfo(String path, int[] info);

  /**
   * Decodes a JPEG file as YUYV into {@code out}, turned by 90 or 270
   * degrees when asked; nothing is written when {@code out} is shorter than
   * the image.
   */
  public static native void jniGetYuv(String path, int orientation, byte[] out);

  /**
   * Writes the processed image (YUYV handles only) as a JPEG file.
   *
   * @param quality 0..100
   * @return 0, {@link #JPEG_ERROR_HANDLE_OR_FILE} or {@link #JPEG_ERROR_ARGUMENTS}
   */
  public static native int jniSaveProcessedImage(long handle, String path, int quality);

  /**
   * Encodes the processed image (YUYV handles only) as JPEG into the first
   * {@code outSize} bytes of {@code out}.
   *
   * @return the JPEG byte count, {@link #JPEG_ERROR_HANDLE_OR_FILE} or
   *     {@link #JPEG_ERROR_ARGUMENTS}
   */
  public static native int jniGetProcessedJpegData(long handle, byte[] out, int outSize,
      int quality);

  /** Copies the processed image into {@code out} when it holds the whole buffer. */
  public static native void jniGetProcessedImage(long handle, byte[] out);

  /** Copies the original image into {@code out} when it holds the whole buffer. */
  public static native void jniGetOriginalImage(long handle, byte[] out);

  /**
   * Draws the original ({@code useOriginal} non-zero) or processed image of a
   * YUYV handle, read as {@code width} x {@code height}, into an RGB_565
   * bitmap at 1/{@code factor} scale, rows packed at width / factor pixels.
   * Nothing is drawn when the sizes do not fit the handle or the bitmap.
   *
   * @param format only logged
   */
  public static native void jniDrawRawOnBitmap(long handle, int useOriginal, Bitmap bitmap,
      int format, int width, int height, int factor);

  /**
   * Converts YUYV bytes into ARGB ints (0xFF000000 | R << 16 | G << 8 | B)
   * when {@code format} is {@link #FORMAT_YUYV} and both arrays hold
   * width x height pixels; otherwise nothing is converted.
   */
  public static native void jniGetArgb(byte[] yuyv, int format, int width, int height,
      int[] argb);
}
