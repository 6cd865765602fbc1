// A face drawn from simple shapes for the face-analysis tests: a skin
// ellipse on a gray background, two eyes (lids, sclera, iris, pupil and a
// catchlight spot) and a mouth (outer lips, the opening with the teeth in its
// middle). The face is laid out in its own upright frame and placed into an
// image of any bound format, turned by 0, 90, 180 or -90 degrees, so every
// roll class and every format sees the same face. The drawing knows where
// everything is: the tests compare the analysis with it.
#pragma once

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "test_util.h"
#include "zb/beautifier.h"

namespace scene {

struct Colour {
  uint8_t y, cb, cr;
};

// Colours: skin passes the contour's skin test, lips are redder than the
// opening and the teeth, the sclera is a little brighter than the skin.
inline constexpr Colour kBackground = {60, 128, 128};
inline constexpr Colour kSkin = {200, 112, 150};
inline constexpr Colour kSclera = {212, 128, 130};
inline constexpr Colour kIris = {52, 122, 134};
inline constexpr Colour kPupil = {20, 126, 130};
inline constexpr Colour kCatchlight = {255, 128, 128};
inline constexpr Colour kLash = {35, 126, 132};
inline constexpr Colour kLip = {128, 112, 182};
inline constexpr Colour kOpening = {45, 126, 164};
inline constexpr Colour kTeeth = {214, 126, 128};

struct Eye {
  double cx, cy;            // centre of the opening
  double halfWidth, halfHeight;
  double irisX, irisY, irisR;
};

struct Mouth {
  double cx, cy;
  double halfWidth;         // outer lip corners at cx -+ halfWidth
  double lipHalfHeight;     // outer lip ellipse
  double openHalfWidth, openHalfHeight;
  double teethHalfWidth;
};

struct Face {
  int32_t width = 0, height = 0;  // upright canvas
  double cx = 0, cy = 0, rx = 0, ry = 0;  // skin ellipse
  Eye eyes[2] = {};                 // image's left eye first (in the upright frame)
  Mouth mouth = {};
  bool catchlights = true;
  Colour skin = kSkin;

  // A frontal face of eye distance D with its eye midpoint at (mx, my) on a
  // W x H canvas, in the proportions of a real face: iris radius 0.09 D,
  // mouth centre 1.115 D below the eyes (where the eye boxes predict it).
  static Face Frontal(int32_t W, int32_t H, double mx, double my, double D) {
    Face f;
    f.width = W;
    f.height = H;
    f.cx = mx;
    f.cy = my + 0.55 * D;
    f.rx = 1.05 * D;
    f.ry = 1.45 * D;
    for (int32_t i = 0; i < 2; ++i) {
      const double ex = mx + (i == 0 ? -0.5 : 0.5) * D;
      f.eyes[i] = {ex, my, 0.24 * D, 0.085 * D, ex, my, 0.09 * D};
    }
    f.mouth = {mx, my + 1.115 * D, 0.40 * D, 0.16 * D, 0.30 * D, 0.055 * D, 0.17 * D};
    return f;
  }

  Colour At(double x, double y) const {
    const double fx = (x - cx) / rx, fy = (y - cy) / ry;
    if (fx * fx + fy * fy > 1) return kBackground;
    for (const Eye& e : eyes) {
      const double ex = (x - e.cx) / e.halfWidth, ey = (y - e.cy) / e.halfHeight;
      const double q = ex * ex + ey * ey;
      if (q > 1.0) {
        // Lashes along the upper lid.
        const double lx = (x - e.cx) / (e.halfWidth + 1.5), ly = (y - e.cy) / (e.halfHeight + 2.0);
        if (y < e.cy && lx * lx + ly * ly <= 1.0) return kLash;
        continue;
      }
      const double dx = x - e.irisX, dy = y - e.irisY;
      const double d = sqrt(dx * dx + dy * dy);
      if (catchlights) {
        const double sx = x - (e.irisX - 0.35 * e.irisR), sy = y - (e.irisY - 0.35 * e.irisR);
        const double sr = std::max(1.2, 0.16 * e.irisR);
        if (sx * sx + sy * sy <= sr * sr) return kCatchlight;
      }
      if (d <= 0.45 * e.irisR) return kPupil;
      if (d <= e.irisR) return kIris;
      return kSclera;
    }
    const Mouth& m = mouth;
    const double mx = (x - m.cx) / m.halfWidth, my = (y - m.cy) / m.lipHalfHeight;
    if (mx * mx + my * my <= 1.0) {
      const double ox = (x - m.cx) / m.openHalfWidth, oy = (y - m.cy) / m.openHalfHeight;
      if (ox * ox + oy * oy <= 1.0) return fabs(x - m.cx) <= m.teethHalfWidth ? kTeeth : kOpening;
      return kLip;
    }
    return skin;
  }

