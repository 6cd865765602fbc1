// Test images of the exposure and white-balance tests: smooth synthetic
// portraits in every bound layout, built from one set of Y, U, V samples so
// that equivalent layouts (NV12, NV21, I420; YUYV, UYVY, planar 4:2:2) carry
// the same samples, and the samples read back from any layout.
#pragma once

#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "zb/beautifier.h"

namespace corr {

struct Samples {  // one value per pixel of Y, U and V
  int32_t width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  uint8_t Y(int32_t x, int32_t yy) const { return y[static_cast<size_t>(yy) * width + x]; }
  uint8_t U(int32_t x, int32_t yy) const { return u[static_cast<size_t>(yy) * width + x]; }
  uint8_t V(int32_t x, int32_t yy) const { return v[static_cast<size_t>(yy) * width + x]; }
};

// An image whose planes live in exactly sized vectors.
struct Picture {
  GtImage image{};
  std::vector<uint8_t> planes[3];
  Picture() = default;
  Picture(const Picture& o) { *this = o; }
  Picture& operator=(const Picture& o) {
    if (this == &o) return *this;
    image = o.image;
    for (int p = 0; p < 3; ++p) {
      planes[p] = o.planes[p];
      image.planes[p].data = planes[p].empty() ? nullptr : planes[p].data();
    }
    return *this;
  }
  bool operator==(const Picture& o) const {
    return image.format == o.image.format && image.width == o.image.width &&
           image.height == o.image.height && planes[0] == o.planes[0] && planes[1] == o.planes[1] &&
           planes[2] == o.planes[2];
  }
};

inline Samples MakeSamples(int32_t w, int32_t h,
                           const std::function<void(int32_t, int32_t, uint8_t*)>& yuv) {
  Samples s;
  s.width = w;
  s.height = h;
  s.y.resize(static_cast<size_t>(w) * h);
  s.u.resize(s.y.size());
  s.v.resize(s.y.size());
  for (int32_t yy = 0; yy < h; ++yy) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t p[3];
      yuv(x, yy, p);
      const size_t i = static_cast<size_t>(yy) * w + x;
      s.y[i] = p[0];
      s.u[i] = p[1];
      s.v[i] = p[2];
    }
  }
  return s;
}

inline uint8_t ClampByte(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A portrait: a light gradient background, a skin-coloured ellipse in the
// face rectangle with darker eyes and mouth, and a little texture. bright
// scales the luma; crR scales the red cast (Cr offset); all values smooth.
inline Samples Portrait(int32_t w, int32_t h, GtRect face, double bright = 1.0,
                        int32_t crShift = 0) {
  return MakeSamples(w, h, [=](int32_t x, int32_t y, uint8_t* p) {
    double Y = 150 + 60.0 * x / w - 30.0 * y / h;
    double U = 128 + 10.0 * y / h, V = 128 - 6.0 * x / w;
    const double cx = face.x + face.width / 2.0, cy = face.y + face.height / 2.0;
    const double dx = (x - cx) / (face.width / 2.0), dy = (y - cy) / (face.height / 2.0);
    if (dx * dx + dy * dy <= 1.0) {
      Y = 150 + 25 * dy;
      U = 118 + 3 * dx;
      V = 158 + 4 * dy;
      const double ex = std::abs(std::abs(dx) - 0.4), ey = dy + 0.25;
      if (ex < 0.15 && std::abs(ey) < 0.08) Y = 60;
      if (std::abs(dx) < 0.35 && std::abs(dy - 0.5) < 0.06) Y = 90, V = 165;
    }
    Y += ((x * 7 + y * 13) % 11) - 5;  // texture
    p[0] = ClampByte(Y * bright);
    p[1] = ClampByte(U);
    p[2] = ClampByte(V + crShift);
  });
}

inline int32_t ChromaW(GtFormat f, int32_t w) { return f == GT_FORMAT_YUV444_PLANAR ? w : w / 2; }
inline int32_t ChromaH(GtFormat f, int32_t h) {
  return GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? h / 2 : h;
}

// The samples laid out in format: subsampled chroma takes the sample at the
// top-left pixel of its group. Sizes must be even for subsampled formats.
inline Picture Pack(const Samples& s, GtFormat f) {
  Picture p;
  p.image.format = f;
  p.image.width = s.width;
  p.image.height = s.height;
  const int32_t w = s.width, h = s.height, cw = ChromaW(f, w), ch = ChromaH(f, h);
  const int32_t sub = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
  const int32_t subY = GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? 2 : 1;
  auto setPlane = [&](int i, int32_t stride, int32_t rows) {
    p.planes[i].assign(static_cast<size_t>(stride) * rows, 0);
    p.image.planes[i].stride = stride;
    p.image.planes[i].data = p.planes[i].data();
  };
  if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
    setPlane(0, 2 * w, h);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = p.planes[0].data() + static_cast<size_t>(y) * 2 * w;
      for (int32_t x = 0; x < w; x += 2) {
        uint8_t* g = row + 2 * x;
        const uint8_t y0 = s.Y(x, y), y1 = s.Y(x + 1, y), u = s.U(x, y), v = s.V(x, y);
        if (f == GT_FORMAT_YUYV) {
          g[0] = y0, g[1] = u, g[2] = y1, g[3] = v;
        } else {
          g[0] = u, g[1] = y0, g[2] = v, g[3] = y1;
        }
      }
    }
    return p;
  }
  setPlane(0, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) p.planes[0][static_cast<size_t>(y) * w + x] = s.Y(x, y);
  }
  if (f == GT_FORMAT_NV12 || f == GT_FORMAT_NV21) {
    setPlane(1, w, ch);
    for (int32_t cy = 0; cy < ch; ++cy) {
      for (int32_t cx = 0; cx < cw; ++cx) {
        uint8_t* pair = p.planes[1].data() + static_cast<size_t>(cy) * w + 2 * cx;
        const uint8_t u = s.U(2 * cx, 2 * cy), v = s.V(2 * cx, 2 * cy);
        pair[0] = f == GT_FORMAT_NV12 ? u : v;
        pair[1] = f == GT_FORMAT_NV12 ? v : u;
      }
    }
    return p;
  }
  setPlane(1, cw, ch);
  setPlane(2, cw, ch);
  for (int32_t cy = 0; cy < ch; ++cy) {
    for (int32_t cx = 0; cx < cw; ++cx) {
      p.planes[1][static_cast<size_t>(cy) * cw + cx] = s.U(cx * sub, cy * subY);
      p.planes[2][static_cast<size_t>(cy) * cw + cx] = s.V(cx * sub, cy * subY);
    }
  }
  return p;
}

