// The built-in model on the two sample photos, started from the eyes and
// mouth the engine's detection reports for them: every eye-ring point lies
// on its eye and the lip-line points (where the inner lips are completed)
// in the mouth. The boxes were read off the photos by eye; they are a few
// pixels larger than the features.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// After cstdio: jpeglib.h uses FILE and size_t.
#include <jpeglib.h>

#include "lmx_internal.h"

namespace {

struct Box {
  int32_t x0, y0, x1, y1;
  bool Holds(const GtPoint& p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

struct Photo {
  const char* file;
  LmxFaceInput face;  // the engine's record: its eyes and mouth estimate
  Box leftEye, rightEye, lipLine;
};

bool LoadGray(const std::string& path, std::vector<uint8_t>* pixels, int32_t* w, int32_t* h) {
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
  *w = static_cast<int32_t>(cinfo.output_width);
  *h = static_cast<int32_t>(cinfo.output_height);
  pixels->resize(static_cast<size_t>(*w) * *h);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels->data() + static_cast<size_t>(cinfo.output_scanline) * *w;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  return true;
}

class LmxSamplePhoto : public ::testing::TestWithParam<Photo> {};

TEST_P(LmxSamplePhoto, EyeRingsAndLipsLieOnTheFeatures) {
  const Photo& p = GetParam();
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(LoadGray(std::string(LMX_TEST_DATA) + "/" + p.file, &pixels, &w, &h));
  GtImage img;
  std::memset(&img, 0, sizeof(img));
  img.format = GT_FORMAT_GRAY;
  img.width = w;
  img.height = h;
  img.planes[0].stride = w;
  img.planes[0].data = pixels.data();
  const LmxParams params = {12, 0, 0};
  LmxDetector* d = nullptr;
  ASSERT_EQ(LmxDetectorCreate(&DefaultHeap, &params, &d), 0);
  ASSERT_EQ(LmxAddFace(d, &p.face), 0);
  ASSERT_EQ(LmxProcess(d, &img), 0);
  const GtPoint* pts = nullptr;
  int32_t n = 0;
  ASSERT_EQ(LmxGetLandmarks(d, 0, &pts, &n), 0);
  ASSERT_EQ(n, 62);
  for (int i = 12; i <= 17; ++i) EXPECT_TRUE(p.leftEye.Holds(pts[i])) << i << ": " << pts[i].x << ", " << pts[i].y;
  for (int i = 18; i <= 23; ++i) EXPECT_TRUE(p.rightEye.Holds(pts[i])) << i << ": " << pts[i].x << ", " << pts[i].y;
  for (int i = 44; i <= 46; ++i) EXPECT_TRUE(p.lipLine.Holds(pts[i])) << i << ": " << pts[i].x << ", " << pts[i].y;
  LmxDetectorDestroy(d);
}

// Face records as the engine builds them from its detection of each photo
// (roll 0, out-of-plane 0).
INSTANTIATE_TEST_SUITE_P(
    Photos, LmxSamplePhoto,
    ::testing::Values(
        Photo{"grace_hopper_512x512.jpg",
              {60, 164, 114, 204, 204, 0, 219, 181, 312, 174, 1, 272, 282, 0, 0},
              {203, 160, 250, 190}, {282, 158, 330, 188}, {225, 255, 312, 272}},
        Photo{"astronaut.jpg",
              {60, 180, 70, 96, 96, 0, 205, 104, 251, 106, 1, 227, 155, 0, 0},
              {186, 94, 221, 112}, {232, 96, 263, 114}, {199, 136, 249, 157}}));

}  // namespace
