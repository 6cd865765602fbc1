// The mesh warp of an image: band and stripe sizes, the sliding band, the
// row warp's clamps at the band's edges, the face regions, and what the warp
// does with layouts, faces and failures.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fx/mesh_warp.h"
#include "fxkit/beautifier.h"
#include "fxkit/regions.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "mesh_internal.h"
#include "test_heap.h"
#include "warp_test_support.h"

namespace {

using warptest::SyntheticFace;

TEST(MeshApply, RowsPerBand) {
  const struct {
    GtFormat format;
    int32_t width, overlap, rows;
  } kCases[] = {
      {GT_FORMAT_YUYV, 2000, 0, 1048},      // 2097 / 2
      {GT_FORMAT_UYVY, 2000, 0, 1048},
      {GT_FORMAT_YUV422_PLANAR, 2000, 4, 1040},
      {GT_FORMAT_NV12, 2000, 0, 1398},      // 2097 x 2 / 3
      {GT_FORMAT_I420, 2000, 0, 1398},
      {GT_FORMAT_YUYV, 500000, 0, 10},      // 8 / 2 rows, raised to 10
      {GT_FORMAT_YUYV, 104857, 6, 10},      // 20 - 12 = 8, raised to 10
      {GT_FORMAT_NV12, 640, 3, 4364},       // an odd overlap counts as 2
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MeshWarpBandRows(c.format, c.width, c.overlap), c.rows) << c.width;
  }
}

TEST(MeshApply, StripeRows) {
  const struct {
    GtFormat format;
    int32_t n;
    int32_t bounds[5];
  } kCases[] = {
      {GT_FORMAT_I420, 10, {100, 102, 104, 106, 110}},  // 100, 102, 105, 107, 110 made even
      {GT_FORMAT_NV12, 6, {100, 100, 102, 104, 106}},   // stripe 0 is empty
      {GT_FORMAT_YUYV, 10, {100, 102, 105, 107, 110}},
      {GT_FORMAT_I420, 7, {100, 100, 102, 104, 107}},   // the last end stays odd
  };
  for (const auto& c : kCases) {
    for (int32_t s = 0; s < 4; ++s) {
      int32_t first, end;
      MeshWarpStripeRows(c.format, 100, c.n, s, &first, &end);
      EXPECT_EQ(first, c.bounds[s]) << c.n << " stripe " << s;
      EXPECT_EQ(end, c.bounds[s + 1]) << c.n << " stripe " << s;
    }
  }
}

// The sliding band holds exactly the image rows from its origin down, in
// every plane, after any number of slides.
TEST(MeshApply, SlidingBandHoldsTheImageRows) {
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12, GT_FORMAT_I420}) {
    const fxkit::Image im = warptest::Random(f, 64, 120, 4);
    MeshWarper* w = MeshWarpCreate(&DefaultHeap, 64, 120, 10, 10);
    ASSERT_NE(w, nullptr);
    const GtRect rect{8, 10, 40, 30};
    ASSERT_EQ(CropImage(&DefaultHeap, &rect, &im.img, &w->band), ZB_OK);
    w->bandOriginX = 8;
    w->bandOriginY = 10;
    const int32_t capacity = w->band.height;
    for (int32_t drop : {10, 20, 0, 30, 6, 40}) {
      MeshWarpSlideBand(w, &im.img, drop, capacity);
      const int32_t origin = w->bandOriginY, height = w->band.height;
      ASSERT_LE(height, capacity);
      EXPECT_EQ(height, std::min(capacity, 120 - origin)) << fxkit::FormatName(f) << " " << drop;
      if (height == 0) break;
      const fxkit::Image view = fxkit::As444(im);
      // Compare through a crop of the image at the band's place.
      GtImage expected{};
      const GtRect now{8, origin, 40, height};
      ASSERT_EQ(CropImage(&DefaultHeap, &now, &im.img, &expected), ZB_OK);
      for (int32_t p = 0; p < GtFormatPlaneCount(f); ++p) {
        int32_t rows = height;
        if ((f == GT_FORMAT_NV12 || f == GT_FORMAT_I420) && p > 0) rows = height / 2;
        for (int32_t r = 0; r < rows; ++r) {
          ASSERT_EQ(memcmp(w->band.planes[p].data + r * w->band.planes[p].stride,
                           expected.planes[p].data + r * expected.planes[p].stride,
                           static_cast<size_t>(expected.planes[p].stride)),
                    0)
              << fxkit::FormatName(f) << " plane " << p << " row " << r << " after drop " << drop;
        }
      }
      GtImageFree(&DefaultHeap, &expected);
    }
    MeshWarpDestroy(w);
  }
}

