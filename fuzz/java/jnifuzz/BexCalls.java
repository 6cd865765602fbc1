package jnifuzz;

import android.graphics.Bitmap;
import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.beautify.BexPreprocessConfiguration;
import com.lumetto.image.Image;
import com.lumetto.image.Point;
import com.lumetto.image.Rgb;
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Every native of the face imaging library with random and boundary
 * arguments: live handles (opened from the sample photos, from damaged
 * copies of them and from raw camera bytes), handle 0, released handles and
 * made-up values; Java objects with null or short fields; arrays and bitmaps
 * of every size. Besides surviving, each call keeps the promises that hold
 * whatever the arguments: the refusal value for a handle that is not live,
 * caller arrays that a refused call leaves as they were, result ranges.
 */
final class BexCalls {
  static final int COUNT = 22;
  static final int YUYV = 0x20000001;
  static final int NV21 = 0x30100002;
  static final int MAX_LIVE = 6;

  /** A live handle with what its constructor reported. */
  static final class Live {
    final long handle;
    final int format;
    final int width;
    final int height;
    final int size;
    int faces;

    Live(long handle, int format, int width, int height, int size) {
      this.handle = handle;
      this.format = format;
      this.width = width;
      this.height = height;
      this.size = size;
    }
  }

  private final Args a;
  private final Fuzz.Checker check;
  private final List<Live> live = new ArrayList<>();
  private final List<Long> released = new ArrayList<>();
  private final List<byte[]> jpegs = new ArrayList<>();
  private final List<String> readPaths = new ArrayList<>();
  private final File work;
  private final int samples;
  private int outputs;
  // What the batch reached, for its summary line.
  int liveCalls, opened, facesFound, processed, analysed, encoded;

  BexCalls(Args a, Fuzz.Checker check, List<String> samples, File work) throws IOException {
    this.a = a;
    this.check = check;
    this.work = work;
    this.samples = samples.size();
    for (String s : samples) {
      byte[] jpeg = Files.readAllBytes(new File(s).toPath());
      jpegs.add(jpeg);
      readPaths.add(s);
    }
    // Damaged copies and files that are no JPEG at all.
    byte[] first = jpegs.get(0);
    addFile("truncated.jpg", Arrays.copyOf(first, first.length / 3));
    byte[] corrupt = first.clone();
    for (int i = first.length / 4; i < first.length / 4 + 200 && i < corrupt.length; i++) {
      corrupt[i] = (byte) (i * 13);
    }
    addFile("corrupt.jpg", corrupt);
    addFile("empty.jpg", new byte[0]);
    addFile("garbage.bin", a.bytes(3000));
    byte[] header = Arrays.copyOf(first, Math.min(first.length, 700));
    addFile("header_only.jpg", header);
    new File(work, "folder.jpg").mkdir();
    readPaths.add(new File(work, "folder.jpg").getPath());
    readPaths.add(new File(work, "missing.jpg").getPath());
    readPaths.add("");
    readPaths.add("/nonexistent/dir/x.jpg");
    readPaths.add("x".repeat(5000));
    readPaths.add(new File(work, "n\u00e4me \u65e5\u672c.jpg").getPath());
  }

  private void addFile(String name, byte[] bytes) throws IOException {
    File f = new File(work, name);
    Files.write(f.toPath(), bytes);
    readPaths.add(f.getPath());
    jpegs.add(bytes);
  }

  // ---- Arguments ---------------------------------------------------------

  private Live anyLive() {
    return live.isEmpty() ? null : live.get(a.rnd.nextInt(live.size()));
  }

  /** A handle and, for a live one, its record (null otherwise). */
  private Object[] handle() {
    int k = a.rnd.nextInt(100);
    if (k < 70 && !live.isEmpty()) {
      // Handles with faces first: most natives have work only there.
      List<Live> withFaces = new ArrayList<>();
      for (Live l : live) if (l.faces > 0) withFaces.add(l);
      Live l = !withFaces.isEmpty() && a.chance(60)
          ? withFaces.get(a.rnd.nextInt(withFaces.size())) : anyLive();
      return new Object[] {l.handle, l};
    }
    if (k < 75 && !released.isEmpty()) {
      return new Object[] {released.get(a.rnd.nextInt(released.size())), null};
    }
    if (k < 85) return new Object[] {0L, null};
    long bogus;
    do {
      bogus = a.chance(50) ? a.anyLong() : maxHandle() + 1 + a.rnd.nextInt(3);
    } while (isLive(bogus));
    return new Object[] {bogus, null};
  }

