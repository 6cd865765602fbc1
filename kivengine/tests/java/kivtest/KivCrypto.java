package kivtest;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.security.MessageDigest;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * The service's side of the formats, written with the JDK's own crypto so that
 * the engine is checked against an implementation that shares no code with it.
 * Args: salt (16 hex digits), answer multiplier and addend (0x...).
 */
final class KivCrypto {
    final byte[] salt;
    final int multiplier;
    final int addend;

    KivCrypto(String[] args, int first) {
        salt = hex(args[first]);
        multiplier = (int) Long.decode(args[first + 1]).longValue();
        addend = (int) Long.decode(args[first + 2]).longValue();
    }

    int answer(int sequence) {
        return sequence * multiplier + addend;
    }

    static byte[] hex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    static byte[] le32(int v) {
        return ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN).putInt(v).array();
    }

    /** SHA-1 EVP_BytesToKey, five hashes per block: key then IV. */
    byte[][] derive(byte[] password, int keyLength) throws Exception {
        MessageDigest sha = MessageDigest.getInstance("SHA-1");
        byte[] material = new byte[0];
        byte[] prev = null;
        while (material.length < keyLength + 16) {
            sha.reset();
            if (prev != null) sha.update(prev);
            sha.update(password);
            sha.update(salt);
            byte[] d = sha.digest();
            for (int i = 0; i < 4; i++) d = sha.digest(d);
            byte[] grown = Arrays.copyOf(material, material.length + d.length);
            System.arraycopy(d, 0, grown, material.length, d.length);
            material = grown;
            prev = d;
        }
        return new byte[][] {Arrays.copyOfRange(material, 0, keyLength),
                             Arrays.copyOfRange(material, keyLength, keyLength + 16)};
    }

    byte[] crypt(int type, byte[] password, byte[] data, boolean encrypt) throws Exception {
        int keyLength = (type == 1 || type == 3) ? 16 : 32;
        byte[][] kv = derive(password, keyLength);
        boolean cbc = type <= 2;
        Cipher c = Cipher.getInstance(cbc ? "AES/CBC/PKCS5Padding" : "AES/CTR/NoPadding");
        c.init(encrypt ? Cipher.ENCRYPT_MODE : Cipher.DECRYPT_MODE,
               new SecretKeySpec(kv[0], "AES"), new IvParameterSpec(kv[1]));
        if (cbc) return c.doFinal(data);
        if (encrypt) {
            int pad = 16 - data.length % 16;
            byte[] padded = Arrays.copyOf(data, data.length + pad);
            Arrays.fill(padded, data.length, padded.length, (byte) pad);
            return c.doFinal(padded);
        }
        byte[] plain = c.doFinal(data);
        return Arrays.copyOf(plain, plain.length - plain[plain.length - 1]);
    }

    /** The 59-byte packed key that the service sends. */
    static byte[] packedKey(long id, byte[] key, short version, byte type, long uidU, long uidL) {
        return ByteBuffer.allocate(59).order(ByteOrder.LITTLE_ENDIAN)
            .putLong(id).put(key).putShort(version).put(type).putLong(uidU).putLong(uidL)
            .array();
    }

    /** A reply that carries a new key, as the service builds it. */
    byte[] newKeyReply(int type, int sequence, int mask, byte[] packed) throws Exception {
        byte[] plain = ByteBuffer.allocate(68).order(ByteOrder.LITTLE_ENDIAN)
            .put(packed).put((byte) 0x5a).putInt(sequence).putInt(0).array();
        return crypt(type, le32(mask ^ answer(sequence)), plain, true);
    }

    /** A reply that confirms the key. */
    byte[] confirmReply(int type, int sequence, byte[] keyBytes) throws Exception {
        return crypt(type, keyBytes, le32(answer(sequence)), true);
    }
}
