package jnifuzz;

import com.kiv.aidlservice.internal.Kutil;
import java.nio.ByteBuffer;
import java.util.Arrays;

/**
 * Every native of the key engine with random and boundary arguments. Besides
 * surviving, each call keeps the few promises that hold whatever the
 * arguments: result sizes, refusals of outputs that are too small or
 * read-only, the fixed versions.
 */
final class KutilCalls {
  static final int COUNT = 33;

  private final Args a;
  private final Fuzz.Checker check;
  private byte[] lastBlob;   // the last blob the engine made
  private byte[] lastToken;
  // What the batch reached, for its summary line.
  int blobs, restored, tokens, confirmed, installed, crypts;

  KutilCalls(Args a, Fuzz.Checker check) {
    this.a = a;
    this.check = check;
  }

  private int type() {
    return a.chance(60) ? a.rnd.nextInt(7) - 1 : a.anyInt();
  }

  /** A blob: the last one made, cut, grown or with a changed byte; or random. */
  private byte[] blob() {
    if (lastBlob == null || a.chance(30)) return a.byteArray();
    byte[] b = lastBlob.clone();
    switch (a.rnd.nextInt(4)) {
      case 0:
        return b;
      case 1:
        return Arrays.copyOf(b, a.rnd.nextInt(b.length + 1));
      case 2:
        return Arrays.copyOf(b, b.length + 1 + a.rnd.nextInt(20));
      default:
        b[a.rnd.nextInt(b.length)] ^= (byte) (1 + a.rnd.nextInt(255));
        return b;
    }
  }

  /** A reply: random bytes, or data the engine encrypted under its key. */
  private byte[] reply() {
    if (a.chance(40)) {
      byte[] plain = a.bytes(a.chance(50) ? 4 : (a.chance(50) ? 68 : a.length()));
      byte[] out = new byte[plain.length + 16];
      int n = Kutil.nAesEncrypt(plain, out, 1 + a.rnd.nextInt(4));
      if (n > 0) return Arrays.copyOf(out, n);
    }
    return a.byteArray();
  }

