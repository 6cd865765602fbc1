// Faces of the slimming-score training: adults of faces/utk200 with teacher
// points, the "wide" label measured on the teacher points, and the 24
// slimming features computed by the run time's own code from a landmark
// set (the teacher's points mapped to the fitter's 62, or the engine's own
// detection and analysis of the photo).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../../beautify/src/recommend_internal.h"
#include "split.h"

namespace slim {

// Ages counted as adults: the people the score is meant for.
inline constexpr int kMinAge = 18;
inline constexpr int kMaxAge = 59;

struct Face {
  std::string file;
  int age = 0;
  int gender = 0;  // 0 male, 1 female
  toolsplit::Part part = toolsplit::kTrain;
  std::array<double, 136> p68{};  // teacher points, x then y per point
  int boxX = 0, boxY = 0, boxW = 0, boxH = 0;
  double widthRatio = 0;  // jaw width / eye-to-chin height
};

// Every adult row with teacher points, with its part of the shared split.
std::vector<Face> LoadFaces(const std::string& dataRoot);

// The jaw width at the widest pair of facing jaw points (0-16, 1-15, ...,
// 7-9) over the distance from the eye centres' midpoint to the chin (8).
double WidthRatio(const std::array<double, 136>& p);

// The teacher's 68 points in the fitter's 62-point order (brows' lower edge
// synthesised 0.10 eye distance below the upper edge, nose bridge middle
// and lip meeting line from midpoints, the jaw resampled by arc length to
// 8 + 8 points meeting at the chin), rounded to whole pixels.
std::array<GtPoint, 62> Map68To62(const std::array<double, 136>& p);

// Features of a face from a landmark set in image pixels with the eye
// centres the engine would have: the face record is built as the engine
// builds it (BuildZbFaceInputs: eye boxes from the eye centres), then
// SlimmingFeatures. False when the run time refuses the face.
bool TeacherFeatures(const Face& face, std::array<int32_t, kSlimmingFeatureCount>* out);

// Features the way the run time computes them for a photo: the JPEG decoded
// to YUYV as the Java binding does, the engine's face detection and face
// analysis, the face input the engine hands the beautifier, then
// SlimmingFeatures. False when no face is found, the analysis fails or the
// run time refuses the face.
bool EngineFeatures(const std::string& path, std::array<int32_t, kSlimmingFeatureCount>* out,
                    int32_t* ageClass);

}  // namespace slim
