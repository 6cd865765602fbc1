// Training and evaluation views: a face rendered at a scale, mirrored or
// turned, with its points, the engine's detection on it, and the face node
// the engine's path would fit, advanced level by level with the fitter's own
// code.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "lm_data.h"
#include "lm_model.h"

namespace lmt {

struct Sample {
  int face = -1;
  ViewSpec spec;
  Gray img;
  Shape truth{};                  // 62 points in view pixels (utk200)
  // cuhk80 samples: only the mouth corners (points 32 and 38 of truth, from
  // the manual points) are known; they supervise those two points alone.
  bool partial = false;
  std::array<double, 10> five{};  // cuhk80 points in view pixels
  Detection det;
  bool start = false;   // a usable start (the engine would fit this face)
  FaceInputWords input{};
  LmxFaceNode node{};
  bool alive = false;   // the last level step ran (no refusal)
  int32_t reached = 0;  // last level completed
  GtImage Image() const;
  Sample() = default;
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;
  Sample(Sample&& o) noexcept;
  Sample& operator=(Sample&& o) noexcept;
  ~Sample();
};

// Renders the views and runs the engine's detection on each (cached in
// cacheFile: one line per view). Views are kept only when `keep` says so.
void BuildSamples(const std::string& dataRoot, const std::vector<Face>& faces,
                  const std::vector<int>& faceIdx, const std::vector<ViewSpec>& specs,
                  const std::string& cacheFile, std::vector<Sample>* out, int threads);

// Resets the node from the start record and places the mean shape (the
// engine's initial pose). False when the sample has no start.
bool PlaceStart(Sample& s, const ModelData& m);
// One level step (pass for level 1) with the fitter's code; false when the
// crop refused (face too small for the level).
bool Step(Sample& s, const ModelData& m, int level, int pass);
// The engine's path from the start through `levels` levels (level 1 passes 0
// and 1), as LmxProcess runs it for a face with eyes and no tracking.
void RunEngine(Sample& s, const ModelData& m, int levels);

// The current shape in view pixels.
Shape Current(const Sample& s);

// A crop of the current shape at a level: the patch, the points and the
// truth in Q10 patch pixels.
struct Crop {
  bool ok = false;
  int side = 0;
  std::vector<uint8_t> patch;
  int32_t pts[124];
  double truth[124];
  LmxPatchTransform t;
};
Crop CropAt(Sample& s, const ModelData& m, int level);
// Maps view pixels into the patch of a crop (Q10 patch pixels).
void ViewToPatch(const Crop& c, int32_t inputRoll, double x, double y, double* px, double* py);

// Mean point error over the points in `idx`, divided by the eye-ring-centre
// distance of the truth.
double NormError(const Shape& a, const Shape& truth, const std::vector<int>& idx);

}  // namespace lmt
