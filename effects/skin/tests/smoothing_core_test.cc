// Skin smoothing core and the 4 x 4 box mean on small synthetic planes: the
// weight rules, the colour class, the eye protection, small regions, the
// border fill, cancellation and the format refusal.
#include <gtest/gtest.h>

#include <random>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/image.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "skin_smoothing.h"
#include "skin_tables.h"
#include "test_heap.h"

namespace {

using fxkit::HandBuiltBeautifier;
using fxkit::Image;

constexpr uint8_t kSkinU = 110, kSkinV = 150;

// A record over a planar 4:4:4 image of w x h whose smoothing resolution is
// the image's own, with a skin map of the image's size.
struct CoreRecord {
  Image image;
  HandBuiltBeautifier b;
  std::vector<uint8_t> mask;
  CoreRecord(const Image& im, uint32_t type, uint8_t maskValue = kSkinMapSkin,
             Heap* heap = &DefaultHeap)
      : image(im), b(heap, &image.img, {}), mask(static_cast<size_t>(im.width()) * im.height(), maskValue) {
    ZbBeautifier* z = b.get();
    z->smoothingLevel = 128;
    z->smoothingType = type;
    z->smoothingWidth = im.width();
    z->smoothingHeight = im.height();
    z->ratioSmoothToProcessedXQ10 = 1024;
    z->ratioSmoothToProcessedYQ10 = 1024;
    z->detectionWidth = im.width();
    z->detectionHeight = im.height();
    z->skinModel.skinThreshold = 21;
    z->maskImage.format = GT_FORMAT_GRAY;
    z->maskImage.width = im.width();
    z->maskImage.height = im.height();
    z->maskImage.planes[0] = {im.width(), mask.data()};
  }
  ~CoreRecord() { memset(&b->maskImage, 0, sizeof(b->maskImage)); }
  uint8_t Mask(int32_t x, int32_t y) const { return mask[static_cast<size_t>(y) * image.width() + x]; }
};

Image Flat(int32_t w, int32_t h, uint8_t Y, uint8_t U = kSkinU, uint8_t V = kSkinV) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      im.Row(0, y)[x] = Y;
      im.Row(1, y)[x] = U;
      im.Row(2, y)[x] = V;
    }
  }
  return im;
}

struct Planes {
  GtImage weights{};
  int32_t status = 0;
  uint8_t W(int32_t x, int32_t y) const { return weights.planes[0].data[y * weights.width + x]; }
};

Planes RunCore(CoreRecord* r, const FaceWork* record = nullptr) {
  Planes p;
  const int32_t w = r->image.width(), h = r->image.height();
  EXPECT_EQ(CreateGrayImage(&DefaultHeap, &p.weights, w, h), ZB_OK);
  memset(p.weights.planes[0].data, 0, static_cast<size_t>(w) * h);
  const GtRect rect{0, 0, w, h};
  p.status = SmoothSkinCore(r->b.get(), &p.weights, &rect, record);
  return p;
}

uint8_t Low(ZbBeautifier* b, int32_t x, int32_t y) {
  return b->workImage.planes[0].data[y * b->workImage.planes[0].stride + x];
}

TEST(SmoothSkinCore, StrengthAndThreshold) {
  struct Case {
    uint32_t level, type;
  };
  for (const Case c : {Case{128, 1}, Case{255, 1}, Case{255, 2}, Case{255, 3}, Case{8, 3}}) {
    CoreRecord r(Flat(40, 40, 150), c.type);
    r.b->smoothingLevel = c.level;
    Planes p = RunCore(&r);
    ASSERT_EQ(p.status, ZB_OK);
    const uint32_t m = c.type == 3 ? 3 : 9;
    const int32_t want = static_cast<int32_t>(Isqrt32(kSmoothStrength[c.level] * m * 128));
    EXPECT_EQ(r.b->smoothingStrength, want);
    EXPECT_EQ(r.b->smoothingThreshold, ((want >> 6) + 1) >> 1);
    if (c.level == 255 && c.type != 3) {
      EXPECT_EQ(want, 1536);
    }
    GtImageFree(&DefaultHeap, &p.weights);
  }
}