  private long maxHandle() {
    long m = 0;
    for (Live l : live) m = Math.max(m, l.handle);
    for (long r : released) m = Math.max(m, r);
    return m;
  }

  private boolean isLive(long h) {
    for (Live l : live) if (l.handle == h) return true;
    return false;
  }

  private String readPath() {
    return a.chance(5) ? null : a.pick(readPaths.toArray(new String[0]));
  }

  private String writePath() {
    switch (a.rnd.nextInt(10)) {
      case 0:
        return null;
      case 1:
        return "";
      case 2:
        return "/nonexistent/dir/out.jpg";
      case 3:
        return work.getPath();  // a folder
      default:
        return new File(work, "out" + (outputs++ % 4) + ".jpg").getPath();
    }
  }

  private int orientation() {
    return a.chance(70) ? a.pick(new int[] {0, 90, 180, 270, -90}) : a.anyInt();
  }

  private BexFace face(Live l) {
    if (a.chance(5)) return null;
    BexFace f = new BexFace();
    int faces = l != null ? l.faces : 0;
    f.id = a.chance(80) ? (faces > 0 ? 1 + a.rnd.nextInt(faces) : a.rnd.nextInt(3))
                        : a.anyInt();
    int w = l != null ? l.width : 640, h = l != null ? l.height : 480;
    Point[] points = {f.ptLeftEye, f.ptRightEye, f.ptMouth};
    for (Point p : points) {
      p.x = a.chance(70) ? a.rnd.nextInt(w + 1) : a.anyInt();
      p.y = a.chance(70) ? a.rnd.nextInt(h + 1) : a.anyInt();
    }
    for (Point p : f.landmarks) {
      p.x = a.chance(90) ? a.rnd.nextInt(w + 1) : a.anyInt();
      p.y = a.chance(90) ? a.rnd.nextInt(h + 1) : a.anyInt();
    }
    switch (a.rnd.nextInt(12)) {
      case 0 -> f.rcFace = null;
      case 1 -> f.ptLeftEye = null;
      case 2 -> f.ptMouth = null;
      case 3 -> f.landmarks = null;
      case 4 -> f.landmarks = Arrays.copyOf(f.landmarks, a.rnd.nextInt(250));
      case 5 -> f.landmarks[a.rnd.nextInt(250)] = null;
      case 6 -> f.landmarks = Arrays.copyOf(f.landmarks, 251 + a.rnd.nextInt(100));
      default -> {}
    }
    return f;
  }

  private BexConfiguration configuration() {
    if (a.chance(3)) return null;
    BexConfiguration c = new BexConfiguration();
    try {
      for (Field field : BexConfiguration.class.getFields()) {
        if (field.getType() == int.class) {
          field.setInt(c, a.chance(60) ? a.rnd.nextInt(a.chance(50) ? 6 : 300) : a.anyInt());
        } else if (field.getType() == Rgb.class) {
          if (a.chance(5)) {
            field.set(c, null);
          } else {
            Rgb rgb = new Rgb();
            rgb.r = a.chance(80) ? a.rnd.nextInt(256) : a.anyInt();
            rgb.g = a.chance(80) ? a.rnd.nextInt(256) : a.anyInt();
            rgb.b = a.chance(80) ? a.rnd.nextInt(256) : a.anyInt();
            field.set(c, rgb);
          }
        }
      }
    } catch (IllegalAccessException e) {
      throw new AssertionError(e);
    }
    return c;
  }

  private Bitmap bitmap(Live l) {
    if (a.chance(5)) return null;
    int w = l != null && a.chance(70) ? l.width / (1 + a.rnd.nextInt(4)) : a.rnd.nextInt(700);
    int h = l != null && a.chance(70) ? l.height / (1 + a.rnd.nextInt(4)) : a.rnd.nextInt(500);
    Bitmap b = new Bitmap(w, h, a.chance(80) ? 4 : a.anyInt(), 2);
    switch (a.rnd.nextInt(8)) {
      case 0 -> b.pixels = null;
      case 1 -> b.pixels = new byte[a.rnd.nextInt(b.pixels.length + 1)];
      case 2 -> b.stride = a.anyInt();
      case 3 -> b.width = a.anyInt();
      case 4 -> b.height = a.anyInt();
      default -> {}
    }
    return b;
  }

