// Validation images made from the data packs (faces composited at known
// places, sizes and rolls into negative scenes, and the face pictures whose
// eyes are known), and the measurement of the whole detector on them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "dq_common.h"

struct Truth {
  double x, y, side;  // upright face box, frame pixels
  int32_t roll;       // degrees, detector convention
  FaceView view;
  bool hasEyes;
  double lx, ly, rx, ry;  // eye centres, lx <= rx
  int32_t pack = -1;      // pack of the face (in memory only, not saved)
};

struct SynthImage {
  std::string name;
  Gray image;
  std::vector<Truth> truths;
  bool photo = false;  // a face picture of a pack, not a composite
  bool degraded = false;
};

struct SynthSetOptions {
  Split split = kTest;
  int32_t images = 200;
  uint64_t seed = 1;
  std::vector<FaceView> views = {kViewFrontal};
  std::vector<int32_t> rolls = {0};
  int32_t minSize = 24, maxSize = 100;  // face box side in pixels
  int32_t maxSide = 320;                // longer side of the scenes
  int32_t photos = 0;                   // pack pictures added as they are
  int32_t facesPerImage = 2;
  // Share of the images degraded the way real pictures are (light, blur,
  // noise, loss of resolution, JPEG), after the faces are pasted; their
  // names end in "_degraded".
  double degradeShare = 0;
};
std::vector<SynthImage> MakeSynthSet(const std::vector<FaceLabel>& labels,
                                     const std::vector<SceneFile>& scenes,
                                     const std::string& dataRoot, const SynthSetOptions& o);
// The validation set as files: PGM images and truth.csv.
bool SaveSynthSet(const std::string& dir, const std::vector<SynthImage>& set);
bool LoadSynthSet(const std::string& dir, std::vector<SynthImage>* set);

struct Detection {
  double x, y, side;
  int32_t roll = 0, outOfPlane = 0;
  bool hasEyes = false;
  int32_t eyeCount = 0;  // eyes found (hasEyes: both)
  double lx = 0, ly = 0, rx = 0, ry = 0;
};
// Detections of one image by some detector.
struct ImageResult {
  std::vector<Detection> dets;
};

struct Band {
  int32_t found = 0, total = 0;
};
struct EvalFigures {
  double recall = 0, fpPerImage = 0;
  int32_t found = 0, total = 0, falsePositives = 0, images = 0;
  // Per view (frontal, half, profile), per size band (<24, 24-39, 40-79,
  // 80+), per roll (0, 30, 45, other) for frontal faces.
  Band view[3], size[4], roll[4];
  // Frontal faces with both eyes found: eye error relative to eye distance.
  int32_t eyeFaces = 0, eyeWithin15 = 0;
  double rollErrorMean = 0;
  int32_t rollFaces = 0;
};
bool Matches(const Truth& t, const Detection& d);
// The detection matched to each truth of the image, with the matching rule of
// Score (the first unused detection in list order), or -1.
std::vector<int32_t> MatchTruths(const SynthImage& im, const ImageResult& r);
EvalFigures Score(const std::vector<SynthImage>& set, const std::vector<ImageResult>& results,
                  int32_t minSize);
void PrintFigures(FILE* f, const char* title, const EvalFigures& e);

struct EvalOptions {
  bool eyes = true;
  bool uprightOnly = false;  // upright-frontal schedule only
  bool engineAngles = false; // the engine's twelve in-plane angles instead of the default list
  int32_t minSize = 0;       // only truths of at least this size count
  // Diagnostics: after the detection, every found frontal face with known
  // eyes gets the eye search again on its true face box.
  bool trueBoxEyes = false;
  // Diagnostics: when not 0, the eye search runs again on every found box
  // scaled by this factor about its centre.
  double eyeBoxScale = 0;
};
struct DqModelSet;
// Runs the detector (still mode, with the given model set or the
// compiled-in one when null) on every image.
std::vector<ImageResult> RunDetector(const DqModelSet* models, const std::vector<SynthImage>& set,
                                     const EvalOptions& o);
EvalFigures EvaluateDetector(const DqModelSet* models, const std::vector<SynthImage>& set,
                             const EvalOptions& o);
// Frontal faces of at least minSize that two runs both find, and how many of
// them the second run reports differently: at a turned view, or with the box
// centre or side moved by more than 2% of the side.
struct BoxChanges {
  int32_t both = 0, turned = 0, moved = 0;
};
BoxChanges CompareBoxes(const std::vector<SynthImage>& set, const std::vector<ImageResult>& a,
                        const std::vector<ImageResult>& b, int32_t minSize);
