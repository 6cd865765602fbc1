package jnifuzz;

import java.nio.ByteBuffer;
import java.util.Random;

/**
 * Random and boundary arguments for the natives: ints and longs at the edges
 * of their ranges, arrays that are null, empty, short or large, buffers that
 * are heap, direct, read-only or sliced.
 */
final class Args {
  final Random rnd;

  Args(Random rnd) {
    this.rnd = rnd;
  }

  static final int[] EDGE_INTS = {
    0, 1, -1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 63, 64, 65, 90, -90, 180, 270, -179, 181, 255,
    256, 300, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x101, 0x102, Integer.MAX_VALUE,
    Integer.MIN_VALUE, Integer.MAX_VALUE - 1, Integer.MIN_VALUE + 1, 0x40000000, -0x40000000,
  };

  static final int[] EDGE_LENGTHS = {
    0, 1, 2, 3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 59, 63, 64, 68, 80, 96, 245, 246, 250, 255,
    256, 257, 288, 373, 374, 375, 1000, 4096,
  };

  boolean chance(int percent) {
    return rnd.nextInt(100) < percent;
  }

  <T> T pick(T[] values) {
    return values[rnd.nextInt(values.length)];
  }

  int pick(int[] values) {
    return values[rnd.nextInt(values.length)];
  }

  /** An edge value, a small value or any int. */
  int anyInt() {
    switch (rnd.nextInt(4)) {
      case 0:
        return rnd.nextInt();
      case 1:
        return rnd.nextInt(600) - 100;
      default:
        return pick(EDGE_INTS);
    }
  }

  long anyLong() {
    switch (rnd.nextInt(5)) {
      case 0:
        return rnd.nextLong();
      case 1:
        return Long.MIN_VALUE;
      case 2:
        return Long.MAX_VALUE;
      case 3:
        return anyInt();
      default:
        return rnd.nextInt(1000);
    }
  }

  int length() {
    return chance(70) ? pick(EDGE_LENGTHS) : rnd.nextInt(5000);
  }

  byte[] bytes(int n) {
    byte[] b = new byte[n];
    if (chance(50)) {
      rnd.nextBytes(b);
    } else {
      byte v = (byte) rnd.nextInt(256);
      java.util.Arrays.fill(b, v);
    }
    return b;
  }

  /** Null, or an array of an edge or random length. */
  byte[] byteArray() {
    if (chance(8)) return null;
    return bytes(length());
  }

  int[] intArray() {
    if (chance(10)) return null;
    int[] a = new int[chance(60) ? rnd.nextInt(6) : length()];
    for (int i = 0; i < a.length; i++) a[i] = anyInt();
    return a;
  }

  /** Null, heap, direct, read-only, sliced or duplicated buffers. */
  ByteBuffer buffer(int n) {
    switch (rnd.nextInt(8)) {
      case 0:
        return null;
      case 1:
        return ByteBuffer.wrap(bytes(n));
      case 2: {
        ByteBuffer d = ByteBuffer.allocateDirect(n);
        return d.asReadOnlyBuffer();
      }
      case 3: {
        // A slice in the middle of a larger direct buffer.
        ByteBuffer d = ByteBuffer.allocateDirect(n + 64);
        d.put(bytes(n + 64)).clear();
        d.position(rnd.nextInt(33));
        d.limit(d.position() + n);
        return d.slice();
      }
      case 4: {
        ByteBuffer d = ByteBuffer.allocateDirect(n);
        d.put(bytes(n)).clear();
        ByteBuffer dup = d.duplicate();
        if (n > 0) dup.position(rnd.nextInt(n));
        return dup;
      }
      default: {
        ByteBuffer d = ByteBuffer.allocateDirect(n);
        d.put(bytes(n)).clear();
        return d;
      }
    }
  }

  /** The bytes a buffer holds from index 0 to its capacity (for change checks). */
  static byte[] contents(ByteBuffer b) {
    if (b == null) return null;
    byte[] out = new byte[b.capacity()];
    for (int i = 0; i < out.length; i++) out[i] = b.get(i);
    return out;
  }
}
