package platformtest;

import android.graphics.Bitmap;

/** Locks a bitmap from native code, writes into it and checks Java sees it. */
public class BitmapTest {
  static native int fill(Bitmap bitmap, int value);

  public static void main(String[] args) {
    System.loadLibrary("bex_platform_jni_test");
    Bitmap b = new Bitmap(3, 2, 4, 2);
    check(fill(b, 7) == 0, "fill");
    for (byte p : b.pixels) check(p == 7, "pixel written");
    b.pixels = new byte[5];  // shorter than stride * height: refused
    check(fill(b, 1) != 0, "short pixel array refused");
    check(fill(null, 1) != 0, "null refused");
    System.out.println("1 passed, 0 failed");
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      System.out.println("FAIL: " + what);
      System.exit(1);
    }
  }
}
