// Options, the program's main sequence and the download driver.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlader/driver.h"

#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/transfer.h"

namespace {

const char kDefaultCfgPath[] = "/system/etc/firmware/EXT_MODEM_BB.cfg";
// The trailing slash meets the one that LoadDa inserts; a doubled slash is read as one in a POSIX
// path.
const char kDefaultDaPath[] = "/system/etc/firmware/downloader_da_2201/";
// The longest download-agent file name; the directory, "/" and it must fit.
const char kLongestDaFile[] = "NAND_FLASH_TABLE";
// Wait between the agent's speed command and the switch of the line.
constexpr uint32_t kSpeedChangeSettleMs = 1000;

// One row of the agent file table. A file with required set to false may fail to load without
// ending the program.
struct DaFile {
  const char* name;
  uint32_t loadAddress;
  bool required;
};
// These values index both kDaFiles and the da array in VorladerMain, so their order must match the
// table's rows. kDaFileCount has to stay last to remain the count.
enum { kDa1, kDa2, kEpp, kNorTable, kNandTable, kDaFileCount };
const DaFile kDaFiles[kDaFileCount] = {
    {"INT_SYSRAM", 0x70007000, true},   {"EXT_RAM", 0x10020000, true}, {"EPP", 0x70008000, false},
    {"NOR_FLASH_TABLE", 0, true},       {"NAND_FLASH_TABLE", 0, true},
};

// Loads the files in table order and stops at the first required one that fails. Images loaded
// before that stay in the array, and VorladerMain releases them.
int32_t LoadDa(const char* dir, SwImage files[kDaFileCount]) {
  char path[kVlPathMax + sizeof(kLongestDaFile) + 1];
  for (int i = 0; i < kDaFileCount; ++i) {
    const DaFile& f = kDaFiles[i];
    snprintf(path, sizeof(path), "%s/%s", dir, f.name);  // fits: checked with the options
    int32_t ret = load_image_and_set_address(&files[i], path, f.loadAddress);
    if (ret == 0) continue;
    // The warning names EPP in its text because that is the only optional row. Whether the image
    // is needed is known only once the chip code is read, so run_download tests it there.
    if (!f.required) {
      log_printf("WARNING: load_DA() EPP fail! ret = %d, It's fine for RX2201 platofrm.\n", ret);
      continue;
    }
    log_printf("ERROR: load_DA() %s fail! ret = %d\n", f.name, ret);
    return ret;
  }
  return 0;
}

// A device number as the command line gives it: decimal digits only, within
// the numbers the device naming supports. Anything else is refused rather
// than read as 0: device 0 may be another modem.
bool ParseDeviceNumber(const char* text, int32_t* out) {
  if (!text || text[0] == '\0') return false;
  int32_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v at or below the limit before the next multiplication, so a
    // long digit string cannot overflow it. Leading zeros are accepted: "00" gives 0.
    if (v > kVlMaxDeviceNumber) return false;
  }
  *out = v;
  return true;
}

void LogInvalidFlag(int c) {
  log_printf("ERROR : ParseArguments() : Invalid argument flag. flag = (%c)\n", c);
}

// Closes the device after a failure of either stage and passes the code on.
enum Stage { kBromStage, kDaStage };
// The stage chooses only the log text. It is meant for failures after a successful com_open, since
// it closes the port; the code comes back unchanged so that callers can return it directly.
int32_t FailStage(VlSession* s, Stage stage, int32_t code) {
  if (stage == kBromStage) {
    log_printf("Download failed in BootROM stage: error=%u\n", static_cast<unsigned>(code));
  } else {
    log_printf("Download failed in DA stage: error=%u\n", static_cast<unsigned>(code));
  }
  com_close(s);
  return code;
}

}  // namespace

