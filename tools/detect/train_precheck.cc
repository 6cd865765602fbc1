// Where the run time's pre-checks send a model's training positives.
#include "train.h"

namespace dqtrain {

// Where the roll pre-check at roll 0 sends the positive windows of a model
// (the run time reaches the roll-30 cascade only through it).
int PrecheckReport(const Spec& s, const std::string& dataRoot) {
  if (s.id == 2) {
    fprintf(stderr, "precheck: the eye model is not searched through the roll pre-check\n");
    return 1;
  }
  Images images;
  const std::vector<FaceLabel> labels = LoadFaceLabels(dataRoot);
  std::vector<Sample> pos = MakePositives(s, labels, kTrain, 1, 4000, &images, false, kSeed + s.id);
  static const DqModelSet kEmpty = {};
  if (s.view != kViewFrontal) {
    // Turned views: the side test of the run time on the positives as the
    // packs hold them (nose towards the image's right, unmirrored), and on
    // their mirrors.
    int32_t plus = 0, mirroredPlus = 0, both = 0;
    for (Sample& p : pos) {
      const bool a = TurnedSide(p, s.side, s.oop) > 0;
      MirrorPatch(&p.patch, p.win.n);
      const bool b = FinishSample(&p, p.win.n, s.side, p.win.scale) && TurnedSide(p, s.side, s.oop) > 0;
      plus += a;
      mirroredPlus += b;
      both += a == b;
    }
    fprintf(stderr,
            "model %u (out of plane %d): %zu positives (nose to the right); the side test gives +%d to %d, "
            "mirrored to %d; %d give the same side both ways\n",
            s.id, s.oop, pos.size(), s.oop, plus, mirroredPlus, both);
    return 0;
  }
  std::map<int32_t, int32_t> to;
  for (const Sample& p : pos) {
    PlaneEval pe;
    pe.Set(p.patch.data(), p.win.n + 2, p.win.n + 2, 0);
    pe.d.models = &kEmpty;
    pe.d.precheck = 1;
    pe.SetScale(s.side, p.win.scale);
    pe.d.viewRoll = 0;
    pe.d.viewOutOfPlane = 0;
    DqEvaluateWindow(&pe.d, 1, 1, DQ_EVAL_MEASURE_CONTRAST);
    ++to[pe.d.viewRoll];
  }
  fprintf(stderr, "model %u (trained roll %.0f): %zu positives; the roll-0 pre-check gives", s.id, s.roll,
          pos.size());
  for (const auto& kv : to) fprintf(stderr, " roll %d: %d", kv.first, kv.second);
  fprintf(stderr, "\n");
  return 0;
}

}  // namespace dqtrain
