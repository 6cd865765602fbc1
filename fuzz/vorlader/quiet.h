// What every download-program fuzz target does first for each input: the
// program's log goes nowhere (messages are still formatted, so a bad format
// shows in the sanitizers) and the property store forgets the progress values
// of earlier inputs.
#pragma once

#include "platform/test_hooks.h"
#include "vorlader/log.h"

namespace vorlader_fuzz {

inline void DropMessage(const char*) {}

inline void QuietInput() {
  static bool once = (VlLogSetSink(DropMessage), true);
  (void)once;
  PlatformPropertyReset();
}

}  // namespace vorlader_fuzz
