package jnitest;

import static jnitest.TestSupport.check;

import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexFace;
import com.lumetto.beautify.BexPreprocessConfiguration;
import com.lumetto.image.Image;
import java.util.Arrays;

/**
 * Grades and preprocessing through the handle, on the sample photo and on two
 * spoilt copies of it: one darkened by a gamma of 1.8, one with a red cast
 * (red times 1.25).
 */
public class CorrectionTest {
  // Regions of the 512 x 512 sample photo: the centre of the face, and plain
  // sky right of the head.
  static final int[] FACE = {200, 150, 130, 130};
  static final int[] SKY = {420, 40, 70, 110};
  static final int EXPOSURE = 255;
  static final int WHITE_BALANCE = 255;

  public static void main(String[] args) throws Exception {
    String sample = args[0];
    int[] info = new int[4];
    long h = Bex.jniInit(sample, 0, info);
    check(h != 0 && info[0] == Image.FORMAT_YUYV, "open sample");
    int w = info[1], ht = info[2];
    byte[] yuyv = new byte[2 * w * ht];
    Image.jniGetOriginalImage(h, yuyv);
    Bex.jniUninit(h);

    cachedGrades(yuyv, w, ht);
    Graded original = grade(yuyv, w, ht);
    Graded dark = grade(darkened(yuyv), w, ht);
    Graded red = grade(redCast(yuyv), w, ht);
    System.out.println("grades (exposure, white balance): original " + original + ", dark " + dark
        + ", red " + red);
    check(dark.exposure < original.exposure, "the dark copy has a lower exposure grade");
    // The sample's warm skin already grades 1 for white balance (its colour
    // lies far from the reference skin balance); the red copy cannot go
    // lower and keeps 1.
    check(red.whiteBalance <= original.whiteBalance, "the red copy grades no better");

    Corrected o = preprocess(yuyv, w, ht);
    Corrected d = preprocess(darkened(yuyv), w, ht);
    Corrected r = preprocess(redCast(yuyv), w, ht);
    System.out.println("face luma: original " + o.faceBefore + " -> " + o.faceAfter + ", dark "
        + d.faceBefore + " -> " + d.faceAfter);
    System.out.println("sky Cr: original " + o.skyCrBefore + " -> " + o.skyCrAfter + ", red "
        + r.skyCrBefore + " -> " + r.skyCrAfter);
    check(d.faceAfter >= d.faceBefore + 10, "preprocess brightens the dark face by 10 levels");
    // The red cast is pulled back: the blue sky, made less blue by the cast,
    // turns bluer again.
    check(r.skyCrAfter < r.skyCrBefore, "preprocess takes red out of the sky");
    System.exit(TestSupport.finish());
  }

  static class Graded {
    int exposure, whiteBalance;

    @Override
    public String toString() {
      return exposure + ", " + whiteBalance;
    }
  }

  static long open(byte[] yuyv, int w, int h) {
    int[] info = {ImageFormat.YUY2, w, h, 0};
    long handle = Bex.jniInitWithBuffer(yuyv, 0, info);
    check(handle != 0, "open a copy");
    return handle;
  }

  static Graded grade(byte[] yuyv, int w, int h) {
    long handle = open(yuyv, w, h);
    check(Bex.jniDetectFaces(handle) == 1, "one face");
    Graded g = new Graded();
    g.exposure = Bex.jniGetExposureGrade(handle);
    g.whiteBalance = Bex.jniGetWbGrade(handle);
    check(g.exposure >= 1 && g.exposure <= 5 && g.whiteBalance >= 1 && g.whiteBalance <= 5,
        "grades in 1..5: " + g);
    Bex.jniUninit(handle);
    return g;
  }

  // Grades are -1 until a detection found a face, then obtained once and kept.
  static void cachedGrades(byte[] yuyv, int w, int h) {
    long handle = open(yuyv, w, h);
    check(Bex.jniGetWbGrade(handle) == Bex.GRADE_NOT_YET, "no white-balance grade before detection");
    check(Bex.jniGetExposureGrade(handle) == Bex.GRADE_NOT_YET, "no exposure grade before detection");
    check(Bex.jniDetectFaces(handle) == 1, "one face");
    int wb = Bex.jniGetWbGrade(handle);
    int ex = Bex.jniGetExposureGrade(handle);
    check(wb >= 1 && wb <= 5 && ex >= 1 && ex <= 5, "grades after detection");
    // A darker original no longer changes them: they were obtained once.
    BexPreprocessConfiguration cfg = new BexPreprocessConfiguration();
    Bex.jniInitProcessedImage(handle);
    byte[] dark = darkened(yuyv);
    long other = open(dark, w, h);
    check(Bex.jniDetectFaces(other) == 1, "one face on the dark copy");
    Bex.jniUninit(other);
    cfg.exposureStrength = 0;
    cfg.whiteBalanceStrength = 0;
    check(Bex.jniPreprocess(handle, cfg) == Bex.DONE, "preprocess with no strength");
    Bex.jniUpdateOriginalImage(handle);
    check(Bex.jniGetWbGrade(handle) == wb && Bex.jniGetExposureGrade(handle) == ex, "cached");
    check(Bex.jniGetWbGrade(0) == 0 && Bex.jniGetExposureGrade(0) == 0, "handle 0");
    Bex.jniUninit(handle);
  }

