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

/** Bad input through every native: each is refused without touching what it must not. */
public class BadInputTest {
  static final int YUYV = 0x20000001;

  public static void main(String[] args) throws Exception {
    String sample = args[0];
    byte[] good = TestSupport.read(sample);
    byte[] truncated = Arrays.copyOf(good, good.length / 2);
    byte[] corrupt = good.clone();
    for (int i = good.length / 3; i < good.length / 3 + 64; i++) corrupt[i] = (byte) 0xFF;
    byte[] gray = TestSupport.read(args[1]);
    byte[] huge = good.clone();
    patchSize(huge, 65500, 65500);
    byte[] zero = good.clone();
    patchSize(zero, 512, 0);
    byte[] garbage = new byte[4000];
    for (int i = 0; i < garbage.length; i++) garbage[i] = (byte) (i * 31 + 7);

    Object[][] jpegs = {
      {"truncated", truncated}, {"corrupt", corrupt}, {"gray", gray}, {"huge header", huge},
      {"zero height", zero}, {"garbage", garbage}, {"empty", new byte[0]},
    };
    for (Object[] c : jpegs) {
      String name = (String) c[0];
      byte[] bytes = (byte[]) c[1];
      for (int orientation : new int[] {0, 90, 270}) {
        int[] info = {ImageFormat.JPEG, 0, 0, bytes.length};
        check(Bex.jniInitWithBuffer(bytes, orientation, info) == 0, name + " bytes refused");
        if (bytes.length > 0) {
          File f = TestSupport.writeTemp("bad.jpg", bytes);
          check(Bex.jniInit(f.getPath(), orientation, new int[4]) == 0, name + " file refused");
          byte[] out = new byte[64];
          Image.jniGetYuv(f.getPath(), orientation, out);
          int[] jinfo = new int[3];
          Image.jniGetJpegInfo(f.getPath(), jinfo);
        }
      }
    }

    // Arguments of the constructors.
    check(Bex.jniInit(null, 0, new int[4]) == 0, "null path");
    check(Bex.jniInit(sample, 0, null) == 0, "null info");
    check(Bex.jniInit(sample, 0, new int[2]) == 0, "short info");
    check(Bex.jniInit("/nonexistent/x.jpg", 0, new int[4]) == 0, "missing file");
    check(Bex.jniInitWithBuffer(null, 0, new int[] {ImageFormat.JPEG, 0, 0, 10}) == 0, "null data");
    check(Bex.jniInitWithBuffer(good, 0, null) == 0, "null info array");
    check(Bex.jniInitWithBuffer(good, 0, new int[3]) == 0, "info without byte count");
    check(Bex.jniInitWithBuffer(good, 0, new int[] {ImageFormat.JPEG, 0, 0, good.length + 1})
        == 0, "JPEG count beyond the array");
    check(Bex.jniInitWithBuffer(good, 0, new int[] {ImageFormat.JPEG, 0, 0, -5}) == 0,
        "negative JPEG count");
    byte[] raw = new byte[640 * 480 * 2];
    check(Bex.jniInitWithBuffer(Arrays.copyOf(raw, raw.length - 1), 0,
        new int[] {ImageFormat.YUY2, 640, 480, 0}) == 0, "YUY2 array one byte short");
    check(Bex.jniInitWithBuffer(raw, 0, new int[] {ImageFormat.NV21, 640, 481, 0}) == 0,
        "odd NV21 height");
    check(Bex.jniInitWithBuffer(raw, 0, new int[] {ImageFormat.YUY2, 641, 480, 0}) == 0,
        "odd YUY2 width");
    check(Bex.jniInitWithBuffer(raw, 0, new int[] {ImageFormat.YUY2, -640, 480, 0}) == 0,
        "negative width");
    check(Bex.jniInitWithBuffer(raw, 0, new int[] {ImageFormat.YUY2, 0x40000000, 0x40000000, 0})
        == 0, "huge raw size");
    check(Bex.jniInitWithBuffer(raw, 0, new int[] {ImageFormat.NV21, 0, 480, 0}) == 0,
        "zero width");

    // Handle 0 everywhere.
    Bex.jniUninit(0);
    Bex.jniUpdateOriginalImage(0);
    Bex.jniInitProcessedImage(0);
    BexFace face = new BexFace();
    check(Bex.jniDetectFaces(0) == 0, "detect 0");
    check(Bex.jniGetFaceByIndex(0, 0, face) == 0, "getFace 0");
    check(Bex.jniAnalyzeFaces(0, 1, new BexFace[] {face}) == 0, "analyze 0");
    check(Bex.jniUpdateFace(0, face) == 0, "update 0");
    check(Bex.jniProcessFace(0, YUYV, 64, 64, face, new BexConfiguration()) == 0, "process 0");
    check(Bex.jniGetRecommendedConfigurations(0, face, new BexConfiguration()) == 0, "rec 0");
    check(Bex.jniGetWbGrade(0) == 0 && Bex.jniGetExposureGrade(0) == 0, "grades 0");
    check(Bex.jniPreprocess(0, new BexPreprocessConfiguration()) == 0, "preprocess 0");
    check(Image.jniSaveProcessedImage(0, "/tmp/x.jpg", 90) == -1, "save 0");
    check(Image.jniGetProcessedJpegData(0, new byte[10], 10, 90) == -1, "jpeg data 0");
    Image.jniGetProcessedImage(0, new byte[10]);
    Image.jniGetOriginalImage(0, new byte[10]);
    Image.jniDrawRawOnBitmap(0, 1, new Bitmap(4, 4, 4, 2), YUYV, 8, 8, 1);

    // A real handle with bad arguments.
    int[] info = new int[4];
    long h = Bex.jniInit(sample, 0, info);
    int w = info[1], ht = info[2], size = w * ht * 2;
    byte[] before = new byte[size];
    Image.jniGetOriginalImage(h, before);
    byte[] shortOut = new byte[size - 1];
    Arrays.fill(shortOut, (byte) 0x33);
    Image.jniGetProcessedImage(h, shortOut);
    check(allEqual(shortOut, (byte) 0x33), "short array not written");
    Image.jniGetOriginalImage(h, null);
    Image.jniGetProcessedImage(h, null);
    check(Image.jniGetProcessedJpegData(h, null, 100, 90) == -2, "null JPEG array");
    byte[] small = new byte[300];
    Arrays.fill(small, (byte) 0x44);
    check(Image.jniGetProcessedJpegData(h, small, 200, 90) == -2, "JPEG does not fit");
    check(allEqualFrom(small, 200, (byte) 0x44), "nothing past outSize");
    check(Image.jniGetProcessedJpegData(h, small, 301, 90) == -2, "outSize beyond the array");
    check(Image.jniGetProcessedJpegData(h, small, -1, 90) == -2, "negative outSize");
    check(Image.jniGetProcessedJpegData(h, new byte[size], size, -1) == -2, "negative quality");
    check(Image.jniSaveProcessedImage(h, null, 90) == -1, "null path");
    check(Image.jniSaveProcessedImage(h, "/nonexistent/dir/x.jpg", 90) == -1, "bad path");

    // Bitmaps of the wrong format or size, null, factor 0, sizes beyond the buffer.
    Bitmap rgba = new Bitmap(w, ht, 1, 4);
    Image.jniDrawRawOnBitmap(h, 1, rgba, YUYV, w, ht, 1);
    check(allEqual(rgba.pixels, (byte) 0), "RGBA bitmap not drawn");
    Bitmap tiny = new Bitmap(w / 2 - 1, ht / 2, 4, 2);
    Image.jniDrawRawOnBitmap(h, 1, tiny, YUYV, w, ht, 2);
    check(allEqual(tiny.pixels, (byte) 0), "too small bitmap not drawn");
    Image.jniDrawRawOnBitmap(h, 1, null, YUYV, w, ht, 2);
    Bitmap fits = new Bitmap(w, ht, 4, 2);
    Image.jniDrawRawOnBitmap(h, 0, fits, YUYV, w, ht, 0);
    Image.jniDrawRawOnBitmap(h, 0, fits, YUYV, w, ht, -3);
    Image.jniDrawRawOnBitmap(h, 0, fits, YUYV, w, ht + 2, 1);
    Image.jniDrawRawOnBitmap(h, 0, fits, YUYV, -w, ht, 1);
    check(allEqual(fits.pixels, (byte) 0), "bad sizes not drawn");
    Bitmap shortPixels = new Bitmap(w, ht, 4, 2);
    shortPixels.pixels = new byte[10];
    Image.jniDrawRawOnBitmap(h, 0, shortPixels, YUYV, w, ht, 1);

    // jniGetArgb and jniGetYuv with short or null arrays.
    int[] argb = new int[10];
    Image.jniGetArgb(new byte[8], YUYV, 4, 4, argb);
    check(allZero(argb), "short YUYV array not converted");
    Image.jniGetArgb(new byte[32], YUYV, 4, 4, new int[15]);
    Image.jniGetArgb(null, YUYV, 4, 4, argb);
    Image.jniGetArgb(new byte[32], YUYV, 4, 4, null);
    Image.jniGetArgb(new byte[32], 0x30100002, 4, 4, argb);
    check(allZero(argb), "other formats not converted");
    byte[] yuv = new byte[size - 1];
    Image.jniGetYuv(sample, 0, yuv);
    check(allEqual(yuv, (byte) 0), "short jniGetYuv array not written");
    Image.jniGetYuv(sample, 0, null);
    Image.jniGetYuv(null, 0, new byte[10]);
    Image.jniGetJpegInfo(null, new int[3]);
    Image.jniGetJpegInfo(sample, null);
    Image.jniGetJpegInfo(sample, new int[2]);

    // Null objects on the face and settings natives.
    check(Bex.jniGetFaceByIndex(h, 0, null) == 0, "null face");
    check(Bex.jniAnalyzeFaces(h, 1, null) == 0, "null face array");
    check(Bex.jniUpdateFace(h, null) == 0, "null update face");
    check(Bex.jniProcessFace(h, YUYV, w, ht, null, null) == 0, "null process args");
    check(Bex.jniGetRecommendedConfigurations(h, null, null) == 0, "null rec args");
    check(Bex.jniPreprocess(h, null) == 1, "null preprocess settings read as zero");

    byte[] after = new byte[size];
    Image.jniGetOriginalImage(h, after);
    check(Arrays.equals(before, after), "original untouched");
    Bex.jniUninit(h);
    System.exit(TestSupport.finish());
  }

  static void patchSize(byte[] jpeg, int width, int height) {
    for (int i = 2; i + 9 < jpeg.length; i++) {
      if ((jpeg[i] & 255) == 0xFF && ((jpeg[i + 1] & 255) == 0xC0 || (jpeg[i + 1] & 255) == 0xC2)) {
        jpeg[i + 5] = (byte) (height >> 8);
        jpeg[i + 6] = (byte) height;
        jpeg[i + 7] = (byte) (width >> 8);
        jpeg[i + 8] = (byte) width;
        return;
      }
    }
  }

  static boolean allEqual(byte[] a, byte v) {
    return allEqualFrom(a, 0, v);
  }

  static boolean allEqualFrom(byte[] a, int from, byte v) {
    for (int i = from; i < a.length; i++) if (a[i] != v) return false;
    return true;
  }

  static boolean allZero(int[] a) {
    for (int v : a) if (v != 0) return false;
    return true;
  }
}
