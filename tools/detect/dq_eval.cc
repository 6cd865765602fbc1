// Evaluation of the face detector on a folder of images with ground truth.
//
//   dq_eval make-validation DATA DIR   writes the composites of the validation
//                                      part (half of them degraded)
//   dq_eval make-test DATA DIR         the same of the test part (once, at the
//                                      end: DQ_READ_TEST_PART=1)
//   dq_eval engine DIR                 the composites through the engine's path
//   dq_eval run DIR [WORK]             figures of the compiled-in models (or of the
//                                      saved models in WORK), and
//                                      of OpenCV's frontal cascades when built
//                                      with OpenCV (a yardstick only)
//   dq_eval make-between DATA DIR      rolled faces between the engine's angles
//                                      (validation part) as DIR/rolled
//   dq_eval diagnose DIR [WORK]        where the rolled faces are lost (the
//                                      compiled-in models, or those saved in
//                                      WORK)
//   dq_eval eyes DATA DIR              where the eye positions of the found
//                                      upright faces go wrong
//   dq_eval run-saved DIR WORK         the same figures for the saved models
//                                      of WORK (no rebuild)
//   dq_eval compare DIR WORK_A WORK_B  what changes between two saved model
//                                      sets, face by face: view, box and eyes
//                                      of the frontal faces of 24 px and more
//   dq_eval wider-boxes DATA           how the photo pack's boxes relate to the
//                                      detector's and Haar's face boxes
//                                      (training photos)
//   dq_eval caltech-eyes DATA          the fixed eye geometry of the web crops
//   dq_eval wider-diagnose DATA        where the clear faces of the validation
//                                      photos are lost
//   dq_eval wider DATA PART            the engine's path on the photos of a
//                                      part (validation, or test once at the
//                                      end), beside OpenCV's Haar alt2
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine_path.h"
#include "eval.h"

using namespace dqeval;

int main(int argc, char** argv) {
  BuiltSet* built = nullptr;
  // The binding's decoder and the engine log every step; the tools do not
  // need those lines.
  QuietPlatformLog();
  if (const char* w = getenv("DQ_MODELS")) {
    std::vector<TrainedModel> models;
    for (uint32_t id : {2u, 4u, 5u, 6u, 7u, 9u, 13u}) {
      TrainedModel m;
      if (LoadTrainedModel(std::string(w) + "/model" + std::to_string(id) + ".txt", &m)) models.push_back(m);
    }
    built = BuildModelSet(models);
    gModels = BuiltSetModels(built);
    fprintf(stderr, "models of %s: %zu\n", w, models.size());
  }
  if (argc == 3 && std::string(argv[1]) == "boxes") return BoxReport(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "make-validation") return MakeValidation(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "make-test") return MakeTest(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "engine") return EngineComposites(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "make-between") return MakeBetween(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "run") return Run(argv[2], gModels);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "diagnose") {
    return Diagnose(argv[2], argc == 4 ? argv[3] : "");
  }
  if (argc == 4 && std::string(argv[1]) == "eyes") return EyeReport(argv[2], argv[3]);
  if (argc == 4 && (std::string(argv[1]) == "run-saved" || std::string(argv[1]) == "run")) {
    BuiltSet* b = BuildModelSet(LoadSavedSet(argv[3]));
    DqModelCheckReport rep{};
    const int32_t check = DqCheckModelSet(BuiltSetModels(b), 1, &rep);
    printf("model-format check of the saved set: %d (%d cascades, %d failures%s%s)\n", check,
           rep.cascadesChecked, rep.failures, rep.failures ? ", first: " : "", rep.failures ? rep.firstFailure : "");
    const int r = Run(argv[2], BuiltSetModels(b));
    FreeBuiltSet(b);
    return r;
  }
  if (argc == 5 && std::string(argv[1]) == "compare") return Compare(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "wider-boxes") return WiderBoxes(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "caltech-eyes") return CaltechEyes(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "wider-diagnose") return WiderDiagnose(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "wider") return Wider(argv[2], argv[3]);
  fprintf(stderr, "usage: dq_eval make-validation DATA DIR | make-test DATA DIR | engine DIR | "
                  "make-between DATA DIR | run DIR | "
                  "run[-saved] DIR WORK | compare DIR WORK_A WORK_B | diagnose DIR [WORK] | "
                  "eyes DATA DIR | boxes DIR | wider-boxes DATA | caltech-eyes DATA | wider-diagnose DATA | wider DATA validation|test "
                  "(DQ_MODELS=WORK: saved models)\n");
  return 2;
}
