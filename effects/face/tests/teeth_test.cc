// Teeth whitening: the work scale, the level tables, the turned-back mouth
// mark kept inside the mask image, and the entry checks and refusals of the
// effect on hand-built records.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fx/teeth.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "gt/image.h"
#include "teeth_internal.h"
#include "test_heap.h"

namespace {

TEST(TeethWhitening, WorkScale) {
  const int32_t cases[][3] = {{512, 512, 1},   {1535, 800, 1}, {1536, 800, 2}, {800, 1536, 2},
                              {3000, 2000, 2}, {3584, 10, 4},  {4000, 3000, 4}, {1, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(fxteeth::WorkScale(c[0], c[1]), c[2]) << c[0] << " x " << c[1];
}

TEST(TeethWhitening, LevelTables) {
  uint8_t t[3][256];
  // Level 0: the identity; level 255 within a 256th of the curves.
  fxteeth::BuildLevelTables(0, t);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[c][i], i);
  }
  fxteeth::BuildLevelTables(255, t);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) {
      EXPECT_LE(std::abs(t[c][i] - kTeethCurves[c][i]), 1)
          << c << " " << i;
    }
  }
  // A few rows of the curves: luma lifted, Cb lifted below 128 and pulled
  // down above it (a warm tooth loses yellow), Cr near the identity.
  EXPECT_EQ(kTeethCurves[0][128], 189);
  EXPECT_EQ(kTeethCurves[0][255], 255);
  EXPECT_EQ(kTeethCurves[1][112], 129);
  EXPECT_EQ(kTeethCurves[1][100], 120);
  EXPECT_EQ(kTeethCurves[2][128], 123);
  // Half way at level 128: ((4096 - 2048) 128 + 2048 189) >> 12 = 158.
  fxteeth::BuildLevelTables(128, t);
  EXPECT_EQ(t[0][128], 158);
}

// The turned-back mark's box can reach past the mask image at either side;
// only its part inside is written. Each mask image is exactly its size, so
// a write past it is an overflow the sanitizer build reports.
TEST(TeethWhitening, MarkKeptInsideTheMaskImage) {
  struct Case {
    int32_t ox, oy;
    const char* what;
  } cases[] = {{2, 2, "inside"},    {-3, 1, "left"},   {1, -2, "top"},     {5, 1, "right"},
               {1, 4, "bottom"},    {-3, -3, "corner"}, {20, 20, "outside"}};
  const int32_t rw = 6, rh = 5;
  std::vector<uint8_t> mark(rw * rh);
  for (int32_t i = 0; i < rw * rh; ++i) mark[i] = (i % 3) ? 7 : 0;
  for (const Case& c : cases) {
    GtImage mask;
    memset(&mask, 0, sizeof(mask));
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &mask, 8, 7), ZB_OK);
    ASSERT_EQ(mask.planes[0].stride, 8);
    memset(mask.planes[0].data, 9, 8 * 7);
    fxteeth::PlaceMark(mark.data(), rw, rh, c.ox, c.oy, &mask);
    for (int32_t y = 0; y < 7; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t mx = x - c.ox, my = y - c.oy;
        const bool in = mx >= 0 && my >= 0 && mx < rw && my < rh;
        const int32_t want = in ? (mark[my * rw + mx] != 0 ? 255 : 0) : 9;
        EXPECT_EQ(mask.planes[0].data[y * 8 + x], want) << c.what << " at " << x << "," << y;
      }
    }
    GtImageFree(&DefaultHeap, &mask);
  }
}

// A usable mouth analysis for the records below (its paths are never read
// by the refusals).
struct FakeAnalysis {
  int32_t path[8] = {};
  FaceAnalysis a;
  explicit FakeAnalysis(int32_t id) {
    memset(&a, 0, sizeof(a));
    a.id = id;
    a.teethFound = 1;
    a.mouthUpperPath = a.mouthLowerPath = a.mouthCentrePath = path;
    a.teethLeft = 1;
    a.teethRight = 5;
  }
};

TEST(TeethWhitening, EntryChecksAndRefusals) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* what;
    uint8_t level;
    bool noFaces, analysis, notAFace, faceOutside, noEyeHeight;
    int32_t status;
  } cases[] = {
      {"level 0", 0, false, true, false, false, false, ZB_NOT_APPLICABLE},
      {"no face records", 200, true, false, false, false, false, ZB_NOT_APPLICABLE},
      {"no analysis", 200, false, false, false, false, false, ZB_NOT_APPLICABLE},
      {"not a face", 200, false, true, true, false, false, ZB_INVALID_ARGUMENT},
      {"face outside the image", 200, false, true, false, true, false, ZB_INVALID_ARGUMENT},
      {"an eye box without height", 200, false, true, false, false, true, ZB_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    fxkit::Image img = fxkit::ConvertTo(f->image, GT_FORMAT_NV21);
    const fxkit::Image before = img;
    TestHeap heap;
    FakeAnalysis fake(0);
    {
      fxkit::HandBuiltBeautifier b(heap.heap(), &img.img,
                                   c.noFaces ? std::vector<fxkit::FaceSpec>{}
                                             : std::vector<fxkit::FaceSpec>{fxkit::FaceFromAnnotation(f->annotation)});
      ASSERT_EQ(b.status(), ZB_OK);
      b->teethWhiteningLevel = c.level;
      if (!c.noFaces) {
        FaceWork& w = b->faceWork[0];
        fake.a.id = w.input.id;
        if (c.notAFace) w.isFace = 0;
        if (c.faceOutside) w.input.face.x = b->detectionWidth - w.input.face.width / 2;
        if (c.noEyeHeight) w.input.leftEye.height = 0;
      }
      if (c.analysis) {
        b->faceAnalysis = &fake.a;
        b->faceAnalysisCount = 1;
      }
      EXPECT_EQ(ApplyTeethWhitening(b.get()), c.status) << c.what;
      b->faceAnalysis = nullptr;
      b->faceAnalysisCount = 0;
      EXPECT_EQ(heap.liveBlocks(), 0) << c.what;
    }
    EXPECT_TRUE(fxkit::SameBytes(img, before)) << c.what;
  }
}

}  // namespace
