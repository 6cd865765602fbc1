// Options, the program's main sequence and the download driver.
#pragma once

#include <stdint.h>

#include "vorlader/config.h"
#include "vorlader/image.h"
#include "vorlader/port.h"
#include "vorlader/session.h"

// Open attempts of the driver, about 100 ms apart (about 20 s).
constexpr int kVlOpenAttempts = 202;
constexpr uint32_t kVlOpenRetryDelayMs = 100;

struct DownloadRun {
  const SwImage* da1;
  const SwImage* da2;
  const SwImage* norTable;
  const SwImage* nandTable;
  const SwImage* epp;
  const SwImageList* boot;
  const SwImageList* main;
  const ExternalMemorySetting* mem;
  uint32_t nandDetect;
  int openRetry;
  int nandBoot;
  int32_t deviceNumber;
};

// 0, or 1 for an unknown option, an option without its argument, a stray
// argument, a path that does not fit or a device number that is not a
// decimal of 0..255.
int32_t ParseArguments(int argc, char** argv, char* cfgPath, char* daPath, int32_t* number);
int32_t run_download(VlSession* s, const DownloadRun* run);
// The whole program over `port`, timed by `clock`: returns the result code.
int32_t VorladerMain(int argc, char** argv, VlPort* port, VlClock* clock);
// The exit status for a result code: its low byte, or 1 when a failure's low
// byte is 0 (so that no failure exits with status 0).
int VorladerExitStatus(int32_t code);
