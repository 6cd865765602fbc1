// Labelled faces of the age and gender classifier and the engine's path to
// them: every labelled picture of faces/utk200 and faces/utkmore, its part of
// the shared train / validation / test split, and the picture as the engine
// sees it (decoded by the binding's JPEG decoder, set in a frame, the faces
// found by BexEngineDetectFaces, the classifier's 640-pixel gray copy and the
// face inputs the engine hands to AgcProcess).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agc_internal.h"
#include "split.h"

// Age class of a labelled age: 1 for children (0..12), 4 for adults
// (13..59), 2 for seniors (60 and over).
int AgcAgeClassOfAge(int age);
// Gender class of a label: 16 female, 8 male.
inline int AgcGenderClassOfLabel(int gender) { return gender == 1 ? 16 : 8; }

// One labelled picture of a pack.
struct AgcPicture {
  std::string pack;  // "utk200" or "utkmore"
  std::string file;
  int age = 0;
  int gender = 0;  // 0 male, 1 female (as labelled)
  toolsplit::Part part = toolsplit::kTrain;
  // Teacher eye centres (means of the six-point eye rings), utk200 only, in
  // pixels of the pack's picture; image-left eye first.
  bool hasTeacher = false;
  double tlx = 0, tly = 0, trx = 0, try_ = 0;
};

// Every labelled picture of both packs under dataRoot (the folder holding
// faces/), with its part of the shared split. limit > 0 keeps that many of
// each pack (for quick trials).
std::vector<AgcPicture> AgcListPictures(const std::string& dataRoot, int limit = 0);

// A colour picture as the binding holds it: packed YUYV, even width.
struct AgcYuyv {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;  // 2 w h bytes
};

// The crops are tight (the forehead or chin touch the border) while the
// classifier samples a region of about 2.3 eye distances around the eyes, so
// each picture is set in a frame that repeats its border pixels, a third of
// its side wide (even) on every side, as a face in a whole photograph has
// surroundings. The engine sees the framed picture.
int32_t AgcFrameOf(int32_t side);

// Decodes dataRoot/faces/<pack>/<file> with the binding's decoder, mirrors it
// left to right when asked, and sets it in its frame. False when the file
// does not decode.
bool AgcLoadPhoto(const std::string& dataRoot, const AgcPicture& pic, bool mirror, AgcYuyv* out,
                  int32_t* frame);

// The picture as the classifier receives it from the engine.
struct AgcEngineView {
  int32_t faceCount = 0;  // faces BexEngineDetectFaces found
  int32_t chosen = -1;    // index of the labelled face among them, -1 when not found
  // The classifier's copy (longer side at most 640) of the picture's luma.
  int32_t grayW = 0, grayH = 0;
  std::vector<uint8_t> gray;
  // One input per detected face, in the copy's pixels, as the engine makes it.
  std::vector<AgcFaceInput> inputs;
  // Detected eyes of the chosen face in the picture's pixels.
  int32_t lx = 0, ly = 0, rx = 0, ry = 0;
  // Q10 ratio from picture to copy coordinates.
  int64_t toCopyQ10 = 1024;
};

// The classifier's gray copy of a photo as the engine's face analysis makes
// it (working copy of at most 640 pixels on the longer side, its luma) and
// the Q10 ratio that takes picture coordinates to it. False on failure.
bool AgcGrayCopyOf(const AgcYuyv& photo, std::vector<uint8_t>* gray, int32_t* w, int32_t* h,
                   int64_t* toCopyQ10);
// A picture coordinate in the copy: v * ratio / 1024 rounded half away from 0.
int32_t AgcToCopy(int32_t v, int64_t toCopyQ10);

// Runs the engine's detection on the photo and prepares the classifier's
// inputs exactly as the engine's face analysis does. The labelled face is the
// largest detection whose box holds the centre of the picture (the packs'
// crops are centred on their face). False when the engine refused the photo.
bool AgcEngineViewOf(const AgcYuyv& photo, AgcEngineView* view);

// Classifies the view's faces the way the engine does (AgcCreate on the
// default heap, AgcConfigure {12, 100, 1}, AgcProcess with mode word 3) and
// reads the chosen face's classes. False when a call fails. Defined in
// agc_classify_view.cc, linked with the compiled cell tables.
struct AgcAnswer {
  int32_t classified = 0, ageClass = 0, ageConfidence = 0, genderClass = 0,
          genderConfidence = 0;
};
bool AgcClassifyView(const AgcEngineView& view, AgcAnswer* answer);

// The run time's patch maps of one face of a gray image given its input eyes
// (eye refinement with the face width, then the upright 32x32 patch), as
// AgcProcess makes them. False when AgcProcess would leave the face
// unclassified.
bool AgcMapsOf(const uint8_t* gray, int32_t w, int32_t h, int32_t faceWidth, int32_t lx,
               int32_t ly, int32_t rx, int32_t ry, AgcPatchMaps* maps);

// Runs fn(i) for i in 0..n-1 on the given number of threads.
void AgcParallelFor(int32_t n, int threads, const std::function<void(int32_t)>& fn);

// Sends the platform log to /dev/null (the engine logs every call).
void AgcQuietLog();
