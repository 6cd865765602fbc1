package com.lumetto.beautify;

import com.lumetto.image.NativeLibrary;

/**
 * The handle natives of the face imaging library.
 *
 * <p>A handle is an opaque {@code long} made by {@link #jniInit} or
 * {@link #jniInitWithBuffer} and released by {@link #jniUninit}; 0 means no
 * handle. It holds the image as opened (the original) and a processed copy of
 * the same size and format, plus the faces of the last detection. Every
 * native refuses 0 and any value that is not a live handle (released, or never
 * made) with its refusal value, and changes nothing then. One handle is used
 * by one thread at a time; different handles may be used from different
 * threads.
 *
 * <p>The {@code info} array of the two constructors:
 * <ul>
 *   <li>{@code info[0]}: the image format: an {@code android.graphics.ImageFormat}
 *       code in ({@link #jniInitWithBuffer} only), the buffers' format out
 *       ({@link com.lumetto.image.Image#FORMAT_YUYV} or
 *       {@link com.lumetto.image.Image#FORMAT_NV21});</li>
 *   <li>{@code info[1]}, {@code info[2]}: width and height (in for camera
 *       data, out after any turn);</li>
 *   <li>{@code info[3]} ({@link #jniInitWithBuffer} only): the JPEG byte count
 *       in for JPEG data; out the size in bytes of each buffer.</li>
 * </ul>
 *
 * <p>Orientation is 0, 90, 180 or 270 degrees. JPEG images are decoded to
 * YUYV and turned by 90 or 270 degrees when asked; camera buffers are not
 * moved: for 90 or 270 their width is {@code info[2]} and their height
 * {@code info[1]}, and the orientation is kept for face detection.
 *
 * <p>The natives that reach the engine return 1 when the engine ran (its own
 * result goes to the log) and 0 when they refused before it.
 */
public class Bex {
  static {
    NativeLibrary.load();
  }

  /** Result of the natives that reach the engine: the engine ran. */
  public static final int DONE = 1;
  /** Result of the natives that reach the engine: refused before it ran. */
  public static final int REFUSED = 0;
  /** A grade that could not be obtained yet (see {@link #jniGetWbGrade}). */
  public static final int GRADE_NOT_YET = -1;

  /**
   * Opens camera bytes (NV21 or YUY2) or JPEG bytes.
   *
   * @param data the bytes: at least the buffer size of the format and size in
   *     {@code info} for camera data, at least {@code info[3]} bytes of JPEG
   * @param orientation degrees, see the class description
   * @param info format, width, height and byte count, rewritten on success
   *     (four elements)
   * @return a handle, or 0 (YV12, unreadable JPEG, sizes that the data do not
   *     hold, no memory)
   */
  public static native long jniInitWithBuffer(byte[] data, int orientation, int[] info);

  /**
   * Opens a JPEG file, decoded to YUYV.
   *
   * @param info receives format, width and height (at least three elements)
   * @return a handle, or 0 when the file cannot be read
   */
  public static native long jniInit(String path, int orientation, int[] info);

  /** Releases a handle; 0 and handles that are not live are ignored. */
  public static native void jniUninit(long handle);

  /**
   * Finds the faces of the original image, replacing those of an earlier
   * detection.
   *
   * @return the number of faces found (0 also when refused)
   */
  public static native int jniDetectFaces(long handle);

  /**
   * Copies face {@code index} (0 .. face count - 1, largest first) into an
   * existing face object; landmarks only once the face was analysed.
   *
   * @return {@link #DONE}, or {@link #REFUSED} for an index out of range
   */
  public static native int jniGetFaceByIndex(long handle, int index, BexFace face);

  /**
   * Takes the eye and mouth points of the first {@code count} faces (found
   * by id), analyses all faces of the handle and writes back
   * {@code faceFeatures} and the landmarks.
   *
   * @return {@link #DONE} or {@link #REFUSED}
   */
  public static native int jniAnalyzeFaces(long handle, int count, BexFace[] faces);

  /**
   * Hands the 250 landmarks of an analysed face (found by id) back to its
   * record.
   *
   * @return {@link #DONE}, or {@link #REFUSED} for an unknown or unanalysed face
   */
  public static native int jniUpdateFace(long handle, BexFace face);

  /**
   * Applies the settings to one face (found by id) in the processed image.
   * Effects accumulate: reset with {@link #jniInitProcessedImage} first to
   * start from the original.
   *
   * @param format the processed image's format code (an
   *     {@code com.lumetto.image.Image.FORMAT_} constant)
   * @param width must equal the handle's width
   * @param height must equal the handle's height
   * @return {@link #DONE} or {@link #REFUSED}
   */
  public static native int jniProcessFace(long handle, int format, int width, int height,
      BexFace face, BexConfiguration cfg);

  /**
   * Fills {@code cfg} with settings proposed for one face (found by id): all
   * its fields, the colours into the {@code Rgb} objects it holds. When the
   * engine cannot propose settings, every field is set to 0.
   *
   * @return {@link #DONE}; {@link #REFUSED} (nothing written) for an unknown
   *     face, a null {@code cfg} or a null colour object in it
   */
  public static native int jniGetRecommendedConfigurations(long handle, BexFace face,
      BexConfiguration cfg);

  /**
   * The white-balance grade of the original image (1 to 5), obtained once per
   * handle together with the exposure grade.
   *
   * @return the grade, {@link #GRADE_NOT_YET} while none could be obtained
   *     (for example before a detection), 0 when refused
   */
  public static native int jniGetWbGrade(long handle);

  /** The exposure grade; as {@link #jniGetWbGrade}. */
  public static native int jniGetExposureGrade(long handle);

  /**
   * Rebuilds the processed image from the original and corrects its exposure
   * and white balance.
   *
   * @param cfg strengths; null reads as zero strengths
   * @return {@link #DONE} or {@link #REFUSED}
   */
  public static native int jniPreprocess(long handle, BexPreprocessConfiguration cfg);

  /** Copies the processed image over the original. */
  public static native void jniUpdateOriginalImage(long handle);

  /** Copies the original image over the processed one. */
  public static native void jniInitProcessedImage(long handle);
}
