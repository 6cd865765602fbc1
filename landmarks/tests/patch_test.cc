#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "test_heap.h"

namespace {

struct Face {
  TestHeap th;
  LmxFaceNode node = {};
  LmxFaceState state = {};
  Face() {
    node.heap = th.heap();
    node.state = &state;
  }
  // The built-in base shape placed with its eyes at the given points.
  void Place(int32_t lx, int32_t ly, int32_t rx, int32_t ry) {
    node.input.leftEyeX = lx;
    node.input.leftEyeY = ly;
    node.input.rightEyeX = rx;
    node.input.rightEyeY = ry;
    node.state = nullptr;
    ASSERT_GE(LmxInitialPose(&node, &kLmxBuiltinModel.level1, 220, 0), 0);
    LmxPlaceMeanShape(node.state);
    state = *node.state;
    HeapFree(th.heap(), node.state);
    node.state = &state;
  }
};

const LmxLevel1Model& L1() { return kLmxBuiltinModel.level1; }

int32_t Crop(Face& f, const GtImage& img, int32_t level, std::vector<uint8_t>& patch,
             int32_t* pts, LmxPatchTransform* t) {
  const int32_t sides[5] = {0, 96, 128, 192, 320};
  const int32_t side = sides[level];
  const int32_t* mean;
  int32_t cx, cy;
  const LmxModel& m = kLmxBuiltinModel;
  switch (level) {
    case 1: mean = m.level1.patchMeanShape, cx = m.level1.patchCentreX, cy = m.level1.patchCentreY; break;
    case 2: mean = m.level2.patchMeanShape, cx = m.level2.patchCentreX, cy = m.level2.patchCentreY; break;
    case 3: mean = m.level3.patchMeanShape, cx = m.level3.patchCentreX, cy = m.level3.patchCentreY; break;
    default: mean = m.level4.patchMeanShape, cx = m.level4.patchCentreX, cy = m.level4.patchCentreY; break;
  }
  patch.assign(static_cast<size_t>(side) * side, 0);
  return LmxCropPatch(&f.node, &img, side, patch.data(), pts, t, mean, cx, cy, level);
}

TEST(LmxPatch, CropThenMapBackReturnsThePoints) {
  TestImage img(900, 800);
  for (int32_t roll : {0, 30, 45, 46, 90, -90, -46, 135, 136, 180, -135, -136}) {
    for (int32_t level = 1; level <= 4; ++level) {
      Face f;
      // Eyes 150 pixels apart about (450, 380), turned by the roll.
      const double a = roll * M_PI / 180;
      const int32_t dx = static_cast<int32_t>(100 * std::cos(a)), dy = static_cast<int32_t>(100 * std::sin(a));
      f.Place(450 - dx, 380 - dy, 450 + dx, 380 + dy);
      f.node.input.roll = roll;
      std::vector<uint8_t> patch;
      int32_t pts[124];
      LmxPatchTransform t;
      ASSERT_EQ(Crop(f, img.image, level, patch, pts, &t), 0) << roll << " " << level;
      EXPECT_GE(t.regionScale, 1024);
      // In the patch the face is upright: the left eye ring lies left of the right.
      EXPECT_LT(pts[2 * 15], pts[2 * 21]) << roll << " " << level;
      int32_t back[124];
      const std::vector<int32_t> before(f.state.shape, f.state.shape + 124);
      LmxMapShapeToImage(&f.node.input.roll, pts, back, &t, static_cast<int32_t>(std::sqrt(patch.size())));
      for (int i = 0; i < 124; ++i) EXPECT_NEAR(back[i], before[i], 1024) << roll << " " << level << " " << i;
      EXPECT_EQ(f.th.liveBlocks(), 0);
    }
  }
}

TEST(LmxPatch, RegionScaleAtTheLevelOneLimit) {
  // A shape whose bounding square is S pixels: S = 48 gives regionScale 1024
  // (copied pixel for pixel), S = 47 is refused.
  TestImage img(300, 300);
  for (int32_t S : {47, 48, 49}) {
    Face f;
    for (int i = 0; i < 62; ++i) {
      f.state.shape[2 * i] = (100 + (i % 8) * (S - 1) / 7) * 1024;
      f.state.shape[2 * i + 1] = (100 + (i / 8) * (S - 1) / 7) * 1024;
    }
    std::vector<uint8_t> patch;
    int32_t pts[124];
    LmxPatchTransform t;
    const int32_t r = Crop(f, img.image, 1, patch, pts, &t);
    if (S == 47) {
      EXPECT_EQ(r, ZB_UNSUPPORTED);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(t.regionScale == 1024, S == 48);
    }
    EXPECT_EQ(f.th.liveBlocks(), 0);
  }
}

TEST(LmxPatch, FacesAtEdgesLargerThanTheImageAndDiverged) {
  // Every read stays inside the image (sanitizer build): faces at every
  // edge and corner, faces larger than the image, points far outside.
  TestImage img(160, 120, 3, 7);
  std::vector<std::vector<int32_t>> centres = {{0, 0}, {159, 0}, {0, 119}, {159, 119}, {80, 0},
                                               {80, 119}, {0, 60}, {159, 60}, {80, 60}};
  for (const auto& c : centres) {
    for (int32_t eyes : {10, 40, 200, 2000}) {
      for (int32_t level = 1; level <= 4; ++level) {
        Face f;
        f.Place(c[0] - eyes / 2 + 1, c[1] + 1, c[0] + eyes / 2 + 1, c[1] + 1);
        std::vector<uint8_t> patch;
        int32_t pts[124];
        LmxPatchTransform t;
        const int32_t r = Crop(f, img.image, level, patch, pts, &t);
        EXPECT_TRUE(r == 0 || r == ZB_UNSUPPORTED) << r;
        EXPECT_EQ(f.th.liveBlocks(), 0);
      }
    }
  }
  Face f;
  for (int i = 0; i < 62; ++i) {
    f.state.shape[2 * i] = (i & 1) ? INT32_MAX - i : INT32_MIN + i;
    f.state.shape[2 * i + 1] = (i & 2) ? INT32_MAX : -5000000;
  }
  std::vector<uint8_t> patch;
  int32_t pts[124];
  LmxPatchTransform t;
  for (int32_t level = 1; level <= 4; ++level) {
    const int32_t r = Crop(f, img.image, level, patch, pts, &t);
    EXPECT_TRUE(r == 0 || r == ZB_UNSUPPORTED);
  }
}

TEST(LmxPatch, OutsideTheImageIsBlackAndFailuresFreeEverything) {
  TestImage img(200, 200);
  std::memset(img.pixels.data(), 255, img.pixels.size());
  Face f;
  f.Place(10, 10, 60, 10);  // most of the region above and left of the image
  std::vector<uint8_t> patch;
  int32_t pts[124];
  LmxPatchTransform t;
  ASSERT_EQ(Crop(f, img.image, 2, patch, pts, &t), 0);
  EXPECT_EQ(patch[0], 0);
  EXPECT_GE(patch[128 * 127 + 127], 254);  // area averaging truncates
  for (int k = 1; k <= 4; ++k) {
    Face g;
    g.Place(60, 60, 110, 60);
    g.th.FailAt(k);
    const int32_t r = Crop(g, img.image, 2, patch, pts, &t);
    EXPECT_TRUE(r == ZB_NO_MEMORY || r == 0) << k;
    EXPECT_EQ(g.th.liveBlocks(), 0);
  }
  Face g;
  g.Place(60, 60, 110, 60);
  patch.assign(96 * 96, 0);
  EXPECT_EQ(LmxCropPatch(&g.node, &img.image, 96, patch.data(), pts, &t, L1().patchMeanShape, 0, 0, 5),
            ZB_UNSUPPORTED);
  EXPECT_EQ(g.th.liveBlocks(), 0);
}

TEST(LmxPatch, AlignmentOfTheMeanShape) {
  TestHeap th;
  const LmxLevel2Model& m = kLmxBuiltinModel.level2;
  int32_t pts[124];
  for (int i = 0; i < 124; ++i) pts[i] = m.patchMeanShape[i] >> 6;
  LmxPatchTransform t = {};
  ASSERT_EQ(LmxAlignShape(th.heap(), pts, &t, m.patchMeanShape, m.patchCentreX, m.patchCentreY), 0);
  // Cross sums over whole-pixel squares: within 1 % of the identity.
  EXPECT_NEAR(t.simA, 1024, 10);
  EXPECT_NEAR(t.simB, 0, 2);
  EXPECT_NEAR(t.shiftX, 0, 2);
  EXPECT_NEAR(t.shiftY, 0, 2);
  th.FailAt(1);
  LmxPatchTransform u = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(LmxAlignShape(th.heap(), pts, &u, m.patchMeanShape, 0, 0), ZB_NO_MEMORY);
  EXPECT_EQ(u.simA, 1);
}

TEST(LmxPatch, ProjectionWritesNothingOnRefusal) {
  Face f;
  f.Place(100, 100, 110, 100);  // too small for level 2
  int32_t c[24];
  for (int32_t& v : c) v = 77;
  const LmxLevel2Model& m = kLmxBuiltinModel.level2;
  LmxProjectShape(&f.node, m.shapeSpace, c, 24, m.patchMeanShape, m.patchCentreX, m.patchCentreY, 2);
  for (int32_t v : c) EXPECT_EQ(v, 77);
  const int64_t before = f.th.allocCount();
  LmxProjectShape(&f.node, m.shapeSpace, c, 24, m.patchMeanShape, m.patchCentreX, m.patchCentreY, 0);
  LmxProjectShape(&f.node, m.shapeSpace, c, 24, m.patchMeanShape, m.patchCentreX, m.patchCentreY, 5);
  for (int32_t v : c) EXPECT_EQ(v, 77);
  EXPECT_EQ(f.th.allocCount(), before);
}

}  // namespace

