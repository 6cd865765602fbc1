package jnitest;

import static jnitest.TestSupport.check;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;
import java.util.Arrays;

/**
 * Face processing through the Java API: a photo is opened, its face found,
 * settings applied. The native returns 1 whenever the beautifier was reached;
 * effects that do not change the image leave it byte for byte as it was.
 */
public class ProcessTest {
  public static void main(String[] args) {
    int[] info = new int[4];
    long h = Bex.jniInit(args[0], 0, info);
    check(h != 0, "open sample");
    int format = info[0], w = info[1], ht = info[2];
    byte[] before = new byte[w * ht * 2];
    Image.jniGetProcessedImage(h, before);

    int n = Bex.jniDetectFaces(h);
    check(n >= 1, "the sample photo's face is found (" + n + ")");
    BexFace face = new BexFace();
    check(n >= 1 && Bex.jniGetFaceByIndex(h, 0, face) == 1, "face 0");

    // Every level 0: the beautifier runs and nothing changes.
    BexConfiguration none = new BexConfiguration();
    check(Bex.jniProcessFace(h, format, w, ht, face, none) == 1, "process with every level 0");
    byte[] after = new byte[before.length];
    Image.jniGetProcessedImage(h, after);
    check(Arrays.equals(before, after), "image unchanged with every level 0");

    // Settings asked for: the call is passed on and returns 1.
    BexConfiguration some = new BexConfiguration();
    some.skinSmoothingLevel = 120;
    some.skinSmoothingType = 1;
    some.skinSmoothingMode = 1;
    some.lipstickLevel = 80;
    some.lipstickColor.r = 200;
    some.teethWhiteningLevel = 60;
    check(Bex.jniProcessFace(h, format, w, ht, face, some) == 1, "process with settings");

    // Refusals: wrong size, unknown face id, no settings, handle 0.
    check(Bex.jniProcessFace(h, format, w + 2, ht, face, none) == 0, "wrong size refused");
    BexFace stranger = new BexFace();
    stranger.id = 9999;
    check(Bex.jniProcessFace(h, format, w, ht, stranger, none) == 0, "unknown id refused");
    check(Bex.jniProcessFace(h, format, w, ht, null, none) == 0, "null face refused");
    check(Bex.jniProcessFace(h, format, w, ht, face, null) == 0, "null settings refused");
    check(Bex.jniProcessFace(0, format, w, ht, face, none) == 0, "handle 0 refused");
    Bex.jniUninit(h);
    System.exit(TestSupport.finish());
  }
}