  // The 62 fitted points in their layout, in the upright frame.
  std::vector<GtPoint> Landmarks() const {
    std::vector<GtPoint> p(kZbLandmarkBufferPoints, GtPoint{0, 0});
    auto put = [&](int32_t k, double x, double y) {
      p[k] = {static_cast<int32_t>(lround(x)), static_cast<int32_t>(lround(y))};
    };
    const double D = eyes[1].cx - eyes[0].cx;
    for (int32_t i = 0; i < 2; ++i) {
      const Eye& e = eyes[i];
      const double by = e.cy - 0.35 * D;
      for (int32_t k = 0; k < 6; ++k) {
        const double t = (k < 4 ? k : 7 - k) / 3.0;
        put(6 * i + k, i == 0 ? e.cx + e.halfWidth * (1 - 2 * t) : e.cx - e.halfWidth * (1 - 2 * t),
            by + (k >= 4 ? -0.04 * D : 0.0));
      }
    }
    const Eye& a = eyes[0];
    const Eye& b = eyes[1];
    const double s = 0.55;
    put(12, a.cx + a.halfWidth, a.cy);
    put(13, a.cx + s * a.halfWidth, a.cy + 0.8 * a.halfHeight);
    put(14, a.cx - s * a.halfWidth, a.cy + 0.8 * a.halfHeight);
    put(15, a.cx - a.halfWidth, a.cy);
    put(16, a.cx - s * a.halfWidth, a.cy - 0.8 * a.halfHeight);
    put(17, a.cx + s * a.halfWidth, a.cy - 0.8 * a.halfHeight);
    put(18, b.cx - b.halfWidth, b.cy);
    put(19, b.cx - s * b.halfWidth, b.cy - 0.8 * b.halfHeight);
    put(20, b.cx + s * b.halfWidth, b.cy - 0.8 * b.halfHeight);
    put(21, b.cx + b.halfWidth, b.cy);
    put(22, b.cx + s * b.halfWidth, b.cy + 0.8 * b.halfHeight);
    put(23, b.cx - s * b.halfWidth, b.cy + 0.8 * b.halfHeight);
    const double mxm = (a.cx + b.cx) / 2;
    const double nose[8][2] = {{0, 0.05}, {0, 0.3}, {0, 0.6}, {0.15, 0.62},
                               {0.08, 0.68}, {0, 0.7}, {-0.08, 0.68}, {-0.15, 0.62}};
    for (int32_t k = 0; k < 8; ++k) put(24 + k, mxm + nose[k][0] * D, a.cy + nose[k][1] * D);
    const Mouth& m = mouth;
    put(32, m.cx - m.halfWidth, m.cy);
    put(38, m.cx + m.halfWidth, m.cy);
    for (int32_t k = 0; k < 5; ++k) {
      const double t = (k + 1) / 6.0;
      const double x = m.cx - m.halfWidth + 2 * m.halfWidth * t;
      const double u = (x - m.cx) / m.halfWidth;
      const double h = m.lipHalfHeight * sqrt(std::max(0.0, 1 - u * u));
      put(33 + k, x, m.cy - h);
      const double xl = m.cx + m.halfWidth - 2 * m.halfWidth * t;
      const double ul = (xl - m.cx) / m.halfWidth;
      put(39 + k, xl, m.cy + m.lipHalfHeight * sqrt(std::max(0.0, 1 - ul * ul)));
    }
    put(44, m.cx - m.openHalfWidth, m.cy);
    put(45, m.cx, m.cy);
    put(46, m.cx + m.openHalfWidth, m.cy);
    for (int32_t k = 0; k < 15; ++k) {
      // From the right temple at eye height round the chin to the left one.
      const double t = M_PI * k / 14.0;
      put(47 + k, cx + 0.95 * rx * cos(t), a.cy + (cy + 0.95 * ry - a.cy) * sin(t));
    }
    return p;
  }
};

// Turns of the upright frame into the image: the roll of the face in the
// image is the turn (90: the top of the head points to the image's right).
struct Placement {
  int32_t turn;  // 0, 90, 180 or -90
  int32_t W, H;  // upright canvas size

