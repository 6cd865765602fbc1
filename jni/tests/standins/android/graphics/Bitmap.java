package android.graphics;

/** Test stand-in for a bitmap: the fields the native bitmap calls read. */
public class Bitmap {
  public int width;
  public int height;
  public int stride;
  public int format;
  public byte[] pixels;

  public Bitmap(int width, int height, int format, int bytesPerPixel) {
    this.width = width;
    this.height = height;
    this.format = format;
    this.stride = width * bytesPerPixel;
    this.pixels = new byte[stride * height];
  }
}
