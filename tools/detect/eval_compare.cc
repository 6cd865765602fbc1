// Face by face, what a second saved model set changes.
#include "eval.h"

#include <math.h>

#include <algorithm>

namespace dqeval {

namespace {

// Runs two saved model sets over the same upright images and sorts the larger frontal faces by
// what changes from A to B. Matching is done separately for each set, and the two results meet
// through the truth index. A counted face ends as lost, new, matched by a turned view, same box,
// moved box, or found by neither. New and turned can overlap.
bool EyesWithin(const Truth& t, const Detection& d) {
  if (!d.hasEyes) return false;
  const double ed = hypot(t.rx - t.lx, t.ry - t.ly);
  // The worse eye decides. With eyes 40 px apart the limit is 6 px, so errors of 2 and 7 px fail.
  return std::max(hypot(d.lx - t.lx, d.ly - t.ly), hypot(d.rx - t.rx, d.ry - t.ry)) <= 0.15 * ed;
}

}  // namespace

// Face by face, what a second model set changes on the frontal faces of 24
// px and more of the upright subset: found or not, the view of the matched
// detection, its box against the first set's (same box, or moved by more than
// 2% of the side), and whether both eyes lie within 0.15 of the eye distance.
// Also the turned detections of the second set that lie on a frontal face.
int Compare(const std::string& dir, const std::string& workA, const std::string& workB) {
  std::vector<SynthImage> set;
  if (!LoadSynthSet(dir + "/upright", &set)) {
    fprintf(stderr, "cannot read %s/upright\n", dir.c_str());
    return 1;
  }
  const std::vector<TrainedModel> a = LoadSavedSet(workA), b = LoadSavedSet(workB);
  BuiltSet* ba = BuildModelSet(a);
  BuiltSet* bb = BuildModelSet(b);
  // Both runs share these options, so differences in the results come from the models.
  EvalOptions o;
  const auto ra = RunDetector(BuiltSetModels(ba), set, o);
  const auto rb = RunDetector(BuiltSetModels(bb), set, o);
  printf("A: models %s (%s)\nB: models %s (%s)\n", SetIds(a).c_str(), workA.c_str(), SetIds(b).c_str(),
         workB.c_str());
  // Counters.
  int32_t total = 0, foundA = 0, foundB = 0, eyeA = 0, eyeB = 0;
  int32_t lostFace = 0, newFace = 0, newFaceEyes = 0, bTurned = 0, bTurnedEyesLost = 0;
  int32_t sameBox = 0, sameBoxEyeLost = 0, sameBoxEyeGained = 0;
  int32_t movedBox = 0, movedEyeLost = 0, movedEyeGained = 0, movedEyeKept = 0, movedEyeNeither = 0;
  int32_t turnedOnFrontal = 0, extraDets = 0;
  double moveSum = 0, sizeSum = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    const SynthImage& im = set[i];
    // Entry t is the index of the detection matched to truth t, negative when there is none.
    const auto ha = MatchTruths(im, ra[i]), hb = MatchTruths(im, rb[i]);
    for (const Detection& d : rb[i].dets) {
      if (d.outOfPlane == 0) continue;
      bool on = false;
      // All truths of the image are tried, without the size and view filter used below. A
      // detection lying on two faces still adds one.
      for (const Truth& t : im.truths) on |= Matches(t, d);
      turnedOnFrontal += on;
    }
    // The casts come before the subtraction because unsigned sizes would wrap when B has fewer
    // detections: 3 against 5 must give -2.
    extraDets += static_cast<int32_t>(rb[i].dets.size()) - static_cast<int32_t>(ra[i].dets.size());
    for (size_t t = 0; t < im.truths.size(); ++t) {
      const Truth& tr = im.truths[t];
      if (tr.side < 24 || tr.view != kViewFrontal || !tr.hasEyes) continue;
      ++total;
      const Detection* da = ha[t] >= 0 ? &ra[i].dets[ha[t]] : nullptr;
      const Detection* db = hb[t] >= 0 ? &rb[i].dets[hb[t]] : nullptr;
      // The pointer tests come first, so an unfound face counts as eyes not within the limit.
      const bool ea = da && EyesWithin(tr, *da), eb = db && EyesWithin(tr, *db);
      foundA += da != nullptr;
      foundB += db != nullptr;
      eyeA += ea;
      eyeB += eb;
      if (da && !db) { ++lostFace; continue; }
      if (!da && db) {
        ++newFace;
        newFaceEyes += eb;
        // A face only B finds can be counted here as well as in newFace, so the two printed
        // figures must not be added.
        if (db->outOfPlane != 0) ++bTurned;
        continue;
      }
      // Past this line both pointers are non-null.
      if (!da) continue;
      if (db->outOfPlane != 0) {
        ++bTurned;
        bTurnedEyesLost += ea && !eb;
        continue;
      }
      // Centre shift in units of A's side. A at (100,100) with side 50 and B at (101,100) with
      // side 52 have centres 2 and 1 px apart, giving about 0.045, a moved box.
      const double move = hypot(db->x + db->side / 2 - da->x - da->side / 2,
                                db->y + db->side / 2 - da->y - da->side / 2) / da->side;
      const double size = fabs(db->side / da->side - 1);
      if (move <= 0.02 && size <= 0.02) {
        ++sameBox;
        sameBoxEyeLost += ea && !eb;
        sameBoxEyeGained += !ea && eb;
      } else {
        ++movedBox;
        moveSum += move;
        sizeSum += size;
        // Exactly one of these four eye counters grows per face, so they add up to movedBox.
        movedEyeLost += ea && !eb;
        movedEyeGained += !ea && eb;
        movedEyeKept += ea && eb;
        movedEyeNeither += !ea && !eb;
      }
    }
  }
  printf("frontal faces of 24 px and more: %d\n", total);
  printf("  found A %d, B %d; eyes within 0.15: A %d (%.3f of found), B %d (%.3f of found)\n", foundA,
         foundB, eyeA, foundA ? double(eyeA) / foundA : 0.0, eyeB, foundB ? double(eyeB) / foundB : 0.0);
  printf("  found by A only: %d; found by B only: %d (eyes within 0.15 on %d)\n", lostFace, newFace,
         newFaceEyes);
  printf("  matched by a turned-view detection in B: %d (eyes lost by that: %d)\n", bTurned,
         bTurnedEyesLost);
  printf("  found by both, frontal in B, same box: %d (eyes lost %d, gained %d)\n", sameBox,
         sameBoxEyeLost, sameBoxEyeGained);
  printf("  found by both, frontal in B, box moved or resized by more than 2%%: %d "
         "(mean move %.3f, mean size change %.3f of the side; eyes lost %d, gained %d, kept %d, "
         "missed in both %d)\n",
         movedBox, movedBox ? moveSum / movedBox : 0.0, movedBox ? sizeSum / movedBox : 0.0,
         movedEyeLost, movedEyeGained, movedEyeKept, movedEyeNeither);
  printf("  turned-view detections of B on a face: %d; detections B minus A: %d\n", turnedOnFrontal,
         extraDets);
  FreeBuiltSet(ba);
  FreeBuiltSet(bb);
  return 0;
}

}  // namespace dqeval