namespace {

// A 62-point mean on whole pixels: x is lo or hi by parity, y lo for the
// first 31 points and hi for the rest (centroid at the middle of both).
std::vector<int32_t> TwoLevelMean(int32_t lo, int32_t hi) {
  std::vector<int32_t> m(124);
  for (int i = 0; i < 62; ++i) {
    m[2 * i] = ((i & 1) ? hi : lo) << 16;
    m[2 * i + 1] = (i < 31 ? lo : hi) << 16;
  }
  return m;
}

}  // namespace

TEST(LmxPatch, AlignmentNormalisesByWholePixels) {
  // The shape equals the mean, so least squares gives the identity. With
  // centred coordinates of +-8 pixels the normaliser is exact: simA 1024.
  // With +-7.5 pixels each squared coordinate is taken as 8^2 = 64 instead of
  // 56.25: S = 124 * 64 = 7936, A = 124 * 56.25 * 1024 = 7142400, and
  // simA = 7142400 / 7936 = 900.
  struct Case {
    int32_t lo, hi, simA;
  };
  for (const Case& c : {Case{40, 56, 1024}, Case{40, 55, 900}}) {
    TestHeap th;
    const std::vector<int32_t> mean = TwoLevelMean(c.lo, c.hi);
    int32_t pts[124];
    for (int i = 0; i < 124; ++i) pts[i] = mean[i] >> 6;
    const int32_t centre = (c.lo + c.hi) << 15;  // Q16
    LmxPatchTransform t = {};
    ASSERT_EQ(LmxAlignShape(th.heap(), pts, &t, mean.data(), centre, centre), 0);
    EXPECT_EQ(t.simA, c.simA) << c.hi;
    EXPECT_EQ(t.simB, 0) << c.hi;
    EXPECT_EQ(t.shiftX, 0) << c.hi;
    EXPECT_EQ(t.shiftY, 0) << c.hi;
    EXPECT_EQ(th.liveBlocks(), 0);
  }
}

