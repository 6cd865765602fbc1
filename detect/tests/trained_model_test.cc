// The compiled-in trained models on two held-out portrait photos: one
// frontal upright face each, found where it is, with its eyes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "dq_internal.h"

namespace {

struct Photo {
  const char* file;
  GtRect face;  // where the face is (measured by hand on the photo)
};

bool ReadPgm(const std::string& path, int32_t* w, int32_t* h, std::vector<uint8_t>* px) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int32_t maxv = 0;
  const bool head = fscanf(f, "P5 %d %d %d", w, h, &maxv) == 3 && maxv == 255 && *w > 0 && *h > 0 &&
                    *w <= 4096 && *h <= 4096;
  fgetc(f);
  if (head) px->assign(static_cast<size_t>(*w) * *h, 0);
  const bool ok = head && fread(px->data(), 1, px->size(), f) == px->size();
  fclose(f);
  return ok;
}

class TrainedModel : public ::testing::TestWithParam<Photo> {};

TEST_P(TrainedModel, FindsTheFace) {
  if (!kDqModelSet.cascades[0][DqCascadeSlot(0, 22, 0)]) GTEST_SKIP() << "no upright model";
  const Photo p = GetParam();
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_TRUE(ReadPgm(std::string(DQ_TEST_DATA) + "/" + p.file, &w, &h, &px));
  DqParams params{};
  params.size = sizeof(params);
  params.flags = DQ_FLAG_EYE_SEARCH;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(&DefaultHeap, &params, &d), 0);
  DqImage img{};
  img.size = sizeof(img);
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.stride = w;
  img.format = DQ_FORMAT_GREY;
  img.data = px.data();
  EXPECT_EQ(DqOps(d)->Detect(d, &img, nullptr, nullptr), 0);
  int32_t hits = 0, others = 0;
  for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
    const int32_t cx = f->rect.x + f->rect.width / 2, cy = f->rect.y + f->rect.height / 2;
    const int32_t tx = p.face.x + p.face.width / 2, ty = p.face.y + p.face.height / 2;
    const bool on = std::abs(cx - tx) < p.face.width / 3 && std::abs(cy - ty) < p.face.height / 3 &&
                    f->rect.width > p.face.width / 2 && f->rect.width < p.face.width * 2;
    if (on) {
      ++hits;
      EXPECT_LT(std::abs(f->roll), 20);
      EXPECT_EQ(f->outOfPlane, 0);
    } else {
      ++others;
    }
  }
  EXPECT_EQ(hits, 1);
  EXPECT_LE(others, 1);
  DqOps(d)->Destroy(d);
}

INSTANTIATE_TEST_SUITE_P(Photos, TrainedModel,
                         ::testing::Values(Photo{"grace_hopper_256.pgm", {83, 59, 98, 98}},
                                           Photo{"astronaut_256.pgm", {82, 28, 58, 58}}));

}  // namespace
