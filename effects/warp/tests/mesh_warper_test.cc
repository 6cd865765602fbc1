// The mesh warper object: creation and destruction, the item list and its
// area tests, and the grid cell lookup of the row walks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fx/mesh_warp.h"
#include "gt/image.h"
#include "mesh_internal.h"
#include "test_heap.h"

namespace {

MeshWarpItemParams Disc(int32_t x, int32_t y, int32_t radius, int32_t type = 3) {
  return MeshWarpItemParams{type, x, y, radius, 0, 0, 0, -45};
}

std::vector<int32_t> Ids(const MeshWarper* w) {
  std::vector<int32_t> ids;
  const MeshWarpItem* previous = nullptr;
  for (const MeshWarpItem* it = w->items; it != nullptr; it = it->next) {
    EXPECT_EQ(it->previous, previous);
    ids.push_back(it->id);
    previous = it;
  }
  return ids;
}

TEST(MeshWarper, CreateAndDestroy) {
  // Nothing is made without a heap, for a side below 2 or for fewer than 4
  // nodes on an axis (the grid spacing divides by nodes - 3).
  const struct {
    int32_t width, height, columns, rows;
  } kRefused[] = {{1, 100, 20, 20}, {100, 1, 20, 20}, {100, 100, 3, 20}, {100, 100, 20, 3}};
  for (const auto& c : kRefused) {
    TestHeap heap;
    EXPECT_EQ(MeshWarpCreate(heap.heap(), c.width, c.height, c.columns, c.rows), nullptr);
    EXPECT_EQ(heap.allocCount(), 0);
  }
  EXPECT_EQ(MeshWarpCreate(nullptr, 100, 100, 20, 20), nullptr);
  // Each of the three allocations failing: no warper, nothing left.
  for (int64_t k = 1; k <= 3; ++k) {
    TestHeap heap;
    heap.FailAt(k);
    EXPECT_EQ(MeshWarpCreate(heap.heap(), 100, 80, 20, 16), nullptr) << k;
    EXPECT_EQ(heap.liveBlocks(), 0) << k;
  }
  TestHeap heap;
  MeshWarper* w = MeshWarpCreate(heap.heap(), 100, 80, 20, 16);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->methods, &kMeshWarperOps);
  EXPECT_EQ(w->nextId, 1);
  EXPECT_EQ(w->gridValid, 0);
  EXPECT_EQ(heap.liveBlocks(), 3);
  // Destroying frees exactly what exists: here items and a band as well.
  const MeshWarpItemParams item = Disc(10, 10, 5);
  ASSERT_EQ(MeshWarpAddItem(w, &item, nullptr), ZB_OK);
  ASSERT_EQ(GtImageAlloc(heap.heap(), &w->band, 16, 8, GT_FORMAT_NV12), ZB_OK);
  w->methods->Destroy(w);
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(heap.badFrees(), 0);
}

