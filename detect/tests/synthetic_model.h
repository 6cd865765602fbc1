// Test fixture: a small model set built by the tests for drawn targets, and
// the drawing helpers. It is not a face model: a few weak classifiers per
// view respond to the drawn pattern, enough to drive the scans, merges, the
// eye search and the ids deterministically.
#pragma once

#include <stdint.h>

#include "dq/model.h"

enum SyntheticPattern {
  kPatternFace = 0,         // frontal: two dark eyes and a mouth on a bright square
  kPatternHalfProfile = 1,  // eyes and mouth shifted to one side
  kPatternProfile = 2,      // one eye and a dark edge
  kPatternEye = 3,          // one dark eye in the window
};

// The synthetic model set (built once, lives for the process).
const DqModelSet* SyntheticModelSet();

// Draws the pattern into an 8-bit plane: a square of side size centred at
// (cx, cy), turned by roll degrees in the detector's convention (positive
// roll turns the face clockwise on screen), mirrored left-right when mirror
// is set. Pixels outside the square are left alone.
void DrawPattern(uint8_t* plane, int32_t width, int32_t height, int32_t stride, double cx,
                 double cy, double size, double roll, SyntheticPattern pattern, bool mirror = false);

// Fills a plane with a smooth, low-contrast background that no model accepts.
void FillBackground(uint8_t* plane, int32_t width, int32_t height, int32_t stride, uint32_t seed);

// Drawn eye centres of a face target (frame pixels).
void FaceEyeCentres(double cx, double cy, double size, double roll, double* lx, double* ly,
                    double* rx, double* ry);
