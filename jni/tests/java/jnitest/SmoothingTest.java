package jnitest;

import static jnitest.TestSupport.check;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import javax.imageio.ImageIO;

/**
 * Skin smoothing through the Java API: a detected face is processed with
 * smoothing at a middle level; the processed image changes inside the face
 * and nowhere far from it, and the JPEG written from it decodes.
 * Arguments: the sample photo, a file to write.
 */
public class SmoothingTest {
  static final int NV21 = 0x30100002;
  static final int YUYV = 0x20000001;

  static int luma(byte[] image, int format, int w, int x, int y) {
    return format == YUYV ? image[2 * (y * w + x)] & 255 : image[y * w + x] & 255;
  }

  public static void main(String[] args) throws IOException {
    int[] info = new int[4];
    long h = Bex.jniInit(args[0], 0, info);
    check(h != 0, "open sample");
    int format = info[0], w = info[1], ht = info[2];
    check(format == NV21 || format == YUYV, "a format the test reads (" + format + ")");
    byte[] before = new byte[w * ht * 2];
    Image.jniGetProcessedImage(h, before);

    check(Bex.jniDetectFaces(h) >= 1, "a face is found");
    BexFace face = new BexFace();
    check(Bex.jniGetFaceByIndex(h, 0, face) == 1, "face 0");

    BexConfiguration cfg = new BexConfiguration();
    cfg.skinSmoothingLevel = 128;
    cfg.skinSmoothingType = 1;
    cfg.skinSmoothingMode = 1;
    check(Bex.jniProcessFace(h, format, w, ht, face, cfg) == 1, "process with smoothing");
    byte[] after = new byte[before.length];
    Image.jniGetProcessedImage(h, after);

    int inside = 0, far = 0;
    int fx = face.rcFace.left, fy = face.rcFace.top, fw = face.rcFace.width, fh = face.rcFace.height;
    for (int y = 0; y < ht; y++) {
      for (int x = 0; x < w; x++) {
        if (luma(before, format, w, x, y) == luma(after, format, w, x, y)) continue;
        if (x >= fx && y >= fy && x < fx + fw && y < fy + fh) {
          inside++;
        } else if (x < fx - fw || y < fy - fh || x >= fx + 2 * fw || y >= fy + 2 * fh) {
          far++;
        }
      }
    }
    System.out.println("smoothing changed " + inside + " luma samples inside the face, " + far
        + " far from it");
    check(inside > 1000, "the face is smoothed");
    check(far == 0, "nothing far from the face changes");

    File out = File.createTempFile("bexjni_smoothed_", ".jpg");
    out.deleteOnExit();
    check(Image.jniSaveProcessedImage(h, out.getPath(), 90) == 0, "JPEG file written");
    BufferedImage decoded = ImageIO.read(out);
    check(decoded != null && decoded.getWidth() == w && decoded.getHeight() == ht,
        "the JPEG file decodes at the image's size");
    byte[] jpeg = new byte[w * ht * 3];
    int n = Image.jniGetProcessedJpegData(h, jpeg, jpeg.length, 90);
    check(n > 0, "JPEG bytes made (" + n + ")");
    if (n > 0) {
      BufferedImage fromBytes = ImageIO.read(new ByteArrayInputStream(jpeg, 0, n));
      check(fromBytes != null && fromBytes.getWidth() == w, "the JPEG bytes decode");
    }
    Bex.jniUninit(h);
    System.exit(TestSupport.finish());
  }
}