  /** Raw camera bytes (a raw format code, a size, bytes of about that size). */
  private Object[] rawImage() {
    int w = a.chance(80) ? 64 + 2 * a.rnd.nextInt(64) : a.anyInt();
    int h = a.chance(80) ? 64 + 2 * a.rnd.nextInt(48) : a.anyInt();
    int fmt = a.pick(new int[] {ImageFormat.NV21, ImageFormat.YUY2, ImageFormat.YV12,
                                a.anyInt()});
    long need = fmt == ImageFormat.YUY2 ? 2L * w * h : (long) w * h + (long) w * h / 2;
    int n = need > 0 && need < (1 << 21) ? (int) need : a.length();
    if (a.chance(15)) n = Math.max(0, n + a.rnd.nextInt(9) - 4);
    return new Object[] {a.bytes(n), fmt, w, h};
  }

  // ---- Calls -------------------------------------------------------------

  private void opened(long h, int[] info, String what, boolean turnedRaw) {
    if (h == 0) return;
    opened++;
    check.that(info != null && info.length >= 3, what + ": a handle only with its info");
    int fmt = info[0];
    check.that(fmt == YUYV || fmt == NV21, what + ": the handle's format is YUYV or NV21");
    int size = fmt == YUYV ? 2 * info[1] * info[2] : info[1] * info[2] * 3 / 2;
    if (info.length >= 4 && what.equals("jniInitWithBuffer")) {
      check.that(info[3] == size, what + ": info[3] is the buffer size");
    }
    // Raw bytes turned by 90 or 270 degrees keep info's sizes, swapped.
    int w = turnedRaw ? info[2] : info[1], ht = turnedRaw ? info[1] : info[2];
    live.add(new Live(h, fmt, w, ht, size));
    // Over the limit, a handle without faces goes first.
    while (live.size() > MAX_LIVE) {
      Live victim = live.get(a.rnd.nextInt(live.size()));
      for (Live c : live) if (c.faces == 0 && c != live.get(live.size() - 1)) victim = c;
      release(victim);
    }
  }

  private void release(Live l) {
    Bex.jniUninit(l.handle);
    live.remove(l);
    released.add(l.handle);
    if (released.size() > 50) released.remove(0);
  }

  /** What a native gives for a handle that is not live. */
  private void refused(Live l, boolean refused, String what) {
    if (l == null) check.that(refused, what + " refuses a handle that is not live");
  }

