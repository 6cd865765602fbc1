// Face detection the way the Java API runs it: a JPEG decoded to YUYV by the
// binding's own decoder, the engine's BexEngineDetectFaces (its working copy
// of at most 320 pixels on the longer side, the still-mode flags 0x822, the
// twelve in-plane angles, the eye search and the Q10 scaling back), and the
// same working copy's luma for other detectors to be run on side by side.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "dq_common.h"
#include "dq_synth.h"

// A colour picture as the binding holds it: packed YUYV, even width.
struct YuyvImage {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;  // 2 w h bytes
};
// Decodes a JPEG file with the binding's decoder (orientation 0).
bool LoadYuyvJpeg(const std::string& path, YuyvImage* out);
// A gray picture as YUYV with neutral chroma (the width made even by
// dropping the last column, as the binding's decoder does).
YuyvImage YuyvOfGray(const Gray& g);

// The engine's working copy of a picture (the toolkit's own resampler) as
// luma, and the factor from copy to picture coordinates.
bool EngineCopyLuma(const YuyvImage& image, Gray* luma, double* copyToImage);
// The same working copy in YUYV, as the engine hands it to the detector.
bool EngineCopyYuyv(const YuyvImage& image, YuyvImage* copy, double* copyToImage);

// Detections of one picture through BexEngineDetectFaces, in picture
// coordinates; false when the engine refused the picture. The detector
// uses the model set installed for testing (DqSetModelSetForTesting) when
// there is one, else the compiled-in set.
bool EngineDetect(const YuyvImage& image, std::vector<Detection>* out);

// Runs EngineDetect over many pictures on the tool threads.
std::vector<ImageResult> EngineDetectAll(const std::vector<const YuyvImage*>& images);

// Silences the binding's and engine's log lines (they go to the platform
// log, which is standard error unless BEX_PLATFORM_LOG_FILE says otherwise).
void QuietPlatformLog();
