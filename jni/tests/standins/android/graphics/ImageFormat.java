package android.graphics;

/** Test stand-in: the image format codes the natives read by name. */
public class ImageFormat {
  public static final int NV21 = 17;
  public static final int YV12 = 0x32315659;
  public static final int YUY2 = 20;
  public static final int JPEG = 256;
}