  void call(int which) {
    switch (which) {
      case 0 -> Kutil.nSetDebug(a.chance(50));
      case 1 -> Kutil.nDumpLongtermKey();
      case 2 -> Kutil.nSetFakeKlKey(a.anyLong(), a.anyLong());
      case 3 -> Kutil.nSetKlKeyInvalid();
      case 4 -> check.that(Kutil.nGetLibJNIVersion() == 2, "nGetLibJNIVersion is 2");
      case 5 -> check.that(Kutil.nGetLibEngineVersion() == 1, "nGetLibEngineVersion is 1");
      case 6 -> Kutil.nGetKlKeyIsValid();
      case 7 -> Kutil.nGetKlKeyID();
      case 8 -> check.that((Kutil.nGetKlKeyVersion() & ~0xFFFF) == 0, "version is 16 bits");
      case 9 -> check.that((Kutil.nGetKlKeyType() & ~0xFF) == 0, "type is a byte");
      case 10 -> Kutil.nGetKlKeyUID_u();
      case 11 -> Kutil.nGetKlKeyUID_l();
      case 12 -> Kutil.nSetKlKeyUID_u(a.anyLong());
      case 13 -> Kutil.nSetKlKeyUID_l(a.anyLong());
      case 14 -> {
        int t = a.chance(50) ? type() : a.anyInt();
        Kutil.nSetEncType(t);
        check.that(Kutil.nGetKlKeyType() == (t & 0xFF), "nSetEncType keeps the low byte");
      }
      case 15 -> {
        byte[] b = blob();
        byte[] before = b == null ? null : b.clone();
        int r = Kutil.nKlKeyAlloc(b);
        check.that(r <= 0, "nKlKeyAlloc gives 0 or a code");
        if (r == 0) restored++;
        check.that(Arrays.equals(b, before), "nKlKeyAlloc leaves the blob as it was");
      }
      case 16 -> {
        byte[] b = Kutil.nKlKeyGet();
        check.that(b == null || b.length == Kutil.BLOB_SIZE, "a blob is 374 bytes");
        if (b != null) {
          blobs++;
          lastBlob = b;
          // The blob restores at once.
          check.that(Kutil.nKlKeyAlloc(b) == 0, "a fresh blob restores");
        }
      }
      case 17 -> Kutil.nKlKeyFree();
      case 18 -> {
        int n = a.anyInt();
        int r = Kutil.nAesEncryptMemSize(n);
        if (n >= 0 && n < Integer.MAX_VALUE - 32) {
          check.that(r == n - n % 16 + 16, "nAesEncryptMemSize rounds up to the next block");
        }
      }
      case 19, 21 -> {
        boolean encrypt = which == 19;
        byte[] in = a.byteArray();
        byte[] out = a.chance(50) && in != null ? new byte[in.length + 16] : a.byteArray();
        int r = encrypt ? Kutil.nAesEncrypt(in, out, type()) : Kutil.nAesDecrypt(in, out, type());
        if (r > 0) {
          crypts++;
          check.that(out != null && r <= out.length, "a result fits its output array");
          if (encrypt) check.that(r == in.length - in.length % 16 + 16, "ciphertext length");
          else check.that(r <= in.length - 1, "plaintext shorter than its ciphertext");
        }
      }
      case 20, 22 -> {
        boolean encrypt = which == 20;
        ByteBuffer in = a.buffer(a.length());
        ByteBuffer out = a.buffer(a.length());
        byte[] outBefore = Args.contents(out);
        int r = encrypt ? Kutil.nAesEncryptByteBuffer(in, out, type())
                        : Kutil.nAesDecryptByteBuffer(in, out, type());
        if (out != null && (out.isReadOnly() || !out.isDirect())) {
          check.that(r < 0, "a read-only or heap output buffer is refused");
          check.that(Arrays.equals(outBefore, Args.contents(out)), "and left as it was");
        }
        if (r > 0) check.that(r <= out.capacity(), "a result fits its output buffer");
      }
      case 23 -> {
        byte[] out = a.byteArray();
        int r = Kutil.nHmacMd5(a.byteArray(), a.byteArray(), out);
        check.that(r <= 0, "nHmacMd5 gives 0 or a code");
        if (r == 0) check.that(out.length >= 16, "an HMAC needs 16 bytes");
      }
      case 24 -> {
        byte[] out = a.byteArray();
        int r = Kutil.nAdler32(a.byteArray(), out);
        check.that(r <= 0, "nAdler32 gives 0 or a code");
        if (r == 0) check.that(out.length >= 4, "a checksum needs 4 bytes");
      }
      case 25 -> check.that(Kutil.nRsaKeyVersion() == 1, "RSA key version 1");
      case 26 -> check.that(Kutil.nRsaPlaintextMaxSize() == 245, "245 plaintext bytes");
      case 27 -> check.that(Kutil.nRsaCiphertextSize() == 256, "256 ciphertext bytes");
      case 28 -> {
        byte[] in = a.byteArray();
        byte[] out = a.byteArray();
        int r = Kutil.nRsaEncrypt(in, out);
        if (r > 0) check.that(r == 256 && out.length >= 256, "an RSA ciphertext is 256 bytes");
      }
      case 29 -> check.that(Kutil.nRsaDecrypt(a.byteArray(), a.byteArray()) == -1,
          "nRsaDecrypt is -1");
      case 30 -> {
        boolean valid = Kutil.nGetKlKeyIsValid();
        int t = Kutil.nGetKlKeyType();
        byte[] token = Kutil.nGenKeyValidation(a.anyInt());
        check.that(token == null || token.length == Kutil.VALIDATION_TOKEN_SIZE,
            "a token is 288 bytes");
        check.that(token == null || (valid && t >= 1 && t <= 4),
            "a token only for a valid key of a known type");
        if (token != null) {
          tokens++;
          lastToken = token;
        }
      }
      case 31 -> {
        int r = Kutil.nChkKeyValidationCorrect(type(), a.anyInt(), reply());
        check.that(r <= 0, "a confirming reply gives 0 or a code");
        if (r == 0) confirmed++;
      }
      case 32 -> {
        byte[] r = a.chance(20) && lastToken != null ? lastToken : reply();
        int res = Kutil.nChkKeyValidationFailed(type(), a.anyInt(), a.anyInt(), r);
        check.that(res <= 0, "a new-key reply gives 0 or a code");
        if (res == 0) installed++;
      }
      default -> throw new IllegalArgumentException("no native " + which);
    }
  }

  String summary() {
    return "key engine: " + blobs + " blobs made, " + restored + " restored, " + crypts
        + " AES results, " + tokens + " tokens, " + confirmed + " replies confirmed, "
        + installed + " keys installed";
  }

  static String name(int which) {
    String[] names = {
      "nSetDebug", "nDumpLongtermKey", "nSetFakeKlKey", "nSetKlKeyInvalid", "nGetLibJNIVersion",
      "nGetLibEngineVersion", "nGetKlKeyIsValid", "nGetKlKeyID", "nGetKlKeyVersion",
      "nGetKlKeyType", "nGetKlKeyUID_u", "nGetKlKeyUID_l", "nSetKlKeyUID_u", "nSetKlKeyUID_l",
      "nSetEncType", "nKlKeyAlloc", "nKlKeyGet", "nKlKeyFree", "nAesEncryptMemSize",
      "nAesEncrypt", "nAesEncryptByteBuffer", "nAesDecrypt", "nAesDecryptByteBuffer",
      "nHmacMd5", "nAdler32", "nRsaKeyVersion", "nRsaPlaintextMaxSize", "nRsaCiphertextSize",
      "nRsaEncrypt", "nRsaDecrypt", "nGenKeyValidation", "nChkKeyValidationCorrect",
      "nChkKeyValidationFailed",
    };
    return names[which];
  }
}
