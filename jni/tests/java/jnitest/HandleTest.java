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

/** Handles over JPEG files, JPEG bytes and camera buffers, and the image output natives. */
public class HandleTest {
  static final int YUYV = 0x20000001;
  static final int NV21 = 0x30100002;

  public static void main(String[] args) throws Exception {
    String sample = args[0];
    File odd = new File(args[1]);
    for (String path : new String[] {sample, odd.getPath()}) {
      for (int orientation : new int[] {0, 90, 270, 180}) {
        fileAndBytesAgree(path, orientation);
      }
    }
    jpegInfoAndGetYuv(odd.getPath());
    cameraBuffers();
    roundTrip(sample);
    bitmapAndArgb();
    laterStagesRefuse(sample);
    System.exit(TestSupport.finish());
  }

  static byte[] original(long handle, int bytes) {
    byte[] out = new byte[bytes];
    Image.jniGetOriginalImage(handle, out);
    return out;
  }

  // jniInit on the file and jniInitWithBuffer on its bytes give the same image.
  static void fileAndBytesAgree(String path, int orientation) throws Exception {
    String what = path + " at " + orientation;
    int[] info = new int[4];
    long a = Bex.jniInit(path, orientation, info);
    check(a != 0, "jniInit " + what);
    byte[] jpeg = TestSupport.read(path);
    int[] binfo = {ImageFormat.JPEG, 0, 0, jpeg.length};
    long b = Bex.jniInitWithBuffer(jpeg, orientation, binfo);
    check(b != 0, "jniInitWithBuffer " + what);
    check(info[0] == YUYV && binfo[0] == YUYV, "format " + what);
    check(info[1] == binfo[1] && info[2] == binfo[2], "size " + what);
    check(binfo[3] == info[1] * info[2] * 2, "buffer size " + what);
    check(info[1] % 2 == 0 && info[2] % 2 == 0, "even size " + what);
    int bytes = info[1] * info[2] * 2;
    byte[] fa = original(a, bytes), fb = original(b, bytes);
    check(Arrays.equals(fa, fb), "same pixels " + what);
    byte[] pa = new byte[bytes];
    Image.jniGetProcessedImage(a, pa);
    check(Arrays.equals(fa, pa), "processed starts as original " + what);
    if (orientation == 0 || orientation == 90) {
      // jniGetYuv keeps the stored height; for even heights it matches.
      int[] jinfo = new int[3];
      Image.jniGetJpegInfo(path, jinfo);
      if (jinfo[2] % 2 == 0) {
        byte[] y = new byte[bytes];
        Image.jniGetYuv(path, orientation, y);
        check(Arrays.equals(y, fa), "jniGetYuv agrees " + what);
      }
    }
    Bex.jniUninit(a);
    Bex.jniUninit(b);
  }

  static void jpegInfoAndGetYuv(String odd) {
    int[] info = new int[3];
    Image.jniGetJpegInfo(odd, info);
    check(info[0] == YUYV && info[1] == 640 && info[2] == 481, "jniGetJpegInfo 641x481");
    byte[] out = new byte[2 * 640 * 481 + 4];
    Arrays.fill(out, (byte) 0x5A);
    Image.jniGetYuv(odd, 0, out);
    check(out[2 * 640 * 481] == 0x5A && out[2 * 640 * 481 + 3] == 0x5A, "jniGetYuv stays in bounds");
    int[] hinfo = new int[4];
    long h = Bex.jniInit(odd, 0, hinfo);
    check(hinfo[1] == 640 && hinfo[2] == 480, "handle drops the odd row");
    byte[] first = original(h, 640 * 480 * 2);
    check(Arrays.equals(Arrays.copyOf(out, 640 * 480 * 2), first), "rows agree with the handle");
    Bex.jniUninit(h);
  }

  static void cameraBuffers() {
    byte[] yuy2 = new byte[640 * 480 * 2];
    for (int i = 0; i < yuy2.length; i++) yuy2[i] = (byte) (i * 7);
    int[] info = {ImageFormat.YUY2, 640, 480, 0};
    long h = Bex.jniInitWithBuffer(yuy2, 0, info);
    check(h != 0 && info[0] == YUYV && info[3] == 614400, "YUY2 640x480");
    check(Arrays.equals(original(h, yuy2.length), yuy2), "YUY2 bytes copied");
    Bex.jniUninit(h);
    // Orientation 90: 480 x 640 over the same bytes.
    info = new int[] {ImageFormat.YUY2, 640, 480, 0};
    h = Bex.jniInitWithBuffer(yuy2, 90, info);
    check(h != 0 && info[3] == 614400, "YUY2 at 90");
    byte[] jpeg = new byte[1 << 20];
    int n = Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 90);
    check(n > 0, "JPEG of the turned handle");
    int[] back = {ImageFormat.JPEG, 0, 0, n};
    long h2 = Bex.jniInitWithBuffer(jpeg, 0, back);
    check(back[1] == 480 && back[2] == 640, "turned handle is 480 x 640");
    Bex.jniUninit(h2);
    Bex.jniUninit(h);

