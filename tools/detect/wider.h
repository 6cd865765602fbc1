// Real photographs with every face boxed (the wider400 pack): the photos of
// one part of the shared split with their boxes and flags, the conversion of
// a photo box to the detector's own face box, and the figures of a detector
// on them (recall by face side in the engine's working copy and by flag,
// false positives per photo).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <memory>

#include "dq_synth.h"
#include "engine_path.h"
#include "split.h"

struct PhotoFace {
  double x = 0, y = 0, w = 0, h = 0;  // the pack's box, photo pixels
  int32_t blur = 0, occlusion = 0, expression = 0, illumination = 0, pose = 0;
  bool valid = true;  // false: marked invalid by the pack ("don't care")
};

struct Photo {
  std::string file, path;
  int32_t width = 0, height = 0;
  toolsplit::Part part = toolsplit::kTrain;
  std::vector<PhotoFace> faces;  // valid faces first, then the invalid ones
};

// Every photo of the pack with its part of the shared split.
std::vector<Photo> LoadWiderPhotos(const std::string& dataRoot);

// The photos of one part, decoded by the binding's decoder, and the luma of
// their working copies.
struct PhotoSet {
  std::vector<Photo> all;
  std::vector<const Photo*> photos;
  std::vector<std::unique_ptr<YuyvImage>> images;
  std::vector<Gray> copies;
  std::vector<double> copyToImage;
  std::vector<const YuyvImage*> Images() const;
};
// False when a photo cannot be read or the part has none. With DQ_GRAY=1
// (diagnostics) the chroma is dropped, so the detector's skin map stays off.
bool LoadPhotoPart(const std::string& dataRoot, toolsplit::Part part, PhotoSet* s);

// The pack draws upright boxes, taller than wide, where the detector reports
// square face boxes (the 22-unit window: eye centres at 6.5 and 15.5 of 22,
// 7.5 down). A box of w x h maps to a square face box of side
// side x sqrt(w h) whose centre lies (dx, dy) face box sides off the box
// centre (measured with dq_eval wider-boxes, see detect/MODEL.md).
struct BoxConvention {
  double side = 1.0;  // face box side / sqrt(w h)
  double dx = 0, dy = 0;  // face box centre - box centre, in face box sides
};
BoxConvention DetectorBoxConvention();
// The true 22-unit face box of a photo box, for training: the detector's
// boxes are about 1.04 times the true box on composites (detect/MODEL.md),
// so the true box is the detector's convention made that much smaller.
BoxConvention TrainingBoxConvention();
// OpenCV's Haar frontal cascade (alt2) draws its boxes otherwise again; a
// Haar box becomes the detector's face box of side scale x its side, the
// centre moved by (dx, dy) Haar box sides (from the same measurement).
struct HaarConvention {
  double scale = 1.0, dx = 0, dy = 0;
};
HaarConvention HaarBoxConvention();
// The face box of a photo box.
void FaceBoxOf(const PhotoFace& f, const BoxConvention& c, double* x, double* y, double* side);

// Side of a face in the engine's working copy: max(w, h) x copy / photo.
double CopySide(const Photo& p, const PhotoFace& f);

// Figures of a detector on photos. A detection matches a valid face when it
// matches the face box (dq_synth's rule: centre within 0.35 of the side,
// size 0.6 to 1.7 times); pairs are taken in order of centre distance, each
// face and detection at most once. An unmatched detection is a false
// positive unless it matches an invalid face or one below 14 pixels in the
// copy (those are neither found nor missed); a second detection on a found
// face is a false positive.
struct PhotoFigures {
  int32_t photos = 0, falsePositives = 0;
  // By side in the copy: <14, 14-23, 24-39, >=40.
  Band band[4];
  // Faces of 14 px and more by flag value: blur 0..2, occlusion 0..2,
  // expression, illumination, pose 0..1.
  Band blur[3], occlusion[3], expression[2], illumination[2], pose[2];
  // Faces of 14 px and more that are clear (blur 0), not occluded and of
  // typical pose, by band.
  Band plain[4];
  // False positives by the view that reported them: frontal at a quarter
  // turn (0, 90, 180, 270), frontal 30 or 60 degrees off one, 45 off, half
  // profile, profile.
  int32_t fpByView[5] = {0, 0, 0, 0, 0};
  double FpPerPhoto() const { return photos ? double(falsePositives) / photos : 0.0; }
};
// Detections in photo coordinates, in the detector's own box convention.
PhotoFigures ScorePhotos(const std::vector<const Photo*>& photos,
                         const std::vector<ImageResult>& results);
void PrintPhotoFigures(FILE* f, const char* title, const PhotoFigures& e);
// One line: recall by band at the false-positive rate.
void PrintPhotoLine(FILE* f, const char* title, const PhotoFigures& e);