// Both path buffers must hold kVlPathMax bytes. The result is 0 or 1, and after a 1 the outputs
// may be partly set, so the caller must not use them.
int32_t ParseArguments(int argc, char** argv, char* cfgPath, char* daPath, int32_t* number) {
  memset(cfgPath, 0, kVlPathMax);
  memset(daPath, 0, kVlPathMax);
  *number = 0;
  optind = 0;  // a full restart of the option scan
  // Stops getopt from printing its own messages; unknown options and missing values come back as
  // '?' and are logged by the default case.
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "i:c:a:")) != -1) {
    switch (c) {
      case 'i':
      case 'a':
        if (optarg) {
          // A path that does not fit the buffer with its terminator is refused
          // rather than left unterminated.
          if (strlen(optarg) >= static_cast<size_t>(kVlPathMax)) {
            LogInvalidFlag(c);
            return 1;
          }
          // The length test leaves room for the terminator, and strncpy fills the rest with zeros.
          // A repeated option therefore replaces the earlier path completely, with no remains of a
          // longer one.
          strncpy(c == 'i' ? cfgPath : daPath, optarg, kVlPathMax);
        }
        break;
      case 'c':
        // Parsing leaves the number untouched on failure, so the reset below matters after an
        // earlier valid option: "-c 1 -c x" ends with 0 and an error.
        if (optarg && !ParseDeviceNumber(optarg, number)) {
          *number = 0;
          LogInvalidFlag(c);
          return 1;
        }
        break;
      default:
        LogInvalidFlag(c);
        return 1;
    }
  }
  // Arguments that belong to no option are refused like unknown options.
  if (optind < argc) {
    LogInvalidFlag('?');
    return 1;
  }
  // The test is for an empty string, not for a missing option, so an explicitly empty path also
  // gets the default.
  if (cfgPath[0] == '\0') {
    snprintf(cfgPath, kVlPathMax, "%s", kDefaultCfgPath);
    log_printf("ParseArguments() : no CFG path. def = [%s]\n", cfgPath);
  }
  if (daPath[0] == '\0') {
    snprintf(daPath, kVlPathMax, "%s", kDefaultDaPath);
    log_printf("ParseArguments() : no da path. def = [%s]\n", daPath);
  }
  // Checked after the defaults are filled in, so it covers them too. The longest name has 16
  // characters: if kVlPathMax were 256, a directory of 238 would pass (238 + 1 + 16 = 255) and 239
  // would not.
  if (strlen(daPath) + 1 + strlen(kLongestDaFile) >= static_cast<size_t>(kVlPathMax)) {
    LogInvalidFlag('a');
    return 1;
  }
  log_printf("ParseArguments() : CFG path   = [%s]\n", cfgPath);
  log_printf("ParseArguments() : DA  path   = [%s]\n", daPath);
  log_printf("ParseArguments() : COM number = %d\n", *number);
  return 0;
}