    byte[] nv21 = new byte[460800];
    info = new int[] {ImageFormat.NV21, 640, 480, 0};
    h = Bex.jniInitWithBuffer(nv21, 0, info);
    check(h != 0 && info[0] == NV21 && info[3] == 460800, "NV21 640x480");
    check(Image.jniSaveProcessedImage(h, "/tmp/never-written.jpg", 90) == -1, "NV21 not saved");
    check(!new File("/tmp/never-written.jpg").exists(), "no file written");
    check(Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 90) == -1, "NV21 no JPEG bytes");
    Bex.jniUninit(h);
    info = new int[] {12345, 640, 480, 0};
    h = Bex.jniInitWithBuffer(nv21, 0, info);
    check(h != 0 && info[0] == NV21, "unknown code taken as NV21");
    Bex.jniUninit(h);
    info = new int[] {ImageFormat.YV12, 640, 480, 0};
    check(Bex.jniInitWithBuffer(nv21, 0, info) == 0, "YV12 refused");
  }

  static void roundTrip(String sample) throws Exception {
    int[] info = new int[4];
    long h = Bex.jniInit(sample, 0, info);
    int w = info[1], ht = info[2];
    byte[] orig = original(h, w * ht * 2);
    byte[] jpeg = new byte[w * ht * 3];
    int n = Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 75);
    check(n > 0, "JPEG bytes at quality 75");
    int[] back = {ImageFormat.JPEG, 0, 0, n};
    long h2 = Bex.jniInitWithBuffer(jpeg, 0, back);
    check(back[1] == w && back[2] == ht, "round trip keeps the size");
    byte[] again = original(h2, w * ht * 2);
    double se = 0;
    for (int i = 0; i < w * ht; i++) {
      double d = (orig[2 * i] & 255) - (again[2 * i] & 255);
      se += d * d;
    }
    double psnr = 10 * Math.log10(255.0 * 255.0 / (se / (w * ht)));
    System.out.printf("round trip luma PSNR at quality 75: %.2f dB%n", psnr);
    check(psnr > 35, "round trip stays close");
    // The file output and the bytes agree.
    File out = File.createTempFile("bexjni_", "_saved.jpg");
    out.deleteOnExit();
    check(Image.jniSaveProcessedImage(h, out.getPath(), 75) == 0, "saved");
    byte[] saved = TestSupport.read(out.getPath());
    check(Arrays.equals(saved, Arrays.copyOf(jpeg, n)), "file equals bytes");
    // Two qualities give different sizes.
    int n20 = Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 20);
    int n95 = Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 95);
    check(n20 > 0 && n95 > n20, "quality changes the size");
    check(Image.jniSaveProcessedImage(h, out.getPath(), 101) == -2, "quality 101 refused");
    // Buffer copies between original and processed.
    Bex.jniUpdateOriginalImage(h);
    Bex.jniInitProcessedImage(h);
    check(Arrays.equals(original(h, w * ht * 2), orig), "copies keep the image");
    Bex.jniUninit(h2);
    Bex.jniUninit(h);
  }

  static int rgb565(int argb) {
    int r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  }

  static void bitmapAndArgb() {
    byte[] yuy2 = new byte[640 * 480 * 2];
    for (int i = 0; i < yuy2.length; i++) yuy2[i] = (byte) ((i * 13) ^ (i >> 9));
    int[] info = {ImageFormat.YUY2, 640, 480, 0};
    long h = Bex.jniInitWithBuffer(yuy2, 0, info);
    int[] argb = new int[640 * 480];
    Image.jniGetArgb(yuy2, YUYV, 640, 480, argb);
    // Y 128, U = V = 128 is gray 128.
    int[] gray = new int[2];
    Image.jniGetArgb(new byte[] {(byte) 128, (byte) 128, (byte) 128, (byte) 128}, YUYV, 2, 1, gray);
    check(gray[0] == 0xFF808080 && gray[1] == 0xFF808080, "gray converts to 128");
    Bitmap bitmap = new Bitmap(320, 240, 4, 2);
    Image.jniDrawRawOnBitmap(h, 1, bitmap, YUYV, 640, 480, 2);
    boolean same = true;
    for (int r = 0; r < 240 && same; r++) {
      for (int c = 0; c < 320; c++) {
        int px = (bitmap.pixels[2 * (r * 320 + c)] & 255) | ((bitmap.pixels[2 * (r * 320 + c) + 1] & 255) << 8);
        // Even source columns: their own pair's chroma, as jniGetArgb.
        if (px != rgb565(argb[(2 * r) * 640 + 2 * c])) {
          same = false;
          break;
        }
      }
    }
    check(same, "bitmap at factor 2 matches the ARGB conversion");
    Bex.jniUninit(h);
  }

  static void laterStagesRefuse(String sample) {
    int[] info = new int[4];
    long h = Bex.jniInit(sample, 0, info);
    // No detection on this handle: it holds no face record.
    BexFace face = new BexFace();
    check(Bex.jniGetFaceByIndex(h, 0, face) == 0, "no face record");
    check(Bex.jniAnalyzeFaces(h, 1, new BexFace[] {face}) == 0, "nothing to analyse");
    check(Bex.jniUpdateFace(h, face) == 0, "nothing to update");
    check(Bex.jniProcessFace(h, YUYV, info[1], info[2], face, new BexConfiguration()) == 0,
        "no face to process");
    check(Bex.jniProcessFace(h, YUYV, info[1] - 1, info[2], face, new BexConfiguration()) == 0,
        "wrong size");
    check(Bex.jniGetRecommendedConfigurations(h, face, new BexConfiguration()) == 0,
        "no face to recommend for");
    check(Bex.jniGetWbGrade(h) == -1 && Bex.jniGetExposureGrade(h) == -1, "no grades yet");
    BexPreprocessConfiguration pre = new BexPreprocessConfiguration();
    check(Bex.jniPreprocess(h, pre) == 1, "preprocess runs");
    byte[] p = new byte[info[1] * info[2] * 2];
    Image.jniGetProcessedImage(h, p);
    check(Arrays.equals(p, original(h, p.length)), "failed preprocess leaves the original");
    Bex.jniUninit(h);
  }
}
