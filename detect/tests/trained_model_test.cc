// The compiled-in trained models on two portrait photos that no training or
// evaluation split holds, searched the way the engine searches a picture:
// colour (YUYV, so the skin map takes part), flags 0x822 (skin thresholds,
// roll hint, eye search), a search region of 100 x 100 and the engine's
// twelve in-plane angles. Each photo is turned by every angle of that list:
// the face must be found once, at the view of its roll, with few other faces
// reported.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>

#include <string>
#include <tuple>
#include <vector>

#include "dq_internal.h"

namespace {

// The engine's angle list and still-mode flags.
const int16_t kEngineAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                 kDqAngleListEnd};
constexpr uint32_t kEngineFlags = DQ_FLAG_SKIN_THRESHOLDS | DQ_FLAG_ROLL_HINT | DQ_FLAG_EYE_SEARCH;
static_assert(kEngineFlags == 0x822);

struct Photo {
  const char* file;
  GtRect face;  // where the face is (measured by hand on the photo)
};

// Y, Cb and Cr planes of a colour picture.
struct Planes {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p[3];
};

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void OnJpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

bool ReadJpeg(const std::string& path, Planes* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    fclose(f);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&c);
  const int32_t w = static_cast<int32_t>(c.output_width), h = static_cast<int32_t>(c.output_height);
  const bool colour = c.output_components == 3 && w <= 4096 && h <= 4096;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  if (colour) {
    out->w = w;
    out->h = h;
    for (auto& p : out->p) p.assign(static_cast<size_t>(w) * h, 0);
    while (c.output_scanline < c.output_height) {
      const int32_t y = static_cast<int32_t>(c.output_scanline);
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&c, &r, 1);
      for (int32_t x = 0; x < w; ++x) {
        for (int32_t k = 0; k < 3; ++k) out->p[k][static_cast<size_t>(y) * w + x] = row[3 * x + k];
      }
    }
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  fclose(f);
  return colour;
}

// The picture turned by roll degrees about (cx, cy) (y down, roll clockwise
// on screen), bilinear; outside the picture a neutral grey.
Planes Turn(const Planes& src, double cx, double cy, int32_t roll) {
  Planes out = src;
  const double a = -roll * 3.14159265358979 / 180.0, ca = cos(a), sa = sin(a);
  const int32_t w = src.w, h = src.h;
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const double sx = cx + ca * (x - cx) - sa * (y - cy), sy = cy + sa * (x - cx) + ca * (y - cy);
        const int32_t ix = static_cast<int32_t>(floor(sx)), iy = static_cast<int32_t>(floor(sy));
        uint8_t v = 128;
        if (ix >= 0 && iy >= 0 && ix + 1 < w && iy + 1 < h) {
          const double fx = sx - ix, fy = sy - iy;
          const uint8_t* s = &src.p[k][static_cast<size_t>(iy) * w + ix];
          v = static_cast<uint8_t>(
              lround((1 - fy) * ((1 - fx) * s[0] + fx * s[1]) + fy * ((1 - fx) * s[w] + fx * s[w + 1])));
        }
        out.p[k][static_cast<size_t>(y) * w + x] = v;
      }
    }
  }
  return out;
}

// YUYV with the chroma of the pair's left pixel.
std::vector<uint8_t> Yuyv(const Planes& pl) {
  const int32_t w = pl.w & ~1;
  std::vector<uint8_t> out(static_cast<size_t>(w) * pl.h * 2);
  for (int32_t y = 0; y < pl.h; ++y) {
    for (int32_t x = 0; x < w; x += 2) {
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 2];
      const size_t i = static_cast<size_t>(y) * pl.w + x;
      o[0] = pl.p[0][i];
      o[1] = pl.p[1][i];
      o[2] = pl.p[0][i + 1];
      o[3] = pl.p[2][i];
    }
  }
  return out;
}

// What one search of a turned photo reported: faces on the true face at the
// view of its roll, faces on it at another view, and faces elsewhere.
struct SearchResult {
  bool ran = false;
  int32_t hits = 0, wrongView = 0, others = 0;
  std::string log;
};

