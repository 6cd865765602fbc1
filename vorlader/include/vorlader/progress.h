// Progress property "persist.sys.extmddlprogress" = "%03d_%04d" (stage, last
// result code), set after each step of the run.
#pragma once

#include <stdint.h>

constexpr const char* kVlProgressProperty = "persist.sys.extmddlprogress";

// The stages of a run, in the order they are reached.
enum VlStage : int32_t {
  kVlStageStart = 0,
  kVlStageOptionsRead = 1,
  kVlStageConfigRead = 2,
  kVlStageAgentFilesLoaded = 3,
  kVlStageImagesLoaded = 5,
  kVlStageDeviceOpen = 10,
  kVlStageBromConnected = 15,
  kVlStageRemapped = 20,
  kVlStageSendDa1 = 22,
  kVlStageSendDa2 = 25,
  kVlStageJumpToDa = 28,
  kVlStageDaBegin = 30,
  kVlStageDaConnected = 32,
  kVlStageCbrFormatted = 35,
  kVlStageHeaderBlockChecked = 38,
  kVlStageSelfUpdateChecked = 40,   // boot-loader data runs from here ...
  kVlStageBootLoaderSpan = 8,       // ... over this many stages
  kVlStageBootLoadersWritten = 50,
  kVlStageInfoErased = 60,
  kVlStageImageData = 70,           // image data runs from here ...
  kVlStageImageDataSpan = 25,       // ... over this many stages
  kVlStageVerify = 98,
  kVlStageDone = 100,
};

struct VlProgress {
  int32_t stage;
  int32_t lastError;
};
void VlProgressInit(VlProgress* p);
// A stage equal to the current one writes nothing (result 0); otherwise the
// property is set and the service's result returned.
int32_t set_progress_stage(VlProgress* p, int32_t stage);
// Records the code and always sets the property.
int32_t set_progress_error(VlProgress* p, int32_t code);
