// The mesh grid of face slimming: the lattice, the displacement of the
// nodes of a face, the overlap rows, the faults a face's geometry can reach
// (eyes at one place, a face at the image's edge), and the rectangle mapping.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fx/mesh_warp.h"
#include "fxkit/beautifier.h"
#include "mesh_internal.h"
#include "test_heap.h"
#include "warp_test_support.h"

namespace {

using warptest::SyntheticFace;

struct Grid {
  std::vector<int32_t> x, y;
};

// The grid built for a record of these faces at a level, and the lattice the
// same warper starts from.
Grid Build(fxkit::HandBuiltBeautifier* b, MeshWarper* w, uint32_t level) {
  (*b)->slimmingLevel = level;
  MeshWarpBuildGrid(b->get(), w, w->width, w->height);
  const int64_t n = int64_t{w->columns} * w->rows;
  return Grid{std::vector<int32_t>(w->gridX, w->gridX + n), std::vector<int32_t>(w->gridY, w->gridY + n)};
}

Grid Lattice(const MeshWarper* w) {
  ZbBeautifier none;
  memset(&none, 0, sizeof(none));
  MeshWarper* copy = MeshWarpCreate(&DefaultHeap, w->width, w->height, w->columns, w->rows);
  MeshWarpBuildGrid(&none, copy, w->width, w->height);
  const int64_t n = int64_t{w->columns} * w->rows;
  Grid g{std::vector<int32_t>(copy->gridX, copy->gridX + n),
         std::vector<int32_t>(copy->gridY, copy->gridY + n)};
  MeshWarpDestroy(copy);
  return g;
}

struct Record {
  fxkit::Image image;
  std::vector<fxkit::Annotation> faces;
  fxkit::HandBuiltBeautifier* b = nullptr;
  MeshWarper* w = nullptr;
  // The grid face slimming would choose, or columns x rows when given.
  Record(int32_t W, int32_t H, std::vector<fxkit::Annotation> f, bool analysis = true,
         uint32_t columns = 0, uint32_t rows = 0)
      : image(warptest::Pattern(GT_FORMAT_NV12, W, H)), faces(std::move(f)) {
    b = new fxkit::HandBuiltBeautifier(&DefaultHeap, &image.img, warptest::Specs(faces));
    if (analysis) warptest::Attach(b, faces);
    if (columns == 0) SlimmingGrid(b->get(), &columns, &rows);
    w = MeshWarpCreate(&DefaultHeap, W, H, static_cast<int32_t>(columns), static_cast<int32_t>(rows));
  }
  ~Record() {
    MeshWarpDestroy(w);
    delete b;
  }
};

TEST(MeshGrid, WithoutASlimmableFaceTheLatticeStays) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  for (uint32_t valid : {0u, 2u}) {
    Record r(640, 480, {face});
    r.b->get()->faceAnalysis[0].contour.contourValid = valid;
    const Grid g = Build(r.b, r.w, 200);
    const Grid l = Lattice(r.w);
    EXPECT_EQ(g.x, l.x) << valid;
    EXPECT_EQ(g.y, l.y) << valid;
    EXPECT_EQ(r.b->get()->warpOverlapRows, 0);
  }
  Record none(640, 480, {face}, false);
  const Grid g = Build(none.b, none.w, 200);
  EXPECT_EQ(g.x, Lattice(none.w).x);
}

