// JNI binding of the key and cipher engine: the load entry registers 33
// natives on com/kiv/aidlservice/internal/Kutil. Natives are thin: they turn
// Java arrays and direct buffers into pointer and length pairs, call the
// engine and hand its result back. They never throw and never log.
//
// Arrays are pinned with the shared scoped pins (platform/jni_pin.h): a null
// array reaches the engine as a null pointer with length 0, so it gets the
// engine's own refusal. Arrays the engine only reads are released without
// copy-back; the output array is copied back only when the call succeeded.
// Element copies that held data are wiped before the VM frees them. Direct
// buffers are used in place; a read-only output buffer is refused.
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "com_kiv_aidlservice_internal_Kutil.h"  // written by javac from the Java class
#include "kiv_internal.h"
#include "platform/jni_pin.h"

extern "C" {
BEX_EXPORT JavaVM* gJavaVM = nullptr;
BEX_EXPORT jclass gJavaActivityClass = nullptr;
BEX_EXPORT const char* kJavActivityClassPath = "com/kiv/aidlservice/internal/Kutil";
}

// The Java class's constants are the engine's.
static_assert(com_kiv_aidlservice_internal_Kutil_ENC_AES_128_CBC == KIV_ENC_AES_128_CBC);
static_assert(com_kiv_aidlservice_internal_Kutil_ENC_AES_256_CBC == KIV_ENC_AES_256_CBC);
static_assert(com_kiv_aidlservice_internal_Kutil_ENC_AES_128_CTR == KIV_ENC_AES_128_CTR);
static_assert(com_kiv_aidlservice_internal_Kutil_ENC_AES_256_CTR == KIV_ENC_AES_256_CTR);
static_assert(com_kiv_aidlservice_internal_Kutil_ERR_CAPACITY == KIV_ERR_CAPACITY);
static_assert(com_kiv_aidlservice_internal_Kutil_ERR_ARGUMENT == KIV_ERR_ARGUMENT);
static_assert(com_kiv_aidlservice_internal_Kutil_ERR_NO_MEMORY == KIV_ERR_NO_MEMORY);
static_assert(com_kiv_aidlservice_internal_Kutil_ERR_REPLY_LENGTH == KIV_ERR_REPLY_LENGTH);
static_assert(com_kiv_aidlservice_internal_Kutil_ERR_REPLY_VALUE == KIV_ERR_REPLY_VALUE);
static_assert(com_kiv_aidlservice_internal_Kutil_BLOB_SIZE == KIV_BLOB_SIZE);
static_assert(com_kiv_aidlservice_internal_Kutil_VALIDATION_TOKEN_SIZE ==
              KIV_VALIDATION_TOKEN_SIZE);

namespace {

// java.nio.Buffer.isReadOnly(), looked up once by the load entry.
jmethodID gBufferIsReadOnly = nullptr;

constexpr jint kJniVersion = JNI_VERSION_1_6;
constexpr jint kJniLibVersion = 2;

using jnipin::PinMode;
using jnipin::PinSecret;

// Every array the engine sees may hold key material or plaintext: a private
// copy made by the VM is wiped before the VM frees it.
struct InputBytes : jnipin::PinnedBytes {
  InputBytes(JNIEnv* env, jbyteArray a)
      : jnipin::PinnedBytes(env, a, PinMode::kRead, PinSecret::kWipe) {}
};
struct OutputBytes : jnipin::PinnedBytes {
  OutputBytes(JNIEnv* env, jbyteArray a)
      : jnipin::PinnedBytes(env, a, PinMode::kWrite, PinSecret::kWipe) {}
  // The output is copied back only when the call succeeded.
  void Finish(jint result) { result >= 0 ? Release() : Discard(); }
};

// A null array reaches the engine as a null pointer with length 0 (the
// engine's own refusal); an array whose elements the VM cannot hand out is
// refused here.
bool Unavailable(jbyteArray array, const jnipin::PinnedBytes& pin) {
  return array != nullptr && !pin.pinned();
}

const uint8_t* In(const jnipin::PinnedBytes& b) {
  return reinterpret_cast<const uint8_t*>(b.data());
}
uint8_t* Out(const jnipin::PinnedBytes& b) { return reinterpret_cast<uint8_t*>(b.data()); }

// A direct buffer's address and capacity; a null or non-direct buffer gives a
// null address and capacity -1.
struct DirectBuffer {
  uint8_t* address;
  jlong capacity;
};

DirectBuffer GetDirect(JNIEnv* env, jobject buffer) {
  DirectBuffer d = {nullptr, -1};
  if (buffer == nullptr) return d;
  d.address = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
  d.capacity = d.address != nullptr ? env->GetDirectBufferCapacity(buffer) : -1;
  if (d.capacity < 0) d.address = nullptr;
  return d;
}

// Engine calls of the form (input, length, output, capacity[, type]).
using CryptCall = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t);

