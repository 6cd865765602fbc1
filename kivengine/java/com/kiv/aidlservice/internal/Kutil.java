package com.kiv.aidlservice.internal;

import java.nio.ByteBuffer;

/**
 * The natives of the key and cipher engine, {@code libKivEngine_mbed_jni},
 * which registers them when it is loaded (the static initialiser loads it
 * once).
 *
 * <p>The engine holds one long-term key for the whole process and takes no
 * lock: callers serialise their calls. Results are 0 or an output length on
 * success and a small negative number naming the failure ({@code ERR_}
 * constants, plus the AES codes -1 to -7 and -19 of decryption and
 * encryption). Output arrays hold the result only when the call succeeded;
 * a failed call leaves them as they were. Byte buffers must be direct; their
 * capacity (not position or limit) is their length, and an output buffer must
 * be writable.
 */
public final class Kutil {
  /** The library's name as {@link System#loadLibrary(String)} takes it. */
  public static final String LIBRARY = "KivEngine_mbed_jni";

  static {
    System.loadLibrary(LIBRARY);
  }

  /** Encryption type: AES-128 in CBC mode. */
  public static final int ENC_AES_128_CBC = 1;
  /** Encryption type: AES-256 in CBC mode. */
  public static final int ENC_AES_256_CBC = 2;
  /** Encryption type: AES-128 in CTR mode. */
  public static final int ENC_AES_128_CTR = 3;
  /** Encryption type: AES-256 in CTR mode. */
  public static final int ENC_AES_256_CTR = 4;

  /** Output capacity too small or not positive (or a non-direct output buffer). */
  public static final int ERR_CAPACITY = -1;
  /**
   * Invalid argument: null or empty input, type outside 1..4, a read-only
   * output buffer, a non-direct input buffer, a blob field that does not fit.
   */
  public static final int ERR_ARGUMENT = -2;
  /** The VM could not hand out an array's elements or make a working copy. */
  public static final int ERR_NO_MEMORY = -90;
  /** A validation reply decrypts to the wrong length. */
  public static final int ERR_REPLY_LENGTH = -100;
  /** A validation reply holds the wrong answer or sequence number. */
  public static final int ERR_REPLY_VALUE = -101;

  /** Size of the key blob {@link #nKlKeyGet} makes. */
  public static final int BLOB_SIZE = 374;
  /** Size of the key validation token {@link #nGenKeyValidation} makes. */
  public static final int VALIDATION_TOKEN_SIZE = 288;

  private Kutil() {}

  /** Stores a debug flag that nothing reads. */
  public static native void nSetDebug(boolean flag);
  /** Has no effect. */
  public static native void nDumpLongtermKey();
  /** Makes a local key with random key bytes, type 1 and the given UID halves. */
  public static native void nSetFakeKlKey(long uidUpper, long uidLower);
  /** Marks the key invalid; its fields stay. */
  public static native void nSetKlKeyInvalid();
  /** Version of the binding: 2. */
  public static native int nGetLibJNIVersion();
  /** Version of the engine: 1. */
  public static native int nGetLibEngineVersion();
  public static native boolean nGetKlKeyIsValid();
  public static native long nGetKlKeyID();
  public static native int nGetKlKeyVersion();
  /** The key's encryption type (the type of the validation token). */
  public static native int nGetKlKeyType();
  public static native long nGetKlKeyUID_u();
  public static native long nGetKlKeyUID_l();
  public static native void nSetKlKeyUID_u(long value);
  public static native void nSetKlKeyUID_l(long value);
  /** Stores the low byte of {@code type} as the key's encryption type, unchecked. */
  public static native void nSetEncType(int type);

  /**
   * Restores the long-term key from a blob made by {@link #nKlKeyGet}.
   *
   * @return 0, {@link #ERR_ARGUMENT}, -71 to -75 (a blob that is not sound) or
   *     an AES code; a failure leaves the key as it was
   */
  public static native int nKlKeyAlloc(byte[] blob);

  /** Wraps the long-term key into a new {@link #BLOB_SIZE}-byte blob, or null. */
  public static native byte[] nKlKeyGet();

  /** Wipes the long-term key. */
  public static native void nKlKeyFree();

  /** Bytes {@link #nAesEncrypt} writes for {@code n} input bytes: the next multiple of 16 above n. */
  public static native int nAesEncryptMemSize(int n);

  /**
   * Encrypts under the long-term key with PKCS#7 padding.
   *
   * @param type an {@code ENC_} constant
   * @return the ciphertext length, {@link #ERR_ARGUMENT}, {@link #ERR_CAPACITY}
   *     (output shorter than {@link #nAesEncryptMemSize}) or an AES code
   */
  public static native int nAesEncrypt(byte[] in, byte[] out, int type);

  /** {@link #nAesEncrypt} on direct buffers. */
  public static native int nAesEncryptByteBuffer(ByteBuffer in, ByteBuffer out, int type);

  /**
   * Decrypts under the long-term key; {@code out} must be at least as long as
   * {@code in}.
   *
   * @return the plaintext length, {@link #ERR_ARGUMENT}, {@link #ERR_CAPACITY}
   *     or an AES code (-6 or -7 for a wrong key or damaged data)
   */
  public static native int nAesDecrypt(byte[] in, byte[] out, int type);

  /** {@link #nAesDecrypt} on direct buffers. */
  public static native int nAesDecryptByteBuffer(ByteBuffer in, ByteBuffer out, int type);

  /**
   * HMAC-MD5 of {@code data} under {@code key} into the first 16 bytes of {@code out}.
   *
   * @return 0, {@link #ERR_ARGUMENT} (empty key or data), {@link #ERR_CAPACITY} or -51
   */
  public static native int nHmacMd5(byte[] key, byte[] data, byte[] out);

  /**
   * Adler-32 of {@code data} into the first 4 bytes of {@code out}, little-endian.
   *
   * @return 0, {@link #ERR_ARGUMENT} or {@link #ERR_CAPACITY}
   */
  public static native int nAdler32(byte[] data, byte[] out);

  /** Version of the built-in RSA public key: 1. */
  public static native int nRsaKeyVersion();
  /** Largest RSA plaintext: 245 bytes. */
  public static native int nRsaPlaintextMaxSize();
  /** RSA ciphertext size: 256 bytes. */
  public static native int nRsaCiphertextSize();

  /**
   * Encrypts 1 to 245 bytes under the built-in RSA public key (PKCS#1 v1.5).
   *
   * @return 256, {@link #ERR_ARGUMENT}, {@link #ERR_CAPACITY}, -33, -99 or -32
   */
  public static native int nRsaEncrypt(byte[] in, byte[] out);

  /** Not offered: always {@link #ERR_CAPACITY} (-1). */
  public static native int nRsaDecrypt(byte[] in, byte[] out);

  /**
   * Makes the {@link #VALIDATION_TOKEN_SIZE}-byte key validation token for a
   * sequence number, or null without a valid key.
   */
  public static native byte[] nGenKeyValidation(int sequence);

  /**
   * Checks the service's confirming reply.
   *
   * @return 0 when the key is confirmed, {@link #ERR_REPLY_LENGTH},
   *     {@link #ERR_REPLY_VALUE} or an AES code
   */
  public static native int nChkKeyValidationCorrect(int type, int sequence, byte[] reply);

  /**
   * Installs the new key of the service's re-key reply.
   *
   * @return 0 when installed, {@link #ERR_REPLY_LENGTH}, {@link #ERR_REPLY_VALUE}
   *     or an AES code; a failure leaves the key as it was
   */
  public static native int nChkKeyValidationFailed(int type, int sequence, int mask, byte[] reply);
}