TEST(MeshWarper, Items) {
  TestHeap heap;
  MeshWarper* w = MeshWarpCreate(heap.heap(), 100, 100, 20, 20);
  ASSERT_NE(w, nullptr);
  int32_t id = 0;
  const MeshWarpItemParams a = Disc(10, 10, 5), b = Disc(20, 20, 6), c = Disc(30, 30, 7);
  for (const MeshWarpItemParams* p : {&a, &b, &c}) {
    w->gridValid = 1;
    ASSERT_EQ(w->methods->AddItem(w, p, &id), ZB_OK);
    EXPECT_EQ(w->gridValid, 0);
  }
  EXPECT_EQ(id, 3);
  EXPECT_EQ(Ids(w), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(w->items->radiusSquared, 25);
  EXPECT_EQ(w->items->extentLeft, 5 * 256);
  EXPECT_EQ(w->items->limitUpLeft, 25);

  // Selection: -1 the first, -2 the last, otherwise by id; an id not in the
  // list changes nothing.
  MeshWarpItemParams out{};
  const MeshWarpItemParams d = Disc(40, 40, 8);
  EXPECT_EQ(w->methods->UpdateItem(w, 7, &d), ZB_NOT_APPLICABLE);
  EXPECT_EQ(w->methods->RemoveItem(w, 7, &out), ZB_NOT_APPLICABLE);
  EXPECT_EQ(Ids(w), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(w->methods->UpdateItem(w, kMeshItemLast, &d), ZB_OK);
  EXPECT_EQ(w->items->next->next->params.radius, 8);
  EXPECT_EQ(w->items->next->next->radiusSquared, 64);
  EXPECT_EQ(w->items->next->next->id, 3);
  // Removing the first keeps the rest reachable.
  ASSERT_EQ(w->methods->RemoveItem(w, kMeshItemFirst, &out), ZB_OK);
  EXPECT_EQ(out.radius, 5);
  EXPECT_EQ(Ids(w), (std::vector<int32_t>{2, 3}));
  ASSERT_EQ(w->methods->RemoveItem(w, 3, nullptr), ZB_OK);
  EXPECT_EQ(Ids(w), (std::vector<int32_t>{2}));
  // One item: -1 and -2 select the same; removing it empties the list.
  ASSERT_EQ(w->methods->UpdateItem(w, kMeshItemFirst, &a), ZB_OK);
  ASSERT_EQ(w->methods->RemoveItem(w, kMeshItemLast, &out), ZB_OK);
  EXPECT_EQ(out.radius, 5);
  EXPECT_EQ(w->items, nullptr);
  // Ids are never reused.
  ASSERT_EQ(w->methods->AddItem(w, &a, &id), ZB_OK);
  EXPECT_EQ(id, 4);
  // Null arguments and a failed allocation.
  EXPECT_EQ(w->methods->AddItem(w, nullptr, &id), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(w->methods->UpdateItem(w, 4, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(MeshWarpAddItem(nullptr, &a, &id), ZB_INVALID_ARGUMENT);
  heap.FailAt(1);  // the next allocation
  EXPECT_EQ(w->methods->AddItem(w, &b, &id), ZB_NO_MEMORY);
  EXPECT_EQ(Ids(w), (std::vector<int32_t>{4}));
  EXPECT_EQ(w->methods->ClearItems(w), ZB_OK);
  EXPECT_EQ(w->items, nullptr);
  w->methods->Destroy(w);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// A type-1 item with a shift of its radius to the right reaches one grid cell
// further right than left; a type-3 item is a plain disc.
TEST(MeshWarper, ItemAreas) {
  MeshWarper* w = MeshWarpCreate(&DefaultHeap, 101, 101, 13, 13);  // cells of 10 pixels
  ASSERT_NE(w, nullptr);
  MeshWarpItemParams shifted = Disc(50, 50, 20, 1);
  shifted.shiftX = 20;
  ASSERT_EQ(MeshWarpAddItem(w, &shifted, nullptr), ZB_OK);
  MeshWarpPrepareItems(w);
  const MeshWarpItem* it = w->items;
  EXPECT_EQ(it->extentRight, 30 * 256);
  EXPECT_EQ(it->extentLeft, 20 * 256);
  EXPECT_EQ(it->extentUp, 20 * 256);
  EXPECT_EQ(it->extentDown, 20 * 256);
  EXPECT_EQ(it->limitDownRight, 30 * 20 * 256);
  EXPECT_EQ(it->limitUpLeft, 20 * 20 * 256);
  // On the centre row the item reaches 24.5 pixels right (the quarter spans
  // 30 x 20) and 20 left.
  EXPECT_EQ(MeshItemsTouchRow(w, 72, 73, 50), 1);
  EXPECT_EQ(MeshItemsTouchRow(w, 27, 28, 50), 0);
  EXPECT_EQ(MeshItemsTouchRow(w, 31, 32, 50), 1);
  EXPECT_EQ(MeshItemsTouchRow(w, 40, 60, 95), 0);   // below the item
  EXPECT_EQ(MeshItemsTouchRow(w, 20, 80, 60), 1);   // a segment across the centre column
  EXPECT_EQ(MeshItemsTouchColumn(w, 72, 49, 51), 1);
  EXPECT_EQ(MeshItemsTouchColumn(w, 27, 49, 51), 0);
  MeshWarpClearItems(w);
  const MeshWarpItemParams disc = Disc(50, 50, 20, 3);
  ASSERT_EQ(MeshWarpAddItem(w, &disc, nullptr), ZB_OK);
  MeshWarpPrepareItems(w);
  for (int32_t d : {-22, 22}) EXPECT_EQ(MeshItemsTouchRow(w, 50 + d, 50 + d, 50), 0) << d;
  for (int32_t d : {-19, 19}) EXPECT_EQ(MeshItemsTouchRow(w, 50 + d, 50 + d, 50), 1) << d;
  EXPECT_EQ(MeshItemsTouchColumn(w, 50, 72, 80), 0);
  EXPECT_EQ(MeshItemsTouchColumn(w, 64, 64, 66), 1);  // 14 and 14: inside the disc
  w->methods->Destroy(w);
}

// The regular lattice of a built grid, walked pixel by pixel, gives every
// pixel its own position up to the rounding of the Q8 spacing (an eighth of
// a pixel), with the border nodes continuing the lattice.
TEST(MeshWarper, LatticeWalk) {
  const struct {
    int32_t width, height, columns, rows;
  } kGrids[] = {{640, 480, 50, 37}, {333, 217, 50, 32}, {65, 65, 7, 7}, {12, 9, 50, 37}};
  for (const auto& g : kGrids) {
    ZbBeautifier b;
    memset(&b, 0, sizeof(b));
    b.heap = &DefaultHeap;
    MeshWarper* w = MeshWarpCreate(&DefaultHeap, g.width, g.height, g.columns, g.rows);
    ASSERT_NE(w, nullptr);
    MeshWarpBuildGrid(&b, w, g.width, g.height);
    EXPECT_EQ(w->gridValid, 1);
    EXPECT_EQ(w->gridStatus, ZB_OK);
    const int32_t sx = ((g.width - 1) << 8) / (g.columns - 3);
    const int32_t sy = ((g.height - 1) << 8) / (g.rows - 3);
    for (int32_t r = 0; r < g.rows; ++r) {
      for (int32_t c = 0; c < g.columns; ++c) {
        ASSERT_EQ(w->gridX[r * g.columns + c], (c - 1) * sx);
        ASSERT_EQ(w->gridY[r * g.columns + c], (r - 1) * sy);
      }
    }
    int32_t worst = 0;
    for (int32_t y = 0; y < g.height; ++y) {
      MeshRowCursor cur;
      MeshGridBeginRow(w, 0, y, &cur);
      for (int32_t x = 0; x < g.width; ++x) {
        int32_t px, py;
        MeshRowNext(&cur, &px, &py);
        worst = std::max({worst, abs(px - x * 256), abs(py - y * 256)});
      }
    }
    EXPECT_LE(worst, 32) << g.width << " x " << g.height;
    // Where the spacing is a whole number of pixels the walk is exact.
    if (g.width == 65) {
      EXPECT_EQ(worst, 0);
    }
    w->methods->Destroy(w);
  }
}

}  // namespace