jint CryptArrays(JNIEnv* env, jbyteArray input, jbyteArray output, jint type, CryptCall call) {
  InputBytes in(env, input);
  OutputBytes out(env, output);
  if (Unavailable(input, in) || Unavailable(output, out)) return KIV_ERR_NO_MEMORY;
  const jint result = call(In(in), in.size(), Out(out), out.size(), static_cast<uint32_t>(type));
  out.Finish(result);
  return result;
}

// A read-only buffer (a read-only view, a read-only file mapping) is never
// written: as an output it is refused with the invalid-argument code.
bool IsReadOnly(JNIEnv* env, jobject buffer) {
  const jboolean readOnly = env->CallBooleanMethod(buffer, gBufferIsReadOnly);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return true;
  }
  return readOnly == JNI_TRUE;
}

jint CryptBuffers(JNIEnv* env, jobject input, jobject output, jint type, CryptCall call) {
  const DirectBuffer in = GetDirect(env, input);
  const DirectBuffer out = GetDirect(env, output);
  if (out.address != nullptr && IsReadOnly(env, output)) return KIV_ERR_ARGUMENT;
  // Input beyond 2 GiB cannot be described to the engine; output capacity
  // beyond it is more than any result needs.
  if (in.capacity > INT32_MAX) return KIV_ERR_ARGUMENT;
  const jlong outCapacity = out.capacity > INT32_MAX ? INT32_MAX : out.capacity;
  return call(in.address, static_cast<int32_t>(in.capacity), out.address,
              static_cast<int32_t>(outCapacity), static_cast<uint32_t>(type));
}

// Turns an engine buffer (from malloc) into a new Java array, wiping and
// freeing the buffer; null when there is none or the VM cannot make the array.
jbyteArray ToJavaArray(JNIEnv* env, uint8_t* buffer, int32_t length) {
  if (buffer == nullptr) return nullptr;
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) {
    env->ExceptionClear();
  } else {
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(buffer));
  }
  KivWipe(buffer, static_cast<size_t>(length));
  free(buffer);
  return array;
}

int32_t RsaEncryptCall(const uint8_t* in, int32_t n, uint8_t* out, int32_t cap, uint32_t) {
  return RsaEncrypt(in, n, out, cap);
}

int32_t RsaDecryptCall(const uint8_t* in, int32_t n, uint8_t* out, int32_t cap, uint32_t) {
  return RsaDecrypt(in, n, out, cap);
}

