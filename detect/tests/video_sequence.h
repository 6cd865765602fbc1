// Test fixture: video sequences made from a still photo. Each frame shows the
// photo placed so that its face lands at a given centre, zoomed and rolled
// about the face, over a plain background, optionally with a board over the
// face; the face's true box in the frame is known.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A colour photo (R, G, B bytes per pixel) and where its face is.
struct SequencePhoto {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  double faceX = 0, faceY = 0, faceSide = 0;  // face centre and side, photo pixels
};

// Reads a JPEG (colour) or a PGM (gray, turned into equal R, G, B).
bool LoadSequencePhoto(const std::string& path, SequencePhoto* out);

// Where the face is in one frame.
struct FacePose {
  double cx, cy;       // face centre, frame pixels
  double zoom;         // frame pixels per photo pixel
  double roll;         // degrees, clockwise on screen
  bool covered;        // a board hides the face
};

// Renders one frame of width x height as R, G, B bytes.
void RenderSequenceFrame(const SequencePhoto& photo, const FacePose& pose, int32_t width,
                         int32_t height, std::vector<uint8_t>* rgb);

// The face's side in the frame.
inline double FaceSideInFrame(const SequencePhoto& photo, const FacePose& pose) {
  return photo.faceSide * pose.zoom;
}

// The test sequence on a 640 x 480 frame for a face of `side` pixels at zoom
// 1: over its first 40 frames the face pans (a fiftieth of its side per
// frame), zooms to 1.3 and rolls to 30 degrees, is covered for 5 frames,
// rolls and zooms back; then it leaves the frame to the right, stays out for
// 13 frames and comes back for the last 17.
std::vector<FacePose> StandardSequence(double side);
inline constexpr int32_t kSequenceWidth = 640;
inline constexpr int32_t kSequenceHeight = 480;
inline constexpr int32_t kSequenceFrames = 72;

// The frame ranges of the standard sequence.
inline constexpr int32_t kCoverFirst = 30, kCoverLast = 34;
inline constexpr int32_t kLeaveFirst = 40;  // starts moving out
inline constexpr int32_t kOutFirst = 42, kOutLast = 54;  // no part of the face in the frame
inline constexpr int32_t kBackFirst = 55;

// A pan only: the face moves across the frame at zoom 1, upright, by `step`
// pixels per frame.
std::vector<FacePose> PanSequence(int32_t frames, double step);