// A level face: the nodes that move lie strictly inside the contour, below the
// eye line, and move outward on their side of the middle line (the warp then
// takes each pixel from further out and the contour comes in); every node
// that passed the tests is whole pixels; the rest keep the lattice.
TEST(MeshGrid, NodesOfALevelFace) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  Record r(640, 480, {face});
  const Grid g = Build(r.b, r.w, 200);
  const Grid l = Lattice(r.w);
  const FaceAnalysis& a = r.b->get()->faceAnalysis[0];
  const int32_t eyeLine = face.leftEye.y + face.leftEye.height / 2;
  const int32_t middle = (face.leftEye.x + face.leftEye.width / 2 + face.rightEye.x +
                          face.rightEye.width / 2) / 2;
  const int32_t top = a.contour.corners[0].y, bottom = a.contour.corners[2].y;
  const int32_t left = a.contour.corners[0].x, right = a.contour.corners[1].x;
  int32_t movedLeft = 0, movedRight = 0;
  const int32_t C = r.w->columns;
  for (int32_t row = 1; row < r.w->rows - 1; ++row) {
    for (int32_t col = 1; col < C - 1; ++col) {
      const int32_t k = row * C + col;
      const int32_t px = (l.x[k] + 128) >> 8, py = (l.y[k] + 128) >> 8;
      const bool tested = px > left && px < right && py > top && py < bottom && py > eyeLine &&
                          px < 640 && py < 480;
      if (!tested) {
        EXPECT_EQ(g.x[k], l.x[k]) << col << "," << row;
        EXPECT_EQ(g.y[k], l.y[k]) << col << "," << row;
        continue;
      }
      EXPECT_EQ(g.x[k] % 256, 0);
      EXPECT_EQ(g.y[k], py * 256) << col << "," << row;  // a level face moves nodes across only
      if (px < middle) {
        EXPECT_LE(g.x[k], px * 256);
        movedLeft += g.x[k] < px * 256;
      } else if (px > middle) {
        EXPECT_GE(g.x[k], px * 256);
        movedRight += g.x[k] > px * 256;
      } else {
        EXPECT_EQ(g.x[k], px * 256);  // on the middle line: re-quantised only
      }
      // No node moves by more than the strength, d * level * 160 / 2^18.
      const int32_t d = face.rightEye.x - face.leftEye.x;
      EXPECT_LE(abs(g.x[k] - px * 256), d * 200 * 160 / 1024 + 256);
    }
  }
  EXPECT_GT(movedLeft, 5);
  EXPECT_GT(movedRight, 5);
  EXPECT_EQ(r.b->get()->warpOverlapRows, 0);  // level eyes: no vertical reach
}

// Eyes tilted by 30 degrees: the displacement reaches half its size up and
// down, made even (d = 100, level 200: 12 pixels, 6 rows). With two faces the
// bands must read as far as the farthest-reaching one needs.
TEST(MeshGrid, OverlapRowsAreTheLargestOverTheFaces) {
  fxkit::Annotation tilted = SyntheticFace(GtRect{40, 100, 180, 200});
  tilted.leftEye = GtRect{80, 195, 20, 10};    // centre (90, 200)
  tilted.rightEye = GtRect{167, 145, 20, 10};  // centre (177, 150): -30 degrees
  tilted.leftIris = fxkit::Circle{90, 200, 4};
  tilted.rightIris = fxkit::Circle{177, 150, 4};
  const fxkit::Annotation level = SyntheticFace(GtRect{380, 100, 180, 200});
  const struct {
    std::vector<fxkit::Annotation> faces;
    int32_t rows;
  } kCases[] = {{{tilted}, 6}, {{level}, 0}, {{tilted, level}, 6}, {{level, tilted}, 6}};
  for (const auto& c : kCases) {
    Record r(640, 480, c.faces);
    Build(r.b, r.w, 200);
    EXPECT_EQ(r.b->get()->warpOverlapRows, c.rows) << c.faces.size();
  }
}

TEST(MeshGrid, SideFactors) {
  const struct {
    int64_t left, right, fL, fR;
  } kCases[] = {{41, 81, 518, 1024}, {81, 41, 1024, 518}, {50, 50, 1024, 1024}, {0, 30, 0, 1024}};
  for (const auto& c : kCases) {
    int64_t fL, fR;
    SlimSideFactors(c.left, c.right, &fL, &fR);
    EXPECT_EQ(fL, c.fL) << c.left << " " << c.right;
    EXPECT_EQ(fR, c.fR) << c.left << " " << c.right;
  }
}

// The weight down the face: the table rises without a step from 0 at the eye
// line to just under full weight, and the depth below the eye line reaches the
// table's last entry at two thirds of the span and falls back to its first at
// the full span, above the eye line and beyond the span.
TEST(MeshGrid, WeightsDownTheFace) {
  int32_t weight[256];
  SlimWeightTable(weight);
  const struct {
    int32_t entry, value;
  } kTable[] = {{0, 0}, {1, 3}, {17, 60}, {18, 64}, {119, 640}, {120, 648}, {128, 706}, {255, 1023}};
  for (const auto& c : kTable) EXPECT_EQ(weight[c.entry], c.value) << c.entry;
  for (int32_t e = 1; e < 256; ++e) {
    EXPECT_GE(weight[e], weight[e - 1]) << e;
    EXPECT_LE(weight[e] - weight[e - 1], 10) << e;
  }
  const struct {
    int64_t v;
    int32_t index;
  } kDepths[] = {{-5, 0},    {0, 0},     {1, 0},    {341, 128}, {681, 255},
                 {682, 255}, {853, 128}, {1023, 0}, {1024, 0},  {2000, 0}};
  for (const auto& c : kDepths) EXPECT_EQ(SlimWeightIndex(c.v), c.index) << c.v;
}

