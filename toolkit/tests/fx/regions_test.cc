/*
 * Tests the extraction of 8-connected regions of one pixel value, their filtering by area and
 * their painting into an image. An independent flood fill yields the expected regions, and
 * ExpectMatches compares them with the linked list that FindRegions fills, down to the points and
 * the box-sized member masks. The list is circular around a head owned by the caller, who must
 * free the regions with the same heap, also after a failed call. Filtering changes the valid and
 * kept flags that painting later relies on, so the painting test runs find, filter and paint in
 * that order.
 */
#include "gt/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "fx_test_util.h"

namespace {

using fxtest::GrayView;

// Expected result for one region. The box corners are inclusive, and members holds (x, y) pairs.
struct RefRegion {
  uint32_t area;
  int x0, y0, x1, y1;
  int seedX, seedY;  // last member in raster order
  std::set<std::pair<int, int>> members;
};

// Plain flood fill of the 8-connected regions of `value` inside the box.
std::vector<RefRegion> Flood(const GtImage& img, RegionBox b, uint8_t value) {
  // Labels are packed at W per row while pixels are read with stride S; mixing the two breaks on
  // padded images.
  const int W = img.width, H = img.height, S = img.planes[0].stride;
  std::vector<int> label(W * H, -1);
  std::vector<RefRegion> out;
  auto in = [&](int x, int y) {
    return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 && img.planes[0].data[y * S + x] == value;
  };
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) {
      if (!in(x, y) || label[y * W + x] >= 0) continue;
      RefRegion r{0, x, y, x, y, x, y, {}};
      std::deque<std::pair<int, int>> q{{x, y}};
      // Pixels are labelled when queued, not when popped, so none enters the queue twice.
      // out.size() is the index this region will get when it is pushed.
      label[y * W + x] = static_cast<int>(out.size());
      while (!q.empty()) {
        auto [px, py] = q.front();
        q.pop_front();
        r.members.insert({px, py});
        r.x0 = std::min(r.x0, px);
        r.x1 = std::max(r.x1, px);
        r.y0 = std::min(r.y0, py);
        r.y1 = std::max(r.y1, py);
        // Comparing (y, x) pairs gives raster order: (2, 0) comes after (1, 9).
        if (std::make_pair(py, px) > std::make_pair(r.seedY, r.seedX)) {
          r.seedX = px;
          r.seedY = py;
        }
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H || !in(nx, ny) || label[ny * W + nx] >= 0)
              continue;
            label[ny * W + nx] = static_cast<int>(out.size());
            q.push_back({nx, ny});
          }
      }
      r.area = static_cast<uint32_t>(r.members.size());
      out.push_back(std::move(r));
    }
  return out;
}

// Walks from head->next until it is back at the head, so an empty list gives an empty vector. The
// pointers are borrowed and dangle once FreeRegionList has run.
std::vector<MaskRegion*> ListOf(RegionLink* head) {
  std::vector<MaskRegion*> v;
  for (RegionLink* l = head->next; l != head; l = l->next) v.push_back(RegionOfLink(l));
  return v;
}