int32_t Adler32Call(const uint8_t* in, int32_t n, uint8_t* out, int32_t cap, uint32_t) {
  return Adler32(in, n, out, cap < 0 ? 0u : static_cast<uint32_t>(cap));
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL nSetDebug(JNIEnv*, jclass, jboolean flag) { SetDebug(flag ? 1 : 0); }
JNIEXPORT void JNICALL nDumpLongtermKey(JNIEnv*, jclass) { DumpLongtermKey(); }
JNIEXPORT void JNICALL nSetFakeKlKey(JNIEnv*, jclass, jlong uidUpper, jlong uidLower) {
  SetFakeKlKey(static_cast<uint64_t>(uidUpper), static_cast<uint64_t>(uidLower));
}
JNIEXPORT void JNICALL nSetKlKeyInvalid(JNIEnv*, jclass) { SetKlKeyInvalid(); }
JNIEXPORT jint JNICALL nGetLibJNIVersion(JNIEnv*, jclass) { return kJniLibVersion; }
JNIEXPORT jint JNICALL nGetLibEngineVersion(JNIEnv*, jclass) { return getLibEngineVersion(); }
JNIEXPORT jboolean JNICALL nGetKlKeyIsValid(JNIEnv*, jclass) {
  return GetKlKeyIsValid() != 0 ? JNI_TRUE : JNI_FALSE;
}
JNIEXPORT jlong JNICALL nGetKlKeyID(JNIEnv*, jclass) { return static_cast<jlong>(GetKlKeyID()); }
JNIEXPORT jint JNICALL nGetKlKeyVersion(JNIEnv*, jclass) { return GetKlKeyVersion(); }
JNIEXPORT jint JNICALL nGetKlKeyType(JNIEnv*, jclass) { return GetKlKeyType(); }
JNIEXPORT jlong JNICALL nGetKlKeyUID_u(JNIEnv*, jclass) {
  return static_cast<jlong>(GetKlKeyUID_u());
}
JNIEXPORT jlong JNICALL nGetKlKeyUID_l(JNIEnv*, jclass) {
  return static_cast<jlong>(GetKlKeyUID_l());
}
JNIEXPORT void JNICALL nSetKlKeyUID_u(JNIEnv*, jclass, jlong value) {
  SetKlKeyUID_u(static_cast<uint64_t>(value));
}
JNIEXPORT void JNICALL nSetKlKeyUID_l(JNIEnv*, jclass, jlong value) {
  SetKlKeyUID_l(static_cast<uint64_t>(value));
}
JNIEXPORT void JNICALL nSetEncType(JNIEnv*, jclass, jint type) { SetEncType(type & 0xff); }

JNIEXPORT jint JNICALL nKlKeyAlloc(JNIEnv* env, jclass, jbyteArray blob) {
  if (blob == nullptr) return KlKeyAlloc(nullptr, 0);
  const jint length = env->GetArrayLength(blob);
  // A working copy of the whole array, from the heap, wiped after use.
  uint8_t* copy = static_cast<uint8_t*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (copy == nullptr) return KIV_ERR_NO_MEMORY;
  env->GetByteArrayRegion(blob, 0, length, reinterpret_cast<jbyte*>(copy));
  const jint result = KlKeyAlloc(copy, static_cast<uint32_t>(length));
  KivWipe(copy, static_cast<size_t>(length));
  free(copy);
  return result;
}

JNIEXPORT jbyteArray JNICALL nKlKeyGet(JNIEnv* env, jclass) {
  int32_t length = 0;
  uint8_t* blob = KlKeyGet(&length);
  return ToJavaArray(env, blob, length);
}

JNIEXPORT void JNICALL nKlKeyFree(JNIEnv*, jclass) { KlKeyFree(); }
JNIEXPORT jint JNICALL nAesEncryptMemSize(JNIEnv*, jclass, jint n) { return AesEncryptMemSize(n); }

JNIEXPORT jint JNICALL nAesEncrypt(JNIEnv* env, jclass, jbyteArray in, jbyteArray out, jint type) {
  return CryptArrays(env, in, out, type, AesEncrypt);
}
JNIEXPORT jint JNICALL nAesEncryptByteBuffer(JNIEnv* env, jclass, jobject in, jobject out,
                                            jint type) {
  return CryptBuffers(env, in, out, type, AesEncrypt);
}
JNIEXPORT jint JNICALL nAesDecrypt(JNIEnv* env, jclass, jbyteArray in, jbyteArray out, jint type) {
  return CryptArrays(env, in, out, type, AesDecrypt);
}
JNIEXPORT jint JNICALL nAesDecryptByteBuffer(JNIEnv* env, jclass, jobject in, jobject out,
                                            jint type) {
  return CryptBuffers(env, in, out, type, AesDecrypt);
}

JNIEXPORT jint JNICALL nHmacMd5(JNIEnv* env, jclass, jbyteArray key, jbyteArray data,
                               jbyteArray output) {
  InputBytes k(env, key);
  InputBytes d(env, data);
  OutputBytes out(env, output);
  if (Unavailable(key, k) || Unavailable(data, d) || Unavailable(output, out)) {
    return KIV_ERR_NO_MEMORY;
  }
  const jint result = HmacMd5(In(k), k.size(), In(d), d.size(), Out(out), out.size());
  out.Finish(result);
  return result;
}

JNIEXPORT jint JNICALL nAdler32(JNIEnv* env, jclass, jbyteArray data, jbyteArray output) {
  return CryptArrays(env, data, output, 0, Adler32Call);
}

JNIEXPORT jint JNICALL nRsaKeyVersion(JNIEnv*, jclass) { return RsaKeyVersion(); }
JNIEXPORT jint JNICALL nRsaPlaintextMaxSize(JNIEnv*, jclass) { return RsaPlaintextMaxSize(); }
JNIEXPORT jint JNICALL nRsaCiphertextSize(JNIEnv*, jclass) { return RsaCiphertextSize(); }
JNIEXPORT jint JNICALL nRsaEncrypt(JNIEnv* env, jclass, jbyteArray in, jbyteArray out) {
  return CryptArrays(env, in, out, 0, RsaEncryptCall);
}
JNIEXPORT jint JNICALL nRsaDecrypt(JNIEnv* env, jclass, jbyteArray in, jbyteArray out) {
  return CryptArrays(env, in, out, 0, RsaDecryptCall);
}

JNIEXPORT jbyteArray JNICALL nGenKeyValidation(JNIEnv* env, jclass, jint sequence) {
  int32_t length = 0;
  uint8_t* token = GenKeyValidation(sequence, &length);
  return ToJavaArray(env, token, length);
}

JNIEXPORT jint JNICALL nChkKeyValidationCorrect(JNIEnv* env, jclass, jint type, jint sequence,
                                               jbyteArray reply) {
  InputBytes r(env, reply);
  if (Unavailable(reply, r)) return KIV_ERR_NO_MEMORY;
  return ChkKeyValidationCorrect(type, sequence, In(r), r.size());
}

JNIEXPORT jint JNICALL nChkKeyValidationFailed(JNIEnv* env, jclass, jint type, jint sequence,
                                              jint mask, jbyteArray reply) {
  InputBytes r(env, reply);
  if (Unavailable(reply, r)) return KIV_ERR_NO_MEMORY;
  return ChkKeyValidationFailed(type, sequence, mask, In(r), r.size());
}

}  // extern "C"

