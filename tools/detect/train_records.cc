// The training record of every model of the detector.
#include "train.h"

namespace dqtrain {

// The level scan goes from the largest windows down and skips smaller
// windows on a face it has found, so the reported box is about the largest
// window that the upright models accept on the face. With positives centred
// on the true box they accepted windows up to 1.2 to 1.3 times the face, and
// the boxes came out 1.1 times too large on average.
//
// Misfit negatives (windows of training faces too large or off the face) as
// a share of the refills: 0.25 made the boxes fit (geometric mean 0.98 of the
// true side) but cost held-out upright recall (0.87 against 0.90), so the
// upright models do not use them.
constexpr double kMisfitShare = 0.0;
// The upright models' positives show the face 0 to 14% larger than the true
// box (in place of +-7%), so the windows they accept are about 7% smaller:
// boxes 1.02 of the true side, with the same recall.
constexpr double kSizeBias = 0.07;
// The scan creates a face at the first window in row order whose evidence is
// enough, so the boxes sat up and left of the faces (0.03 of the side in x
// and y). The upright models' positives hold the face that much up and left
// of the window centre, so the windows they accept sit that much down and
// right.
constexpr double kPlaceShift = -0.6;

// Real-picture training material for a model: the faces of the web crops
// beside the labelled packs, 30% of the positive windows degraded like real
// pictures (one to three of: light ramp, gamma, contrast, blur, noise, loss
// of resolution, JPEG, a slight turn), and among the negatives the face-free
// parts of the training photos of people and a degraded copy of 40% of the
// scenes, in 20,000 negative slots. Measured through the engine's path on
// the validation part (detect/MODEL.md): for model 4 alone the faces of the
// photos of people as positives lowered the photos' recall in every trial
// (boxes, clear faces only, a loss budget), the web crops, the photos'
// negatives and the degradations raised it a little, and 30% degraded
// positives with 20,000 slots did best of 0, 30, 50 and 70% with 10,000 or
// 20,000; model 7 and the roll model 5 trained the same way reported far
// more false positives at the same recall (model 7: 0.18 of the photos'
// faces of 14-23 px at 0.11 false positives per photo against 0.18 at 0.02),
// so they keep the labelled packs and scenes.
constexpr Spec RealPictures(Spec s, int32_t negatives) {
  s.packs |= kWebCrops;
  s.degradeShare = 0.3;
  s.degradedScenes = 0.4;
  s.facePhotoNegatives = true;
  s.negatives = negatives;
  return s;
}

const Spec kSpecs[] = {
    // The upright and roll models keep every training positive: held-out
    // faces are more varied than the training windows, and a tighter soft
    // cascade rejected them (upright recall 0.88 with a 4% budget, 0.90
    // with none; roll-30 calibration recall 0.66 and 0.77).
    //
    // The turned views also learn to reject frontal faces: a frontal face
    // that a turned model accepts as well is kept by the frontal models, but
    // the turned record still pulls the frontal box in the merge (a trial of
    // model 9 without them moved 48 of 597 frontal boxes of the held-out
    // upright set by 4% of the side on average, and the eye figure fell).
    // Of 1000, 3000 and all 6747 clearly frontal training faces, 3000 gave
    // model 9 the best calibration recall at a scale that keeps the frontal
    // boxes (0.659, 0.724, 0.600); with all of them the frontal windows crowd
    // out the scene negatives.
    //
    // The upright models 4 and 7: every frontal training face twice (plain
    // and mirrored), shifted by up to a pixel (1.5 for the small window) at
    // the rendered size, since the scan tries windows on a grid of 5 pixels
    // and a face is only searched around a grid window that both cascades
    // accept; and they also mine turned scenes and faces, since they serve
    // the views at 90, 180 and 270 degrees. Model 7 keeps every positive
    // too (with the 4% budget it found 0.34 of the held-out faces under 24
    // pixels).
    RealPictures({4, 22, 100, 60, kViewFrontal, 0, 12, 20, 40, 0, 0.0, 0, 1.0, 0.08, 2, true, kMisfitShare, kSizeBias, kPlaceShift},
                 20000),
    // Model 5 serves the views 30 and 60 degrees from the upright ones and
    // model 6 those 45 degrees off: the faces between the engine's angles
    // leave a model up to 15 degrees towards the upright views and 7.5
    // towards the other roll model, so model 5's jitter spans -38 to -18
    // and model 6's -52.5 to -37.5.
    {5, 22, 100, 60, kViewFrontal, -28, 10, 20, 40, 0, 0.0, 0},
    {6, 22, 100, 60, kViewFrontal, -45, 7.5, 20, 40, 0, 0.0, 0},
    {7, 14, 100, 60, kViewFrontal, 0, 12, 13, 21, 0, 0.0, 0, 1.5, 0.09, 2, true, kMisfitShare, kSizeBias, kPlaceShift},
    {9, 22, 100, 60, kViewHalf, 0, 10, 20, 40, 45, 0.04, 3000},
    {13, 22, 100, 60, kViewProfile, 0, 10, 20, 40, 90, 0.04, 1000},
    {2, 14, 10, 30, kViewFrontal, 0, 6, 14, 20, 0, 0.04, 0},
};

const Spec* FindSpec(uint32_t id) {
  for (const Spec& k : kSpecs) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

}  // namespace dqtrain
