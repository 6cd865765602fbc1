package jnitest;

import static jnitest.TestSupport.check;

import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexFace;
import com.lumetto.beautify.BexPreprocessConfiguration;
import com.lumetto.image.Image;
import java.util.Arrays;

/**
 * Grades and preprocessing through the handle, on the sample photos and on two
 * spoilt copies of each: one darkened by a gamma of 1.8, one with a red cast
 * (red times 1.25). The figures are printed.
 */
public class CorrectionTest {
  // Regions of the two 512 x 512 sample photos: the centre of the face, and
  // patches of neutral background (none on the first, whose background is
  // blue sky and a flag).
  static final String[] NAMES = {"grace_hopper_512x512.jpg", "astronaut.jpg"};
  static final int[][] FACES = {{200, 150, 130, 130}, {190, 85, 70, 80}};
  static final int[][][] NEUTRAL = {{}, {{100, 40, 45, 90}, {308, 30, 40, 90}}};
  static final int EXPOSURE = 255;
  static final int WHITE_BALANCE = 255;

  public static void main(String[] args) throws Exception {
    boolean darkLower = false, redLower = false;
    for (int p = 0; p < NAMES.length; p++) {
      String sample = args[0] + "/" + NAMES[p];
      int[] info = new int[4];
      long h = Bex.jniInit(sample, 0, info);
      check(h != 0 && info[0] == Image.FORMAT_YUYV, "open " + sample);
      int w = info[1], ht = info[2];
      byte[] yuyv = new byte[2 * w * ht];
      Image.jniGetOriginalImage(h, yuyv);
      Bex.jniUninit(h);

      cachedGrades(yuyv, w, ht);
      Graded original = grade(yuyv, w, ht);
      Graded dark = grade(darkened(yuyv), w, ht);
      Graded red = grade(redCast(yuyv), w, ht);
      System.out.println(NAMES[p] + " grades (exposure, white balance): original " + original
          + ", dark " + dark + ", red " + red);
      check(dark.exposure <= original.exposure, "the dark copy grades no better");
      check(red.whiteBalance <= original.whiteBalance, "the red copy grades no better");
      darkLower |= dark.exposure < original.exposure;
      redLower |= red.whiteBalance < original.whiteBalance;

      int[] face = FACES[p];
      Corrected o = preprocess(yuyv, w, ht, face, NEUTRAL[p]);
      Corrected d = preprocess(darkened(yuyv), w, ht, face, NEUTRAL[p]);
      Corrected r = preprocess(redCast(yuyv), w, ht, face, NEUTRAL[p]);
      System.out.printf("%s face luma: original %.1f -> %.1f, dark %.1f -> %.1f%n", NAMES[p],
          o.faceBefore, o.faceAfter, d.faceBefore, d.faceAfter);
      check(d.faceAfter >= d.faceBefore + 10, "preprocess brightens the dark face by 10 levels");
      if (NEUTRAL[p].length > 0) {
        System.out.printf("%s neutral Cr: original %.1f -> %.1f, red %.1f -> %.1f%n", NAMES[p],
            o.neutralCrBefore, o.neutralCrAfter, r.neutralCrBefore, r.neutralCrAfter);
        check(Math.abs(r.neutralCrAfter - 128) < Math.abs(r.neutralCrBefore - 128),
            "preprocess moves the red copy's neutral background towards Cr 128");
      }
    }
    check(darkLower, "a dark copy grades lower for exposure");
    check(redLower, "a red copy grades lower for white balance");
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
    check(Bex.jniGetWbGrade(handle) == Bex.GRADE_NOT_YET, "no white-balance grade yet");
    check(Bex.jniGetExposureGrade(handle) == Bex.GRADE_NOT_YET, "no exposure grade yet");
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
    double faceBefore, faceAfter, neutralCrBefore, neutralCrAfter;
  }

  static Corrected preprocess(byte[] yuyv, int w, int h, int[] face, int[][] neutral) {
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
    c.faceBefore = meanLuma(yuyv, w, face);
    c.faceAfter = meanLuma(once, w, face);
    for (int[] patch : neutral) {
      c.neutralCrBefore += meanCr(yuyv, w, patch) / neutral.length;
      c.neutralCrAfter += meanCr(once, w, patch) / neutral.length;
    }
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