  void call(int which) {
    Object[] hl = handle();
    long h = (Long) hl[0];
    Live l = (Live) hl[1];
    if (l != null) liveCalls++;
    switch (which) {
      case 0 -> {
        byte[] data;
        int[] info;
        if (a.chance(40)) {
          Object[] raw = rawImage();
          data = (byte[]) raw[0];
          info = new int[] {(Integer) raw[1], (Integer) raw[2], (Integer) raw[3], 0};
        } else {
          // The sample photos (listed first) half of the time.
          data = a.chance(50) ? jpegs.get(a.rnd.nextInt(samples))
              : a.chance(80) ? a.pick(jpegs.toArray(new byte[0][])) : a.byteArray();
          int count = data == null ? 0 : data.length;
          if (a.chance(20)) count = a.anyInt();
          info = new int[] {ImageFormat.JPEG, 0, 0, count};
        }
        if (a.chance(10)) info = a.intArray();
        if (a.chance(5)) data = null;
        boolean raw = info != null && info.length > 0 && info[0] != ImageFormat.JPEG;
        int o = orientation();
        long nh = Bex.jniInitWithBuffer(data, o, info);
        opened(nh, info, "jniInitWithBuffer", raw && (o == 90 || o == 270));
      }
      case 1 -> {
        int[] info = a.chance(85) ? new int[3 + a.rnd.nextInt(3)] : a.intArray();
        String path = a.chance(50) ? readPaths.get(a.rnd.nextInt(samples)) : readPath();
        long nh = Bex.jniInit(path, orientation(), info);
        opened(nh, info, "jniInit", false);
      }
      case 2 -> {
        if (l != null && a.chance(50)) {
          release(l);
        } else {
          Bex.jniUninit(h);
          if (l != null) {
            live.remove(l);
            released.add(h);
          }
        }
      }
      case 3 -> {
        int n = Bex.jniDetectFaces(h);
        refused(l, n == 0, "jniDetectFaces");
        check.that(n >= 0, "a face count is not negative");
        if (l != null) l.faces = n;
        facesFound += n;
      }
      case 4 -> {
        int r = Bex.jniGetFaceByIndex(h, a.chance(80) ? a.rnd.nextInt(4) - 1 : a.anyInt(),
            face(l));
        refused(l, r == 0, "jniGetFaceByIndex");
        check.that(r == 0 || r == 1, "jniGetFaceByIndex gives 1 or 0");
      }
      case 5 -> {
        BexFace[] faces = null;
        if (a.chance(90)) {
          faces = new BexFace[a.rnd.nextInt(4)];
          for (int i = 0; i < faces.length; i++) faces[i] = face(l);
        }
        int count = a.chance(70) ? (faces == null ? 0 : faces.length) : a.anyInt();
        int r = Bex.jniAnalyzeFaces(h, count, faces);
        refused(l, r == 0, "jniAnalyzeFaces");
        analysed += r;
        check.that(r == 0 || r == 1, "jniAnalyzeFaces gives 1 or 0");
      }
      case 6 -> {
        int r = Bex.jniUpdateFace(h, face(l));
        refused(l, r == 0, "jniUpdateFace");
        check.that(r == 0 || r == 1, "jniUpdateFace gives 1 or 0");
      }
      case 7 -> {
        int format = l != null && a.chance(80) ? l.format
            : a.pick(new int[] {YUYV, NV21, 0x30100001, 0x30200001, 0x20000003, a.anyInt()});
        int w = l != null && a.chance(90) ? l.width : a.anyInt();
        int ht = l != null && a.chance(90) ? l.height : a.anyInt();
        int r = Bex.jniProcessFace(h, format, w, ht, face(l), configuration());
        refused(l, r == 0, "jniProcessFace");
        processed += r;
        check.that(r == 0 || r == 1, "jniProcessFace gives 1 or 0");
      }
      case 8 -> {
        int r = Bex.jniGetRecommendedConfigurations(h, face(l), configuration());
        refused(l, r == 0, "jniGetRecommendedConfigurations");
        check.that(r == 0 || r == 1, "jniGetRecommendedConfigurations gives 1 or 0");
      }
      case 9, 10 -> {
        int g = which == 9 ? Bex.jniGetWbGrade(h) : Bex.jniGetExposureGrade(h);
        refused(l, g == 0, "the grade natives");
        check.that(g >= -1 && g <= 5, "a grade is -1 or 0..5");
      }
      case 11 -> {
        BexPreprocessConfiguration c = a.chance(5) ? null : new BexPreprocessConfiguration();
        if (c != null) {
          c.exposureStrength = a.anyInt();
          c.whiteBalanceStrength = a.anyInt();
        }
        int r = Bex.jniPreprocess(h, c);
        refused(l, r == 0, "jniPreprocess");
        check.that(r == 0 || r == 1, "jniPreprocess gives 1 or 0");
      }
      case 12 -> Bex.jniUpdateOriginalImage(h);
      case 13 -> Bex.jniInitProcessedImage(h);
      case 14 -> {
        int[] info = a.chance(80) ? new int[3] : a.intArray();
        Image.jniGetJpegInfo(readPath(), info);
      }
      case 15 -> {
        byte[] out = a.chance(30) ? a.byteArray() : new byte[a.rnd.nextInt(1100000)];
        Image.jniGetYuv(readPath(), orientation(), out);
      }
      case 16 -> {
        int q = a.chance(70) ? a.rnd.nextInt(101) : a.anyInt();
        int r = Image.jniSaveProcessedImage(h, writePath(), q);
        refused(l, r == -1, "jniSaveProcessedImage");
        check.that(r >= -2 && r <= 0, "jniSaveProcessedImage gives 0, -1 or -2");
      }
      case 17 -> {
        byte[] out = a.chance(50) ? new byte[a.rnd.nextInt(200000)] : a.byteArray();
        int outSize = a.chance(70) && out != null ? out.length - a.rnd.nextInt(3) : a.anyInt();
        int q = a.chance(70) ? a.rnd.nextInt(101) : a.anyInt();
        byte[] before = out == null ? null : out.clone();
        int r = Image.jniGetProcessedJpegData(h, out, outSize, q);
        refused(l, r == -1, "jniGetProcessedJpegData");
        if (r >= 0) {
          encoded++;
          check.that(out != null && r <= out.length && r <= outSize,
              "JPEG bytes fit the array and outSize");
          for (int i = Math.max(0, Math.min(outSize, out.length)); i < out.length; i++) {
            if (out[i] != before[i]) {
              check.that(false, "nothing written past outSize");
              break;
            }
          }
        } else {
          check.that(r == -1 || r == -2, "jniGetProcessedJpegData fails with -1 or -2");
        }
      }
      case 18, 19 -> {
        byte[] out = a.chance(50) && l != null ? new byte[l.size + a.rnd.nextInt(3) - 1]
                                               : a.byteArray();
        byte[] before = out == null ? null : out.clone();
        if (which == 18) Image.jniGetProcessedImage(h, out);
        else Image.jniGetOriginalImage(h, out);
        if (l == null || (out != null && out.length < l.size)) {
          check.that(Arrays.equals(out, before), "a refused copy leaves the array as it was");
        }
      }
      case 20 -> {
        Bitmap b = bitmap(l);
        byte[] before = b == null || b.pixels == null ? null : b.pixels.clone();
        int w = l != null && a.chance(80) ? l.width : a.anyInt();
        int ht = l != null && a.chance(80) ? l.height : a.anyInt();
        int factor = a.chance(70) ? 1 + a.rnd.nextInt(4) : a.anyInt();
        Image.jniDrawRawOnBitmap(h, a.chance(50) ? 1 : a.anyInt(), b,
            a.chance(50) ? YUYV : a.anyInt(), w, ht, factor);
        if (l == null && b != null) {
          check.that(Arrays.equals(b.pixels, before), "no drawing for a handle that is not live");
        }
      }
      case 21 -> {
        int w = a.chance(70) ? 2 * a.rnd.nextInt(40) : a.anyInt();
        int ht = a.chance(70) ? a.rnd.nextInt(40) : a.anyInt();
        long need = 2L * w * ht;
        byte[] yuyv = a.chance(70) && need >= 0 && need < (1 << 20)
            ? a.bytes((int) need + a.rnd.nextInt(3) - (need > 0 ? 1 : 0)) : a.byteArray();
        int[] argb = a.chance(70) && need >= 0 && need < (1 << 20)
            ? new int[(int) (need / 2) + a.rnd.nextInt(3)] : a.intArray();
        int format = a.chance(70) ? YUYV : a.anyInt();
        int[] before = argb == null ? null : argb.clone();
        Image.jniGetArgb(yuyv, format, w, ht, argb);
        if (format != YUYV) check.that(Arrays.equals(argb, before), "other formats convert nothing");
      }
      default -> throw new IllegalArgumentException("no native " + which);
    }
  }

  String summary() {
    return "face library: " + opened + " handles opened, " + liveCalls + " calls on live handles, "
        + facesFound + " faces found, " + analysed + " analyses, " + processed
        + " faces processed, " + encoded + " JPEGs encoded";
  }

  /** Releases every live handle (the end of a batch). */
  void closeAll() {
    while (!live.isEmpty()) release(live.get(0));
  }

  static String name(int which) {
    String[] names = {
      "jniInitWithBuffer", "jniInit", "jniUninit", "jniDetectFaces", "jniGetFaceByIndex",
      "jniAnalyzeFaces", "jniUpdateFace", "jniProcessFace", "jniGetRecommendedConfigurations",
      "jniGetWbGrade", "jniGetExposureGrade", "jniPreprocess", "jniUpdateOriginalImage",
      "jniInitProcessedImage", "jniGetJpegInfo", "jniGetYuv", "jniSaveProcessedImage",
      "jniGetProcessedJpegData", "jniGetProcessedImage", "jniGetOriginalImage",
      "jniDrawRawOnBitmap", "jniGetArgb",
    };
    return names[which];
  }
}
