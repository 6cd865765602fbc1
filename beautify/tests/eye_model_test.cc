// The eye model fit on drawn crops: a dark disc on a bright ground, seeds on
// the crop's first row, traces that run into the crop's side, refusals and
// the allocation failures.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "../src/analysis.h"
#include "test_heap.h"

namespace {

struct Crop {
  std::vector<uint8_t> px;
  GtImage img{};
  Crop(int32_t W, int32_t H, uint8_t ground) : px(static_cast<size_t>(W) * H, ground) {
    img.format = GT_FORMAT_GRAY;
    img.width = W;
    img.height = H;
    img.planes[0] = {W, px.data()};
  }
  void Disc(double cx, double cy, double r, uint8_t v) {
    for (int32_t y = 0; y < img.height; ++y)
      for (int32_t x = 0; x < img.width; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) px[y * img.width + x] = v;
  }
};

// A scratch with its two row arrays, as LocateIris hands it over.
struct Scratch {
  TestHeap& heap;
  IrisScratch s{};
  Scratch(TestHeap& h, int32_t rows, int32_t darkRow, int32_t left, int32_t right) : heap(h) {
    s.darkRow = darkRow;
    s.leftColumn = left;
    s.rightColumn = right;
    s.leftEdgeByRow = static_cast<int32_t*>(HeapAlloc(heap.heap(), rows * 4));
    s.rightEdgeByRow = static_cast<int32_t*>(HeapAlloc(heap.heap(), rows * 4));
  }
  ~Scratch() {
    HeapFree(heap.heap(), s.leftEdgeByRow);
    HeapFree(heap.heap(), s.rightEdgeByRow);
  }
};

TEST(FitEyeModel, DarkDiscOnBrightGround) {
  struct Case {
    int32_t W, H;
    double cx, cy, r;
  } cases[] = {{100, 60, 50, 30, 15}, {100, 80, 43.5, 38, 19}, {60, 50, 30, 24, 11}};
  for (const Case& c : cases) {
    Crop crop(c.W, c.H, 200);
    crop.Disc(c.cx, c.cy, c.r, 40);
    TestHeap heap;
    Scratch sc(heap, c.H, static_cast<int32_t>(c.cy), static_cast<int32_t>(c.cx - c.r) - 5,
               static_cast<int32_t>(c.cx + c.r) + 5);
    ASSERT_EQ(FitEyeModel(heap.heap(), &sc.s, &crop.img), ZB_OK) << c.W;
    EXPECT_NEAR(sc.s.fitCentreX, c.cx, 1.0) << c.W;
    EXPECT_NEAR(sc.s.fitCentreY, c.cy, 1.0) << c.W;
    EXPECT_NEAR(sc.s.fitRadius, c.r, 1.0) << c.W;
    // Rim columns: the last bright column before the disc on the left, the
    // last dark column of the disc on the right.
    const int32_t row = static_cast<int32_t>(c.cy);
    if (sc.s.leftEdgeByRow[row] >= 0) {
      const int32_t x = sc.s.leftEdgeByRow[row];
      EXPECT_EQ(crop.px[row * c.W + x], 200);
      EXPECT_EQ(crop.px[row * c.W + x + 1], 40);
    }
    if (sc.s.rightEdgeByRow[row] >= 0) {
      const int32_t x = sc.s.rightEdgeByRow[row];
      EXPECT_EQ(crop.px[row * c.W + x], 40);
      EXPECT_EQ(crop.px[row * c.W + x + 1], 200);
    }
    EXPECT_LE(sc.s.leftTraceTop, row);
    EXPECT_GE(sc.s.leftTraceBottom, row);
  }
}

TEST(FitEyeModel, SeedOnTheFirstRowEndsWithoutCircle) {
  // darkRow 3 samples row 0 first; the left edge is strongest there.
  Crop crop(100, 40, 200);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 40; x < 100; ++x) crop.px[y * 100 + x] = y == 0 ? 0 : 150;
  TestHeap heap;
  Scratch sc(heap, 40, 3, 30, 80);
  EXPECT_EQ(FitEyeModel(heap.heap(), &sc.s, &crop.img), ZB_OK);
  EXPECT_EQ(sc.s.fitCentreX, 0);
  EXPECT_EQ(sc.s.fitCentreY, 0);
  EXPECT_EQ(sc.s.fitRadius, 0);
  EXPECT_EQ(sc.s.leftEdgeByRow[0], 39);
}

TEST(FitEyeModel, RowsBelowNineTenthsGiveNotApplicableWithoutAllocating) {
  Crop crop(100, 20, 200);
  TestHeap heap;
  Scratch sc(heap, 20, 22, 30, 70);  // r0 = 19 > limit 18
  const int64_t before = heap.allocCount();
  EXPECT_EQ(FitEyeModel(heap.heap(), &sc.s, &crop.img), ZB_NOT_APPLICABLE);
  EXPECT_EQ(heap.allocCount(), before);
}

TEST(FitEyeModel, TraceIntoTheCropSideGivesNotApplicable) {
  // A dark region whose left rim slants into column 0 going up: it starts
  // at column y - 5 on row y.
  Crop crop(100, 40, 200);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 100; ++x)
      if (x >= y - 5 && x < 70) crop.px[y * 100 + x] = 40;
  TestHeap heap;
  Scratch sc(heap, 40, 23, 10, 75);
  EXPECT_EQ(FitEyeModel(heap.heap(), &sc.s, &crop.img), ZB_NOT_APPLICABLE);
  EXPECT_EQ(sc.s.fitRadius, 0);
  EXPECT_EQ(heap.liveBlocks(), 2);  // only the row arrays
}

TEST(FitEyeModel, MissingArgumentsAndBadBrackets) {
  Crop crop(100, 40, 200);
  TestHeap heap;
  Scratch sc(heap, 40, 20, 30, 70);
  EXPECT_EQ(FitEyeModel(heap.heap(), nullptr, &crop.img), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(FitEyeModel(heap.heap(), &sc.s, nullptr), ZB_INVALID_ARGUMENT);
  GtImage noPlane = crop.img;
  noPlane.planes[0].data = nullptr;
  EXPECT_EQ(FitEyeModel(heap.heap(), &sc.s, &noPlane), ZB_INVALID_ARGUMENT);
  // A bracket outside the crop gives no seed.
  for (auto lr : {std::pair{-1, 50}, std::pair{30, 100}, std::pair{60, 40}}) {
    sc.s.leftColumn = lr.first;
    sc.s.rightColumn = lr.second;
    EXPECT_EQ(FitEyeModel(heap.heap(), &sc.s, &crop.img), ZB_NOT_APPLICABLE);
  }
}

TEST(FitEyeModel, AllocationFailuresFreeEverything) {
  Crop crop(100, 60, 200);
  crop.Disc(50, 30, 15, 40);
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        IrisScratch s{};
        s.darkRow = 30;
        s.leftColumn = 30;
        s.rightColumn = 70;
        // The row arrays come from a heap of their own.
        static thread_local std::vector<int32_t> rows;
        rows.assign(120, 0);
        s.leftEdgeByRow = rows.data();
        s.rightEdgeByRow = rows.data() + 60;
        return FitEyeModel(heap.heap(), &s, &crop.img);
      },
      [](int64_t k, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY) << k; });
}

}  // namespace