// Checks the list against the flood fill: same regions, completion order by
// the last row, member masks, points in fill order from the seed.
void ExpectMatches(const GtImage& img, RegionBox b, uint8_t value, RegionLink* head) {
  auto ref = Flood(img, b, value);
  auto got = ListOf(head);
  // The sizes must agree before ref is indexed by positions in got. A failed ASSERT leaves this
  // helper only, not the test that called it.
  ASSERT_EQ(got.size(), ref.size());
  // Has to run before the sort below destroys the list order. Regions ending on the same row may
  // come in either order.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1]->y1, got[i]->y1);
  // Both sides are sorted by the same key so that they can be paired by index, whatever order the
  // two searches found them in.
  auto key = [](int y1, int x0, int y0, uint32_t a) { return std::make_tuple(y1, x0, y0, a); };
  std::sort(ref.begin(), ref.end(), [&](const RefRegion& p, const RefRegion& q) {
    return key(p.y1, p.x0, p.y0, p.area) < key(q.y1, q.x0, q.y0, q.area);
  });
  std::sort(got.begin(), got.end(), [&](const MaskRegion* p, const MaskRegion* q) {
    return key(p->y1, p->x0, p->y0, p->area) < key(q->y1, q->x0, q->y0, q->area);
  });
  const int S = img.planes[0].stride;
  for (size_t i = 0; i < got.size(); ++i) {
    const MaskRegion& g = *got[i];
    const RefRegion& r = ref[i];
    ASSERT_EQ(g.area, r.area);
    ASSERT_EQ(std::make_tuple(g.x0, g.y0, g.x1, g.y1), std::make_tuple(r.x0, r.y0, r.x1, r.y1));
    EXPECT_EQ(g.seedX, r.seedX);
    EXPECT_EQ(g.seedY, r.seedY);
    // State straight after the search: valid but not yet kept, since kept is set by the area
    // filter.
    EXPECT_EQ(g.valid, 1u);
    EXPECT_EQ(g.kept, 0u);
    EXPECT_EQ(g.points[0].x, r.seedX);
    EXPECT_EQ(g.points[0].y, r.seedY);
    std::set<std::pair<int, int>> pts;
    for (uint32_t k = 0; k < g.area; ++k) {
      pts.insert({g.points[k].x, g.points[k].y});
      if (k > 0) {  // each point touches one found before it
        bool touches = false;
        for (uint32_t j = 0; j < k && !touches; ++j)
          touches = std::abs(g.points[j].x - g.points[k].x) <= 1 &&
                    std::abs(g.points[j].y - g.points[k].y) <= 1;
        EXPECT_TRUE(touches);
      }
    }
    // As the areas are equal, a repeated point would make pts smaller than members, so this also
    // rules out duplicates.
    ASSERT_EQ(pts, r.members);
    // The member mask covers just the bounding box, with rows packed at bw bytes and no stride.
    const int bw = g.x1 - g.x0 + 1;
    for (int y = g.y0; y <= g.y1; ++y)
      for (int x = g.x0; x <= g.x1; ++x) {
        uint8_t want;
        if (r.members.count({x, y})) {
          want = kRegionMember;
        } else if (img.planes[0].data[y * S + x] == value) {
          // Same value but not a member means another region, as the box of a region cannot leave
          // the search box. Such a pixel never touches a member, or the two would be one region,
          // so testing it before the border case hides nothing.
          want = kRegionForeign;
        } else {
          bool near = false;
          // A pixel of a different value is border if one of its eight neighbours is a member,
          // otherwise other.
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) near = near || r.members.count({x + dx, y + dy});
          want = near ? kRegionBorder : kRegionOther;
        }
        ASSERT_EQ(g.memberMask[(y - g.y0) * bw + (x - g.x0)], want) << x << "," << y;
      }
  }
}

// Owns the heap and the list head for one test. The destructor frees the regions first and then
// expects no live blocks. Regions link back to the address of head, so an Fx must not be copied or
// moved once it is in use.
struct Fx {
  TestHeap th;
  Heap* heap;
  RegionLink head;
  Fx() : heap(th.heap()) { RegionListInit(&head); }
  ~Fx() {
    FreeRegionList(heap, &head);
    EXPECT_EQ(th.liveBlocks(), 0);
  }
};

TEST(FindRegions, MatchesFloodFillOnRandomMasks) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 120; ++trial) {
    const int W = 1 + static_cast<int>(rng() % 37), H = 1 + static_cast<int>(rng() % 29);
    const int stride = W + static_cast<int>(rng() % 5);
    std::vector<uint8_t> buf;
    GtImage img = GrayView(buf, W, H, stride);
    const int density = 20 + static_cast<int>(rng() % 60);
    // Filled after GrayView, since buf is empty until then. The loop also covers the padding, so a
    // search that runs past column W - 1 meets stray 7s.
    for (auto& v : buf) v = (static_cast<int>(rng() % 100) < density) ? 7 : static_cast<uint8_t>(rng() % 3);
    RegionBox b{0, 0, W - 1, H - 1};
    const bool whole = trial % 3 == 0;
    if (!whole) {
      b.x0 = static_cast<int>(rng() % W);
      // Both ends are inclusive: the offset is at most W - b.x0 - 1, which keeps x1 within W - 1.
      // The rows work the same way.
      b.x1 = b.x0 + static_cast<int>(rng() % (W - b.x0));
      b.y0 = static_cast<int>(rng() % H);
      b.y1 = b.y0 + static_cast<int>(rng() % (H - b.y0));
    }
    Fx f;
    // A null box means the whole image, which b also describes for the reference.
    const int32_t res = FindRegions(&f.heap, &img, &f.head, whole ? nullptr : &b, 7);
    const bool none = Flood(img, b, 7).empty();
    ASSERT_EQ(res, none ? ZB_NOT_APPLICABLE : ZB_OK) << trial;
    // Runs for an empty result too, where it checks that the list has stayed empty.
    ExpectMatches(img, b, 7, &f.head);
  }
}

