// The built-in model's fitted points on the two sample photos at several face
// sizes, turns and positions, pinned by a hash of every fitted coordinate,
// the pose and the status. The crop, histogram and stump code is written for
// speed; these pins hold it to the exact results of the straightforward
// loops it replaced (the hashes were taken from those loops), on the
// resampling paths a real fit takes: one-to-one copies, area averaging of
// small and large factors, regions reaching past the image, quarter turns.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>
// After cstdio: jpeglib.h uses FILE and size_t.
#include <jpeglib.h>

#include "lmx_internal.h"

namespace {

struct Gray {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;
};

bool LoadGray(const std::string& path, Gray* g) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  g->w = static_cast<int32_t>(cinfo.output_width);
  g->h = static_cast<int32_t>(cinfo.output_height);
  g->p.resize(static_cast<size_t>(g->w) * g->h);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = g->p.data() + static_cast<size_t>(cinfo.output_scanline) * g->w;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  return true;
}

// Integer scaling by num/den (nearest source pixel), so the pins do not
// depend on floating-point rounding.
Gray Scale(const Gray& s, int32_t num, int32_t den) {
  Gray o;
  o.w = s.w * num / den;
  o.h = s.h * num / den;
  o.p.resize(static_cast<size_t>(o.w) * o.h);
  for (int32_t y = 0; y < o.h; ++y) {
    for (int32_t x = 0; x < o.w; ++x) {
      o.p[static_cast<size_t>(y) * o.w + x] = s.p[static_cast<size_t>(y * den / num) * s.w + x * den / num];
    }
  }
  return o;
}

// The picture turned a quarter: (x, y) -> (y, w - 1 - x).
Gray Turn(const Gray& s) {
  Gray o;
  o.w = s.h;
  o.h = s.w;
  o.p.resize(s.p.size());
  for (int32_t y = 0; y < s.h; ++y) {
    for (int32_t x = 0; x < s.w; ++x) o.p[static_cast<size_t>(s.w - 1 - x) * o.w + y] = s.p[static_cast<size_t>(y) * s.w + x];
  }
  return o;
}

struct Case {
  const char* file;
  LmxFaceInput face;  // the engine's record of the photo at its own size
  int32_t num, den;   // scale
  bool turned;        // picture turned a quarter, roll given
  int32_t shiftX;     // picture moved left by this many (scaled) pixels
  uint64_t hash;
};

uint64_t Fnv(uint64_t h, int32_t v) {
  for (int k = 0; k < 4; ++k) {
    h ^= static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
    h *= 1099511628211ULL;
  }
  return h;
}

