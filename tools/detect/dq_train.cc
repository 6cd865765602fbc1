// Trains the face detector's models from the data packs and writes the
// generated model tables.
//
//   dq_train DATA WORKDIR train ID [ID ...]   trains models, saves WORKDIR/model<ID>.txt
//   dq_train DATA WORKDIR calibrate ID [ID ...]  calibrates saved models again
//   dq_train DATA WORKDIR calibrate-set      the upright models beside the whole saved set
//   dq_train DATA WORKDIR precheck ID [ID ...]   where the roll pre-check sends a model's positives
//   dq_train DATA WORKDIR write OUT.cc        writes the tables of every saved model
//
// Every feature value comes from the detector's own evaluators and every
// cascade decision from its own cascade and window evaluation, so training
// and run time agree to the bit. A fixed seed gives the same tables.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine_path.h"
#include "train.h"

using namespace dqtrain;

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: dq_train DATA WORKDIR train ID... | calibrate ID... | calibrate-set | "
                    "precheck ID... | write OUT.cc\n");
    return 2;
  }
  const std::string data = argv[1], work = argv[2], cmd = argv[3];
  // The binding's decoder and the engine log every step; the tools do not
  // need those lines.
  QuietPlatformLog();
  if (cmd == "train") {
    for (int i = 4; i < argc; ++i) {
      const uint32_t id = static_cast<uint32_t>(atoi(argv[i]));
      const Spec* s = nullptr;
      for (const Spec& k : kSpecs) {
        if (k.id == id) s = &k;
      }
      if (!s) {
        fprintf(stderr, "no model %u\n", id);
        return 2;
      }
      if (TrainOne(*s, data, work) != 0) return 1;
    }
    return 0;
  }
  if (cmd == "calibrate") {
    for (int i = 4; i < argc; ++i) {
      for (const Spec& k : kSpecs) {
        if (k.id == static_cast<uint32_t>(atoi(argv[i])) && RecalibrateOne(k, data, work) != 0) return 1;
      }
    }
    return 0;
  }
  if (cmd == "calibrate-set") return CalibrateSet(data, work);
  if (cmd == "precheck") {
    for (int i = 4; i < argc; ++i) {
      for (const Spec& k : kSpecs) {
        if (k.id == static_cast<uint32_t>(atoi(argv[i]))) PrecheckReport(k, data);
      }
    }
    return 0;
  }
  if (cmd == "write" && argc == 5) {
    std::vector<TrainedModel> models;
    for (const Spec& k : kSpecs) {
      TrainedModel m;
      if (LoadTrainedModel(work + "/model" + std::to_string(k.id) + ".txt", &m)) models.push_back(m);
    }
    if (!WriteModelTables(argv[4], models)) return 1;
    fprintf(stderr, "wrote %zu models to %s\n", models.size(), argv[4]);
    return 0;
  }
  fprintf(stderr, "unknown command\n");
  return 2;
}
