package soak;

import com.kiv.aidlservice.internal.Kutil;
import com.lumetto.beautify.Bex;
import com.lumetto.beautify.BexConfiguration;
import com.lumetto.beautify.BexFace;
import com.lumetto.image.Image;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.BrokenBarrierException;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Pattern;

/**
 * Soak of both Java libraries in one JVM, measured by its resident memory.
 *
 * <p>Face library: threads on separate handles each repeat the cycle open
 * (from the file or from the JPEG bytes, by turns), detect, analyse, process
 * every face (skin smoothing), save (a JPEG file and JPEG bytes), release,
 * until the cycles are done. Key engine: one thread repeats encrypt and
 * decrypt under the long-term key (all four types, sizes 1 to 4096 bytes),
 * with a blob wrapped and restored and a validation token made every 1000
 * cycles. Each part is measured alone: resident memory (VmRSS) after its
 * warm-up and at its end, with samples in between; the part fails when it
 * grows by more than the allowed share, or when a cycle does not give the
 * results it must.
 *
 * <p>The measuring JVM is a child started with a fixed, pre-touched Java
 * heap, so that the Java heap's own growth does not show as the libraries'.
 *
 * <p>usage: Soak [--cycles N] [--threads T] [--kiv-cycles M] [--warmup F]
 * [--max-growth P] sample.jpg
 */
public final class Soak {
  private static final Pattern JNI_WARNING = Pattern.compile(
      "WARNING in native method|FATAL ERROR in native method|WARNING: JNI");

  static int cycles = 10000;
  static int threads = 8;
  static int kivCycles = 100000;
  static double warmup = 0.1;     // share of the cycles before the first measurement
  static double maxGrowth = 5.0;  // percent
  static String sample;

  public static void main(String[] args) throws Exception {
    boolean child = false;
    for (int i = 0; i < args.length; i++) {
      switch (args[i]) {
        case "--cycles" -> cycles = Integer.parseInt(args[++i]);
        case "--threads" -> threads = Integer.parseInt(args[++i]);
        case "--kiv-cycles" -> kivCycles = Integer.parseInt(args[++i]);
        case "--warmup" -> warmup = Double.parseDouble(args[++i]);
        case "--max-growth" -> maxGrowth = Double.parseDouble(args[++i]);
        case "--child" -> child = true;
        default -> sample = args[i];
      }
    }
    if (sample == null) {
      System.err.println("usage: Soak [--cycles N] [--threads T] [--kiv-cycles M] [--warmup F] "
          + "[--max-growth P] sample.jpg");
      System.exit(2);
    }
    System.exit(child ? measure() : launch(args));
  }

  // ---- The launching JVM ---------------------------------------------------

