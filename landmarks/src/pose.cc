// Initial pose of a face, placement of the blended mean shape, and the
// library's square root.
#include <string.h>

#include "gt/fixmath.h"
#include "lmx_internal.h"

// Works out where a face sits in the image and lays a reference shape over it. LmxInitialPose
// blends that shape from the model, derives roll, scale and offset from the eye positions, or from
// the face rectangle when these are absent, and keeps them in the node's state. LmxPlaceMeanShape
// reads that state, so it has to run afterwards. Roll counts 128 units per degree; offsets and
// placed points carry 10 fraction bits, which the eye and mouth centre functions remove again.
uint32_t LmxIsqrt(uint32_t v) { return Isqrt32(v); }

// Averages points 12 to 17 and 18 to 23 into whole pixels, using 171/1024 for 1/6. Six points at
// 102400 sum to 614400; 38400 * 171 >> 6 gives 102600, and dropping 10 bits leaves 100.
void LmxEyeCentres(const int32_t* s, int32_t* lx, int32_t* ly, int32_t* rx, int32_t* ry) {
  int64_t sx[2] = {0, 0}, sy[2] = {0, 0};
  for (int e = 0; e < 2; ++e) {
    for (int i = 0; i < 6; ++i) {
      sx[e] += s[2 * (12 + 6 * e + i)];
      sy[e] += s[2 * (12 + 6 * e + i) + 1];
    }
  }
  auto centre = [](int64_t sum) {
    return static_cast<int32_t>(RoundShift64((171 * (sum >> 4)) >> 6, 10));
  };
  *lx = centre(sx[0]);
  *ly = centre(sy[0]);
  *rx = centre(sx[1]);
  *ry = centre(sy[1]);
}

void LmxMouthCentre(const int32_t* s, int32_t* mx, int32_t* my) {
  int64_t sx = 0, sy = 0;
  for (int i = 32; i < 44; ++i) {
    sx += s[2 * i];
    sy += s[2 * i + 1];
  }
  *mx = static_cast<int32_t>(sx / 12288);
  *my = static_cast<int32_t>(sy / 12288);
}

