// Face samples of the age and gender classifier: the labelled crops, their
// split into training and held-out parts, and their patches as the run time
// makes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agc_internal.h"

struct AgcSample {
  std::string file;
  int age = 0;
  int gender = 0;    // 0 male, 1 female (as labelled)
  bool heldOut = false;
  bool mirrored = false;
  AgcPatchMaps maps;
};

// Age class of a labelled age: 1 for children (0..12), 4 for adults
// (13..59), 2 for seniors (60 and over).
int AgcAgeClassOfAge(int age);
// Gender class of a label: 16 female, 8 male.
inline int AgcGenderClassOfLabel(int gender) { return gender == 1 ? 16 : 8; }

// One labelled face in its padded frame, as the classifier's caller gives it.
struct AgcFace {
  std::string file;
  int age = 0, gender = 0;
  bool heldOut = false;
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  int boxX = 0, boxY = 0, boxW = 0, boxH = 0;
  double lx = 0, ly = 0, rx = 0, ry = 0;  // eye centres of the teacher points
};
// Calls visit for every labelled face with teacher points.
void AgcForEachFace(const std::string& folder, int heldOutPercent, int limit,
                    const std::function<void(const AgcFace&)>& visit);

// Loads every labelled face with teacher points from the pack folder, makes
// its patch with the run time's own eye refinement and patch code (and a
// mirrored copy when mirror is set), and splits by a hash of the file name
// (heldOutPercent of the faces never reach training).
std::vector<AgcSample> AgcLoadSamples(const std::string& folder, int heldOutPercent, bool mirror,
                                      int limit);
