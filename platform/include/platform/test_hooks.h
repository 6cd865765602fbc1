// Test access to the platform stand-ins: read back log lines and property
// values set by the code under test.
#pragma once

#include <string>
#include <vector>

struct PlatformLogLine {
  int priority;
  std::string tag;
  std::string text;  // the formatted message as given, trailing newline kept
};

// Starts keeping every message in memory (and clears what was kept).
void PlatformLogCaptureBegin();
// Stops keeping messages and returns those kept since the last Begin.
std::vector<PlatformLogLine> PlatformLogCaptureEnd();
// The messages kept so far, without stopping.
std::vector<PlatformLogLine> PlatformLogCaptured();
// While on, every message is formatted as usual (so a bad format still shows
// in the sanitizers) and then dropped: neither written nor kept. For programs
// that run the code under test millions of times, such as the fuzz targets.
void PlatformLogDiscard(bool discard);

// The current value of a property, or "" when it was never set.
std::string PlatformPropertyValue(const std::string& name);
// Every value a property was given, in order.
std::vector<std::string> PlatformPropertyHistory(const std::string& name);
void PlatformPropertyReset();
