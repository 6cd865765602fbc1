package example;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;
import com.lumetto.image.Point;

/**
 * Opens a photo through the Java API of the face imaging library, finds and
 * analyses its faces, processes each analysed face, and writes the photo
 * back as JPEG:
 * java example.ReencodePhoto IN.jpg OUT.jpg [quality]
 */
public class ReencodePhoto {
  /** Names of the effects, bit i of the applicable-effects mask being effect i. */
  static final String[] EFFECTS = {
    "skin smoothing", "eyes enhancement", "teeth whitening", "skin toning", "eyes enlargement",
    "deflash", "face slimming", "catchlight", "blush", "mascara", "eyeshadow", "lipstick",
    "eyeliner", "lip liner", "lip sharpening", "eye circles", "blemish removal"
  };

  static String points(BexFace f, int first, int last) {
    StringBuilder s = new StringBuilder();
    for (int k = first; k <= last; k++) {
      Point p = f.landmarks[k];
      s.append(k == first ? "" : " ").append(p.x).append(',').append(p.y);
    }
    return s.toString();
  }

  static String effects(int mask) {
    StringBuilder s = new StringBuilder();
    for (int i = 0; i < EFFECTS.length; i++) {
      if ((mask & (1 << i)) != 0) s.append(s.length() == 0 ? "" : ", ").append(EFFECTS[i]);
    }
    return s.length() == 0 ? "none" : s.toString();
  }

  public static void main(String[] args) {
    if (args.length < 2) {
      System.err.println("usage: ReencodePhoto IN.jpg OUT.jpg [quality]");
      System.exit(2);
    }
    int quality = args.length > 2 ? Integer.parseInt(args[2]) : 90;
    int[] info = new int[4];
    long handle = Bex.jniInit(args[0], 0, info);
    if (handle == 0) {
      System.err.println("cannot open " + args[0]);
      System.exit(1);
    }
    System.out.printf("%s: %d x %d%n", args[0], info[1], info[2]);
    int count = Bex.jniDetectFaces(handle);
    System.out.printf("%d face(s) found%n", count);
    BexFace[] faces = new BexFace[count];
    for (int i = 0; i < count; i++) {
      faces[i] = new BexFace();
      Bex.jniGetFaceByIndex(handle, i, faces[i]);
      BexFace f = faces[i];
      System.out.printf("  face %d: x %d, y %d, %d x %d%n", f.id, f.rcFace.left, f.rcFace.top,
          f.rcFace.width, f.rcFace.height);
    }

    // Analysis: landmarks, age and gender classes, the beautifier's per-face
    // analysis. Java sees the eye rings and the lips of each face and the
    // mask of the effects that apply to it.
    if (count > 0 && Bex.jniAnalyzeFaces(handle, count, faces) == 1) {
      System.out.println("analysis:");
      for (BexFace f : faces) {
        System.out.printf("  face %d%n", f.id);
        System.out.printf("    left eye ring (12-17):  %s%n", points(f, 12, 17));
        System.out.printf("    right eye ring (18-23): %s%n", points(f, 18, 23));
        System.out.printf("    outer lip (32-43):      %s%n", points(f, 32, 43));
        System.out.printf("    inner lip (62-67):      %s%n", points(f, 62, 67));
        System.out.printf("    applicable effects 0x%05x: %s%n", f.faceFeatures,
            effects(f.faceFeatures));
        System.out.println("    age and gender classes: kept by the engine behind its own"
            + " landmarks for the recommended settings; the Java API does not show them");
      }
    } else if (count > 0) {
      System.out.println("analysis refused");
    }

    // Processing with the analysed faces.
    BexConfiguration settings = new BexConfiguration();
    settings.skinSmoothingLevel = 128;
    settings.skinSmoothingType = 1;
    settings.skinSmoothingMode = 1;
    for (BexFace f : faces) {
      int done = Bex.jniProcessFace(handle, info[0], info[1], info[2], f, settings);
      System.out.printf("face %d processed with skin smoothing at level %d: %s%n", f.id,
          settings.skinSmoothingLevel, done == 1 ? "passed on" : "refused");
    }

    int result = Image.jniSaveProcessedImage(handle, args[1], quality);
    Bex.jniUninit(handle);
    if (result != 0) {
      System.err.println("cannot write " + args[1] + " (" + result + ")");
      System.exit(1);
    }
    System.out.printf("written to %s at quality %d%n", args[1], quality);
  }
}
