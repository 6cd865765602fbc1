package example;

import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;

/**
 * Opens a photo through the Java API of the face imaging library, finds its
 * faces, and writes the photo back as JPEG:
 * java example.ReencodePhoto IN.jpg OUT.jpg [quality]
 */
public class ReencodePhoto {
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
    int faces = Bex.jniDetectFaces(handle);
    System.out.printf("%d face(s) found%n", faces);
    for (int i = 0; i < faces; i++) {
      BexFace f = new BexFace();
      if (Bex.jniGetFaceByIndex(handle, i, f) != 1) continue;
      System.out.printf("  face %d: x %d, y %d, %d x %d%n", f.id, f.rcFace.left, f.rcFace.top,
          f.rcFace.width, f.rcFace.height);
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