// Takes the chip from its boot ROM to the running agent and then writes the images. Each step
// relies on the one before it, and once the port is open, failures leave through FailStage so that
// it is closed.
int32_t run_download(VlSession* s, const DownloadRun* run) {
  const Stage kBromFail = kBromStage;
  const Stage kDaFail = kDaStage;
  int32_t ret = 0;

  if (run->openRetry) {
    bool opened = false;
    for (int attempt = 0; attempt < kVlOpenAttempts && !opened; ++attempt) {
      // The wait precedes each attempt, the first included. A failed attempt is closed before the
      // next open.
      VlSleep(s, kVlOpenRetryDelayMs);
      if (com_open(s, kVlBaudrate, run->deviceNumber) == 0) {
        opened = true;
        log_printf("handel (%d)\n", s->port->ops->Handle(s->port));
      } else {
        com_close(s);
      }
    }
    if (!opened) {
      log_printf("ERROR : Failed to open the communication port, Timeout (20 sec)\n");
      return VL_ERR_PORT_NOT_OPENED;
    }
  } else if (com_open(s, kVlBaudrate, run->deviceNumber) != 0) {
    log_printf("Failed to open the communication port\n");
    return VL_ERR_PORT_NOT_OPENED;
  }

  // Boot ROM stage.
  set_progress_stage(&s->progress, kVlStageDeviceOpen);
  log_printf("Connecting to BootROM... com_handle(%d)\n", s->port->ops->Handle(s->port));
  if ((ret = bootrom_connect(s)) != 0) return FailStage(s, kBromFail, ret);
  set_progress_stage(&s->progress, kVlStageBromConnected);
  log_printf("Disabling watchdog..\n");
  // A failure here is not final: if one more word can be received, the sequence goes on and ret is
  // overwritten by the next step. Only if that receive fails too is the original code returned.
  if ((ret = brom_disable_watchdog(s)) != 0) {
    uint32_t dummy = 0;
    if (com_recv_dword(s, &dummy) != COM_OK) return FailStage(s, kBromFail, ret);
  }
  log_printf("Get BB Code\n");
  if ((ret = brom_get_bb_code(s, &s->chipCode)) != 0) return FailStage(s, kBromFail, ret);
  log_printf("Latching powerkey...\n");
  if ((ret = brom_latch_powerkey(s)) != 0) return FailStage(s, kBromFail, ret);
  log_printf("Set Remap...\n");
  int xip = run->mem->flashInfo.flashType == kVlFlashSerial ? 1 : 0;
  log_printf("%s", xip ? "XIP\n" : "Non-XIP\n");
  if ((ret = brom_set_remap(s, xip)) != 0) return FailStage(s, kBromFail, ret);
  set_progress_stage(&s->progress, kVlStageRemapped);
  if (s->chipCode == kVlEppChipCode) {
    log_printf("Send EPP...\n");
    // The file was optional when loaded, but this chip code cannot go on without it. Failures in
    // this block return VL_ERR_EPP; the detailed status appears only in the log.
    if (run->epp->size == 0 || !run->epp->data) {
      log_printf("ERROR : Send EPP fail, EPP image is not loading yet\n");
      return FailStage(s, kBromFail, VL_ERR_EPP);
    }
    if ((ret = brom_send_epp(s, run->epp, run->mem, run->nandBoot)) != 0) {
      log_printf("ERROR : Send EPP fail, status code = %d\n", ret);
      return FailStage(s, kBromFail, VL_ERR_EPP);
    }
  }
  // Sent a second time with the same xip value before the agent is loaded, whether or not the EPP
  // block ran.
  if ((ret = brom_set_remap(s, xip)) != 0) return FailStage(s, kBromFail, ret);
  set_progress_stage(&s->progress, kVlStageSendDa1);
  log_printf("Sending DA1...\n");
  if ((ret = brom_send_da(s, run->da1)) != 0) return FailStage(s, kBromFail, ret);
  if (run->da2->data && run->da2->size) {
    set_progress_stage(&s->progress, kVlStageSendDa2);
    log_printf("Sending DA2...\n");
    if ((ret = brom_send_da(s, run->da2)) != 0) return FailStage(s, kBromFail, ret);
  }
  set_progress_stage(&s->progress, kVlStageJumpToDa);
  log_printf("Transferring control to DA...\n");
  // Control goes to the first agent image, so the second, if there is one, must already have been
  // sent.
  if ((ret = brom_jump_da(s, run->da1)) != 0) return FailStage(s, kBromFail, ret);
  log_printf("BootROM stage .... Done\n");

  // Download-agent stage.
  set_progress_stage(&s->progress, kVlStageDaBegin);
  log_printf("Connecting to DA...\n");
  if ((ret = da_connect(s, run->norTable, run->nandTable, run->nandDetect)) != 0) {
    return FailStage(s, kDaFail, ret);
  }
  set_progress_stage(&s->progress, kVlStageDaConnected);
  // Applies only to the path that opens the port once. The agent gets the speed command first, the
  // host switches after the wait, and da_resync then proves the link; switching the host earlier
  // would leave the two ends at different speeds.
  if (!run->openRetry) {
    log_printf("Changing baudrate...\n");
    if ((ret = da_change_speed(s)) != 0) return FailStage(s, kDaFail, ret);
    VlSleep(s, kSpeedChangeSettleMs);
    com_set_baudrate(s, kVlFastBaudrate);
    log_printf("Changing baudrate phase2...\n");
    if ((ret = da_resync(s)) != 0) return FailStage(s, kDaFail, ret);
  }
  log_printf("Formatting CBR...\n");
  if ((ret = da_format_cbr(s)) != 0) return FailStage(s, kDaFail, ret);
  set_progress_stage(&s->progress, kVlStageCbrFormatted);
  if (run->boot->count > 0) {
    log_printf("Write Boot loader...\n");
    ret = da_write_boot_loader(s, run->boot, run->nandBoot);
  } else {
    log_printf("Get boot loader feature...\n");
    // Without boot images the agent is asked for the boot loader feature instead. Both branches
    // leave their result in ret for the shared test below.
    ret = da_get_bl_feature(s, 0);
  }
  if (ret != 0) return FailStage(s, kDaFail, ret);
  set_progress_stage(&s->progress, kVlStageBootLoadersWritten);
  if (run->main->count > 0) {
    if (!run->nandBoot) {
      log_printf("Write NOR images...\n");
      ret = da_write_nor_images(s, run->main, kVlPacketLength);
    } else {
      log_printf("Write NFB images...\n");
      ret = da_write_nfb_images(s, run->main, kVlPacketLength);
    }
    if (ret != 0) return FailStage(s, kDaFail, ret);
  }
  // By now the writes have succeeded, so a failed close is logged and does not turn the result
  // into an error.
  if (com_close(s) != 0) log_printf("Failed to close the communication port\n");
  return 0;
}