namespace {

#define KIV_NATIVE(name, signature) \
  { const_cast<char*>(#name), const_cast<char*>(signature), reinterpret_cast<void*>(name) }

const JNINativeMethod kNativeMethods[] = {
    KIV_NATIVE(nSetDebug, "(Z)V"),
    KIV_NATIVE(nDumpLongtermKey, "()V"),
    KIV_NATIVE(nSetFakeKlKey, "(JJ)V"),
    KIV_NATIVE(nSetKlKeyInvalid, "()V"),
    KIV_NATIVE(nGetLibJNIVersion, "()I"),
    KIV_NATIVE(nGetLibEngineVersion, "()I"),
    KIV_NATIVE(nGetKlKeyIsValid, "()Z"),
    KIV_NATIVE(nGetKlKeyID, "()J"),
    KIV_NATIVE(nGetKlKeyVersion, "()I"),
    KIV_NATIVE(nGetKlKeyType, "()I"),
    KIV_NATIVE(nGetKlKeyUID_u, "()J"),
    KIV_NATIVE(nGetKlKeyUID_l, "()J"),
    KIV_NATIVE(nSetKlKeyUID_u, "(J)V"),
    KIV_NATIVE(nSetKlKeyUID_l, "(J)V"),
    KIV_NATIVE(nSetEncType, "(I)V"),
    KIV_NATIVE(nKlKeyAlloc, "([B)I"),
    KIV_NATIVE(nKlKeyGet, "()[B"),
    KIV_NATIVE(nKlKeyFree, "()V"),
    KIV_NATIVE(nAesEncryptMemSize, "(I)I"),
    KIV_NATIVE(nAesEncrypt, "([B[BI)I"),
    KIV_NATIVE(nAesEncryptByteBuffer, "(Ljava/nio/ByteBuffer;Ljava/nio/ByteBuffer;I)I"),
    KIV_NATIVE(nAesDecrypt, "([B[BI)I"),
    KIV_NATIVE(nAesDecryptByteBuffer, "(Ljava/nio/ByteBuffer;Ljava/nio/ByteBuffer;I)I"),
    KIV_NATIVE(nHmacMd5, "([B[B[B)I"),
    KIV_NATIVE(nAdler32, "([B[B)I"),
    KIV_NATIVE(nRsaKeyVersion, "()I"),
    KIV_NATIVE(nRsaPlaintextMaxSize, "()I"),
    KIV_NATIVE(nRsaCiphertextSize, "()I"),
    KIV_NATIVE(nRsaEncrypt, "([B[B)I"),
    KIV_NATIVE(nRsaDecrypt, "([B[B)I"),
    KIV_NATIVE(nGenKeyValidation, "(I)[B"),
    KIV_NATIVE(nChkKeyValidationCorrect, "(II[B)I"),
    KIV_NATIVE(nChkKeyValidationFailed, "(III[B)I"),
};
static_assert(sizeof(kNativeMethods) / sizeof(kNativeMethods[0]) == 33);

#undef KIV_NATIVE

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved) {
  gJavaVM = vm;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK || env == nullptr) {
    fputs("Failed to get the environment", stderr);
    return -1;
  }
  jclass cls = env->FindClass(kJavActivityClassPath);
  if (cls == nullptr) {
    // Leave no exception behind: the VM reports the failed load itself.
    env->ExceptionClear();
    fprintf(stderr, "failed to get %s class reference", kJavActivityClassPath);
    return -1;
  }
  gJavaActivityClass = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (gJavaActivityClass == nullptr) return -1;
  jclass buffer = env->FindClass("java/nio/Buffer");
  gBufferIsReadOnly = buffer != nullptr ? env->GetMethodID(buffer, "isReadOnly", "()Z") : nullptr;
  if (buffer != nullptr) env->DeleteLocalRef(buffer);
  if (gBufferIsReadOnly == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  if (env->RegisterNatives(gJavaActivityClass, kNativeMethods,
                           sizeof(kNativeMethods) / sizeof(kNativeMethods[0])) != JNI_OK) {
    env->ExceptionClear();
    return -1;
  }
  return kJniVersion;
}