  static class Corrected {
    double faceBefore, faceAfter, skyCrBefore, skyCrAfter;
  }

  static Corrected preprocess(byte[] yuyv, int w, int h) {
    long handle = open(yuyv, w, h);
    check(Bex.jniDetectFaces(handle) == 1, "one face");
    BexPreprocessConfiguration cfg = new BexPreprocessConfiguration();
    cfg.exposureStrength = EXPOSURE;
    cfg.whiteBalanceStrength = WHITE_BALANCE;
    check(Bex.jniPreprocess(handle, cfg) == Bex.DONE, "preprocess");
    byte[] once = new byte[yuyv.length];
    Image.jniGetProcessedImage(handle, once);
    // Every call starts from the original: a second call gives the same
    // image, and a call without strength gives the original back.
    check(Bex.jniPreprocess(handle, cfg) == Bex.DONE, "preprocess again");
    byte[] twice = new byte[yuyv.length];
    Image.jniGetProcessedImage(handle, twice);
    check(Arrays.equals(once, twice), "the same image twice");
    check(Bex.jniPreprocess(handle, null) == Bex.DONE, "null strengths");
    byte[] none = new byte[yuyv.length];
    Image.jniGetProcessedImage(handle, none);
    check(Arrays.equals(none, yuyv), "no strength: the original");
    check(Bex.jniPreprocess(0, cfg) == Bex.REFUSED, "handle 0");
    Bex.jniUninit(handle);
    Corrected c = new Corrected();
    c.faceBefore = meanLuma(yuyv, w, FACE);
    c.faceAfter = meanLuma(once, w, FACE);
    c.skyCrBefore = meanCr(yuyv, w, SKY);
    c.skyCrAfter = meanCr(once, w, SKY);
    return c;
  }

  static double meanLuma(byte[] yuyv, int w, int[] r) {
    double sum = 0;
    for (int y = r[1]; y < r[1] + r[3]; y++) {
      for (int x = r[0]; x < r[0] + r[2]; x++) sum += yuyv[2 * (y * w + x)] & 0xFF;
    }
    return sum / (r[2] * r[3]);
  }

  static double meanCr(byte[] yuyv, int w, int[] r) {
    double sum = 0;
    for (int y = r[1]; y < r[1] + r[3]; y++) {
      for (int x = r[0] & ~1; x < r[0] + r[2]; x += 2) sum += yuyv[2 * (y * w + x) + 3] & 0xFF;
    }
    return sum / ((r[2] / 2) * r[3]);
  }

  static byte[] darkened(byte[] yuyv) {
    byte[] out = yuyv.clone();
    for (int i = 0; i < out.length; i += 2) {
      int y = out[i] & 0xFF;
      out[i] = (byte) Math.round(255 * Math.pow(y / 255.0, 1.8));
    }
    return out;
  }

  static int clamp(long v) {
    return (int) Math.max(0, Math.min(255, v));
  }

  // Red times 1.25 in RGB (full-range BT.601), back to Y, Cb, Cr per pixel
  // pair (the pair's chroma from the mean of its two pixels).
  static byte[] redCast(byte[] yuyv) {
    byte[] out = yuyv.clone();
    for (int i = 0; i < out.length; i += 4) {
      int u = (out[i + 1] & 0xFF) - 128, v = (out[i + 3] & 0xFF) - 128;
      double cb = 0, cr = 0;
      for (int k = 0; k < 2; k++) {
        int y = out[i + 2 * k] & 0xFF;
        double r = Math.min(255, Math.max(0, y + 1.402 * v)) * 1.25;
        double g = Math.min(255, Math.max(0, y - 0.344136 * u - 0.714136 * v));
        double b = Math.min(255, Math.max(0, y + 1.772 * u));
        r = Math.min(255, r);
        out[i + 2 * k] = (byte) clamp(Math.round(0.299 * r + 0.587 * g + 0.114 * b));
        cb += -0.168736 * r - 0.331264 * g + 0.5 * b;
        cr += 0.5 * r - 0.418688 * g - 0.081312 * b;
      }
      out[i + 1] = (byte) clamp(Math.round(cb / 2 + 128));
      out[i + 3] = (byte) clamp(Math.round(cr / 2 + 128));
    }
    return out;
  }
}
