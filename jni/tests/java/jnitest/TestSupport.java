package jnitest;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;

/** Shared helpers of the Java test programs. */
final class TestSupport {
  static int failures = 0;
  static int checks = 0;

  static void check(boolean ok, String what) {
    checks++;
    if (!ok) {
      failures++;
      System.out.println("FAIL: " + what);
    }
  }

  static int finish() {
    System.out.println((checks - failures) + " passed, " + failures + " failed");
    return failures == 0 ? 0 : 1;
  }

  static File writeTemp(String name, byte[] bytes) throws IOException {
    File f = File.createTempFile("bexjni_", "_" + name);
    f.deleteOnExit();
    Files.write(f.toPath(), bytes);
    return f;
  }

  static byte[] read(String path) throws IOException {
    return Files.readAllBytes(new File(path).toPath());
  }

  private TestSupport() {}
}
