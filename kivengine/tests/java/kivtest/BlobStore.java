package kivtest;

import com.kiv.aidlservice.internal.Kutil;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.util.Arrays;

/**
 * The blob round trip across two processes.
 *   store FILE salt multiplier addend: installs a key from the service, wraps
 *     it and writes the blob, the key ID and ciphertexts under the key to FILE.
 *   restore FILE salt multiplier addend: in a fresh JVM, restores the blob and
 *     checks the key ID and that the same ciphertexts come out.
 */
public final class BlobStore {
    static final int[] LENGTHS = {1, 16, 37, 1000};

    static byte[] message(int n) {
        byte[] m = new byte[n];
        for (int i = 0; i < n; i++) m[i] = (byte) (i * 7 + 1);
        return m;
    }

    static byte[] encrypt(int type, byte[] plain) {
        byte[] out = new byte[Kutil.nAesEncryptMemSize(plain.length)];
        int r = Kutil.nAesEncrypt(plain, out, type);
        if (r != out.length) throw new AssertionError("nAesEncrypt gave " + r);
        return out;
    }

    static void fail(String what) {
        System.out.println("FAIL: " + what);
        System.exit(1);
    }

    public static void main(String[] args) throws Exception {
        String file = args[1];
        KivCrypto crypto = new KivCrypto(args, 2);
        if (args[0].equals("store")) {
            byte[] key = new byte[32];
            for (int i = 0; i < 32; i++) key[i] = (byte) (0xc5 ^ (i * 11));
            long id = 0x0badc0ffee15900dL;
            byte[] reply = crypto.newKeyReply(2, 4711, 0x13572468,
                KivCrypto.packedKey(id, key, (short) 3, (byte) 2, 21L, 22L));
            if (Kutil.nChkKeyValidationFailed(2, 4711, 0x13572468, reply) != 0) fail("key install");
            Kutil.nSetKlKeyUID_u(0x1234L);
            byte[] blob = Kutil.nKlKeyGet();
            if (blob == null || blob.length != 374) fail("blob");
            try (DataOutputStream out = new DataOutputStream(new FileOutputStream(file))) {
                out.writeInt(blob.length);
                out.write(blob);
                out.writeLong(Kutil.nGetKlKeyID());
                for (int type = 1; type <= 4; type++) {
                    for (int n : LENGTHS) {
                        byte[] ct = encrypt(type, message(n));
                        if (!Arrays.equals(ct, crypto.crypt(type, key, message(n), true))) {
                            fail("ciphertext differs from the JDK's, type " + type);
                        }
                        out.writeInt(ct.length);
                        out.write(ct);
                    }
                }
            }
            System.out.println("BlobStore: stored");
            return;
        }
        // restore: a fresh process starts with no key.
        if (Kutil.nGetKlKeyIsValid()) fail("fresh process already has a key");
        try (DataInputStream in = new DataInputStream(new FileInputStream(file))) {
            byte[] blob = new byte[in.readInt()];
            in.readFully(blob);
            long id = in.readLong();
            int r = Kutil.nKlKeyAlloc(blob);
            if (r != 0) fail("nKlKeyAlloc gave " + r);
            if (!Kutil.nGetKlKeyIsValid()) fail("restored key not valid");
            if (Kutil.nGetKlKeyID() != id) fail("key ID differs");
            if (Kutil.nGetKlKeyUID_u() != 0x1234L || Kutil.nGetKlKeyUID_l() != 22L) fail("UID differs");
            if (Kutil.nGetKlKeyVersion() != 3 || Kutil.nGetKlKeyType() != 1) fail("version or type");
            for (int type = 1; type <= 4; type++) {
                for (int n : LENGTHS) {
                    byte[] stored = new byte[in.readInt()];
                    in.readFully(stored);
                    if (!Arrays.equals(encrypt(type, message(n)), stored)) {
                        fail("ciphertext differs after restore, type " + type + ", " + n + " bytes");
                    }
                    byte[] back = new byte[stored.length];
                    if (Kutil.nAesDecrypt(stored, back, type) != n) fail("decrypt after restore");
                    if (!Arrays.equals(Arrays.copyOf(back, n), message(n))) fail("plaintext differs");
                }
            }
        }
        System.out.println("BlobStore: restored");
    }
}
