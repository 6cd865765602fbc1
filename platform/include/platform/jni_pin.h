// Scoped pins of Java primitive arrays, shared by every JNI binding of the
// tree (header only, nothing to link).
//
// A pin takes the array's length and elements (Get<Type>ArrayElements) when
// it is made and gives them back when it ends:
//   - PinMode::kRead: the native only reads; released with JNI_ABORT, so
//     nothing is copied back into the Java array.
//   - PinMode::kWrite: the native writes; released with mode 0 (copied back),
//     unless Discard() ends it without copy-back.
// With PinSecret::kWipe a private copy the VM handed out is overwritten with
// zeros before the VM frees it (for key material and plaintext); the Java
// array itself is never wiped.
//
// Rule for natives: between making a pin and ending it, make no JNI call
// other than making and ending pins. Fields, classes and objects are read
// before the first pin or after the last one ends. A null array, or one whose
// elements the VM cannot hand out, gives a pin with data() null and
// length() 0 and no pending exception.
#pragma once

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

namespace jnipin {

enum class PinMode { kRead, kWrite };
enum class PinSecret { kKeep, kWipe };

template <typename T>
struct ArrayOps;

template <>
struct ArrayOps<jbyte> {
  using Array = jbyteArray;
  static jbyte* Get(JNIEnv* env, Array a, jboolean* copy) {
    return env->GetByteArrayElements(a, copy);
  }
  static void Release(JNIEnv* env, Array a, jbyte* p, jint mode) {
    env->ReleaseByteArrayElements(a, p, mode);
  }
};

template <>
struct ArrayOps<jint> {
  using Array = jintArray;
  static jint* Get(JNIEnv* env, Array a, jboolean* copy) {
    return env->GetIntArrayElements(a, copy);
  }
  static void Release(JNIEnv* env, Array a, jint* p, jint mode) {
    env->ReleaseIntArrayElements(a, p, mode);
  }
};

// Overwrites n bytes in a way the compiler keeps.
inline void WipeBytes(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n-- > 0) *b++ = 0;
}

template <typename T>
class PinnedArray {
 public:
  using Array = typename ArrayOps<T>::Array;

  PinnedArray(JNIEnv* env, Array array, PinMode mode, PinSecret secret = PinSecret::kKeep)
      : env_(env), array_(array), mode_(mode), secret_(secret) {
    if (array == nullptr) return;
    const jsize n = env->GetArrayLength(array);
    jboolean copy = JNI_FALSE;
    data_ = ArrayOps<T>::Get(env, array, &copy);
    if (data_ == nullptr) {
      env->ExceptionClear();  // out of memory: refused like a null array
      return;
    }
    length_ = n;
    isCopy_ = copy == JNI_TRUE;
  }
  ~PinnedArray() { Release(); }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;

  T* data() const { return data_; }
  // Elements, in 64 bits so that size checks against it cannot overflow.
  int64_t length() const { return length_; }
  // The same length as the int a native hands on (0 when not pinned).
  jint size() const { return static_cast<jint>(length_); }
  bool pinned() const { return data_ != nullptr; }

  // Ends the pin now: copied back for kWrite, not for kRead.
  void Release() { End(mode_ == PinMode::kWrite); }
  // Ends the pin without copying back, whatever the mode.
  void Discard() { End(false); }

 private:
  void End(bool copyBack) {
    if (data_ == nullptr) return;
    if (isCopy_ && secret_ == PinSecret::kWipe) {
      if (copyBack) ArrayOps<T>::Release(env_, array_, data_, JNI_COMMIT);
      WipeBytes(data_, static_cast<size_t>(length_) * sizeof(T));
      ArrayOps<T>::Release(env_, array_, data_, JNI_ABORT);
    } else {
      ArrayOps<T>::Release(env_, array_, data_, copyBack ? 0 : JNI_ABORT);
    }
    data_ = nullptr;
    length_ = 0;
  }

  JNIEnv* env_;
  Array array_;
  PinMode mode_;
  PinSecret secret_;
  T* data_ = nullptr;
  int64_t length_ = 0;
  bool isCopy_ = false;
};

using PinnedBytes = PinnedArray<jbyte>;
using PinnedInts = PinnedArray<jint>;

// A Java string as modified UTF-8 for the life of the object; c_str() is
// null for a null string or when the VM cannot make the copy.
class PinnedUtf {
 public:
  PinnedUtf(JNIEnv* env, jstring s) : env_(env), string_(s) {
    if (s == nullptr) return;
    chars_ = env->GetStringUTFChars(s, nullptr);
    if (chars_ == nullptr) env->ExceptionClear();
  }
  ~PinnedUtf() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }
  PinnedUtf(const PinnedUtf&) = delete;
  PinnedUtf& operator=(const PinnedUtf&) = delete;
  const char* c_str() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_ = nullptr;
};

}  // namespace jnipin
