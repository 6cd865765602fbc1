// The one logger of the program: printf-style, one message cut at 511
// characters, written to the Android log at error priority with tag "Vorlader".
#pragma once

#include <stddef.h>

constexpr size_t kVlLogBufferSize = 512;
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Where formatted messages go instead of the Android log, for test and fuzz
// programs that run the download thousands of times; null restores the
// Android log. The program itself never sets it.
using VlLogSink = void (*)(const char* message);
void VlLogSetSink(VlLogSink sink);
// log_printf("func=%s. errno=%d", name, errno).
void log_errno(const char* name);