// A square spiral one pixel wide, walls one pixel apart: one region whose
// arms are found as many separate starts and merged as the rows go down.
TEST(FindRegions, SpiralsAndArmsThatMeetLater) {
  const int N = 31;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, N, N);
  std::fill(buf.begin(), buf.end(), 0);
  int x = 0, y = 0, dx = 1, dy = 0, len = N - 1;
  buf[0] = 255;
  for (int leg = 0; len > 0; ++leg) {
    for (int i = 0; i < len; ++i) {
      x += dx;
      y += dy;
      buf[y * N + x] = 255;
    }
    const int t = dx;
    // Turns (dx, dy) into (-dy, dx), so right becomes down, then left, then up, with y growing
    // downwards.
    dx = -dy;
    dy = t;
    // Two legs share each length: 30, 30, 28, 28 and so on to 2, 2. Shrinking by two keeps a
    // one-pixel gap between the arms; without it they would touch.
    if (leg >= 1 && leg % 2 == 1) len -= 2;
  }
  {
    Fx f;
    ASSERT_EQ(FindRegions(&f.heap, &img, &f.head, nullptr, 255), ZB_OK);
    ExpectMatches(img, {0, 0, N - 1, N - 1}, 255, &f.head);
    EXPECT_EQ(ListOf(&f.head).size(), 1u);
  }
  // Upside-down U and a comb: arms started separately, joined at the bottom.
  std::vector<uint8_t> u;
  GtImage ui = GrayView(u, 12, 8);
  std::fill(u.begin(), u.end(), 0);
  for (int r = 0; r < 7; ++r) u[r * 12 + 1] = u[r * 12 + 9] = u[r * 12 + 5] = 1;
  for (int c = 1; c <= 9; ++c) u[7 * 12 + c] = 1;
  u[0 * 12 + 11] = 1;  // a separate speck, completed first
  u[3 * 12 + 7] = 1;   // inside the box of the comb, another region
  Fx f;
  ASSERT_EQ(FindRegions(&f.heap, &ui, &f.head, nullptr, 1), ZB_OK);
  ExpectMatches(ui, {0, 0, 11, 7}, 1, &f.head);
  auto l = ListOf(&f.head);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0]->area, 1u);
  EXPECT_EQ(l[1]->area, 1u);
  // Three arms of seven pixels in rows 0 to 6 plus nine in row 7 make 30. The comb comes last
  // because it ends on row 7, after the specks on rows 0 and 3.
  EXPECT_EQ(l[2]->area, 7u * 3 + 9);
  // The comb's box starts at column 1 and is 9 wide, so the speck at (7, 3) has index 3 * 9 + 6.
  EXPECT_EQ(l[2]->memberMask[3 * 9 + 6], kRegionForeign);
}

TEST(FindRegions, DiagonalNeighboursAreOneRegion) {
  // The set pixels are in columns 0, 1, 2 and 1 of the four rows, touching at corners only; a
  // 4-connected search would find four regions.
  std::vector<uint8_t> buf = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
  GtImage img = GrayView(buf, 3, 4);
  Fx f;
  ASSERT_EQ(FindRegions(&f.heap, &img, &f.head, nullptr, 1), ZB_OK);
  auto l = ListOf(&f.head);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]->area, 4u);
  ExpectMatches(img, {0, 0, 2, 3}, 1, &f.head);
}

