#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "test_heap.h"

namespace {

struct LevelFixture {
  TestHeap th;
  TestModel t;
  LmxFaceNode node = {};
  LmxFaceState state = {};
  std::vector<uint8_t> patch;
  explicit LevelFixture(int32_t side) : patch(static_cast<size_t>(side) * side) {
    node.heap = th.heap();
    node.state = &state;
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) patch[y * side + x] = static_cast<uint8_t>((x * 37 + y * 91 + x * y) % 251);
    }
  }
};

std::vector<int32_t> MeanQ10(const int32_t* mean) {
  std::vector<int32_t> s(124);
  for (int i = 0; i < 124; ++i) s[i] = mean[i] >> 6;
  return s;
}

TEST(LmxLevels, NoOpModelsReturnTheMean) {
  for (int level = 2; level <= 4; ++level) {
    LevelFixture f(level == 2 ? 128 : level == 3 ? 192 : 320);
    const LmxModel& m = f.t.model;
    const int32_t* mean = level == 2 ? m.level2.patchMeanShape
                          : level == 3 ? m.level3.patchMeanShape : m.level4.patchMeanShape;
    std::vector<int32_t> pts = MeanQ10(mean);
    const std::vector<int32_t> start = pts;
    int32_t r = level == 2 ? LmxLevel2Fit(&f.node, &m.level2, f.patch.data(), pts.data(), 0)
                : level == 3 ? LmxLevel3Fit(&f.node, &m.level3, f.patch.data(), pts.data())
                             : LmxLevel4Fit(&f.node, &m.level4, f.patch.data(), pts.data());
    EXPECT_EQ(r, 0);
    for (int i = 0; i < 124; ++i) EXPECT_NEAR(pts[i], start[i], 2) << level << " " << i;
    EXPECT_EQ(f.th.liveBlocks(), 0);
    f.th.FailAt(1);
    r = level == 2 ? LmxLevel2Fit(&f.node, &m.level2, f.patch.data(), pts.data(), 0)
        : level == 3 ? LmxLevel3Fit(&f.node, &m.level3, f.patch.data(), pts.data())
                     : LmxLevel4Fit(&f.node, &m.level4, f.patch.data(), pts.data());
    EXPECT_EQ(r, ZB_NO_MEMORY);
  }
}

TEST(LmxLevels, LevelFourRegressionMovesThreePixels) {
  // Regression weights that ask for 10 pixels and more move the 24 active
  // landmarks by 3 pixels (note the subtraction); translation modes in the
  // eye and mouth models keep the move.
  LevelFixture f(320);
  for (int r = 0; r < 24; ++r) {
    for (int j = 0; j < 72; ++j) f.t.l4Regression[144 * r + 72 + j] = -(1 << 16);  // dy = -big
  }
  TestModel::TranslationModes(f.t.l4Eye, 12);
  TestModel::TranslationModes(f.t.l4Mouth, 12);
  f.t.Bind();
  std::vector<int32_t> pts = MeanQ10(f.t.model.level4.patchMeanShape);
  const std::vector<int32_t> start = pts;
  ASSERT_EQ(LmxLevel4Fit(&f.node, &f.t.model.level4, f.patch.data(), pts.data()), 0);
  for (int i = 0; i < 62; ++i) {
    const bool active = (i >= 12 && i <= 23) || (i >= 32 && i <= 43);
    EXPECT_NEAR(pts[2 * i + 1] - start[2 * i + 1], active ? 3072 : 0, 8) << i;
    EXPECT_NEAR(pts[2 * i] - start[2 * i], 0, 8) << i;
  }
}

