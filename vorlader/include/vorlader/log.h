// The one logger of the program: printf-style, one message cut at 511
// characters, written to the Android log at error priority with tag "Vorlader".
#pragma once

#include <stddef.h>

constexpr size_t kVlLogBufferSize = 512;
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// log_printf("func=%s. errno=%d", name, errno).
void log_errno(const char* name);
