// Runs the compiled classifier (the whole run-time path: eye refinement,
// patch, scores, decision) on the held-out faces and prints the confusion
// matrices of the age classes and of the gender classes.
//
// usage: agc_eval DATA_FOLDER
#include <cstdio>

#include "agc/classifier.h"
#include "agc_data.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER\n", argv[0]);
    return 2;
  }
  AgcInstance* inst = nullptr;
  if (AgcCreate(AgcGetModule(), &DefaultHeap, &inst) != ZB_OK) return 1;
  const AgcConfig cfg = {12, 100, 1};  // as the engine configures it
  if (AgcConfigure(inst, &cfg) != ZB_OK) return 1;
  auto idx = [](int c) { return c == 4 ? 0 : c == 2 ? 1 : c == 1 ? 2 : 3; };
  int age[3][4] = {}, gender[2][3] = {}, unclassified = 0, faces = 0;
  int answered = 0, answeredOk = 0;
  AgcForEachFace(argv[1], 20, 0, [&](const AgcFace& f) {
    if (!f.heldOut) return;
    ++faces;
    GtImage img{GT_FORMAT_GRAY, f.width, f.height,
                {{f.width, const_cast<uint8_t*>(f.gray.data())}, {}, {}, {}}};
    AgcFaceInput in = {40,
                       f.boxX,
                       f.boxY,
                       f.boxW,
                       f.boxH,
                       static_cast<int32_t>(f.lx + 0.5),
                       static_cast<int32_t>(f.ly + 0.5),
                       static_cast<int32_t>(f.rx + 0.5),
                       static_cast<int32_t>(f.ry + 0.5),
                       1};
    if (AgcProcess(inst, 3, &in, 1, &img) != ZB_OK) return;
    int32_t valid = 0, ac = 0, gc = 0, conf = 0;
    AgcGetFaceValid(inst, 0, &valid);
    AgcGetAge(inst, 0, &ac, &conf);
    AgcGetGender(inst, 0, &gc, &conf);
    if (!valid) {
      ++unclassified;
      return;
    }
    const int truth = AgcAgeClassOfAge(f.age);
    age[idx(truth)][idx(ac)]++;
    // Gender over the faces whose true age class gets a gender.
    if (truth == 4 || truth == 2) {
      gender[f.gender == 1 ? 0 : 1][gc == 16 ? 0 : gc == 8 ? 1 : 2]++;
    }
    if (gc != 0) {
      answered++;
      answeredOk += gc == AgcGenderClassOfLabel(f.gender);
    }
  });
  int ok = 0, all = 0;
  std::printf("held-out faces %d, not classified %d\n", faces, unclassified);
  std::printf("age classes (rows truth, columns answer):\n        4     2     1  undecided\n");
  for (int r = 0; r < 3; ++r) {
    std::printf("  %d: %5d %5d %5d %5d\n", r == 0 ? 4 : r == 1 ? 2 : 1, age[r][0], age[r][1],
                age[r][2], age[r][3]);
    ok += age[r][r];
    for (int c = 0; c < 4; ++c) all += age[r][c];
  }
  std::printf("age accuracy %.3f over %d faces\n", all ? double(ok) / all : 0.0, all);
  std::printf("gender, faces of age classes 4 and 2 (rows truth female/male, columns 16/8/0):\n");
  const int gall = gender[0][0] + gender[0][1] + gender[0][2] + gender[1][0] + gender[1][1] +
                   gender[1][2];
  std::printf("  female: %5d %5d %5d\n  male:   %5d %5d %5d\n", gender[0][0], gender[0][1],
              gender[0][2], gender[1][0], gender[1][1], gender[1][2]);
  std::printf("gender accuracy %.3f over %d faces\n",
              gall ? double(gender[0][0] + gender[1][1]) / gall : 0.0, gall);
  std::printf("gender accuracy %.3f over the %d faces answered with a gender (any age)\n",
              answered ? double(answeredOk) / answered : 0.0, answered);
  AgcDestroy(inst);
  return 0;
}
