package jnifuzz;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * Argument fuzzing of the natives of both Java libraries: the face imaging
 * library (com.lumetto.beautify.Bex, com.lumetto.image.Image) and the key
 * engine (com.kiv.aidlservice.internal.Kutil).
 *
 * <p>The program runs batches. Each batch is a child JVM started with
 * -Xcheck:jni that makes a fixed number of calls, chosen with a seeded
 * random generator among all 55 natives, with random and boundary arguments
 * (see BexCalls and KutilCalls). A batch fails when its JVM crashes or exits
 * with an error, when a native throws (a native never does, so an exception
 * means one was left pending), when a call breaks one of the promises its
 * native keeps whatever the arguments, when JNI checking reports a warning,
 * or when it runs over its time. A failed batch is run once more with every
 * call traced, and its last calls are printed; batch seed S replays alone
 * with the same calls: {@code Fuzz --child S <calls> <samples...>}.
 *
 * <p>usage: Fuzz [--seed S] [--batches B] [--calls N] [--jobs J] [--timeout s]
 * sample.jpg [sample.jpg ...]
 */
public final class Fuzz {
  private static final Pattern JNI_WARNING = Pattern.compile(
      "WARNING in native method|FATAL ERROR in native method|WARNING: JNI");

  /** Ends the child with a message when a promise is broken. */
  static final class Checker {
    int call;
    String name = "";

    void that(boolean ok, String what) {
      if (ok) return;
      System.out.println("jnifuzz: check failed at call " + call + " (" + name + "): " + what);
      System.out.flush();
      System.exit(4);
    }
  }

  public static void main(String[] args) throws Exception {
    if (args.length > 0 && args[0].equals("--child")) {
      child(args);
      return;
    }
    System.exit(parent(args));
  }

  // ---- Child: one batch ----------------------------------------------------

  private static void child(String[] args) throws Exception {
    long seed = Long.parseLong(args[1]);
    int calls = Integer.parseInt(args[2]);
    boolean trace = false;
    List<String> samples = new ArrayList<>();
    for (int i = 3; i < args.length; i++) {
      if (args[i].equals("--trace")) trace = true;
      else samples.add(args[i]);
    }
    File work = Files.createTempDirectory("jnifuzz").toFile();
    Random rnd = new Random(seed);
    Args a = new Args(rnd);
    Checker check = new Checker();
    BexCalls bex = new BexCalls(a, check, samples, work);
    KutilCalls kiv = new KutilCalls(a, check);
    for (int i = 0; i < calls; i++) {
      boolean face = rnd.nextBoolean();
      int which = rnd.nextInt(face ? BexCalls.COUNT : KutilCalls.COUNT);
      check.call = i;
      check.name = face ? BexCalls.name(which) : KutilCalls.name(which);
      if (trace) {
        System.err.println("jnifuzz: call " + i + " " + check.name);
        System.err.flush();
      }
      try {
        if (face) bex.call(which);
        else kiv.call(which);
      } catch (Throwable t) {
        System.out.println("jnifuzz: call " + i + " (" + check.name + ") threw " + t);
        t.printStackTrace(System.out);
        System.out.flush();
        System.exit(3);
      }
    }
    bex.closeAll();
    com.kiv.aidlservice.internal.Kutil.nKlKeyFree();
    deleteTree(work);
    System.out.println("jnifuzz: " + bex.summary());
    System.out.println("jnifuzz: " + kiv.summary());
    System.out.println("jnifuzz: batch " + seed + " made " + calls + " calls");
    System.exit(0);
  }

  private static void deleteTree(File dir) throws IOException {
    try (Stream<java.nio.file.Path> s = Files.walk(dir.toPath())) {
      s.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    }
  }

  // ---- Parent: the batches -------------------------------------------------

  private static final class Result {
    long seed;
    boolean ok;
    String why = "";
    double seconds;
    String output = "";
  }