// Reads options, configuration, agent files and images in that order, then starts the download.
// After the option check, failures do not return early but fall through to the common release
// block, so new steps should keep to that pattern.
int32_t VorladerMain(int argc, char** argv, VlPort* port, VlClock* clock) {
  char cfgPath[kVlPathMax];
  char daPath[kVlPathMax];
  int32_t number = 0;
  SwImage da[kDaFileCount];
  SwImageList boot = {0, nullptr};
  SwImageList mainList = {0, nullptr};
  CfgRegionImages names;
  ExternalMemorySetting mem;
  VlSession session;
  // Clearing these before the first load gives the release calls at the end a defined state for
  // whatever was not loaded.
  memset(da, 0, sizeof(da));
  memset(&names, 0, sizeof(names));
  memset(&mem, 0, sizeof(mem));
  VlSessionInit(&session, port, clock);
  VlSession* s = &session;

  log_printf("enter main() : argc = [%d]\n", argc);
  set_progress_stage(&s->progress, kVlStageStart);
  int32_t ret = ParseArguments(argc, argv, cfgPath, daPath, &number);
  // The one early return: nothing has been loaded yet, so there is nothing to release. The
  // parser's 1 is replaced by VL_ERR_BAD_ARGUMENT.
  if (ret != 0) {
    log_printf("ERROR: Parse input arguments fail! ParseArguments() ret = %d\n", ret);
    set_progress_error(&s->progress, VL_ERR_BAD_ARGUMENT);
    return VL_ERR_BAD_ARGUMENT;
  }
  set_progress_stage(&s->progress, kVlStageOptionsRead);

  if ((ret = ParseConfigFile(cfgPath, &names, &mem)) != 0) {
    log_printf("Native Downloader end, ParseConfigFile() failed ,ret = %d.\n", ret);
  } else {
    set_progress_stage(&s->progress, kVlStageConfigRead);
    if ((ret = LoadDa(daPath, da)) != 0) {
      log_printf("Native Downloader end, load_DA() failed ,ret = %d.\n", ret);
    } else {
      set_progress_stage(&s->progress, kVlStageAgentFilesLoaded);
      if ((ret = load_SW_images(&boot, &names.boot)) != 0) {
        log_printf("ERROR: load_SW_images() boot regin images fail! ret = %d\n", ret);
      } else if ((ret = load_SW_images(&mainList, &names.main)) != 0) {
        log_printf("ERROR: load_SW_images() main regin images fail! ret = %d\n", ret);
      }
      if (ret != 0) {
        log_printf("Native Downloader end, load_SW_images() failed ,ret = %d.\n", ret);
      } else {
        set_progress_stage(&s->progress, kVlStageImagesLoaded);
        // The values are assigned by position, so a change to the field order of DownloadRun must
        // be repeated here. The images are passed as pointers and stay owned by this function.
        DownloadRun run = {&da[kDa1], &da[kDa2],  &da[kNorTable], &da[kNandTable],
                           &da[kEpp], &boot,      &mainList,      &mem,
                           0,         1,          0,              number};
        ret = run_download(s, &run);
      }
    }
  }

  // Reached after success and failure alike, and only once run_download has returned, because the
  // run still points to these buffers until then.
  release_image_buffer(&da[kNandTable]);
  release_image_buffer(&da[kNorTable]);
  release_image_buffer(&da[kDa1]);
  release_image_buffer(&da[kDa2]);
  release_image_buffer(&da[kEpp]);
  release_cfg_images_name(&names);
  release_image_list(&boot);
  release_image_list(&mainList);
  if (ret == 0) {
    set_progress_stage(&s->progress, kVlStageDone);
  } else {
    set_progress_error(&s->progress, ret);
  }
  log_printf("Native Downloader end, ret = %d \n", ret);
  return ret;
}

// A process exit status keeps only the low 8 bits, so 0x105 becomes 5 and -1 becomes 255. A
// failure code such as 0x100 would end as 0 and look like success, so it is turned into 1.
int VorladerExitStatus(int32_t code) {
  int status = static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
  return (code != 0 && status == 0) ? 1 : status;
}