TEST(FindRegions, BoxesAndArguments) {
  std::vector<uint8_t> buf(6 * 5, 0);
  GtImage img = GrayView(buf, 6, 5);
  Fx f;
  EXPECT_EQ(FindRegions(&f.heap, &img, &f.head, nullptr, 9), ZB_NOT_APPLICABLE);
  EXPECT_EQ(f.head.next, &f.head);
  // Taken after the successful setup call so that the check at the end proves the calls in between
  // allocated nothing.
  const int64_t allocs = f.th.allocCount();
  // The two inverted boxes give different results: x0 past x1 is an invalid argument, while y0
  // past y1 just has nothing to search.
  const RegionBox empty{3, 0, 2, 4}, flat{0, 3, 5, 2};
  EXPECT_EQ(FindRegions(&f.heap, &img, &f.head, &empty, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(FindRegions(&f.heap, &img, &f.head, &flat, 0), ZB_NOT_APPLICABLE);
  // Each box oversteps one side by a single pixel. Corners are inclusive, so x1 = 6 is already
  // outside a width of 6, and y1 = 5 outside a height of 5.
  const RegionBox outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 6, 2}, {0, 0, 2, 5}};
  for (const RegionBox& b : outside) EXPECT_EQ(FindRegions(&f.heap, &img, &f.head, &b, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(FindRegions(&f.heap, nullptr, &f.head, nullptr, 0), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(f.th.allocCount(), allocs);
}

TEST(FindRegions, AllocationFailuresFreeWhatIsOpen) {
  std::mt19937 rng(9);
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, 20, 16);
  for (auto& v : buf) v = (rng() % 3 == 0) ? 1 : 0;
  ForEachAllocationFailure(
      [&](TestHeap& th) {
        Heap* heap = th.heap();
        RegionLink head;
        RegionListInit(&head);
        const int32_t r = FindRegions(&heap, &img, &head, nullptr, 1);
        for (MaskRegion* g : ListOf(&head)) {  // regions moved before the failure are whole
          EXPECT_NE(g->points, nullptr);
          EXPECT_NE(g->memberMask, nullptr);
        }
        // Regions finished before the failure stay in the caller's list, so they are freed here on
        // failure as well as on success.
        FreeRegionList(heap, &head);
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
}

// Appends a zeroed region at the tail, without points or a member mask, which is enough for a
// filter that goes by area and flags.
MaskRegion* NewRegion(Heap* heap, RegionLink* head, uint32_t area) {
  auto* g = static_cast<MaskRegion*>(HeapAlloc(heap, sizeof(MaskRegion)));
  std::memset(g, 0, sizeof *g);
  g->area = area;
  g->valid = 1;
  g->link.prev = head->prev;
  g->link.next = head;
  // The old tail must be linked before head->prev is replaced, or it could no longer be reached.
  // In an empty list head->prev is the head itself, so the same lines work.
  head->prev->next = &g->link;
  head->prev = &g->link;
  return g;
}

TEST(FilterRegionsByArea, KeepsTheLargerOnes) {
  {
    Fx f;
    MaskRegion* a = NewRegion(f.heap, &f.head, 9);
    MaskRegion* b = NewRegion(f.heap, &f.head, 5);
    MaskRegion* c = NewRegion(f.heap, &f.head, 7);
    MaskRegion* d = NewRegion(f.heap, &f.head, 100);
    d->valid = 0;  // merged away earlier: ignored
    // The limit is exclusive: 9 and 7 are kept, while 5 equals the limit and loses its valid flag.
    EXPECT_EQ(FilterRegionsByArea(&f.head, 5), ZB_OK);
    EXPECT_EQ(std::make_tuple(a->valid, a->kept, b->valid, b->kept, c->valid, c->kept),
              std::make_tuple(1u, 1u, 0u, 0u, 1u, 1u));
    EXPECT_EQ(d->kept, 0u);
  }
  {
    Fx f;
    MaskRegion* a = NewRegion(f.heap, &f.head, 5);
    MaskRegion* b = NewRegion(f.heap, &f.head, 3);
    // No area exceeds 5, so the flags are left as they were instead of every region being dropped.
    EXPECT_EQ(FilterRegionsByArea(&f.head, 5), ZB_NOT_APPLICABLE);
    EXPECT_EQ(std::make_tuple(a->valid, a->kept, b->valid, b->kept), std::make_tuple(1u, 0u, 1u, 0u));
  }
  RegionLink empty;
  RegionListInit(&empty);
  EXPECT_EQ(FilterRegionsByArea(&empty, 0), ZB_OK);
  EXPECT_EQ(FilterRegionsByArea(nullptr, 0), ZB_OK);
  // Null links, as in a zeroed head that was never initialised, count as an empty list.
  RegionLink bare{nullptr, nullptr};
  EXPECT_EQ(FilterRegionsByArea(&bare, 0), ZB_OK);
}

TEST(PaintRegions, PaintsMembersOfValidRegions) {
  std::mt19937 rng(4);
  const int W = 25, H = 19, S = 32;
  std::vector<uint8_t> buf;
  GtImage img = GrayView(buf, W, H, S);
  for (auto& v : buf) v = (rng() % 4 == 0) ? 1 : 0;
  Fx f;
  ASSERT_EQ(FindRegions(&f.heap, &img, &f.head, nullptr, 1), ZB_OK);
  ASSERT_EQ(FilterRegionsByArea(&f.head, 3), ZB_OK);
  std::vector<uint8_t> out;
  GtImage oimg = GrayView(out, W, H, S);
  std::fill(out.begin(), out.end(), 0);
  int valid = 0;
  std::set<std::pair<int, int>> want;
  for (MaskRegion* g : ListOf(&f.head)) {
    // Regions dropped by the filter are still in the list, so the flag has to be tested here.
    if (!g->valid) continue;
    ++valid;
    for (uint32_t k = 0; k < g->area; ++k) want.insert({g->points[k].x, g->points[k].y});
  }
  // The return value is the number of regions painted, not of pixels.
  EXPECT_EQ(PaintRegions(&oimg, &f.head, 200), valid);
  // x runs to the stride, so the seven padding bytes of each row are checked to be still 0.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < S; ++x)
      ASSERT_EQ(out[y * S + x], (x < W && want.count({x, y})) ? 200 : 0) << x << "," << y;
  // Painting into a smaller image writes nothing outside it.
  std::vector<uint8_t> small;
  GtImage simg = GrayView(small, 6, 5);
  std::fill(small.begin(), small.end(), 0);
  // Points are in image coordinates, so a member keeps its place in the 6x5 image and want still
  // applies; points beyond it must be skipped.
  PaintRegions(&simg, &f.head, 9);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(small[y * 6 + x], want.count({x, y}) ? 9 : 0);
}

}  // namespace