SearchResult SearchTurned(const Photo& p, int32_t roll) {
  SearchResult r;
  Planes src;
  if (!ReadJpeg(std::string(DQ_TEST_DATA) + "/" + p.file, &src)) return r;
  const double cx = p.face.x + p.face.width / 2.0, cy = p.face.y + p.face.height / 2.0;
  const Planes turned = Turn(src, cx, cy, roll);
  const std::vector<uint8_t> yuyv = Yuyv(turned);

  DqParams params{};
  params.size = sizeof(params);
  params.flags = kEngineFlags;
  params.searchWidth = 100;
  params.searchHeight = 100;
  params.angles = kEngineAngles;
  DqDetector* d = nullptr;
  if (DqDetectorCreate(&DefaultHeap, &params, &d) != 0) return r;
  DqImage img{};
  img.size = sizeof(img);
  img.width = static_cast<uint32_t>(turned.w & ~1);
  img.height = static_cast<uint32_t>(turned.h);
  img.stride = 2 * (turned.w & ~1);
  img.format = DQ_FORMAT_YUYV;
  img.data = yuyv.data();
  img.rollHint = 0;
  r.ran = DqOps(d)->Detect(d, &img, nullptr, nullptr) == 0;
  for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
    const double fx = f->rect.x + f->rect.width / 2.0, fy = f->rect.y + f->rect.height / 2.0;
    const bool on = std::abs(fx - cx) < p.face.width / 3.0 && std::abs(fy - cy) < p.face.height / 3.0 &&
                    f->rect.width > p.face.width / 2 && f->rect.width < p.face.width * 2;
    if (!on) {
      ++r.others;
      r.log += std::string(p.file) + " turned " + std::to_string(roll) + ": other face at " +
               std::to_string(f->rect.x) + "," + std::to_string(f->rect.y) + " side " +
               std::to_string(f->rect.width) + " roll " + std::to_string(f->roll) + "\n";
      continue;
    }
    // The view of its roll (a neighbouring view is 15 degrees or more off).
    int32_t dr = f->roll - roll;
    while (dr > 180) dr -= 360;
    while (dr <= -180) dr += 360;
    if (std::abs(dr) < 15 && f->outOfPlane == 0) {
      ++r.hits;
    } else {
      ++r.wrongView;
      r.log += std::string(p.file) + " turned " + std::to_string(roll) + ": face reported at roll " +
               std::to_string(f->roll) + ", out of plane " + std::to_string(f->outOfPlane) + "\n";
    }
  }
  DqOps(d)->Destroy(d);
  return r;
}

const int32_t kTurns[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180};

class TrainedModel : public ::testing::TestWithParam<std::tuple<Photo, int32_t>> {};

// The face is found exactly once, at the view of its roll, and at most one
// other face is reported in the picture.
TEST_P(TrainedModel, FindsTheTurnedFaceOnce) {
  ASSERT_NE(kDqModelSet.cascades[0][DqCascadeSlot(0, 22, 0)], nullptr) << "no upright model";
  const SearchResult r = SearchTurned(std::get<0>(GetParam()), std::get<1>(GetParam()));
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.hits, 1) << r.log;
  EXPECT_EQ(r.wrongView, 0) << r.log;
  EXPECT_LE(r.others, 1) << r.log;
}

const Photo kAstronaut{"astronaut_256.jpg", {82, 28, 58, 58}};
const Photo kGraceHopper{"grace_hopper_256.jpg", {83, 59, 98, 98}};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Photo, int32_t>>& info) {
  std::string name = std::get<0>(info.param).file;
  name = name.substr(0, name.find('_'));
  const int32_t roll = std::get<1>(info.param);
  return name + (roll < 0 ? "_minus" : "_") + std::to_string(std::abs(roll));
}

INSTANTIATE_TEST_SUITE_P(EngineAngles, TrainedModel,
                         ::testing::Combine(::testing::Values(kAstronaut, kGraceHopper),
                                            ::testing::ValuesIn(kTurns)),
                         CaseName);

// False positives over both photos turned by the whole angle list (24
// pictures): no more than the shipped set reports (3, at the 30 and 45
// degree views of the astronaut's turned picture).
TEST(TrainedModelSet, FewFalsePositivesOverTheAngleList) {
  ASSERT_NE(kDqModelSet.cascades[0][DqCascadeSlot(0, 22, 0)], nullptr) << "no upright model";
  int32_t others = 0, hits = 0;
  std::string log;
  for (const Photo& p : {kAstronaut, kGraceHopper}) {
    for (int32_t roll : kTurns) {
      const SearchResult r = SearchTurned(p, roll);
      ASSERT_TRUE(r.ran);
      others += r.others;
      hits += r.hits;
      log += r.log;
    }
  }
  EXPECT_EQ(hits, 24) << log;
  EXPECT_LE(others, 3) << log;
}

}  // namespace
