// The checks of the fuzz targets: a failed check ends the run with a message
// the fuzzer reports as a crash (and the replay programs as a failed test).
#pragma once

#include <stdio.h>
#include <stdlib.h>

namespace bex_fuzz {

[[noreturn]] inline void Fail(const char* what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace bex_fuzz