TEST(LmxPatch, MapBackWorkedNumbers) {
  // simA 900 on a 96 patch (K = 49152): D = 810000, inv = 2^30 / D = 1325.
  // x = 40 px: d = -8192, u = -10600, X = 49152 + ((900 * -10600) >> 10)
  // = 39835; x = 55 px: d = 7168, u = 9275, X = 49152 + 8151 = 57303.
  // Into a region at (100, 50) with regionScale 2048: 102400 + 2 X.
  int32_t patchPts[124] = {}, image[124];
  for (int i = 0; i < 62; ++i) {
    patchPts[2 * i] = ((i & 1) ? 55 : 40) * 1024;
    patchPts[2 * i + 1] = (i < 31 ? 40 : 55) * 1024;
  }
  const LmxPatchTransform t = {900, 0, 0, 0, 100 * 1024, 50 * 1024, 2048};
  const int32_t noTurn = 0;
  LmxMapShapeToImage(&noTurn, patchPts, image, &t, 96);
  for (int i = 0; i < 62; ++i) {
    EXPECT_EQ(image[2 * i], 102400 + 2 * ((i & 1) ? 57303 : 39835)) << i;
    EXPECT_EQ(image[2 * i + 1], 51200 + 2 * (i < 31 ? 39835 : 57303)) << i;
    // The patch points are left centred on the patch centre.
    EXPECT_EQ(patchPts[2 * i], ((i & 1) ? 7168 : -8192)) << i;
  }
  // D = 0: every point maps to the image position of (K - shiftX, K - shiftY).
  const LmxPatchTransform z = {0, 0, 1024, -2048, 0, 0, 1024};
  for (int i = 0; i < 124; ++i) patchPts[i] = i * 999;
  LmxMapShapeToImage(&noTurn, patchPts, image, &z, 96);
  for (int i = 0; i < 62; ++i) {
    EXPECT_EQ(image[2 * i], 49152 - 1024);
    EXPECT_EQ(image[2 * i + 1], 49152 + 2048);
  }
  // The quarter turns are undone with E = 95 * 1024 = 97280: (X, Y) = (10240,
  // 20480) comes back as (E - Y, X) for 46..135, (Y, E - X) for -135..-46,
  // (E - X, E - Y) beyond 135.
  const LmxPatchTransform id = {1024, 0, 0, 0, 0, 0, 1024};
  struct Turn {
    int32_t roll, x, y;
  };
  for (const Turn& r : {Turn{45, 10240, 20480}, Turn{46, 76800, 10240}, Turn{135, 76800, 10240},
                        Turn{-46, 20480, 87040}, Turn{-135, 20480, 87040}, Turn{136, 87040, 76800},
                        Turn{-136, 87040, 76800}, Turn{-45, 10240, 20480}}) {
    for (int i = 0; i < 62; ++i) {
      patchPts[2 * i] = 10240;
      patchPts[2 * i + 1] = 20480;
    }
    LmxMapShapeToImage(&r.roll, patchPts, image, &id, 96);
    EXPECT_EQ(image[0], r.x) << r.roll;
    EXPECT_EQ(image[1], r.y) << r.roll;
  }
}