  private static int launch(String[] args) throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>();
    cmd.add(new File(System.getProperty("java.home"), "bin/java").getPath());
    cmd.add("-Xcheck:jni");
    cmd.add("-Xss8m");
    cmd.add("-Xms256m");
    cmd.add("-Xmx256m");
    cmd.add("-XX:+AlwaysPreTouch");
    cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    cmd.add("-cp");
    cmd.add(System.getProperty("java.class.path"));
    cmd.add(Soak.class.getName());
    cmd.add("--child");
    cmd.addAll(Arrays.asList(args));
    File out = File.createTempFile("soak", ".log");
    ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true).redirectOutput(out);
    if (!pb.environment().containsKey("BEX_PLATFORM_LOG_FILE")) {
      pb.environment().put("BEX_PLATFORM_LOG_FILE", "/dev/null");
    }
    int rc = pb.start().waitFor();
    String text = new String(Files.readAllBytes(out.toPath()), StandardCharsets.UTF_8);
    out.delete();
    System.out.print(text);
    if (JNI_WARNING.matcher(text).find()) {
      System.out.println("soak: JNI warning reported");
      return 1;
    }
    if (rc != 0) System.out.println("soak: the measuring JVM ended with status " + rc);
    return rc;
  }

  // ---- The measuring JVM ---------------------------------------------------

  static long rssKb() throws IOException {
    for (String line : Files.readAllLines(new File("/proc/self/status").toPath())) {
      if (line.startsWith("VmRSS:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", ""));
      }
    }
    return -1;
  }

  /** Resident memory samples of one part, taken as its cycles pass. */
  static final class Profile {
    final String name;
    final int total;
    final int warm;
    final int step;
    final AtomicInteger done = new AtomicInteger();
    final List<long[]> samples = new ArrayList<>();  // {cycles done, VmRSS kB}
    long warmKb = -1;

    Profile(String name, int total) {
      this.name = name;
      this.total = total;
      this.warm = Math.max(1, (int) (total * warmup));
      this.step = Math.max(1, total / 20);
    }

    /** Counts one cycle; samples at the warm-up mark and at every step. */
    void cycle() throws IOException {
      int n = done.incrementAndGet();
      if (n == warm || n % step == 0 || n == total) {
        long kb = rssKb();
        synchronized (this) {
          if (n == warm) warmKb = kb;
          samples.add(new long[] {n, kb});
        }
      }
    }

    /**
     * Prints the profile with endKb, the resident memory when the last cycle
     * ended (taken while every thread of the part is still alive); true when
     * the growth after warm-up is within the limit.
     */
    boolean report(double seconds, long endKb) {
      long peak = endKb;
      StringBuilder sb = new StringBuilder();
      synchronized (this) {
        for (long[] s : samples) {
          peak = Math.max(peak, s[1]);
          sb.append(' ').append(s[0]).append(':').append(s[1] / 1024).append("M");
        }
      }
      double growth = warmKb > 0 ? 100.0 * (endKb - warmKb) / warmKb : 0;
      boolean ok = warmKb > 0 && growth < maxGrowth;
      System.out.printf("soak: %s: %d cycles in %.1f s (%.1f per s); VmRSS after warm-up "
          + "(%d cycles) %.1f MB, at the end %.1f MB, peak %.1f MB: growth %.2f %% (limit %.1f %%) "
          + "%s%n", name, total, seconds, total / seconds, warm, warmKb / 1024.0, endKb / 1024.0,
          peak / 1024.0, growth, maxGrowth, ok ? "ok" : "FAILED");
      System.out.println("soak: " + name + " samples (cycles:VmRSS):" + sb);
      return ok;
    }
  }

  private static int measure() throws Exception {
    System.out.printf("soak: %d face cycles on %d threads, %d key engine cycles, warm-up %.0f %%,"
        + " VmRSS at start %.1f MB%n", cycles, threads, kivCycles, 100 * warmup,
        rssKb() / 1024.0);
    boolean faceOk = faceLibrary();
    boolean kivOk = keyEngine();
    return faceOk && kivOk ? 0 : 1;
  }

  // ---- Face library ----------------------------------------------------------

  private static boolean faceLibrary() throws Exception {
    final byte[] jpeg = Files.readAllBytes(new File(sample).toPath());
    final File work = Files.createTempDirectory("soak").toFile();
    final Profile profile = new Profile("face library", cycles);
    final AtomicInteger next = new AtomicInteger();
    final AtomicLong faces = new AtomicLong();
    final AtomicInteger wrong = new AtomicInteger();
    final List<String> firstWrong = new ArrayList<>();
    List<Thread> list = new ArrayList<>();
    // The end is measured when every thread has made its last cycle and is
    // still alive (their stacks and allocator arenas are then as during the
    // run).
    final long[] endKb = {-1};
    final CyclicBarrier end = new CyclicBarrier(threads, () -> {
      try {
        endKb[0] = rssKb();
      } catch (IOException e) {
        endKb[0] = -1;
      }
    });
    long t0 = System.nanoTime();
    for (int t = 0; t < threads; t++) {
      final int id = t;
      Thread th = new Thread(() -> {
        File out = new File(work, "out" + id + ".jpg");
        byte[] bytes = new byte[4 << 20];
        try {
          for (int c; (c = next.getAndIncrement()) < cycles;) {
            String why = faceCycle(c, jpeg, out, bytes, faces);
            if (why != null) {
              synchronized (firstWrong) {
                if (firstWrong.size() < 5) firstWrong.add("cycle " + c + ": " + why);
              }
              wrong.incrementAndGet();
            }
            profile.cycle();
          }
          end.await();
        } catch (IOException | InterruptedException | BrokenBarrierException e) {
          wrong.incrementAndGet();
        }
      });
      list.add(th);
      th.start();
    }
    for (Thread th : list) th.join();
    double seconds = (System.nanoTime() - t0) / 1e9;
    for (File f : work.listFiles()) f.delete();
    work.delete();
    boolean ok = profile.report(seconds, endKb[0]);
    System.out.printf("soak: face library: %d faces processed, %d cycles without the results "
        + "they must give%n", faces.get(), wrong.get());
    for (String w : firstWrong) System.out.println("soak:   " + w);
    return ok && wrong.get() == 0;
  }

  /** One cycle; null when every step gave what it must, else what did not. */
  private static String faceCycle(int c, byte[] jpeg, File out, byte[] bytes, AtomicLong faces) {
    int[] info = new int[4];
    long h;
    if ((c & 1) == 0) {
      h = Bex.jniInit(sample, 0, info);
    } else {
      info[0] = android.graphics.ImageFormat.JPEG;
      info[3] = jpeg.length;
      h = Bex.jniInitWithBuffer(jpeg, 0, info);
    }
    if (h == 0) return "the sample does not open";
    String why = null;
    try {
      int n = Bex.jniDetectFaces(h);
      if (n < 1) return "no face found";
      BexFace[] found = new BexFace[n];
      for (int i = 0; i < n; i++) {
        found[i] = new BexFace();
        if (Bex.jniGetFaceByIndex(h, i, found[i]) != 1) return "face " + i + " not read";
      }
      if (Bex.jniAnalyzeFaces(h, n, found) != 1) why = "analysis refused";
      BexConfiguration cfg = new BexConfiguration();
      cfg.skinSmoothingLevel = 128;
      cfg.skinSmoothingType = 1;
      cfg.skinSmoothingMode = 1;
      for (BexFace f : found) {
        if (Bex.jniProcessFace(h, info[0], info[1], info[2], f, cfg) != 1) return "not processed";
        faces.incrementAndGet();
      }
      if (Image.jniSaveProcessedImage(h, out.getPath(), 90) != 0) return "not saved";
      int m = Image.jniGetProcessedJpegData(h, bytes, bytes.length, 90);
      if (m <= 0) return "no JPEG bytes";
      return why;
    } finally {
      Bex.jniUninit(h);
    }
  }

  // ---- Key engine ------------------------------------------------------------

  private static boolean keyEngine() throws IOException {
    Profile profile = new Profile("key engine", kivCycles);
    Random rnd = new Random(7);
    Kutil.nSetFakeKlKey(0x1234, 0x5678);
    int wrong = 0;
    long t0 = System.nanoTime();
    for (int c = 0; c < kivCycles; c++) {
      int type = 1 + c % 4;
      byte[] plain = new byte[1 + rnd.nextInt(4096)];
      rnd.nextBytes(plain);
      byte[] cipher = new byte[Kutil.nAesEncryptMemSize(plain.length)];
      byte[] back = new byte[cipher.length];
      int n = Kutil.nAesEncrypt(plain, cipher, type);
      int m = n == cipher.length ? Kutil.nAesDecrypt(cipher, back, type) : -1;
      if (m != plain.length || !Arrays.equals(Arrays.copyOf(back, m < 0 ? 0 : m), plain)) {
        wrong++;
      }
      if (c % 1000 == 999) {
        byte[] blob = Kutil.nKlKeyGet();
        if (blob == null || Kutil.nKlKeyAlloc(blob) != 0) wrong++;
        if (Kutil.nGenKeyValidation(c) == null) wrong++;
      }
      profile.cycle();
    }
    double seconds = (System.nanoTime() - t0) / 1e9;
    long endKb = rssKb();
    Kutil.nKlKeyFree();
    boolean ok = profile.report(seconds, endKb);
    System.out.printf("soak: key engine: %d cycles without the results they must give%n", wrong);
    return ok && wrong == 0;
  }
}
