package example;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;
import com.lumetto.image.Point;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * Opens a photo through the Java API of the face imaging library, finds and
 * analyses its faces, removes blemishes, smooths the skin, tones it a little
 * lighter, sharpens the lips, enlarges the eyes, slims the face and lightens
 * the circles under the eyes (each at a middle level) on every face, and
 * writes the result as JPEG:
 * java example.ReencodePhoto IN.jpg OUT.jpg [quality]
 *
 * The engine's result of each processing call is only written to the
 * library's log; when the log goes to a file (BEX_PLATFORM_LOG_FILE), the
 * example reads the result back from it.
 */
public class ReencodePhoto {
  static final int SMOOTHING_LEVEL = 128;
  static final int BLEMISH_LEVEL = 128;
  static final int TONING_LEVEL = 128;
  static final int LIP_SHARPENING_LEVEL = 128;
  static final int WARP_LEVEL = 128;
  static final int EYE_CIRCLES_LEVEL = 128;
  static final int NV21 = 0x30100002;
  static final int YUYV = 0x20000001;
  /** Names of the effects, bit i of the applicable-effects mask being effect i. */
  static final String[] EFFECTS = {
    "skin smoothing", "eyes enhancement", "teeth whitening", "skin toning", "eyes enlargement",
    "deflash", "face slimming", "catchlight", "blush", "mascara", "eyeshadow", "lipstick",
    "eyeliner", "lip liner", "lip sharpening", "eye circles", "blemish removal"
  };

  public static void main(String[] args) throws IOException {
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
    int format = info[0], width = info[1], height = info[2];
    System.out.printf("%s: %d x %d%n", args[0], width, height);
    String log = System.getenv("BEX_PLATFORM_LOG_FILE");
    int count = Bex.jniDetectFaces(handle);
    System.out.printf("%d face(s) found%n", count);
    BexFace[] faces = new BexFace[count];
    for (int i = 0; i < count; i++) {
      faces[i] = new BexFace();
      Bex.jniGetFaceByIndex(handle, i, faces[i]);
      BexFace f = faces[i];
      System.out.printf("  face %d: x %d, y %d, %d x %d; eyes (%d, %d) and (%d, %d); mouth (%d, %d)%n",
          f.id, f.rcFace.left, f.rcFace.top, f.rcFace.width, f.rcFace.height, f.ptLeftEye.x,
          f.ptLeftEye.y, f.ptRightEye.x, f.ptRightEye.y, f.ptMouth.x, f.ptMouth.y);
    }

    // Analysis: landmarks, age and gender classes and the beautifier's
    // per-face analysis. Java sees the eye rings and the lips of each face
    // and the mask of the effects that apply to it.
    if (count > 0 && Bex.jniAnalyzeFaces(handle, count, faces) == 1) {
      String status = log == null ? "in the library log" : lastStatus(log, "analyzeFace status = ");
      System.out.printf("analysis: engine result %s%n", status);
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
      System.out.println("analysis refused: the faces are processed as detected");
    }

    BexConfiguration cfg = new BexConfiguration();
    cfg.skinSmoothingLevel = SMOOTHING_LEVEL;
    cfg.skinSmoothingType = 1;
    cfg.skinSmoothingMode = 1;
    cfg.blemishLevel = BLEMISH_LEVEL;
    // Toning type 2: a mild lift of the luma, chroma a little toward neutral,
    // around the faces.
    cfg.skinToningLevel = TONING_LEVEL;
    cfg.skinToningType = 2;
    cfg.skinToningMode = 1;
    cfg.lipsharpeningLevel = LIP_SHARPENING_LEVEL;
    cfg.lipsharpeningType = 2;
    cfg.eyesEnlargementLevel = WARP_LEVEL;
    cfg.faceSlimmingLevel = WARP_LEVEL;
    cfg.eyeCirclesLevel = EYE_CIRCLES_LEVEL;
    byte[] before = new byte[width * height * 2];
    byte[] after = new byte[before.length];
    for (BexFace f : faces) {
      Image.jniGetProcessedImage(handle, before);
      int ran = Bex.jniProcessFace(handle, format, width, height, f, cfg);
      Image.jniGetProcessedImage(handle, after);
      int changed = changedLuma(before, after, format, width, height, f);
      String status = log == null ? "in the library log" : lastStatus(log, "processFace status = ");
      System.out.printf("  face %d, blemish removal, skin smoothing, skin toning and lip"
          + " sharpening at levels %d, %d, %d and %d, eyes enlargement and face slimming at %d,"
          + " eye circles at %d: %s, engine result %s, %d luma samples of the face changed%n",
          f.id, BLEMISH_LEVEL, SMOOTHING_LEVEL, TONING_LEVEL, LIP_SHARPENING_LEVEL, WARP_LEVEL,
          EYE_CIRCLES_LEVEL, ran == 1 ? "ran" : "refused", status, changed);
    }
    int result = Image.jniSaveProcessedImage(handle, args[1], quality);
    Bex.jniUninit(handle);
    if (result != 0) {
      System.err.println("cannot write " + args[1] + " (" + result + ")");
      System.exit(1);
    }
    System.out.printf("written to %s at quality %d%n", args[1], quality);
  }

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

  // Luma samples inside the face rectangle that differ.
  static int changedLuma(byte[] a, byte[] b, int format, int width, int height, BexFace f) {
    int n = 0;
    int x1 = Math.min(f.rcFace.left + f.rcFace.width, width);
    int y1 = Math.min(f.rcFace.top + f.rcFace.height, height);
    for (int y = Math.max(f.rcFace.top, 0); y < y1; y++) {
      for (int x = Math.max(f.rcFace.left, 0); x < x1; x++) {
        int k = format == YUYV ? 2 * (y * width + x) : y * width + x;
        if (a[k] != b[k]) n++;
      }
    }
    return n;
  }

  // The engine's result of the last call of a kind, as the library logged
  // it ("processFace status = N" or "analyzeFace status = N"): 0 done, 99
  // partly applied (an effect found nothing to work on), 97 nothing found to
  // work on, negative a failure.
  static String lastStatus(String logFile, String prefix) throws IOException {
    List<String> lines = Files.readAllLines(Path.of(logFile), StandardCharsets.UTF_8);
    for (int i = lines.size() - 1; i >= 0; i--) {
      int at = lines.get(i).indexOf(prefix);
      if (at >= 0) return lines.get(i).substring(at + prefix.length()).trim();
    }
    return "not logged";
  }
}
