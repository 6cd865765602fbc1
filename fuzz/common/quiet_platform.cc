// Quiet stand-ins for the Android log and property calls of the fuzz targets:
// messages are formatted (a bad format still shows in the sanitizers) and
// dropped, property values are checked and dropped, so that millions of runs
// neither print nor keep anything.
#include <android/log.h>
#include <cutils/properties.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  if (!fmt) return -1;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  (void)prio;
  (void)tag;
  return n;
}

extern "C" int property_set(const char* key, const char* value) {
  if (!key || !value || strlen(key) == 0 || strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  return 0;
}