// A warper whose grid spacing is a whole number of pixels (64 pixels in 4
// cells of 16), so that the row walk is exact and any shift of all nodes by
// whole pixels moves every source by exactly that.
MeshWarper* ExactWarper(int32_t shiftX, int32_t shiftY) {
  ZbBeautifier none;
  memset(&none, 0, sizeof(none));
  MeshWarper* w = MeshWarpCreate(&DefaultHeap, 65, 65, 7, 7);
  MeshWarpBuildGrid(&none, w, 65, 65);
  for (int32_t k = 0; k < 49; ++k) {
    w->gridX[k] += shiftX * 256;
    w->gridY[k] += shiftY * 256;
  }
  return w;
}

// Sources left of the band take its first column, above it its first row,
// on or below its last row that row; everything else is a plain copy.
TEST(MeshApply, RowWarpAtTheBandsEdges) {
  const fxkit::Image im = warptest::Random(GT_FORMAT_NV12, 65, 65, 8);
  const struct {
    int32_t shiftX, shiftY;
  } kShifts[] = {{0, 0}, {-5, 0}, {7, 0}, {0, -3}, {0, 40}, {-2, 3}};
  for (const auto& s : kShifts) {
    MeshWarper* w = ExactWarper(s.shiftX, s.shiftY);
    // A band of rows 10..39, columns 8..55 (48 wide).
    const GtRect rect{8, 10, 48, 30};
    ASSERT_EQ(CropImage(&DefaultHeap, &rect, &im.img, &w->band), ZB_OK);
    w->bandOriginX = 8;
    w->bandOriginY = 10;
    for (int32_t y = 10; y < 40; ++y) {
      uint8_t row[48];
      MeshWarpRow(w, &w->band, y, 8, 56, row);
      for (int32_t x = 8; x < 56; ++x) {
        const int32_t sx = std::min(std::max(x + s.shiftX, 8), 55);
        const int32_t sy = std::min(std::max(y + s.shiftY, 10), 39);
        ASSERT_EQ(row[x - 8], im.Row(0, sy)[sx]) << s.shiftX << "," << s.shiftY << " at " << x << "," << y;
      }
    }
    MeshWarpDestroy(w);
  }
}

// A record with one synthetic face in a 640 x 480 image of the layout.
struct Slimmed {
  fxkit::Image before, after;
  int32_t status = 0;
  std::vector<GtRect> regions;
};

Slimmed Slim(GtFormat f, const std::vector<fxkit::Annotation>& faces, bool analysis = true,
             Heap* heap = &DefaultHeap) {
  Slimmed s;
  s.before = warptest::Pattern(f, 640, 480);
  s.after = s.before;
  fxkit::HandBuiltBeautifier b(heap, &s.after.img, warptest::Specs(faces));
  if (analysis) warptest::Attach(&b, faces);
  b->slimmingLevel = 200;
  s.status = ApplyFaceSlimming(b.get());
  s.regions = warptest::SlimmingRegions(b.get());
  return s;
}