// Flat skin: variance 0, full weight and the luma itself; the colour class
// and the type adjust the weight; mask 0 gives weight 0.
TEST(SmoothSkinCore, FlatAreasByClassAndType) {
  struct Case {
    uint32_t type;
    uint8_t U, V, mask;
    int32_t weight;
    const char* why;
  };
  const Case cases[] = {
      {2, kSkinU, kSkinV, kSkinMapSkin, 128, "type 2 keeps the full weight"},
      {1, kSkinU, kSkinV, kSkinMapSkin, 112, "type 1 loses an eighth on region skin"},
      {1, kSkinU, kSkinV, kSkinMapWeak, 64, "weak skin is class 1: half"},
      {3, kSkinU, kSkinV, kSkinMapSkin, 96, "type 3 loses a quarter"},
      {2, 128, 128, kSkinMapSkin, 64, "outside the wedge: half"},
      {2, kSkinU, kSkinV, kSkinMapNone, 0, "mask 0: weight 0"},
  };
  for (const Case& c : cases) {
    CoreRecord r(Flat(40, 40, 150, c.U, c.V), c.type, c.mask);
    Planes p = RunCore(&r);
    ASSERT_EQ(p.status, ZB_OK) << c.why;
    EXPECT_EQ(p.W(20, 20), c.weight) << c.why;
    EXPECT_EQ(Low(r.b.get(), 20, 20), 150) << c.why;
    GtImageFree(&DefaultHeap, &p.weights);
  }
}

// Inside an eye box the weight loses min(w / 8, 13); near it (3 to the left
// and top, 6 to the right and bottom) min(w / 8, 6). An empty box protects
// nothing.
TEST(SmoothSkinCore, EyeAndMouthProtection) {
  CoreRecord r(Flat(80, 60, 150), 2);
  FaceWork rec;
  memset(&rec, 0, sizeof(rec));
  rec.input.leftEye = GtRect{30, 20, 10, 10};
  Planes p = RunCore(&r, &rec);
  ASSERT_EQ(p.status, ZB_OK);
  EXPECT_EQ(p.W(35, 25), 128 - 13);  // inside
  EXPECT_EQ(p.W(28, 25), 128 - 6);   // 2 left of the box
  EXPECT_EQ(p.W(44, 25), 128 - 6);   // 5 right of its right edge
  EXPECT_EQ(p.W(46, 25), 128);       // beyond
  EXPECT_EQ(p.W(35, 36), 128);       // 6 below the bottom edge: outside
  EXPECT_EQ(p.W(10, 10), 128);       // the empty mouth box at the corner protects nothing
  GtImageFree(&DefaultHeap, &p.weights);
}

TEST(SmoothSkinCore, SmallRegionsHaveNoInteriorAndZeroWeights) {
  for (int32_t side : {17, 16, 4}) {
    CoreRecord r(Flat(side + 1, side, 150), 2);
    Planes p = RunCore(&r);
    ASSERT_EQ(p.status, ZB_OK);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) ASSERT_EQ(p.W(x, y), 0) << side;
    }
    GtImageFree(&DefaultHeap, &p.weights);
  }
}

// The border copies the interior's neighbour outwards, its weight decayed by
// a sixteenth per step where the mask is set, 0 where it is not.
TEST(SmoothSkinCore, BorderFill) {
  CoreRecord r(Flat(40, 40, 150), 2);
  for (int32_t x = 0; x < 40; ++x) r.mask[38 * 40 + x] = 0;  // row 38 not skin
  Planes p = RunCore(&r);
  ASSERT_EQ(p.status, ZB_OK);
  EXPECT_EQ(p.W(20, 31), 128);             // last interior row (n - 9)
  EXPECT_EQ(p.W(20, 32), 128 - 8);         // first bottom border row
  EXPECT_EQ(p.W(20, 33), 120 - 7);
  EXPECT_EQ(p.W(20, 38), 128 - 8 - 7 - 7 - 6 - 6 - 5 - 5);  // its mask sample is row 37's
  EXPECT_EQ(p.W(20, 39), 0);               // reads the mask of row 38
  EXPECT_EQ(p.W(20, 8), 120);              // first top border row
  EXPECT_EQ(p.W(31, 20), 128);             // last interior column (w - 9)
  EXPECT_EQ(p.W(32, 20), 120);             // first right border column
  EXPECT_EQ(p.W(8, 20), 120);              // first left border column
  EXPECT_EQ(Low(r.b.get(), 0, 0), 150);
  GtImageFree(&DefaultHeap, &p.weights);
}

// Texture lowers the weight; an edge between two flat halves is followed by
// the directional test, which keeps both sides' values apart.
TEST(SmoothSkinCore, TextureAndEdges) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-12, 12);
  Image noisy = Flat(48, 48, 150);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) noisy.Row(0, y)[x] = static_cast<uint8_t>(150 + noise(rng));
  }
  CoreRecord r(noisy, 2);
  Planes p = RunCore(&r);
  ASSERT_EQ(p.status, ZB_OK);
  EXPECT_GT(p.W(24, 24), 0);
  EXPECT_LT(p.W(24, 24), 128);
  GtImageFree(&DefaultHeap, &p.weights);

  Image edge = Flat(48, 48, 100);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 24; x < 48; ++x) edge.Row(0, y)[x] = 160;
  }
  CoreRecord e(edge, 2);
  Planes q = RunCore(&e);
  ASSERT_EQ(q.status, ZB_OK);
  // (The small window: no face.) Where the window reaches across the edge
  // but the top and bottom blocks do not, the directional test takes their
  // flat mean with the full weight, so the smoothed value stays on its own
  // side's level.
  EXPECT_EQ(Low(e.b.get(), 20, 24), 100);
  EXPECT_EQ(q.W(20, 24), 128);
  EXPECT_EQ(Low(e.b.get(), 26, 24), 160);
  EXPECT_EQ(q.W(26, 24), 128);
  // Where they straddle it too, the texture keeps the weight low.
  EXPECT_LT(q.W(22, 24), 64);
  GtImageFree(&DefaultHeap, &q.weights);
}