  int32_t ImageWidth() const { return turn == 90 || turn == -90 ? H : W; }
  int32_t ImageHeight() const { return turn == 90 || turn == -90 ? W : H; }
  // Image coordinates of an upright point (doubles: pixel positions).
  void ToImage(double ux, double uy, double* x, double* y) const {
    switch (turn) {
      case 90: *x = (H - 1) - uy; *y = ux; break;
      case -90: *x = uy; *y = (W - 1) - ux; break;
      case 180: *x = (W - 1) - ux; *y = (H - 1) - uy; break;
      default: *x = ux; *y = uy; break;
    }
  }
  void ToUpright(double x, double y, double* ux, double* uy) const {
    switch (turn) {
      case 90: *ux = y; *uy = (H - 1) - x; break;
      case -90: *ux = (W - 1) - y; *uy = x; break;
      case 180: *ux = (W - 1) - x; *uy = (H - 1) - y; break;
      default: *ux = x; *uy = y; break;
    }
  }
  GtPoint Point(GtPoint p) const {
    double x, y;
    ToImage(p.x, p.y, &x, &y);
    return {static_cast<int32_t>(lround(x)), static_cast<int32_t>(lround(y))};
  }
  // The image rectangle covering an upright rectangle.
  GtRect Rect(GtRect r) const {
    double x0, y0, x1, y1;
    ToImage(r.x, r.y, &x0, &y0);
    ToImage(r.x + r.width - 1, r.y + r.height - 1, &x1, &y1);
    const int32_t ax = static_cast<int32_t>(lround(std::min(x0, x1)));
    const int32_t ay = static_cast<int32_t>(lround(std::min(y0, y1)));
    return {ax, ay, static_cast<int32_t>(lround(fabs(x1 - x0))) + 1,
            static_cast<int32_t>(lround(fabs(y1 - y0))) + 1};
  }
};

// The image of a face in a format: every pixel samples the upright face at
// the centre of the pixel it maps to.
inline TestImage Render(const Face& f, const Placement& pl, GtFormat format) {
  const int32_t W = pl.ImageWidth(), H = pl.ImageHeight();
  TestImage t = MakeTestImage(format, W, H);
  std::vector<Colour> full(static_cast<size_t>(W) * H);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      double ux, uy;
      pl.ToUpright(x, y, &ux, &uy);
      full[static_cast<size_t>(y) * W + x] = f.At(ux, uy);
    }
  }
  auto px = [&](int32_t x, int32_t y) -> const Colour& { return full[static_cast<size_t>(y) * W + x]; };
  // Chroma of a block: the mean of its pixels.
  auto chroma = [&](int32_t x0, int32_t y0, int32_t bw, int32_t bh, bool v) {
    int32_t sum = 0, n = 0;
    for (int32_t y = y0; y < std::min(y0 + bh, H); ++y)
      for (int32_t x = x0; x < std::min(x0 + bw, W); ++x, ++n) sum += v ? px(x, y).cr : px(x, y).cb;
    return static_cast<uint8_t>((sum + n / 2) / n);
  };
  GtImage& im = t.image;
  auto row = [&](int32_t p, int32_t y) { return im.planes[p].data + static_cast<size_t>(y) * im.planes[p].stride; };
  switch (format) {
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YVYU:
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; x += 2) {
          uint8_t* q = row(0, y) + 2 * x;
          const uint8_t y0 = px(x, y).y, y1 = x + 1 < W ? px(x + 1, y).y : y0;
          const uint8_t u = chroma(x, y, 2, 1, false), v = chroma(x, y, 2, 1, true);
          if (format == GT_FORMAT_YUYV) { q[0] = y0; q[1] = u; q[2] = y1; q[3] = v; }
          if (format == GT_FORMAT_UYVY) { q[0] = u; q[1] = y0; q[2] = v; q[3] = y1; }
          if (format == GT_FORMAT_YVYU) { q[0] = y0; q[1] = v; q[2] = y1; q[3] = u; }
        }
      }
      break;
    default:
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) row(0, y)[x] = px(x, y).y;
      break;
  }
  switch (format) {
    case GT_FORMAT_YUV444_PLANAR:
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          row(1, y)[x] = px(x, y).cb;
          row(2, y)[x] = px(x, y).cr;
        }
      break;
    case GT_FORMAT_YUV422_PLANAR:
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; x += 2) {
          row(1, y)[x / 2] = chroma(x, y, 2, 1, false);
          row(2, y)[x / 2] = chroma(x, y, 2, 1, true);
        }
      break;
    case GT_FORMAT_I420:
      for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 0; x < W; x += 2) {
          row(1, y / 2)[x / 2] = chroma(x, y, 2, 2, false);
          row(2, y / 2)[x / 2] = chroma(x, y, 2, 2, true);
        }
      break;
    case GT_FORMAT_NV12: case GT_FORMAT_NV21:
      for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 0; x < W; x += 2) {
          const uint8_t u = chroma(x, y, 2, 2, false), v = chroma(x, y, 2, 2, true);
          row(1, y / 2)[x] = format == GT_FORMAT_NV12 ? u : v;
          row(1, y / 2)[x + 1] = format == GT_FORMAT_NV12 ? v : u;
        }
      break;
    default:
      break;
  }
  return t;
}