TEST(LmxPatch, CropSquareMarginsAndPushes) {
  // A shape box of w = 61 by h = 31 pixels from (100, 100) at level 1
  // (f = 1/2): S = 61, m = 30, m2 = 61 (one more than 2 m), region side 122,
  // regionScale = (122 << 10) / 96 = 1301, left = 70. The square is pushed up
  // by h - w = 30 only for state rolls 136..314 degrees: top 40, else 70.
  // Transposed (w = 31, h = 61) it is pushed left instead, for 46..224.
  struct Case {
    int32_t rollDeg;
    bool wide;
    int32_t left, top;
  };
  for (const Case& c : {Case{0, true, 70, 70}, Case{135, true, 70, 70}, Case{136, true, 70, 40},
                        Case{200, true, 70, 40}, Case{314, true, 70, 40}, Case{315, true, 70, 70},
                        Case{45, false, 70, 70}, Case{46, false, 40, 70}, Case{224, false, 40, 70},
                        Case{225, false, 70, 70}}) {
    Face f;
    for (int i = 0; i < 62; ++i) {
      const int32_t a = 100 + (i % 7) * 10, b = 100 + (i / 7 % 4) * 10;  // 100..160, 100..130
      f.state.shape[2 * i] = (c.wide ? a : b) * 1024;
      f.state.shape[2 * i + 1] = (c.wide ? b : a) * 1024;
    }
    f.state.roll = c.rollDeg * 128;
    int32_t pts[124], left, top, side, scale;
    ASSERT_EQ(LmxRegionPoints(&f.node, 96, 1, pts, &left, &top, &side, &scale), 0);
    EXPECT_EQ(side, 122) << c.rollDeg;
    EXPECT_EQ(scale, 1301) << c.rollDeg;
    EXPECT_EQ(left, c.left) << c.rollDeg << " " << c.wide;
    EXPECT_EQ(top, c.top) << c.rollDeg << " " << c.wide;
    // Point 0 at (100, 100) px: ((100 - left) << 20) / 1301 per coordinate.
    EXPECT_EQ(pts[0], static_cast<int32_t>((static_cast<int64_t>(100 - c.left) << 20) / 1301));
    EXPECT_EQ(pts[1], static_cast<int32_t>((static_cast<int64_t>(100 - c.top) << 20) / 1301));
  }
}

TEST(LmxPatch, QuarterTurnsOfThePoints) {
  // The same shape and state roll with input rolls on both sides of every
  // turn boundary: (x, y) becomes (y, E - x) for 46..135, (E - y, x) for
  // -135..-46 and (E - x, E - y) beyond 135, E = (96 - 1) * 1024.
  const int32_t E = 95 * 1024;
  Face base;
  base.Place(200, 200, 260, 200);
  int32_t ref[124], l, t, s, sc;
  base.node.input.roll = 0;
  ASSERT_EQ(LmxRegionPoints(&base.node, 96, 1, ref, &l, &t, &s, &sc), 0);
  for (int32_t roll : {45, 46, 135, 136, 180, -45, -46, -135, -136, -179}) {
    base.node.input.roll = roll;
    int32_t pts[124];
    ASSERT_EQ(LmxRegionPoints(&base.node, 96, 1, pts, &l, &t, &s, &sc), 0);
    for (int i = 0; i < 62; ++i) {
      const int32_t x = ref[2 * i], y = ref[2 * i + 1];
      int32_t ex = x, ey = y;
      if (roll >= 46 && roll <= 135) ex = y, ey = E - x;
      else if (roll >= -135 && roll <= -46) ex = E - y, ey = x;
      else if (roll >= 136 || roll <= -136) ex = E - x, ey = E - y;
      EXPECT_EQ(pts[2 * i], ex) << roll << " " << i;
      EXPECT_EQ(pts[2 * i + 1], ey) << roll << " " << i;
    }
  }
}