// Y, U, V of every pixel of any of the layouts above (each pixel reads the
// chroma sample of its group).
inline Samples Unpack(const Picture& p) {
  const GtImage& im = p.image;
  const GtFormat f = im.format;
  const int32_t w = im.width;
  const int32_t sub = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
  const int32_t subY = GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? 2 : 1;
  return MakeSamples(w, im.height, [&](int32_t x, int32_t y, uint8_t* o) {
    if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
      const uint8_t* g =
          im.planes[0].data + static_cast<size_t>(y) * im.planes[0].stride + 4 * (x / 2);
      const bool yuyv = f == GT_FORMAT_YUYV;
      o[0] = yuyv ? g[2 * (x & 1)] : g[1 + 2 * (x & 1)];
      o[1] = yuyv ? g[1] : g[0];
      o[2] = yuyv ? g[3] : g[2];
      return;
    }
    o[0] = im.planes[0].data[static_cast<size_t>(y) * im.planes[0].stride + x];
    const int32_t cx = x / sub, cy = y / subY;
    if (f == GT_FORMAT_NV12 || f == GT_FORMAT_NV21) {
      const uint8_t* pair =
          im.planes[1].data + static_cast<size_t>(cy) * im.planes[1].stride + 2 * cx;
      o[1] = f == GT_FORMAT_NV12 ? pair[0] : pair[1];
      o[2] = f == GT_FORMAT_NV12 ? pair[1] : pair[0];
      return;
    }
    o[1] = im.planes[1].data[static_cast<size_t>(cy) * im.planes[1].stride + cx];
    o[2] = im.planes[2].data[static_cast<size_t>(cy) * im.planes[2].stride + cx];
  });
}

inline double MeanLuma(const Samples& s, GtRect r) {
  double sum = 0;
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    for (int32_t x = r.x; x < r.x + r.width; ++x) sum += s.Y(x, y);
  }
  return sum / (double(r.width) * r.height);
}
inline double MeanCr(const Samples& s, GtRect r) {
  double sum = 0;
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    for (int32_t x = r.x; x < r.x + r.width; ++x) sum += s.V(x, y);
  }
  return sum / (double(r.width) * r.height);
}

// Threads of this process (entries of /proc/self/task).
inline int32_t ThreadCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int32_t n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// The thread count once it has settled on `expected`, or the last count seen
// after two seconds. A joined thread can stay listed in /proc for a moment
// after pthread_join returns (the kernel wakes the joiner before it removes
// the task), so a count taken at once can see one thread too many; a thread
// that was really left running stays listed and still fails the check.
inline int32_t SettledThreadCount(int32_t expected) {
  int32_t n = ThreadCount();
  for (int i = 0; i < 2000 && n != expected; ++i) {
    usleep(1000);
    n = ThreadCount();
  }
  return n;
}

inline ZbFaceInput Face(int32_t id, GtRect face) {
  ZbFaceInput f;
  memset(&f, 0, sizeof(f));
  f.size = kZbFaceInputSize;
  f.id = id;
  f.face = face;
  return f;
}

}  // namespace corr
