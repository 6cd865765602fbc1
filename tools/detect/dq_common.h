// Shared pieces of the face detector's training and evaluation tools: image
// files, the data packs and their held-out split, window rendering, window
// evaluation through the detector's own code, and a small deterministic
// random source.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "dq_internal.h"
#include "split.h"

// ---------------------------------------------------------------------------
// Images.
struct Gray {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;
  uint8_t at(int32_t x, int32_t y) const { return p[static_cast<size_t>(y) * w + x]; }
};
// JPEG (luma), PNG, PGM; a path "engine-copy:FILE" gives the luma of the
// engine's working copy of the JPEG FILE (as the engine detects on it).
bool LoadImageGray(const std::string& path, Gray* out);
inline constexpr const char* kEngineCopyPrefix = "engine-copy:";
// PGM, or PNG when the name ends in ".png".
bool SavePgm(const std::string& path, const Gray& g);
Gray MirrorGray(const Gray& g);
// The detector's frame record over a gray image (no copy).
DqImage FrameOf(const Gray& g);

// ---------------------------------------------------------------------------
// Deterministic randomness: splitmix64 streams, one per purpose.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Range(double a, double b) { return a + (b - a) * Uniform(); }
  int32_t Int(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }
};
uint64_t HashText(const std::string& s);

// ---------------------------------------------------------------------------
// Data packs.
// The one split of the packs shared by every tool (tools/common/split.h):
// training, validation (what every design choice and calibration reads) and
// test (read once, at the end).
using Split = toolsplit::Part;
using toolsplit::kTest;
using toolsplit::kTrain;
using toolsplit::kValidation;

enum FaceView { kViewFrontal = 0, kViewHalf = 1, kViewProfile = 2 };

// One labelled face of a pack. Points are in pixels of the image file.
struct FaceLabel {
  std::string path;  // full path of the image file
  std::string name;  // name inside the pack (split key)
  int32_t pack = 0;  // 0 cuhk80, 1 utk200, 2 umist, 3 caltech36, 4 wider400
  Split split = kTrain;
  FaceView view = kViewFrontal;
  bool hasEyes = false;
  // The eyes were marked on this face (cuhk80, utk200); caltech36 and
  // wider400 faces have eyes placed by a fixed geometry of their crop or box.
  bool markedEyes = false;
  // When above 0, the side of the 22-unit face box in source pixels; windows
  // of the face are drawn at most kMaxUpscale times this size.
  double sourceSide = 0;
  double lx = 0, ly = 0, rx = 0, ry = 0;  // image-left and image-right eye
  double mx = 0, my = 0;                  // mouth midpoint
  double nx = 0, ny = 0;                  // nose tip
  bool noseRight = false;                 // turned views: nose towards the image's right
  double bx = 0, by = 0, bs = 0;          // box centre and side (umist)
  std::string subject;
};
// Reads the labels of the packs under dataRoot (../shared/data).
std::vector<FaceLabel> LoadFaceLabels(const std::string& dataRoot);
// Windows are drawn at most this many times the size of a face in a photo.
inline constexpr double kMaxUpscale = 1.3;
// Scene files (gray and colour negatives, and the photos of people of
// wider400 with every face boxed) with their split.
struct SceneFile {
  std::string path, name;
  Split split;
  // Photos of people: the face boxes (detector convention, square: x, y,
  // side in pixels of the loaded image, valid and invalid faces alike). No
  // window on a face is a negative; composites are never made on them.
  bool hasFaces = false;
  std::vector<double> faceBoxes;  // x, y, side, ...
};
std::vector<SceneFile> LoadSceneList(const std::string& dataRoot);

// ---------------------------------------------------------------------------
// Window rendering. A placement maps model units of the window to source
// pixels: source = anchor + k R(theta) M (R(-roll) (m - target)), where M
// mirrors x when mirror is set and k = sourceLength / modelLength.
struct Placement {
  double ax, ay;       // anchor in the source
  double theta;        // source angle of the face's x axis (radians)
  double srcLength;    // a length in the source ...
  double modelLength;  // ... and the model units it becomes
  double tx, ty;       // target of the anchor, model units
  double roll;         // degrees, detector convention (clockwise on screen)
  bool mirror;
};
// Renders the window of side n pixels (plus a border of one pixel on every
// side) at Q10 scale, area-averaging when the source is shrunk. Out-of-image
// source pixels repeat the edge.
void RenderWindow(const Gray& src, const Placement& pl, int32_t n, uint32_t scale,
                  std::vector<uint8_t>* patch);

// ---------------------------------------------------------------------------
// Window evaluation through the detector's code on a patch of (n+2)^2 pixels
// whose window starts at (1, 1).
struct PatchWindow {
  int32_t n = 0, side = 22;
  uint32_t scale = 1024;
  std::vector<uint32_t> I, Q;
  int32_t contrast = -1;  // N1, or -1 when the contrast test fails
};
inline constexpr int32_t kTrainVarianceShift = 16;
void MakePatchWindow(const uint8_t* patch, int32_t n, int32_t side, uint32_t scale,
                     PatchWindow* w);
DqWindowContext ContextOf(const PatchWindow& w, const DqFeatureTable* table);

// A detector record filled just enough for DqEvaluateWindow and
// DqEvaluateCascade on one luma plane (a scene or a patch).
struct PlaneEval {
  DqDetector d{};
  DqFrameStats stats{};
  DqBuffer lb{}, ib{}, qb{};
  std::vector<uint32_t> I, Q;
  int32_t w = 0, h = 0;
  void Set(const uint8_t* luma, int32_t width, int32_t height, uint32_t sqShift);
  // Sets the window side and scale for the next evaluations.
  void SetScale(int32_t side, uint32_t scale);
};

// Number of threads of the tools (at most 8).
int32_t ToolThreads();
// Runs body(i) for i in [0, n) on the tool threads; results must be written
// to per-index slots so that the outcome does not depend on the schedule.
void ParallelFor(int32_t n, const std::function<void(int32_t)>& body);