TEST(LmxLevels, LevelTwoDampingAndClamping) {
  // Shape-space translation modes, a shape 4 pixels right of the mean:
  // with smooth and stored coefficient 0 of a 1-pixel shift it ends 2.5
  // pixels right (half of the change); without smoothing at the full 4.
  for (int smooth : {0, 1}) {
    LevelFixture f(128);
    TestModel::TranslationModes(f.t.l2Space, 62);
    TestModel::TranslationModes(f.t.l2Eye, 12);
    TestModel::TranslationModes(f.t.l2Mouth, 12);
    f.t.Bind();
    std::vector<int32_t> pts = MeanQ10(f.t.model.level2.patchMeanShape);
    const std::vector<int32_t> mean = pts;
    for (int i = 0; i < 62; ++i) pts[2 * i] += 4096;
    int32_t c[1];
    LmxShapeSpaceProject(pts.data(), f.t.l2Space.data(), 62, 1, c);
    f.state.coeffs24[0] = c[0] / 4;
    ASSERT_EQ(LmxLevel2Fit(&f.node, &f.t.model.level2, f.patch.data(), pts.data(), smooth), 0);
    double dx = 0;
    for (int i = 0; i < 62; ++i) dx += pts[2 * i] - mean[2 * i];
    EXPECT_NEAR(dx / 62, smooth ? 2560 : 4096, 64) << smooth;
  }
  // A limit clamps the coefficient: -5 times the limit becomes -limit.
  LevelFixture f(128);
  TestModel::TranslationModes(f.t.l2Space, 62);
  TestModel::TranslationModes(f.t.l2Eye, 12);
  TestModel::TranslationModes(f.t.l2Mouth, 12);
  std::vector<int32_t> pts = MeanQ10(f.t.model.level2.patchMeanShape);
  const std::vector<int32_t> mean = pts;
  for (int i = 0; i < 62; ++i) pts[2 * i] -= 5 * 1024;
  int32_t c[1];
  LmxShapeSpaceProject(pts.data(), f.t.l2Space.data(), 62, 1, c);
  f.t.l2Limits[0] = -c[0] / 5;
  f.t.Bind();
  LmxLevel2Fit(&f.node, &f.t.model.level2, f.patch.data(), pts.data(), 0);
  double dx = 0;
  for (int i = 0; i < 62; ++i) dx += pts[2 * i] - mean[2 * i];
  EXPECT_NEAR(dx / 62, -1024, 64);
}

TEST(LmxLevels, ComponentUpdateAndRebuild) {
  TestHeap th;
  std::vector<int32_t> model(17 * 24, 0);
  for (int p = 0; p < 12; ++p) model[p] = (1000 + p) << 16, model[12 + p] = (2000 + p) << 16;
  int32_t pts[124] = {};
  Heap* h = th.heap();
  LmxComponentUpdate(&h, model.data(), pts, kLmxComponentEyes, 0);  // modes 0: the mean
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(pts[2 * (12 + p)], (1000 + p) << 10);
    EXPECT_EQ(pts[2 * (12 + p) + 1], (2000 + p) << 10);
  }
  EXPECT_EQ(pts[2 * 32], 0);
  th.FailAt(1);
  LmxComponentUpdate(&h, model.data(), pts, kLmxComponentMouth, 0);
  EXPECT_EQ(pts[2 * 32], 0);  // no buffer: unchanged
}

// Stumps: a left-right feature on a patch whose right half is bright.
TEST(LmxStumps, ScoresAndSearch) {
  const int32_t n = 128;
  std::vector<uint8_t> patch(n * n, 0);
  std::vector<uint32_t> I(n * n);
  LmxIntegralImage(patch.data(), n, n, I.data());
  LmxStump st[35] = {};
  st[0] = {0, 0, 6, 6, 1, {}, 0, 500};
  int32_t s = 0;
  LmxHaarStumpSum(I.data(), 10, 10, st, -7, &s, n);
  EXPECT_EQ(s, -7);  // all black: no stump fires
  for (int y = 0; y < n; ++y) {
    for (int x = 64; x < n; ++x) patch[y * n + x] = 200;
  }
  LmxIntegralImage(patch.data(), n, n, I.data());
  LmxHaarStumpSum(I.data(), 60, 10, st, 0, &s, n);
  EXPECT_EQ(s, 500);  // right half brighter: fires
  LmxHaarStumpSum(I.data(), 100, 10, st, 0, &s, n);
  EXPECT_EQ(s, 0);    // uniform: feature 0 and threshold 0 needs t' = 1: no
  st[0].threshold = -1;
  LmxHaarStumpSum(I.data(), 100, 10, st, 0, &s, n);
  EXPECT_EQ(s, 500);  // a negative threshold fires on 0
  LmxHaarStumpSum(I.data(), 121, 10, st, 0, &s, n);
  EXPECT_EQ(s, 0);    // far corner reaches the last column: skipped
  // The search moves a point towards the edge column.
  st[0].threshold = 8000;
  int32_t p[2] = {58 * 1024, 30 * 1024};
  const int32_t window[4] = {4, 2, 9, 5};
  LmxHaarSearch(I.data(), p, 58 - 4 - 4, 30 - 2 - 4, st, 0, window, n);
  EXPECT_NE(p[0], 58 * 1024);
  // On a black patch nothing moves.
  std::vector<uint8_t> black(n * n, 0);
  int32_t q[124];
  for (int i = 0; i < 124; ++i) q[i] = 64 * 1024 + i * 100;
  TestHeap th;
  TestModel t;
  const std::vector<int32_t> before(q, q + 124);
  EXPECT_EQ(LmxRefinePoints(th.heap(), &t.stumps128, black.data(), 128, 128, q, 1, 1), 0);
  for (int i = 0; i < 124; ++i) EXPECT_EQ(q[i], before[i]);
  EXPECT_EQ(LmxRefinePoints(th.heap(), &t.stumps128, nullptr, 128, 128, q, 1, 1), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxRefinePoints(th.heap(), &t.stumps128, black.data(), 100, 100, q, 1, 1), ZB_INVALID_ARGUMENT);
  th.FailAt(1);
  EXPECT_EQ(LmxRefinePoints(th.heap(), &t.stumps128, black.data(), 128, 128, q, 1, 1), ZB_NO_MEMORY);
}

}  // namespace

