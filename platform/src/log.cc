// Android log stand-in: one line per message.
#include <android/log.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/test_hooks.h"

namespace {

// Formats log messages and writes each as one line to a file or stderr, optionally keeping a copy
// in memory for tests. The print and write entry points all end in Emit, which drops the message
// if discarding is on, then stores and prints it under this mutex. The mutex also guards the
// capture flag and the kept lines.
std::mutex gLogMutex;
bool gCapturing = false;
std::atomic<bool> gDiscard{false};
std::vector<PlatformLogLine> gCaptured;

char PriorityLetter(int prio) {
  // Indexed by priority: 4 gives I, while 0, 1 and values out of range give a question mark.
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

void Emit(int prio, const char* tag, const std::string& text) {
  if (gDiscard.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gCapturing) gCaptured.push_back({prio, tag ? tag : "", text});
  // Only the printed copy loses its trailing newlines; the captured text keeps them.
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  const char* path = std::getenv("BEX_PLATFORM_LOG_FILE");
  FILE* out = nullptr;
  if (path && *path) out = std::fopen(path, "a");
  std::fprintf(out ? out : stderr, "%c/%s: %s\n", PriorityLetter(prio), tag ? tag : "", line.c_str());
  if (out) std::fclose(out);
}

}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  if (!fmt) return -1;
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves ap for the real
  // formatting.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return -1;
  // One extra byte holds the terminator vsnprintf writes; the resize below removes it again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  text.resize(static_cast<size_t>(n));
  Emit(prio, tag, text);
  return n;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return n;
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  if (!text) return -1;
  Emit(prio, tag, text);
  return static_cast<int>(std::string(text).size());
}

void PlatformLogDiscard(bool discard) { gDiscard.store(discard, std::memory_order_relaxed); }

void PlatformLogCaptureBegin() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gCaptured.clear();
  gCapturing = true;
}

std::vector<PlatformLogLine> PlatformLogCaptureEnd() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gCapturing = false;
  std::vector<PlatformLogLine> out;
  out.swap(gCaptured);
  return out;
}

std::vector<PlatformLogLine> PlatformLogCaptured() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gCaptured;
}