// The face as the engine hands it to the beautifier: the face rectangle
// round the skin ellipse, square eye boxes half the eye distance wide
// centred on the eyes, the roll of the placement, the landmarks (placed into
// the image) when given.
struct Input {
  ZbFaceInput face;
  std::vector<GtPoint> landmarks;
  Input() = default;
  Input(const Input& o) : face(o.face), landmarks(o.landmarks) { Relink(); }
  Input& operator=(const Input& o) {
    face = o.face;
    landmarks = o.landmarks;
    Relink();
    return *this;
  }
  void Relink() {
    if (!landmarks.empty()) face.landmarks = landmarks.data();
  }
};

inline Input MakeInput(const Face& f, const Placement& pl, int32_t id, bool withLandmarks) {
  Input in;
  memset(&in.face, 0, sizeof(in.face));
  in.face.size = kZbFaceInputSize;
  in.face.id = id;
  const GtRect fr = {static_cast<int32_t>(lround(f.cx - f.rx)), static_cast<int32_t>(lround(f.cy - f.ry)),
                     static_cast<int32_t>(lround(2 * f.rx)), static_cast<int32_t>(lround(2 * f.ry))};
  in.face.face = pl.Rect(fr);
  const double D = f.eyes[1].cx - f.eyes[0].cx;
  const int32_t side = static_cast<int32_t>(D / 2);
  GtRect* boxes[2] = {&in.face.leftEye, &in.face.rightEye};
  for (int32_t i = 0; i < 2; ++i) {
    const GtRect e = {static_cast<int32_t>(lround(f.eyes[i].cx)) - side / 2,
                      static_cast<int32_t>(lround(f.eyes[i].cy)) - side / 2, side, side};
    *boxes[i] = pl.Rect(e);
  }
  in.face.roll = pl.turn;
  if (withLandmarks) {
    in.landmarks = f.Landmarks();
    for (int32_t k = 0; k < 62; ++k) in.landmarks[k] = pl.Point(in.landmarks[k]);
    in.face.landmarks = in.landmarks.data();
    in.face.landmarkCount = kZbLandmarkBufferPoints;
  }
  return in;
}

}  // namespace scene
