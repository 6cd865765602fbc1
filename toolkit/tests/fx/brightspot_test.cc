#include "gt/brightspot.h"

#include <gtest/gtest.h>

#include <vector>

#include "fx_test_util.h"
#include "test_heap.h"

namespace {

using fxtest::GrayView;

struct Spot {
  int32_t x, y, w, h;
  uint8_t v;
};

TEST(SelectLabelRegions, Table) {
  struct Case {
    const char* name;
    std::vector<Spot> spots;
    GtRect rect;
    int32_t result;
    GtPoint out;
  } cases[] = {
      // A 3 x 3 spot at (10, 12) in a 40 x 30 rectangle: box (10..12, 12..14),
      // centre 10 + 4 / 2 = 12, 12 + 4 / 2 = 14 (the lower-right of the middle).
      {"small spot", {{10, 12, 3, 3, 250}}, {0, 0, 40, 30}, 0, {12, 14}},
      // Even box sides round to the pixel right of and below the middle.
      {"even box", {{10, 12, 4, 2, 250}}, {0, 0, 40, 30}, 0, {12, 13}},
      // The rectangle's own offset is added back.
      {"offset rect", {{20, 15, 3, 3, 245}}, {5, 4, 30, 24}, 0, {22, 17}},
      {"too dark", {{10, 12, 3, 3, 240}}, {0, 0, 40, 30}, ZB_FAILED, {-7, -7}},
      // Only the highest level counts: the 250 spot wins over a larger 245 one.
      {"highest level only", {{2, 2, 8, 8, 245}, {30, 20, 2, 2, 250}}, {0, 0, 40, 30}, 0, {31, 21}},
      // The larger box of two spots at the same level.
      {"larger box", {{2, 2, 2, 2, 250}, {30, 20, 3, 4, 250}}, {0, 0, 40, 30}, 0, {32, 22}},
      // Equal boxes: the first region in list order (the one completed first).
      {"equal boxes", {{30, 2, 2, 2, 250}, {2, 20, 2, 2, 250}}, {0, 0, 40, 30}, 0, {31, 3}},
      // 40 x 30 = 1200; a 12 x 10 box gives 1200 / 120 = 10 > 9: accepted.
      {"ninth", {{0, 0, 12, 10, 255}}, {0, 0, 40, 30}, 0, {6, 5}},
      // 12 x 11 = 132: 1200 / 132 = 9: refused.
      {"too large", {{0, 0, 12, 11, 255}}, {0, 0, 40, 30}, ZB_FAILED, {-7, -7}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf;
    GtImage img = GrayView(buf, 40, 30);
    std::fill(buf.begin(), buf.end(), 90);
    for (const Spot& s : c.spots)
      for (int32_t y = s.y; y < s.y + s.h; ++y)
        for (int32_t x = s.x; x < s.x + s.w; ++x) buf[y * 40 + x] = s.v;
    TestHeap heap;
    GtPoint out = {-7, -7};
    EXPECT_EQ(SelectLabelRegions(heap.heap(), &img, &c.rect, &out), c.result) << c.name;
    EXPECT_EQ(out.x, c.out.x) << c.name;
    EXPECT_EQ(out.y, c.out.y) << c.name;
    EXPECT_EQ(heap.liveBlocks(), 0) << c.name;
  }
}

TEST(SelectLabelRegions, PackedImagesReadLumaOnly) {
  // YUYV 20 x 10: every chroma byte 255, the luma 100 except a 2 x 2 spot.
  std::vector<uint8_t> buf(40 * 10, 255);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) buf[y * 40 + 2 * x] = (x >= 6 && x < 8 && y >= 3 && y < 5) ? 250 : 100;
  GtImage img{};
  img.format = GT_FORMAT_YUYV;
  img.width = 20;
  img.height = 10;
  img.planes[0] = {40, buf.data()};
  TestHeap heap;
  GtPoint out = {0, 0};
  const GtRect r = {0, 0, 20, 10};
  EXPECT_EQ(SelectLabelRegions(heap.heap(), &img, &r, &out), 0);
  EXPECT_EQ(out.x, 7);
  EXPECT_EQ(out.y, 4);
  // UYVY: luma at the odd bytes.
  std::vector<uint8_t> u(40 * 10, 255);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) u[y * 40 + 2 * x + 1] = (x == 12 && y == 8) ? 243 : 60;
  img.format = GT_FORMAT_UYVY;
  img.planes[0].data = u.data();
  EXPECT_EQ(SelectLabelRegions(heap.heap(), &img, &r, &out), 0);
  EXPECT_EQ(out.x, 13);
  EXPECT_EQ(out.y, 9);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(SelectLabelRegions, RefusesRectanglesOutsideAndNulls) {
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, 16, 16);
  TestHeap heap;
  GtPoint out = {-7, -7};
  const GtRect outside[] = {{-1, 0, 4, 4}, {0, 0, 17, 4}, {10, 10, 4, 7}, {0, 0, 0, 4}};
  for (const GtRect& r : outside) {
    EXPECT_EQ(SelectLabelRegions(heap.heap(), &img, &r, &out), ZB_INVALID_ARGUMENT);
  }
  const GtRect ok = {0, 0, 4, 4};
  EXPECT_EQ(SelectLabelRegions(nullptr, &img, &ok, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(SelectLabelRegions(heap.heap(), nullptr, &ok, &out), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(SelectLabelRegions(heap.heap(), &img, &ok, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(out.x, -7);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(SelectLabelRegions, AllocationFailuresGiveNoMemoryAndLeaveNothing) {
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, 40, 30);
  std::fill(buf.begin(), buf.end(), 90);
  for (int32_t y = 12; y < 15; ++y)
    for (int32_t x = 10; x < 13; ++x) buf[y * 40 + x] = 250;
  buf[3 * 40 + 30] = 250;  // a second region
  const GtRect r = {0, 0, 40, 30};
  ForEachAllocationFailure(
      [&](TestHeap& heap) {
        GtPoint out = {0, 0};
        return SelectLabelRegions(heap.heap(), &img, &r, &out);
      },
      [](int64_t k, int32_t result) { EXPECT_EQ(result, ZB_NO_MEMORY) << k; });
  TestHeap heap;
  GtPoint out = {0, 0};
  EXPECT_EQ(SelectLabelRegions(heap.heap(), &img, &r, &out), 0);
}

}  // namespace
