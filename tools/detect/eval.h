// Internal pieces of the detector's evaluation program, shared by its
// subcommand files.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "dq_common.h"
#include "dq_model_io.h"
#include "dq_synth.h"

namespace dqeval {

// The models under test: the compiled-in set, or the saved models of a
// training folder named by DQ_MODELS (so designs can be compared without
// writing the tables).
extern const DqModelSet* gModels;

// Subsets of the composite sets, each made from the faces and scenes of one
// part of the split (validation, or test once at the end).
struct Subset {
  const char* name;
  SynthSetOptions o;
};

// The subsets of the validation set.
std::vector<Subset> Subsets();
// The saved models of a work folder (model<ID>.txt of the known ids).
std::vector<TrainedModel> LoadSavedSet(const std::string& work);
// The ids of a set of models, separated by spaces.
std::string SetIds(const std::vector<TrainedModel>& set);

// Subcommands.
int MakeValidation(const std::string& data, const std::string& dir);
int MakeTest(const std::string& data, const std::string& dir);
int MakeBetween(const std::string& data, const std::string& dir);
int Run(const std::string& dir, const DqModelSet* models);
int Diagnose(const std::string& dir, const std::string& work);
int EyeReport(const std::string& data, const std::string& dir);
int Compare(const std::string& dir, const std::string& workA, const std::string& workB);
int BoxReport(const std::string& dir);
// Real photographs through the engine's path (eval_wider.cc).
int WiderBoxes(const std::string& data);
int Wider(const std::string& data, const std::string& part);
int WiderDiagnose(const std::string& data);
// The composites through the engine's path (eval_engine.cc).
int EngineComposites(const std::string& dir);
// The fixed eye geometry of the 36-pixel web crops (eval_packs.cc).
int CaltechEyes(const std::string& data);

}  // namespace dqeval
