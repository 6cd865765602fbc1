// The validation subsets and the sets of saved models.
#include "eval.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace dqeval {

// While this is null, the functions on the wider400 photos install nothing and the engine keeps
// the models it has.
const DqModelSet* gModels = nullptr;

// Each later subset copies an earlier one and overrides some fields, so an edit to one reaches its
// copies: degradeShare and maxSize of up hold for all five, and the photos and minSize of rolled
// carry on into half and profile. The part is left for MakeSets to set.
std::vector<Subset> Subsets() {
  std::vector<Subset> s;
  SynthSetOptions up;
  up.images = 300; up.seed = 101; up.minSize = 16; up.maxSize = 120; up.photos = 300;
  up.degradeShare = 0.5;
  s.push_back({"upright", up});
  SynthSetOptions rolled = up;
  rolled.photos = 0; rolled.seed = 202; rolled.images = 200; rolled.minSize = 24;
  rolled.rolls = {30, -30, 45, -45};
  s.push_back({"rolled", rolled});
  SynthSetOptions half = rolled;
  // The rolls copied from rolled must be put back to 0 here, or these faces would be tilted as
  // well; profile then takes this setting over.
  half.seed = 303; half.images = 120; half.rolls = {0}; half.views = {kViewHalf};
  s.push_back({"half", half});
  SynthSetOptions prof = half;
  prof.seed = 404; prof.views = {kViewProfile};
  s.push_back({"profile", prof});
  SynthSetOptions neg = up;
  // The smallest size of 9999 is far above the largest, 120 from up, so no face size can meet both
  // limits.
  neg.seed = 505; neg.images = 100; neg.photos = 0; neg.facesPerImage = 1; neg.minSize = 9999;
  s.push_back({"empty", neg});
  return s;
}

namespace {

int MakeSets(const std::string& data, const std::string& dir, Split part) {
  const auto labels = LoadFaceLabels(data);
  const auto scenes = LoadSceneList(data);
  // Taken by value, because the split is filled in on the copy.
  for (Subset s : Subsets()) {
    s.o.split = part;
    const std::string sub = dir + "/" + s.name;
    // A folder that already exists makes mkdir fail, which does no harm here. Only one level is
    // created per call, so dir must come before sub and the parent of dir must exist.
    mkdir(dir.c_str(), 0755);
    mkdir(sub.c_str(), 0755);
    std::vector<SynthImage> set = MakeSynthSet(labels, scenes, data, s.o);
    // The first failed write stops the run with 1; subsets saved before it stay on disk.
    if (!SaveSynthSet(sub, set)) {
      fprintf(stderr, "cannot write %s\n", sub.c_str());
      return 1;
    }
    size_t faces = 0, degraded = 0;
    for (const auto& im : set) {
      faces += im.truths.size();
      degraded += im.degraded;
    }
    fprintf(stderr, "%s (%s part): %zu images (%zu degraded), %zu faces\n", s.name, toolsplit::PartName(part),
            set.size(), degraded, faces);
  }
  return 0;
}

}  // namespace

int MakeValidation(const std::string& data, const std::string& dir) {
  return MakeSets(data, dir, kValidation);
}

int MakeTest(const std::string& data, const std::string& dir) {
  // The test part is read once, at the end of a piece of work.
  const char* e = getenv("DQ_READ_TEST_PART");
  // Only the exact value 1 opens the test part; otherwise the refusal returns 2, apart from the 1
  // of a failed write, before anything is loaded.
  if (!e || std::string(e) != "1") {
    fprintf(stderr, "the test part is read once at the end: set DQ_READ_TEST_PART=1\n");
    return 2;
  }
  return MakeSets(data, dir, kTest);
}

// Rolled faces between the engine's angles, from the validation part (faces
// and scenes), as DIR/rolled: for choosing the roll models' jitter.
int MakeBetween(const std::string& data, const std::string& dir) {
  const auto labels = LoadFaceLabels(data);
  const auto scenes = LoadSceneList(data);
  SynthSetOptions o;
  o.split = kValidation;
  o.images = 200;
  o.seed = 606;
  o.minSize = 24;
  o.maxSize = 120;
  // Each roll is at least 5 degrees from 0, 30, 45 and 60 on either side: 15 to 25 fall in the
  // first gap, 35 and 40 in the second, 50 and 55 in the third.
  o.rolls = {15, -15, 20, -20, 25, -25, 35, -35, 40, -40, 50, -50, 55, -55};
  // This is also the folder name of the rolled subset, so a dir shared with MakeValidation or
  // MakeTest would have both sets written to one place.
  const std::string sub = dir + "/rolled";
  mkdir(dir.c_str(), 0755);
  mkdir(sub.c_str(), 0755);
  std::vector<SynthImage> set = MakeSynthSet(labels, scenes, data, o);
  if (!SaveSynthSet(sub, set)) {
    fprintf(stderr, "cannot write %s\n", sub.c_str());
    return 1;
  }
  size_t faces = 0;
  for (const auto& im : set) faces += im.truths.size();
  fprintf(stderr, "rolled (validation part, between the angles): %zu images, %zu faces\n", set.size(), faces);
  return 0;
}

// The saved models of a work folder (model<ID>.txt of the known ids).
std::vector<TrainedModel> LoadSavedSet(const std::string& work) {
  std::vector<TrainedModel> out;
  // The result follows this order, with 2 last. An id whose file does not load is skipped
  // silently, so the set can be shorter than the list, or empty.
  for (uint32_t id : {4u, 5u, 6u, 7u, 9u, 13u, 2u}) {
    TrainedModel m;
    if (LoadTrainedModel(work + "/model" + std::to_string(id) + ".txt", &m)) out.push_back(m);
  }
  return out;
}

std::string SetIds(const std::vector<TrainedModel>& set) {
  std::string ids;
  for (const TrainedModel& m : set) {
    char buf[16];
    // The separator goes before each id except the first, giving for example "4 5 13". A space,
    // ten digits and the terminator fit the 16 bytes.
    snprintf(buf, sizeof(buf), ids.empty() ? "%u" : " %u", m.id);
    ids += buf;
  }
  return ids;
}

}  // namespace dqeval
