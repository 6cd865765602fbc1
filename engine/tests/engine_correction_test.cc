// Grades and preprocessing through the engine.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "bex/engine.h"
#include "test_heap.h"

namespace {

// An NV21 portrait of w x h: a gradient background with a black and a white
// patch, and a skin-coloured ellipse filling the face rectangle; dim scales
// the luma.
struct Nv21 {
  // The planes point into bytes of this same object, so a copied Nv21 would still refer to the
  // pixels of its source.
  GtImage image{};
  std::vector<uint8_t> bytes;
  Nv21(int32_t w, int32_t h, GtRect face, double dim) {
    bytes.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Offsets from the face centre in units of the half axes. For kFace the centre is (300,
        // 240) and the half axes are 100 and 120, so row 120 gives dy = -1, the top of the
        // ellipse.
        const double dx = (x - face.x - face.width / 2.0) / (face.width / 2.0);
        const double dy = (y - face.y - face.height / 2.0) / (face.height / 2.0);
        const bool skin = dx * dx + dy * dy <= 1;
        double Y = (skin ? 150 + 20 * dy : 120 + 80.0 * x / w) + ((x * 7 + y * 3) % 9) - 4;
        // Set after the texture term, so the patches are flat. They fill the last 39 rows outside
        // the ellipse.
        if (!skin && y > h - 40) Y = x < w / 2 ? 8 : 248;
        // Before dimming no value exceeds 248, so a dim of at most 1 keeps the result within a
        // byte. Chroma is not scaled, so a dark copy differs in luma alone.
        bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(Y * dim));
        // True only when x and y are both even, which writes one VU pair per 2 x 2 block, coloured
        // by the block's top left pixel.
        if ((x | y) % 2 == 0) {
          uint8_t* vu = &bytes[static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + x];
          vu[0] = skin ? 158 : 128;  // V
          vu[1] = skin ? 118 : 128;  // U
        }
      }
    }
    image.format = GT_FORMAT_NV21;
    image.width = w;
    image.height = h;
    image.planes[0] = {w, bytes.data()};
    image.planes[1] = {w, bytes.data() + static_cast<size_t>(w) * h};
  }
};

// Used both to draw the ellipse and to fill the record, so the record's rectangle fits the skin
// exactly.
const GtRect kFace = {200, 120, 200, 240};

// Only the id, the rectangle and the eyes are set. The eyes lie 40 pixels either side of the
// ellipse's centre line, and the zeroed rest means no landmarks.
BexFaceRecord Record() {
  BexFaceRecord r;
  memset(&r, 0, sizeof(r));
  r.id = 1;
  r.face = kFace;
  r.leftEye = {260, 210};
  r.rightEye = {340, 210};
  return r;
}

struct Engine {
  TestHeap heap;
  BexEngine* engine = nullptr;
  Engine() { EXPECT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK); }
  // The engine has to go first, while its heap still exists, before the block count can be
  // expected to be 0.
  ~Engine() {
    BexEngineDestroy(engine);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
};

