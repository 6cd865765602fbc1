// The engine's classifier call on a prepared view; linked only by the
// programs that run the compiled tables.
#include <vector>

#include "agc/classifier.h"
#include "agc_data.h"

// Resets the answer first, so a false return before the getters run leaves it all zero. True only
// means the calls worked: answer->classified must still be read, since a face can come back
// unclassified. Each call creates and destroys its own instance, so no classifier state carries
// over between views.
bool AgcClassifyView(const AgcEngineView& view, AgcAnswer* answer) {
  *answer = AgcAnswer{};
  if (view.chosen < 0) return false;
  const AgcModule* module = AgcGetModule();
  AgcInstance* inst = nullptr;
  const AgcConfig config = {12, 100, 1};
  if (module->table->Create(module, &DefaultHeap, &inst) != ZB_OK) return false;
  // Process gets a copy, so the const view keeps its inputs.
  std::vector<AgcFaceInput> inputs = view.inputs;
  GtImage gray{GT_FORMAT_GRAY, view.grayW, view.grayH,
               {{view.grayW, const_cast<uint8_t*>(view.gray.data())}, {}, {}, {}}};
  bool ok = inst->ops->Configure(inst, &config) == ZB_OK &&
            inst->ops->Process(inst, 3, inputs.data(), static_cast<int32_t>(inputs.size()),
                               &gray) == ZB_OK;
  if (ok) {
    ok = inst->ops->GetAge(inst, view.chosen, &answer->ageClass, &answer->ageConfidence) ==
             ZB_OK &&
         inst->ops->GetGender(inst, view.chosen, &answer->genderClass,
                              &answer->genderConfidence) == ZB_OK &&
         AgcGetFaceValid(inst, view.chosen, &answer->classified) == ZB_OK;
  }
  inst->ops->Destroy(inst);
  return ok;
}