int32_t LmxInitialPose(LmxFaceNode* node, const LmxLevel1Model* model, int32_t faceSizePercent,
                       uint32_t preciseEyes) {
  if (!node->state) {
    node->state = static_cast<LmxFaceState*>(HeapAlloc(node->heap, sizeof(LmxFaceState)));
    if (!node->state) return ZB_NO_MEMORY;
  }
  LmxFaceState* st = node->state;
  memset(st, 0, sizeof(*st));
  LmxFaceInput& in = node->input;

  // Reference shape: the base mean shape with the correction shapes blended
  // in by the out-of-plane values.
  const int32_t* base = model->meanShapes;
  // meanShapes holds three shapes of kLmxPointCount (x, y) pairs back to back: the base, then the
  // two corrections, which are weighted in tenths.
  const int32_t* c1 = base + 2 * kLmxPointCount;
  const int32_t* c2 = c1 + 2 * kLmxPointCount;
  const int32_t a = node->outOfPlane, b = node->outOfPlane2;
  int32_t E = model->eyeDistance, M = model->eyeMouthDistance;
  if (a != 0 || b != 0) {
    for (int i = 0; i < 2 * kLmxPointCount; ++i) {
      st->referenceShape[i] = static_cast<int32_t>(base[i] + static_cast<int64_t>(c1[i]) * a / 10 -
                                                   static_cast<int64_t>(c2[i]) * b / 10);
    }
    // Blending changes the model's stored distances, so both are measured again on the blended
    // shape.
    const int32_t* r = st->referenceShape;
    int32_t ex[2], ey[2];
    for (int e = 0; e < 2; ++e) {
      int32_t sx = 0, sy = 0;
      for (int i = 0; i < 6; ++i) {
        sx += r[2 * (12 + 6 * e + i)];
        sy += r[2 * (12 + 6 * e + i) + 1];
      }
      ex[e] = (171 * (sx >> 4)) >> 6;
      ey[e] = (171 * (sy >> 4)) >> 6;
    }
    const int64_t dxe = ex[1] - ex[0], dye = ey[1] - ey[0];
    E = static_cast<int32_t>(LmxIsqrt(static_cast<uint32_t>(dye * dye + dxe * dxe)));
    const int32_t midX = (ex[0] + ex[1]) >> 1, midY = (ey[0] + ey[1]) >> 1;
    int32_t mx = 0, my = 0;
    for (int i = 32; i < 44; ++i) {
      mx += r[2 * i];
      my += r[2 * i + 1];
    }
    mx /= 12;
    my /= 12;
    const int64_t ddx = mx - midX, ddy = my - midY;
    M = static_cast<int32_t>(LmxIsqrt(static_cast<uint32_t>(ddx * ddx + ddy * ddy)));
  } else {
    memcpy(st->referenceShape, base, sizeof(st->referenceShape));
  }

  // A zero coordinate counts as not supplied, so a single zero sends the face to the rectangle
  // path.
  const bool eyes = in.leftEyeX != 0 && in.leftEyeY != 0 && in.rightEyeX != 0 && in.rightEyeY != 0;
  if (eyes) {
    const int32_t dx = in.rightEyeX - in.leftEyeX, dy = in.rightEyeY - in.leftEyeY;
    int32_t roll = 0;
    in.roll = 0;
    if (dx != 0 || dy != 0) {
      roll = LmxAtan2(dy, dx);
      // The state keeps the full-turn angle while the input receives signed degrees: 44800 >> 7 is
      // 350, stored as -10.
      in.roll = roll >> 7;
      if (in.roll > 180) in.roll -= 360;
    }
    st->roll = roll;
    const int64_t d2 = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
    const int32_t D = static_cast<int32_t>(LmxIsqrt(static_cast<uint32_t>(d2)));
    int32_t H;
    if (in.mouthX != 0 && in.mouthY != 0) {
      const int64_t hx = in.mouthX - (in.leftEyeX + in.rightEyeX) / 2;
      const int64_t hy = in.mouthY - (in.leftEyeY + in.rightEyeY) / 2;
      H = static_cast<int32_t>(LmxIsqrt(static_cast<uint32_t>(hx * hx + hy * hy)));
    } else {
      H = static_cast<int32_t>((static_cast<int64_t>(D) * 72942) >> 16);
    }
    const int64_t dE = LmxRound(E, 3), dM = LmxRound(M, 3);
    int64_t sx, sy;
    if (preciseEyes) {
      sx = dE ? ((static_cast<int64_t>(D) << 12) * 1018) / dE : 0;
      sy = dM ? ((static_cast<int64_t>(H) << 12) * (a != 0 ? 990 : 1000)) / dM : 0;
    } else {
      sx = dE ? (static_cast<int64_t>(D) * 3985408) / dE : 0;
      sy = dM ? (static_cast<int64_t>(H) * 3964928) / dM : 0;
    }
    in.width = static_cast<int32_t>(static_cast<int64_t>(faceSizePercent) * D / 100);
    const int32_t c = LmxCos(roll) >> 1, s = LmxSin(roll) >> 1;
    // LmxPlaceMeanShape scales along the image axes after rotating, so squared cosine and sine mix
    // the two scales: at a quarter turn scaleX takes the eye-to-mouth scale.
    const int64_t c2q = LmxRound(c * c, 20), s2q = LmxRound(s * s, 20);
    const int32_t scaleX = static_cast<int32_t>(sx), scaleY = static_cast<int32_t>(sy);
    st->scaleX = static_cast<int32_t>(RoundShift64(c2q * scaleX + s2q * scaleY, 10));
    st->scaleY = static_cast<int32_t>(RoundShift64(s2q * scaleX + c2q * scaleY, 10));
    // 34560 is 270 degrees, which turns the cosine into minus the sine of the roll. The offset
    // starts at the eye midpoint and moves along the face's own vertical axis, so at roll 0 only y
    // moves.
    st->offsetX = static_cast<int32_t>((((static_cast<int64_t>(in.leftEyeX) + in.rightEyeX) << 10) >> 1) +
                                       ((static_cast<int64_t>(LmxCos(34560 - roll)) * H) >> 7));
    st->offsetY = static_cast<int32_t>((((static_cast<int64_t>(in.leftEyeY) + in.rightEyeY) << 10) >> 1) +
                                       ((static_cast<int64_t>(LmxCos(roll)) * H) >> 7));
    if (a == 0) st->offsetY += H * 10;
    return D <= 21 ? LMX_FITTED_SMALL : ZB_OK;
  }

  // Without eyes: the rectangle and the given roll.
  uint32_t roll = static_cast<uint32_t>(in.roll) * 128u;
  if (in.roll < 0) roll += kLmxTurn;
  st->roll = static_cast<int32_t>(roll);
  const uint32_t width = static_cast<uint32_t>(in.width);
  // Rounds E / 32 to the nearest integer: 1010 gives 63, then 64 >> 1 = 32. If k is zero the
  // scales keep the zeros from memset and the placed points collapse onto the offset.
  const uint32_t k = static_cast<uint32_t>(faceSizePercent) * (((static_cast<uint32_t>(E) >> 4) + 1) >> 1);
  if (k != 0) {
    st->scaleX = static_cast<int32_t>(((99800u * width) / k) << 10);
    st->scaleY = static_cast<int32_t>((((101300u * width) / k) * (a != 0 ? 73400u : 74056u)) >> 6);
  }
  // Reverses the width formula of the eye path to get an eye distance, then takes about 1.12 of it
  // as the drop below in.y: width 200 at 200 percent gives 100, then 111.
  const uint32_t e = faceSizePercent ? ((width * 100u) / static_cast<uint32_t>(faceSizePercent)) * 73400u : 0;
  st->offsetX = static_cast<int32_t>((static_cast<uint32_t>(in.x) + (width >> 1)) * 1024u);
  st->offsetY = static_cast<int32_t>((static_cast<uint32_t>(in.y) + (e >> 16)) * 1024u);
  if (a == 0) st->offsetY = static_cast<int32_t>(static_cast<uint32_t>(st->offsetY) + (e >> 16) * 10u);
  return LMX_FITTED_SMALL;
}