TEST(MeshApply, LayoutsAndRegions) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12,
                     GT_FORMAT_NV21, GT_FORMAT_I420}) {
    const Slimmed s = Slim(f, {face});
    EXPECT_EQ(s.status, ZB_OK) << fxkit::FormatName(f);
    ASSERT_EQ(s.regions.size(), 1u);
    // Nothing outside the face's region changes; inside, the face's lower
    // part does.
    EXPECT_EQ(fxkit::ChangedOutside(s.before, s.after, s.regions), 0) << fxkit::FormatName(f);
    EXPECT_GT(fxkit::ChangedPixels(s.before, s.after), 10000) << fxkit::FormatName(f);
  }
  // The region: the contour's box, grown to grid lines, clipped, even.
  const Slimmed s = Slim(GT_FORMAT_NV12, {face});
  const GtRect& r = s.regions[0];
  EXPECT_EQ(r.x % 2, 0);
  EXPECT_EQ(r.y % 2, 0);
  EXPECT_EQ(r.width % 2, 0);
  EXPECT_EQ(r.height % 2, 0);
  EXPECT_GE(r.x, 0);
  EXPECT_LE(r.x + r.width, 640);
  EXPECT_LE(r.y + r.height, 480);
  // In planar 4:4:4, which has no worker, nothing changes and the effect
  // finds nothing applicable.
  const Slimmed p = Slim(GT_FORMAT_YUV444_PLANAR, {face});
  EXPECT_EQ(p.status, ZB_NOT_APPLICABLE);
  EXPECT_TRUE(fxkit::SameBytes(p.before, p.after));
  // Without a face with a valid contour the warp leaves everything.
  const Slimmed none = Slim(GT_FORMAT_NV12, {face}, false);
  EXPECT_EQ(none.status, ZB_NOT_APPLICABLE);
  EXPECT_TRUE(fxkit::SameBytes(none.before, none.after));
}

