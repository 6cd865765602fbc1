package kivtest;

import com.kiv.aidlservice.internal.Kutil;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** Calls every native of Kutil on a real JVM. Args: salt multiplier addend. */
public final class KutilTest {
    private static int failures = 0;

    static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    static void checkEq(long got, long want, String what) {
        check(got == want, what + ": got " + got + ", want " + want);
    }

    static byte[] sentinel(int n) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) 0x5c);
        return b;
    }

    static final long KEY_ID = 0x1122334455667788L;
    static final byte[] KEY = new byte[32];
    static {
        for (int i = 0; i < 32; i++) KEY[i] = (byte) (0x40 + 3 * i);
    }

    public static void main(String[] args) throws Exception {
        KivCrypto crypto = new KivCrypto(args, 0);

        // Versions.
        checkEq(Kutil.nGetLibJNIVersion(), 2, "nGetLibJNIVersion");
        checkEq(Kutil.nGetLibEngineVersion(), 1, "nGetLibEngineVersion");

        // No key.
        Kutil.nKlKeyFree();
        check(!Kutil.nGetKlKeyIsValid(), "no key after nKlKeyFree");
        checkEq(Kutil.nGetKlKeyID(), 0, "ID after free");
        check(Kutil.nGenKeyValidation(1) == null, "no token without a key");

        // Local key and the setters.
        Kutil.nSetFakeKlKey(0x0102030405060708L, -2L);
        check(Kutil.nGetKlKeyIsValid(), "fake key valid");
        checkEq(Kutil.nGetKlKeyType(), 1, "fake key type");
        checkEq(Kutil.nGetKlKeyVersion(), 0, "fake key version");
        checkEq(Kutil.nGetKlKeyUID_u(), 0x0102030405060708L, "UID upper");
        checkEq(Kutil.nGetKlKeyUID_l(), -2L, "UID lower");
        Kutil.nSetKlKeyUID_u(-7L);
        Kutil.nSetKlKeyUID_l(0x7fffffffffffffffL);
        checkEq(Kutil.nGetKlKeyUID_u(), -7L, "UID upper set");
        checkEq(Kutil.nGetKlKeyUID_l(), 0x7fffffffffffffffL, "UID lower set");
        Kutil.nSetEncType(0x102);
        checkEq(Kutil.nGetKlKeyType(), 2, "nSetEncType keeps the low byte");
        Kutil.nSetKlKeyInvalid();
        check(!Kutil.nGetKlKeyIsValid(), "nSetKlKeyInvalid");
        checkEq(Kutil.nGetKlKeyUID_u(), -7L, "invalid keeps fields");

        // A key from the service, so that its bytes are known here.
        int seq = 0x31337;
        int mask = 0x2468ace0;
        byte[] packed = KivCrypto.packedKey(KEY_ID, KEY, (short) 9, (byte) 4, 11L, 12L);
        byte[] newKey = crypto.newKeyReply(3, seq, mask, packed);
        int wrongMask = Kutil.nChkKeyValidationFailed(3, seq, mask ^ 1, newKey);
        check(wrongMask < 0, "wrong mask refused: " + wrongMask);
        check(!Kutil.nGetKlKeyIsValid(), "wrong mask installs nothing");
        checkEq(Kutil.nChkKeyValidationFailed(3, seq, mask, newKey), 0, "new key reply");
        check(Kutil.nGetKlKeyIsValid(), "new key valid");
        checkEq(Kutil.nGetKlKeyID(), KEY_ID, "new key ID");
        checkEq(Kutil.nGetKlKeyVersion(), 9, "new key version");
        checkEq(Kutil.nGetKlKeyType(), 1, "new key type forced to 1");
        checkEq(Kutil.nGetKlKeyUID_u(), 11, "new key UID upper");
        checkEq(Kutil.nGetKlKeyUID_l(), 12, "new key UID lower");
        checkEq(Kutil.nChkKeyValidationFailed(3, seq, mask, null), -6, "null new-key reply");
        checkEq(Kutil.nChkKeyValidationFailed(3, seq, mask, new byte[0]), -6, "empty reply");
        checkEq(Kutil.nChkKeyValidationFailed(1, seq, mask, new byte[20]), -5, "ragged reply");

        // Confirming reply.
        for (int type = 1; type <= 4; type++) {
            byte[] reply = crypto.confirmReply(type, 77, KEY);
            checkEq(Kutil.nChkKeyValidationCorrect(type, 77, reply), 0, "confirm type " + type);
            checkEq(Kutil.nChkKeyValidationCorrect(type, 78, reply), -101, "other sequence");
        }
        byte[] five = crypto.crypt(1, KEY, new byte[5], true);
        checkEq(Kutil.nChkKeyValidationCorrect(1, 77, five), -100, "five-byte reply");
        checkEq(Kutil.nChkKeyValidationCorrect(1, 77, null), -6, "null reply");

        // Token: the AES part opens with the key, and carries ID and sequence.
        byte[] token = Kutil.nGenKeyValidation(-5);
        check(token != null && token.length == 288, "token of 288 bytes");
        if (token != null) {
            byte[] request = crypto.crypt(1, KEY, Arrays.copyOf(token, 32), false);
            ByteBuffer r = ByteBuffer.wrap(request).order(java.nio.ByteOrder.LITTLE_ENDIAN);
            checkEq(request.length, 16, "request length");
            checkEq(r.getLong(0), KEY_ID, "request key ID");
            checkEq(r.getInt(8), -5, "request sequence");
        }

        // Data under the key, against the JDK's AES.
        Kutil.nSetDebug(true);
        Kutil.nDumpLongtermKey();
        Kutil.nSetDebug(false);
        checkEq(Kutil.nAesEncryptMemSize(16), 32, "mem size 16");
        checkEq(Kutil.nAesEncryptMemSize(0), 16, "mem size 0");
        checkEq(Kutil.nAesEncryptMemSize(Integer.MAX_VALUE), -1, "mem size overflow");
        byte[] plain = "sixteen byte msg".getBytes(StandardCharsets.US_ASCII);
        for (int type = 1; type <= 4; type++) {
            byte[] out = new byte[32];
            checkEq(Kutil.nAesEncrypt(plain, out, type), 32, "encrypt type " + type);
            check(Arrays.equals(out, crypto.crypt(type, KEY, plain, true)), "JDK AES, type " + type);
            byte[] back = sentinel(32);
            checkEq(Kutil.nAesDecrypt(out, back, type), 16, "decrypt type " + type);
            check(Arrays.equals(Arrays.copyOf(back, 16), plain), "round trip type " + type);

            ByteBuffer din = ByteBuffer.allocateDirect(16).put(plain);
            ByteBuffer dout = ByteBuffer.allocateDirect(32);
            checkEq(Kutil.nAesEncryptByteBuffer(din, dout, type), 32, "buffer encrypt " + type);
            byte[] got = new byte[32];
            dout.position(0);
            dout.get(got);
            check(Arrays.equals(got, out), "buffer ciphertext " + type);
            ByteBuffer dback = ByteBuffer.allocateDirect(32);
            checkEq(Kutil.nAesDecryptByteBuffer(dout, dback, type), 16, "buffer decrypt " + type);
        }

        // Refusals: nothing is copied back on failure.
        byte[] shortOut = sentinel(31);
        checkEq(Kutil.nAesEncrypt(plain, shortOut, 1), -1, "31-byte output");
        check(Arrays.equals(shortOut, sentinel(31)), "short output untouched");
        checkEq(Kutil.nAesEncrypt(null, new byte[32], 1), -2, "null input");
        checkEq(Kutil.nAesEncrypt(plain, null, 1), -1, "null output");
        checkEq(Kutil.nAesEncrypt(new byte[0], new byte[32], 1), -2, "empty input");
        checkEq(Kutil.nAesEncrypt(plain, new byte[32], 0), -2, "type 0");
        checkEq(Kutil.nAesEncrypt(plain, new byte[32], 5), -2, "type 5");
        byte[] ct = new byte[32];
        Kutil.nAesEncrypt(plain, ct, 1);
        checkEq(Kutil.nAesDecrypt(ct, sentinel(31), 1), -1, "31-byte plaintext buffer");
        checkEq(Kutil.nAesDecrypt(null, new byte[32], 1), -2, "null ciphertext");
        checkEq(Kutil.nAesDecrypt(ct, null, 1), -1, "null plaintext buffer");
        checkEq(Kutil.nAesDecrypt(new byte[0], new byte[32], 1), -2, "empty ciphertext");
        byte[] bad = ct.clone();
        bad[31] ^= 0x55;
        byte[] badOut = sentinel(32);
        int r = Kutil.nAesDecrypt(bad, badOut, 1);
        check(r == -6 || r == -7, "bad padding refused: " + r);
        check(Arrays.equals(badOut, sentinel(32)), "failed decrypt copies nothing back");
        checkEq(Kutil.nAesDecrypt(Arrays.copyOf(ct, 20), new byte[32], 1), -5, "ragged CBC");
        ByteBuffer heapIn = ByteBuffer.allocate(16).put(plain);
        checkEq(Kutil.nAesEncryptByteBuffer(heapIn, ByteBuffer.allocateDirect(32), 1), -2,
                "heap input buffer");
        checkEq(Kutil.nAesEncryptByteBuffer(ByteBuffer.allocateDirect(16), ByteBuffer.allocate(32), 1),
                -1, "heap output buffer");
        checkEq(Kutil.nAesEncryptByteBuffer(null, ByteBuffer.allocateDirect(32), 1), -2,
                "null input buffer");
        checkEq(Kutil.nAesDecryptByteBuffer(ByteBuffer.allocateDirect(32), null, 1), -1,
                "null output buffer");
        checkEq(Kutil.nAesDecryptByteBuffer(ByteBuffer.allocateDirect(32), ByteBuffer.allocateDirect(31), 1),
                -1, "short output buffer");

        // HMAC-MD5 (RFC 2202 case 2) and Adler-32.
        byte[] mac = sentinel(16);
        checkEq(Kutil.nHmacMd5("Jefe".getBytes(StandardCharsets.US_ASCII),
                               "what do ya want for nothing?".getBytes(StandardCharsets.US_ASCII), mac),
                0, "HMAC-MD5");
        check(Arrays.equals(mac, KivCrypto.hex("750c783e6ab0b503eaa86e310a5db738")), "HMAC value");
        byte[] mac15 = sentinel(15);
        checkEq(Kutil.nHmacMd5(KEY, plain, mac15), -1, "HMAC short output");
        check(Arrays.equals(mac15, sentinel(15)), "HMAC short output untouched");
        checkEq(Kutil.nHmacMd5(null, plain, new byte[16]), -2, "HMAC null key");
        checkEq(Kutil.nHmacMd5(new byte[0], plain, new byte[16]), -2, "HMAC empty key");
        checkEq(Kutil.nHmacMd5(KEY, null, new byte[16]), -2, "HMAC null data");
        checkEq(Kutil.nHmacMd5(KEY, plain, null), -1, "HMAC null output");
        byte[] adler = new byte[4];
        checkEq(Kutil.nAdler32("Wikipedia".getBytes(StandardCharsets.US_ASCII), adler), 0, "Adler-32");
        check(Arrays.equals(adler, KivCrypto.hex("9803e611")), "Adler-32 value, little-endian");
        checkEq(Kutil.nAdler32(null, adler), -2, "Adler-32 null data");
        checkEq(Kutil.nAdler32(plain, new byte[3]), -1, "Adler-32 short output");
        checkEq(Kutil.nAdler32(plain, null), -1, "Adler-32 null output");

        // RSA.
        checkEq(Kutil.nRsaKeyVersion(), 1, "RSA key version");
        checkEq(Kutil.nRsaPlaintextMaxSize(), 245, "RSA plaintext max");
        checkEq(Kutil.nRsaCiphertextSize(), 256, "RSA ciphertext size");
        byte[] rsaOut = new byte[256];
        checkEq(Kutil.nRsaEncrypt(new byte[245], rsaOut), 256, "RSA 245 bytes");
        checkEq(Kutil.nRsaEncrypt(new byte[246], new byte[256]), -2, "RSA 246 bytes");
        checkEq(Kutil.nRsaEncrypt(new byte[16], new byte[255]), -1, "RSA short output");
        checkEq(Kutil.nRsaEncrypt(null, new byte[256]), -2, "RSA null input");
        checkEq(Kutil.nRsaDecrypt(rsaOut, new byte[256]), -1, "RSA decrypt");
        checkEq(Kutil.nRsaDecrypt(null, null), -1, "RSA decrypt null");

        // Blob in one process (the two-process round trip is BlobStore).
        byte[] blob = Kutil.nKlKeyGet();
        check(blob != null && blob.length == 374, "blob of 374 bytes");
        Kutil.nKlKeyFree();
        checkEq(Kutil.nKlKeyAlloc(blob), 0, "blob restores");
        checkEq(Kutil.nGetKlKeyID(), KEY_ID, "restored ID");
        checkEq(Kutil.nKlKeyAlloc(new byte[0]), -2, "empty blob");
        checkEq(Kutil.nKlKeyAlloc(null), -2, "null blob");
        checkEq(Kutil.nKlKeyAlloc(Arrays.copyOf(blob, 373)), -2, "short blob");
        byte[] flipped = blob.clone();
        flipped[300] ^= 1;
        checkEq(Kutil.nKlKeyAlloc(flipped), -74, "flipped ciphertext byte");
        checkEq(Kutil.nGetKlKeyID(), KEY_ID, "failed restore keeps the key");

        // Loading twice is harmless; the natives stay bound.
        System.loadLibrary("KivEngine_mbed_jni");
        checkEq(Kutil.nGetLibJNIVersion(), 2, "after second load");

        if (failures != 0) {
            System.out.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("KutilTest: all natives passed");
    }
}