  private static int parent(String[] args) throws Exception {
    long seed = 1;
    int batches = 4;
    int calls = 2000;
    int jobs = 1;
    int timeout = 600;
    List<String> samples = new ArrayList<>();
    for (int i = 0; i < args.length; i++) {
      switch (args[i]) {
        case "--seed" -> seed = Long.parseLong(args[++i]);
        case "--batches" -> batches = Integer.parseInt(args[++i]);
        case "--calls" -> calls = Integer.parseInt(args[++i]);
        case "--jobs" -> jobs = Integer.parseInt(args[++i]);
        case "--timeout" -> timeout = Integer.parseInt(args[++i]);
        default -> samples.add(args[i]);
      }
    }
    if (samples.isEmpty()) {
      System.err.println("usage: Fuzz [--seed S] [--batches B] [--calls N] [--jobs J] "
          + "[--timeout s] sample.jpg [sample.jpg ...]");
      return 2;
    }
    final int n = calls;
    final int limit = timeout;
    long start = System.nanoTime();
    ExecutorService pool = Executors.newFixedThreadPool(jobs);
    List<Future<Result>> futures = new ArrayList<>();
    for (int b = 0; b < batches; b++) {
      final long s = seed + b;
      futures.add(pool.submit(() -> runBatch(s, n, samples, limit, false)));
    }
    int failed = 0;
    for (Future<Result> f : futures) {
      Result r = f.get();
      if (r.ok) {
        System.out.printf("jnifuzz: batch %d ok (%d calls, %.1f s)%n", r.seed, n, r.seconds);
        for (String line : r.output.split("\n")) {
          if (line.startsWith("jnifuzz: face library") || line.startsWith("jnifuzz: key engine")) {
            System.out.println("  " + line);
          }
        }
        continue;
      }
      failed++;
      System.out.printf("jnifuzz: batch %d FAILED: %s (%.1f s)%n", r.seed, r.why, r.seconds);
      System.out.println(tail(r.output, 40));
      Result traced = runBatch(r.seed, n, samples, limit, true);
      System.out.println("jnifuzz: the batch again, traced; its last lines:");
      System.out.println(tail(traced.output, 30));
      System.out.println("jnifuzz: replay alone: Fuzz --child " + r.seed + " " + n + " "
          + String.join(" ", samples) + " --trace");
    }
    pool.shutdown();
    double total = (System.nanoTime() - start) / 1e9;
    System.out.printf("jnifuzz: %d batches of %d calls from seed %d, %d failed, %.1f s%n",
        batches, n, seed, failed, total);
    return failed == 0 ? 0 : 1;
  }

  private static Result runBatch(long seed, int calls, List<String> samples, int timeout,
      boolean trace) throws IOException, InterruptedException {
    Result r = new Result();
    r.seed = seed;
    List<String> cmd = new ArrayList<>();
    cmd.add(new File(System.getProperty("java.home"), "bin/java").getPath());
    cmd.add("-Xcheck:jni");
    cmd.add("-Xss8m");
    cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    cmd.add("-cp");
    cmd.add(System.getProperty("java.class.path"));
    cmd.add(Fuzz.class.getName());
    cmd.add("--child");
    cmd.add(Long.toString(seed));
    cmd.add(Integer.toString(calls));
    cmd.addAll(samples);
    if (trace) cmd.add("--trace");
    File out = File.createTempFile("jnifuzz", ".log");
    ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true).redirectOutput(out);
    // The library's log lines go nowhere (they are still formatted).
    if (!pb.environment().containsKey("BEX_PLATFORM_LOG_FILE")) {
      pb.environment().put("BEX_PLATFORM_LOG_FILE", "/dev/null");
    }
    long t0 = System.nanoTime();
    Process p = pb.start();
    boolean ended = p.waitFor(timeout, TimeUnit.SECONDS);
    if (!ended) {
      p.destroyForcibly();
      p.waitFor();
    }
    r.seconds = (System.nanoTime() - t0) / 1e9;
    r.output = new String(Files.readAllBytes(out.toPath()), StandardCharsets.UTF_8);
    out.delete();
    if (!ended) {
      r.why = "no end after " + timeout + " s";
    } else if (p.exitValue() != 0) {
      r.why = "exit status " + p.exitValue();
    } else if (JNI_WARNING.matcher(r.output).find()) {
      r.why = "JNI warning";
    } else if (!r.output.contains("jnifuzz: batch " + seed + " made " + calls + " calls")) {
      r.why = "the batch did not make all its calls";
    } else {
      r.ok = true;
    }
    return r;
  }

  private static String tail(String text, int lines) {
    String[] all = text.split("\n");
    StringBuilder sb = new StringBuilder();
    for (int i = Math.max(0, all.length - lines); i < all.length; i++) {
      sb.append("  | ").append(all[i]).append('\n');
    }
    return sb.toString();
  }
}
