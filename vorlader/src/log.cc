// The one logger of the program.
#include "vorlader/log.h"

#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

namespace {
// Formats each message into a fixed stack buffer and passes it to the installed sink, or to the
// Android log at error priority when there is none.
VlLogSink gSink = nullptr;
}  // namespace

void VlLogSetSink(VlLogSink sink) { gSink = sink; }

void log_printf(const char* fmt, ...) {
  char buf[kVlLogBufferSize];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);  // cut at 511 characters
  va_end(ap);
  if (n < 0) buf[0] = '\0';
  if (gSink) {
    gSink(buf);
    return;
  }
  __android_log_print(ANDROID_LOG_ERROR, "Vorlader", "%s", buf);
}

void log_errno(const char* name) {
  // Copied first, because the calls made while logging may change errno.
  int err = errno;
  log_printf("func=%s. errno=%d", name, err);
}
