// A trained model as the trainer keeps it between runs, and the generated
// model-table source written from a set of them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct TrainedRecord {
  uint8_t kind = 0, x = 0, y = 0, w = 0, h = 0, shift = 0;
};

struct TrainedCascade {
  std::vector<int32_t> order[2];       // per stage: classifier index in the first cascade's order
  std::vector<int32_t> thresholds[2];  // per stage, in this cascade's order
  int32_t offset = 0;
  uint32_t scale = 0;
  // What the calibration added to the trained offset (and so to the last
  // threshold, which equals the offset).
  int32_t offsetRaise = 0;
};

struct TrainedModel {
  uint32_t id = 0;
  int32_t side = 22;
  std::vector<TrainedRecord> rects, blocks;
  std::vector<std::vector<int16_t>> rectLuts, blockLuts;
  TrainedCascade cascade[2];  // first, second (the eye model uses the first only)
  std::string notes;          // training settings and figures, for the model card
};

bool SaveTrainedModel(const std::string& path, const TrainedModel& m);
bool LoadTrainedModel(const std::string& path, TrainedModel* m);
// Writes the generated model-table source for the given models (any subset
// of ids 2, 4, 5, 6, 7, 9, 13).
bool WriteModelTables(const std::string& path, const std::vector<TrainedModel>& models);

// Builds a model set in memory from trained models (the same tables the
// generated source holds); the storage lives in the returned object.
struct DqModelSet;
struct BuiltSet;
BuiltSet* BuildModelSet(const std::vector<TrainedModel>& models);
const DqModelSet* BuiltSetModels(const BuiltSet* b);
void FreeBuiltSet(BuiltSet* b);