TEST(MeshApply, ArgumentsAndAWarpWithoutRegions) {
  fxkit::Image im = warptest::Pattern(GT_FORMAT_NV12, 640, 480);
  const fxkit::Image before = im;
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  fxkit::HandBuiltBeautifier b(&DefaultHeap, &im.img, warptest::Specs({face}));
  MeshWarper* w = MeshWarpCreate(&DefaultHeap, 640, 480, 40, 30);
  EXPECT_EQ(MeshWarpApply(b.get(), w, &im.img, nullptr, 0, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(MeshWarpApply(b.get(), nullptr, &im.img, &im.img, 0, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(MeshWarpApply(nullptr, w, &im.img, &im.img, 0, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(MeshWarpApply(b.get(), w, &im.img, &im.img, 0, 0), ZB_OK);  // no analysis: no region
  EXPECT_TRUE(fxkit::SameBytes(im, before));
  EXPECT_EQ(w->band.planes[0].data, nullptr);
  MeshWarpDestroy(w);
}

// The region's first band cannot be copied: the crop's failure, the image as
// it was, nothing left allocated.
TEST(MeshApply, ABandThatCannotBeCopied) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  TestHeap heap;
  fxkit::Image im = warptest::Pattern(GT_FORMAT_I420, 640, 480);
  const fxkit::Image before = im;
  {
    fxkit::HandBuiltBeautifier b(heap.heap(), &im.img, warptest::Specs({face}));
    warptest::Attach(&b, {face});
    b->slimmingLevel = 200;
    MeshWarper* w = MeshWarpCreate(heap.heap(), 640, 480, 40, 30);
    MeshWarpItemParams item{3, 300, 230, 150, 0, 0, 0, -45};
    ASSERT_EQ(MeshWarpAddItem(w, &item, nullptr), ZB_OK);
    heap.FailAt(4);  // profiles and weights of the face, then the band
    EXPECT_EQ(w->methods->Apply(b.get(), w, &im.img, &im.img, 0, 0), ZB_NO_MEMORY);
    EXPECT_TRUE(fxkit::SameBytes(im, before));
    MeshWarpDestroy(w);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Face slimming's own refusals: no face records, only skin-region records, a
// face without two eye boxes or a valid contour, a grid of fewer than 4
// nodes on an axis (an image more elongated than 50 : 4 here), a warper that
// cannot be made.
TEST(FaceSlimming, NothingApplicable) {
  const fxkit::Annotation face = SyntheticFace(GtRect{200, 120, 200, 220});
  fxkit::Annotation noEyes = face;
  noEyes.rightEye = GtRect{0, 0, 0, 0};
  const struct {
    const char* what;
    int32_t width, height;
    std::vector<fxkit::Annotation> faces;
    bool analysis, skinRegions;
    int32_t status;
  } kCases[] = {
      {"no faces", 640, 480, {}, false, false, ZB_NOT_APPLICABLE},
      {"skin regions", 640, 480, {face}, true, true, ZB_NOT_APPLICABLE},
      {"no eye box", 640, 480, {noEyes}, true, false, ZB_NOT_APPLICABLE},
      {"no contour", 640, 480, {face}, false, false, ZB_NOT_APPLICABLE},
      {"elongated", 4000, 300, {SyntheticFace(GtRect{200, 20, 200, 220})}, true, false,
       ZB_NOT_APPLICABLE},
  };
  for (const auto& c : kCases) {
    fxkit::Image im = warptest::Pattern(GT_FORMAT_NV12, c.width, c.height);
    const fxkit::Image before = im;
    TestHeap heap;
    {
      fxkit::HandBuiltBeautifier b(heap.heap(), &im.img, warptest::Specs(c.faces));
      if (c.analysis) warptest::Attach(&b, c.faces);
      for (int32_t i = 0; c.skinRegions && i < b->faceWorkCount; ++i) b->faceWork[i].isFace = 0;
      b->slimmingLevel = 200;
      EXPECT_EQ(ApplyFaceSlimming(b.get()), c.status) << c.what;
    }
    EXPECT_TRUE(fxkit::SameBytes(im, before)) << c.what;
    EXPECT_EQ(heap.liveBlocks(), 0) << c.what;
  }
  // The warper cannot be made.
  fxkit::Image im = warptest::Pattern(GT_FORMAT_NV12, 640, 480);
  const fxkit::Image before = im;
  TestHeap heap;
  {
    fxkit::HandBuiltBeautifier b(heap.heap(), &im.img, warptest::Specs({face}));
    warptest::Attach(&b, {face});
    b->slimmingLevel = 200;
    heap.FailAt(1);
    EXPECT_EQ(ApplyFaceSlimming(b.get()), ZB_FAILED);
  }
  EXPECT_TRUE(fxkit::SameBytes(im, before));
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(FaceSlimming, GridDensity) {
  const struct {
    int32_t boundWidth, boundHeight, detectionWidth, detectionHeight;
    std::vector<std::pair<int32_t, int32_t>> faces;  // width, height in detection pixels
    uint32_t columns, rows;
  } kCases[] = {
      {4000, 3000, 1024, 768, {{100, 120}}, 50, 37},   // 17 x 768 / 100 = 130, lowered to 50
      {1024, 768, 1024, 768, {{700, 700}}, 20, 15},    // 17 x 768 / 700 = 18, raised to 20
      {900, 900, 900, 900, {{300, 300}}, 50, 50},      // a third of the side: 51, to 50
      {900, 900, 900, 900, {{900, 900}}, 20, 20},      // the whole side: 17, to 20
      {1000, 600, 1000, 600, {{100, 100}}, 50, 30},
      {600, 1000, 600, 1000, {{100, 100}}, 30, 50},
      {600, 1000, 600, 1000, {{0, 100}}, 30, 50},      // a face side of 0: the dense grid
      {1000, 600, 1000, 600, {{200, 300}, {120, 150}}, 50, 30},  // the smallest face decides
      {1000, 600, 1000, 600, {{400, 400}, {120, 150}}, 50, 30},
      {1000, 600, 1000, 600, {{400, 400}}, 25, 15},
  };
  for (const auto& c : kCases) {
    ZbBeautifier b;
    memset(&b, 0, sizeof(b));
    std::vector<FaceWork> work(c.faces.size());
    memset(work.data(), 0, work.size() * sizeof(FaceWork));
    for (size_t i = 0; i < c.faces.size(); ++i) {
      work[i].isFace = 1;
      work[i].input.face = GtRect{0, 0, c.faces[i].first, c.faces[i].second};
    }
    b.faceWork = work.data();
    b.faceWorkCount = static_cast<int32_t>(work.size());
    b.boundWidth = c.boundWidth;
    b.boundHeight = c.boundHeight;
    b.detectionWidth = c.detectionWidth;
    b.detectionHeight = c.detectionHeight;
    uint32_t columns, rows;
    SlimmingGrid(&b, &columns, &rows);
    EXPECT_EQ(columns, c.columns) << c.boundWidth << " x " << c.boundHeight;
    EXPECT_EQ(rows, c.rows) << c.boundWidth << " x " << c.boundHeight;
  }
}

}  // namespace
