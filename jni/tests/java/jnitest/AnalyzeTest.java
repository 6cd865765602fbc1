package jnitest;

import static jnitest.TestSupport.check;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Point;

/**
 * Face analysis through the Java API: a photo's faces are detected and
 * analysed, one landmark is edited and handed back, and the face is
 * processed. Java sees only the eye rings and the outer and inner lip; bad
 * arguments are refused with 0.
 */
public class AnalyzeTest {
  static boolean editable(int k) {
    return (k >= 12 && k <= 23) || (k >= 32 && k <= 43) || (k >= 62 && k <= 67);
  }

  public static void main(String[] args) {
    int[] info = new int[4];
    long h = Bex.jniInit(args[0], 0, info);
    check(h != 0, "open sample");
    int format = info[0], w = info[1], ht = info[2];
    int n = Bex.jniDetectFaces(h);
    check(n >= 1, "the sample photo's face is found (" + n + ")");
    BexFace[] faces = new BexFace[n];
    for (int i = 0; i < n; i++) {
      faces[i] = new BexFace();
      check(Bex.jniGetFaceByIndex(h, i, faces[i]) == 1, "face " + i);
    }

    // A face that was never analysed holds no landmarks to update.
    check(n == 0 || Bex.jniUpdateFace(h, faces[0]) == 0, "update before analysis refused");

    // Refusals before the analysis runs: nothing is analysed.
    check(Bex.jniAnalyzeFaces(0, n, faces) == 0, "handle 0 refused");
    check(Bex.jniAnalyzeFaces(h, n + 1, faces) == 0, "count past the faces refused");
    check(Bex.jniAnalyzeFaces(h, -1, faces) == 0, "negative count refused");
    check(n == 0 || Bex.jniAnalyzeFaces(h, n, null) == 0, "null array refused");
    check(n == 0 || Bex.jniAnalyzeFaces(h, n, new BexFace[n - 1]) == 0, "short array refused");
    check(n == 0 || Bex.jniAnalyzeFaces(h, 1, new BexFace[1]) == 0, "null element refused");
    BexFace stranger = new BexFace();
    stranger.id = 9999;
    check(Bex.jniAnalyzeFaces(h, 1, new BexFace[] {stranger}) == 0, "unknown id refused");
    check(faces.length == 0 || faces[0].faceFeatures == 0, "nothing analysed yet");

    // The analysis of every face.
    check(Bex.jniAnalyzeFaces(h, n, faces) == 1, "analyse");
    for (BexFace f : faces) {
      check(f.faceFeatures != 0, "face " + f.id + " has applicable effects");
      boolean someSet = false;
      for (int k = 0; k < BexFace.LANDMARK_COUNT; k++) {
        Point p = f.landmarks[k];
        if (!editable(k)) {
          check(p.x == 0 && p.y == 0, "landmark " + k + " of face " + f.id + " is zero");
        } else if (p.x != 0 || p.y != 0) {
          someSet = true;
        }
      }
      check(someSet, "face " + f.id + " shows its eye and lip landmarks");
    }
    // Count 0 analyses every face again with the points they hold.
    check(Bex.jniAnalyzeFaces(h, 0, new BexFace[0]) == 1, "count 0 analyses");

    // Edit one lip point and hand it back; the record shows it.
    BexFace f0 = faces[0];
    int oldX = f0.landmarks[35].x;
    f0.landmarks[35].x = oldX + 3;
    check(Bex.jniUpdateFace(h, f0) == 1, "update");
    BexFace again = new BexFace();
    check(Bex.jniGetFaceByIndex(h, 0, again) == 1, "face 0 again");
    check(again.landmarks[35].x == oldX + 3, "the edited point reached the face record");
    check(again.landmarks[34].x == f0.landmarks[34].x, "other points kept");

    // Update refusals: unknown id, null face, missing or short landmark arrays.
    check(Bex.jniUpdateFace(h, stranger) == 0, "update of an unknown id refused");
    check(Bex.jniUpdateFace(h, null) == 0, "update of a null face refused");
    check(Bex.jniUpdateFace(0, f0) == 0, "update with handle 0 refused");
    BexFace broken = new BexFace();
    broken.id = f0.id;
    broken.landmarks = null;
    check(Bex.jniUpdateFace(h, broken) == 0, "null landmark array refused");
    broken.landmarks = new Point[10];
    check(Bex.jniUpdateFace(h, broken) == 0, "short landmark array refused");
    broken.landmarks = new Point[BexFace.LANDMARK_COUNT];
    check(Bex.jniUpdateFace(h, broken) == 0, "landmark array with null points refused");
    check(Bex.jniGetFaceByIndex(h, 0, again) == 1 && again.landmarks[35].x == oldX + 3,
        "refused updates wrote nothing");

    // Processing takes the analysed faces and the edited point.
    BexConfiguration some = new BexConfiguration();
    some.lipstickLevel = 80;
    some.lipstickColor.r = 200;
    some.teethWhiteningLevel = 60;
    some.catchlightLevel = 100;
    some.catchlightType = 1;
    check(Bex.jniProcessFace(h, format, w, ht, f0, some) == 1, "process the analysed face");
    Bex.jniUninit(h);
    check(Bex.jniAnalyzeFaces(h, n, faces) == 0, "released handle refused");
    check(Bex.jniUpdateFace(h, f0) == 0, "update on a released handle refused");
    System.exit(TestSupport.finish());
  }
}
