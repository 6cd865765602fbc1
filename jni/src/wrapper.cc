#include "wrapper.h"

#include <stdlib.h>
#include <string.h>

#include "bex_log.h"

int64_t WrapperBufferSize(uint32_t format, int32_t width, int32_t height) {
  const int64_t area = static_cast<int64_t>(width) * height;
  switch (format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_YVYU:
      return area * 2;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_I420:
      return area + area / 2;
    default:
      return 0;
  }
}

int32_t initGtImage(const uint8_t* buffer, uint32_t format, int32_t width, int32_t height,
                    GtImage* image) {
  memset(image, 0, sizeof(*image));
  uint8_t* base = const_cast<uint8_t*>(buffer);
  const int64_t area = static_cast<int64_t>(width) * height;
  switch (format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_YVYU:
      image->planes[0] = GtPlane{2 * width, base};
      break;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      image->planes[0] = GtPlane{width, base};
      image->planes[1] = GtPlane{width, base + area};
      break;
    case GT_FORMAT_I420:
      image->planes[0] = GtPlane{width, base};
      image->planes[1] = GtPlane{width / 2, base + area};
      image->planes[2] = GtPlane{width / 2, base + area + area / 4};
      break;
    default:
      BEX_LOGI("initGtImage format %d not supported", static_cast<int>(format));
      return -1;
  }
  image->format = format;
  image->width = width;
  image->height = height;
  return 0;
}

BexWrapper* NewWrapper() {
  BexWrapper* w = static_cast<BexWrapper*>(calloc(1, sizeof(BexWrapper)));
  if (w) {
    w->wbGrade = -1;
    w->exposureGrade = -1;
  }
  return w;
}

void FreeWrapper(BexWrapper* w) {
  if (!w) return;
  free(w->original);
  free(w->processed);
  free(w);
}

PinnedBytes::PinnedBytes(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
  if (!array) return;
  length_ = env->GetArrayLength(array);
  data_ = reinterpret_cast<uint8_t*>(env->GetByteArrayElements(array, nullptr));
  if (!data_) length_ = 0;
}
void PinnedBytes::Release() {
  if (data_) env_->ReleaseByteArrayElements(array_, reinterpret_cast<jbyte*>(data_), 0);
  data_ = nullptr;
  length_ = 0;
}

PinnedInts::PinnedInts(JNIEnv* env, jintArray array) : env_(env), array_(array) {
  if (!array) return;
  length_ = env->GetArrayLength(array);
  data_ = reinterpret_cast<int32_t*>(env->GetIntArrayElements(array, nullptr));
  if (!data_) length_ = 0;
}
void PinnedInts::Release() {
  if (data_) env_->ReleaseIntArrayElements(array_, reinterpret_cast<jint*>(data_), 0);
  data_ = nullptr;
  length_ = 0;
}

PinnedString::PinnedString(JNIEnv* env, jstring s) : env_(env), string_(s) {
  if (s) chars_ = env->GetStringUTFChars(s, nullptr);
}
PinnedString::~PinnedString() {
  if (chars_) env_->ReleaseStringUTFChars(string_, chars_);
}