uint64_t FitHash(const Case& c, Gray* image) {
  Gray src;
  if (!LoadGray(std::string(LMX_TEST_DATA) + "/" + c.file, &src)) return 0;
  Gray g = Scale(src, c.num, c.den);
  LmxFaceInput f = c.face;
  auto sc = [&c](int32_t v) { return v * c.num / c.den; };
  f.x = sc(f.x) - c.shiftX;
  f.y = sc(f.y);
  f.width = sc(f.width);
  f.height = sc(f.height);
  f.leftEyeX = sc(f.leftEyeX) - c.shiftX;
  f.leftEyeY = sc(f.leftEyeY);
  f.rightEyeX = sc(f.rightEyeX) - c.shiftX;
  f.rightEyeY = sc(f.rightEyeY);
  f.mouthX = sc(f.mouthX) - c.shiftX;
  f.mouthY = sc(f.mouthY);
  if (c.shiftX > 0) {
    Gray m;
    m.w = g.w - c.shiftX;
    m.h = g.h;
    m.p.resize(static_cast<size_t>(m.w) * m.h);
    for (int32_t y = 0; y < g.h; ++y) {
      std::memcpy(m.p.data() + static_cast<size_t>(y) * m.w, g.p.data() + static_cast<size_t>(y) * g.w + c.shiftX,
                  static_cast<size_t>(m.w));
    }
    g = m;
  }
  if (c.turned) {
    const int32_t w = g.w;
    g = Turn(g);
    auto turn = [w](int32_t* x, int32_t* y) {
      const int32_t nx = *y, ny = w - 1 - *x;
      *x = nx;
      *y = ny;
    };
    // The face box turns with the picture; the eyes keep their sides.
    const int32_t bx = f.y, by = w - f.x - f.width;
    f.x = bx;
    f.y = by;
    turn(&f.leftEyeX, &f.leftEyeY);
    turn(&f.rightEyeX, &f.rightEyeY);
    turn(&f.mouthX, &f.mouthY);
    f.roll = 90;
  }
  *image = g;
  GtImage img;
  std::memset(&img, 0, sizeof(img));
  img.format = GT_FORMAT_GRAY;
  img.width = g.w;
  img.height = g.h;
  img.planes[0].stride = g.w;
  img.planes[0].data = image->p.data();
  const LmxParams params = {12, 0, 0};
  LmxDetector* d = nullptr;
  if (LmxDetectorCreate(&DefaultHeap, &params, &d) != 0) return 0;
  uint64_t h = 14695981039346656037ULL;
  if (LmxAddFace(d, &f) == 0 && LmxProcess(d, &img) == 0) {
    const GtPoint* pts = nullptr;
    int32_t n = 0;
    h = Fnv(h, LmxGetLandmarks(d, 0, &pts, &n));
    for (int32_t i = 0; i < n; ++i) h = Fnv(Fnv(h, pts[i].x), pts[i].y);
    int32_t roll = 0, a = 0, b = 0;
    h = Fnv(h, LmxGetPose(d, 0, &roll, &a, &b));
    h = Fnv(Fnv(Fnv(h, roll), a), b);
    h = Fnv(h, d->currentFaces->head->status);
  }
  LmxDetectorDestroy(d);
  return h;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.file << " x" << c.num << "/" << c.den << (c.turned ? " turned" : "") << " shift " << c.shiftX;
}

class LmxFitGolden : public ::testing::TestWithParam<Case> {};

TEST_P(LmxFitGolden, FittedPointsAreThoseOfTheReferenceLoops) {
  const Case& c = GetParam();
  Gray image;
  const uint64_t h = FitHash(c, &image);
  ASSERT_NE(h, 0u) << c.file;
  EXPECT_EQ(h, c.hash) << c.file << " x" << c.num << "/" << c.den << (c.turned ? " turned" : "")
                       << " shift " << c.shiftX << ": 0x" << std::hex << h;
}

constexpr LmxFaceInput kGrace = {60, 164, 114, 204, 204, 0, 219, 181, 312, 174, 1, 272, 282, 0, 0};
constexpr LmxFaceInput kAstronaut = {60, 180, 70, 96, 96, 0, 205, 104, 251, 106, 1, 227, 155, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Photos, LmxFitGolden,
    ::testing::Values(
        // Face of 102 pixels: levels 1 and 2.
        Case{"grace_hopper_512x512.jpg", kGrace, 1, 2, false, 0, 0xd5388fe6ca3e67cfULL},
        // 204 pixels: levels 1 to 3.
        Case{"grace_hopper_512x512.jpg", kGrace, 1, 1, false, 0, 0x8603901750a85a98ULL},
        // 408 pixels: all four levels, area averaging by about 2 to 9.
        Case{"grace_hopper_512x512.jpg", kGrace, 2, 1, false, 0, 0x6f555f2c6e999858ULL},
        // 816 pixels: the level-1 factor passes 16 (the coarse averaging).
        Case{"grace_hopper_512x512.jpg", kGrace, 4, 1, false, 0, 0x5c5386cc9abfeeddULL},
        // The face at the picture's left edge: regions reach past it.
        Case{"grace_hopper_512x512.jpg", kGrace, 2, 1, false, 300, 0x5f1322950a50a928ULL},
        // Turned a quarter.
        Case{"grace_hopper_512x512.jpg", kGrace, 2, 1, true, 0, 0x8cc61b0127ae2a41ULL},
        Case{"astronaut.jpg", kAstronaut, 1, 1, false, 0, 0x7ffd7540a72e91ULL},
        Case{"astronaut.jpg", kAstronaut, 4, 1, false, 0, 0xd9beac78326c245dULL},
        Case{"astronaut.jpg", kAstronaut, 3, 1, true, 0, 0xa8e4be65df4cca90ULL}));

}  // namespace