namespace {

// A black 192 patch with one bright column at x = 105: a block sees its
// gradient only when its gradient columns (block columns 1 to 10) reach
// column 104, which from a landmark at x = 96 are the offsets +3 and +4
// pixels; both blocks have the same histogram (one bin in the three cells of
// the right column, 21845 each).
std::vector<uint8_t> LinePatch() {
  std::vector<uint8_t> patch(192 * 192, 0);
  for (int y = 0; y < 192; ++y) patch[y * 192 + 105] = 255;
  return patch;
}

}  // namespace

TEST(LmxLevelSearch, LevelThreeScoresOnlyEvenColumns) {
  // Window (4096, 1024): W = 9 columns, H = 3 rows; weights -1024 make the
  // two blocks that see the line score -65535 and all others 0.
  const std::vector<uint8_t> patch = LinePatch();
  std::vector<int32_t> w(72, -1024);
  struct Case {
    int32_t step, dx, dy;
  };
  // Step 1024 (level 2): columns 7 and 8 score, the box at column 6 wins and
  // its first least cell is column 7, row 0: +3 pixels, -1 pixel.
  // Step 2048 (level 3): only even columns are scored, so column 7 keeps 0
  // and the last column (8, even) wins: +4 pixels, -1 pixel.
  for (const Case& c : {Case{1024, 3072, -1024}, Case{2048, 4096, -1024}}) {
    TestHeap th;
    int32_t p[2] = {96 * 1024 + 100, 96 * 1024 + 200};
    LmxLevelSearch(th.heap(), patch.data(), 192, p, w.data(), 4096, 1024, 1, c.step);
    EXPECT_EQ(p[0], 96 * 1024 + 100 + c.dx) << c.step;
    EXPECT_EQ(p[1], 96 * 1024 + 200 + c.dy) << c.step;
    EXPECT_EQ(th.liveBlocks(), 0);
  }
}

TEST(LmxLevelSearch, NoQualifyingCellLeavesThePoint) {
  const std::vector<uint8_t> line = LinePatch();
  const std::vector<uint8_t> black(192 * 192, 0);
  std::vector<int32_t> negative(72, -1024), large(72, 65536);
  struct Case {
    const std::vector<uint8_t>* patch;
    const std::vector<int32_t>* w;
  };
  // All scores 0 (black patch); only scores of 1000000 and more (about
  // 4.2 million where the line is seen, 0 elsewhere).
  for (const Case& c : {Case{&black, &negative}, Case{&line, &large}}) {
    for (int32_t step : {1024, 2048}) {
      TestHeap th;
      int32_t p[2] = {96 * 1024, 96 * 1024};
      LmxLevelSearch(th.heap(), c.patch->data(), 192, p, c.w->data(), 4096, 1024, 1, step);
      EXPECT_EQ(p[0], 96 * 1024) << step;
      EXPECT_EQ(p[1], 96 * 1024) << step;
    }
  }
  // No memory for any of the three buffers: the point stays.
  for (int k = 1; k <= 3; ++k) {
    TestHeap th;
    th.FailAt(k);
    int32_t p[2] = {96 * 1024 + 100, 96 * 1024 + 200};
    LmxLevelSearch(th.heap(), line.data(), 192, p, negative.data(), 4096, 1024, 1, 2048);
    EXPECT_EQ(p[0], 96 * 1024 + 100) << k;
    EXPECT_EQ(p[1], 96 * 1024 + 200) << k;
    EXPECT_EQ(th.liveBlocks(), 0);
  }
}