// Two eye boxes at one place give no eye distance and no depth to shape the
// displacement over: the face is left as it is (the depth would divide by 0).
TEST(MeshGrid, CoincidentEyesAreSkipped) {
  fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  face.rightEye = face.leftEye;
  face.rightIris = face.leftIris;
  Record r(640, 480, {face});
  const Grid g = Build(r.b, r.w, 255);
  EXPECT_EQ(g.x, Lattice(r.w).x);
  EXPECT_EQ(r.w->gridStatus, ZB_OK);
}

// A face whose eyes' middle line lies at the image's left edge has no columns
// on its left side: that side has no profile, its right side and every later
// face are still displaced, and the build succeeds.
TEST(MeshGrid, AFaceWithoutALeftSideKeepsTheOthers) {
  fxkit::Annotation edge = SyntheticFace(GtRect{0, 100, 40, 60});
  edge.leftEye = GtRect{0, 120, 1, 1};
  edge.rightEye = GtRect{2, 120, 1, 1};
  edge.leftIris = fxkit::Circle{0, 120, 1};
  edge.rightIris = fxkit::Circle{2, 120, 1};
  const fxkit::Annotation face = SyntheticFace(GtRect{300, 120, 200, 220});
  Record both(640, 480, {edge, face}, true, 50, 37);
  Record alone(640, 480, {face}, true, 50, 37);
  const Grid g = Build(both.b, both.w, 200);
  EXPECT_EQ(both.w->gridStatus, ZB_OK);
  const Grid l = Lattice(both.w);
  const Grid expected = Build(alone.b, alone.w, 200);
  // Every node of the second face moved as it does without the first.
  int32_t moved = 0;
  for (size_t k = 0; k < g.x.size(); ++k) {
    if (expected.x[k] != l.x[k] && (l.x[k] >> 8) > 100) {
      EXPECT_EQ(g.x[k], expected.x[k]) << k;
      ++moved;
    }
  }
  EXPECT_GT(moved, 10);
}

// A failed allocation while a face is prepared leaves it and every later face
// unmoved and the build reports it.
TEST(MeshGrid, AnAllocationFailureIsReported) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  for (int64_t k = 1; k <= 3; ++k) {
    TestHeap heap;
    fxkit::Image image = warptest::Pattern(GT_FORMAT_NV12, 640, 480);
    fxkit::HandBuiltBeautifier b(heap.heap(), &image.img, warptest::Specs({face}));
    warptest::Attach(&b, {face});
    MeshWarper* w = MeshWarpCreate(&DefaultHeap, 640, 480, 50, 37);
    heap.FailAt(k);
    b->slimmingLevel = 200;
    MeshWarpBuildGrid(b.get(), w, 640, 480);
    EXPECT_EQ(w->gridStatus, ZB_NO_MEMORY) << k;
    EXPECT_EQ(std::vector<int32_t>(w->gridX, w->gridX + 50 * 37), Lattice(w).x);
    MeshWarpDestroy(w);
    b.Release();
    EXPECT_EQ(heap.liveBlocks(), 0) << k;
  }
}

TEST(MeshGrid, MapRect) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  Record r(640, 480, {face});
  r.b->get()->slimmingLevel = 200;
  const MeshWarpItemParams item{3, 300, 230, 180, 0, 0, 0, -45};
  ASSERT_EQ(MeshWarpAddItem(r.w, &item, nullptr), ZB_OK);
  const int32_t size[2] = {640, 480};
  // Far from every item: unchanged, clipped to the size.
  const struct {
    GtRect in, out;
  } kFar[] = {{{10, 10, 40, 30}, {10, 10, 40, 30}}, {{600, 440, 80, 80}, {600, 440, 40, 40}},
              {{-20, 0, 40, 20}, {0, 0, 20, 20}}};
  for (const auto& c : kFar) {
    GtRect out;
    ASSERT_EQ(r.w->methods->MapRect(r.b->get(), r.w, size, &c.in, &out), ZB_OK);
    EXPECT_EQ(out.x, c.out.x);
    EXPECT_EQ(out.y, c.out.y);
    EXPECT_EQ(out.width, c.out.width);
    EXPECT_EQ(out.height, c.out.height);
  }
  EXPECT_EQ(r.w->gridValid, 1);
  // Across the face's lower left: the sources lie further out, so the area
  // grows to the left, and reaches two rows further at the top and bottom.
  const GtRect in{220, 260, 60, 40};
  GtRect out;
  ASSERT_EQ(MeshWarpMapRect(r.b->get(), r.w, size, &in, &out), ZB_OK);
  EXPECT_LT(out.x, in.x);
  EXPECT_LE(out.y, in.y - 2);
  EXPECT_GE(out.y + out.height, in.y + in.height + 2);
  EXPECT_GE(out.x + out.width, in.x + in.width);
}

}  // namespace
