package jnitest;

import static jnitest.TestSupport.check;

import android.graphics.Bitmap;
import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.beautify.BexPreprocessConfiguration;
import com.lumetto.image.Image;
import java.io.File;
import java.util.Arrays;

/**
 * Handles that are no longer, or never were, live: a released handle, a
 * handle released twice and made-up values get each native's refusal and
 * leave every Java object untouched; a new handle never takes the value of a
 * released one.
 */
public class HandleValidityTest {
  static final int YUYV = 0x20000001;
  static final int W = 64;
  static final int H = 64;

  static long open(byte fill) {
    byte[] yuy2 = new byte[W * H * 2];
    Arrays.fill(yuy2, fill);
    int[] info = {ImageFormat.YUY2, W, H, 0};
    return Bex.jniInitWithBuffer(yuy2, 0, info);
  }

  public static void main(String[] args) throws Exception {
    long live = open((byte) 100);
    check(live != 0, "open");
    long released = open((byte) 50);
    check(released != 0 && released != live, "open a second handle");
    Bex.jniUninit(released);
    Bex.jniUninit(released);  // twice: nothing happens
    refusedEverywhere(released, "released handle");

    // A handle opened after the release is a new value; the released one
    // stays refused and the new one works.
    long again = open((byte) 70);
    check(again != 0 && again != released, "a new handle is not the released value");
    refusedEverywhere(released, "released handle after a new open");
    check(works(again, (byte) 70), "the new handle works");

    long[] madeUp = {-1L, 1L, 2L, Long.MIN_VALUE, Long.MAX_VALUE, live + 1, live - 1,
        live ^ (1L << 32), live ^ (1L << 63), released + 1, 0x7f0000001000L};
    for (long h : madeUp) {
      if (h == live || h == again || h == 0) continue;
      refusedEverywhere(h, "made-up handle " + Long.toHexString(h));
    }
    // The live handles were not disturbed by any of this.
    check(works(live, (byte) 100), "the first handle still works");
    Bex.jniUninit(again);
    Bex.jniUninit(live);
    refusedEverywhere(live, "first handle after release");
    System.exit(TestSupport.finish());
  }

  static boolean works(long h, byte fill) {
    byte[] out = new byte[W * H * 2];
    Image.jniGetOriginalImage(h, out);
    for (byte b : out) if (b != fill) return false;
    return Bex.jniDetectFaces(h) == 0;
  }

  static BexFace markedFace() {
    BexFace f = new BexFace();
    f.id = 1;
    f.rcFace.left = -5;
    f.faceFeatures = -5;
    f.landmarks[0].x = -5;
    return f;
  }

  static boolean untouched(BexFace f) {
    return f.id == 1 && f.rcFace.left == -5 && f.faceFeatures == -5 && f.landmarks[0].x == -5;
  }

  static void refusedEverywhere(long h, String what) throws Exception {
    Bex.jniUninit(h);
    Bex.jniUpdateOriginalImage(h);
    Bex.jniInitProcessedImage(h);
    check(Bex.jniDetectFaces(h) == 0, what + ": jniDetectFaces");
    BexFace face = markedFace();
    check(Bex.jniGetFaceByIndex(h, 0, face) == 0 && untouched(face), what + ": jniGetFaceByIndex");
    check(Bex.jniAnalyzeFaces(h, 1, new BexFace[] {face}) == 0 && untouched(face),
        what + ": jniAnalyzeFaces");
    check(Bex.jniUpdateFace(h, face) == 0, what + ": jniUpdateFace");
    BexConfiguration cfg = new BexConfiguration();
    cfg.blushLevel = 33;
    check(Bex.jniProcessFace(h, YUYV, W, H, face, cfg) == 0, what + ": jniProcessFace");
    check(Bex.jniGetRecommendedConfigurations(h, face, cfg) == 0 && cfg.blushLevel == 33,
        what + ": jniGetRecommendedConfigurations");
    check(Bex.jniGetWbGrade(h) == 0, what + ": jniGetWbGrade");
    check(Bex.jniGetExposureGrade(h) == 0, what + ": jniGetExposureGrade");
    check(Bex.jniPreprocess(h, new BexPreprocessConfiguration()) == 0, what + ": jniPreprocess");

    File file = File.createTempFile("bexjni_", "_stale.jpg");
    file.delete();
    check(Image.jniSaveProcessedImage(h, file.getPath(), 90) == -1 && !file.exists(),
        what + ": jniSaveProcessedImage");
    byte[] jpeg = new byte[100000];
    Arrays.fill(jpeg, (byte) 0x3C);
    check(Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 90) == -1 && same(jpeg, (byte) 0x3C),
        what + ": jniGetProcessedJpegData");
    byte[] out = new byte[W * H * 2];
    Arrays.fill(out, (byte) 0x3C);
    Image.jniGetProcessedImage(h, out);
    Image.jniGetOriginalImage(h, out);
    check(same(out, (byte) 0x3C), what + ": buffer copies");
    Bitmap bitmap = new Bitmap(W, H, 4, 2);
    Image.jniDrawRawOnBitmap(h, 1, bitmap, YUYV, W, H, 1);
    check(same(bitmap.pixels, (byte) 0), what + ": jniDrawRawOnBitmap");
  }

  static boolean same(byte[] a, byte v) {
    for (byte b : a) if (b != v) return false;
    return true;
  }
}