// Rotates first, then scales each image axis on its own. The offset gains 10 bits to match the
// scaled product before both are rounded together.
void LmxPlaceMeanShape(LmxFaceState* st) {
  const int32_t c = LmxCos(st->roll), s = LmxSin(st->roll);
  for (int i = 0; i < kLmxPointCount; ++i) {
    const int32_t x = st->referenceShape[2 * i], y = st->referenceShape[2 * i + 1];
    const int64_t u = static_cast<int64_t>(c) * x - static_cast<int64_t>(s) * y;
    const int64_t v = static_cast<int64_t>(c) * y + static_cast<int64_t>(s) * x;
    st->shape[2 * i] = static_cast<int32_t>(
        RoundShift64((static_cast<int64_t>(st->offsetX) << 10) + RoundShift64(u, 21) * st->scaleX, 10));
    st->shape[2 * i + 1] = static_cast<int32_t>(
        RoundShift64((static_cast<int64_t>(st->offsetY) << 10) + RoundShift64(v, 21) * st->scaleY, 10));
  }
  // Point 25 is forced to the midpoint of 24 and 26, replacing its own placed position.
  st->shape[50] = (st->shape[48] + st->shape[52]) >> 1;
  st->shape[51] = (st->shape[49] + st->shape[53]) >> 1;
}
