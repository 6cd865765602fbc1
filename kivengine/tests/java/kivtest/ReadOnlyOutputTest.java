package kivtest;

import com.kiv.aidlservice.internal.Kutil;
import java.io.File;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.MappedByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.util.Arrays;

/**
 * Read-only output buffers of the two byte-buffer natives are refused with
 * the invalid-argument code and keep their bytes: a read-only view of a
 * direct buffer, and a read-only mapping of a file. Read-only inputs work.
 */
public final class ReadOnlyOutputTest {
    private static int failures = 0;

    static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    static byte[] contents(ByteBuffer b) {
        byte[] out = new byte[b.capacity()];
        ByteBuffer d = b.duplicate();
        d.clear();
        d.get(out);
        return out;
    }

    public static void main(String[] args) throws Exception {
        Kutil.nSetFakeKlKey(1L, 2L);
        byte[] plain = new byte[16];
        for (int i = 0; i < 16; i++) plain[i] = (byte) (i + 1);
        ByteBuffer in = ByteBuffer.allocateDirect(16).put(plain);
        byte[] cipher = new byte[32];
        check(Kutil.nAesEncrypt(plain, cipher, 1) == 32, "array encryption");
        ByteBuffer cin = ByteBuffer.allocateDirect(32).put(cipher);

        // A read-only view of a direct buffer.
        ByteBuffer backing = ByteBuffer.allocateDirect(32);
        for (int i = 0; i < 32; i++) backing.put(i, (byte) 0x5c);
        ByteBuffer view = backing.asReadOnlyBuffer();
        check(Kutil.nAesEncryptByteBuffer(in, view, 1) == -2, "encrypt into a read-only view");
        check(Kutil.nAesDecryptByteBuffer(cin, view, 1) == -2, "decrypt into a read-only view");
        byte[] keep = new byte[32];
        Arrays.fill(keep, (byte) 0x5c);
        check(Arrays.equals(contents(backing), keep), "the view's bytes are kept");

        // A read-only mapping of a file: writing through it would fault.
        File f = File.createTempFile("kiv_ro_", ".bin");
        f.deleteOnExit();
        Files.write(f.toPath(), keep);
        try (RandomAccessFile raf = new RandomAccessFile(f, "r");
             FileChannel ch = raf.getChannel()) {
            MappedByteBuffer mapped = ch.map(FileChannel.MapMode.READ_ONLY, 0, 32);
            check(Kutil.nAesEncryptByteBuffer(in, mapped, 1) == -2, "encrypt into a read-only mapping");
            check(Kutil.nAesDecryptByteBuffer(cin, mapped, 1) == -2, "decrypt into a read-only mapping");
            // Read-only buffers are fine as inputs.
            ByteBuffer out = ByteBuffer.allocateDirect(48);
            check(Kutil.nAesEncryptByteBuffer(mapped, out, 2) == 48, "read-only mapping as input");
        }
        check(Arrays.equals(Files.readAllBytes(f.toPath()), keep), "the file is unchanged");

        ByteBuffer out = ByteBuffer.allocateDirect(32);
        check(Kutil.nAesEncryptByteBuffer(in.asReadOnlyBuffer(), out, 1) == 32,
              "read-only view as input");
        check(Arrays.equals(contents(out), cipher), "same ciphertext from a read-only input");
        ByteBuffer back = ByteBuffer.allocateDirect(32);
        check(Kutil.nAesDecryptByteBuffer(out.asReadOnlyBuffer(), back, 1) == 16,
              "read-only ciphertext decrypts");
        check(Arrays.equals(Arrays.copyOf(contents(back), 16), plain), "round trip");

        if (failures != 0) {
            System.out.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("ReadOnlyOutputTest: read-only outputs refused");
    }
}
