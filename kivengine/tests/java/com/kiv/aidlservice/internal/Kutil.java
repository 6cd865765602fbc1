package com.kiv.aidlservice.internal;

import java.nio.ByteBuffer;

/** Test copy of the service's class: the 33 natives that the engine registers. */
public final class Kutil {
    static {
        System.loadLibrary("KivEngine_mbed_jni");
    }

    private Kutil() {}

    public static native void nSetDebug(boolean flag);
    public static native void nDumpLongtermKey();
    public static native void nSetFakeKlKey(long uidUpper, long uidLower);
    public static native void nSetKlKeyInvalid();
    public static native int nGetLibJNIVersion();
    public static native int nGetLibEngineVersion();
    public static native boolean nGetKlKeyIsValid();
    public static native long nGetKlKeyID();
    public static native int nGetKlKeyVersion();
    public static native int nGetKlKeyType();
    public static native long nGetKlKeyUID_u();
    public static native long nGetKlKeyUID_l();
    public static native void nSetKlKeyUID_u(long value);
    public static native void nSetKlKeyUID_l(long value);
    public static native void nSetEncType(int type);
    public static native int nKlKeyAlloc(byte[] blob);
    public static native byte[] nKlKeyGet();
    public static native void nKlKeyFree();
    public static native int nAesEncryptMemSize(int n);
    public static native int nAesEncrypt(byte[] in, byte[] out, int type);
    public static native int nAesEncryptByteBuffer(ByteBuffer in, ByteBuffer out, int type);
    public static native int nAesDecrypt(byte[] in, byte[] out, int type);
    public static native int nAesDecryptByteBuffer(ByteBuffer in, ByteBuffer out, int type);
    public static native int nHmacMd5(byte[] key, byte[] data, byte[] out);
    public static native int nAdler32(byte[] data, byte[] out);
    public static native int nRsaKeyVersion();
    public static native int nRsaPlaintextMaxSize();
    public static native int nRsaCiphertextSize();
    public static native int nRsaEncrypt(byte[] in, byte[] out);
    public static native int nRsaDecrypt(byte[] in, byte[] out);
    public static native byte[] nGenKeyValidation(int sequence);
    public static native int nChkKeyValidationCorrect(int type, int sequence, byte[] reply);
    public static native int nChkKeyValidationFailed(int type, int sequence, int mask, byte[] reply);
}