TEST(EngineGrades, RefusalsKeepTheOutputs) {
  Engine t;
  Nv21 img(640, 480, kFace, 1.0);
  BexFaceRecord r = Record();
  int32_t e = -1, w = -1;
  EXPECT_EQ(BexEngineGetGrades(nullptr, &img.image, &r, 1, &e, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineGetGrades(t.engine, nullptr, &r, 1, &e, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineGetGrades(t.engine, &img.image, nullptr, 0, &e, &w), ZB_INVALID_ARGUMENT);
  // No faces: the beautifier refuses the call.
  EXPECT_EQ(BexEngineGetGrades(t.engine, &img.image, &r, 0, &e, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineGetGrades(t.engine, &img.image, &r, -2, &e, &w), ZB_INVALID_ARGUMENT);
  // The width is the small side here, and it is even so that the NV21 chroma layout still fits.
  Nv21 small(62, 200, {0, 0, 60, 60}, 1.0);
  EXPECT_EQ(BexEngineGetGrades(t.engine, &small.image, &r, 1, &e, &w), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(e, -1);
  EXPECT_EQ(w, -1);
  // Armed once the engine exists, so the failure falls within the grading call and not in the
  // creation.
  t.heap.FailAt(t.heap.allocCount() + 1);
  EXPECT_EQ(BexEngineGetGrades(t.engine, &img.image, &r, 1, &e, &w), ZB_NO_MEMORY);
  t.heap.FailAt(0);
  EXPECT_EQ(e, -1);
}

TEST(EngineGrades, GradesOfAFaceAndTheDarkCopy) {
  Engine t;
  Nv21 img(640, 480, kFace, 1.0), dark(640, 480, kFace, 0.5);
  const std::vector<uint8_t> before = img.bytes;
  BexFaceRecord r = Record();
  int32_t e = -1, w = -1, de = -1, dw = -1;
  ASSERT_EQ(BexEngineGetGrades(t.engine, &img.image, &r, 1, &e, &w), ZB_OK);
  ASSERT_EQ(BexEngineGetGrades(t.engine, &dark.image, &r, 1, &de, &dw), ZB_OK);
  EXPECT_GE(e, 1);
  EXPECT_LE(e, 5);
  EXPECT_GE(w, 1);
  EXPECT_LE(w, 5);
  // Halving the luma must lower the first grade. The second grade of the dark copy is not
  // compared.
  EXPECT_LT(de, e);
  // Grading must leave the caller's pixels and format as they were.
  EXPECT_EQ(img.bytes, before);
  EXPECT_EQ(img.image.format, GT_FORMAT_NV21);
}

TEST(EnginePreprocess, RefusalsAndTheCorrection) {
  Engine t;
  Nv21 dark(640, 480, kFace, 0.5);
  const std::vector<uint8_t> before = dark.bytes;
  BexFaceRecord r = Record();
  BexPreprocessRecord s = {255, 200};
  EXPECT_EQ(BexEnginePreprocess(nullptr, &dark.image, &r, 1, &s), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEnginePreprocess(t.engine, nullptr, &r, 1, &s), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEnginePreprocess(t.engine, &dark.image, nullptr, 1, &s), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEnginePreprocess(t.engine, &dark.image, &r, 1, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEnginePreprocess(t.engine, &dark.image, &r, 0, &s), ZB_INVALID_ARGUMENT);
  // The first value is refused above 255, while s shows that 255 itself is accepted.
  BexPreprocessRecord tooStrong = {256, 0};
  EXPECT_EQ(BexEnginePreprocess(t.engine, &dark.image, &r, 1, &tooStrong), ZB_INVALID_ARGUMENT);
  // A first value of 0 leaves nothing to do, even though the second is not 0.
  BexPreprocessRecord none = {0, 1};
  EXPECT_EQ(BexEnginePreprocess(t.engine, &dark.image, &r, 1, &none), ZB_NOT_APPLICABLE);
  EXPECT_EQ(dark.bytes, before);

  ASSERT_EQ(BexEnginePreprocess(t.engine, &dark.image, &r, 1, &s), ZB_OK);
  EXPECT_EQ(dark.image.format, GT_FORMAT_NV21);
  double gain = 0;
  // The window lies wholly inside the ellipse: its corner (250, 180) has dx = dy = -0.5, and 0.25
  // + 0.25 is below 1. The gain is therefore measured on skin alone.
  for (int32_t y = 180; y < 300; ++y) {
    for (int32_t x = 250; x < 350; ++x) {
      const size_t i = static_cast<size_t>(y) * 640 + x;
      // The difference is signed, so darkened pixels count against the mean, which must rise by
      // more than 10 levels.
      gain += int32_t{dark.bytes[i]} - before[i];
    }
  }
  EXPECT_GT(gain / (120 * 100), 10.0);
  // The same call on the same pixels gives the same pixels.
  const std::vector<uint8_t> once = dark.bytes;
  // The sizes are equal, so the old pixels are copied into the existing buffer, to which the
  // image's planes still point.
  dark.bytes = before;
  ASSERT_EQ(BexEnginePreprocess(t.engine, &dark.image, &r, 1, &s), ZB_OK);
  EXPECT_EQ(dark.bytes, once);
}

}  // namespace
