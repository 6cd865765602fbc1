package jnitest;

import static jnitest.TestSupport.check;

import android.graphics.ImageFormat;
import com.lumetto.beautify.Bex;
import com.lumetto.image.Image;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Handles from many threads at once: every thread opens, uses and releases
 * its own handles; several threads release one shared handle at the same
 * moment while others still call natives on it. Each release happens once,
 * no call reaches a released handle, and no handle value comes back.
 */
public class HandleThreadsTest {
  static final int W = 64;
  static final int H = 64;
  static final int THREADS = 8;

  static long open(int fill) {
    byte[] yuy2 = new byte[W * H * 2];
    Arrays.fill(yuy2, (byte) fill);
    int[] info = {ImageFormat.YUY2, W, H, 0};
    return Bex.jniInitWithBuffer(yuy2, 0, info);
  }

  static boolean holds(long h, int fill) {
    byte[] out = new byte[W * H * 2];
    Image.jniGetOriginalImage(h, out);
    for (byte b : out) if (b != (byte) fill) return false;
    return true;
  }

  public static void main(String[] args) throws Exception {
    ownHandles();
    sharedHandle();
    System.exit(TestSupport.finish());
  }

  // Each thread works on its own handles; the values seen by all threads are
  // all different.
  static void ownHandles() throws Exception {
    final int perThread = 40;
    final long[][] seen = new long[THREADS][perThread];
    final AtomicInteger wrong = new AtomicInteger();
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < THREADS; t++) {
      final int id = t;
      Thread th = new Thread(() -> {
        for (int i = 0; i < perThread; i++) {
          int fill = (id * 31 + i) & 0x7f;
          long h = open(fill);
          seen[id][i] = h;
          if (h == 0 || !holds(h, fill) || Bex.jniDetectFaces(h) != 0) wrong.incrementAndGet();
          Bex.jniInitProcessedImage(h);
          Bex.jniUninit(h);
          Bex.jniUninit(h);
          byte[] out = new byte[W * H * 2];
          Arrays.fill(out, (byte) 0x11);
          Image.jniGetOriginalImage(h, out);
          if (out[0] != 0x11) wrong.incrementAndGet();
        }
      });
      threads.add(th);
      th.start();
    }
    for (Thread th : threads) th.join();
    check(wrong.get() == 0, "own handles: " + wrong.get() + " wrong results");
    long[] all = Arrays.stream(seen).flatMapToLong(Arrays::stream).sorted().toArray();
    boolean distinct = true;
    for (int i = 1; i < all.length; i++) distinct &= all[i] != all[i - 1];
    check(distinct, "no handle value is given out twice");
  }

  // One handle, released by several threads at the same moment while the
  // others keep reading it: every read sees the image or is refused.
  static void sharedHandle() throws Exception {
    final int rounds = 60;
    final AtomicInteger wrong = new AtomicInteger();
    final long[] shared = new long[1];
    final CyclicBarrier start = new CyclicBarrier(THREADS, () -> shared[0] = open(77));
    final CyclicBarrier end = new CyclicBarrier(THREADS);
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < THREADS; t++) {
      final int id = t;
      Thread th = new Thread(() -> {
        try {
          for (int r = 0; r < rounds; r++) {
            start.await();
            long h = shared[0];
            if (id % 2 == 0) {
              Bex.jniUninit(h);
            } else {
              for (int k = 0; k < 5; k++) {
                byte[] out = new byte[W * H * 2];
                Arrays.fill(out, (byte) 0x22);
                Image.jniGetOriginalImage(h, out);
                boolean image = out[0] == 77 && out[out.length - 1] == 77;
                boolean refused = out[0] == 0x22 && out[out.length - 1] == 0x22;
                if (!image && !refused) wrong.incrementAndGet();
                Bex.jniDetectFaces(h);
              }
            }
            end.await();
          }
        } catch (Exception e) {
          wrong.incrementAndGet();
        }
      });
      threads.add(th);
      th.start();
    }
    for (Thread th : threads) th.join();
    check(wrong.get() == 0, "shared handle: " + wrong.get() + " wrong results");
    check(!holds(shared[0], 77), "the shared handle ends released");
  }
}