int32_t CancelAt(void* context, int32_t phase, int32_t) {
  int32_t* left = static_cast<int32_t*>(context);
  return phase == 1 && --*left <= 0 ? 1 : 0;
}

TEST(SmoothSkinCore, CancellationAndRefusals) {
  TestHeap heap;
  {
    CoreRecord r(Flat(40, 40, 150), 2, kSkinMapSkin, heap.heap());
    int32_t left = 5;
    r.b.SetProgress(CancelAt, &left);
    Planes p = RunCore(&r);
    EXPECT_EQ(p.status, ZB_CANCELLED);
    GtImageFree(&DefaultHeap, &p.weights);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
  {
    CoreRecord r(Flat(40, 40, 150), 2, kSkinMapSkin, heap.heap());
    r.b->boundImage.format = GT_FORMAT_GRAY;  // a format the core does not read
    Planes p = RunCore(&r);
    EXPECT_EQ(p.status, ZB_INVALID_ARGUMENT);
    EXPECT_NE(r.b->workImage.planes[0].data, nullptr);  // made before the refusal
    GtImageFree(&DefaultHeap, &p.weights);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
  // Every allocation failure: ZB_NO_MEMORY and nothing left.
  ForEachAllocationFailure(
      [](TestHeap& h) {
        CoreRecord r(Flat(40, 40, 150), 2, kSkinMapSkin, h.heap());
        Planes p = RunCore(&r);
        GtImageFree(&DefaultHeap, &p.weights);
        return p.status;
      },
      [](int64_t, int32_t s) { EXPECT_EQ(s, ZB_NO_MEMORY); });
}

// The 4 x 4 box mean against a plain reference; images too small for an
// interior are left alone.
TEST(SkinSmoothRowSums, BoxMeanAndSmallImages) {
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto& size : {std::pair<int, int>{40, 30}, {19, 18}, {60, 70}}) {
    const int32_t W = size.first, H = size.second;
    GtImage plane;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &plane, W, H), ZB_OK);
    for (int32_t i = 0; i < W * H; ++i) plane.planes[0].data[i] = static_cast<uint8_t>(byte(rng));
    std::vector<uint8_t> before(plane.planes[0].data, plane.planes[0].data + W * H);
    Image host = Flat(64, 64, 1);
    HandBuiltBeautifier b(&DefaultHeap, &host.img, {});
    ASSERT_EQ(SkinSmoothRowSums(b.get(), &plane), ZB_OK);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        int32_t want = before[y * W + x];
        if (y >= 9 && y <= H - 9 && x >= 9 && x <= W - 10 && W > 18) {
          int32_t s = 0;
          for (int32_t dy = -2; dy <= 1; ++dy) {
            for (int32_t dx = -2; dx <= 1; ++dx) s += before[(y + dy) * W + x + dx];
          }
          want = s >> 4;
        }
        ASSERT_EQ(plane.planes[0].data[y * W + x], want) << W << "x" << H << " at " << x << "," << y;
      }
    }
    GtImageFree(&DefaultHeap, &plane);
  }
  // Width 18 and height 17 change nothing.
  for (const auto& size : {std::pair<int, int>{18, 40}, {40, 17}}) {
    GtImage plane;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &plane, size.first, size.second), ZB_OK);
    for (int32_t i = 0; i < size.first * size.second; ++i) {
      plane.planes[0].data[i] = static_cast<uint8_t>(byte(rng));
    }
    std::vector<uint8_t> before(plane.planes[0].data, plane.planes[0].data + size.first * size.second);
    Image host = Flat(64, 64, 1);
    HandBuiltBeautifier b(&DefaultHeap, &host.img, {});
    ASSERT_EQ(SkinSmoothRowSums(b.get(), &plane), ZB_OK);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), plane.planes[0].data));
    GtImageFree(&DefaultHeap, &plane);
  }
}

TEST(SmoothDeviation, Pieces) {
  const int32_t cases[][2] = {{0, 0},      {1, 1},       {2, 1},      {3, 2},    {255, 16},
                              {256, 17},   {1023, 31},   {1024, 35},  {5999, 83},
                              {6000, 78},  {65025, 366}};
  for (const auto& c : cases) EXPECT_EQ(SmoothDeviation(c[0]), c[1]) << c[0];
}

}  // namespace
