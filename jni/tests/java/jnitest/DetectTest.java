package jnitest;

import static jnitest.TestSupport.check;

import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexFace;
import java.util.Arrays;

/** Face detection through the handle and the copy of one face into Java. */
public class DetectTest {
  public static void main(String[] args) throws Exception {
    photo(args[0]);
    cameraBuffers();
    System.exit(TestSupport.finish());
  }

  static BexFace marked() {
    BexFace f = new BexFace();
    f.id = -5;
    f.rcFace.left = -5;
    f.ptMouth.x = -5;
    f.faceFeatures = -5;
    f.landmarks[0].x = -5;
    return f;
  }

  static boolean untouched(BexFace f) {
    return f.id == -5 && f.rcFace.left == -5 && f.ptMouth.x == -5 && f.faceFeatures == -5
        && f.landmarks[0].x == -5;
  }

  // The count the native returns is the number of face records the handle
  // holds: every index below it copies a face, the others are refused.
  static void photo(String sample) {
    int[] info = new int[4];
    long h = Bex.jniInit(sample, 0, info);
    check(h != 0, "open sample");
    int w = info[1], ht = info[2];
    int n = Bex.jniDetectFaces(h);
    check(n >= 0, "face count " + n);
    System.out.println("faces on the sample photo: " + n);
    int[] ids = new int[n];
    long previousArea = Long.MAX_VALUE;
    for (int i = 0; i < n; i++) {
      BexFace f = marked();
      check(Bex.jniGetFaceByIndex(h, i, f) == 1, "face " + i);
      ids[i] = f.id;
      check(f.rcFace.left >= 0 && f.rcFace.top >= 0 && f.rcFace.width > 0
          && f.rcFace.height > 0 && f.rcFace.left + f.rcFace.width <= w + 2
          && f.rcFace.top + f.rcFace.height <= ht + 2, "face " + i + " inside the photo");
      long area = (long) f.rcFace.width * f.rcFace.height;
      check(area <= previousArea, "faces by decreasing area");
      previousArea = area;
      check(f.faceFeatures == 0, "not analysed yet");
      check(f.landmarks[0].x == -5, "landmarks left alone before analysis");
    }
    Arrays.sort(ids);
    for (int i = 0; i < n; i++) check(ids[i] == i + 1, "ids 1.." + n);
    for (int index : new int[] {n, n + 1, -1, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
      BexFace f = marked();
      check(Bex.jniGetFaceByIndex(h, index, f) == 0, "index " + index + " refused");
      check(untouched(f), "index " + index + " leaves the face");
    }
    // A second detection replaces the records with the same result.
    check(Bex.jniDetectFaces(h) == n, "detect again");
    if (n > 0) check(Bex.jniGetFaceByIndex(h, 0, null) == 0, "null face");
    Bex.jniUninit(h);
    check(Bex.jniDetectFaces(0) == 0, "handle 0");
    check(Bex.jniGetFaceByIndex(0, 0, marked()) == 0, "getFace on handle 0");
  }

  // Camera buffers: a plain grey frame has no face; a frame below 64 pixels
  // is refused; either way the handle keeps no face.
  static void cameraBuffers() {
    int[][] sizes = {{640, 480}, {62, 480}, {640, 62}};
    for (int[] s : sizes) {
      byte[] yuy2 = new byte[s[0] * s[1] * 2];
      Arrays.fill(yuy2, (byte) 128);
      int[] info = {ImageFormat.YUY2, s[0], s[1], 0};
      long h = Bex.jniInitWithBuffer(yuy2, 0, info);
      check(h != 0, "open " + s[0] + "x" + s[1]);
      check(Bex.jniDetectFaces(h) == 0, "no face on " + s[0] + "x" + s[1]);
      BexFace f = marked();
      check(Bex.jniGetFaceByIndex(h, 0, f) == 0 && untouched(f), "no record " + s[0] + "x" + s[1]);
      Bex.jniUninit(h);
    }
    // NV21 reaches the detector through its two planes.
    byte[] nv21 = new byte[640 * 480 * 3 / 2];
    Arrays.fill(nv21, (byte) 128);
    int[] info = {ImageFormat.NV21, 640, 480, 0};
    long h = Bex.jniInitWithBuffer(nv21, 90, info);
    check(h != 0, "open NV21");
    check(Bex.jniDetectFaces(h) == 0, "no face on NV21 grey");
    Bex.jniUninit(h);
  }
}
